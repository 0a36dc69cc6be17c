// The transfer run: loads the job, builds the items from its [Files] entries and hands them to its connections.
#include "transferrun.h"

#include "dialup/dialupconnection.h"
#include "ftp/ftpclient.h"
#include "ftp/ratelimiter.h"
#include "itembuilder.h"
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

QStringList localFolders(const QList<TransferItem> &items)
{
    QStringList folders;
    for (const TransferItem &item : items)
        folders.append(QFileInfo(item.localFile).path());
    folders.removeDuplicates();
    return folders;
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

// The one limit that every connection of the run shares, at the schedule's rate by the local clock;
// none without a schedule that limits.
std::shared_ptr<RateLimiter> rateLimiterFor(const std::optional<RateSchedule> &schedule, const TransferLog::Clock &clock)
{
    if (!schedule || !schedule->limits())
        return nullptr;
    return std::make_shared<RateLimiter>(
        [schedule = *schedule, clock] { return schedule.bytesPerSecondAt(clock().toLocalTime().time()); });
}

} // namespace

TransferRun::TransferRun(FtpClient &ftp, const Services &services, QObject *parent)
    : QObject(parent)
    , m_ftp(ftp)
    , m_log(new TransferLog(services.logPath, services.clock, this))
    , m_clock(services.clock)
    , m_report(services.reportPath)
    , m_dialup(new DialupConnection(services.dialupService, this))
{
    m_dialup->setObjectName(QStringLiteral("Dialup"));
    m_dialup->setForceService(false);
    m_shared.pause = services.pause;
    m_shared.disk = services.disk;
    m_shared.log = m_log;
    m_shared.report = &m_report;
    m_shared.dialup = m_dialup;
    m_first = new TransferConnection(ftp, m_shared, this);
    m_connections = {m_first};
    watch(*m_first, 1);
    connect(m_log, &TransferLog::lineWritten, this, [this](const QString &line) { emit statusText(QStringLiteral("Log: ") + line); });
}

TransferRun::~TransferRun() = default;

void TransferRun::run(const QString &jobFileName)
{
    run(jobFileName, readJobFile(jobFileName));
}

void TransferRun::run(const QString &jobFileName, const JobFile &job)
{
    m_jobFileName = jobFileName;
    m_job = job;
    m_completed = false;
    m_first->setMarker(QString());
    m_shared.queue.reset();
    m_shared.progress.reset(0);
    m_shared.firstLogin.reset();
    m_threadErrors.clear();
    const auto notStarted = qScopeGuard([this] { reportNotStarted(); });
    // The other connections end before the run does, also when it ends before it listed the items.
    const auto endOthers = qScopeGuard([this] { endConnections(); });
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

void TransferRun::endReport(ExitStatus status)
{
    m_report.runEnded(status, m_completed, m_log->path());
}

// The items that no connection took: the run ended before them.
void TransferRun::reportNotStarted()
{
    for (const TransferItem &item : m_shared.queue.untaken())
        m_report.fileEnded(fileResult(item, m_shared.upload, FileResult::Outcome::NotStarted));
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
    Application::setTitle(m_job.name);
    emit jobLoaded(m_job.name);
    for (const JobProblem &problem : std::as_const(m_job.problems))
        log(QStringLiteral("Job [TRANSFER]: ") + problem.line());
    if (const JobProblem *ending = m_job.endingProblem())
        throw Exception(ending->line());
    m_job.connection.rateLimiter = rateLimiterFor(m_job.options.rateLimit, m_clock);
    m_ftp.setSettings(m_job.connection);
    log(QStringLiteral("Debug: ") + m_ftp.host());
    log(QStringLiteral("Debug: ") + m_ftp.userId());
    log(QStringLiteral("Debug: ") + QString::number(m_ftp.port()));
    m_shared.job = jobOptions();
    m_first->setVerify(m_shared.job.verify);
    if (m_shared.job.connections > 1)
        m_first->setMarker(QStringLiteral("#1 "));
    writeJobMark(m_jobFileName, QStringLiteral("0"));
    // Once the first connection reached the server, the others dial: the first is the first there,
    // where a server takes only so many.
    const QMetaObject::Connection dialOthers = connect(&m_ftp, &FtpClient::controlConnected, this, &TransferRun::startConnections);
    const auto once = qScopeGuard([dialOthers] { disconnect(dialOthers); });

    m_ftp.setReportLevel(1);
    // The others send USER once the first logged in: a wrong password fails once, where servers
    // lock an address out after a few failed logins.
    const auto decide = qScopeGuard([this] { m_shared.firstLogin.decide(m_ftp.isConnected()); });
    try {
        m_ftp.openConnection();
    } catch (const Exception &e) {
        log(m_log->timestamp() + QStringLiteral(" [TRANSFER]: Connect error: ") + e.message());
        throw;
    }
}

// The job's options, its [DIALUP] keys defaulting to the dial-up component's.
Job TransferRun::jobOptions() const
{
    Job job = m_job.options;
    job.dialService = m_job.dial.service.value_or(m_dialup->service());
    job.dialUser = m_job.dial.user.value_or(m_dialup->userName());
    job.dialPassword = m_job.dial.password.value_or(m_dialup->password());
    const bool connectionUp = m_dialup->findConnection();
    job.dialActive = m_job.dial.active.value_or(connectionUp);
    return job;
}

void TransferRun::transferItems()
{
    m_first->requireHashOffer();
    ItemBuilder builder(m_ftp, [this](const QString &line) { log(line); }, m_clock);
    m_items = builder.build(m_job);
    m_listDir = builder.listDir();
    m_shared.upload = *m_job.upload;
    for (const TransferItem &item : builder.left())
        m_report.fileEnded(fileResult(item, m_shared.upload, FileResult::Outcome::Left));
    QHash<QString, QStringList> leftovers;
    if (!m_shared.upload) {
        makeLocalFolders(m_items);
        leftovers = findLeftovers(localFolders(m_items));
    }
    qint64 totalBytes = 0;
    for (const TransferItem &item : std::as_const(m_items))
        totalBytes += qMax<qint64>(0, item.size);
    m_shared.progress.reset(int(m_items.size()), totalBytes);
    m_shared.queue.fill(m_items, leftovers);

    {
        const auto endOthers = qScopeGuard([this] { endConnections(); });
        m_first->transferQueued(m_listDir);
        // With nothing left for it, its logout's round trip passes while the others end their files.
        if (!m_threads.isEmpty() && m_shared.queue.drained())
            m_ftp.quitAhead();
    }
    for (std::exception_ptr &error : m_threadErrors) {
        if (error)
            std::rethrow_exception(std::exchange(error, nullptr));
    }
    // The mark says that every item arrived: a file given up or a closing program leaves it out.
    if (m_shared.queue.allArrived()) {
        syncBeforeMark();
        writeJobMark(m_jobFileName, QStringLiteral("1"));
        m_completed = true;
    }
    // Left sources, like a pattern that matches nothing, keep neither the mark nor the exit status from success.
    if (!builder.left().isEmpty())
        note(QStringLiteral("Left for a later run: %1 file(s)").arg(builder.left().size()));
}

// The first connection works in the run's thread, each further one in a thread of its own with its
// own FTP client and event loop. The client waits by nested event loops: on one thread the wait of
// one connection could only return once every wait nested inside it (another connection's whole
// file) had ended, so the connections would take turns rather than overlap. In its own thread each
// client's waits nest only its own events. The threads share the queue and the log, which lock, the
// settings, which are read-only by then, and the dial-up component, which is called in the run's
// thread; their signals reach the run through queued connections.
// Connections 2 to N dial and secure their connections while the first logs in, log in once it did
// (while it lists), and wait in the queue for the items; those that find none log out again.
void TransferRun::startConnections()
{
    if (!m_threads.isEmpty())
        return;
    m_threadErrors.assign(std::max(m_shared.job.connections, 1), nullptr);
    for (int number = 2; number <= m_shared.job.connections; ++number) {
        QThread *thread = QThread::create([this, number] {
            try {
                runConnection(number);
            } catch (...) {
                m_threadErrors[number - 1] = std::current_exception();
            }
        });
        connect(thread, &QThread::finished, this, [this] { ++m_threadsEnded; });
        thread->start();
        // A thread the system did not give never ends: its files are left to the others.
        if (!thread->isRunning() && !thread->isFinished()) {
            delete thread;
            note(QStringLiteral("Connection #%1 not started: no thread to be had").arg(number));
            continue;
        }
        m_threads << thread;
    }
}

// No further item is handed out; the run's thread keeps delivering the other connections' events (a
// re-dial among them) until they end.
void TransferRun::endConnections()
{
    m_shared.queue.close();
    while (m_threadsEnded < m_threads.size())
        Application::pumpEvents(QEventLoop::WaitForMoreEvents);
    qDeleteAll(std::exchange(m_threads, {}));
    m_threadsEnded = 0;
}

// Connection number's life in its own thread: a client set up as the job says, the login, the items
// it takes, the logout.
void TransferRun::runConnection(int number)
{
    FtpClient ftp;
    ftp.setSettings(m_job.connection);
    ftp.setReportLevel(1);
    ftp.setLoginGate(&m_shared.firstLogin);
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

// Before the mark every downloaded file is on disk: synced one by one where a source was removed,
// else by one sync of each file system, which costs far less than a sync per file.
void TransferRun::syncBeforeMark()
{
    if (!m_shared.upload && !m_shared.job.removeSource)
        m_shared.disk->syncFileSystems(localFolders(m_items));
}

// The run's own lines; a name or a server's text in them cannot start a line of its own.
void TransferRun::log(const QString &line)
{
    m_log->write(showControls(line));
}
