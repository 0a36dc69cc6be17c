// The built agent end to end: job files against a real FTP server and the scripted one; the log
// word for word (timestamps matched loosely), the files, the job path and the server's transcript.
#include "tests/support/fakeftpserver.h"
#include "tests/support/pyftpdserver.h"
#include "tests/support/realftpserver.h"
#include "tests/support/testfiles.h"
#include "tests/support/testjob.h"
#include "tests/support/testpaths.h"

#include "platform/pumpwait.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString Ts = QStringLiteral("{ts}");

// A timestamped line: the date and time, then " [TRANSFER]: " or "  [Veldamark"; no "[" inside it.
const QRegularExpression TimestampedLine(QStringLiteral("^(\\*{6} )?\\d[^\\[]*? \\s?\\[(TRANSFER|Veldamark)"));

// One copy of the agent in its own folder, so that its transfer.log lands there.
class AgentRun
{
public:
    AgentRun()
        : m_agent(copyAgent(m_dir.path()))
    {
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString jobPath() const { return path(QStringLiteral("job.ini")); }

    // Runs the agent on the job text; false when it did not end in time.
    bool run(const QString &job, int timeoutMs = 60000)
    {
        if (!writeFile(jobPath(), job.toUtf8()))
            return false;
        QProcess process;
        process.setProcessEnvironment(agentEnvironment());
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(m_agent, {jobPath()});
        if (!process.waitForStarted(10000))
            return false;
        const bool ended = pumpUntil([&] { return process.state() == QProcess::NotRunning; }, timeoutMs);
        if (!ended) {
            process.kill();
            process.waitForFinished(5000);
        }
        return ended;
    }

    QStringList log() const
    {
        return QString::fromUtf8(readFile(path(QStringLiteral("transfer.log")))).split(QStringLiteral("\r\n"));
    }
    QString logText() const { return QString::fromUtf8(readFile(path(QStringLiteral("transfer.log")))); }

    // The lines without a timestamp: the job's settings and the run's own lines.
    QStringList plainLines() const
    {
        QStringList lines;
        for (const QString &line : log()) {
            if (!line.isEmpty() && !TimestampedLine.match(line).hasMatch())
                lines << line;
        }
        return lines;
    }

    // The job path's content: the completion mark, or nothing when the path is absent.
    QByteArray jobMark() const { return QFile::exists(jobPath()) ? readFile(jobPath()) : QByteArray(); }

private:
    QTemporaryDir m_dir;
    QString m_agent;
};

// Each expected line, {ts} standing for a timestamp, must match a later log line than the one before.
bool containsInOrder(const QStringList &log, const QStringList &expected, QString *missing)
{
    qsizetype at = 0;
    for (const QString &line : expected) {
        QString regex = QRegularExpression::escape(line);
        regex.replace(QRegularExpression::escape(Ts), QStringLiteral("\\d[^\\[]*?"));
        const QRegularExpression re(QStringLiteral("^") + regex + QStringLiteral("$"));
        while (at < log.size() && !re.match(log.at(at)).hasMatch())
            ++at;
        if (at == log.size()) {
            *missing = line;
            return false;
        }
        ++at;
    }
    return true;
}

#define VERIFY_IN_ORDER(log, expected)                                                                   \
    do {                                                                                                 \
        QString missing_;                                                                                \
        if (!containsInOrder(log, expected, &missing_))                                                  \
            QFAIL(qPrintable(QStringLiteral("not found in order: ") + missing_ + QStringLiteral("\n--- log:\n") \
                             + (log).join(QLatin1Char('\n'))));                                          \
    } while (false)

// Transfer commands with their changing PORT argument reduced to "PORT".
QStringList transcript(const QStringList &commands)
{
    QStringList result;
    for (const QString &command : commands)
        result << (command.startsWith(QLatin1String("PORT ")) ? QStringLiteral("PORT") : command);
    return result;
}

const QByteArray Finished = "[FTP]\r\nFinished=1\r\n";

} // namespace

class tst_AgentRun : public QObject
{
    Q_OBJECT

private slots:
    void downloadSingleText();
    void downloadPatternRemovesSources();
    void downloadEntriesKeepTheirDirectories();
    void loginDirectoryEntryAfterAnother();
    void uploadSingleAndPattern();
    void removalFails();
    void connectErrors_data();
    void connectErrors();
    void typeAndNum_data();
    void typeAndNum();
    void greetingAnd421();
    void downloadCutResumes();
    void uploadCutAppends();
    void uploadListingRefusedStartsAgain();
    void dialupWithoutService();
    void reachKeysRefused_data();
    void reachKeysRefused();
    void implicitTlsDefaultPort();
    void passiveJob();
    void tlsJobs_data();
    void tlsJobs();
};

void tst_AgentRun::downloadSingleText()
{
    QTemporaryDir root;
    QVERIFY(writeFile(root.filePath("pub/readme.txt"), "one\ntwo\n"));
    PyFtpServer server;
    const quint16 port = server.start(root.path(), "bob", "secret");
    QVERIFY2(port, qPrintable(server.errorString()));

    AgentRun agent;
    const QString dest = agent.path("in");
    QDir().mkpath(dest);
    QVERIFY(agent.run(ftpJob(port) + QStringLiteral("[Files]\r\nType=0\r\nNum=1\r\nFile1=/pub/readme.txt\r\n"
                                                        "Dest1=%1\r\nTransType1=1\r\n").arg(dest)));

    QCOMPARE(agent.plainLines(), QStringList({
        "Debug: 127.0.0.1", "Debug: bob", "Debug: " + QString::number(port),
        "Debug: readme.txt (8)  " + dest + "/readme.txt",
        "Download [TRANSFER]: readme.txt -> " + dest + "/readme.txt (8 bytes)",
    }));
    VERIFY_IN_ORDER(agent.log(), QStringList({
        Ts + " [TRANSFER]: Connected to 127.0.0.1",
        Ts + " [TRANSFER]: CWD /pub",
        Ts + " [TRANSFER]: TYPE A",
        Ts + " [TRANSFER]: Transaction starts...",
        Ts + " [TRANSFER]: Transaction ends...",
        Ts + " [TRANSFER]: QUIT",
        Ts + " [TRANSFER]: Disconnected by peer !",
    }));
    // Text type: the server sends CR LF line ends, the local file has LF.
    QCOMPARE(readFile(dest + "/readme.txt"), QByteArray("one\ntwo\n"));
    QVERIFY(QFile::exists(root.filePath("pub/readme.txt")));
    QCOMPARE(agent.jobMark(), Finished);
    QVERIFY(!agent.logText().contains("secret"));
    QCOMPARE(transcript(server.commands()), QStringList({"USER bob", "PASS secret", "FEAT", "CWD /pub", "PORT", "MLSD",
                                                        "TYPE A", "PORT", "RETR readme.txt", "QUIT"}));
}

void tst_AgentRun::downloadPatternRemovesSources()
{
    QTemporaryDir root;
    const QByteArray a = pattern(70000, 1);
    QVERIFY(writeFile(root.filePath("pub/out/a.txt"), a));
    QVERIFY(writeFile(root.filePath("pub/out/b.txt"), "bee"));
    QVERIFY(writeFile(root.filePath("pub/out/c.bin"), "not matched"));
    QVERIFY(QDir(root.path()).mkpath("pub/out/d.txt"));
    PyFtpServer server;
    const quint16 port = server.start(root.path(), "bob", "secret");
    QVERIFY2(port, qPrintable(server.errorString()));

    AgentRun agent;
    const QString dest = agent.path("in");
    QDir().mkpath(dest);
    QVERIFY(agent.run(ftpJob(port, "Remove Source=1\r\n")
                      + QStringLiteral("[Files]\r\nNum=1\r\nFile1=/pub/out/*.txt\r\nDest1=%1\r\n").arg(dest)));

    QCOMPARE(agent.plainLines(), QStringList({
        "Debug: 127.0.0.1", "Debug: bob", "Debug: " + QString::number(port),
        "Debug: a.txt (70000)  " + dest + "/a.txt",
        "Debug: b.txt (3)  " + dest + "/b.txt",
        "Download [TRANSFER]: a.txt -> " + dest + "/a.txt (70000 bytes)",
        "Remove remote source file [TRANSFER]: a.txt",
        "Download [TRANSFER]: b.txt -> " + dest + "/b.txt (3 bytes)",
        "Remove remote source file [TRANSFER]: b.txt",
    }));
    QCOMPARE(readFile(dest + "/a.txt"), a);
    QCOMPARE(readFile(dest + "/b.txt"), QByteArray("bee"));
    QVERIFY(!QFile::exists(root.filePath("pub/out/a.txt")));
    QVERIFY(!QFile::exists(root.filePath("pub/out/b.txt")));
    QVERIFY(QFile::exists(root.filePath("pub/out/c.bin")));
    QCOMPARE(agent.jobMark(), Finished);
    QCOMPARE(transcript(server.commands()), QStringList({"USER bob", "PASS secret", "FEAT", "CWD /pub/out", "PORT", "MLSD",
                                                        "TYPE I", "PORT", "RETR a.txt", "DELE a.txt",
                                                        "PORT", "RETR b.txt", "DELE b.txt", "QUIT"}));
}

// Each item is fetched from its own entry's directory, also when the names are the same.
void tst_AgentRun::downloadEntriesKeepTheirDirectories()
{
    QTemporaryDir root;
    QVERIFY(writeFile(root.filePath("a/same.bin"), "from a"));
    QVERIFY(writeFile(root.filePath("b/same.bin"), "from b, longer"));
    PyFtpServer server;
    const quint16 port = server.start(root.path(), "bob", "secret");
    QVERIFY2(port, qPrintable(server.errorString()));

    AgentRun agent;
    QDir().mkpath(agent.path("ina"));
    QDir().mkpath(agent.path("inb"));
    QVERIFY(agent.run(ftpJob(port, "Remove Source=1\r\n")
                      + QStringLiteral("[Files]\r\nNum=2\r\nFile1=/a/same.bin\r\nDest1=%1\r\nFile2=/b/same.bin\r\nDest2=%2\r\n")
                            .arg(agent.path("ina"), agent.path("inb"))));

    QCOMPARE(readFile(agent.path("ina/same.bin")), QByteArray("from a"));
    QCOMPARE(readFile(agent.path("inb/same.bin")), QByteArray("from b, longer"));
    QVERIFY(!QFile::exists(root.filePath("a/same.bin")));
    QVERIFY(!QFile::exists(root.filePath("b/same.bin")));
    QCOMPARE(agent.jobMark(), Finished);
    QCOMPARE(transcript(server.commands()), QStringList({"USER bob", "PASS secret", "FEAT",
                                                        "CWD /a", "PORT", "MLSD",
                                                        "CWD /b", "PORT", "MLSD",
                                                        "CWD /a", "TYPE I", "PORT", "RETR same.bin", "DELE same.bin",
                                                        "CWD /b", "PORT", "RETR same.bin", "DELE same.bin",
                                                        "QUIT"}));
}

// An entry without a directory belongs to the login directory; after another entry's directory was
// entered, only a new login leads back there.
void tst_AgentRun::loginDirectoryEntryAfterAnother()
{
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    server.putFile("x.bin", "top");
    server.putFile("b/x.bin", "in b");

    AgentRun agent;
    QDir().mkpath(agent.path("top"));
    QDir().mkpath(agent.path("inb"));
    QVERIFY(agent.run(ftpJob(port) + QStringLiteral("[Files]\r\nNum=2\r\nFile1=x.bin\r\nDest1=%1\r\n"
                                                        "File2=/b/x.bin\r\nDest2=%2\r\n")
                                             .arg(agent.path("top"), agent.path("inb"))));

    QCOMPARE(readFile(agent.path("top/x.bin")), QByteArray("top"));
    QCOMPARE(readFile(agent.path("inb/x.bin")), QByteArray("in b"));
    QCOMPARE(agent.jobMark(), Finished);
    QCOMPARE(transcript(server.commands()), QStringList({"USER bob", "PASS secret", "FEAT", "PORT", "LIST",
                                                        "CWD /b", "PORT", "LIST", "QUIT",
                                                        "USER bob", "PASS secret", "FEAT", "TYPE I", "MDTM x.bin", "PORT", "RETR x.bin",
                                                        "CWD /b", "MDTM x.bin", "PORT", "RETR x.bin", "QUIT"}));
    VERIFY_IN_ORDER(agent.log(), QStringList({Ts + " [TRANSFER]: Disconnected !", Ts + " [TRANSFER]: USER bob",
                                              Ts + " [TRANSFER]: Disconnected by peer !"}));
}

void tst_AgentRun::uploadSingleAndPattern()
{
    QTemporaryDir root;
    QVERIFY(QDir(root.path()).mkpath("incoming"));
    QVERIFY(QDir(root.path()).mkpath("text"));
    PyFtpServer server;
    const quint16 port = server.start(root.path(), "bob", "secret");
    QVERIFY2(port, qPrintable(server.errorString()));

    AgentRun agent;
    const QString out = agent.path("out/");
    const QByteArray big = pattern(100000, 2);
    QVERIFY(writeFile(out + "one.dat", big));
    QVERIFY(writeFile(out + "two.DAT", "2"));
    QVERIFY(writeFile(out + ".hidden.dat", "hidden"));
    QVERIFY(writeFile(out + "notes.txt", "line\n"));
    QVERIFY(agent.run(ftpJob(port, "Remove Source=1\r\n")
                      + QStringLiteral("[Files]\r\nType=1\r\nNum=2\r\nFile1=%1*.dat\r\nDest1=/incoming\r\n"
                                       "File2=%1notes.txt\r\nDest2=/text\r\nTransType2=1\r\n").arg(out)));

    QCOMPARE(agent.plainLines(), QStringList({
        "Debug: 127.0.0.1", "Debug: bob", "Debug: " + QString::number(port),
        "Debug: " + out + "one.dat  /incoming/one.dat",
        "Debug: " + out + "two.DAT  /incoming/two.DAT",
        "Upload [TRANSFER]: " + out + "one.dat -> one.dat (100000 bytes)",
        "Remove local source file [TRANSFER]: " + out + "one.dat",
        "Upload [TRANSFER]: " + out + "two.DAT -> two.DAT (1 bytes)",
        "Remove local source file [TRANSFER]: " + out + "two.DAT",
        "Upload [TRANSFER]: " + out + "notes.txt -> notes.txt (5 bytes)",
        "Remove local source file [TRANSFER]: " + out + "notes.txt",
    }));
    QCOMPARE(readFile(root.filePath("incoming/one.dat")), big);
    QCOMPARE(readFile(root.filePath("incoming/two.DAT")), QByteArray("2"));
    QCOMPARE(readFile(root.filePath("text/notes.txt")), QByteArray("line\n"));
    QVERIFY(!QFile::exists(root.filePath("incoming/.hidden.dat")));
    QVERIFY(QFile::exists(out + ".hidden.dat"));
    QVERIFY(!QFile::exists(out + "one.dat"));
    QVERIFY(!QFile::exists(out + "notes.txt"));
    QCOMPARE(agent.jobMark(), Finished);
    QCOMPARE(transcript(server.commands()), QStringList({"USER bob", "PASS secret", "FEAT", "CWD /incoming", "CWD /text",
                                                        "CWD /incoming", "TYPE I", "PORT", "STOR one.dat", "SIZE one.dat",
                                                        "PORT", "STOR two.DAT", "SIZE two.DAT",
                                                        "CWD /text", "TYPE A", "PORT", "STOR notes.txt", "QUIT"}));
}

void tst_AgentRun::removalFails()
{
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    server.putFile("x.bin", "data");
    server.reply("DELE", "550 Permission denied");

    AgentRun agent;
    QDir().mkpath(agent.path("in"));
    QVERIFY(agent.run(ftpJob(port, "Remove Source=2\r\n")
                      + QStringLiteral("[Files]\r\nNum=1\r\nFile1=x.bin\r\nDest1=%1\r\n").arg(agent.path("in"))));

    VERIFY_IN_ORDER(agent.plainLines(), QStringList({"Remove remote source file [TRANSFER]: x.bin",
                                                     "Unable to remove file [TRANSFER]: x.bin"}));
    QCOMPARE(readFile(agent.path("in/x.bin")), QByteArray("data"));
    QVERIFY(server.fileExists("x.bin"));
    QCOMPARE(agent.jobMark(), Finished);
}

void tst_AgentRun::connectErrors_data()
{
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("message");
    QTest::newRow("refused") << true << QString();
    QTest::newRow("login-rejected") << false << QStringLiteral("530 Authentication failed.");
}

void tst_AgentRun::connectErrors()
{
    QFETCH(bool, refused);
    QFETCH(QString, message);
    QTemporaryDir root;
    PyFtpServer server;
    quint16 port = server.start(root.path(), "bob", "other");
    QVERIFY2(port, qPrintable(server.errorString()));
    if (refused)
        server.stop(); // nothing listens on the port any more

    AgentRun agent;
    QVERIFY(agent.run(ftpJob(port) + "[Files]\r\nNum=1\r\nFile1=x.bin\r\nDest1=/tmp\r\n"));

    QStringList errors;
    for (const QString &line : agent.log()) {
        if (line.contains(" [TRANSFER]: Connect error: "))
            errors << line.mid(line.indexOf(" [TRANSFER]: "));
    }
    QCOMPARE(errors.size(), 2);
    QCOMPARE(errors.at(0), errors.at(1));
    QVERIFY(errors.at(0).size() > int(strlen(" [TRANSFER]: Connect error: ")));
    if (!message.isEmpty())
        QCOMPARE(errors.at(0), " [TRANSFER]: Connect error: " + message);
    QVERIFY(!agent.logText().contains("Connected to"));
    QVERIFY(!agent.logText().contains("secret"));
    QVERIFY(!QFile::exists(agent.jobPath()));
}

void tst_AgentRun::typeAndNum_data()
{
    QTest::addColumn<QString>("files");
    QTest::addColumn<QString>("error");
    QTest::newRow("type-256") << "Type=256\r\nNum=1\r\nFile1=x.bin\r\n" << "Range check error";
    QTest::newRow("type-minus-1") << "Type=-1\r\nNum=1\r\nFile1=x.bin\r\n" << "Range check error";
    QTest::newRow("num-0") << "Type=0\r\nNum=0\r\nFile1=x.bin\r\n" << QString();
    QTest::newRow("no-files-section") << "" << QString();
}

void tst_AgentRun::typeAndNum()
{
    QFETCH(QString, files);
    QFETCH(QString, error);
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    server.putFile("x.bin", "data");

    AgentRun agent;
    QVERIFY(agent.run(ftpJob(port) + (files.isEmpty() ? QString() : "[Files]\r\n" + files)));

    QCOMPARE(server.commands(), QStringList({"USER bob", "PASS secret", "FEAT", "QUIT"}));
    if (error.isEmpty()) {
        QCOMPARE(agent.jobMark(), Finished);
        QVERIFY(!agent.logText().contains("Transfer error"));
    } else {
        VERIFY_IN_ORDER(agent.log(), QStringList({Ts + " [TRANSFER]: Connected to 127.0.0.1",
                                                  Ts + " [TRANSFER]: Transfer error: " + error,
                                                  Ts + " [TRANSFER]: QUIT"}));
        QVERIFY(!QFile::exists(agent.jobPath()));
    }
}

void tst_AgentRun::greetingAnd421()
{
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    // Blanks and a tab before the line end: recognised as received; the log shows the tab as '?'.
    server.setGreeting("220 Veldamark's Kestra ready \t ");
    server.reply("CWD", "421 Timeout, closing control connection");

    AgentRun agent;
    QVERIFY(agent.run(ftpJob(port) + "[Files]\r\nNum=1\r\nFile1=/pub/x.bin\r\nDest1=/tmp\r\n"));

    VERIFY_IN_ORDER(agent.log(), QStringList({
        Ts + " [TRANSFER]: 220 Veldamark's Kestra ready ? ",
        "",
        Ts + "  [Veldamark's \"Kestra\" is the remote FTP Server!]",
        Ts + " [TRANSFER]: CWD /pub",
        Ts + " [TRANSFER]: 421 Timeout, closing control connection",
        "FTP-connection was terminated (Code: 421)!",
        Ts + " [TRANSFER]: Transfer error: 421 Timeout, closing control connection",
    }));
    QCOMPARE(agent.logText().count("Veldamark's \"Kestra\""), 1);
    QVERIFY(!QFile::exists(agent.jobPath()));
}

// The control connection drops part-way; the retry logs in again, asks the size and time, finds the
// source unchanged and resumes with REST.
void tst_AgentRun::downloadCutResumes()
{
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    const QByteArray data = pattern(300000, 3);
    server.putFile("pub/data.bin", data);
    // Paced, so that the agent has taken part of the file before the cut.
    server.setPace(30000, 30);
    server.closeControlAfterBytes(120000);
    connect(&server, &FakeFtpServer::commandReceived, &server, [&server](const QString &line) {
        if (line.startsWith("REST") || server.connectionCount() > 1)
            server.closeControlAfterBytes(-1);
    });

    AgentRun agent;
    QDir().mkpath(agent.path("in"));
    QVERIFY(agent.run(ftpJob(port) + QStringLiteral("[Files]\r\nNum=1\r\nFile1=/pub/data.bin\r\nDest1=%1\r\n")
                                             .arg(agent.path("in"))));

    QCOMPARE(readFile(agent.path("in/data.bin")), data);
    const QStringList plain = agent.plainLines();
    VERIFY_IN_ORDER(plain, QStringList({"Download [TRANSFER]: data.bin -> " + agent.path("in") + "/data.bin (300000 bytes)"}));
    const qsizetype failed = plain.indexOf(QRegularExpression("^Download \\[TRANSFER\\]: \\*\\*\\* Failed  .+"));
    QVERIFY2(failed > 0, qPrintable(plain.join('\n')));
    const QStringList retry = plain.mid(failed + 1);
    QCOMPARE(retry.size(), 2);
    QCOMPARE(retry.first(), QStringLiteral("Download [TRANSFER]: Try nr. 1  data.bin"));
    VERIFY_IN_ORDER(agent.log(), QStringList({Ts + " [TRANSFER]: Disconnected by peer !",
                                              Ts + " [TRANSFER]: USER bob"}));

    const QStringList commands = transcript(server.commands());
    const qsizetype rest = commands.indexOf(QRegularExpression("^REST \\d+$"));
    QVERIFY2(rest > 0, qPrintable(commands.join(QLatin1Char('\n'))));
    const qint64 offset = commands.at(rest).mid(5).toLongLong();
    QVERIFY(offset > 0 && offset < data.size());
    QCOMPARE(retry.last(), "Download [TRANSFER]: Resuming at " + QString::number(offset) + " bytes  data.bin");
    QCOMPARE(commands.mid(rest - 8), QStringList({"USER bob", "PASS secret", "FEAT", "CWD /pub", "TYPE I", "SIZE data.bin",
                                                  "MDTM data.bin", "PORT", "REST " + QString::number(offset),
                                                  "RETR data.bin", "QUIT"}));
    QCOMPARE(agent.jobMark(), Finished);
}

// An upload cut part-way: the retry appends behind what the server kept of this run's bytes, and
// the server's size confirms the file after each store.
void tst_AgentRun::uploadCutAppends()
{
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    server.makeDirectory("in");
    const QByteArray data = pattern(400000, 4);
    server.closeDataAfter(150000);
    server.finalReply("STOR", "426 Connection closed; transfer aborted");
    connect(&server, &FakeFtpServer::commandReceived, &server, [&server](const QString &line) {
        if (line.startsWith("APPE"))
            server.clearFaults();
    });

    AgentRun agent;
    QVERIFY(writeFile(agent.path("up.bin"), data));
    QVERIFY(agent.run(ftpJob(port) + QStringLiteral("[Files]\r\nType=1\r\nNum=1\r\nFile1=%1\r\nDest1=/in\r\n")
                                             .arg(agent.path("up.bin"))));

    QCOMPARE(server.fileContent("in/up.bin"), data);
    QCOMPARE(agent.plainLines().mid(3), QStringList({
        "Upload [TRANSFER]: " + agent.path("up.bin") + " -> up.bin (400000 bytes)",
        "Upload [TRANSFER]: *** Failed  426 Connection closed; transfer aborted",
        "Upload [TRANSFER]: Try nr. 1  up.bin",
        "Upload [TRANSFER]: Resuming at 150000 bytes  up.bin",
    }));
    QCOMPARE(transcript(server.commands()), QStringList({"USER bob", "PASS secret", "FEAT", "CWD /in", "TYPE I", "PORT",
                                                        "STOR up.bin", "CWD /in", "SIZE up.bin", "PORT",
                                                        "APPE up.bin", "SIZE up.bin", "QUIT"}));
    QCOMPARE(agent.jobMark(), Finished);
}

// A server that neither tells the size nor lists: the retry stores the whole file again, and the
// final reply is the only word on the result.
void tst_AgentRun::uploadListingRefusedStartsAgain()
{
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    server.closeDataAfter(20000);
    server.finalReply("STOR", "451 Local error in processing");
    server.reply("SIZE", "502 Command not implemented");
    server.reply("LIST", "550 Listing not allowed");
    connect(&server, &FakeFtpServer::commandReceived, &server, [&server](const QString &line) {
        if (line.startsWith("STOR") && server.fileExists("up.bin")) {
            server.closeDataAfter(-1);
            server.finalReply("STOR", "226 Transfer complete");
        }
    });

    AgentRun agent;
    const QByteArray data = pattern(50000, 5);
    QVERIFY(writeFile(agent.path("up.bin"), data));
    QVERIFY(agent.run(ftpJob(port) + QStringLiteral("[Files]\r\nType=1\r\nNum=1\r\nFile1=%1\r\n").arg(agent.path("up.bin"))));

    QCOMPARE(server.fileContent("up.bin"), data);
    VERIFY_IN_ORDER(agent.plainLines(), QStringList({"Upload [TRANSFER]: *** Failed  451 Local error in processing",
                                                     "Upload [TRANSFER]: Try nr. 1  up.bin"}));
    QCOMPARE(transcript(server.commands()).mid(3), QStringList({"TYPE I", "PORT", "STOR up.bin",
                                                                "SIZE up.bin", "PORT", "LIST",
                                                                "PORT", "STOR up.bin", "SIZE up.bin", "PORT", "LIST",
                                                                "QUIT"}));
    QCOMPARE(agent.jobMark(), Finished);
}

// Re-dial asked for without a dial-up entry: the file is given up and the job is not marked finished.
void tst_AgentRun::dialupWithoutService()
{
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    server.putFile("a.bin", "aaa");
    server.putFile("b.bin", "bbb");
    server.replyTimes("RETR", 1, "550 Busy");

    AgentRun agent;
    QDir().mkpath(agent.path("in"));
    QVERIFY(agent.run(ftpJob(port) + QStringLiteral("[DIALUP]\r\nActive=1\r\nUser=dialer\r\nPassword=dialsecret\r\n"
                                                        "[Files]\r\nNum=2\r\nFile1=a.bin\r\nDest1=%1\r\nFile2=b.bin\r\nDest2=%1\r\n")
                                             .arg(agent.path("in"))));

    QCOMPARE(agent.plainLines().mid(3), QStringList({
        "Debug: a.bin (3)  " + agent.path("in") + "/a.bin",
        "Debug: b.bin (3)  " + agent.path("in") + "/b.bin",
        "Download [TRANSFER]: a.bin -> " + agent.path("in") + "/a.bin (3 bytes)",
        "Download [TRANSFER]: *** Failed  550 Busy",
        "Re-Dial [TRANSFER]: Could not dial - No dialup information provided !",
    }));
    QVERIFY(!agent.logText().contains("secret"));
    QVERIFY(!QFile::exists(agent.path("in/b.bin")));
    QVERIFY(!QFile::exists(agent.jobPath()));
}

void tst_AgentRun::reachKeysRefused_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("error");
    QTest::newRow("tls-unknown") << "TLS=starttls\r\n" << "[FTP] TLS=starttls: use explicit, implicit or nothing";
    QTest::newRow("tls-yes") << "TLS=1\r\n" << "[FTP] TLS=1: use explicit, implicit or nothing";
    QTest::newRow("fingerprint-short") << "TLS=explicit\r\nTLSFingerprint=AB:CD:EF\r\n"
                                       << "[FTP] TLSFingerprint=AB:CD:EF: not a SHA-256 fingerprint (64 hex digits, colons optional)";
}

// A TLS setting the agent cannot follow ends the job before it connects, naming the key.
void tst_AgentRun::reachKeysRefused()
{
    QFETCH(QString, keys);
    QFETCH(QString, error);
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);

    AgentRun agent;
    QVERIFY(agent.run(ftpJob(port, keys) + "[Files]\r\nNum=1\r\nFile1=x.bin\r\nDest1=/tmp\r\n"));

    VERIFY_IN_ORDER(agent.log(), QStringList{Ts + " [TRANSFER]: Connect error: " + error});
    QCOMPARE(server.connectionCount(), 0);
    QVERIFY(!QFile::exists(agent.jobPath()));
}

// Implicit TLS without a port goes to 990; the job's own port wins otherwise.
void tst_AgentRun::implicitTlsDefaultPort()
{
    AgentRun agent;
    QVERIFY(agent.run(QStringLiteral("[FTP]\r\nHost=127.0.0.1\r\nUserID=bob\r\nPassword=secret\r\nTLS=implicit\r\n"
                                     "TimeOut=3000\r\n[Files]\r\nNum=1\r\nFile1=x.bin\r\nDest1=/tmp\r\n")));
    QCOMPARE(agent.plainLines().mid(0, 3), (QStringList{"Debug: 127.0.0.1", "Debug: bob", "Debug: 990"}));
}

// Passive=1: the agent asks for the data connection with EPSV and opens it itself.
void tst_AgentRun::passiveJob()
{
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    server.putFile("a.bin", pattern(70000, 3));

    AgentRun agent;
    const QString dest = agent.path("in");
    QDir().mkpath(dest);
    QVERIFY(agent.run(ftpJob(port, "Passive=1\r\n")
                      + QStringLiteral("[Files]\r\nNum=1\r\nFile1=a.bin\r\nDest1=%1\r\n").arg(dest)));

    QCOMPARE(readFile(dest + "/a.bin"), pattern(70000, 3));
    QCOMPARE(agent.jobMark(), Finished);
    QCOMPARE(server.commands(), QStringList({"USER bob", "PASS secret", "FEAT", "EPSV", "LIST", "TYPE I", "MDTM a.bin", "EPSV",
                                             "RETR a.bin", "QUIT"}));
    VERIFY_IN_ORDER(agent.log(), QStringList({Ts + " [TRANSFER]: EPSV", Ts + " [TRANSFER]: RETR a.bin"}));
}

void tst_AgentRun::tlsJobs_data()
{
    QTest::addColumn<RealFtpServer::Kind>("kind");
    QTest::addColumn<QString>("keys");
    QTest::newRow("explicit-active") << RealFtpServer::Kind::PyftpdlibExplicitTls << "TLS=explicit\r\n";
    QTest::newRow("explicit-passive") << RealFtpServer::Kind::PyftpdlibExplicitTls << "TLS=explicit\r\nPassive=1\r\n";
    QTest::newRow("implicit-active") << RealFtpServer::Kind::PyftpdlibImplicitTls << "TLS=Implicit\r\n";
}

// FTPS jobs with the server's certificate pinned: a download and an upload, the password nowhere
// in the log.
void tst_AgentRun::tlsJobs()
{
    QFETCH(RealFtpServer::Kind, kind);
    QFETCH(QString, keys);
    RealFtpServer server;
    QVERIFY2(server.start(kind), qPrintable(server.errorString()));
    server.putFile("down.bin", pattern(200000, 5));

    for (const bool upload : {false, true}) {
        AgentRun agent;
        const QString local = agent.path("local");
        QVERIFY(writeFile(local + "/up.bin", pattern(150000, 6)));
        const QString files = upload ? QStringLiteral("Type=1\r\nNum=1\r\nFile1=%1/up.bin\r\n").arg(local)
                                     : QStringLiteral("Num=1\r\nFile1=down.bin\r\nDest1=%1\r\n").arg(local);
        QVERIFY(agent.run(QStringLiteral("[FTP]\r\nHost=127.0.0.1\r\nPort=%1\r\nUserID=%2\r\nPassword=%3\r\n")
                              .arg(server.port())
                              .arg(server.user(), server.password())
                          + keys + "TLSFingerprint=" + server.certificateFingerprint() + "\r\n[Files]\r\n" + files));

        QCOMPARE(agent.jobMark(), Finished);
        if (upload)
            QCOMPARE(server.fileContent("up.bin"), pattern(150000, 6));
        else
            QCOMPARE(readFile(local + "/down.bin"), pattern(200000, 5));
        VERIFY_IN_ORDER(agent.log(), QStringList({Ts + " [TRANSFER]: PBSZ 0", Ts + " [TRANSFER]: PROT P",
                                                  Ts + " [TRANSFER]: Connected to 127.0.0.1"}));
        QCOMPARE(agent.logText().contains(" [TRANSFER]: AUTH TLS"), server.tls() == RealFtpServer::Tls::Explicit);
        QVERIFY(!agent.logText().contains(server.password()));
    }
}

QTEST_GUILESS_MAIN(tst_AgentRun)
#include "tst_agentrun.moc"
