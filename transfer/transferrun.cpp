// The transfer run: loads the job, builds the items from its [Files] entries and transfers them one by one.
#include "transferrun.h"

#include "dialup/dialupconnection.h"
#include "ftp/ftpclient.h"
#include "ftpeventlog.h"
#include "localfiles.h"
#include "platform/application.h"
#include "platform/strconv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>

#include <sys/stat.h>

namespace {

const QString FilesSection = QStringLiteral("Files");

// The directory reached by entering argument from base; both absolute or relative to the login one.
QString joinRemoteDir(const QString &base, const QString &argument)
{
    if (base.isEmpty() || argument.startsWith(QLatin1Char('/')))
        return argument;
    return base.endsWith(QLatin1Char('/')) ? base + argument : base + QLatin1Char('/') + argument;
}

// A binary file arrived only with the source's size.
void requireSize(qint64 arrived, qint64 expected)
{
    if (arrived != expected)
        throw Exception(QStringLiteral("Size mismatch: %1 of %2 bytes").arg(arrived).arg(expected));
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

QStringList localFolders(const QList<TransferItem> &items)
{
    QStringList folders;
    for (const TransferItem &item : items)
        folders.append(QFileInfo(item.localFile).path());
    folders.removeDuplicates();
    return folders;
}

// The log line for a pattern that matched no file in folder.
QString nothingMatched(bool upload, const QString &pattern, const QString &folder)
{
    return (upload ? QStringLiteral("Upload [TRANSFER]: ") : QStringLiteral("Download [TRANSFER]: "))
           + QStringLiteral("No file matches ") + quoted(pattern) + QStringLiteral(" in ")
           + (folder.isEmpty() ? QStringLiteral("the login folder") : folder);
}

// Creates the missing folders of a download's local files, each once, before the first file is
// fetched; the run ends when one cannot be made.
void makeLocalFolders(const QList<TransferItem> &items)
{
    for (const QString &folder : localFolders(items)) {
        if (!QDir().mkpath(folder))
            throw Exception(QStringLiteral("Cannot create folder ") + QFileInfo(folder).absoluteFilePath());
    }
}

} // namespace

TransferRun::TransferRun(FtpClient &ftp, const Services &services, QObject *parent)
    : QObject(parent)
    , m_ftp(ftp)
    , m_pause(services.pause)
    , m_log(new TransferLog(services.logPath, services.clock, this))
    , m_dialup(new DialupConnection(services.dialupService, this))
    , m_events(new FtpEventLog(ftp, *m_log, m_state, this))
    , m_hash(ftp, [this](const QString &line) { log(line); })
    , m_disk(services.disk)
{
    m_dialup->setObjectName(QStringLiteral("Dialup"));
    m_dialup->setForceService(false);
    connect(m_log, &TransferLog::lineWritten, this, [this](const QString &line) { emit statusText(QStringLiteral("Log: ") + line); });
    connect(m_events, &FtpEventLog::progressChanged, this, &TransferRun::progressChanged);
    connect(m_events, &FtpEventLog::transactionActive, this, &TransferRun::transactionActive);
}

TransferRun::~TransferRun() = default;

void TransferRun::run(const QString &jobFileName)
{
    m_jobFileName = jobFileName;
    m_completed = false;
    try {
        connectJob();
        log(m_log->timestamp() + QStringLiteral(" [TRANSFER]: Connected to ") + m_ftp.host());
        try {
            transferItems();
        } catch (...) {
            log(m_log->timestamp() + QStringLiteral(" [TRANSFER]: Transfer error: ") + exceptionMessage(std::current_exception()));
        }
        // The final disconnect is logged as the peer's; any later one is expected.
        m_state.disconnectExpected = false;
        try {
            m_ftp.closeConnection();
        } catch (...) {
            // The final disconnect may fail; there is nothing left to do about it.
        }
        m_state.disconnectExpected = true;
    } catch (...) {
        log(m_log->timestamp() + QStringLiteral(" [TRANSFER]: Connect error: ") + exceptionMessage(std::current_exception()));
    }
}

void TransferRun::stopBySignal(const QString &signalName)
{
    m_state.stopRequested = true;
    m_state.disconnectExpected = true;
    log(QStringLiteral("       [TRANSFER]: Transfer stopped by signal ") + signalName + QStringLiteral(" !"));
}

void TransferRun::cancel()
{
    m_state.stopRequested = true;
    m_state.disconnectExpected = true;
    log(QStringLiteral("       [TRANSFER]: Transfer canceled by user !"));
    try {
        if (m_ftp.isConnected())
            m_ftp.abortTransfer();
    } catch (...) {
        // The run learns of the abort from its own transfer call.
    }
}

// Loads the job and logs in; the job file is gone afterwards, whether this succeeded or raised.
void TransferRun::connectJob()
{
    const auto removeJobFile = qScopeGuard([this] { QFile::remove(m_jobFileName); });
    IniFile jobFile(m_jobFileName);
    m_document = jobFile.load();
    const QString name = m_document.readString(QStringLiteral("FTP"), QStringLiteral("Name"), QString());
    Application::setTitle(name);
    emit jobLoaded(name);
    m_job = loadJob(m_document, m_ftp, *m_dialup, *m_log);
    m_hash.setVerify(m_job.verify);
    jobFile.writeString(QStringLiteral("FTP"), QStringLiteral("Finished"), QStringLiteral("0"));

    m_ftp.setReportLevel(1);
    try {
        m_ftp.openConnection();
    } catch (const Exception &e) {
        log(m_log->timestamp() + QStringLiteral(" [TRANSFER]: Connect error: ") + e.message());
        throw;
    }
}

void TransferRun::transferItems()
{
    m_hash.requireOffer();
    buildItems();
    checkDestinations();
    if (!m_upload) {
        makeLocalFolders(m_items);
        m_leftovers = findLeftovers(localFolders(m_items));
    }
    m_remoteCwd = m_listDir;

    // The mark says that every item arrived: a file given up or a closing program leaves it out.
    bool allArrived = true;
    for (const TransferItem &item : std::as_const(m_items)) {
        if (Application::terminated() || !transferItem(item)) {
            allArrived = false;
            break;
        }
    }
    if (allArrived) {
        syncBeforeMark();
        IniFile(m_jobFileName).writeString(QStringLiteral("FTP"), QStringLiteral("Finished"), QStringLiteral("1"));
        m_completed = true;
    }
}

void TransferRun::buildItems()
{
    const qint32 typeNumber = m_document.readInteger(FilesSection, QStringLiteral("Type"), 0);
    if (typeNumber < 0 || typeNumber > 255)
        throw RangeError();
    m_upload = typeNumber != 0;
    const qint32 entryCount = m_document.readInteger(FilesSection, QStringLiteral("Num"), 0);

    for (qint32 n = 1; n <= entryCount; ++n) {
        const QString number = QString::number(n);
        const TransferType type = m_document.readBool(FilesSection, QStringLiteral("TransType") + number, false)
                                      ? TransferType::Text
                                      : TransferType::Binary;
        const QString file = m_document.readString(FilesSection, QStringLiteral("File") + number, QString());
        const QString dest = m_document.readString(FilesSection, QStringLiteral("Dest") + number, QString());

        if (!m_upload) {
            addDownloadEntry(file, dest, type);
        } else if (isPattern(file)) {
            if (!dest.isEmpty())
                changeDirectory(dest);
            bool matched = false;
            const auto found = [this, &dest, &matched](const TransferItem &item) {
                matched = true;
                if (!isUsableName(item.remoteFile)) {
                    log(leftOut(QStringLiteral("not a usable file name"), item.localFile));
                    return;
                }
                m_items.append(item);
                log(QStringLiteral("Debug: ") + item.localFile + QStringLiteral("  ") + dest + QLatin1Char('/') + item.remoteFile);
            };
            collectLocalFiles(file, type, m_listDir, found, [this, &matched](const QString &localFile) {
                matched = true;
                log(leftOut(QStringLiteral("a symbolic link"), localFile));
            });
            if (!matched)
                log(nothingMatched(true, extractAnyFileName(file), QFileInfo(file).absolutePath()));
        } else {
            if (!isUsableName(extractAnyFileName(file)))
                throw Exception(QStringLiteral("Not a usable file name: ") + quoted(file));
            m_items.append({extractAnyFileName(file), file, dest.isEmpty() ? m_listDir : joinRemoteDir(m_listDir, dest),
                            localFileSize(file), type});
            if (!dest.isEmpty())
                changeDirectory(dest);
        }
    }
}

void TransferRun::addDownloadEntry(const QString &file, const QString &dest, TransferType type)
{
    const RemoteEntry entry = splitRemoteEntry(file);
    const QString &name = entry.name;
    if (!isPattern(name) && !isUsableName(name))
        throw Exception(QStringLiteral("Not a usable file name: ") + quoted(name));
    if (entry.hasDirectory)
        changeDirectory(entry.directory);
    m_ftp.listRemoteFiles(name);
    const QList<FtpListEntry> files = m_ftp.listedFiles();

    // A name the listing does not show is still tried, with size 0; the server's reply tells why it fails.
    const auto addItem = [&](const QString &listed, const FtpListEntry *entry) {
        TransferItem item{listed, dest + QLatin1Char('/') + extractAnyFileName(listed), m_listDir, 0, type};
        if (entry) {
            item.size = qMax<qint64>(0, entry->size);
            if (entry->size >= 0)
                item.modified = entry->modified;
            log(QStringLiteral("Debug: ") + listed + QStringLiteral(" (") + QString::number(item.size)
                + QStringLiteral(")  ") + item.localFile);
        }
        m_items.append(item);
    };
    if (isPattern(name)) {
        if (files.isEmpty())
            log(nothingMatched(false, name, m_listDir));
        for (const FtpListEntry &entry : files) {
            if (isUsableName(entry.name))
                addItem(entry.name, &entry);
            else
                log(leftOut(QStringLiteral("not a usable file name"), entry.name));
        }
    } else {
        addItem(name, files.isEmpty() ? nullptr : &files.first());
    }
}

// One destination, one source: the same source named twice is transferred once, two sources end
// the run before the first transfer.
void TransferRun::checkDestinations()
{
    QHash<QString, QString> sourceOf;
    QList<TransferItem> items;
    for (const TransferItem &item : std::as_const(m_items)) {
        const QString remote = QDir::cleanPath(joinRemoteDir(item.remoteDir, item.remoteFile));
        const QString local = QDir::cleanPath(QFileInfo(item.localFile).absoluteFilePath());
        const QString &destination = m_upload ? remote : local;
        const QString &source = m_upload ? local : remote;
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

bool TransferRun::transferItem(const TransferItem &item)
{
    emit itemStarted(m_ftp.host(), m_upload ? item.localFile : item.remoteFile);

    enterRemoteDir(item.remoteDir);
    const QString size = QString::number(item.size);
    if (m_upload) {
        log(QStringLiteral("Upload [TRANSFER]: ") + item.localFile + QStringLiteral(" -> ") + item.remoteFile
            + QStringLiteral(" (") + size + QStringLiteral(" bytes)"));
        setTransferType(item);
    } else {
        setTransferType(item);
        log(QStringLiteral("Download [TRANSFER]: ") + item.remoteFile + QStringLiteral(" -> ") + item.localFile
            + QStringLiteral(" (") + size + QStringLiteral(" bytes)"));
    }

    m_state.stopRequested = false;
    m_state.disconnectExpected = false;
    bool done = false;
    int attempt = 0;
    m_lastAttempt.reset();
    m_written = 0;
    m_hash.startFile();
    m_renameSent = false;
    do {
        Application::processMessages();
        try {
            if (attempt > 0 && !prepareRetry(item, attempt))
                break;
            m_state.connectionLost = false;
            carryOut(item, planAttempt(item, attempt == 0));
            done = true;
        } catch (const std::exception &) {
            log(direction() + QStringLiteral("*** Failed  ") + exceptionMessage(std::current_exception()));
            done = false;
        }
        ++attempt;
        if (!done && attempt == m_job.maxTries && !m_state.stopRequested) {
            log(direction() + QStringLiteral("*** Given up after ") + QString::number(attempt)
                + (attempt == 1 ? QStringLiteral(" try  ") : QStringLiteral(" tries  ")) + item.remoteFile);
            break;
        }
        // A closing program fails every attempt at once: give the file up instead of spinning.
    } while (!done && !m_state.stopRequested && !Application::terminated());

    if (done && m_job.removeSource)
        removeSource(item);
    return done;
}

// The pause before a retry, the re-dial and the new login; false when the re-dial gives the file up.
bool TransferRun::prepareRetry(const TransferItem &item, int attempt)
{
    emit statusText(QStringLiteral("Retrying in 10 seconds..."));
    m_pause(10);
    emit statusText(QStringLiteral("..."));

    if (m_job.dialActive) {
        if (trimControls(m_job.dialService).isEmpty()) {
            log(QStringLiteral("Re-Dial [TRANSFER]: Could not dial - No dialup information provided !"));
            return false;
        }
        m_dialup->setService(m_job.dialService);
        m_dialup->setUserName(m_job.dialUser);
        m_dialup->setPassword(m_job.dialPassword);
        if (!m_dialup->findConnection()) {
            m_dialup->dial();
            log(QStringLiteral("Re-Dial [TRANSFER]: Try nr. ") + QString::number(attempt) + QStringLiteral("  ") + item.remoteFile);
        }
    }

    log(direction() + QStringLiteral("Try nr. ") + QString::number(attempt) + QStringLiteral("  ") + item.remoteFile);

    m_state.connectionLost = false;
    reconnect();
    // Entered again after every reconnection; a relative one only when the server is elsewhere.
    if (item.remoteDir.startsWith(QLatin1Char('/')))
        m_remoteCwd.clear();
    enterRemoteDir(item.remoteDir);
    setTransferType(item);
    return true;
}

// The rules of one attempt, the first and every retry alike: the source's identity now, where the
// data goes, from which byte, and what the arrived file holds. Bytes already at the target are
// continued only when they come from this very source (the tag in the temporary name, the identity
// of this run's attempt before) and the server takes a restart; the log says which way it goes.
Attempt TransferRun::planAttempt(const TransferItem &item, bool first)
{
    Attempt attempt;
    if (m_upload)
        planUpload(item, attempt);
    else
        planDownload(item, first, attempt);
    // Never resumed onto bytes that failed a hash.
    if (m_hash.takeWholeTransfer()) {
        if (!m_upload)
            QFile::remove(attempt.target);
        attempt.arrived = false;
        attempt.offset = 0;
        attempt.whyWhole = QStringLiteral("the hash did not match");
    }
    if (attempt.arrived)
        log(direction() + QStringLiteral("Renamed before, the reply was lost  ") + item.remoteFile);
    else if (attempt.offset > 0)
        log(direction() + QStringLiteral("Resuming at ") + QString::number(attempt.offset) + QStringLiteral(" bytes  ")
            + item.remoteFile);
    else if (!attempt.whyWhole.isEmpty())
        logWhole(item, attempt.whyWhole);
    m_lastAttempt = attempt;
    return attempt;
}

// A download goes to its temporary file beside the final name; one of this source is continued,
// every other one removed.
void TransferRun::planDownload(const TransferItem &item, bool first, Attempt &attempt)
{
    const bool binary = item.type == TransferType::Binary;
    SourceIdentity &identity = attempt.identity;
    identity.path = joinRemoteDir(item.remoteDir, item.remoteFile);
    // A size of 0 may stand for a name the listing did not show: the server tells. A listing that
    // gave the time gave the exact size as well; a retry asks anew.
    const bool listed = first && !item.modified.isEmpty();
    identity.size = !binary || (first && item.size > 0) || listed ? item.size : remoteSize(item.remoteFile);
    if (binary) {
        identity.modified = listed ? item.modified : m_ftp.remoteModificationTime(item.remoteFile);
        attempt.expectedSize = identity.size;
    }
    const QFileInfo final(item.localFile);
    attempt.target = final.path() + QLatin1Char('/') + temporaryName(final.fileName(), identity.tag());

    QStringList stale = m_leftovers.take(final.path() + QLatin1Char('/') + final.fileName());
    if (m_lastAttempt && m_lastAttempt->identity != identity) {
        attempt.whyWhole = QStringLiteral("the source changed");
        stale.append(m_lastAttempt->target);
    }
    for (const QString &path : std::as_const(stale)) {
        if (path == attempt.target)
            continue;
        if (attempt.whyWhole.isEmpty())
            attempt.whyWhole = QStringLiteral("the partial file belongs to another source");
        QFile::remove(path);
    }

    struct stat st;
    if (::lstat(QFile::encodeName(attempt.target).constData(), &st) != 0)
        return;
    const qint64 there = S_ISREG(st.st_mode) ? qint64(st.st_size) : -1;
    if (there > 0 && binary && (identity.size < 0 || there <= identity.size)) {
        if (!m_ftp.restartRefused()) {
            attempt.offset = there;
            return;
        }
        attempt.whyWhole = QStringLiteral("restart refused");
    } else if (there != 0 && binary && attempt.whyWhole.isEmpty()) {
        attempt.whyWhole = QStringLiteral("the partial file belongs to another source");
    }
    QFile::remove(attempt.target);
}

// An upload goes to its final name, or with TempUpload to a temporary name that is renamed once the
// server holds all of it. Bytes on the server are continued only when this source put them there:
// under the final name in this run, under the temporary name also in an earlier one.
void TransferRun::planUpload(const TransferItem &item, Attempt &attempt)
{
    const bool binary = item.type == TransferType::Binary;
    const SourceIdentity &identity = attempt.identity = localIdentity(item.localFile, item.matched);
    attempt.expectedSize = binary ? identity.size : -1;
    attempt.target = m_job.tempUpload ? temporaryName(item.remoteFile, identity.tag()) : item.remoteFile;
    const bool changed = m_lastAttempt && m_lastAttempt->identity != identity;
    if (changed) {
        attempt.whyWhole = QStringLiteral("the source changed");
        if (m_job.tempUpload) {
            try {
                m_ftp.deleteRemoteFile(m_lastAttempt->target);
            } catch (const Exception &) {
                // Never stored, or gone already.
            }
        }
    }
    if (!binary || changed)
        return;

    if (!m_job.tempUpload) {
        if (m_written == 0)
            return;
        const qint64 remote = remoteSize(item.remoteFile);
        if (remote > 0 && remote <= m_written && remote <= identity.size)
            attempt.offset = remote;
    } else {
        // By SIZE alone: servers do not list hidden files.
        const qint64 remote = m_ftp.remoteFileSize(attempt.target);
        // No temporary file, and the final name holds the file: the rename's reply was lost.
        if (remote < 0 && m_renameSent && remoteSize(item.remoteFile) == identity.size) {
            attempt.target = item.remoteFile;
            attempt.arrived = true;
            return;
        }
        if (remote > identity.size)
            attempt.whyWhole = QStringLiteral("the partial file belongs to another source");
        else if (remote > 0)
            attempt.offset = remote;
    }
    if (attempt.offset > 0 && m_ftp.restartRefused()) {
        attempt.offset = 0;
        attempt.whyWhole = QStringLiteral("restart refused");
    }
}

// Transfers the item as planned, at once whole when the server refuses the restart, then makes it
// arrive under its final name.
void TransferRun::carryOut(const TransferItem &item, Attempt attempt)
{
    try {
        transfer(item, attempt);
    } catch (const Exception &) {
        if (attempt.offset == 0 || !m_ftp.restartRefused() || !m_ftp.isConnected())
            throw;
        attempt.offset = 0;
        logWhole(item, QStringLiteral("restart refused"));
        if (!m_upload)
            QFile::remove(attempt.target);
        transfer(item, attempt);
    }
    confirmArrival(item, attempt);
    arrive(item, attempt);
}

void TransferRun::transfer(const TransferItem &item, const Attempt &attempt)
{
    if (attempt.arrived)
        return;
    const qint64 offset = attempt.offset;
    if (m_upload) {
        const auto local = item.matched ? FtpClient::LocalFile::NoLink : FtpClient::LocalFile::AsNamed;
        moveData(item, offset, [&] {
            if (offset > 0)
                m_ftp.resumeUpload(item.localFile, attempt.target, offset, local);
            else
                m_ftp.uploadFile(item.localFile, attempt.target, local);
        });
    } else {
        moveData(item, offset, [&] {
            if (offset > 0)
                m_ftp.resumeDownload(item.remoteFile, attempt.target);
            else
                m_ftp.downloadFile(item.remoteFile, attempt.target, FtpClient::LocalFile::New);
        });
    }
}

// Whether the transferred file arrived: a binary file holds the source's size (the server's,
// for an upload; one that cannot tell leaves its final reply as the only word), and where the
// server offers a hash, its hash of the file is the one of the bytes here.
void TransferRun::confirmArrival(const TransferItem &item, const Attempt &attempt)
{
    if (item.type != TransferType::Binary)
        return;
    if (attempt.expectedSize >= 0) {
        const qint64 size = m_upload ? remoteSize(attempt.target) : QFileInfo(attempt.target).size();
        if (size >= 0 || !m_upload)
            requireSize(size, attempt.expectedSize);
    }
    // An upload renamed before moved nothing now: its local file is read.
    if (m_upload)
        m_hash.confirm(direction(), attempt.target, item.localFile, !attempt.arrived);
    else
        m_hash.confirm(direction(), item.remoteFile, attempt.target, !attempt.arrived);
}

// Renames the arrived file to its final name. Before a remote source is deleted, the download and
// its rename are on disk.
void TransferRun::arrive(const TransferItem &item, const Attempt &attempt)
{
    if (m_upload) {
        if (attempt.target != item.remoteFile)
            renameUpload(item, attempt);
        return;
    }
    if (m_job.removeSource)
        m_disk->syncFile(attempt.target);
    m_disk->rename(attempt.target, item.localFile);
    if (m_job.removeSource)
        m_disk->syncFolder(QFileInfo(item.localFile).path());
}

// RNFR and RNTO onto the final name; a server that does not rename onto an existing file has it
// deleted first.
void TransferRun::renameUpload(const TransferItem &item, const Attempt &attempt)
{
    m_renameSent = true;
    try {
        m_ftp.renameRemoteFile(attempt.target, item.remoteFile);
        return;
    } catch (const Exception &) {
        if (!m_ftp.isConnected() || remoteSize(item.remoteFile) < 0)
            throw;
    }
    m_ftp.deleteRemoteFile(item.remoteFile);
    m_ftp.renameRemoteFile(attempt.target, item.remoteFile);
}

// Runs one transfer call that starts at byte offset of the destination. Afterwards m_written holds
// the bytes from the start of the destination that this run put there, whether the call succeeded
// or not: a whole transfer refused before its data came leaves nothing of this run's there.
void TransferRun::moveData(const TransferItem &item, qint64 offset, const std::function<void()> &transfer)
{
    m_state.fileTotalBytes = item.size;
    m_state.fileBaseBytes = offset;
    const auto count = qScopeGuard([this, offset] {
        m_written = offset + (m_upload ? m_ftp.dataBytesSent() : m_ftp.dataBytesReceived());
    });
    transfer();
    if (m_state.connectionLost)
        throw Exception(QStringLiteral("Socket closed... "));
}

// The size the server gives for name in the current directory: by SIZE, else from a listing of
// the directory; -1 when neither tells.
qint64 TransferRun::remoteSize(const QString &name)
{
    const qint64 size = m_ftp.remoteFileSize(name);
    if (size >= 0)
        return size;
    try {
        m_ftp.listRemoteFiles(QString());
    } catch (const Exception &) {
        return -1;
    }
    for (const FtpListEntry &entry : m_ftp.listedFiles()) {
        if (entry.name == name)
            return qMax<qint64>(0, entry.size);
    }
    return -1;
}

// Before the mark every downloaded file is on disk: synced one by one where a source was removed,
// else by one sync of each file system, which costs far less than a sync per file.
void TransferRun::syncBeforeMark()
{
    if (!m_upload && !m_job.removeSource)
        m_disk->syncFileSystems(localFolders(m_items));
}

void TransferRun::logWhole(const TransferItem &item, const QString &why)
{
    log(direction() + QStringLiteral("Transferring whole, ") + why + QStringLiteral("  ") + item.remoteFile);
}

// The start of the item's attempt lines.
QString TransferRun::direction() const
{
    return m_upload ? QStringLiteral("Upload [TRANSFER]: ") : QStringLiteral("Download [TRANSFER]: ");
}

void TransferRun::removeSource(const TransferItem &item)
{
    if (m_upload) {
        log(QStringLiteral("Remove local source file [TRANSFER]: ") + item.localFile);
        if (!QFile::remove(item.localFile))
            log(QStringLiteral("Unable to remove file [TRANSFER]: ") + item.localFile);
        return;
    }
    log(QStringLiteral("Remove remote source file [TRANSFER]: ") + item.remoteFile);
    try {
        m_ftp.deleteRemoteFile(item.remoteFile);
    } catch (const std::exception &) {
        log(QStringLiteral("Unable to remove file [TRANSFER]: ") + item.remoteFile);
    }
}

// Logs in again when the connection is gone; a new login starts in the login directory.
void TransferRun::reconnect()
{
    const bool wasConnected = m_ftp.isConnected();
    m_ftp.openConnection();
    if (!wasConnected)
        m_remoteCwd.clear();
}

// Makes dir the working directory of the server, entering it only when it is not current.
void TransferRun::enterRemoteDir(const QString &dir)
{
    if (dir == m_remoteCwd)
        return;
    if (!dir.isEmpty() && (dir.startsWith(QLatin1Char('/')) || m_remoteCwd.isEmpty())) {
        m_ftp.enterDirectory(dir);
        m_remoteCwd = dir;
        return;
    }
    const QString below = m_remoteCwd.endsWith(QLatin1Char('/')) ? m_remoteCwd : m_remoteCwd + QLatin1Char('/');
    if (!dir.isEmpty() && dir.startsWith(below)) {
        m_ftp.enterDirectory(dir.mid(below.size()));
        m_remoteCwd = dir;
        return;
    }
    // A directory relative to the login one, while the server is elsewhere: only a new login gets back.
    const bool disconnectExpected = m_state.disconnectExpected;
    m_state.disconnectExpected = true;
    m_ftp.closeConnection();
    m_state.disconnectExpected = disconnectExpected;
    m_ftp.openConnection();
    m_remoteCwd.clear();
    if (!dir.isEmpty()) {
        m_ftp.enterDirectory(dir);
        m_remoteCwd = dir;
    }
}

// Enters argument while the items are built; later items of the run are taken from there.
void TransferRun::changeDirectory(const QString &argument)
{
    m_ftp.enterDirectory(argument);
    m_listDir = joinRemoteDir(m_listDir, argument);
}

void TransferRun::setTransferType(const TransferItem &item)
{
    m_ftp.setTransferType(item.type);
}

// The run's own lines; a name or a server's text in them cannot start a line of its own.
void TransferRun::log(const QString &line)
{
    m_log->write(showControls(line));
}
