// Reads directory listings as servers send them: Unix "ls -l" style, DOS/IIS style and EPLF.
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

    bool operator==(const FtpListEntry &other) const = default;
};

// One listing line; nothing for lines that name no entry ("total 12", blank, unknown formats).
std::optional<FtpListEntry> parseListLine(QByteArrayView line);
// A whole listing of one folder: lines split at LF, a trailing CR removed; it ends at a "name:" line,
// after which an "ls"-style listing shows the content of other folders.
QList<FtpListEntry> parseListing(const QByteArray &text);
// "*" matches any run of characters, "?" one character; case-sensitive; an empty pattern matches all.
bool matchesPattern(const QString &name, const QString &pattern);
