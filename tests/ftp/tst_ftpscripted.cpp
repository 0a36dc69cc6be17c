// The FTP client against the scripted server: what a real server does not do on cue.
#include "ftp/ftpclient.h"
#include "ftp/ftpdata.h"
#include "ftp/blockwriter.h"
#include "platform/agenterror.h"
#include "platform/application.h"
#include "tests/support/failure.h"
#include "tests/support/fakeftpserver.h"
#include "tests/support/testfiles.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <optional>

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
    void initTestCase_data();
    void init();
    void cleanup();

    void replies_data();
    void replies();
    void statusTextsOfOneDownload();
    void pipelinedCommandLost();
    void binarySizeInOneRoundTrip();
    void knownAnswersNotAsked();
    void machineListingRefused_data();
    void machineListingRefused();
    void utf8Announced_data();
    void utf8Announced();
    void passwordBehindUser_data();
    void passwordBehindUser();
    void announcementWrittenWithCommand();
    void sizeWrittenAhead_data();
    void sizeWrittenAhead();
    void uploadBeforeReplies();
    void passiveUploadBeforeReply();
    void announcementRefused();
    void transactionStartsAtPreliminaryReply();
    void replyOnLostConnection();
    void unboundedReplies_data();
    void unboundedReplies();
    void connectFailures();
    void dataOrders_data();
    void dataOrders();
    void transferTypes_data();
    void transferTypes();
    void writtenTogether_data();
    void writtenTogether();
    void dropDuringTransfer_data();
    void dropDuringTransfer();
    void timeouts_data();
    void timeouts();
    void slowsAfterFastStart();
    void foreignDataPeerRefused();
    void failedFinalReply_data();
    void failedFinalReply();
    void abortTransfer_data();
    void abortTransfer();
    void failureHandled();
    void ipv6DataConnection();
    void epsvUnknown_data();
    void epsvUnknown();
    void passiveAddressIgnored();
    void authTlsRefused_data();
    void authTlsRefused();
    void handlerExceptions();
    void terminationEndsWait();
    void phasesAtDebugLevel();

    void argumentsWithLineEnds_data();
    void argumentsWithLineEnds();
    void portsOutOfRange_data();
    void portsOutOfRange();
    void timeoutDefault();
    void endlessReply_data();
    void endlessReply();
    void listingBounds_data();
    void listingBounds();
    void statusAsReceived_data();
    void statusAsReceived();
    void failureBeforeDataConnection_data();
    void failureBeforeDataConnection();
    void localWriteErrors_data();
    void localWriteErrors();
    void emptyUpload_data();
    void emptyUpload();
    void uploadSendsSizeAtStart_data();
    void uploadSendsSizeAtStart();
    void uploadPieces_data();
    void uploadPieces();
    void downloadsHandedToDisk_data();
    void downloadsHandedToDisk();
    void remoteFileSize_data();
    void remoteFileSize();
    void transferDigests_data();
    void transferDigests();

private:
    void login();
    // Writes a file into the local folder; returns its path.
    QString localFile(const QString &name, const QByteArray &content);
    // What uploading local as "a.bin", or downloading "a.bin" into local, fails with.
    QString transferFailure(bool upload, const QString &local);
    // Every status as text|lastReplyCode, and the events, in the order they came.
    void record();

    FakeFtpServer *m_server = nullptr;
    FtpClient *m_client = nullptr;
    QTemporaryDir m_local;
    QStringList m_events;
};

// Every case runs with active and with passive data connections.
void tst_FtpScripted::initTestCase_data()
{
    QTest::addColumn<bool>("passive");
    QTest::newRow("active") << false;
    QTest::newRow("passive") << true;
}

void tst_FtpScripted::init()
{
    QFETCH_GLOBAL(bool, passive);
    m_server = new FakeFtpServer;
    QVERIFY(m_server->start() != 0);
    m_client = new FtpClient;
    m_client->setHost(QStringLiteral("127.0.0.1"));
    m_client->setPort(m_server->port());
    m_client->setUserId(QStringLiteral("bob"));
    m_client->setPassword(QStringLiteral("pw"));
    m_client->setTimeout(5000);
    m_client->setReportLevel(1);
    m_client->setPassive(passive);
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

QString tst_FtpScripted::localFile(const QString &name, const QByteArray &content)
{
    const QString path = m_local.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

QString tst_FtpScripted::transferFailure(bool upload, const QString &local)
{
    return failureOf([&] {
        if (upload)
            m_client->uploadFile(local, QStringLiteral("a.bin"));
        else
            m_client->downloadFile(QStringLiteral("a.bin"), local);
    });
}

void tst_FtpScripted::record()
{
    connect(m_client, &FtpClient::statusText, this, [this](const QString &text) {
        QString shown = text;
        shown.replace(QRegularExpression(QStringLiteral("^PORT 127,0,0,1,\\d+,\\d+$")), QStringLiteral("PORT 127,0,0,1,p,p"));
        shown.replace(QRegularExpression(QStringLiteral("\\(\\|\\|\\|\\d+\\|\\)")), QStringLiteral("(|||p|)"));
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
    m_client->setTransferType(TransferType::Binary);
    QCOMPARE(m_client->lastReplyCode(), 200);
}

// A server that loses PASS written right behind USER: the login times out once, says so, and logs
// in again at once writing one command at a time; later commands wait for the replies before them.
void tst_FtpScripted::pipelinedCommandLost()
{
    m_server->dropPipelined(true);
    m_server->putFile(QStringLiteral("a.bin"), pattern(3000));
    m_client->setTimeout(1000);
    QStringList statuses;
    connect(m_client, &FtpClient::statusText, this, [&](const QString &text) { statuses.append(text); });
    QElapsedTimer clock;
    clock.start();
    login();
    QVERIFY2(clock.elapsed() >= 1000 && clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(m_server->commands(), QStringList({"USER bob", "USER bob", "PASS pw", "FEAT"}));
    QVERIFY(statuses.contains(
        QStringLiteral("No reply to a command written behind another: the next connection writes one command at a time")));
    m_client->setTransferType(TransferType::Binary);
    m_client->downloadFile(QStringLiteral("a.bin"), m_local.filePath(QStringLiteral("a.bin")));
    QCOMPARE(readFile(m_local.filePath(QStringLiteral("a.bin"))), pattern(3000));
}

// A file's size in binary type while text type is set: TYPE I, SIZE and TYPE A written together
// (SIZE reaches the server before TYPE I is answered), and text type is set again.
void tst_FtpScripted::binarySizeInOneRoundTrip()
{
    m_server->putFile(QStringLiteral("a.txt"), "one\r\ntwo\r\n");
    login();
    m_client->setTransferType(TransferType::Text);
    m_server->delay("TYPE", 400);
    QElapsedTimer clock;
    qint64 sizeAt = -1;
    connect(m_server, &FakeFtpServer::commandReceived, this, [&](const QString &line) {
        if (line == QStringLiteral("TYPE I"))
            clock.start();
        else if (line.startsWith(QStringLiteral("SIZE ")))
            sizeAt = clock.elapsed();
    });
    const qsizetype before = m_server->commands().size();
    QCOMPARE(m_client->binaryFileSize(QStringLiteral("a.txt")), 10);
    QCOMPARE(m_server->commands().mid(before), QStringList({"TYPE I", "SIZE a.txt", "TYPE A"}));
    QVERIFY2(sizeAt >= 0 && sizeAt < 400, qPrintable(QString::number(sizeAt)));
    QCOMPARE(m_client->transferType(), std::optional(TransferType::Text));
    QCOMPARE(m_client->binaryFileSize(QStringLiteral("gone.txt")), -1);
}

void tst_FtpScripted::statusTextsOfOneDownload()
{
    QFETCH_GLOBAL(bool, passive);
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
        "FEAT|230",
        "502 Command not implemented\r\n|0",
        passive ? "EPSV|502" : "PORT 127,0,0,1,p,p|502",
        passive ? "229 Entering Extended Passive Mode (|||p|)\r\n|0" : "200 PORT command successful\r\n|0",
        passive ? "RETR a.bin|229" : "RETR a.bin|200",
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
    QCOMPARE(m_server->commands().mid(2, 3), (QStringList{"FEAT", m_server->commands().at(3), "RETR a.bin"}));
}

// A listing by MLSD gives sizes and times, which are the ones SIZE and MDTM give; TYPE goes out only
// when the type changes or was not set on this connection (a failed one is sent again).
void tst_FtpScripted::passwordBehindUser_data()
{
    QTest::addColumn<QByteArray>("userReply"); // in place of USER's; empty: the server's own 331
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("asked") << QByteArray() << QString()
                           << QStringList{"USER bob", "331 Password required for bob\r\n", "PASS ", "230 User logged in\r\n", "FEAT"};
    QTest::newRow("not-needed") << QByteArray("230 No password needed") << QString()
                                << QStringList{"USER bob", "230 No password needed\r\n", "PASS "};
    QTest::newRow("user-refused") << QByteArray("530 Not allowed") << QStringLiteral("530 Not allowed")
                                  << QStringList{"USER bob", "530 Not allowed\r\n", "PASS "};
}

// PASS goes right behind USER, before USER's reply. A server that needs no password answers it late
// (shown when it comes): that reply answers nothing else.
void tst_FtpScripted::passwordBehindUser()
{
    QFETCH(QByteArray, userReply);
    QFETCH(QString, failure);
    QFETCH(QStringList, shown);
    if (!userReply.isEmpty())
        m_server->reply("USER", userReply);
    m_server->delay("USER", 300);
    connect(m_server, &FakeFtpServer::commandReceived, this, [this](const QString &line) {
        m_events.append(QStringLiteral("[server] ") + line.section(' ', 0, 0));
    });
    record();
    QCOMPARE(failureOf([&] { m_client->openConnection(); }), failure);
    // The server had PASS before USER's reply came.
    const qsizetype passIn = m_events.indexOf(QStringLiteral("[server] PASS"));
    QVERIFY2(passIn >= 0 && passIn < m_events.indexOf(shown.at(1) + QStringLiteral("|0")), qPrintable(m_events.join('\n')));
    QStringList statuses = m_events.filter(QRegularExpression(QStringLiteral("^[^[]")));
    statuses.replaceInStrings(QRegularExpression(QStringLiteral("\\|\\d+$")), QString());
    QCOMPARE(statuses.mid(1, shown.size()), shown);
    QCOMPARE(m_client->isConnected(), failure.isEmpty());
    if (failure.isEmpty())
        QCOMPARE(failureOf([&] { m_client->enterDirectory(QStringLiteral("nowhere")); }),
                 QStringLiteral("550 nowhere: No such file or directory"));
}

void tst_FtpScripted::knownAnswersNotAsked()
{
    QFETCH_GLOBAL(bool, passive);
    m_server->reply("FEAT", "211-Features:\r\n MLST type*;size*;modify*;\r\n211 End");
    m_server->replyTimes("TYPE", 1, "500 Not now");
    m_server->putFile(QStringLiteral("a.bin"), pattern(300));
    m_server->putFile(QStringLiteral("b.bin"), pattern(7));
    m_server->putFile(QStringLiteral("c.txt"), "text");
    login();
    m_client->listRemoteFiles(QStringLiteral("*.bin"));
    const QList<FtpListEntry> files = m_client->listedFiles();
    QCOMPARE(files.size(), 2);
    for (const FtpListEntry &file : files) {
        QCOMPARE(file.size, m_client->remoteFileSize(file.name));
        QCOMPARE(file.modified, m_client->remoteModificationTime(file.name));
    }
    QVERIFY(!failureOf([&] { m_client->setTransferType(TransferType::Binary); }).isEmpty());
    for (const FtpListEntry &file : files) {
        m_client->setTransferType(TransferType::Binary);
        m_client->downloadFile(file.name, m_local.filePath(file.name));
    }
    m_client->closeConnection();
    login();
    m_client->setTransferType(TransferType::Binary);
    m_client->setTransferType(TransferType::Text);
    QStringList commands = m_server->commands();
    commands.replaceInStrings(QRegularExpression(QStringLiteral("^(PORT|EPRT) .*")), QStringLiteral("PORT"));
    const QString data = passive ? QStringLiteral("EPSV") : QStringLiteral("PORT");
    QCOMPARE(commands, (QStringList{"USER bob", "PASS pw", "FEAT", data, "MLSD", "SIZE a.bin", "MDTM a.bin",
                                    "SIZE b.bin", "MDTM b.bin", "TYPE I", "TYPE I", data, "RETR a.bin", data,
                                    "RETR b.bin", "QUIT", "USER bob", "PASS pw", "FEAT", "TYPE I", "TYPE A"}));
}

void tst_FtpScripted::machineListingRefused_data()
{
    QTest::addColumn<QByteArray>("reply");  // MLSD's
    QTest::addColumn<QString>("failure");   // of the listing; empty: LIST lists the folder
    QTest::newRow("500") << QByteArray("500 Unknown command") << QString();
    QTest::newRow("502") << QByteArray("502 Command not implemented") << QString();
    QTest::newRow("504") << QByteArray("504 Not implemented for that parameter") << QString();
    QTest::newRow("550-fails") << QByteArray("550 Permission denied") << QStringLiteral("550 Permission denied");
}

// A server that offers MLST and then answers MLSD as a command it does not take is listed by LIST on
// that connection; the next connection tries MLSD again. Any other refusal fails the listing.
void tst_FtpScripted::machineListingRefused()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, failure);
    m_server->reply("FEAT", "211-Features:\r\n MLST type*;size*;modify*;\r\n211 End");
    m_server->reply("MLSD", reply);
    m_server->putFile(QStringLiteral("a.bin"), pattern(300));
    login();
    QCOMPARE(failureOf([&] { m_client->listRemoteFiles(QStringLiteral("*.bin")); }), failure);
    const QStringList verbs = QStringList{"MLSD", "LIST"};
    const auto listings = [&] {
        QStringList sent = m_server->commands();
        sent.removeIf([&](const QString &line) { return !verbs.contains(line.section(' ', 0, 0)); });
        return sent;
    };
    if (!failure.isEmpty()) {
        QCOMPARE(listings(), QStringList{"MLSD"});
        return;
    }
    QCOMPARE(m_client->listedFiles().size(), 1);
    QCOMPARE(m_client->listedFiles().at(0).size, 300);
    m_client->listRemoteFiles(QStringLiteral("*.bin"));
    QCOMPARE(m_client->listedFiles().size(), 1);
    m_client->closeConnection();
    login();
    QCOMPARE(failureOf([&] { m_client->listRemoteFiles(QStringLiteral("*.bin")); }), QString());
    QCOMPARE(listings(), (QStringList{"MLSD", "LIST", "LIST", "MLSD", "LIST"}));
}

void tst_FtpScripted::utf8Announced_data()
{
    QTest::addColumn<QByteArray>("feat");
    QTest::addColumn<QByteArray>("reply");  // OPTS's; empty: the server's own
    QTest::addColumn<QString>("charset");
    QTest::addColumn<bool>("sent");
    const QByteArray utf8 = "211-Features:\r\n SIZE\r\n UTF8\r\n211 End";
    QTest::newRow("offered") << utf8 << QByteArray("200 UTF8 mode on") << "utf-8" << true;
    QTest::newRow("offered-refused") << utf8 << QByteArray("501 Unknown option") << "utf-8" << true;
    QTest::newRow("not-offered") << QByteArray("211-Features:\r\n SIZE\r\n211 End") << QByteArray() << "utf-8" << false;
    QTest::newRow("legacy-charset") << utf8 << QByteArray() << "windows-1252" << false;
}

// OPTS UTF8 ON goes out after the login where FEAT lists UTF8 and the names are UTF-8, without
// waiting for its reply; whatever the server answers, the session goes on as before.
void tst_FtpScripted::utf8Announced()
{
    QFETCH(QByteArray, feat);
    QFETCH(QByteArray, reply);
    QFETCH(QString, charset);
    QFETCH(bool, sent);
    m_server->reply("FEAT", feat);
    if (!reply.isEmpty())
        m_server->reply("OPTS", reply);
    FtpClient::Settings settings = m_client->settings();
    settings.charset = charset;
    m_client->setSettings(settings);
    m_server->putFile(QStringLiteral("a.bin"), "aaa");
    login();
    QCOMPARE(m_client->remoteFileSize(QStringLiteral("a.bin")), 3);
    QStringList commands = m_server->commands();
    QCOMPARE(commands.mid(2), sent ? QStringList({"FEAT", "OPTS UTF8 ON", "SIZE a.bin"}) : QStringList({"FEAT", "SIZE a.bin"}));
}

// In active mode the transfer command goes out right behind PORT, before its reply; the status
// texts still show the command after PORT's reply, as if it had waited.
void tst_FtpScripted::announcementWrittenWithCommand()
{
    QFETCH_GLOBAL(bool, passive);
    if (passive)
        QSKIP("EPSV's reply names the port to connect to");
    m_server->putFile(QStringLiteral("a.bin"), pattern(100));
    m_server->delay("PORT", 300);
    record();
    connect(m_server, &FakeFtpServer::commandReceived, this, [this](const QString &line) {
        if (line.startsWith(QLatin1String("RETR")))
            m_events.append(QStringLiteral("[server] ") + line);
    });
    login();
    m_client->downloadFile(QStringLiteral("a.bin"), m_local.filePath(QStringLiteral("a.bin")));
    const qsizetype port = m_events.indexOf(QStringLiteral("PORT 127,0,0,1,p,p|502"));
    QVERIFY(port >= 0);
    QCOMPARE(m_events.mid(port, 6), (QStringList{"PORT 127,0,0,1,p,p|502", "[server] RETR a.bin",
                                                 "200 PORT command successful\r\n|0", "RETR a.bin|200",
                                                 "150 Opening BINARY mode data connection for a.bin\r\n|0", "[start]"}));
}

void tst_FtpScripted::sizeWrittenAhead_data()
{
    QTest::addColumn<QByteArray>("sizeReply"); // in place of SIZE's; empty: the server's own
    QTest::addColumn<QByteArray>("storReply"); // in place of STOR's 150; empty: the server's own
    QTest::addColumn<bool>("dropAtSize");      // the control connection closes on SIZE
    QTest::addColumn<QString>("failure");      // the upload's
    QTest::addColumn<QStringList>("sizes");    // what the handler heard
    QTest::newRow("both-answered") << QByteArray() << QByteArray() << false << QString() << QStringList{"100"};
    QTest::newRow("size-refused") << QByteArray("550 No such file") << QByteArray() << false << QString() << QStringList{"-1"};
    QTest::newRow("stor-refused") << QByteArray() << QByteArray("553 Could not create file") << false
                                  << QStringLiteral("553 Could not create file") << QStringList{"100"};
    QTest::newRow("lost-at-size") << QByteArray() << QByteArray() << true << QStringLiteral("421 Disconnected") << QStringList();
}

// A SIZE written ahead of an upload: the server has the upload's first command before the client
// reads SIZE's reply, the handler hears the size before the commands behind are reported, and the
// upload's replies are read and checked as if it had waited. No reply, no handler.
void tst_FtpScripted::sizeWrittenAhead()
{
    QFETCH_GLOBAL(bool, passive);
    QFETCH(QByteArray, sizeReply);
    QFETCH(QByteArray, storReply);
    QFETCH(bool, dropAtSize);
    QFETCH(QString, failure);
    QFETCH(QStringList, sizes);
    m_server->putFile(QStringLiteral("a.bin"), pattern(100));
    const QString local = m_local.filePath(QStringLiteral("c.bin"));
    QFile file(local);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(pattern(60)) == 60);
    file.close();
    login();
    m_client->setTransferType(TransferType::Binary);
    m_client->uploadFile(local, QStringLiteral("b.bin"));
    m_server->delay("SIZE", 300);
    if (!sizeReply.isEmpty())
        m_server->replyTimes("SIZE", 1, sizeReply);
    if (!storReply.isEmpty())
        m_server->replyTimes("STOR", 1, storReply);
    if (dropAtSize)
        m_server->closeControlAfter("SIZE");
    record();
    connect(m_server, &FakeFtpServer::commandReceived, this, [this](const QString &line) {
        if (!line.startsWith(QLatin1String("SIZE")))
            m_events.append(QStringLiteral("[server] ") + line.section(' ', 0, 0));
    });
    QStringList heard;
    m_client->sizeAhead(QStringLiteral("a.bin"), [&](qint64 size) {
        heard << QString::number(size);
        m_events.append(QStringLiteral("[size]"));
    });
    QCOMPARE(failureOf([&] { m_client->uploadFile(local, QStringLiteral("c.bin")); }), failure);
    QCOMPARE(heard, sizes);
    QCOMPARE(m_server->fileContent(QStringLiteral("c.bin")) == pattern(60), failure.isEmpty());
    const QString data = passive ? QStringLiteral("EPSV") : QStringLiteral("PORT");
    QVERIFY2(m_events.indexOf(QStringLiteral("[server] ") + data) < m_events.indexOf(QStringLiteral("[size]")) || dropAtSize,
             qPrintable(m_events.join('\n')));
    if (dropAtSize)
        return;
    // The command behind is reported after the handler ran, STOR after its reply.
    const QStringList behind = passive ? QStringList{"[size]", "EPSV", "229 Entering Extended Passive Mode (|||p|)\r\n", "STOR c.bin"}
                                       : QStringList{"[size]", "PORT 127,0,0,1,p,p", "200 PORT command successful\r\n", "STOR c.bin"};
    QStringList shown = m_events.mid(m_events.indexOf(QStringLiteral("[size]")), 4);
    QCOMPARE(shown.replaceInStrings(QRegularExpression(QStringLiteral("\\|\\d+$")), QString()), behind);
    m_client->setTransferType(TransferType::Text);
    QCOMPARE(m_client->lastReplyCode(), 200);
}

// Over a control connection slower than the data's, an upload's data goes as soon as the server
// connected for it, before the replies to PORT and STOR are in; those are still read and reported
// in order. (Waiting for PORT's reply would wait for ever: this server answers once the data is in.)
void tst_FtpScripted::uploadBeforeReplies()
{
    QFETCH_GLOBAL(bool, passive);
    if (passive)
        QSKIP("PORT is active mode's");
    const QString local = localFile(QStringLiteral("c.bin"), pattern(5000));
    login();
    m_client->setTransferType(TransferType::Binary);
    m_client->uploadFile(local, QStringLiteral("first.bin")); // shows that the server connects on STOR
    m_server->holdRepliesFrom("PORT");
    record();
    m_client->uploadFile(local, QStringLiteral("b.bin"));
    QCOMPARE(m_server->fileContent(QStringLiteral("b.bin")), pattern(5000));
    QCOMPARE(m_events, (QStringList{"PORT 127,0,0,1,p,p|226", "200 PORT command successful\r\n|0", "STOR b.bin|200",
                                    "150 Opening BINARY mode data connection for b.bin\r\n|0", "[start]",
                                    "226 Transfer complete\r\n|150", "[stop]"}));
    m_client->setTransferType(TransferType::Text);
    QCOMPARE(m_client->lastReplyCode(), 200);
}

// In passive mode the data connection is made a round trip after STOR left, so the data goes as
// soon as it is made, without waiting for 150 (which this server holds until the data is in); the
// replies are still read and reported in order.
void tst_FtpScripted::passiveUploadBeforeReply()
{
    QFETCH_GLOBAL(bool, passive);
    if (!passive)
        QSKIP("active mode's is uploadBeforeReplies");
    const QString local = localFile(QStringLiteral("c.bin"), pattern(5000));
    login();
    m_client->setTransferType(TransferType::Binary);
    m_server->holdRepliesFrom("STOR");
    record();
    m_client->uploadFile(local, QStringLiteral("b.bin"));
    QCOMPARE(m_server->fileContent(QStringLiteral("b.bin")), pattern(5000));
    QCOMPARE(m_events, (QStringList{"EPSV|200", "229 Entering Extended Passive Mode (|||p|)\r\n|0", "STOR b.bin|229", "[start]",
                                    "150 Opening BINARY mode data connection for b.bin\r\n|0",
                                    "226 Transfer complete\r\n|150", "[stop]"}));
}

// A refused PORT fails the transfer with its reply; the reply to the command written behind it is
// read as well and answers nothing else.
void tst_FtpScripted::announcementRefused()
{
    QFETCH_GLOBAL(bool, passive);
    if (passive)
        QSKIP("PORT is active mode's");
    m_server->putFile(QStringLiteral("a.bin"), pattern(100));
    m_server->replyTimes("PORT", 1, "500 PORT refused");
    m_server->replyTimes("RETR", 1, "425 Use PORT first");
    QStringList statuses;
    connect(m_client, &FtpClient::statusText, this, [&](const QString &text) { statuses.append(text); });
    login();
    statuses.clear();
    const QString local = m_local.filePath(QStringLiteral("refused.bin"));
    QCOMPARE(failureOf([&] { m_client->downloadFile(QStringLiteral("a.bin"), local); }), QStringLiteral("500 PORT refused"));
    QVERIFY(!QFile::exists(local));
    m_client->setTransferType(TransferType::Binary);
    QCOMPARE(m_client->lastReplyCode(), 200);
    statuses.replaceInStrings(QRegularExpression(QStringLiteral("^PORT .*")), QStringLiteral("PORT"));
    QCOMPARE(statuses, (QStringList{"PORT", "500 PORT refused\r\n", "RETR a.bin", "425 Use PORT first\r\n", "TYPE I",
                                    "200 Type set to I\r\n"}));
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
    QFETCH_GLOBAL(bool, passive);
    const qsizetype retr = m_events.indexOf(passive ? QStringLiteral("RETR a.bin|229") : QStringLiteral("RETR a.bin|200"));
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
    QCOMPARE(m_events, (QStringList{"CWD x|502", "Request Close Socket|0", "[disconnect]", "421 Disconnected\r\n|0"}));
    QCOMPARE(m_client->lastReplyCode(), 421);
    QVERIFY(!m_client->isConnected());
    QCOMPARE(failureOf([&] { m_client->setTransferType(TransferType::Text); }), QStringLiteral("Not Connected"));
    // Open again after the loss.
    m_client->openConnection();
    QCOMPARE(m_server->connectionCount(), 2);
}

void tst_FtpScripted::unboundedReplies_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QStringList>("lastEvents");
    QTest::newRow("line-without-end") << QByteArray(64 * 1024, 'x')
                                      << QStringList{"Reply line longer than 8192 bytes|0", "Request Close Socket|0",
                                                     "[disconnect]", "421 Disconnected\r\n|0", "Disconnected|421"};
    QTest::newRow("reply-without-end") << QByteArray("220-Welcome\r\n").repeated(2500)
                                       << QStringList{"220-Welcome\r\n|220", "Reply longer than 2000 lines|220",
                                                      "Request Close Socket|220", "[disconnect]", "421 Disconnected\r\n|220",
                                                      "Disconnected|421"};
}

// A server that sends without end, and keeps the connection open, is cut off at the reader's bound.
void tst_FtpScripted::unboundedReplies()
{
    QFETCH(QByteArray, sent);
    QFETCH(QStringList, lastEvents);
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    connect(&server, &QTcpServer::newConnection, this, [&] { server.nextPendingConnection()->write(sent); });
    m_client->setPort(server.serverPort());
    record();
    QCOMPARE(failureOf([&] { m_client->openConnection(); }), QStringLiteral("421 Disconnected"));
    QCOMPARE(m_events.mid(m_events.size() - lastEvents.size()), lastEvents);
    QVERIFY(!m_client->isConnected());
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
    QCOMPARE(errors.at(0).at(0).value<SocketError>(), SocketError::ConnectionRefused);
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
    QFETCH_GLOBAL(bool, passive);
    QFETCH(bool, skipPreliminary);
    QFETCH(bool, finalFirst);
    const QByteArray content = pattern(300000);
    m_server->putFile(QStringLiteral("a.bin"), content);
    if (skipPreliminary) {
        m_server->skipPreliminary("RETR");
        // A passive upload waits for the server to accept its command: the connection was made
        // before the command, so it says nothing about it.
        if (!passive)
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
    m_client->setTransferType(TransferType::Text);
    QCOMPARE(m_client->lastReplyCode(), 200);
}

void tst_FtpScripted::transferTypes_data()
{
    QTest::addColumn<TransferType>("type");
    QTest::addColumn<QByteArray>("downloaded");
    QTest::addColumn<QByteArray>("uploaded");
    QTest::newRow("text") << TransferType::Text << QByteArray("one\ntwo\r\nthree\n\r") << QByteArray("a\r\nb\r\nc\rd\r\n");
    QTest::newRow("binary") << TransferType::Binary << QByteArray("one\r\ntwo\r\r\nthree\r\n\r") << QByteArray("a\nb\r\nc\rd\n");
}

// Text type: the server's CR LF arrive as LF, also where the pieces of the data part them; the local
// LF leave as CR LF. Binary moves the bytes as they are.
void tst_FtpScripted::transferTypes()
{
    QFETCH(TransferType, type);
    QFETCH(QByteArray, downloaded);
    QFETCH(QByteArray, uploaded);
    m_server->putFile(QStringLiteral("a.txt"), "one\r\ntwo\r\r\nthree\r\n\r");
    m_server->setPace(4, 5); // "one\r", "\ntwo", "\r\r\nt", ...
    const QString local = m_local.filePath(QStringLiteral("a.txt"));
    login();
    m_client->setTransferType(type == TransferType::Text ? TransferType::Binary : TransferType::Text);
    m_client->setTransferType(type);
    m_client->downloadFile(QStringLiteral("a.txt"), local);
    QFile file(local);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), downloaded);
    file.close();
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("a\nb\r\nc\rd\n");
    file.close();
    m_client->uploadFile(local, QStringLiteral("b.txt"));
    QCOMPARE(m_server->fileContent(QStringLiteral("b.txt")), uploaded);
}

void tst_FtpScripted::writtenTogether_data()
{
    QTest::addColumn<bool>("rename");   // RNFR and RNTO; else CWD with the binary type
    QTest::addColumn<QString>("argument"); // the folder entered, the file renamed
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("type-behind-cwd") << false << QStringLiteral("sub") << QString()
                                     << QStringList{"CWD sub", "250 CWD command successful\r\n", "TYPE I", "200 Type set to I\r\n"};
    QTest::newRow("type-behind-refused-cwd")
        << false << QStringLiteral("gone") << QStringLiteral("550 gone: No such file or directory")
        << QStringList{"CWD gone", "550 gone: No such file or directory\r\n", "TYPE I"};
    QTest::newRow("rnto-behind-rnfr") << true << QStringLiteral("a.bin") << QString()
                                      << QStringList{"RNFR a.bin", "350 File exists, ready for destination name\r\n",
                                                     "RNTO b.bin", "250 Rename successful\r\n"};
    QTest::newRow("rnto-behind-refused-rnfr") << true << QStringLiteral("gone") << QStringLiteral("550 gone: No such file or directory")
                                              << QStringList{"RNFR gone", "550 gone: No such file or directory\r\n", "RNTO b.bin"};
}

// A command whose reply only decides whether the next one matters has that one right behind it,
// before its reply; the replies are read in order. After a refusal the reply of the one behind
// answers nothing else, and a type sent behind is not known.
void tst_FtpScripted::writtenTogether()
{
    QFETCH(bool, rename);
    QFETCH(QString, argument);
    QFETCH(QString, failure);
    QFETCH(QStringList, shown);
    m_server->makeDirectory(QStringLiteral("sub"));
    m_server->putFile(QStringLiteral("a.bin"), "abc");
    login();
    m_client->setTransferType(TransferType::Text);
    const QString first = shown.first().section(' ', 0, 0);
    m_server->delay(first.toLatin1(), 300);
    connect(m_server, &FakeFtpServer::commandReceived, this, [this](const QString &line) {
        m_events.append(QStringLiteral("[server] ") + line);
    });
    record();
    QCOMPARE(failureOf([&] {
                 if (rename)
                     m_client->renameRemoteFile(argument, QStringLiteral("b.bin"));
                 else
                     m_client->enterDirectory(argument, TransferType::Binary);
             }),
             failure);
    // The server had the second command before the first one's reply came.
    const qsizetype secondIn = m_events.indexOf(QStringLiteral("[server] ") + shown.at(2));
    QVERIFY2(secondIn >= 0 && secondIn < m_events.indexOf(shown.at(1) + QStringLiteral("|0")), qPrintable(m_events.join('\n')));
    // The late reply after a refusal may already be shown too.
    QStringList statuses = m_events.filter(QRegularExpression(QStringLiteral("^[^[]"))).mid(0, shown.size());
    QCOMPARE(statuses.replaceInStrings(QRegularExpression(QStringLiteral("\\|\\d+$")), QString()), shown);
    if (rename)
        QCOMPARE(m_server->fileExists(QStringLiteral("b.bin")), failure.isEmpty());
    else
        QCOMPARE(m_client->transferType(), failure.isEmpty() ? std::optional(TransferType::Binary) : std::nullopt);
    // The replies stay in step: the next command gets its own.
    QCOMPARE(failureOf([&] { m_client->enterDirectory(QStringLiteral("nowhere")); }),
             QStringLiteral("550 nowhere: No such file or directory"));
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
    const QString local = localFile(QStringLiteral("a.bin"), content);
    m_server->closeControlAfterBytes(100000);
    m_server->setPace(32768, 5);
    int disconnects = 0;
    connect(m_client, &FtpClient::disconnected, this, [&] {
        ++disconnects;
        m_client->closeConnection();
    });
    QSignalSpy stops(m_client, &FtpClient::transactionStopped);
    login();
    // The disconnect handler's closeConnection() ends the transfer.
    QCOMPARE(transferFailure(upload, local), QStringLiteral("Socket send aborted"));
    QCOMPARE(disconnects, 1);
    QCOMPARE(stops.count(), 1);
    QVERIFY(!m_client->isConnected());
}

void tst_FtpScripted::timeouts_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<bool>("upload");
    QTest::addColumn<QString>("failure");
    QTest::newRow("data-connection-never-comes") << "nodata" << false << "Timed out waiting for the data connection";
    QTest::newRow("stalled-download") << "stall" << false << "Timed out while data was being transferred";
    // Larger than what the system's socket buffers hold on both sides.
    QTest::newRow("stalled-upload") << "stall" << true << "Timed out while data was being transferred";
    QTest::newRow("reply-never-comes") << "delay" << false << "Timed out waiting for the server's reply";
}

void tst_FtpScripted::timeouts()
{
    QFETCH(QString, scenario);
    QFETCH(bool, upload);
    QFETCH(QString, failure);
    const QByteArray content = pattern(upload ? 32 * 1024 * 1024 : 200000);
    m_server->putFile(QStringLiteral("a.bin"), content);
    const QString local = upload ? localFile(QStringLiteral("up.bin"), content) : m_local.filePath(QStringLiteral("a.bin"));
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
    QCOMPARE(transferFailure(upload, local), failure);
    QVERIFY2(clock.elapsed() >= 650 && clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
}

// A download that comes fast, then trickles for longer than the time-out: each trickled piece
// still counts as progress, and every byte arrives.
void tst_FtpScripted::slowsAfterFastStart()
{
    const qint64 fast = 32 * 1024 * 1024;
    const QByteArray content = pattern(fast + 12 * 1000);
    m_server->putFile(QStringLiteral("a.bin"), content);
    m_server->setPace(1000, 100, fast);
    login();
    m_client->setTimeout(700);
    const QString local = m_local.filePath(QStringLiteral("a.bin"));
    m_client->downloadFile(QStringLiteral("a.bin"), local);
    QCOMPARE(readFile(local), content);
}

// Another host that connects to the announced port first is turned away; its bytes never land.
void tst_FtpScripted::foreignDataPeerRefused()
{
    QFETCH_GLOBAL(bool, passive);
    if (passive)
        QSKIP("only an active data connection has a port for others to connect to");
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
    const QString local = upload ? localFile(QStringLiteral("up.bin"), content) : m_local.filePath(QStringLiteral("a.bin"));
    m_server->closeDataAfter(100000);
    m_server->finalReply(upload ? "STOR" : "RETR", reply);
    login();
    QCOMPARE(transferFailure(upload, local), QString::fromUtf8(reply));
    QVERIFY(m_client->isConnected());
    m_client->setTransferType(TransferType::Binary);
    QCOMPARE(m_client->lastReplyCode(), 200);
}

void tst_FtpScripted::abortTransfer_data()
{
    QTest::addColumn<bool>("upload");
    QTest::newRow("download") << false;
    QTest::newRow("upload") << true;
}

// Cancel from a progress handler in the middle of a file.
void tst_FtpScripted::abortTransfer()
{
    QFETCH(bool, upload);
    const QByteArray content = pattern(upload ? 8 * 1024 * 1024 : 1024 * 1024);
    const QString local = upload ? localFile(QStringLiteral("up.bin"), content) : m_local.filePath(QStringLiteral("a.bin"));
    if (!upload)
        m_server->putFile(QStringLiteral("a.bin"), content);
    m_server->setPace(16384, 20);
    QSignalSpy stops(m_client, &FtpClient::transactionStopped);
    int reportsAfterAbort = 0;
    bool aborted = false;
    const auto progress = [&] {
        reportsAfterAbort += aborted;
        if (!aborted && (upload ? m_client->dataBytesSent() : m_client->dataBytesReceived()) > 40000) {
            aborted = true;
            m_client->abortTransfer();
        }
    };
    connect(m_client, &FtpClient::packetReceived, this, progress);
    connect(m_client, &FtpClient::packetSent, this, progress);
    login();
    const int commandsBefore = m_server->commands().size();
    QCOMPARE(transferFailure(upload, local), QStringLiteral("Socket send aborted"));
    QCOMPARE(stops.count(), 1);
    QCOMPARE(reportsAfterAbort, 0);
    QVERIFY((upload ? m_client->dataBytesSent() : m_client->dataBytesReceived()) < content.size());
    if (upload) {
        const QByteArray arrived = m_server->fileContent(QStringLiteral("a.bin"));
        QVERIFY(arrived.size() < content.size());
        QVERIFY(arrived == content.left(arrived.size()));
    }
    // No FTP command for the abort; the next command is answered in step.
    QCOMPARE(m_server->commands().size(), commandsBefore + 2);
    m_client->setTransferType(TransferType::Text);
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

// "PORT" and "PASV" cannot carry an IPv6 address: over IPv6 the data connection is announced
// with "EPRT" or asked for with "EPSV".
void tst_FtpScripted::ipv6DataConnection()
{
    QFETCH_GLOBAL(bool, passive);
    delete m_server;
    m_server = new FakeFtpServer;
    if (m_server->start(QHostAddress(QHostAddress::LocalHostIPv6)) == 0)
        QSKIP("this machine has no IPv6 loopback");
    m_server->putFile(QStringLiteral("a.bin"), pattern(5000));
    m_client->setHost(QStringLiteral("::1"));
    m_client->setPort(m_server->port());
    login();
    m_client->downloadFile(QStringLiteral("a.bin"), m_local.filePath(QStringLiteral("a.bin")));
    if (passive)
        QCOMPARE(m_server->commands().at(3), QStringLiteral("EPSV"));
    else
        QVERIFY(QRegularExpression(QStringLiteral("^EPRT \\|2\\|::1\\|\\d+\\|$")).match(m_server->commands().at(3)).hasMatch());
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
    m_client->setTransferType(TransferType::Binary);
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
    QCOMPARE(failure, QStringLiteral("Operation aborted"));
    QVERIFY(clock.elapsed() < 5000);
}

// At the debug level the status texts also show each change of the transfer's phase.
void tst_FtpScripted::epsvUnknown_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("500") << QByteArray("500 'EPSV': command not understood");
    QTest::newRow("502") << QByteArray("502 Command not implemented");
}

// A server that does not know EPSV is asked with PASV, from then on for the whole connection; a
// new connection tries EPSV again.
void tst_FtpScripted::epsvUnknown()
{
    QFETCH_GLOBAL(bool, passive);
    if (!passive)
        QSKIP("passive mode only");
    QFETCH(QByteArray, reply);
    m_server->putFile(QStringLiteral("a.bin"), pattern(3000));
    m_server->reply("EPSV", reply);
    QStringList statuses;
    connect(m_client, &FtpClient::statusText, this, [&](const QString &text) { statuses.append(text); });
    login();
    m_client->downloadFile(QStringLiteral("a.bin"), m_local.filePath(QStringLiteral("a.bin")));
    m_client->uploadFile(m_local.filePath(QStringLiteral("a.bin")), QStringLiteral("b.bin"));
    QCOMPARE(m_server->fileContent(QStringLiteral("b.bin")), pattern(3000));
    m_client->closeConnection();
    login();
    m_client->downloadFile(QStringLiteral("b.bin"), m_local.filePath(QStringLiteral("b.bin")));
    QStringList dataCommands = m_server->commands().filter(QRegularExpression(QStringLiteral("^(EPSV|PASV|RETR|STOR)")));
    QCOMPARE(dataCommands, (QStringList{"EPSV", "PASV", "RETR a.bin", "PASV", "STOR b.bin", "EPSV", "PASV", "RETR b.bin"}));
    const qsizetype refused = statuses.indexOf(QStringLiteral("EPSV"));
    QCOMPARE(statuses.mid(refused, 3), (QStringList{"EPSV", QString::fromLatin1(reply + "\r\n"), "PASV"}));
}

// Servers behind NAT name a private address in their PASV reply, and a hostile one could name a
// third host: the data connection goes to the server the control connection reached.
void tst_FtpScripted::passiveAddressIgnored()
{
    QFETCH_GLOBAL(bool, passive);
    if (!passive)
        QSKIP("passive mode only");
    m_server->putFile(QStringLiteral("a.bin"), pattern(70000));
    m_server->reply("EPSV", "502 Command not implemented");
    // Nothing listens there: a client that follows the reply fails.
    m_server->announcePassiveAddress(QHostAddress(QStringLiteral("127.0.0.2")));
    login();
    m_client->downloadFile(QStringLiteral("a.bin"), m_local.filePath(QStringLiteral("a.bin")));
    QCOMPARE(m_client->dataBytesReceived(), 70000);
    QVERIFY(m_server->commands().contains(QStringLiteral("PASV")));
}

void tst_FtpScripted::authTlsRefused_data()
{
    QTest::addColumn<FtpClient::TlsMode>("mode");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("failure");
    QTest::newRow("not-understood") << FtpClient::TlsMode::Explicit << QByteArray() << "502 Command not implemented";
    QTest::newRow("refused") << FtpClient::TlsMode::Explicit << QByteArray("534 Policy requires no TLS")
                             << "534 Policy requires no TLS";
    QTest::newRow("other-success-code") << FtpClient::TlsMode::Explicit << QByteArray("200 Whatever") << "200 Whatever";
    QTest::newRow("implicit-plain-server") << FtpClient::TlsMode::Implicit << QByteArray() << "";
}

// Once TLS was asked for, the login never goes out in plain text: a server that refuses AUTH TLS,
// or answers a TLS handshake in plain text, fails the connect.
void tst_FtpScripted::authTlsRefused()
{
    QFETCH(FtpClient::TlsMode, mode);
    QFETCH(QByteArray, reply);
    QFETCH(QString, failure);
    if (!reply.isEmpty())
        m_server->reply("AUTH", reply);
    m_client->setTlsMode(mode);
    const QString message = failureOf([&] { m_client->openConnection(); });
    if (failure.isEmpty())
        QVERIFY2(message.startsWith(QLatin1String("TLS handshake failed: ")), qPrintable(message));
    else
        QCOMPARE(message, failure);
    QVERIFY(!m_client->isConnected());
    if (mode == FtpClient::TlsMode::Explicit)
        QCOMPARE(m_server->commands(), QStringList{"AUTH TLS"});
    QCOMPARE(m_server->commands().filter(QRegularExpression(QStringLiteral("^(USER|PASS)"))), QStringList());
}

void tst_FtpScripted::phasesAtDebugLevel()
{
    m_server->putFile(QStringLiteral("a.bin"), pattern(100));
    m_client->setReportLevel(2);
    QStringList phases;
    connect(m_client, &FtpClient::statusText, this, [&](const QString &text) {
        if (text.startsWith(QLatin1String("Transfer: ")))
            phases.append(text.mid(10));
    });
    connect(m_client, &FtpClient::transactionStarted, this, [&] { phases.append(QStringLiteral("[start]")); });
    connect(m_client, &FtpClient::transactionStopped, this, [&] { phases.append(QStringLiteral("[stop]")); });
    login();
    m_client->downloadFile(QStringLiteral("a.bin"), m_local.filePath(QStringLiteral("a.bin")));
    QCOMPARE(phases, (QStringList{"Idle -> Opening", "Opening -> Requested", "Requested -> Running", "[start]",
                                  "Running -> Idle", "[stop]"}));
}

void tst_FtpScripted::argumentsWithLineEnds_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("failure");
    const QString crlf = QStringLiteral("inj\r\nDELE victim.txt");
    const QString lf = QStringLiteral("inj\nDELE victim.txt");
    const QString cr = QStringLiteral("inj\rDELE victim.txt");
    const QString nul = QStringLiteral("inj") + QChar(0) + QStringLiteral("DELE victim.txt");
    const QString file = QStringLiteral("Invalid character in file name");
    QTest::newRow("retr-crlf") << "RETR" << crlf << file;
    QTest::newRow("rest-retr-lf") << "REST RETR" << lf << file;
    QTest::newRow("stor-cr") << "STOR" << cr << file;
    QTest::newRow("appe-nul") << "APPE" << nul << file;
    QTest::newRow("dele-crlf") << "DELE" << crlf << file;
    QTest::newRow("size-crlf") << "SIZE" << crlf << file;
    QTest::newRow("cwd-crlf") << "CWD" << crlf << QStringLiteral("Invalid character in directory name");
    QTest::newRow("user-crlf") << "USER" << crlf << QStringLiteral("Invalid character in user ID");
    QTest::newRow("pass-lf") << "PASS" << lf << QStringLiteral("Invalid character in password");
    QTest::newRow("proxy-host-cr") << "PROXY" << cr << QStringLiteral("Invalid character in host name");
}

// A name with a line end would let the server read a second command ("DELE victim.txt"): it is
// refused before anything is sent, for the login before connecting.
void tst_FtpScripted::argumentsWithLineEnds()
{
    QFETCH(QString, operation);
    QFETCH(QString, name);
    QFETCH(QString, failure);
    const QString local = localFile(QStringLiteral("up.bin"), "data");
    m_server->putFile(QStringLiteral("victim.txt"), "keep");
    const QHash<QString, std::function<void()>> calls = {
        {"RETR", [&] { m_client->downloadFile(name, local); }},
        {"REST RETR", [&] { m_client->resumeDownload(name, local); }},
        {"STOR", [&] { m_client->uploadFile(local, name); }},
        {"APPE", [&] { m_client->resumeUpload(local, name, 2); }},
        {"DELE", [&] { m_client->deleteRemoteFile(name); }},
        {"SIZE", [&] { m_client->remoteFileSize(name); }},
        {"CWD", [&] { m_client->enterDirectory(name); }},
        {"USER", [&] {
             m_client->setUserId(name);
             m_client->openConnection();
         }},
        {"PASS", [&] {
             m_client->setPassword(name);
             m_client->openConnection();
         }},
        {"PROXY", [&] {
             m_client->setHost(name);
             m_client->setProxy(QStringLiteral("127.0.0.1"));
             m_client->setProxyPort(m_server->port());
             m_client->openConnection();
         }},
    };
    const bool beforeLogin = operation == QLatin1String("USER") || operation == QLatin1String("PASS")
        || operation == QLatin1String("PROXY");
    if (!beforeLogin)
        login();
    m_server->clearCommands();
    QCOMPARE(failureOf(calls.value(operation)), failure);
    QCOMPARE(m_server->commands(), QStringList());
    QCOMPARE(m_server->connectionCount(), beforeLogin ? 0 : 1);
    QVERIFY(m_server->fileExists(QStringLiteral("victim.txt")));
    if (!beforeLogin) {
        m_client->setTransferType(TransferType::Binary); // still in step
        QCOMPARE(m_client->lastReplyCode(), 200);
    }
}

void tst_FtpScripted::portsOutOfRange_data()
{
    QTest::addColumn<bool>("viaProxy");
    QTest::addColumn<int>("offset"); // added to the server's port
    QTest::addColumn<int>("value");  // used when offset is 0
    QTest::addColumn<QString>("failure");
    QTest::newRow("zero") << false << 0 << 0 << QStringLiteral("Invalid port 0");
    QTest::newRow("negative") << false << 0 << -21 << QStringLiteral("Invalid port -21");
    QTest::newRow("wraps-onto-server") << false << 65536 << 0 << QString();
    QTest::newRow("proxy-zero") << true << 0 << 0 << QStringLiteral("Invalid proxy port 0");
    QTest::newRow("proxy-wraps-onto-server") << true << 65536 << 0 << QString();
}

// A port beyond 65535 would wrap onto another port (the server's + 65536 is the server's).
void tst_FtpScripted::portsOutOfRange()
{
    QFETCH(bool, viaProxy);
    QFETCH(int, offset);
    QFETCH(int, value);
    QFETCH(QString, failure);
    const int port = offset ? m_server->port() + offset : value;
    if (failure.isEmpty())
        failure = (viaProxy ? QStringLiteral("Invalid proxy port ") : QStringLiteral("Invalid port ")) + QString::number(port);
    if (viaProxy) {
        m_client->setProxy(QStringLiteral("127.0.0.1"));
        m_client->setProxyPort(port);
    } else {
        m_client->setPort(port);
    }
    QCOMPARE(failureOf([&] { m_client->openConnection(); }), failure);
    QCOMPARE(m_server->connectionCount(), 0);
    QVERIFY(!m_client->isConnected());
}

// 0 or less would mean "wait for ever": it means the default.
void tst_FtpScripted::timeoutDefault()
{
    m_client->setTimeout(0);
    QCOMPARE(m_client->timeout(), 60000);
    m_client->setTimeout(-5);
    QCOMPARE(m_client->timeout(), 60000);
    m_client->setTimeout(1);
    QCOMPARE(m_client->timeout(), 1);
}

void tst_FtpScripted::endlessReply_data()
{
    const QString timedOut = QStringLiteral("Timed out waiting for the server's reply");
    QTest::addColumn<QByteArray>("unit");
    QTest::addColumn<QString>("failure");
    QTest::newRow("endless-multi-line") << QByteArray("220-more\r\n") << QStringLiteral("421 Disconnected");
    QTest::newRow("endless-preliminary") << QByteArray("120 wait\r\n") << timedOut;
    QTest::newRow("line-without-end") << QByteArray("220 xxxxxxxx") << QStringLiteral("421 Disconnected");
}

// A reply that keeps coming without ending ends at the reader's bound, or by the time-out even
// though bytes keep flowing; either way nothing is read on without bound.
void tst_FtpScripted::endlessReply()
{
    QFETCH(QByteArray, unit);
    QFETCH(QString, failure);
    constexpr qint64 Flood = 64 * 1024 * 1024;
    m_server->flood(unit, Flood);
    m_client->setTimeout(700);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(failureOf([&] { m_client->openConnection(); }), failure);
    const bool timedOut = failure == QLatin1String("Timed out waiting for the server's reply");
    QVERIFY2(clock.elapsed() >= (timedOut ? 650 : 0) && clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!m_client->isConnected());
    // What the system's socket buffers hold, not what the server can send.
    if (!timedOut)
        QVERIFY2(m_server->controlBytesWritten() < 16 * 1024 * 1024, qPrintable(QString::number(m_server->controlBytesWritten())));
}

void tst_FtpScripted::listingBounds_data()
{
    const QByteArray line = "-rw-r--r--   1 ftp ftp  1 Jan 05 10:22 f\r\n";
    QTest::addColumn<QByteArray>("unit");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<QString>("failure");
    QTest::newRow("endless-listing") << line << qint64(80 * 1024 * 1024) << QStringLiteral("Listing larger than 67108864 bytes");
    QTest::newRow("too-many-lines") << line << qint64(line.size()) * 1000001 << QStringLiteral("Listing of more than 1000000 lines");
}

void tst_FtpScripted::listingBounds()
{
    QFETCH(QByteArray, unit);
    QFETCH(qint64, total);
    QFETCH(QString, failure);
    m_server->repeatData("LIST", unit, total);
    login();
    QCOMPARE(failureOf([&] { m_client->listRemoteFiles(QStringLiteral("*")); }), failure);
    QCOMPARE(m_client->listedFiles(), QList<FtpListEntry>());
    m_client->setTransferType(TransferType::Binary); // the late 226 does not answer this
    QCOMPARE(m_client->lastReplyCode(), 200);
}

void tst_FtpScripted::statusAsReceived_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QStringList>("statuses");
    QTest::newRow("bare-cr-in-reply") << QByteArray("250 ok\r12:00 [TRANSFER]: Finished") << "pub"
                                      << QStringList{"CWD pub", "250 ok\r12:00 [TRANSFER]: Finished\r\n"};
    QTest::newRow("escape-and-nul-in-reply") << QByteArrayLiteral("250 a\x1b[2Jb\0c\x7f") << "pub"
                                             << QStringList{"CWD pub", QString::fromLatin1("250 a\x1b[2Jb\0c\x7f\r\n", 15)};
    QTest::newRow("multi-line-with-tab") << QByteArray("250-a\tb\r\n250 end") << "pub"
                                         << QStringList{"CWD pub", "250-a\tb\r\n", "250 end\r\n"};
    QTest::newRow("control-in-name") << QByteArray() << QStringLiteral("p\tu\x1b")
                                     << QStringList{"CWD p\tu\x1b", "250 CWD command successful\r\n"};
}

// The status texts carry the commands and replies as they went and came, line ends included; the
// log shows their control characters (tst_ftpeventlog).
void tst_FtpScripted::statusAsReceived()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, directory);
    QFETCH(QStringList, statuses);
    if (reply.isEmpty())
        m_server->makeDirectory(directory);
    else
        m_server->reply("CWD", reply);
    login();
    QStringList shown;
    connect(m_client, &FtpClient::statusText, this, [&](const QString &text) { shown.append(text); });
    m_client->enterDirectory(directory);
    QCOMPARE(shown, statuses);
}

void tst_FtpScripted::failureBeforeDataConnection_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("download-425") << false << QByteArray("425 Can't open data connection.");
    QTest::newRow("upload-426") << true << QByteArray("426 Connection closed; transfer aborted.");
}

// The server failed the transfer before its data connection came: no connection will come now.
void tst_FtpScripted::failureBeforeDataConnection()
{
    QFETCH(bool, upload);
    QFETCH(QByteArray, reply);
    const QByteArray verb = upload ? "STOR" : "RETR";
    m_server->putFile(QStringLiteral("a.bin"), pattern(1000));
    m_server->reply(verb, "150 Opening data connection\r\n" + reply);
    m_server->noDataConnection(verb);
    QSignalSpy stops(m_client, &FtpClient::transactionStopped);
    login();
    const QString local = localFile(QStringLiteral("up.bin"), pattern(1000));
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(transferFailure(upload, local), QString::fromUtf8(reply));
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(stops.count(), 1);
    m_client->setTransferType(TransferType::Binary);
    QCOMPARE(m_client->lastReplyCode(), 200);
}

void tst_FtpScripted::localWriteErrors_data()
{
    QTest::addColumn<bool>("fileSizeLimit");
    QTest::addColumn<QByteArray>("finalReply");
    QTest::addColumn<QString>("failure");
    const QByteArray complete = "226 Transfer complete";
    const QByteArray aborted = "426 Transfer aborted; 5308416 bytes transmitted.";
    QTest::newRow("full-device") << false << complete << QStringLiteral("No space left on device");
    // A limit on file size fails a write half-way through a block, as a disk that fills up does.
    QTest::newRow("full-mid-block") << true << complete << QStringLiteral("File too large");
    // What a server replies once the agent dropped the data connection is no cause of its own.
    QTest::newRow("full-device-426") << false << aborted << QStringLiteral("No space left on device");
    QTest::newRow("full-mid-block-426") << true << aborted << QStringLiteral("File too large");
}

// A local write error carries the system's text and the file's path, whatever the server replies.
void tst_FtpScripted::localWriteErrors()
{
    QFETCH(bool, fileSizeLimit);
    QFETCH(QByteArray, finalReply);
    QFETCH(QString, failure);
    m_server->putFile(QStringLiteral("a.bin"), pattern(1024 * 1024));
    m_server->finalReply("RETR", finalReply);
    login();
    QString local = QStringLiteral("/dev/full");
    std::optional<FileSizeLimit> limit;
    if (fileSizeLimit) {
        local = m_local.filePath(QStringLiteral("a.bin"));
        limit.emplace(100000);
        QVERIFY(limit->isSet());
    }
    QCOMPARE(failureOf([&] { m_client->downloadFile(QStringLiteral("a.bin"), local); }), failure + QStringLiteral("  ") + local);
}

void tst_FtpScripted::emptyUpload_data()
{
    QTest::addColumn<QString>("order");
    QTest::newRow("reply-then-connection") << "reply-first";
    QTest::newRow("connection-without-reply") << "no-reply";
    QTest::newRow("connection-on-port-then-reply") << "connect-on-port";
}

// An upload of nothing (an empty file, or a resume of a remote copy that is complete already)
// ends as soon as the server has both the command and the connection, whichever came first.
void tst_FtpScripted::emptyUpload()
{
    QFETCH_GLOBAL(bool, passive);
    QFETCH(QString, order);
    // A passive upload waits for the server's acceptance, and PORT is active mode's.
    if (passive && order != QLatin1String("reply-first"))
        QSKIP("the order of an active data connection");
    if (order == QLatin1String("no-reply")) {
        m_server->skipPreliminary("STOR");
        m_server->skipPreliminary("APPE");
    } else if (order == QLatin1String("connect-on-port")) {
        m_server->setConnectOnPort(true);
    }
    // The server reads the command only after a close sent right behind it has arrived.
    m_server->delay("STOR", 200);
    m_server->delay("APPE", 200);
    const QByteArray content = pattern(5000);
    const QString local = localFile(QStringLiteral("a.bin"), content);
    m_server->putFile(QStringLiteral("a.bin"), content);
    const QString empty = localFile(QStringLiteral("empty.bin"), QByteArray());
    login();
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(failureOf([&] { m_client->resumeUpload(local, QStringLiteral("a.bin"), content.size()); }), QString());
    QCOMPARE(m_client->dataBytesSent(), 0);
    QCOMPARE(failureOf([&] { m_client->uploadFile(empty, QStringLiteral("empty.bin")); }), QString());
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(m_server->fileContent(QStringLiteral("a.bin")) == content);
    QVERIFY(m_server->fileExists(QStringLiteral("empty.bin")));
    QCOMPARE(m_server->fileContent(QStringLiteral("empty.bin")), QByteArray());
}

void tst_FtpScripted::uploadSendsSizeAtStart_data()
{
    QTest::addColumn<bool>("shrink");
    QTest::newRow("source-shrinks") << true;
    QTest::newRow("source-grows") << false;
}

// An upload sends exactly what the source held when it started: a source cut short fails the
// transfer instead of passing for complete; what is added meanwhile is not sent.
void tst_FtpScripted::uploadSendsSizeAtStart()
{
    QFETCH(bool, shrink);
    // Several of the pieces a plain upload sends at once, so that the change comes between two.
    const QByteArray content = pattern(4 * FtpDataChannel::Piece);
    const QString local = localFile(QStringLiteral("up.bin"), content);
    bool changed = false;
    connect(m_client, &FtpClient::packetSent, this, [&] {
        if (std::exchange(changed, true))
            return;
        if (shrink) {
            QFile::resize(local, 1024 * 1024);
        } else {
            QFile grow(local);
            if (grow.open(QIODevice::Append))
                grow.write("appended");
        }
    });
    login();
    const QString failure = transferFailure(true, local);
    QVERIFY(changed);
    if (shrink) {
        QVERIFY2(QRegularExpression(QStringLiteral("^Local file ended after \\d+ of %1 bytes  %2$").arg(content.size()).arg(QRegularExpression::escape(local))).match(failure).hasMatch(),
                 qPrintable(failure));
    } else {
        QCOMPARE(failure, QString());
        QCOMPARE(m_client->dataBytesSent(), content.size());
        QVERIFY(m_server->fileContent(QStringLiteral("a.bin")) == content);
    }
}

void tst_FtpScripted::uploadPieces_data()
{
    QTest::addColumn<TransferType>("type");
    QTest::addColumn<qint64>("size");
    const qint64 piece = FtpDataChannel::Piece;
    const QList<std::pair<const char *, qint64>> sizes{
        {"empty", 0}, {"one-byte", 1}, {"one-piece", piece}, {"piece-and-one", piece + 1}, {"pieces", 5 * piece + 3}};
    for (const auto &[type, typeName] : {std::pair(TransferType::Binary, "binary"), std::pair(TransferType::Text, "text")}) {
        for (const auto &[name, size] : sizes)
            QTest::addRow("%s-%s", typeName, name) << type << size;
    }
}

// Every size around the data channel's piece arrives whole in either type (text with its line ends
// as CR LF), and the bytes sent are counted up to what the server gets, never beyond.
void tst_FtpScripted::uploadPieces()
{
    QFETCH(TransferType, type);
    QFETCH(qint64, size);
    QByteArray content = pattern(size);
    for (qsizetype i = 60; i < content.size(); i += 61)
        content[i] = '\n';
    const QByteArray expected = type == TransferType::Text ? QByteArray(content).replace("\n", "\r\n") : content;
    const QString local = localFile(QStringLiteral("up.bin"), content);
    qint64 counted = 0;
    bool rising = true;
    connect(m_client, &FtpClient::packetSent, this, [&] {
        rising = rising && m_client->dataBytesSent() > counted;
        counted = m_client->dataBytesSent();
    });
    login();
    m_client->setTransferType(type);
    QCOMPARE(failureOf([&] { m_client->uploadFile(local, QStringLiteral("up.bin")); }), QString());
    QVERIFY(m_server->fileContent(QStringLiteral("up.bin")) == expected);
    QVERIFY(rising);
    QCOMPARE(counted, expected.size());
    QCOMPARE(m_client->dataBytesSent(), expected.size());
}

void tst_FtpScripted::downloadsHandedToDisk_data()
{
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<qint64>("overlap"); // asked again before the partial's end and compared
    QTest::addColumn<bool>("foreign");   // the partial's last byte is not the source's
    QTest::newRow("from-the-start") << qint64(0) << qint64(0) << false;
    QTest::newRow("resumed") << BlockWriter::BlockSize + 7 << qint64(0) << false;
    QTest::newRow("resumed-overlap") << BlockWriter::BlockSize + 7 << qint64(65536) << false;
    QTest::newRow("resumed-overlap-all-of-it") << qint64(1000) << qint64(65536) << false;
    QTest::newRow("resumed-overlap-foreign") << BlockWriter::BlockSize + 7 << qint64(65536) << true;
}

// A download of several stretches that go to the disk while the rest arrives, from the start or
// continued at the end of a partial file, arrives whole. An overlap asked again is compared, neither
// written nor counted twice; one that differs fails the transfer and leaves the partial as it was.
void tst_FtpScripted::downloadsHandedToDisk()
{
    QFETCH(qint64, offset);
    QFETCH(qint64, overlap);
    QFETCH(bool, foreign);
    const QByteArray content = pattern(3 * BlockWriter::BlockSize + 3);
    m_server->putFile(QStringLiteral("a.bin"), content);
    const QString local = m_local.filePath(QStringLiteral("a.bin"));
    login();
    if (offset == 0) {
        QCOMPARE(failureOf([&] { m_client->downloadFile(QStringLiteral("a.bin"), local); }), QString());
        QVERIFY(readFile(local) == content);
        return;
    }
    QByteArray partial = content.left(offset);
    if (foreign)
        partial.back() = char(~partial.back());
    localFile(QStringLiteral("a.bin"), partial);
    QStringList statuses;
    connect(m_client, &FtpClient::statusText, this, [&](const QString &text) { statuses.append(text); });
    const QString failure = failureOf([&] { m_client->resumeDownload(QStringLiteral("a.bin"), local, -1, overlap); });
    const qint64 rest = offset - qMin(offset, overlap);
    QCOMPARE(m_server->commands().filter(QRegularExpression("^REST ")),
             rest > 0 ? QStringList{QStringLiteral("REST %1").arg(rest)} : QStringList());
    // The status names a restart only where one was asked.
    QCOMPARE(statuses.filter(QRegularExpression("RETR a\\.bin$")),
             QStringList{rest > 0 ? QStringLiteral("REST RETR a.bin") : QStringLiteral("RETR a.bin")});
    QCOMPARE(m_client->keptBytesDiffered(), foreign);
    if (foreign) {
        QCOMPARE(failure, QStringLiteral("The partial file differs from the source"));
        QVERIFY(readFile(local) == partial);
        return;
    }
    QCOMPARE(failure, QString());
    QVERIFY(readFile(local) == content);
    QCOMPARE(m_client->dataBytesReceived(), content.size() - offset);
}

void tst_FtpScripted::remoteFileSize_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("size");
    QTest::newRow("known") << QByteArray() << "a.bin" << qint64(12345);
    QTest::newRow("missing") << QByteArray() << "none.bin" << qint64(-1);
    QTest::newRow("not-implemented") << QByteArray("502 Command not implemented") << "a.bin" << qint64(-1);
    QTest::newRow("not-a-number") << QByteArray("213 many") << "a.bin" << qint64(-1);
    QTest::newRow("beyond-2-gib") << QByteArray("213 5000000000") << "a.bin" << qint64(5000000000);
}

void tst_FtpScripted::remoteFileSize()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, name);
    QFETCH(qint64, size);
    m_server->putFile(QStringLiteral("a.bin"), pattern(12345));
    if (!reply.isEmpty())
        m_server->reply("SIZE", reply);
    int failures = 0;
    connect(m_client, &FtpClient::failure, this, [&](bool &, FtpClient::Operation) { ++failures; });
    login();
    QCOMPARE(m_client->remoteFileSize(name), size);
    QCOMPARE(m_server->commands().last(), QStringLiteral("SIZE ") + name);
    QCOMPARE(failures, 0);
}

void tst_FtpScripted::transferDigests_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("digested"); // the digest was computed on the way
    QTest::newRow("download") << "download" << true;
    QTest::newRow("resumed-download") << "resume" << false;
    QTest::newRow("text-download") << "text" << false;
    QTest::newRow("upload-by-sendfile") << "upload" << false;
    QTest::newRow("resumed-upload") << "append" << false;
}

// A binary download from the first byte is hashed on its way into the file; what passes by the
// process (sendfile), only in part or converted is not. A listing leaves the file's digest.
void tst_FtpScripted::transferDigests()
{
    QFETCH(QString, operation);
    QFETCH(bool, digested);
    const QByteArray data = pattern(300000);
    const QByteArray sha256 = QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
    m_server->reply("FEAT", "211-Features:\r\n HASH SHA-256*\r\n211 End");
    m_server->putFile(QStringLiteral("a.bin"), data);
    m_client->setTransferDigests(true);
    login();
    QCOMPARE(m_client->hashOffer().algorithm, HashAlgorithm::Sha256);
    const QString local = m_local.filePath(QStringLiteral("a.bin"));
    if (operation == QLatin1String("text"))
        m_client->setTransferType(TransferType::Text);
    if (operation == QLatin1String("download") || operation == QLatin1String("text")) {
        m_client->downloadFile(QStringLiteral("a.bin"), local);
    } else if (operation == QLatin1String("resume")) {
        localFile(QStringLiteral("a.bin"), data.left(1000));
        m_client->resumeDownload(QStringLiteral("a.bin"), local);
    } else if (operation == QLatin1String("upload")) {
        m_client->uploadFile(localFile(QStringLiteral("up.bin"), data), QStringLiteral("up.bin"));
    } else {
        m_server->putFile(QStringLiteral("up.bin"), data.left(1000));
        m_client->resumeUpload(localFile(QStringLiteral("up.bin"), data), QStringLiteral("up.bin"), 1000);
    }
    QCOMPARE(m_client->transferDigest(), digested ? sha256 : QByteArray());
    m_client->listRemoteFiles(QString());
    QCOMPARE(m_client->transferDigest(), digested ? sha256 : QByteArray());
    QCOMPARE(m_client->remoteHash(QStringLiteral("a.bin")).digest.value_or(QByteArray()), sha256);
}

QTEST_GUILESS_MAIN(tst_FtpScripted)
#include "tst_ftpscripted.moc"
