// Re-dial before a retry, end to end: a copy of this test program runs the agent window on a job
// with [DIALUP] Active=1 and a Service, its dial-up component over the simulated remote-access
// service, against the scripted FTP server here, which refuses the first transfer.
#include "app/agentwindow.h"
#include "dialup/dialupconnection.h"
#include "platform/application.h"
#include "platform/pumpwait.h"
#include "platform/ui/widgetapplication.h"
#include "tests/dialup/simulatedras.h"
#include "tests/support/fakeftpserver.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstring>

namespace {

// Plays two roles in one program, chosen in main by this switch. Without it the program is the
// test: it copies itself, starts the scripted server, writes a job file and launches the copy with
// the switch. The copy runs the agent window until its event loop ends, then prints what the
// simulated service recorded. The test then compares the downloaded file, the rewritten job, the
// log and that printed record with what each row expects.
const char RunSwitch[] = "--run-job";

// The child: the agent window on the job, its Dialup handed the simulated service; afterwards
// what the service saw, as JSON on standard output.
int runJob(int argc, char *argv[])
{
    // The arguments are the switch at 1, the job path at 2 and the connection mode at 3, which is
    // empty when no connection is up.
    QApplication app(argc, argv);
    // Closing the window does not end the loop by itself; app.exec returns only on an explicit
    // quit.
    app.setQuitOnLastWindowClosed(false);
    Application::setTitle(QStringLiteral("File Transfer Agent..."));
    WidgetApplication::install();
    const QStringList args = app.arguments();

    // Declared before the window so that it is destroyed after it: the dial-up component, a child
    // of the window, goes first while the service it was given still exists.
    SimulatedRas ras;
    ras.entries = {{QStringLiteral("Work"), QString()}, {QStringLiteral("Home"), QString()}};
    ras.scriptSuccess(200);
    if (args.value(3) == QLatin1String("connection-up"))
        ras.connections = {{QStringLiteral("Work"), 7, QStringLiteral("10.1.1.1")}};

    AgentWindow window(QStringList{args.value(2)});
    // The component is swapped before the event loop starts, so no timer or queued event of the
    // window can reach the old one. The window is the parent of the new one and deletes it.
    delete window.m_dialup;
    window.m_dialup = new DialupConnection(ras.loader(), &window);
    window.m_dialup->setObjectName(QStringLiteral("Dialup"));
    window.m_dialup->setForceService(false);
    window.show();
    app.exec();

    // Gathered while window and ras are still alive, so connected and dialedHere show the state
    // the run left behind.
    const QJsonObject seen{
        {"calls", QJsonArray::fromStringList(ras.calls)},
        {"dialedEntry", ras.dialedEntry},
        {"dialedPassword", ras.dialedPassword},
        {"hangUps", int(ras.hangUps.size())},
        {"connected", window.m_dialup->connected()},
        {"dialedHere", window.m_dialup->dialedHere()},
    };
    // Compact JSON fits on one line, which lets the test pick it out as the last line of the
    // output.
    std::printf("%s\n", QJsonDocument(seen).toJson(QJsonDocument::Compact).constData());
    // The result of app.exec is not passed on, so exit code 0 tells only that the child got this
    // far; the test judges the transfer by other evidence.
    return 0;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // The marker makes a file that cannot be opened differ from an empty one in a failed
    // comparison.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

class tst_Redial : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void retryRedials_data();
    void retryRedials();

private:
    QTemporaryDir m_root;
    QString m_exe;
};

void tst_Redial::initTestCase()
{
    QVERIFY(m_root.isValid());
    QDir(m_root.path()).mkdir(QStringLiteral("exe"));
    // The log is expected beside the program, so running a copy from here keeps it inside the
    // temporary folder.
    m_exe = m_root.filePath(QStringLiteral("exe/agent"));
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), m_exe));
    QFile::setPermissions(m_exe, QFile::permissions(m_exe) | QFile::ExeOwner);
}

void tst_Redial::retryRedials_data()
{
    QTest::addColumn<bool>("connectionUp");
    QTest::newRow("dials") << false;
    QTest::newRow("connection-already-up") << true;
}

void tst_Redial::retryRedials()
{
    QFETCH(bool, connectionUp);

    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    // The line has 12 bytes, so 2000 of them make the 24000 bytes expected in the log below.
    const QByteArray data = QByteArray("report line\n").repeated(2000);
    server.putFile("pub/report.bin", data);
    // Only one RETR is refused, so the first attempt fails and the retry gets the data.
    server.replyTimes("RETR", 1, "426 Connection closed; transfer aborted.");

    const QString dest = m_root.filePath(QStringLiteral("in"));
    // Both rows share m_root. The target folder and the log are cleared and the job is rewritten,
    // or results of the first row could satisfy the second.
    QDir(dest).removeRecursively();
    QVERIFY(QDir().mkpath(dest));
    const QString log = m_root.filePath(QStringLiteral("exe/transfer.log"));
    QFile::remove(log);
    const QString job = m_root.filePath(QStringLiteral("job.ini"));
    {
        // The inner block closes the file, and so flushes it, before the child starts to read it.
        QFile file(job);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QStringLiteral("[FTP]\r\nHost=127.0.0.1\r\nPort=%1\r\nUserID=bob\r\nPassword=secret\r\n"
                                  "[DIALUP]\r\nActive=1\r\nService=Work\r\nUser=dialer\r\nPassword=dialsecret\r\n"
                                  "[Files]\r\nNum=1\r\nFile1=/pub/report.bin\r\nDest1=%2\r\n")
                       .arg(port)
                       .arg(dest)
                       .toUtf8());
    }

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The window needs no display this way, and the next line points the configuration folder into
    // the temporary one.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_root.filePath(QStringLiteral("cfg")));
    child.setProcessEnvironment(env);
    // Messages on standard error stay out of the output that is searched for the JSON line.
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(m_exe, {QLatin1String(RunSwitch), job, connectionUp ? QStringLiteral("connection-up") : QString()});
    QVERIFY(child.waitForStarted(10000));
    // The scripted server lives in this process: keep its events flowing while the agent runs.
    const bool ended = pumpUntil([&] { return child.state() == QProcess::NotRunning; }, 60000);
    // Stopped before the check below, because a failed QVERIFY2 returns at once.
    if (!ended) {
        child.kill();
        child.waitForFinished(5000);
    }
    QVERIFY2(ended, "the agent did not finish in time");
    QCOMPARE(child.exitCode(), 0);
    const QJsonObject seen = QJsonDocument::fromJson(child.readAllStandardOutput().trimmed().split('\n').last()).object();

    // The file arrived on the retry, and the job was marked complete.
    QCOMPARE(readFile(dest + QStringLiteral("/report.bin")), data);
    // The whole content must match, so host, passwords and file list have to be gone from a
    // completed job.
    QCOMPARE(readFile(job), QByteArray("[FTP]\r\nFinished=1\r\n"));

    QStringList runLines;
    const QString logText = QString::fromUtf8(readFile(log));
    for (const QString &line : logText.split(QStringLiteral("\r\n"))) {
        // Other log lines are ignored; the order of these two kinds is what shows that the
        // dialling came between the failure and the retry.
        if (line.startsWith(QLatin1String("Download [TRANSFER]: ")) || line.startsWith(QLatin1String("Re-Dial [TRANSFER]: ")))
            runLines << line;
    }
    QStringList expected{
        QStringLiteral("Download [TRANSFER]: report.bin -> ") + dest + QStringLiteral("/report.bin (24000 bytes)"),
        QStringLiteral("Download [TRANSFER]: *** Failed  426 Connection closed; transfer aborted."),
        QStringLiteral("Re-Dial [TRANSFER]: Try nr. 1  report.bin"),
        QStringLiteral("Download [TRANSFER]: Try nr. 1  report.bin"),
    };
    if (connectionUp)
        expected.removeAt(2); // a usable connection is up: nothing dialled, no re-dial line
    QCOMPARE(runLines, expected);
    QVERIFY(!logText.contains(QStringLiteral("dialsecret")));

    const QStringList calls = seen.value("calls").toVariant().toStringList();
    QCOMPARE(calls.count(QStringLiteral("RasDialA")), connectionUp ? 0 : 1);
    // Neither row may hang up, whether the agent dialled the connection itself or found it already
    // up.
    QCOMPARE(seen.value("hangUps").toInt(), 0);
    if (!connectionUp) {
        QCOMPARE(seen.value("dialedEntry").toString(), QStringLiteral("Work"));
        QCOMPARE(seen.value("dialedPassword").toString(), QStringLiteral("dialsecret"));
        QVERIFY(seen.value("connected").toBool());
        QVERIFY(seen.value("dialedHere").toBool());
    }
}

int main(int argc, char *argv[])
{
    // Tested before any application object exists, since runJob creates a QApplication of its own
    // and a process may hold only one. The test role makes do with QCoreApplication, as it shows
    // no window.
    if (argc > 1 && std::strcmp(argv[1], RunSwitch) == 0)
        return runJob(argc, argv);
    QCoreApplication app(argc, argv);
    tst_Redial test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_redial.moc"
