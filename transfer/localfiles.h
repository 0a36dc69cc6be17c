// The local-file and name helpers of the transfer run.
#pragma once

#include "transferitem.h"

#include <QByteArray>
#include <QFileInfo>
#include <QString>
#include <functional>
#include <optional>

// Calls found with one upload item for each plain, visible file that matches pattern (a local
// path whose last component may hold "*" and "?", matched without regard to case), in name
// order, and link with each symbolic link that matches; remoteDir is each item's remote directory.
// Raises an Exception when the pattern's folder does not exist, and the input/output error of
// localFileSize.
void collectLocalFiles(const QString &pattern, TransferType type, const QString &remoteDir,
                       const std::function<void(const TransferItem &item)> &found,
                       const std::function<void(const QString &localFile)> &link);

// A download entry split into the remote directory to enter and the name or pattern to list:
// "/pub/data/x.zip" gives "/pub/data" and "x.zip", "/x.zip" gives "/", "x.zip" no directory.
struct RemoteEntry
{
    bool hasDirectory = false;
    QString directory;
    QString name;
};
RemoteEntry splitRemoteEntry(const QString &file);

// The last component of path; "/", "\" and ":" all separate.
QString extractAnyFileName(const QString &path);

// Whether a [Files] name is a pattern: it holds "*" or "?".
bool isPattern(const QString &name);

// Whether name can name an item's file: not empty, "." or "..", and without control characters.
bool isUsableName(const QString &name);

// The nearest folder of path that exists (path itself where it does): the one the run would create
// the missing ones in.
QFileInfo existingFolder(const QString &path);

// The longest name a server takes, in bytes.
constexpr int remoteNameMax = 255;
// The longest name, in bytes, that folder takes (where it does not exist yet, its nearest existing
// parent): its file system's NAME_MAX, 255 where unknown.
int localNameMax(const QString &folder);
// A name as the server holds it, in bytes of charset (one of NameCharset::known()); UTF-8 for a
// charset without bytes for it.
QByteArray remoteNameBytes(const QString &name, const QString &charset);
// Why a destination name of bytes cannot be made where names take at most nameMax bytes; none
// when it fits.
std::optional<QString> nameTooLong(const QByteArray &bytes, int nameMax);

// Size in bytes of an existing local file; raises InOutError ("File not found", "Invalid filename",
// "File access denied", ...) when it cannot be opened.
qint64 localFileSize(const QString &path);
// Whether the plain files at a and b (links there not followed) hold the same bytes; false where
// either cannot be read.
bool sameContent(const QString &a, const QString &b);

// A modification time as the server gives it ("YYYYMMDDHHMMSS", UTC) in seconds since the epoch;
// none for a value of another form.
std::optional<qint64> serverTimeSeconds(const QString &serverTime);
// The time of seconds since the epoch as MFMT takes it: "YYYYMMDDHHMMSS" in UTC.
QString serverTimeText(qint64 seconds);
// Sets the modification time of the local file at path (a link there not followed) to seconds
// since the epoch; false when it cannot.
bool setLocalModificationTime(const QString &path, qint64 seconds);

// source with every occurrence of find, compared without regard to case, replaced; an empty find
// changes nothing. replacement must not contain find.
QString replaceTextAll(const QString &source, const QString &find, const QString &replacement);
