// Reads directory listings as servers send them: Unix "ls -l" style, DOS/IIS style and EPLF, and
// the machine listing of MLSD.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <optional>

struct FtpListEntry
{
    QString name;
    qint64 size = -1; // -1: unknown (unreadable, or a link's)
    bool isDirectory = false;
    // The modification time as modificationTime() gives it; empty: unknown (only a machine
    // listing tells it).
    QString modified = {};

    bool operator==(const FtpListEntry &other) const = default;
};

// One listing line; nothing for lines that name no entry ("total 12", blank, unknown formats).
std::optional<FtpListEntry> parseListLine(QByteArrayView line);
// A whole listing of one folder: lines split at LF, a trailing CR removed; it ends at a "name:" line,
// after which an "ls"-style listing shows the content of other folders.
QList<FtpListEntry> parseListing(const QByteArray &text);
// Whether a FEAT reply's lines offer feature ("MLST", "MFMT", "UTF8"), without regard to case.
bool offersFeature(const QList<QByteArray> &featureLines, QByteArrayView feature);
// A whole MLSD listing: "fact=value;...; name" lines; a link's size is unknown, "cdir" and "pdir"
// (the folder and its parent) are left out.
QList<FtpListEntry> parseMachineListing(const QByteArray &text);
// A time as MLSD's modify fact or MDTM's reply gives it ("YYYYMMDDHHMMSS[.fff]"), to whole seconds;
// a value of another form as given.
QString modificationTime(QByteArrayView value);
// "*" matches any run of characters, "?" one character; case-sensitive; an empty pattern matches all.
bool matchesPattern(const QString &name, const QString &pattern);
