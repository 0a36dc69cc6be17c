// The FTP client against the scripted server: what a real server does not do on cue.
#include "ftp/ftpclient.h"
#include "platform/agenterror.h"
#include "platform/application.h"
#include "tests/support/failure.h"
#include "tests/support/fakeftpserver.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char('a' + i % 23);
    return bytes;
}

} // namespace

class tst_FtpScripted : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void replies_data();
    void replies();
    void statusTextsOfOneDownload();
    void transactionStartsAtPreliminaryReply();
    void replyOnLostConnection();
    void connectFailures();
    void dataOrders_data();
    void dataOrders();
    void dropDuringTransfer_data();
    void dropDuringTransfer();
    void timeouts_data();
    void timeouts();
    void foreignDataPeerRefused();
    void failedFinalReply_data();
    void failedFinalReply();
    void abortTransfer();
    void failureHandled();
    void ipv6AnnouncesWithEprt();
    void handlerExceptions();
    void terminationEndsWait();

private:
    void login();
    // Every status as text|lastReplyCode, and the events, in the order they came.
    void record();

    FakeFtpServer *m_server = nullptr;
    FtpClient *m_client = nullptr;
    QTemporaryDir m_local;
    QStringList m_events;
};

void tst_FtpScripted::init()
{
    m_server = new FakeFtpServer;
    QVERIFY(m_server->start() != 0);
    m_client = new FtpClient;
    m_client->setHost(QStringLiteral("127.0.0.1"));
    m_client->setPort(m_server->port());
    m_client->setUserId(QStringLiteral("bob"));
    m_client->setPassword(QStringLiteral("pw"));
    m_client->setTimeout(5000);
    m_client->setReportLevel(1);
    m_events.clear();
}

void tst_FtpScripted::cleanup()
{
    delete m_client;
    delete m_server;
}

void tst_FtpScripted::login()
{
    m_client->openConnection();
    QVERIFY(m_client->isConnected());
}

void tst_FtpScripted::record()
{
    connect(m_client, &FtpClient::statusText, this, [this](const QString &text) {
        QString shown = text;
        shown.replace(QRegularExpression(QStringLiteral("^PORT 127,0,0,1,\\d+,\\d+$")), QStringLiteral("PORT 127,0,0,1,p,p"));
        m_events.append(shown + QLatin1Char('|') + QString::number(m_client->lastReplyCode()));
    });
    connect(m_client, &FtpClient::transactionStarted, this, [this] { m_events.append(QStringLiteral("[start]")); });
    connect(m_client, &FtpClient::transactionStopped, this, [this] { m_events.append(QStringLiteral("[stop]")); });
    connect(m_client, &FtpClient::packetReceived, this, [this] {
        m_events.append(QStringLiteral("[recvd ") + QString::number(m_client->dataBytesReceived()) + QLatin1Char(']'));
    });
    connect(m_client, &FtpClient::disconnected, this, [this] { m_events.append(QStringLiteral("[disconnect]")); });
}

void tst_FtpScripted::replies_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<int>("code");
    QTest::newRow("multi-line") << QByteArray("250-Directory notes:\r\n250-second line\r\n250 CWD done") << QString() << 250;
    QTest::newRow("multi-line-other-code-inside") << QByteArray("250-start\r\n200 not the end\r\n 250 indented\r\n250 end") << QString() << 250;
    QTest::newRow("code-only") << QByteArray("250") << QString() << 250;
    QTest::newRow("noise-before-reply") << QByteArray("hello there\r\n250 ok") << QString() << 250;
    QTest::newRow("multi-line-failure") << QByteArray("550-No such\r\n550 directory") << QStringLiteral("550-No such") << 550;
    QTest::newRow("421") << QByteArray("421 Timeout") << QStringLiteral("421 Timeout") << 421;
    QTest::newRow("3xx-accepted") << QByteArray("350 go on") << QString() << 350;
}

void tst_FtpScripted::replies()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, failure);
    QFETCH(int, code);
    QStringList statuses;
    connect(m_client, &FtpClient::statusText, this, [&](const QString &text) { statuses.append(text); });
    m_server->reply("CWD", reply);
    login();
    statuses.clear();
    QCOMPARE(failureOf([&] { m_client->enterDirectory(QStringLiteral("pub")); }), failure);
    QCOMPARE(m_client->lastReplyCode(), code);
    QStringList lines;
    for (const QByteArray &line : reply.split('\n'))
        lines.append(QString::fromUtf8(line.endsWith('\r') ? line + '\n' : line + "\r\n"));
    QCOMPARE(statuses, QStringList{QStringLiteral("CWD pub")} + lines);
    // The next exchange is answered in step.
    m_client->setTransferType(2);
    QCOMPARE(m_client->lastReplyCode(), 200);
}

void tst_FtpScripted::statusTextsOfOneDownload()
{
    m_server->putFile(QStringLiteral("a.bin"), pattern(20000));
    record();
    login();
    m_client->downloadFile(QStringLiteral("a.bin"), m_local.filePath(QStringLiteral("a.bin")));
    m_client->closeConnection();
    const QStringList expected = {
        "220 Fake FTP server ready\r\n|0",
        "USER bob|220",
        "331 Password required for bob\r\n|0",
        "PASS |331",
        "230 User logged in\r\n|0",
        "PORT 127,0,0,1,p,p|230",
        "200 PORT command successful\r\n|0",
        "RETR a.bin|200",
        "150 Opening BINARY mode data connection for a.bin\r\n|0",
        "[start]",
        "[recvd 16383]",
        "[recvd 20000]",
        "226 Transfer complete\r\n|150",
        "Received 20000 Bytes|226",
        "[stop]",
        "QUIT|226",
        "221 Goodbye\r\n|0",
        "Request Close Socket|221",
        "[disconnect]",
    };
    QCOMPARE(m_events, expected);
    QCOMPARE(m_server->commands().mid(2, 2), (QStringList{m_server->commands().at(2), "RETR a.bin"}));
}

// A small file's 226 often comes in the same read as its 150: the data phase still starts first.
void tst_FtpScripted::transactionStartsAtPreliminaryReply()
{
    m_server->putFile(QStringLiteral("a.bin"), pattern(100));
    m_server->reply("RETR", "150 Opening\r\n226 Transfer complete");
    record();
    login();
    const QString local = m_local.filePath(QStringLiteral("a.bin"));
    m_client->downloadFile(QStringLiteral("a.bin"), local);
    const qsizetype retr = m_events.indexOf(QStringLiteral("RETR a.bin|200"));
    QVERIFY(retr > 0);
    QCOMPARE(m_events.mid(retr + 1, 3),
             (QStringList{"150 Opening\r\n|0", "[start]", "226 Transfer complete\r\n|150"}));
    QFile file(local);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), pattern(100));
}

// A reply awaited on a connection that is gone reads as "421 Disconnected".
void tst_FtpScripted::replyOnLostConnection()
{
    m_server->closeControlAfter("CWD");
    record();
    login();
    m_events.clear();
    QCOMPARE(failureOf([&] { m_client->enterDirectory(QStringLiteral("x")); }), QStringLiteral("421 Disconnected"));
    QCOMPARE(m_events, (QStringList{"CWD x|230", "Request Close Socket|0", "[disconnect]", "421 Disconnected\r\n|0"}));
    QCOMPARE(m_client->lastReplyCode(), 421);
    QVERIFY(!m_client->isConnected());
    QCOMPARE(failureOf([&] { m_client->setTransferType(1); }), QStringLiteral("Not Connected"));
    // Open again after the loss.
    m_client->openConnection();
    QCOMPARE(m_server->connectionCount(), 2);
}

void tst_FtpScripted::connectFailures()
{
    QSignalSpy errors(m_client, &FtpClient::socketError);
    const quint16 closedPort = m_server->port();
    delete m_server;
    m_server = nullptr;
    m_client->setPort(closedPort);
    QCOMPARE(failureOf([&] { m_client->openConnection(); }), QStringLiteral("Connection refused"));
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).value<quint16>(), quint16(10061));
    QVERIFY(!m_client->isConnected());

    int invalid = 0;
    connect(m_client, &FtpClient::invalidHost, this, [&](bool &) { ++invalid; });
    m_client->setHost(QString());
    QCOMPARE(failureOf([&] { m_client->openConnection(); }), QStringLiteral("Null Remote Address"));
    QCOMPARE(invalid, 1);
    QVERIFY(!m_client->isConnected());
}

void tst_FtpScripted::dataOrders_data()
{
    QTest::addColumn<bool>("skipPreliminary");
    QTest::addColumn<bool>("finalFirst");
    QTest::newRow("150-data-226") << false << false;
    QTest::newRow("150-226-before-close") << false << true;
    QTest::newRow("no-150") << true << false;
    QTest::newRow("no-150-226-before-close") << true << true;
}

// The transfer ends once both the final reply and the close of the data connection are in.
void tst_FtpScripted::dataOrders()
{
    QFETCH(bool, skipPreliminary);
    QFETCH(bool, finalFirst);
    const QByteArray content = pattern(300000);
    m_server->putFile(QStringLiteral("a.bin"), content);
    if (skipPreliminary) {
        m_server->skipPreliminary("RETR");
        m_server->skipPreliminary("STOR");
    }
    m_server->setFinalBeforeDataClose(finalFirst);
    login();
    const QString local = m_local.filePath(QStringLiteral("a.bin"));
    m_client->downloadFile(QStringLiteral("a.bin"), local);
    QFile file(local);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll() == content);
    m_client->uploadFile(local, QStringLiteral("b.bin"));
    QVERIFY(m_server->fileContent(QStringLiteral("b.bin")) == content);
    m_client->setTransferType(1);
    QCOMPARE(m_client->lastReplyCode(), 200);
}

void tst_FtpScripted::dropDuringTransfer_data()
{
    QTest::addColumn<bool>("upload");
    QTest::newRow("download") << false;
    QTest::newRow("upload") << true;
}

// The control connection drops mid-file; the agent's handler calls closeConnection from inside
// the disconnect event, as its disconnect handler does.
void tst_FtpScripted::dropDuringTransfer()
{
    QFETCH(bool, upload);
    const QByteArray content = pattern(2 * 1024 * 1024);
    m_server->putFile(QStringLiteral("a.bin"), content);
    const QString local = m_local.filePath(QStringLiteral("a.bin"));
    QFile file(local);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    m_server->closeControlAfterBytes(100000);
    m_server->setPace(32768, 5);
    int disconnects = 0;
    connect(m_client, &FtpClient::disconnected, this, [&] {
        ++disconnects;
        m_client->closeConnection();
    });
    QSignalSpy stops(m_client, &FtpClient::transactionStopped);
    login();
    const QString failure = failureOf([&] {
        if (upload)
            m_client->uploadFile(local, QStringLiteral("a.bin"));
        else
            m_client->downloadFile(QStringLiteral("a.bin"), local);
    });
    QVERIFY(!failure.isEmpty());
    QCOMPARE(disconnects, 1);
    QCOMPARE(stops.count(), 1);
    QVERIFY(!m_client->isConnected());
}

void tst_FtpScripted::timeouts_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("failure");
    QTest::newRow("data-connection-never-comes") << "nodata" << "Timed out waiting for the data connection";
    QTest::newRow("stalled-download") << "stall" << "Timed out while data was being transferred";
    QTest::newRow("reply-never-comes") << "delay" << "Timed out waiting for the server's reply";
}

void tst_FtpScripted::timeouts()
{
    QFETCH(QString, scenario);
    QFETCH(QString, failure);
    m_server->putFile(QStringLiteral("a.bin"), pattern(200000));
    if (scenario == QLatin1String("nodata"))
        m_server->noDataConnection("RETR");
    else if (scenario == QLatin1String("stall"))
        m_server->stallAfter(50000);
    else
        m_server->delay("RETR", 30000);
    login();
    m_client->setTimeout(700);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(failureOf([&] { m_client->downloadFile(QStringLiteral("a.bin"), m_local.filePath(QStringLiteral("a.bin"))); }),
             failure);
    QVERIFY2(clock.elapsed() >= 650 && clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
}

// Another host that connects to the announced port first is turned away; its bytes never land.
void tst_FtpScripted::foreignDataPeerRefused()
{
    m_server->putFile(QStringLiteral("a.bin"), pattern(1000));
    m_server->noDataConnection("RETR");
    QTcpSocket intruder;
    connect(m_server, &FakeFtpServer::commandReceived, this, [&](const QString &line) {
        if (!line.startsWith(QLatin1String("PORT ")))
            return;
        const QStringList f = line.mid(5).split(QLatin1Char(','));
        intruder.bind(QHostAddress(QStringLiteral("127.0.0.2")));
        intruder.connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), quint16(f.at(4).toInt() * 256 + f.at(5).toInt()));
        intruder.write("not the file");
    });
    login();
    m_client->setTimeout(700);
    const QString local = m_local.filePath(QStringLiteral("a.bin"));
    QCOMPARE(failureOf([&] { m_client->downloadFile(QStringLiteral("a.bin"), local); }),
             QStringLiteral("Timed out waiting for the data connection"));
    QTRY_COMPARE(intruder.state(), QAbstractSocket::UnconnectedState);
    QFile file(local);
    QVERIFY(!file.exists() || (file.open(QIODevice::ReadOnly) && file.readAll().isEmpty()));
}

void tst_FtpScripted::failedFinalReply_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("download-426") << false << QByteArray("426 Connection closed; transfer aborted.");
    QTest::newRow("download-451") << false << QByteArray("451 Local error in processing.");
    QTest::newRow("upload-426") << true << QByteArray("426 Connection closed; transfer aborted.");
    QTest::newRow("upload-451") << true << QByteArray("451 Local error in processing.");
}

// Partial data followed by a failure reply: the call fails, so the run keeps the source.
void tst_FtpScripted::failedFinalReply()
{
    QFETCH(bool, upload);
    QFETCH(QByteArray, reply);
    const QByteArray content = pattern(1024 * 1024);
    m_server->putFile(QStringLiteral("a.bin"), content);
    const QString local = m_local.filePath(upload ? QStringLiteral("up.bin") : QStringLiteral("a.bin"));
    if (upload) {
        QFile file(local);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    m_server->closeDataAfter(100000);
    m_server->finalReply(upload ? "STOR" : "RETR", reply);
    login();
    QCOMPARE(failureOf([&] {
                 if (upload)
                     m_client->uploadFile(local, QStringLiteral("a.bin"));
                 else
                     m_client->downloadFile(QStringLiteral("a.bin"), local);
             }),
             QString::fromUtf8(reply));
    QVERIFY(m_client->isConnected());
    m_client->setTransferType(2);
    QCOMPARE(m_client->lastReplyCode(), 200);
}

void tst_FtpScripted::abortTransfer()
{
    m_server->putFile(QStringLiteral("a.bin"), pattern(1024 * 1024));
    m_server->setPace(16384, 20);
    QSignalSpy stops(m_client, &FtpClient::transactionStopped);
    connect(m_client, &FtpClient::packetReceived, this, [this] {
        if (m_client->dataBytesReceived() > 40000)
            m_client->abortTransfer();
    });
    login();
    const int commandsBefore = m_server->commands().size();
    QCOMPARE(failureOf([&] { m_client->downloadFile(QStringLiteral("a.bin"), m_local.filePath(QStringLiteral("a.bin"))); }),
             QStringLiteral("Socket send aborted"));
    QCOMPARE(stops.count(), 1);
    QVERIFY(m_client->dataBytesReceived() < 1024 * 1024);
    // No FTP command for the abort; the next command is answered in step.
    QCOMPARE(m_server->commands().size(), commandsBefore + 2);
    m_client->setTransferType(1);
    QCOMPARE(m_client->lastReplyCode(), 200);
    QCOMPARE(m_server->commands().last(), QStringLiteral("TYPE A"));
}

// A handler that takes a failure reply on itself lets the command return normally.
void tst_FtpScripted::failureHandled()
{
    m_server->reply("DELE", "550 Permission denied");
    QList<FtpClient::Operation> operations;
    connect(m_client, &FtpClient::failure, this, [&](bool &handled, FtpClient::Operation operation) {
        operations.append(operation);
        handled = operations.size() > 1;
    });
    login();
    QCOMPARE(failureOf([&] { m_client->deleteRemoteFile(QStringLiteral("a")); }), QStringLiteral("550 Permission denied"));
    QCOMPARE(failureOf([&] { m_client->deleteRemoteFile(QStringLiteral("a")); }), QString());
    QCOMPARE(operations, (QList<FtpClient::Operation>{FtpClient::Operation::Delete, FtpClient::Operation::Delete}));
}

// "PORT" cannot carry an IPv6 address: a control connection over IPv6 announces with "EPRT".
void tst_FtpScripted::ipv6AnnouncesWithEprt()
{
    delete m_server;
    m_server = new FakeFtpServer;
    if (m_server->start(QHostAddress(QHostAddress::LocalHostIPv6)) == 0)
        QSKIP("this machine has no IPv6 loopback");
    m_server->putFile(QStringLiteral("a.bin"), pattern(5000));
    m_client->setHost(QStringLiteral("::1"));
    m_client->setPort(m_server->port());
    login();
    m_client->downloadFile(QStringLiteral("a.bin"), m_local.filePath(QStringLiteral("a.bin")));
    QVERIFY(QRegularExpression(QStringLiteral("^EPRT \\|2\\|::1\\|\\d+\\|$")).match(m_server->commands().at(2)).hasMatch());
    QCOMPARE(m_client->dataBytesReceived(), 5000);
}

// What the owner's handlers throw inside socket events leaves through the call that waited;
// what the status handler throws is ignored.
void tst_FtpScripted::handlerExceptions()
{
    m_server->putFile(QStringLiteral("a.bin"), pattern(100000));
    connect(m_client, &FtpClient::statusText, this, [](const QString &) { throw Exception(QStringLiteral("status")); });
    connect(m_client, &FtpClient::packetReceived, this, [] { throw Exception(QStringLiteral("packet handler")); });
    QSignalSpy stops(m_client, &FtpClient::transactionStopped);
    login();
    QCOMPARE(failureOf([&] { m_client->downloadFile(QStringLiteral("a.bin"), m_local.filePath(QStringLiteral("a.bin"))); }),
             QStringLiteral("packet handler"));
    QCOMPARE(stops.count(), 1);
    m_client->setTransferType(2);
    QCOMPARE(m_client->lastReplyCode(), 200);
}

void tst_FtpScripted::terminationEndsWait()
{
    m_server->putFile(QStringLiteral("a.bin"), pattern(200000));
    m_server->stallAfter(1000);
    login();
    m_client->setTimeout(60000);
    QTimer::singleShot(200, this, [] { Application::setTerminated(true); });
    QElapsedTimer clock;
    clock.start();
    const QString failure = failureOf([&] { m_client->downloadFile(QStringLiteral("a.bin"), m_local.filePath(QStringLiteral("a.bin"))); });
    Application::setTerminated(false);
    QVERIFY(!failure.isEmpty());
    QVERIFY(clock.elapsed() < 5000);
}

QTEST_GUILESS_MAIN(tst_FtpScripted)
#include "tst_ftpscripted.moc"
