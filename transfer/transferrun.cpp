// The transfer run: loads the job, builds the items from its [Files] entries and hands them to its connections.
#include "transferrun.h"

#include "dialup/dialupconnection.h"
#include "ftp/ftpclient.h"
#include "localfiles.h"
#include "platform/application.h"
#include "platform/strconv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>
#include <QThread>

#include <algorithm>
#include <vector>

namespace {

const QString FilesSection = QStringLiteral("Files");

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
    , m_log(new TransferLog(services.logPath, services.clock, this))
    , m_dialup(new DialupConnection(services.dialupService, this))
{
    m_dialup->setObjectName(QStringLiteral("Dialup"));
    m_dialup->setForceService(false);
    m_shared.pause = services.pause;
    m_shared.disk = services.disk;
    m_shared.log = m_log;
    m_shared.dialup = m_dialup;
    m_first = new TransferConnection(ftp, m_shared, this);
    m_connections = {m_first};
    watch(*m_first, 1);
    connect(m_log, &TransferLog::lineWritten, this, [this](const QString &line) { emit statusText(QStringLiteral("Log: ") + line); });
}

TransferRun::~TransferRun() = default;

void TransferRun::run(const QString &jobFileName)
{
    m_jobFileName = jobFileName;
    m_completed = false;
    m_first->setMarker(QString());
    try {
        connectJob();
        log(m_log->timestamp() + QStringLiteral(" [TRANSFER]: Connected to ") + m_ftp.host());
        try {
            transferItems();
        } catch (...) {
            log(m_log->timestamp() + QStringLiteral(" [TRANSFER]: Transfer error: ") + exceptionMessage(std::current_exception()));
        }
        m_first->logOut();
    } catch (...) {
        log(m_log->timestamp() + QStringLiteral(" [TRANSFER]: Connect error: ") + exceptionMessage(std::current_exception()));
    }
}

void TransferRun::note(const QString &text)
{
    log(m_log->timestamp() + QStringLiteral(" [TRANSFER]: ") + text);
}

void TransferRun::stopBySignal(const QString &signalName)
{
    stopConnections(false);
    log(QStringLiteral("       [TRANSFER]: Transfer stopped by signal ") + signalName + QStringLiteral(" !"));
}

void TransferRun::cancel()
{
    stopConnections(true);
    log(QStringLiteral("       [TRANSFER]: Transfer canceled by user !"));
}

// No further item starts; the connections at work stop their retries, and with abort their
// transfers. The flags are set before the line is logged, so that what the log's reader does
// about it finds them set.
void TransferRun::stopConnections(bool abort)
{
    m_shared.queue.close();
    const std::lock_guard lock(m_connectionsLock);
    for (TransferConnection *connection : std::as_const(m_connections))
        connection->stop(abort);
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
    m_shared.job = loadJob(m_document, m_ftp, *m_dialup, *m_log);
    m_first->setVerify(m_shared.job.verify);
    if (m_shared.job.connections > 1)
        m_first->setMarker(QStringLiteral("#1 "));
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
    m_first->requireHashOffer();
    buildItems();
    checkDestinations();
    QHash<QString, QStringList> leftovers;
    if (!m_shared.upload) {
        makeLocalFolders(m_items);
        leftovers = findLeftovers(localFolders(m_items));
    }
    m_shared.queue.reset(m_items, leftovers);

    transferByConnections();
    // The mark says that every item arrived: a file given up or a closing program leaves it out.
    if (m_shared.queue.allArrived()) {
        syncBeforeMark();
        IniFile(m_jobFileName).writeString(QStringLiteral("FTP"), QStringLiteral("Finished"), QStringLiteral("1"));
        m_completed = true;
    }
}

// The first connection works in the run's thread, each further one in a thread of its own with its
// own FTP client and event loop. The client waits by nested event loops: on one thread the wait of
// one connection could only return once every wait nested inside it (another connection's whole
// file) had ended, so the connections would take turns rather than overlap. In its own thread each
// client's waits nest only its own events. The threads share the queue and the log, which lock, the
// settings, which are read-only by then, and the dial-up component, which is called in the run's
// thread; their signals reach the run through queued connections.
void TransferRun::transferByConnections()
{
    // No more connections than items.
    const int count = int(std::min<qsizetype>(m_shared.job.connections, m_items.size()));
    QObject joined; // the context of the threads' ends: gone with them
    int ended = 0;
    std::vector<std::exception_ptr> errors(std::max(count, 1));
    QList<QThread *> threads;
    for (int number = 2; number <= count; ++number) {
        QThread *thread = QThread::create([this, number, &errors, document = m_document] {
            try {
                runConnection(number, document);
            } catch (...) {
                errors[number - 1] = std::current_exception();
            }
        });
        connect(thread, &QThread::finished, &joined, [&ended] { ++ended; });
        threads << thread;
        thread->start();
    }
    {
        // The run's thread keeps delivering the others' events (a re-dial among them) until they end.
        const auto join = qScopeGuard([&] {
            while (ended < threads.size())
                Application::pumpEvents(QEventLoop::WaitForMoreEvents);
            qDeleteAll(threads);
        });
        m_first->transferQueued(m_listDir);
    }
    for (const std::exception_ptr &error : std::as_const(errors)) {
        if (error)
            std::rethrow_exception(error);
    }
}

// Connection number's life in its own thread: a client set up as the job says, the login, the items
// it takes, the logout.
void TransferRun::runConnection(int number, const IniDocument &document)
{
    FtpClient ftp;
    loadConnection(document, ftp);
    ftp.setReportLevel(1);
    TransferConnection connection(ftp, m_shared);
    connection.setMarker(QLatin1Char('#') + QString::number(number) + QLatin1Char(' '));
    connection.setVerify(m_shared.job.verify);
    watch(connection, number);
    {
        const std::lock_guard lock(m_connectionsLock);
        m_connections << &connection;
    }
    const auto leave = qScopeGuard([&] {
        const std::lock_guard lock(m_connectionsLock);
        m_connections.removeOne(&connection);
    });
    if (connection.logIn())
        connection.transferQueued(QString());
    connection.logOut();
}

// Passes on what connection number reports; the window follows the newest item.
void TransferRun::watch(TransferConnection &connection, int number)
{
    connect(&connection, &TransferConnection::itemStarted, this, [this, number](const QString &host, const QString &file) {
        m_newest = number;
        emit itemStarted(host, file);
    });
    connect(&connection, &TransferConnection::progressChanged, this, [this, number](int percent) {
        if (number == m_newest)
            emit progressChanged(percent);
    });
    connect(&connection, &TransferConnection::transactionActive, this, [this, number](bool active) {
        if (number == m_newest)
            emit transactionActive(active);
    });
    connect(&connection, &TransferConnection::statusText, this, &TransferRun::statusText);
}

void TransferRun::buildItems()
{
    const qint32 typeNumber = m_document.readInteger(FilesSection, QStringLiteral("Type"), 0);
    if (typeNumber < 0 || typeNumber > 255)
        throw RangeError();
    m_shared.upload = typeNumber != 0;
    const qint32 entryCount = m_document.readInteger(FilesSection, QStringLiteral("Num"), 0);

    for (qint32 n = 1; n <= entryCount; ++n) {
        const QString number = QString::number(n);
        const TransferType type = m_document.readBool(FilesSection, QStringLiteral("TransType") + number, false)
                                      ? TransferType::Text
                                      : TransferType::Binary;
        const QString file = m_document.readString(FilesSection, QStringLiteral("File") + number, QString());
        const QString dest = m_document.readString(FilesSection, QStringLiteral("Dest") + number, QString());

        if (!m_shared.upload) {
            addDownloadEntry(file, dest, type);
        } else if (isPattern(file)) {
            if (!dest.isEmpty())
                changeDirectory(dest, type);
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
                changeDirectory(dest, type);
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
        changeDirectory(entry.directory, type);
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
        const QString &destination = m_shared.upload ? remote : local;
        const QString &source = m_shared.upload ? local : remote;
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

// Before the mark every downloaded file is on disk: synced one by one where a source was removed,
// else by one sync of each file system, which costs far less than a sync per file.
void TransferRun::syncBeforeMark()
{
    if (!m_shared.upload && !m_shared.job.removeSource)
        m_shared.disk->syncFileSystems(localFolders(m_items));
}

// Enters argument while the items are built, setting the entry's type on the way; later items of
// the run are taken from there.
void TransferRun::changeDirectory(const QString &argument, TransferType type)
{
    m_ftp.enterDirectory(argument, type);
    m_listDir = joinRemoteDir(m_listDir, argument);
}

// The run's own lines; a name or a server's text in them cannot start a line of its own.
void TransferRun::log(const QString &line)
{
    m_log->write(showControls(line));
}
