// The built agent's --report: a JSON line for each file as it ends and one for the run, each line
// whole also when the agent is killed, the file replaced in one rename, a report that cannot be
// written failing the run before it reads the job.
#include "platform/pumpwait.h"
#include "tests/support/agentprocess.h"
#include "tests/support/fakeftpserver.h"
#include "tests/support/testfiles.h"
#include "tests/support/testjob.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <csignal>
#include <unistd.h>

namespace {

const QByteArray OffersSha256 = "211-Features:\r\n MDTM\r\n HASH SHA-256*;MD5\r\n SIZE\r\n211 End";
const QByteArray Data = pattern(100000, 7);

// What a file's report line should say.
struct Expected
{
    QString name;
    QString result;
    int attempts = 1;
    int hash = -1; // -1: none; 0: did not match; 1: matched
    bool resumed = false;
};

struct ReportCase
{
    bool upload = false;
    QStringList names;          // served from /pub (downloads) or found in out/ (uploads)
    QString more = {};          // further [FTP] keys
    QByteArray feat = {};       // the server's FEAT reply; empty: refused
    QByteArray hashReply = {};  // every HASH reply; empty: the right one
    qint64 cutAfterBytes = -1;  // the control connection drops once, after these bytes
    QList<Expected> expected;
    int status = 0;
};

// Every line of the report parsed; a line that is not whole JSON fails.
QList<QJsonObject> reportLines(const QString &path)
{
    const QByteArray text = readFile(path);
    if (!text.isEmpty() && !text.endsWith('\n'))
        qWarning("the report does not end with a line end");
    QList<QJsonObject> lines;
    for (const QByteArray &line : text.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            qWarning("not a JSON object: %s", line.constData());
            return {};
        }
        lines << document.object();
    }
    return lines;
}

} // namespace

Q_DECLARE_METATYPE(ReportCase)

class tst_RunReport : public QObject
{
    Q_OBJECT

private slots:
    void outcomes_data();
    void outcomes();
    void killedMidway();
    void replacedInOneRename();
    void noJob();
    void unwritable();
};

void tst_RunReport::outcomes_data()
{
    QTest::addColumn<ReportCase>("c");
    const QByteArray wrong = "213 SHA-256 0-100000 " + QByteArray(64, '0') + " a.bin";
    QTest::newRow("arrived-hashed") << ReportCase{
        .names = {"a.bin", "b.bin"},
        .feat = OffersSha256,
        .expected = {{.name = "a.bin", .result = "arrived", .hash = 1}, {.name = "b.bin", .result = "arrived", .hash = 1}},
    };
    QTest::newRow("given-up-then-not-started") << ReportCase{
        .names = {"a.bin", "b.bin"},
        .more = "MaxTries=1\r\n",
        .feat = OffersSha256,
        .hashReply = wrong,
        .expected = {{.name = "a.bin", .result = "given-up", .hash = 0}, {.name = "b.bin", .result = "not-started", .attempts = 0}},
        .status = 1,
    };
    QTest::newRow("resumed") << ReportCase{
        .names = {"a.bin"},
        .cutAfterBytes = 40000,
        .expected = {{.name = "a.bin", .result = "arrived", .attempts = 2, .resumed = true}},
    };
    QTest::newRow("upload") << ReportCase{
        .upload = true,
        .names = {"u.bin"},
        .expected = {{.name = "u.bin", .result = "arrived"}},
    };
    // Sources written just now, MinAge an hour: left for a later run, the run a success all the same.
    QTest::newRow("left-download") << ReportCase{
        .names = {"a.bin"},
        .more = "MinAge=3600\r\n",
        .expected = {{.name = "a.bin", .result = "left", .attempts = 0}},
    };
    QTest::newRow("left-upload") << ReportCase{
        .upload = true,
        .names = {"u.bin"},
        .more = "MinAge=3600\r\n",
        .expected = {{.name = "u.bin", .result = "left", .attempts = 0}},
    };
}

void tst_RunReport::outcomes()
{
    QFETCH(ReportCase, c);
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    AgentFolder folder;
    QVERIFY(folder.isValid());
    QDir().mkpath(folder.path("in"));
    QDir().mkpath(folder.path("out"));
    server.makeDirectory("pub");
    QString files = QStringLiteral("[Files]\r\nType=%1\r\nNum=%2\r\n").arg(c.upload ? 1 : 0).arg(c.names.size());
    for (qsizetype i = 0; i < c.names.size(); ++i) {
        const QString &name = c.names.at(i);
        const QString n = QString::number(i + 1);
        if (c.upload) {
            QVERIFY(writeFile(folder.path("out/" + name), Data));
            files += "File" + n + "=" + folder.path("out/" + name) + "\r\nDest" + n + "=/pub\r\n";
        } else {
            server.putFile("pub/" + name, Data);
            files += "File" + n + "=/pub/" + name + "\r\nDest" + n + "=" + folder.path("in") + "\r\n";
        }
    }
    if (!c.feat.isEmpty())
        server.reply("FEAT", c.feat);
    if (!c.hashReply.isEmpty())
        server.reply("HASH", c.hashReply);
    if (c.cutAfterBytes >= 0) {
        server.setPace(20000, 20);
        server.closeControlAfterBytes(c.cutAfterBytes);
        connect(&server, &FakeFtpServer::commandReceived, &server, [&server](const QString &) {
            if (server.connectionCount() > 1)
                server.closeControlAfterBytes(-1);
        });
    }
    QVERIFY(writeFile(folder.jobPath(), (ftpJob(port, c.more) + files).toUtf8()));
    const QString report = folder.path("report.jsonl");
    const AgentExit exit = folder.run({"--report", report, folder.jobPath()}, folder.environment());
    QCOMPARE(exit.status, c.status);

    const QList<QJsonObject> lines = reportLines(report);
    QCOMPARE(lines.size(), c.expected.size() + 1);
    QHash<QString, int> tally;
    for (qsizetype i = 0; i < c.expected.size(); ++i) {
        const Expected &want = c.expected.at(i);
        const QJsonObject &line = lines.at(i);
        ++tally[want.result];
        QCOMPARE(line.value("version").toInt(), 1);
        QCOMPARE(line.value("type").toString(), "file");
        QCOMPARE(line.value("name").toString(), want.name);
        QCOMPARE(line.value("direction").toString(), c.upload ? "upload" : "download");
        QCOMPARE(line.value("local").toString(), folder.path((c.upload ? "out/" : "in/") + want.name));
        QCOMPARE(line.value("remote").toString(), "/pub/" + want.name);
        QCOMPARE(line.value("bytes").toInteger(), Data.size());
        QCOMPARE(line.value("result").toString(), want.result);
        QCOMPARE(line.value("attempts").toInt(), want.attempts);
        QCOMPARE(line.value("resumed_from").toInteger() > 0, want.resumed);
        QVERIFY(line.value("seconds").toDouble() >= 0);
        const QJsonValue hash = line.value("hash");
        if (want.hash < 0) {
            QVERIFY(hash.isNull());
        } else {
            QCOMPARE(hash.toObject().value("algorithm").toString(), "SHA-256");
            QCOMPARE(hash.toObject().value("matched").toBool(), want.hash == 1);
        }
    }

    // The run's line: its counts agree with the file lines and with the log.
    const QJsonObject run = lines.last();
    QCOMPARE(run.value("version").toInt(), 1);
    QCOMPARE(run.value("type").toString(), "run");
    QCOMPARE(run.value("exit_status").toInt(), exit.status);
    QCOMPARE(run.value("finished").toBool(), exit.status == 0);
    QCOMPARE(readFile(folder.jobPath()) == Finished, exit.status == 0);
    QCOMPARE(run.value("log").toString(), folder.logPath());
    const QJsonObject counts = run.value("files").toObject();
    QCOMPARE(counts.keys(), QStringList({"arrived", "given-up", "left", "not-started", "unchanged"}));
    for (const QString &result : counts.keys())
        QCOMPARE(counts.value(result).toInt(), tally.value(result));
    const QString log = QString::fromUtf8(readFile(folder.logPath()));
    QCOMPARE(log.count(QRegularExpression("\\[TRANSFER\\]: \\S+ -> \\S+ \\(\\d+ bytes\\)\r\n")),
             tally.value("arrived") + tally.value("given-up"));
    QCOMPARE(log.count("*** Given up after "), tally.value("given-up"));
}

// Killed while the second file moves: the first one's line is whole, and no line is cut.
void tst_RunReport::killedMidway()
{
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    server.putFile("pub/a.bin", Data);
    server.putFile("pub/b.bin", Data);
    AgentFolder folder;
    QVERIFY(folder.isValid());
    const QString report = folder.path("report.jsonl");
    QVERIFY(writeFile(folder.jobPath(), (ftpJob(port) + "[Files]\r\nNum=2\r\nFile1=/pub/a.bin\r\nDest1=" + folder.path("in")
                                         + "\r\nFile2=/pub/b.bin\r\nDest2=" + folder.path("in") + "\r\n")
                                            .toUtf8()));
    // b.bin trickles: the kill comes while it moves.
    connect(&server, &FakeFtpServer::commandReceived, &server, [&server](const QString &line) {
        if (line == "RETR b.bin")
            server.setPace(1000, 100);
    });
    const AgentExit exit = folder.run({"--report", report, folder.jobPath()}, folder.environment(), [&](QProcess &agent) {
        QVERIFY(pumpUntil([&] { return readFile(report).contains("\"a.bin\""); }, 20000));
        ::kill(pid_t(agent.processId()), SIGKILL);
    });
    QCOMPARE(exit.status, -1);
    const QList<QJsonObject> lines = reportLines(report);
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.first().value("result").toString(), "arrived");
    QVERIFY(readFile(report).endsWith('\n'));
}

// The report of the run before is replaced whole: a link to it keeps it as it was.
void tst_RunReport::replacedInOneRename()
{
    AgentFolder folder;
    QVERIFY(folder.isValid());
    const QString report = folder.path("report.jsonl");
    QVERIFY(writeFile(report, "{\"old\":1}\n"));
    QCOMPARE(::link(QFile::encodeName(report).constData(), QFile::encodeName(folder.path("before.jsonl")).constData()), 0);
    QVERIFY(writeFile(folder.jobPath(), ftpJob(1, "TimeOut=2000\r\n").toUtf8()));
    const AgentExit exit = folder.run({"--report", report, folder.jobPath()}, folder.environment());
    QCOMPARE(exit.status, 1);
    QCOMPARE(readFile(folder.path("before.jsonl")), QByteArray("{\"old\":1}\n"));
    const QList<QJsonObject> lines = reportLines(report);
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.first().value("type").toString(), "run");
    QCOMPARE(lines.first().value("exit_status").toInt(), 1);
}

// No job to run: the report still replaces the last one, with the run's line alone.
void tst_RunReport::noJob()
{
    AgentFolder folder;
    QVERIFY(folder.isValid());
    const QString report = folder.path("report.jsonl");
    QVERIFY(writeFile(report, "{\"old\":1}\n"));
    const AgentExit exit = folder.run({"--report", report, folder.path("missing.ini")}, folder.environment());
    QCOMPARE(exit.status, 2);
    const QList<QJsonObject> lines = reportLines(report);
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.first().value("type").toString(), "run");
    QCOMPARE(lines.first().value("exit_status").toInt(), 2);
    QCOMPARE(lines.first().value("finished").toBool(), false);
}

// A report that cannot be written: said on standard error, status 1, the job file left unread.
void tst_RunReport::unwritable()
{
    AgentFolder folder;
    QVERIFY(folder.isValid());
    const QByteArray job = ftpJob(1).toUtf8();
    QVERIFY(writeFile(folder.jobPath(), job));
    const QString report = folder.path("missing/report.jsonl");
    const AgentExit exit = folder.run({"--report", report, folder.jobPath()}, folder.environment());
    QCOMPARE(exit.status, 1);
    QVERIFY2(exit.err.startsWith("ftpagent: cannot write the report " + QFile::encodeName(report) + ": "), exit.err.constData());
    QCOMPARE(readFile(folder.jobPath()), job);
    QVERIFY(!QFile::exists(report));
}

QTEST_GUILESS_MAIN(tst_RunReport)
#include "tst_runreport.moc"
