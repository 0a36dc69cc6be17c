// The FTP client against a real server (pyftpdlib on 127.0.0.1).
#include "ftp/ftpclient.h"
#include "ftp/logingate.h"
#include "platform/agenterror.h"
#include "tests/support/failure.h"
#include "tests/support/pyftpdserver.h"
#include "tests/support/testfiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace {

const QString User = QStringLiteral("agent");
const QString Secret = QStringLiteral("s3cret");

// A socket's keep-alive options: on, idle time, interval and probes.
using KeepAlive = QList<int>;

// The keep-alive options of every connected TCP socket of this process but those of before, by
// the socket's inode: the client's, since the server runs in a process of its own.
QMap<ino_t, KeepAlive> connectedSocketsKeepAlive(const QMap<ino_t, KeepAlive> &before = {})
{
    // Keyed by inode and not by descriptor: a descriptor number is given out again after a close,
    // while the inode stays with its socket for as long as that is open. Two descriptors of one
    // socket also end up as a single entry.
    QMap<ino_t, KeepAlive> sockets;
    // Tries each number in turn: one that is closed or belongs to no socket makes getsockopt()
    // fail and is passed over. Sockets with descriptors from 1024 up are not seen.
    for (int fd = 0; fd < 1024; ++fd) {
        int type = 0;
        socklen_t length = sizeof type;
        sockaddr_storage peer = {};
        socklen_t peerLength = sizeof peer;
        struct stat info = {};
        // The order matters: getpeername() fails for listening and unconnected sockets, the family
        // check drops local sockets, which are streams too, and fstat() has to fill st_ino before
        // it is looked up in before.
        if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM
            || ::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peerLength) != 0
            || (peer.ss_family != AF_INET && peer.ss_family != AF_INET6) || ::fstat(fd, &info) != 0
            || before.contains(info.st_ino))
            continue;
        KeepAlive options;
        // This order fixes the positions in KeepAlive, so {1, 60, 15, 4} reads as on, 60 idle, 15
        // between probes, 4 probes. The expected rows of keepAliveOnEverySocket_data() rely on it.
        for (const auto &[level, name] : {std::pair{SOL_SOCKET, SO_KEEPALIVE}, {IPPROTO_TCP, TCP_KEEPIDLE},
                                          {IPPROTO_TCP, TCP_KEEPINTVL}, {IPPROTO_TCP, TCP_KEEPCNT}}) {
            // Stays -1 if the option can't be read, which matches no expected value.
            int value = -1;
            socklen_t valueLength = sizeof value;
            ::getsockopt(fd, level, name, &value, &valueLength);
            options << value;
        }
        sockets.insert(info.st_ino, options);
    }
    return sockets;
}

} // namespace

// Runs each test with a new client against one server that lives for the whole class. Tests put
// files straight into m_remote or read them back from there, so a transfer is checked on disk and
// not through the client under test. Files stay between tests, which is why each test uses names
// of its own. Expected commands come from the server's record and expected messages from
// m_statuses, both emptied by init().
class tst_FtpInterop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void login_data();
    void login();
    void loginBehindAnother_data() { login_data(); }
    void loginBehindAnother();
    void emptyUserAsksForAuthentication();
    void proxyLoginForm();
    void enterDirectory();
    void transferTypes();
    void listWithPattern();
    void downloadAndResume();
    void uploadAndResume();
    void passiveMode();
    void keepAliveOnEverySocket_data();
    void keepAliveOnEverySocket();
    void deleteRemoteFile();
    void remoteFileSize();
    void quit();

private:
    void connectClient(const QString &user = User, const QString &password = Secret);

    // The server's root folder. It is declared before m_server and so is destroyed after it: the
    // folder is still there while the server object goes away.
    QTemporaryDir m_remote;
    QTemporaryDir m_local;
    PyFtpServer m_server;
    // 0 until the server has started, and also the value start() returns when it failed.
    quint16 m_port = 0;
    FtpClient *m_client = nullptr;
    // The status texts of the current client in the order they came, collected from init() on, so
    // those of the login are included.
    QStringList m_statuses;
};

void tst_FtpInterop::initTestCase()
{
    // A failed check in here makes Qt Test skip every test of the class, so no test has to check
    // again for the folder or the port.
    QVERIFY(m_remote.isValid());
    m_port = m_server.start(m_remote.path(), User, Secret);
    QVERIFY2(m_port != 0, qPrintable(m_server.errorString()));
}

void tst_FtpInterop::init()
{
    // Qt Test calls init() before every data row too, so neither settings nor an open connection
    // pass from one row to the next.
    m_client = new FtpClient;
    m_client->setHost(QStringLiteral("127.0.0.1"));
    m_client->setPort(m_port);
    m_client->setTimeout(10000);
    m_client->setReportLevel(1);
    m_statuses.clear();
    // Connected before any test opens the connection, so that the texts of the login are caught.
    // Deleting the client in cleanup() ends this connection.
    connect(m_client, &FtpClient::statusText, this, [this](const QString &text) { m_statuses.append(text); });
    // Empties the record of the test before. Positions such as value(0) and mid(3) count from this
    // test's own USER command.
    m_server.clearCommands();
}

void tst_FtpInterop::cleanup()
{
    // Qt Test calls cleanup() even after a failed check has ended the test early, so the client is
    // deleted on that path too.
    delete m_client;
    m_client = nullptr;
}

// A refused login has to leave this function at openConnection(): the check on the last line would
// otherwise fail the test, also where the refusal is expected, as in
// emptyUserAsksForAuthentication().
void tst_FtpInterop::connectClient(const QString &user, const QString &password)
{
    m_client->setUserId(user);
    m_client->setPassword(password);
    m_client->openConnection();
    QVERIFY(m_client->isConnected());
}

void tst_FtpInterop::login_data()
{
    QTest::addColumn<QString>("password");
    // The text of the expected failure. Empty means that the login succeeds, and the tests derive
    // the connection state and the list of commands from that.
    QTest::addColumn<QString>("failure");
    QTest::newRow("accepted") << Secret << QString();
    QTest::newRow("rejected") << QStringLiteral("wrong") << QStringLiteral("530 Authentication failed.");
}

void tst_FtpInterop::login()
{
    QFETCH(QString, password);
    QFETCH(QString, failure);
    // Created before the connection is opened, since a refused login disconnects within
    // openConnection().
    QSignalSpy disconnects(m_client, &FtpClient::disconnected);
    m_client->setUserId(User);
    m_client->setPassword(password);
    QCOMPARE(failureOf([&] { m_client->openConnection(); }), failure);
    QCOMPARE(m_client->isConnected(), failure.isEmpty());
    // FEAT follows a login that succeeded, and OPTS UTF8 ON (sent without waiting) the UTF8 it lists.
    QStringList sent{"USER " + User, "PASS " + password};
    if (failure.isEmpty())
        sent << QStringLiteral("FEAT") << QStringLiteral("OPTS UTF8 ON");
    // OPTS may reach the server's record after openConnection() has returned, so the record is
    // polled for up to five seconds. The accepted row ends with four commands, the rejected one
    // with two.
    QTRY_COMPARE_WITH_TIMEOUT(m_server.commands(), sent, 5000);
    // The status for PASS ends after the blank, without the password. The loop below then makes
    // sure that no other status holds it, whether it was accepted or refused.
    QVERIFY(m_statuses.contains(QStringLiteral("PASS ")));
    for (const QString &status : std::as_const(m_statuses))
        QVERIFY2(!status.contains(password), qPrintable(status));
    if (failure.isEmpty()) {
        m_client->openConnection(); // already open: nothing is sent
        QCOMPARE(m_server.commands(), sent);
        QCOMPARE(disconnects.count(), 0);
    } else {
        QCOMPARE(disconnects.count(), 1);
        // Looks at the last two statuses only, as those before them depend on what the server
        // said. The order counts: the request to close comes before the disconnect.
        QCOMPARE(m_statuses.mid(m_statuses.size() - 2),
                 (QStringList{QStringLiteral("Request Close Socket"), QStringLiteral("Disconnected")}));
    }
}

// Behind another connection's login, the setup goes with PASS. pyftpdlib answers FEAT ahead of a
// PASS it refuses: the refusal still fails the login.
void tst_FtpInterop::loginBehindAnother()
{
    QFETCH(QString, password);
    QFETCH(QString, failure);
    LoginGate gate;
    // Decided before the client gets the gate, so the client finds the answer ready and need not
    // wait for another login to finish.
    gate.decide(true);
    m_client->setLoginGate(&gate);
    m_client->setUserId(User);
    m_client->setPassword(password);
    QCOMPARE(failureOf([&] { m_client->openConnection(); }), failure);
    QCOMPARE(m_client->isConnected(), failure.isEmpty());
    // Unlike in login(), FEAT is expected in the rejected row as well, because it is sent before
    // the answer to PASS is known. OPTS still depends on a login that succeeded, so that row has
    // three commands.
    QStringList sent{"USER " + User, "PASS " + password, QStringLiteral("FEAT")};
    if (failure.isEmpty())
        sent << QStringLiteral("OPTS UTF8 ON");
    QTRY_COMPARE_WITH_TIMEOUT(m_server.commands(), sent, 5000);
    if (failure.isEmpty())
        QVERIFY(m_client->listsExactly()); // what FEAT offered was read
}

void tst_FtpInterop::emptyUserAsksForAuthentication()
{
    int asked = 0;
    // The handler leaves handled at false, so nobody supplies a user and the client goes on with
    // the empty one. The signal still has to come exactly once.
    connect(m_client, &FtpClient::authenticationNeeded, this, [&](bool &handled) {
        ++asked;
        QVERIFY(!handled);
    });
    // The client sends USER with nothing behind it, and the server's own refusal becomes the text
    // of the failure.
    QCOMPARE(failureOf([&] { connectClient(QString(), Secret); }), QStringLiteral("501 Syntax error: command needs an argument."));
    QCOMPARE(asked, 1);
    QCOMPARE(m_server.commands().value(0), QStringLiteral("USER "));
    QVERIFY(!m_client->isConnected());
}

// Through a proxy the login names the target host; the proxy here is the server itself.
void tst_FtpInterop::proxyLoginForm()
{
    // Replaces the host and port set by init(). Names under .invalid never resolve, so a command
    // can reach the server only if the client connects to the proxy address instead.
    m_client->setHost(QStringLiteral("ftp.example.invalid"));
    m_client->setPort(1);
    m_client->setProxy(QStringLiteral("127.0.0.1"));
    m_client->setProxyPort(m_port);
    m_client->setUserId(User);
    m_client->setPassword(Secret);
    const QString failure = failureOf([&] { m_client->openConnection(); });
    // value(0) gives an empty string when no command arrived, so the comparison fails with a
    // message where at(0) would be out of range.
    QCOMPARE(m_server.commands().value(0), QStringLiteral("USER agent@ftp.example.invalid"));
    // The server knows the user only without the host part, so this refusal is expected. What the
    // test is after is the form of the USER command.
    QCOMPARE(failure, QStringLiteral("530 Authentication failed."));
}

void tst_FtpInterop::enterDirectory()
{
    QDir(m_remote.path()).mkpath(QStringLiteral("pub/in"));
    connectClient();
    m_client->enterDirectory(QStringLiteral("pub/in"));
    QCOMPARE(m_client->lastReplyCode(), 250);
    QCOMPARE(failureOf([&] { m_client->enterDirectory(QStringLiteral("missing")); }), QStringLiteral("550 No such file or directory."));
    // The code of the refusal stays readable after the failure has been reported.
    QCOMPARE(m_client->lastReplyCode(), 550);
    // Must work right after the refused CWD, which shows that a 550 leaves the connection usable.
    m_client->enterDirectory(QStringLiteral("/"));
    QVERIFY(m_server.commands().contains(QStringLiteral("CWD pub/in")));
}

void tst_FtpInterop::transferTypes()
{
    connectClient();
    m_client->setTransferType(TransferType::Text);
    m_client->setTransferType(TransferType::Binary);
    // Skips USER, PASS and FEAT of the login. OPTS comes before both TYPE commands because all of
    // them go over the one control connection in the order they were sent.
    QCOMPARE(m_server.commands().mid(3), (QStringList{"OPTS UTF8 ON", "TYPE A", "TYPE I"}));
    QCOMPARE(m_client->lastReplyCode(), 200);
}

void tst_FtpInterop::listWithPattern()
{
    QDir root(m_remote.path());
    // A folder whose name fits *.txt: it is missing from each expected list below, which shows
    // that folders are left out by their type and not by their name.
    root.mkpath(QStringLiteral("list/sub.txt"));
    QVERIFY(writeFile(root.filePath(QStringLiteral("list/a.txt")), "12345"));
    // Covers two cases at once: a blank inside the name, and a size of 0, which must not be taken
    // for an unknown size.
    QVERIFY(writeFile(root.filePath(QStringLiteral("list/b c.txt")), ""));
    QVERIFY(writeFile(root.filePath(QStringLiteral("list/c.TXT")), "1"));
    QVERIFY(writeFile(root.filePath(QStringLiteral("list/d.bin")), "12"));
    connectClient();
    m_client->enterDirectory(QStringLiteral("/list"));
    // The spies start after the login and the change of folder, so that they count the first
    // listing alone.
    QSignalSpy packets(m_client, &FtpClient::packetReceived);
    QSignalSpy starts(m_client, &FtpClient::transactionStarted);
    QSignalSpy stops(m_client, &FtpClient::transactionStopped);
    // Reads the client's current list at each call, so it must be called after the listing it is
    // meant to check.
    const auto names = [this] {
        QStringList listed;
        for (const FtpListEntry &file : m_client->listedFiles())
            listed.append(file.name);
        return listed;
    };
    m_client->listRemoteFiles(QStringLiteral("*.txt"));
    QCOMPARE(names(), (QStringList{"a.txt", "b c.txt"}));
    // MLSD, which FEAT offers: the sizes and times are SIZE's and MDTM's.
    QCOMPARE(m_server.commands().last(), QStringLiteral("MLSD"));
    // The client is in active mode here, so PORT goes out directly before MLSD. Only the address
    // part is compared, as the last two numbers encode a port that changes from run to run.
    QVERIFY(m_server.commands().at(m_server.commands().size() - 2).startsWith(QLatin1String("PORT 127,0,0,1,")));
    // A listing uses a data connection as well, but it reports no packets, just one start and one
    // stop.
    QCOMPARE(packets.count(), 0);
    QCOMPARE(starts.count(), 1);
    QCOMPARE(stops.count(), 1);
    QVERIFY(m_statuses.last().startsWith(QLatin1String("Received ")));
    m_client->setTransferType(TransferType::Binary); // SIZE in binary type
    for (const FtpListEntry &file : m_client->listedFiles()) {
        QCOMPARE(file.size, m_client->remoteFileSize(file.name));
        QCOMPARE(file.modified, m_client->remoteModificationTime(file.name));
    }

    // An empty pattern lets every file through, including c.TXT, which *.txt had left out because
    // letter case counts.
    m_client->listRemoteFiles(QString());
    QCOMPARE(names(), (QStringList{"a.txt", "b c.txt", "c.TXT", "d.bin"}));
    m_client->listRemoteFiles(QStringLiteral("?.bin"));
    QCOMPARE(names(), QStringList{"d.bin"});
    m_client->listRemoteFiles(QStringLiteral("none*"));
    // No match gives an empty list and not a failure.
    QCOMPARE(names(), QStringList());
    // A name without wildcards is compared as it is.
    m_client->listRemoteFiles(QStringLiteral("b c.txt"));
    QCOMPARE(names(), QStringList{"b c.txt"});
    m_client->listRemoteFiles(QStringLiteral("c.txt"));
    // Neither "b c.txt", which only ends in the name, nor "c.TXT", which differs in case, is
    // accepted.
    QCOMPARE(names(), QStringList());
    // Six listings, six bare MLSD commands. A pattern sent along would make an entry such as "MLSD
    // *.txt" and fail the comparison, so this shows that the filtering is done by the client.
    QCOMPARE(m_server.commands().filter(QRegularExpression(QStringLiteral("^(LIST|MLSD)"))),
             QStringList(6, QStringLiteral("MLSD")));
}

void tst_FtpInterop::downloadAndResume()
{
    // 3145745 bytes, which is no multiple of the 16383 bytes a single packet may hold, so the
    // transfer has to end with a partial packet.
    const QByteArray content = pattern(3 * 1024 * 1024 + 17, 1);
    QVERIFY(writeFile(m_remote.filePath(QStringLiteral("big.bin")), content));
    const QString local = m_local.filePath(QStringLiteral("big.bin"));
    connectClient();
    m_client->setTransferType(TransferType::Binary);
    QSignalSpy packets(m_client, &FtpClient::packetReceived);
    qint64 last = 0;
    bool growing = true;
    connect(m_client, &FtpClient::packetReceived, this, [&] {
        // Every packet must raise the count, and by 16383 bytes at most. The result is kept in a
        // flag because a failed check inside the lambda would leave just the lambda and let the
        // test go on.
        const qint64 now = m_client->dataBytesReceived();
        growing = growing && now > last && now - last <= 16383;
        last = now;
    });
    m_client->downloadFile(QStringLiteral("big.bin"), local);
    QVERIFY(readFile(local) == content);
    QCOMPARE(m_client->dataBytesReceived(), content.size());
    QVERIFY(growing);
    // 3145745 / 16383 is 192 in whole numbers, a lower bound on the packets: smaller pieces only
    // raise their number.
    QVERIFY(packets.count() >= content.size() / 16383);

    // A cut-short local copy is completed from where it ends.
    QFile::resize(local, 1000001);
    last = 0;
    m_client->resumeDownload(QStringLiteral("big.bin"), local);
    QVERIFY(readFile(local) == content);
    // The count starts anew with each transfer and leaves out what was already there: 3145745 -
    // 1000001 = 2145744 bytes.
    QCOMPARE(m_client->dataBytesReceived(), content.size() - 1000001);
    QVERIFY(m_server.commands().contains(QStringLiteral("REST 1000001")));
    QVERIFY(m_statuses.contains(QStringLiteral("REST RETR big.bin")));

    // A missing local copy is fetched whole.
    QFile::remove(local);
    m_client->resumeDownload(QStringLiteral("big.bin"), local);
    QVERIFY(readFile(local) == content);

    QCOMPARE(failureOf([&] { m_client->downloadFile(QStringLiteral("missing.bin"), local); }),
             QStringLiteral("550 No such file or directory."));
    QVERIFY(m_client->isConnected());
    m_client->setTransferType(TransferType::Text); // the connection is still in step
    QCOMPARE(m_client->lastReplyCode(), 200);
}

void tst_FtpInterop::uploadAndResume()
{
    const QByteArray content = pattern(2 * 1024 * 1024 + 5, 1);
    const QString local = m_local.filePath(QStringLiteral("up.bin"));
    QVERIFY(writeFile(local, content));
    connectClient();
    m_client->setTransferType(TransferType::Binary);
    QSignalSpy packets(m_client, &FtpClient::packetSent);
    m_client->uploadFile(local, QStringLiteral("up.bin"));
    QVERIFY(readFile(m_remote.filePath(QStringLiteral("up.bin"))) == content);
    QCOMPARE(m_client->dataBytesSent(), content.size());
    QVERIFY(packets.count() >= content.size() / 16383);

    QFile::resize(m_remote.filePath(QStringLiteral("up.bin")), 700000);
    // The caller passes the offset, which has to be the size of the server's copy: the local file
    // is sent from byte 700000 on and appended there, so another number would leave a gap or
    // repeat bytes.
    m_client->resumeUpload(local, QStringLiteral("up.bin"), 700000);
    QVERIFY(readFile(m_remote.filePath(QStringLiteral("up.bin"))) == content);
    // Just the rest is sent: 2097157 - 700000 = 1397157 bytes.
    QCOMPARE(m_client->dataBytesSent(), content.size() - 700000);
    QCOMPARE(m_server.commands().last(), QStringLiteral("APPE up.bin"));

    // Nothing left to append: the server connects on PORT and answers APPE over that connection,
    // which must stay open until it did.
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(failureOf([&] { m_client->resumeUpload(local, QStringLiteral("up.bin"), content.size()); }), QString());
    // elapsed() is in milliseconds. An append without data must end promptly and not by waiting
    // for something to run out.
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(m_client->dataBytesSent(), 0);
    QVERIFY(readFile(m_remote.filePath(QStringLiteral("up.bin"))) == content);

    QCOMPARE(failureOf([&] { m_client->uploadFile(m_local.filePath(QStringLiteral("none")), QStringLiteral("x")); }),
             QStringLiteral("Cannot open file ") + m_local.filePath(QStringLiteral("none")) + QStringLiteral(": No such file or directory"));
}

void tst_FtpInterop::passiveMode()
{
    const QByteArray content = pattern(300000, 1);
    QVERIFY(writeFile(m_remote.filePath(QStringLiteral("p.bin")), content));
    connectClient();
    // Set after the login but before the first transfer, since the mode decides how each data
    // connection is made.
    m_client->setPassive(true);
    m_client->setTransferType(TransferType::Binary);
    m_client->downloadFile(QStringLiteral("p.bin"), m_local.filePath(QStringLiteral("p.bin")));
    QVERIFY(readFile(m_local.filePath(QStringLiteral("p.bin"))) == content);
    // Sends the file that was just downloaded, so the comparison of p2.bin covers the whole way
    // there and back.
    m_client->uploadFile(m_local.filePath(QStringLiteral("p.bin")), QStringLiteral("p2.bin"));
    QVERIFY(readFile(m_remote.filePath(QStringLiteral("p2.bin"))) == content);
    // One EPSV for each of the two transfers: every transfer gets a data connection of its own.
    QCOMPARE(m_server.commands().filter(QStringLiteral("EPSV")).size(), 2);
}

void tst_FtpInterop::keepAliveOnEverySocket_data()
{
    QTest::addColumn<bool>("passive");
    QTest::addColumn<int>("idle");
    QTest::addColumn<KeepAlive>("expected");
    QTest::newRow("active-default") << false << 60 << KeepAlive{1, 60, 15, 4};
    QTest::newRow("passive-default") << true << 60 << KeepAlive{1, 60, 15, 4};
    // A short idle time probes as often: an answered probe is traffic only until the next is due.
    QTest::newRow("active-short") << false << 2 << KeepAlive{1, 2, 2, 4};
    QTest::newRow("passive-short") << true << 2 << KeepAlive{1, 2, 2, 4};
    // Holds the on/off value alone. With keep-alive off the other three are whatever the system
    // has set, so they are not compared.
    QTest::newRow("active-off") << false << 0 << KeepAlive{0};
    QTest::newRow("passive-off") << true << 0 << KeepAlive{0};
}

// The control connection and the data connection both carry the keep-alive options while a
// download runs; with 0 neither does.
void tst_FtpInterop::keepAliveOnEverySocket()
{
    QFETCH(bool, passive);
    QFETCH(int, idle);
    QFETCH(KeepAlive, expected);
    QVERIFY(writeFile(m_remote.filePath(QStringLiteral("k.bin")), pattern(2000000, 1)));
    // Changes a copy of the current settings, which keeps the host, port and timeout from init().
    FtpClient::Settings settings = m_client->settings();
    settings.keepAlive = idle;
    settings.passive = passive;
    m_client->setSettings(settings);
    // Sockets of the tests before may linger until their deletion comes round.
    const QMap<ino_t, KeepAlive> before = connectedSocketsKeepAlive();
    // Has to follow the snapshot above: a control connection already in before would be left out,
    // and one socket would be found instead of two.
    connectClient();
    m_client->setTransferType(TransferType::Binary);
    QMap<ino_t, KeepAlive> sockets;
    connect(m_client, &FtpClient::packetReceived, this, [&sockets, &before] {
        // Looks once, at the first packet, when the control and the data connection are both open.
        // After downloadFile() the data connection may be gone.
        if (sockets.isEmpty())
            sockets = connectedSocketsKeepAlive(before);
    });
    m_client->downloadFile(QStringLiteral("k.bin"), m_local.filePath(QStringLiteral("k.bin")));
    QCOMPARE(sockets.size(), 2);
    // Compares as many values as the row gives: four when keep-alive is on, only the first when it
    // is off.
    for (const KeepAlive &options : std::as_const(sockets))
        QCOMPARE(options.mid(0, expected.size()), expected);
}

void tst_FtpInterop::deleteRemoteFile()
{
    QVERIFY(writeFile(m_remote.filePath(QStringLiteral("gone.txt")), "x"));
    connectClient();
    m_client->deleteRemoteFile(QStringLiteral("gone.txt"));
    // Looks on the server's disk, so a good reply without a deletion would not pass.
    QVERIFY(!QFile::exists(m_remote.filePath(QStringLiteral("gone.txt"))));
    QCOMPARE(failureOf([&] { m_client->deleteRemoteFile(QStringLiteral("gone.txt")); }), QStringLiteral("550 No such file or directory."));
}

// SIZE counts bytes in binary type only; in text type this server refuses it.
void tst_FtpInterop::remoteFileSize()
{
    QVERIFY(writeFile(m_remote.filePath(QStringLiteral("s.bin")), pattern(70001, 1)));
    connectClient();
    m_client->setTransferType(TransferType::Binary);
    QCOMPARE(m_client->remoteFileSize(QStringLiteral("s.bin")), 70001);
    // An unknown size is reported as -1 and not as a failure, unlike a download of a missing file.
    QCOMPARE(m_client->remoteFileSize(QStringLiteral("missing.bin")), -1);
    m_client->setTransferType(TransferType::Text);
    QCOMPARE(m_client->remoteFileSize(QStringLiteral("s.bin")), -1);
    // SIZE was sent in text type too, so the -1 comes from the server's refusal and not from the
    // client skipping the question.
    QCOMPARE(m_server.commands().last(), QStringLiteral("SIZE s.bin"));
}

void tst_FtpInterop::quit()
{
    connectClient();
    QSignalSpy disconnects(m_client, &FtpClient::disconnected);
    m_client->closeConnection();
    QVERIFY(!m_client->isConnected());
    QCOMPARE(disconnects.count(), 1);
    QCOMPARE(m_server.commands().last(), QStringLiteral("QUIT"));
    QCOMPARE(m_statuses.last(), QStringLiteral("Request Close Socket"));
    // The server's reply is passed on with its line end, while the client's own texts have none.
    QCOMPARE(m_statuses.at(m_statuses.size() - 2), QStringLiteral("221 Goodbye.\r\n"));
    m_client->closeConnection(); // closed already: nothing more
    QCOMPARE(disconnects.count(), 1);
    // This failure comes from the client itself, as there is no connection left to send CWD over.
    QCOMPARE(failureOf([&] { m_client->enterDirectory(QStringLiteral("/")); }), QStringLiteral("Not Connected"));
}

// The application object made here has an event loop, which Qt's sockets and timers need, but
// requires no display.
QTEST_GUILESS_MAIN(tst_FtpInterop)
#include "tst_ftpinterop.moc"
