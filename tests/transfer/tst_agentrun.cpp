// The built agent end to end: job files against a real FTP server and the scripted one; the log
// word for word (timestamps matched loosely), the files, the job path and the server's transcript.
#include "tests/support/agentprocess.h"
#include "tests/support/fakeftpserver.h"
#include "tests/support/pyftpdserver.h"
#include "tests/support/realftpserver.h"
#include "tests/support/testfiles.h"
#include "tests/support/testjob.h"
#include "tests/support/testpaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QStandardPaths>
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
    QString path(const QString &name) const { return m_folder.path(name); }
    QString jobPath() const { return m_folder.jobPath(); }

    // Runs the agent on the job text; false when it did not start, crashed or did not end in time.
    // What it wrote to standard error goes into the test's output.
    // launcher: a program and its arguments that run the agent (a tracer).
    bool run(const QString &job, int timeoutMs = 60000, const QStringList &launcher = {})
    {
        if (!m_folder.isValid() || !writeFile(jobPath(), job.toUtf8()))
            return false;
        const QProcessEnvironment env = launcher.isEmpty() ? m_folder.environment() : withoutLeakCheck(m_folder.environment());
        const AgentExit exit = m_folder.run({jobPath()}, env, {}, timeoutMs, launcher);
        if (!exit.err.isEmpty())
            qWarning().noquote() << exit.err;
        return exit.status >= 0;
    }

    QStringList log() const { return logText().split(QStringLiteral("\r\n")); }
    QString logText() const { return QString::fromUtf8(readFile(m_folder.logPath())); }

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
    AgentFolder m_folder;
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

// The server a job of the table runs against.
enum class ServerKind {
    Real,     // pyftpdlib
    Scripted, // the scripted server, with the row's replies
};

// A reply the scripted server gives to a command: always, or the first times times.
struct ScriptedReply
{
    QByteArray command;
    QByteArray reply;
    int times = -1;
};

// Paths with their content: %L/ in the agent's folder, %R/ on the server; a path that ends in "/"
// is a folder.
using Files = QMap<QString, QByteArray>;

// What a job of the table leaves, with %L, %R and %P (the server's port) in its texts. An empty
// list is not compared.
struct Outcome
{
    QStringList plain = {};        // the log's lines without a timestamp, all of them
    QStringList plainInOrder = {}; // some of those, in this order
    QStringList logInOrder = {};   // log lines, {ts} for a timestamp, in this order
    QStringList transcript = {};   // the server's commands, PORT without its argument
    Files files = {};              // what these paths hold afterwards
    QStringList absent = {};       // paths that no longer or never exist
    bool finished = true;          // the completion mark, else no job path
};

} // namespace

Q_DECLARE_METATYPE(ServerKind)
Q_DECLARE_METATYPE(ScriptedReply)
Q_DECLARE_METATYPE(Outcome)

class tst_AgentRun : public QObject
{
    Q_OBJECT

private slots:
    void jobs_data();
    void jobs();
    void killThenReRun();
    void connectErrors_data();
    void connectErrors();
    void typeAndNum_data();
    void typeAndNum();
    void greetingAnd421();
    void downloadCutResumes();
    void uploadCutAppends();
    void uploadListingRefusedStartsAgain();
    void reachKeysRefused_data();
    void reachKeysRefused();
    void implicitTlsDefaultPort();
    void tlsJobs_data();
    void tlsJobs();
    void commandsLeaveTogether();
};

void tst_AgentRun::jobs_data()
{
    QTest::addColumn<ServerKind>("server");
    QTest::addColumn<Files>("before");
    QTest::addColumn<QList<ScriptedReply>>("replies");
    QTest::addColumn<QString>("job");
    QTest::addColumn<Outcome>("outcome");

    const QStringList settings{"Debug: 127.0.0.1", "Debug: bob", "Debug: %P"};
    QTest::newRow("download-single-text")
        << ServerKind::Real << Files{{"%R/pub/readme.txt", "one\ntwo\n"}, {"%L/in/", {}}} << QList<ScriptedReply>()
        << "[Files]\r\nType=0\r\nNum=1\r\nFile1=/pub/readme.txt\r\nDest1=%L/in\r\nTransType1=1\r\n"
        << Outcome{
               .plain = settings + QStringList{"Debug: readme.txt (8)  %L/in/readme.txt",
                                               "Download [TRANSFER]: readme.txt -> %L/in/readme.txt (8 bytes)"},
               .logInOrder = {"{ts} [TRANSFER]: Connected to 127.0.0.1", "{ts} [TRANSFER]: CWD /pub", "{ts} [TRANSFER]: TYPE A",
                              "{ts} [TRANSFER]: Transaction starts...", "{ts} [TRANSFER]: Transaction ends...",
                              "{ts} [TRANSFER]: QUIT", "{ts} [TRANSFER]: Disconnected by peer !"},
               .transcript = {"USER bob", "PASS secret", "FEAT", "OPTS UTF8 ON", "CWD /pub", "TYPE A", "PORT", "MLSD", "PORT", "RETR readme.txt",
                              "TYPE I", "SIZE readme.txt", "TYPE A", "QUIT"},
               // Text type: the server sends CR LF line ends, the local file has LF.
               .files = {{"%L/in/readme.txt", "one\ntwo\n"}, {"%R/pub/readme.txt", "one\ntwo\n"}},
           };
    QTest::newRow("download-pattern-removes-sources")
        << ServerKind::Real
        << Files{{"%R/pub/out/a.txt", pattern(70000, 1)}, {"%R/pub/out/b.txt", "bee"}, {"%R/pub/out/c.bin", "not matched"},
                 {"%R/pub/out/d.txt/", {}}, {"%L/in/", {}}}
        << QList<ScriptedReply>() << "Remove Source=1\r\n[Files]\r\nNum=1\r\nFile1=/pub/out/*.txt\r\nDest1=%L/in\r\n"
        << Outcome{
               .plain = settings + QStringList{"Debug: a.txt (70000)  %L/in/a.txt", "Debug: b.txt (3)  %L/in/b.txt",
                                               "Download [TRANSFER]: a.txt -> %L/in/a.txt (70000 bytes)",
                                               "Download [TRANSFER]: b.txt -> %L/in/b.txt (3 bytes)",
                                               "Remove remote source file [TRANSFER]: a.txt",
                                               "Remove remote source file [TRANSFER]: b.txt"},
               // The sources are looked at again and removed together once both copies are on disk.
               .transcript = {"USER bob", "PASS secret", "FEAT", "OPTS UTF8 ON", "CWD /pub/out", "TYPE I", "PORT", "MLSD", "PORT",
                              "RETR a.txt", "PORT", "RETR b.txt", "MLST a.txt", "MLST b.txt",
                              "DELE a.txt", "DELE b.txt", "QUIT"},
               .files = {{"%L/in/a.txt", pattern(70000, 1)}, {"%L/in/b.txt", "bee"}, {"%R/pub/out/c.bin", "not matched"}},
               .absent = {"%R/pub/out/a.txt", "%R/pub/out/b.txt"},
           };
    // Each item is fetched from its own entry's directory, also when the names are the same.
    QTest::newRow("entries-keep-their-directories")
        << ServerKind::Real
        << Files{{"%R/a/same.bin", "from a"}, {"%R/b/same.bin", "from b, longer"}, {"%L/ina/", {}}, {"%L/inb/", {}}}
        << QList<ScriptedReply>()
        << "Remove Source=1\r\n[Files]\r\nNum=2\r\nFile1=/a/same.bin\r\nDest1=%L/ina\r\nFile2=/b/same.bin\r\nDest2=%L/inb\r\n"
        << Outcome{
               .transcript = {"USER bob", "PASS secret", "FEAT", "OPTS UTF8 ON", "CWD /a", "TYPE I", "PORT", "MLSD", "CWD /b", "PORT", "MLSD",
                              "CWD /a", "PORT", "RETR same.bin", "MLST same.bin", "DELE same.bin",
                              "CWD /b", "PORT", "RETR same.bin", "MLST same.bin", "DELE same.bin", "QUIT"},
               .files = {{"%L/ina/same.bin", "from a"}, {"%L/inb/same.bin", "from b, longer"}},
               .absent = {"%R/a/same.bin", "%R/b/same.bin"},
           };
    QTest::newRow("upload-single-and-pattern")
        << ServerKind::Real
        << Files{{"%R/incoming/", {}}, {"%R/text/", {}}, {"%L/out/one.dat", pattern(100000, 2)}, {"%L/out/two.DAT", "2"},
                 {"%L/out/.hidden.dat", "hidden"}, {"%L/out/notes.txt", "line\n"}}
        << QList<ScriptedReply>()
        << "Remove Source=1\r\n[Files]\r\nType=1\r\nNum=2\r\nFile1=%L/out/*.dat\r\nDest1=/incoming\r\n"
           "File2=%L/out/notes.txt\r\nDest2=/text\r\nTransType2=1\r\n"
        << Outcome{
               .plain = settings + QStringList{"Debug: %L/out/one.dat  /incoming/one.dat", "Debug: %L/out/two.DAT  /incoming/two.DAT",
                                               "Upload [TRANSFER]: %L/out/one.dat -> one.dat (100000 bytes)",
                                               "Remove local source file [TRANSFER]: %L/out/one.dat",
                                               "Upload [TRANSFER]: %L/out/two.DAT -> two.DAT (1 bytes)",
                                               "Remove local source file [TRANSFER]: %L/out/two.DAT",
                                               "Upload [TRANSFER]: %L/out/notes.txt -> notes.txt (5 bytes)",
                                               "Remove local source file [TRANSFER]: %L/out/notes.txt"},
               .transcript = {"USER bob", "PASS secret", "FEAT", "OPTS UTF8 ON", "CWD /incoming", "TYPE I", "CWD /text", "TYPE A", "CWD /incoming",
                              "TYPE I", "PORT",
                              "STOR one.dat", "SIZE one.dat", "PORT", "STOR two.DAT", "SIZE two.DAT",
                              "CWD /text", "TYPE A", "PORT", "STOR notes.txt", "TYPE I", "SIZE notes.txt", "TYPE A", "QUIT"},
               .files = {{"%R/incoming/one.dat", pattern(100000, 2)}, {"%R/incoming/two.DAT", "2"}, {"%R/text/notes.txt", "line\n"},
                         {"%L/out/.hidden.dat", "hidden"}},
               .absent = {"%R/incoming/.hidden.dat", "%L/out/one.dat", "%L/out/notes.txt"},
           };
    // An entry without a directory belongs to the login directory; after another entry's directory
    // was entered, only a new login leads back there.
    QTest::newRow("login-directory-after-another")
        << ServerKind::Scripted << Files{{"%R/x.bin", "top"}, {"%R/b/x.bin", "in b"}, {"%L/top/", {}}, {"%L/inb/", {}}}
        << QList<ScriptedReply>() << "[Files]\r\nNum=2\r\nFile1=x.bin\r\nDest1=%L/top\r\nFile2=/b/x.bin\r\nDest2=%L/inb\r\n"
        << Outcome{
               .logInOrder = {"{ts} [TRANSFER]: Disconnected !", "{ts} [TRANSFER]: USER bob", "{ts} [TRANSFER]: Disconnected by peer !"},
               .transcript = {"USER bob", "PASS secret", "FEAT", "PORT", "LIST", "CWD /b", "TYPE I", "PORT", "LIST", "QUIT",
                              "USER bob", "PASS secret", "FEAT", "TYPE I", "MDTM x.bin", "PORT", "RETR x.bin",
                              "CWD /b", "MDTM x.bin", "PORT", "RETR x.bin", "QUIT"},
               .files = {{"%L/top/x.bin", "top"}, {"%L/inb/x.bin", "in b"}},
           };
    QTest::newRow("removal-fails")
        << ServerKind::Scripted << Files{{"%R/x.bin", "data"}, {"%L/in/", {}}}
        << QList<ScriptedReply>{{"DELE", "550 Permission denied"}}
        << "Remove Source=2\r\n[Files]\r\nNum=1\r\nFile1=x.bin\r\nDest1=%L/in\r\n"
        << Outcome{
               .plainInOrder = {"Remove remote source file [TRANSFER]: x.bin", "Unable to remove file [TRANSFER]: x.bin"},
               .files = {{"%L/in/x.bin", "data"}, {"%R/x.bin", "data"}},
           };
    // Passive=1: the agent asks for the data connection with EPSV and opens it itself.
    QTest::newRow("passive")
        << ServerKind::Scripted << Files{{"%R/a.bin", pattern(70000, 3)}, {"%L/in/", {}}} << QList<ScriptedReply>()
        << "Passive=1\r\n[Files]\r\nNum=1\r\nFile1=a.bin\r\nDest1=%L/in\r\n"
        << Outcome{
               .logInOrder = {"{ts} [TRANSFER]: EPSV", "{ts} [TRANSFER]: RETR a.bin"},
               .transcript = {"USER bob", "PASS secret", "FEAT", "EPSV", "LIST", "TYPE I", "MDTM a.bin", "EPSV", "RETR a.bin", "QUIT"},
               .files = {{"%L/in/a.bin", pattern(70000, 3)}},
           };
    // Re-dial asked for without a dial-up entry: the file is given up and the job is not marked finished.
    QTest::newRow("dialup-without-service")
        << ServerKind::Scripted << Files{{"%R/a.bin", "aaa"}, {"%R/b.bin", "bbb"}, {"%L/in/", {}}}
        << QList<ScriptedReply>{{"RETR", "550 Busy", 1}}
        << "[DIALUP]\r\nActive=1\r\nUser=dialer\r\nPassword=dialsecret\r\n"
           "[Files]\r\nNum=2\r\nFile1=a.bin\r\nDest1=%L/in\r\nFile2=b.bin\r\nDest2=%L/in\r\n"
        << Outcome{
               .plain = settings + QStringList{"Debug: a.bin (3)  %L/in/a.bin", "Debug: b.bin (3)  %L/in/b.bin",
                                               "Download [TRANSFER]: a.bin -> %L/in/a.bin (3 bytes)",
                                               "Download [TRANSFER]: *** Failed  550 Busy",
                                               "Re-Dial [TRANSFER]: Could not dial - No dialup information provided !"},
               .absent = {"%L/in/b.bin"},
               .finished = false,
           };
}

// A job against a real server or the scripted one: the log's plain lines, its timestamped lines,
// the server's transcript, the files on both sides and the completion mark; the password never in
// the log.
void tst_AgentRun::jobs()
{
    QFETCH(ServerKind, server);
    QFETCH(Files, before);
    QFETCH(QList<ScriptedReply>, replies);
    QFETCH(QString, job);
    QFETCH(Outcome, outcome);
    QTemporaryDir realRoot;
    PyFtpServer real;
    FakeFtpServer scripted;
    const QString root = server == ServerKind::Real ? realRoot.path() : scripted.rootPath();
    AgentRun agent;
    const QString folder = QFileInfo(agent.jobPath()).absolutePath();
    quint16 port = 0;
    const auto expand = [&](QString text) {
        return text.replace("%L", folder).replace("%R", root).replace("%P", QString::number(port));
    };
    for (auto file = before.cbegin(); file != before.cend(); ++file) {
        const QString path = expand(file.key());
        QVERIFY(path.endsWith('/') ? QDir().mkpath(path) : writeFile(path, file.value()));
    }
    if (server == ServerKind::Real) {
        port = real.start(root, "bob", "secret");
        QVERIFY2(port, qPrintable(real.errorString()));
    } else {
        port = scripted.start();
        QVERIFY(port);
        for (const ScriptedReply &reply : replies) {
            if (reply.times < 0)
                scripted.reply(reply.command, reply.reply);
            else
                scripted.replyTimes(reply.command, reply.times, reply.reply);
        }
    }

    QVERIFY(agent.run(ftpJob(port, expand(job))));

    const auto expanded = [&](QStringList lines) {
        for (QString &line : lines)
            line = expand(line);
        return lines;
    };
    if (!outcome.plain.isEmpty())
        QCOMPARE(agent.plainLines(), expanded(outcome.plain));
    VERIFY_IN_ORDER(agent.plainLines(), expanded(outcome.plainInOrder));
    VERIFY_IN_ORDER(agent.log(), expanded(outcome.logInOrder));
    if (!outcome.transcript.isEmpty())
        QCOMPARE(transcript(server == ServerKind::Real ? real.commands() : scripted.commands()), outcome.transcript);
    for (auto file = outcome.files.cbegin(); file != outcome.files.cend(); ++file)
        QCOMPARE(readFile(expand(file.key())), file.value());
    for (const QString &path : outcome.absent)
        QVERIFY2(!QFileInfo::exists(expand(path)), qPrintable(expand(path)));
    QCOMPARE(agent.jobMark(), outcome.finished ? Finished : QByteArray());
    if (!outcome.finished)
        QVERIFY(!QFile::exists(agent.jobPath()));
    QVERIFY(!agent.logText().contains("secret"));
}

// The agent killed in the middle of a Remove Source=1 job, as it asks for its third file; the re-run
// with Skip=unchanged fetches only what the killed run had not delivered, and every source goes.
void tst_AgentRun::killThenReRun()
{
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    const QStringList names{"a.bin", "b.bin", "c.bin", "d.bin"};
    for (const QString &name : names)
        server.putFile("in/" + name, pattern(3000, 5) + name.toUtf8());
    AgentFolder folder;
    QVERIFY(folder.isValid());
    QVERIFY(QDir().mkpath(folder.path("local")));
    const QByteArray job = ftpJob(port, QStringLiteral("KeepTime=1\r\nSkip=unchanged\r\nRemove Source=1\r\n[Files]\r\nNum=1\r\n"
                                                       "File1=/in/*.bin\r\nDest1=%1\r\n").arg(folder.path("local")))
                               .toUtf8();

    QVERIFY(writeFile(folder.jobPath(), job));
    // The kill comes before any source is removed: at RETR c.bin, or, where the batch of removals
    // went out first (a machine slow enough for its age to pass), at its first DELE, which the
    // server never carries out.
    server.closeControlAfter("DELE");
    const AgentExit killed = folder.run({folder.jobPath()}, folder.environment(), [&](QProcess &agent) {
        QObject::connect(&server, &FakeFtpServer::commandReceived, &agent, [&agent](const QString &line) {
            if (line == QLatin1String("RETR c.bin") || line.startsWith(QLatin1String("DELE ")))
                agent.kill();
        });
    });
    QCOMPARE(killed.status, -1);
    QStringList delivered;
    for (const QString &name : names) {
        if (QFileInfo::exists(folder.path("local/" + name)))
            delivered << name;
    }
    QCOMPARE(delivered, QStringList({"a.bin", "b.bin"}));
    // No source went: the delivered files' sources are still there.
    QVERIFY(server.fileExists("in/a.bin") && server.fileExists("in/b.bin"));
    server.clearFaults();
    server.clearCommands();

    QVERIFY(writeFile(folder.jobPath(), job));
    QCOMPARE(folder.run({folder.jobPath()}, folder.environment()).status, 0);
    QCOMPARE(server.commands().filter(QRegularExpression("^RETR ")), QStringList({"RETR c.bin", "RETR d.bin"}));
    for (const QString &name : names) {
        QCOMPARE(readFile(folder.path("local/" + name)), pattern(3000, 5) + name.toUtf8());
        QVERIFY2(!server.fileExists("in/" + name), qPrintable(name));
    }
    QCOMPARE(readFile(folder.jobPath()), Finished);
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
// source unchanged and resumes with REST from 64 KiB before the partial file's end, the overlap it
// compares and does not write again.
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
    const qint64 offset = commands.at(rest).mid(5).toLongLong() + 65536;
    QVERIFY(offset > 65536 && offset < data.size());
    QCOMPARE(retry.last(), "Download [TRANSFER]: Resuming at " + QString::number(offset) + " bytes  data.bin");
    QCOMPARE(commands.mid(rest - 8), QStringList({"USER bob", "PASS secret", "FEAT", "CWD /pub", "TYPE I", "SIZE data.bin",
                                                  "MDTM data.bin", "PORT", "REST " + QString::number(offset - 65536),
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

void tst_AgentRun::reachKeysRefused_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("error");
    QTest::newRow("tls-unknown") << "TLS=starttls\r\n" << "[FTP] TLS=starttls: not understood, use explicit, implicit or nothing";
    QTest::newRow("tls-yes") << "TLS=1\r\n" << "[FTP] TLS=1: not understood, use explicit, implicit or nothing";
    QTest::newRow("fingerprint-short") << "TLS=explicit\r\nTLSFingerprint=AB:CD:EF\r\n"
                                       << "[FTP] TLSFingerprint=AB:CD:EF: not understood, use a SHA-256 fingerprint (64 hex digits, colons optional)";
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

// On a slow link every write costs: the control socket has no Nagle's delay, and the commands the
// agent writes before it waits leave in one write (USER with PASS, PORT with RETR).
void tst_AgentRun::commandsLeaveTogether()
{
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (strace.isEmpty())
        QSKIP("strace is not installed");
    RealFtpServer server;
    QVERIFY2(server.start(RealFtpServer::Kind::PureFtpd), qPrintable(server.errorString()));
    server.putFile("a.bin", pattern(3000, 1));
    server.putFile("b.bin", pattern(5000, 2));
    AgentRun agent;
    const QString local = agent.path("local");
    QVERIFY(QDir().mkpath(local));
    const QString calls = agent.path("calls.txt");
    QVERIFY(agent.run(QStringLiteral("[FTP]\r\nHost=127.0.0.1\r\nPort=%1\r\nUserID=%2\r\nPassword=%3\r\n"
                                     "[Files]\r\nNum=1\r\nFile1=/*.bin\r\nDest1=%4\r\n")
                          .arg(server.port())
                          .arg(server.user(), server.password(), local),
                      60000, {strace, "-f", "-qq", "-s", "256", "-e", "trace=setsockopt,write,sendto,sendmsg", "-o", calls}));
    QCOMPARE(agent.jobMark(), Finished);
    QCOMPARE(readFile(local + "/b.bin"), pattern(5000, 2));

    const QString trace = QString::fromUtf8(readFile(calls));
    QVERIFY2(trace.contains(QRegularExpression(QStringLiteral("setsockopt\\(\\d+, SOL_TCP, TCP_NODELAY, \\[1\\]"))),
             qPrintable(trace));
    // strace shows a written CR LF as the four characters \r\n.
    for (const char *together : {"USER [^\\\\]+\\\\r\\\\nPASS ", "PORT [0-9,]+\\\\r\\\\nRETR a\\.bin",
                                 "PORT [0-9,]+\\\\r\\\\nRETR b\\.bin"})
        QVERIFY2(trace.contains(QRegularExpression(QString::fromLatin1(together))), together);
}

QTEST_GUILESS_MAIN(tst_AgentRun)
#include "tst_agentrun.moc"
