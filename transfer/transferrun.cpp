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
#include <QSet>

namespace {

const QString FilesSection = QStringLiteral("Files");

// The directory reached by entering argument from base; both absolute or relative to the login one.
QString joinRemoteDir(const QString &base, const QString &argument)
{
    if (base.isEmpty() || argument.startsWith(QLatin1Char('/')))
        return argument;
    return base.endsWith(QLatin1Char('/')) ? base + argument : base + QLatin1Char('/') + argument;
}

bool isPattern(const QString &name)
{
    return name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?'));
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

// The log line for a listed or found name that is no item.
QString leftOut(const QString &name)
{
    return QStringLiteral("Debug: left out, not a usable file name: ") + quoted(name);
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
    QSet<QString> made;
    for (const TransferItem &item : items) {
        const QString folder = QFileInfo(item.localFile).absolutePath();
        if (made.contains(folder))
            continue;
        if (!QDir().mkpath(folder))
            throw Exception(QStringLiteral("Cannot create folder ") + folder);
        made.insert(folder);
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
        m_state.stopRequested = false;
        try {
            m_ftp.closeConnection();
        } catch (...) {
            // The final disconnect may fail; there is nothing left to do about it.
        }
        m_state.stopRequested = true;
    } catch (...) {
        log(m_log->timestamp() + QStringLiteral(" [TRANSFER]: Connect error: ") + exceptionMessage(std::current_exception()));
    }
}

void TransferRun::stopBySignal(const QString &signalName)
{
    m_state.stopRequested = true;
    log(QStringLiteral("       [TRANSFER]: Transfer stopped by signal ") + signalName + QStringLiteral(" !"));
}

void TransferRun::cancel()
{
    m_state.stopRequested = true;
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
    buildItems();
    checkDestinations();
    if (!m_upload)
        makeLocalFolders(m_items);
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
            collectLocalFiles(file, type, m_listDir, [this, &dest, &matched](const TransferItem &item) {
                matched = true;
                if (!isUsableName(item.remoteFile)) {
                    log(leftOut(item.localFile));
                    return;
                }
                m_items.append(item);
                log(QStringLiteral("Debug: ") + item.localFile + QStringLiteral("  ") + dest + QLatin1Char('/') + item.remoteFile);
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
    const QStringList names = m_ftp.listedNames();
    const QStringList sizes = m_ftp.listedSizes();

    const auto logFound = [&](const QString &listed, qint64 size) {
        log(QStringLiteral("Debug: ") + listed + QStringLiteral(" (") + QString::number(size) + QStringLiteral(")  ")
            + dest + QLatin1Char('/') + extractAnyFileName(listed));
    };
    if (isPattern(name)) {
        if (names.isEmpty())
            log(nothingMatched(false, name, m_listDir));
        for (qsizetype k = 0; k < names.size(); ++k) {
            if (!isUsableName(names.at(k))) {
                log(leftOut(names.at(k)));
                continue;
            }
            const qint64 size = strToInt64Def(sizes.value(k), 0);
            m_items.append({names.at(k), dest + QLatin1Char('/') + extractAnyFileName(names.at(k)), m_listDir, size, type});
            logFound(names.at(k), size);
        }
    } else {
        // A name the listing does not show is still tried, with size 0; the server's reply tells why it fails.
        const qint64 size = names.isEmpty() ? 0 : strToInt64Def(sizes.value(0), 0);
        m_items.append({name, dest + QLatin1Char('/') + extractAnyFileName(name), m_listDir, size, type});
        if (!names.isEmpty())
            logFound(names.first(), size);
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
    bool done = false;
    int attempt = 0;
    m_redialGiveUp = false;
    m_written = 0;
    do {
        Application::processMessages();
        try {
            if (attempt == 0)
                firstAttempt(item);
            else
                retryAttempt(item, attempt);
            if (m_redialGiveUp)
                break;
            done = true;
        } catch (const std::exception &) {
            log((m_upload ? QStringLiteral("Upload [TRANSFER]: ") : QStringLiteral("Download [TRANSFER]: "))
                + QStringLiteral("*** Failed  ") + exceptionMessage(std::current_exception()));
            done = false;
        }
        ++attempt;
        if (!done && attempt == m_job.maxTries && !m_state.stopRequested) {
            log((m_upload ? QStringLiteral("Upload [TRANSFER]: ") : QStringLiteral("Download [TRANSFER]: "))
                + QStringLiteral("*** Given up after ") + QString::number(attempt)
                + (attempt == 1 ? QStringLiteral(" try  ") : QStringLiteral(" tries  ")) + item.remoteFile);
            break;
        }
        // A closing program fails every attempt at once: give the file up instead of spinning.
    } while (!done && !m_state.stopRequested && !Application::terminated());

    if (done && m_job.removeSource)
        removeSource(item);
    return done;
}

void TransferRun::firstAttempt(const TransferItem &item)
{
    m_state.connectionLost = false;
    if (m_upload) {
        upload(item);
        return;
    }
    if (item.type == TransferType::Text)
        download(item, -1);
    else // a size of 0 may stand for a name the listing did not show: the server tells
        download(item, item.size > 0 ? item.size : remoteSize(item.remoteFile));
}

void TransferRun::retryAttempt(const TransferItem &item, int attempt)
{
    emit statusText(QStringLiteral("Retrying in 10 seconds..."));
    m_pause(10);
    emit statusText(QStringLiteral("..."));

    if (m_job.dialActive) {
        if (trimControls(m_job.dialService).isEmpty()) {
            log(QStringLiteral("Re-Dial [TRANSFER]: Could not dial - No dialup information provided !"));
            m_redialGiveUp = true;
            return;
        }
        m_dialup->setService(m_job.dialService);
        m_dialup->setUserName(m_job.dialUser);
        m_dialup->setPassword(m_job.dialPassword);
        if (!m_dialup->findConnection()) {
            m_dialup->dial();
            log(QStringLiteral("Re-Dial [TRANSFER]: Try nr. ") + QString::number(attempt) + QStringLiteral("  ") + item.remoteFile);
        }
    }

    log((m_upload ? QStringLiteral("Upload [TRANSFER]: ") : QStringLiteral("Download [TRANSFER]: "))
        + QStringLiteral("Try nr. ") + QString::number(attempt) + QStringLiteral("  ") + item.remoteFile);

    m_state.connectionLost = false;
    reconnect();
    // Entered again after every reconnection; a relative one only when the server is elsewhere.
    if (item.remoteDir.startsWith(QLatin1Char('/')))
        m_remoteCwd.clear();
    enterRemoteDir(item.remoteDir);
    setTransferType(item);
    if (m_upload)
        upload(item);
    else
        download(item, item.type == TransferType::Binary ? remoteSize(item.remoteFile) : -1);
}

// Fetches the item: continues the bytes this run wrote there when the local file holds just
// those, else fetches it whole. A binary file arrived when it has remoteSize bytes (-1: unknown).
void TransferRun::download(const TransferItem &item, qint64 remoteSize)
{
    const bool binary = item.type == TransferType::Binary;
    // Only an attempt after one that wrote there looks at the local file.
    const qint64 local = binary && m_written > 0 ? QFileInfo(item.localFile).size() : 0;
    const bool resume = local > 0 && local == m_written && (remoteSize < 0 || local <= remoteSize);
    moveData(item, resume ? local : 0, [&] {
        if (resume)
            m_ftp.resumeDownload(item.remoteFile, item.localFile);
        else
            m_ftp.downloadFile(item.remoteFile, item.localFile);
    });
    if (binary && remoteSize >= 0)
        requireSize(QFileInfo(item.localFile).size(), remoteSize);
}

// Sends the item: appends to what this run stored there before when the server holds no more
// than that and no more than the local file, else stores it whole. A binary file arrived when the
// server reports the size the local file had at the start.
void TransferRun::upload(const TransferItem &item)
{
    const bool binary = item.type == TransferType::Binary;
    const qint64 local = localFileSize(item.localFile);
    qint64 offset = 0;
    if (binary && m_written > 0) {
        const qint64 remote = remoteSize(item.remoteFile);
        if (remote > 0 && remote <= m_written && remote <= local)
            offset = remote;
    }
    moveData(item, offset, [&] {
        if (offset > 0)
            m_ftp.resumeUpload(item.localFile, item.remoteFile, offset);
        else
            m_ftp.uploadFile(item.localFile, item.remoteFile);
    });
    if (!binary)
        return;
    // A server that cannot tell the size leaves its final reply as the only word.
    const qint64 remote = remoteSize(item.remoteFile);
    if (remote >= 0)
        requireSize(remote, local);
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
    const qsizetype at = m_ftp.listedNames().indexOf(name);
    return at < 0 ? -1 : strToInt64Def(m_ftp.listedSizes().value(at), -1);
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
    const bool stopRequested = m_state.stopRequested;
    m_state.stopRequested = true; // an expected disconnect
    m_ftp.closeConnection();
    m_state.stopRequested = stopRequested;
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
    m_ftp.setTransferType(item.type == TransferType::Text ? 1 : 2);
}

// The run's own lines; a name or a server's text in them cannot start a line of its own.
void TransferRun::log(const QString &line)
{
    m_log->write(showControls(line));
}
