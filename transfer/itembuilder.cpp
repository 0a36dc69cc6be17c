// Building a run's items from the job's entries.
#include "itembuilder.h"

#include "ftp/ftpclient.h"
#include "localfiles.h"
#include "platform/agenterror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

namespace {

// The start of the lines about an item: "Download [TRANSFER]: ".
QString direction(bool upload)
{
    return upload ? QStringLiteral("Upload [TRANSFER]: ") : QStringLiteral("Download [TRANSFER]: ");
}

// name quoted for the log, which shows its control characters as '?'.
QString quoted(const QString &name)
{
    return QLatin1Char('"') + name + QLatin1Char('"');
}

// The log line for a listed or found name that is no item, and why.
QString leftOut(const QString &why, const QString &name)
{
    return QStringLiteral("Debug: left out, ") + why + QStringLiteral(": ") + quoted(name);
}

// The log line for a pattern that matched no file in folder.
QString nothingMatched(bool upload, const QString &pattern, const QString &folder)
{
    return direction(upload) + QStringLiteral("No file matches ") + quoted(pattern) + QStringLiteral(" in ")
           + (folder.isEmpty() ? QStringLiteral("the login folder") : folder);
}

} // namespace

// Whether name can go to the server as it is; a name its charset has no bytes for is left out
// with a line, so that no other name reaches the server.
bool ItemBuilder::writable(bool upload, const QString &name)
{
    if (m_ftp.canWriteName(name))
        return true;
    m_log(direction(upload) + QStringLiteral("Left out, the name cannot be written in ") + m_ftp.settings().charset + QStringLiteral(": ")
          + quoted(name));
    return false;
}

// Whether the destination takes name, bytes long there, where names take at most nameMax bytes; one
// that it does not take is left out with a line, so that it never becomes an item to retry.
bool ItemBuilder::fits(bool upload, const QString &name, const QByteArray &bytes, int nameMax)
{
    const std::optional<QString> why = nameTooLong(bytes, nameMax);
    if (why)
        m_log(direction(upload) + QStringLiteral("Left out, ") + *why + QStringLiteral(": ") + quoted(name));
    return !why;
}

// Whether the server takes an upload's remote name: its charset has bytes for it, and they fit.
bool ItemBuilder::fitsRemotely(const QString &name)
{
    return writable(true, name) && fits(true, name, remoteNameBytes(name, m_ftp.settings().charset), remoteNameMax);
}

ItemBuilder::ItemBuilder(FtpClient &ftp, Log log, Clock clock)
    : m_ftp(ftp)
    , m_log(std::move(log))
    , m_clock(std::move(clock))
{
}

// Appends item, or leaves it for a later run when MinAge finds its source younger than now allows.
void ItemBuilder::take(bool upload, TransferItem item, qint64 now)
{
    const std::optional<qint64> age = m_minAge > 0 ? tooYoung(modifiedSeconds(upload, item), now, m_minAge) : std::nullopt;
    if (!age) {
        m_items.append(item);
        return;
    }
    m_log(direction(upload) + QStringLiteral("Left for a later run, modified %1 s ago  ").arg(*age) + item.remoteFile);
    m_left.append(item);
}

// The source's modification time: the local file's, or the remote one's as its listing or else
// MDTM tells it, kept in the item for its first attempt; none when unknown.
std::optional<qint64> ItemBuilder::modifiedSeconds(bool upload, TransferItem &item)
{
    if (upload) {
        const QDateTime modified = QFileInfo(item.localFile).lastModified();
        return modified.isValid() ? std::optional<qint64>(modified.toSecsSinceEpoch()) : std::nullopt;
    }
    try {
        if (item.modified.isEmpty())
            item.modified = m_ftp.remoteModificationTime(item.remoteFile);
        return serverTimeSeconds(item.modified);
    } catch (const Exception &) {
        return std::nullopt;
    }
}

QList<TransferItem> ItemBuilder::build(const JobFile &job)
{
    if (!job.upload)
        throw RangeError();
    m_items.clear();
    m_left.clear();
    m_minAge = job.options.minAge;
    for (const JobEntry &entry : job.entries) {
        if (*job.upload)
            addUploadEntry(entry);
        else
            addDownloadEntry(entry);
    }
    keepOneSourceEach(*job.upload);
    return m_items;
}

void ItemBuilder::addUploadEntry(const JobEntry &entry)
{
    const QString &file = entry.file;
    const QString &dest = entry.dest;
    if (!isPattern(file)) {
        if (!isUsableName(extractAnyFileName(file)))
            throw Exception(QStringLiteral("Not a usable file name: ") + quoted(file));
        if (fitsRemotely(extractAnyFileName(file)))
            take(true, {extractAnyFileName(file), file, dest.isEmpty() ? m_listDir : joinRemoteDir(m_listDir, dest),
                        localFileSize(file), entry.type}, m_clock().toSecsSinceEpoch());
        if (!dest.isEmpty())
            changeDirectory(dest, entry.type);
        return;
    }
    if (!dest.isEmpty())
        changeDirectory(dest, entry.type);
    bool matched = false;
    const qint64 now = m_clock().toSecsSinceEpoch();
    const auto found = [this, &dest, &matched, now](const TransferItem &item) {
        matched = true;
        if (!isUsableName(item.remoteFile)) {
            m_log(leftOut(QStringLiteral("not a usable file name"), item.localFile));
            return;
        }
        if (!fitsRemotely(item.remoteFile))
            return;
        take(true, item, now);
        m_log(QStringLiteral("Debug: ") + item.localFile + QStringLiteral("  ") + dest + QLatin1Char('/') + item.remoteFile);
    };
    collectLocalFiles(file, entry.type, m_listDir, found, [this, &matched](const QString &localFile) {
        matched = true;
        m_log(leftOut(QStringLiteral("a symbolic link"), localFile));
    });
    if (!matched)
        m_log(nothingMatched(true, extractAnyFileName(file), QFileInfo(file).absolutePath()));
}

void ItemBuilder::addDownloadEntry(const JobEntry &jobEntry)
{
    const RemoteEntry entry = splitRemoteEntry(jobEntry.file);
    const QString &name = entry.name;
    if (!isPattern(name) && !isUsableName(name))
        throw Exception(QStringLiteral("Not a usable file name: ") + quoted(name));
    if (!isPattern(name) && !writable(false, name))
        return;
    if (entry.hasDirectory)
        changeDirectory(entry.directory, jobEntry.type);
    m_ftp.listRemoteFiles(name);
    const QList<FtpListEntry> files = m_ftp.listedFiles();
    const qint64 now = m_clock().toSecsSinceEpoch();

    // A name the listing does not show is still tried, its size unknown; the server's reply tells why it fails.
    const auto addItem = [&](const QString &listed, const FtpListEntry *entry) {
        const QString localName = extractAnyFileName(listed);
        if (!fits(false, localName, QFile::encodeName(localName), localNameMax(jobEntry.dest)))
            return;
        TransferItem item{listed, jobEntry.dest + QLatin1Char('/') + localName, m_listDir, -1, jobEntry.type};
        if (entry) {
            item.size = entry->size;
            if (entry->size >= 0) {
                item.modified = entry->modified;
                item.sizeListed = !entry->modified.isEmpty();
            }
            const QString size = entry->size >= 0 ? QString::number(entry->size) : QStringLiteral("size unknown");
            m_log(QStringLiteral("Debug: ") + listed + QStringLiteral(" (") + size + QStringLiteral(")  ") + item.localFile);
        }
        take(false, item, now);
    };
    if (isPattern(name)) {
        if (files.isEmpty())
            m_log(nothingMatched(false, name, m_listDir));
        for (const FtpListEntry &entry : files) {
            if (!isUsableName(entry.name))
                m_log(leftOut(QStringLiteral("not a usable file name"), entry.name));
            else if (writable(false, entry.name))
                addItem(entry.name, &entry);
        }
    } else {
        addItem(name, files.isEmpty() ? nullptr : &files.first());
    }
}

// One destination, one source: the same source named twice is transferred once, two sources end
// the run before the first transfer.
void ItemBuilder::keepOneSourceEach(bool upload)
{
    QHash<QString, QString> sourceOf;
    QList<TransferItem> items;
    for (const TransferItem &item : std::as_const(m_items)) {
        const QString remote = QDir::cleanPath(joinRemoteDir(item.remoteDir, item.remoteFile));
        const QString local = QDir::cleanPath(QFileInfo(item.localFile).absoluteFilePath());
        const QString &destination = upload ? remote : local;
        const QString &source = upload ? local : remote;
        const auto known = sourceOf.constFind(destination);
        if (known == sourceOf.cend()) {
            sourceOf.insert(destination, source);
            items.append(item);
        } else if (*known != source) {
            throw Exception(QStringLiteral("%1 and %2 both go to %3").arg(*known, source, destination));
        }
    }
    m_items = items;
}

// Enters argument while the items are built, setting the entry's type on the way; later items of
// the run are taken from there.
void ItemBuilder::changeDirectory(const QString &argument, TransferType type)
{
    m_ftp.enterDirectory(argument, type);
    m_listDir = joinRemoteDir(m_listDir, argument);
}
