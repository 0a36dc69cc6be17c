// Arrival of the built agent's files when the agent dies: a three-file job that removes its
// sources, downloading and uploading against vsftpd and pure-ftpd, with one connection and with
// four, is killed (SIGKILL) at points spread over its data and its steps. After every kill no final name holds a partial or foreign
// file and no source is gone without its copy; the same job run again completes byte for byte,
// resuming a temporary file that the kill left. Then the order of what makes a copy durable before
// its source is removed and before the mark, seen in the agent's system calls. Two agents on one
// job, started at once or a little apart, and one of them killed: neither loses a file or leaves a
// partial or foreign one under a final name, and each tells the truth in its exit status and mark.
#include "platform/pumpwait.h"
#include "tests/support/agentprocess.h"
#include "tests/support/realftpserver.h"
#include "tests/support/testfiles.h"
#include "tests/support/testjob.h"
#include "tests/support/testpaths.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QTest>

#include <algorithm>
#include <memory>
#include <csignal>
#include <numeric>
#include <sys/socket.h>
#include <unistd.h>

Q_DECLARE_METATYPE(RealFtpServer::Kind)

namespace {

const QStringList Names{QStringLiteral("a.bin"), QStringLiteral("b.bin"), QStringLiteral("c.bin")};
// Each file takes about a third of a second through the server's limit.
const int FileSize = 160 * 1024;
const int KibPerSecond = 480;
// Slower still where two agents run: each file takes about 1.3 s, so that the runs overlap.
const int SlowKibPerSecond = 120;

QByteArray content(int file)
{
    return pattern(FileSize, file + 1);
}

// The last lines of a log, to show with a failure.
QByteArray lastLines(const QByteArray &log, int count)
{
    const QList<QByteArray> lines = log.split('\n');
    return lines.mid(std::max(qsizetype(0), lines.size() - count)).join('\n');
}

// A temporary name ".<final name>.<tag>.part" and its final name.
const QRegularExpression TemporaryName(QStringLiteral("^\\.(.+)\\.[0-9a-f]{8}\\.part$"));

// The regular files of folder by name, with their sizes.
QMap<QString, qint64> filesIn(const QString &folder)
{
    QMap<QString, qint64> files;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries)
        files.insert(entry.fileName(), entry.size());
    return files;
}

// Whether process pid holds the loopback TCP socket from localPort to remotePort (by its inode in
// /proc/net/tcp among the process's descriptors).
bool holdsSocket(qint64 pid, quint16 localPort, quint16 remotePort)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    QByteArray inode;
    for (const QByteArray &row : table.readAll().split('\n')) {
        const QList<QByteArray> fields = row.simplified().split(' ');
        if (fields.size() > 9 && fields.at(1).endsWith(':' + QByteArray::number(localPort, 16).rightJustified(4, '0').toUpper())
            && fields.at(2).endsWith(':' + QByteArray::number(remotePort, 16).rightJustified(4, '0').toUpper()))
            inode = fields.at(9);
    }
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString &fd : QDir(fds).entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char target[64] = {};
        const ssize_t size = ::readlink(QFile::encodeName(fds + QLatin1Char('/') + fd).constData(), target, sizeof target - 1);
        if (!inode.isEmpty() && size > 0 && QByteArray(target, int(size)) == "socket:[" + inode + ']')
            return true;
    }
    return false;
}

// Carries the agents' control connections to the server. stopBefore sees each command line an
// agent sends; once it answers true, that line and all that follow are dropped, of the sessions
// that isVictim (given the agent's end of the session) names, or of all when it is empty; the other
// sessions' lines pass.
class ControlRelay : public QObject
{
public:
    ControlRelay(quint16 serverPort, std::function<bool(const QByteArray &)> stopBefore,
                 std::function<bool(quint16 agentPort)> isVictim = {})
        : m_serverPort(serverPort), m_stopBefore(std::move(stopBefore)), m_isVictim(std::move(isVictim))
    {
        connect(&m_listener, &QTcpServer::newConnection, this, &ControlRelay::accept);
        m_listener.listen(QHostAddress::LocalHost);
    }
    quint16 port() const { return m_listener.serverPort(); }
    // Carries lines again, after a stop, for the sessions still to come.
    void carryOn() { m_stopped = false; }
    // Every session with the server ended: the server closed its side after the agent's went.
    bool sessionsEnded() const
    {
        return std::all_of(m_toServer.cbegin(), m_toServer.cend(),
                           [](const QTcpSocket *socket) { return socket->state() == QAbstractSocket::UnconnectedState; });
    }

private:
    void accept()
    {
        while (QTcpSocket *agent = m_listener.nextPendingConnection()) {
            auto *server = new QTcpSocket(this);
            m_toServer.append(server);
            server->connectToHost(QHostAddress::LocalHost, m_serverPort);
            auto pending = std::make_shared<QByteArray>();
            const bool victim = !m_isVictim || m_isVictim(agent->peerPort());
            connect(server, &QTcpSocket::readyRead, agent, [agent, server] { agent->write(server->readAll()); });
            connect(agent, &QTcpSocket::readyRead, server, [this, agent, server, pending, victim] {
                pending->append(agent->readAll());
                for (qsizetype end = pending->indexOf('\n'); end >= 0 && !(victim && m_stopped); end = pending->indexOf('\n')) {
                    const QByteArray line = pending->left(end + 1);
                    pending->remove(0, end + 1);
                    if (m_stopBefore(line)) {
                        m_stopped = true;
                        if (victim)
                            continue;
                    }
                    server->write(line);
                }
            });
            // The agent gone, the server learns it from the end of its input and closes in turn.
            connect(agent, &QTcpSocket::disconnected, server, [server] {
                server->flush();
                ::shutdown(int(server->socketDescriptor()), SHUT_WR);
            });
            connect(server, &QTcpSocket::disconnected, agent, [agent] { agent->disconnectFromHost(); });
        }
    }

    QTcpServer m_listener;
    quint16 m_serverPort;
    std::function<bool(const QByteArray &)> m_stopBefore;
    std::function<bool(quint16)> m_isVictim;
    bool m_stopped = false;
    QList<QTcpSocket *> m_toServer;
};

// Where the agent is killed: just before the server would see the occurrence-th command named
// command, once bytes have come to the destination folder, under any name, or once that many final
// names hold their whole file.
struct KillPoint
{
    QByteArray command = {};
    int occurrence = 0;
    qint64 bytes = 0;
    int finalNames = 0;
};

// The keys of the arrival job beside its three files and Remove Source.
struct JobKeys
{
    int connections = 1;
    bool tempUpload = true;
    int maxTries = 1;
};

} // namespace

Q_DECLARE_METATYPE(KillPoint)

class tst_Arrival : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void killed_data();
    void killed();
    void twoAgents_data();
    void twoAgents();
    void durableBeforeRemovalAndMark_data();
    void durableBeforeRemovalAndMark();

private:
    // Starts the server with the job's three sources (each session limited to kibPerSecond, 0: no
    // limit), the agent's folders emptied; false (and the test failed) when the server did not come up.
    bool prepare(RealFtpServer::Kind kind, bool upload, int kibPerSecond);
    // Writes the job file against port, and the second agent's copy of it: the three files, their
    // sources removed by default.
    void writeJob(quint16 port, bool upload, bool removeSource = true, const JobKeys &keys = {});
    // Runs the agent on the job file; onStarted as for runAgent().
    AgentExit runJob(const std::function<void(QProcess &)> &onStarted = {}, int timeoutMs = 30000,
                     const QStringList &launcher = {});
    // Starts the second agent on its copy of the job; null (and the test failed) when it did not start.
    std::unique_ptr<QProcess> startSecond();
    // Notes in wrong the first final name that holds a file of another size than its source's.
    void lookAtFinalNames(bool upload, QString &wrong) const;
    // The temporary files in the destination folder.
    QStringList temporaryFiles(bool upload) const;
    QString sourceDir(bool upload) const { return upload ? m_folder.path(QStringLiteral("out")) : m_server->filePath(QStringLiteral("d")); }
    QString destinationDir(bool upload) const { return upload ? m_server->filePath(QStringLiteral("up")) : m_folder.path(QStringLiteral("in")); }
    // No final name holds anything but its source's whole content, and no source is gone without
    // that copy.
    void checkArrival(bool upload, const char *when);
    QString logPath() const { return m_folder.logPath(); }
    QString jobPath() const { return m_folder.jobPath(); }

    AgentFolder m_folder; // its log lands beside the agent
    AgentFolder m_second; // the other agent on the same job, with a log of its own
    RealFtpServer *m_server = nullptr;
};

void tst_Arrival::initTestCase()
{
    QVERIFY2(m_folder.isValid() && m_second.isValid(), qPrintable(agentBinary()));
}

void tst_Arrival::init()
{
    m_server = new RealFtpServer;
}

void tst_Arrival::cleanup()
{
    delete m_server;
    m_server = nullptr;
}

bool tst_Arrival::prepare(RealFtpServer::Kind kind, bool upload, int kibPerSecond)
{
    m_server->setBandwidth(kibPerSecond);
    if (!m_server->start(kind)) {
        QTest::qFail(qPrintable(m_server->errorString()), __FILE__, __LINE__);
        return false;
    }
    for (const char *folder : {"in", "out"}) {
        QDir(m_folder.path(QLatin1String(folder))).removeRecursively();
        QDir().mkdir(m_folder.path(QLatin1String(folder)));
    }
    QFile::remove(logPath());
    QFile::remove(m_second.logPath());
    m_server->makeDirectory(QStringLiteral("up"));
    for (int i = 0; i < Names.size(); ++i) {
        if (upload)
            writeFile(sourceDir(true) + QLatin1Char('/') + Names.at(i), content(i));
        else
            m_server->putFile(QStringLiteral("d/") + Names.at(i), content(i));
    }
    return true;
}

void tst_Arrival::writeJob(quint16 port, bool upload, bool removeSource, const JobKeys &keys)
{
    const QString remote = QDir::cleanPath(m_server->remoteDir() + (upload ? QStringLiteral("/up") : QStringLiteral("/d")));
    QString job = QStringLiteral("[FTP]\r\nName=arrival\r\nHost=127.0.0.1\r\nPort=%1\r\nUserID=%2\r\nPassword=%3\r\n"
                                 "TimeOut=10000\r\nMaxTries=%4\r\nRemove Source=%5\r\n")
                      .arg(port)
                      .arg(m_server->user(), m_server->password())
                      .arg(keys.maxTries)
                      .arg(removeSource ? 1 : 0);
    if (keys.connections > 1)
        job += QStringLiteral("Connections=%1\r\n").arg(keys.connections);
    if (upload)
        job += QStringLiteral("TempUpload=%1\r\n[Files]\r\nType=1\r\nNum=1\r\nFile1=%2/*.bin\r\nDest1=%3\r\n")
                   .arg(keys.tempUpload ? 1 : 0)
                   .arg(sourceDir(true), remote);
    else
        job += QStringLiteral("[Files]\r\nNum=1\r\nFile1=%1/*.bin\r\nDest1=%2\r\n").arg(remote, destinationDir(false));
    QVERIFY(writeFile(jobPath(), job.toUtf8()));
    QVERIFY(writeFile(m_second.jobPath(), job.toUtf8()));
}

AgentExit tst_Arrival::runJob(const std::function<void(QProcess &)> &onStarted, int timeoutMs, const QStringList &launcher)
{
    const QProcessEnvironment env = m_folder.environment();
    return m_folder.run({jobPath()}, launcher.isEmpty() ? env : withoutLeakCheck(env), onStarted, timeoutMs, launcher);
}

std::unique_ptr<QProcess> tst_Arrival::startSecond()
{
    std::unique_ptr<QProcess> agent = m_second.start({m_second.jobPath()}, m_second.environment());
    if (!agent)
        QTest::qFail("the second agent did not start", __FILE__, __LINE__);
    return agent;
}

void tst_Arrival::lookAtFinalNames(bool upload, QString &wrong) const
{
    const QMap<QString, qint64> files = filesIn(destinationDir(upload));
    for (const QString &name : Names) {
        if (wrong.isEmpty() && files.value(name, FileSize) != FileSize)
            wrong = QStringLiteral("%1 with %2 bytes").arg(name).arg(files.value(name));
    }
}

QStringList tst_Arrival::temporaryFiles(bool upload) const
{
    QStringList found;
    const QMap<QString, qint64> files = filesIn(destinationDir(upload));
    for (auto file = files.cbegin(); file != files.cend(); ++file) {
        if (TemporaryName.match(file.key()).hasMatch())
            found << file.key();
    }
    return found;
}

void tst_Arrival::checkArrival(bool upload, const char *when)
{
    for (int i = 0; i < Names.size(); ++i) {
        const QString copy = destinationDir(upload) + QLatin1Char('/') + Names.at(i);
        const bool arrived = readFile(copy) == content(i);
        QVERIFY2(arrived || !QFileInfo::exists(copy),
                 qPrintable(QStringLiteral("%1: %2 holds %3 bytes that are not its source's").arg(when, copy).arg(QFileInfo(copy).size())));
        QVERIFY2(arrived || QFileInfo::exists(sourceDir(upload) + QLatin1Char('/') + Names.at(i)),
                 qPrintable(QStringLiteral("%1: the source of %2 is gone without its copy").arg(when, copy)));
    }
}

void tst_Arrival::killed_data()
{
    QTest::addColumn<RealFtpServer::Kind>("kind");
    QTest::addColumn<bool>("upload");
    QTest::addColumn<KillPoint>("point");
    QTest::addColumn<int>("connections");
    QTest::addColumn<int>("agents");

    // Bytes: within each file and near its end; commands: before a file's data, before its
    // source's removal, before the rename of an uploaded temporary file.
    QList<std::pair<QByteArray, KillPoint>> common;
    for (const double files : {0.3, 0.8, 0.97, 1.4, 1.99, 2.5, 2.9})
        common.append({"at-" + QByteArray::number(files, 'f', 2) + "-files", KillPoint{{}, 0, qint64(files * FileSize)}});
    const auto command = [](const QByteArray &name, int occurrence) {
        return std::pair<QByteArray, KillPoint>{"before-" + name + '-' + QByteArray::number(occurrence),
                                                KillPoint{name, occurrence, 0}};
    };
    QList<std::pair<QByteArray, KillPoint>> download = common;
    QList<std::pair<QByteArray, KillPoint>> upload = common;
    for (int n = 1; n <= 3; ++n) {
        download << command("RETR", n) << command("DELE", n);
        upload << command("STOR", n) << command("RNTO", n);
    }
    // The downloads are one batch: killed while some or all of them are renamed into place, their
    // sources not yet removed; before each DELE above, while the batch's DELEs go out.
    for (const int n : {2, 3})
        download.append({"after-" + QByteArray::number(n) + "-renamed", KillPoint{.finalNames = n}});
    upload << command("RNFR", 1);

    // Four connections move the files at once: a few points within the data and before each kind
    // of step.
    QList<std::pair<QByteArray, KillPoint>> fourDownload;
    QList<std::pair<QByteArray, KillPoint>> fourUpload;
    for (const double files : {0.3, 1.4, 2.5})
        fourDownload.append({"at-" + QByteArray::number(files, 'f', 2) + "-files", KillPoint{{}, 0, qint64(files * FileSize)}});
    fourUpload = fourDownload;
    fourDownload << command("RETR", 2) << command("DELE", 1);
    fourUpload << command("STOR", 2) << command("RNTO", 1);

    for (const RealFtpServer::Kind kind : {RealFtpServer::Kind::PureFtpd, RealFtpServer::Kind::Vsftpd}) {
        for (const int connections : {1, 4}) {
            for (const bool up : {false, true}) {
                const auto &points = connections == 1 ? (up ? upload : download) : (up ? fourUpload : fourDownload);
                const QByteArray variant = connections == 1 ? QByteArray() : "-4-connections";
                for (const auto &[name, point] : points)
                    QTest::newRow(qPrintable(RealFtpServer::kindName(kind) + variant + (up ? "-upload-" : "-download-") + name))
                        << kind << up << point << connections << 1;
            }
        }
    }

    // Two agents on the job, started at once; the first is killed within the data or before a
    // step of either agent, and the other goes on.
    for (const bool up : {false, true}) {
        const QList<std::pair<QByteArray, KillPoint>> points{
            {"at-0.50-files", KillPoint{.bytes = FileSize / 2}},
            up ? command("STOR", 2) : command("RETR", 2),
            up ? command("RNTO", 1) : command("DELE", 1),
        };
        for (const auto &[name, point] : points)
            QTest::newRow(qPrintable("pure-ftpd-two-agents" + QByteArray(up ? "-upload-" : "-download-") + name))
                << RealFtpServer::Kind::PureFtpd << up << point << 1 << 2;
    }
}

void tst_Arrival::killed()
{
    QFETCH(RealFtpServer::Kind, kind);
    QFETCH(bool, upload);
    QFETCH(KillPoint, point);
    QFETCH(int, connections);
    QFETCH(int, agents);
    if (!prepare(kind, upload, KibPerSecond))
        return;

    // The run to kill, through a relay that kills the agent before a command reaches the server.
    qint64 pid = 0;
    bool killed = false;
    const auto killAgent = [&] {
        if (!killed && pid > 0) {
            ::kill(pid_t(pid), SIGKILL);
            killed = true;
        }
    };
    int seen = 0;
    ControlRelay relay(m_server->port(), [&](const QByteArray &line) {
        if (killed)
            return false;
        // Killed after renames, the agent is killed at its first DELE at the latest.
        if (point.finalNames > 0 && line.toUpper().startsWith("DELE ")) {
            killAgent();
            return true;
        }
        if (point.command.isEmpty() || !line.toUpper().startsWith(point.command + ' ') || ++seen < point.occurrence)
            return false;
        killAgent();
        return true;
    }, [&](quint16 agentPort) { return agents == 1 || holdsSocket(pid, agentPort, relay.port()); });
    // The other agent retries what the killed one held.
    const JobKeys keys{.connections = connections, .maxTries = agents};
    writeJob(relay.port(), upload, true, keys);
    const auto arrivedBytes = [&] {
        const QMap<QString, qint64> files = filesIn(destinationDir(upload));
        return std::accumulate(files.cbegin(), files.cend(), qint64(0));
    };
    const auto wholeFinalNames = [&] {
        const QMap<QString, qint64> files = filesIn(destinationDir(upload));
        return std::count_if(Names.cbegin(), Names.cend(), [&](const QString &name) { return files.value(name) == FileSize; });
    };
    // A final name never holds a file of another size, whenever it is looked at.
    QString partial;
    std::unique_ptr<QProcess> other;
    const AgentExit first = runJob([&](QProcess &agent) {
        pid = agent.processId();
        if (agents == 2)
            other = startSecond();
        QTimer tick;
        tick.start(2);
        pumpUntil([&] {
            lookAtFinalNames(upload, partial);
            if ((point.bytes > 0 && arrivedBytes() >= point.bytes) || (point.finalNames > 0 && wholeFinalNames() >= point.finalNames))
                killAgent();
            return killed || agent.state() == QProcess::NotRunning;
        }, 20000);
    });
    QVERIFY2(killed, ("the agent ended before the kill point, with status " + QByteArray::number(first.status) + ":\n"
                      + lastLines(readFile(logPath()), 12)).constData());
    QCOMPARE(first.status, -1);
    if (other) {
        QTimer tick;
        tick.start(2);
        QVERIFY2(pumpUntil([&] {
            lookAtFinalNames(upload, partial);
            return other->state() == QProcess::NotRunning;
        }, 60000), "the other agent did not end");
        // It ends as any run does: the mark only when all its files arrived.
        const bool finished = readFile(m_second.jobPath()) == Finished;
        QVERIFY2(other->exitStatus() == QProcess::NormalExit && other->exitCode() == (finished ? 0 : 1),
                 (QByteArray::number(other->exitCode()) + '\n' + lastLines(readFile(m_second.logPath()), 20)).constData());
    }
    QVERIFY2(partial.isEmpty(), qPrintable(QStringLiteral("while it ran: ") + partial));
    checkArrival(upload, "when killed");
    if (point.finalNames > 0 && agents == 1)
        QCOMPARE(filesIn(sourceDir(upload)).size(), Names.size());
    QVERIFY2(pumpUntil([&] { return relay.sessionsEnded(); }, 10000), "the server's session did not end");
    checkArrival(upload, "after the server's session ended");

    // What the kill left under temporary names; the same job again.
    QMap<QString, qint64> leftovers;
    const QMap<QString, qint64> files = filesIn(destinationDir(upload));
    for (auto file = files.cbegin(); file != files.cend(); ++file) {
        const QRegularExpressionMatch match = TemporaryName.match(file.key());
        if (match.hasMatch())
            leftovers.insert(match.captured(1), file.value());
    }
    const QByteArray killedLog = readFile(logPath());
    QFile::remove(logPath());
    // Through the same relay: the server's host and port are part of a partial's tag.
    relay.carryOn();
    writeJob(relay.port(), upload, true, keys);
    const AgentExit again = runJob();
    const QString log = QString::fromUtf8(readFile(logPath()));
    const QByteArray context = "after the kill:\n" + lastLines(killedLog, 12) + "\nthe run again:\n" + lastLines(log.toUtf8(), 30);
    QVERIFY2(again.status == 0, context.constData());
    QCOMPARE(readFile(jobPath()), Finished);
    QCOMPARE(filesIn(destinationDir(upload)).keys(), Names);
    for (int i = 0; i < Names.size(); ++i)
        QVERIFY2(readFile(destinationDir(upload) + QLatin1Char('/') + Names.at(i)) == content(i), qPrintable(Names.at(i)));
    QCOMPARE(filesIn(sourceDir(upload)), (QMap<QString, qint64>()));
    const QString direction = upload ? QStringLiteral("Upload") : QStringLiteral("Download");
    for (auto leftover = leftovers.cbegin(); leftover != leftovers.cend(); ++leftover) {
        // An empty temporary file holds nothing to decide on: the file starts at byte 0 as any other.
        if (leftover.value() == 0)
            continue;
        const QString resumed = QStringLiteral("%1 [TRANSFER]: Resuming at %2 bytes  %3").arg(direction).arg(leftover.value()).arg(leftover.key());
        QVERIFY2(log.contains(resumed), qPrintable(QStringLiteral("no resume decision for the %1 bytes of %2\n").arg(leftover.value()).arg(leftover.key())
                                                   + QString::fromUtf8(context)));
    }
}

void tst_Arrival::twoAgents_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<bool>("tempUpload");
    QTest::addColumn<int>("apartMs");
    for (const int apart : {0, 2000}) {
        const QByteArray when = apart == 0 ? "-at-once" : "-2-s-apart";
        QTest::newRow("download" + when) << false << false << apart;
        QTest::newRow("upload" + when) << true << false << apart;
        QTest::newRow("temp-upload" + when) << true << true << apart;
    }
}

// Two agents on one job that removes its sources, the second started with the first or 2 s after it
// while the first moves its files: every final name holds its source's whole file or nothing (and
// where files arrive under temporary names, at every moment), no source is gone without that copy, each agent's exit status and mark tell whether all its files
// arrived, nothing temporary is left, and the job run once more ends with every file delivered.
void tst_Arrival::twoAgents()
{
    QFETCH(bool, upload);
    QFETCH(bool, tempUpload);
    QFETCH(int, apartMs);
    if (!prepare(RealFtpServer::Kind::PureFtpd, upload, SlowKibPerSecond))
        return;
    writeJob(m_server->port(), upload, true, JobKeys{.tempUpload = tempUpload, .maxTries = 2});

    // Nothing partial under a final name while they run, but where an upload writes its final name
    // itself (TempUpload=0).
    QString wrong;
    QTimer look;
    connect(&look, &QTimer::timeout, this, [&] { lookAtFinalNames(upload, wrong); });
    if (!upload || tempUpload)
        look.start(2);
    bool overlapped = false;
    int secondStatus = -1;
    const AgentExit first = runJob([&](QProcess &agent) {
        pumpUntil([&] { return agent.state() == QProcess::NotRunning; }, apartMs);
        const std::unique_ptr<QProcess> second = startSecond();
        overlapped = agent.state() == QProcess::Running;
        if (second && pumpUntil([&] { return second->state() == QProcess::NotRunning; }, 60000)
            && second->exitStatus() == QProcess::NormalExit)
            secondStatus = second->exitCode();
    }, 90000);
    look.stop();
    const QByteArray logs = "first:\n" + lastLines(readFile(logPath()), 25) + "\nsecond:\n" + lastLines(readFile(m_second.logPath()), 25);
    QVERIFY2(overlapped, "the first agent ended before the second started");
    QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("while they ran: ") + wrong));
    checkArrival(upload, "after both runs");
    // Each run's end tells whether all its files arrived: one that says so leaves every copy in
    // place and no source behind.
    const QList<std::pair<int, QString>> ends{{first.status, jobPath()}, {secondStatus, m_second.jobPath()}};
    for (const auto &[status, job] : ends) {
        const bool finished = readFile(job) == Finished;
        QVERIFY2(status == (finished ? 0 : 1), (QByteArray::number(status) + '\n' + logs).constData());
        if (finished) {
            QVERIFY2(filesIn(sourceDir(upload)).isEmpty(), logs.constData());
            QCOMPARE(filesIn(destinationDir(upload)).keys(), Names);
        }
    }
    QVERIFY2(temporaryFiles(upload).isEmpty(), qPrintable(temporaryFiles(upload).join(' ') + '\n' + logs));

    // The job once more: whatever the two left is delivered, and every source is gone.
    writeJob(m_server->port(), upload, true, JobKeys{.tempUpload = tempUpload, .maxTries = 2});
    const AgentExit again = runJob();
    QVERIFY2(again.status == 0, lastLines(readFile(logPath()), 25).constData());
    QCOMPARE(readFile(jobPath()), Finished);
    QCOMPARE(filesIn(destinationDir(upload)).keys(), Names);
    for (int i = 0; i < Names.size(); ++i)
        QVERIFY2(readFile(destinationDir(upload) + QLatin1Char('/') + Names.at(i)) == content(i), qPrintable(Names.at(i)));
    QCOMPARE(filesIn(sourceDir(upload)), (QMap<QString, qint64>()));
}

void tst_Arrival::durableBeforeRemovalAndMark_data()
{
    QTest::addColumn<bool>("removeSource");
    QTest::newRow("remove-source") << true;
    QTest::newRow("keep-source") << false;
}

// Removing a downloaded file's source waits until the copy is on disk: its data synced, the
// rename, then its folder synced, or the renames of a batch and one sync of the file system; only
// then DELE on the control connection. The mark follows once every file is on disk. Seen in the
// agent's system calls (strace -f, descriptors with their paths and addresses).
void tst_Arrival::durableBeforeRemovalAndMark()
{
    QFETCH(bool, removeSource);
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    QVERIFY2(!strace.isEmpty(), "needs strace (tools/setup installs it)");
    if (!prepare(RealFtpServer::Kind::PureFtpd, false, 0))
        return;
    writeJob(m_server->port(), false, removeSource);
    const QString trace = m_folder.path(QStringLiteral("trace.txt"));
    const AgentExit exit = runJob({}, 60000,
                                  {strace, QStringLiteral("-f"), QStringLiteral("-yy"), QStringLiteral("-s"), QStringLiteral("4096"), QStringLiteral("-o"), trace,
                                   QStringLiteral("-e"),
                                   QStringLiteral("trace=fsync,fdatasync,syncfs,sync,rename,renameat,renameat2,linkat,write,sendto,sendmsg")});
    QCOMPARE(exit.status, 0);
    QCOMPARE(readFile(jobPath()), Finished);

    // The calls that count, in the order they were made: "sync <path>" ("sync /" for the whole
    // file system), "rename <new name>", "DELE <name>" and "mark" (the job file replaced or made
    // anew by a rename or a link: the last of them writes the mark).
    const QString in = destinationDir(false);
    const QString controlPeer = QStringLiteral("->127.0.0.1:%1]>").arg(m_server->port());
    QStringList steps;
    const QRegularExpression call(QStringLiteral("^\\d+ +(\\w+)\\(([^,)]*)(?:, \"([^\"]*))?"));
    for (const QByteArray &raw : readFile(trace).split('\n')) {
        const QString line = QString::fromUtf8(raw);
        const QRegularExpressionMatch match = call.match(line);
        if (!match.hasMatch() || line.contains(QLatin1String(" = -1 ")))
            continue;
        const QString name = match.captured(1);
        const QString first = match.captured(2);
        if (name == QLatin1String("fsync") || name == QLatin1String("fdatasync")) {
            steps << QStringLiteral("sync ") + first.mid(first.indexOf(QLatin1Char('<')) + 1).chopped(1);
        } else if (name == QLatin1String("sync") || name == QLatin1String("syncfs")) {
            steps << QStringLiteral("sync /");
        } else if (name.startsWith(QLatin1String("rename")) || name == QLatin1String("linkat")) {
            const QStringList arguments = line.section(QLatin1Char('('), 1).split(QStringLiteral(", "));
            const QString target = arguments.value(name == QLatin1String("rename") ? 1 : 3).section(QLatin1Char('"'), 1, 1);
            steps << (target == jobPath() ? QStringLiteral("mark") : QStringLiteral("rename ") + QFileInfo(target).fileName());
        } else if (first.endsWith(controlPeer) && match.captured(3).startsWith(QLatin1String("DELE "))) {
            // Commands written together come in one write, each line ending in "\r\n" as strace shows it.
            for (const QString &command : match.captured(3).split(QStringLiteral("\\r\\n"), Qt::SkipEmptyParts))
                steps << command;
        }
    }
    const QString all = steps.join(QLatin1Char('\n'));
    const qsizetype mark = steps.lastIndexOf(QStringLiteral("mark"));
    QVERIFY2(mark >= 0, qPrintable(all));
    for (const QString &name : Names) {
        const qsizetype rename = steps.indexOf(QStringLiteral("rename ") + name);
        QVERIFY2(rename >= 0, qPrintable(name + QStringLiteral(": no rename to the final name\n") + all));
        // Its data: a sync of the temporary file before the rename, or of everything after it.
        qsizetype dataSynced = -1;
        for (qsizetype i = 0; i < steps.size() && dataSynced < 0; ++i) {
            const QRegularExpressionMatch temporary = TemporaryName.match(QFileInfo(steps.at(i).mid(5)).fileName());
            if ((i < rename && steps.at(i).startsWith(QLatin1String("sync ")) && temporary.hasMatch()
                 && temporary.captured(1) == name)
                || (i > rename && steps.at(i) == QLatin1String("sync /")))
                dataSynced = i;
        }
        // The rename: a sync of the folder, or of everything, after it.
        qsizetype folderSynced = -1;
        for (qsizetype i = rename + 1; i < steps.size() && folderSynced < 0; ++i) {
            if (steps.at(i) == QStringLiteral("sync ") + in || steps.at(i) == QLatin1String("sync /"))
                folderSynced = i;
        }
        const qsizetype durable = std::max(dataSynced, folderSynced);
        QVERIFY2(dataSynced >= 0 && folderSynced >= 0 && durable < mark,
                 qPrintable(name + QStringLiteral(": not on disk before the mark\n") + all));
        if (removeSource) {
            const qsizetype dele = steps.indexOf(QStringLiteral("DELE ") + name);
            QVERIFY2(dele > durable, qPrintable(name + QStringLiteral(": DELE before the copy is on disk\n") + all));
        }
    }
    if (!removeSource)
        return;
    // The three files are one batch: their renames, one sync of the file system, their DELEs, the mark.
    QStringList batch;
    for (const QString &step : steps.mid(steps.indexOf(QStringLiteral("rename ") + Names.first()))) {
        if ((step.startsWith(QLatin1String("rename ")) && Names.contains(step.mid(7))) || step == QLatin1String("sync /")
            || step.startsWith(QLatin1String("DELE ")) || step == QLatin1String("mark"))
            batch << step;
        if (step == QLatin1String("mark"))
            break;
    }
    QStringList expected;
    for (const QString &name : Names)
        expected << QStringLiteral("rename ") + name;
    expected << QStringLiteral("sync /");
    for (const QString &name : Names)
        expected << QStringLiteral("DELE ") + name;
    expected << QStringLiteral("mark");
    QVERIFY2(batch == expected, qPrintable(all));
}

QTEST_GUILESS_MAIN(tst_Arrival)
#include "tst_arrival.moc"
