// The built agent as a process: its command line, its exit status, how it closes by itself, on a
// closing signal and without a display, where its log goes, and that standard error carries only
// its own messages. The suite runs it twice: with the agent's window on an X display, and headless.
#include "platform/pumpwait.h"
#include "tests/support/agentprocess.h"
#include "tests/support/fakeftpserver.h"
#include "tests/support/testfiles.h"
#include "tests/support/testjob.h"
#include "tests/support/testpaths.h"
#include "transfer/jobkeys.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A port on which nothing listens.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// A [Files] section for the jobs that never get as far as a transfer.
const QString OneFile = QStringLiteral("[Files]\r\nNum=1\r\nFile1=x.bin\r\nDest1=/tmp\r\n");

} // namespace

class tst_AgentProcess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void commandLine_data();
    void commandLine();
    void check_data();
    void check();
    void closesByItself_data();
    void closesByItself();
    void displayChoice_data();
    void displayChoice();
    void windowProgramSearch_data();
    void windowProgramSearch();
    void jobRunsAndCloses_data();
    void jobRunsAndCloses();
    void exitStatus_data();
    void exitStatus();
    void fullDiskNamed();
    void terminalProgress_data();
    void terminalProgress();
    void keepAliveSet_data();
    void keepAliveSet();
    void logFailsAtLogout();
    void closingSignalDuringTransfer_data();
    void closingSignalDuringTransfer();
    void logOption_data();
    void logOption();
    void logToStandardError();
    void logInStateFolder_data();
    void logInStateFolder();

private:
    // Runs the copied agent (through launcher, when one is given), processing events meanwhile for
    // a scripted server; returns its exit code, -1 when it crashed or did not end. onStarted runs
    // once it has started.
    int run(const QStringList &arguments, const QProcessEnvironment &env,
            const std::function<void(QProcess &)> &onStarted = {}, const QStringList &launcher = {});
    QProcessEnvironment environment() const { return m_folder.environment(); }
    QString logPath() const { return m_folder.logPath(); }
    QString placementPath() const { return m_folder.placementPath(); }
    QString jobPath() const { return m_folder.jobPath(); }
    QString writeJob(const QByteArray &content) const;
    QString destination() const { return m_folder.path(QStringLiteral("in")); }
    // A job that downloads /pub/name into destination(), where no copy of it is left from before.
    QString downloadJob(quint16 port, const QByteArray &ftpExtra, const QString &name, const QByteArray &more = QByteArray()) const;

    AgentFolder m_folder;
    qint64 m_elapsed = 0;
    QByteArray m_stdout;
    QByteArray m_stderr;
};

void tst_AgentProcess::initTestCase()
{
    QVERIFY2(m_folder.isValid(), qPrintable(agentBinary()));
}

void tst_AgentProcess::init()
{
    QFile::remove(logPath());
    QFile::remove(placementPath());
    QFile::remove(jobPath());
}

QString tst_AgentProcess::writeJob(const QByteArray &content) const
{
    QFile file(jobPath());
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return QString();
    return jobPath();
}

QString tst_AgentProcess::downloadJob(quint16 port, const QByteArray &ftpExtra, const QString &name,
                                      const QByteArray &more) const
{
    QDir().mkpath(destination());
    QFile::remove(destination() + QLatin1Char('/') + name);
    return writeJob(ftpJob(port, QString::fromUtf8("TimeOut=5000\r\n" + ftpExtra)).toUtf8() + "[Files]\r\nNum=1\r\nFile1=/pub/" + QFile::encodeName(name) + "\r\nDest1="
                    + QFile::encodeName(destination()) + "\r\n" + more);
}

int tst_AgentProcess::run(const QStringList &arguments, const QProcessEnvironment &env,
                          const std::function<void(QProcess &)> &onStarted, const QStringList &launcher)
{
    const AgentExit exit = m_folder.run(arguments, env, onStarted, 30000, launcher);
    m_elapsed = exit.elapsedMs;
    m_stdout = exit.out;
    m_stderr = exit.err;
    return exit.status;
}

// Answered before any display or log is touched, so they work anywhere.
void tst_AgentProcess::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");

    QTest::newRow("version") << QStringList{"--version"} << 0 << QByteArray("ftpagent 1.0.0\n") << QByteArray();
    QTest::newRow("help") << QStringList{"--help", "job.ini"} << 0 << QByteArray("Usage: ftpagent [OPTION]... JOBFILE [LANGUAGE]\n")
                          << QByteArray();
    QTest::newRow("unknown-option") << QStringList{"--frobnicate", "job.ini"} << 2 << QByteArray()
                                    << QByteArray("ftpagent: unknown option '--frobnicate'\n"
                                                  "Try 'ftpagent --help' for more information.\n");
    QTest::newRow("log-without-file") << QStringList{"--log"} << 2 << QByteArray()
                                      << QByteArray("ftpagent: option '--log' needs a file name\n"
                                                    "Try 'ftpagent --help' for more information.\n");
}

void tst_AgentProcess::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QProcessEnvironment env = environment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":99"));
    QCOMPARE(run(arguments, env), status);
    QVERIFY2(m_stdout.startsWith(out), m_stdout.constData());
    QCOMPARE(m_stderr, err);
    if (QTest::currentDataTag() == QLatin1String("help")) {
        for (const char *part : {"--log FILE", "--check FILE", "--version", "[FTP]", "[Files]", "Exit status:", "XDG_STATE_HOME"})
            QVERIFY2(m_stdout.contains(part), part);
        // Every job key with its default.
        for (const JobKey &key : jobKeys()) {
            const QString name = QLatin1String(key.name) + (key.numbered ? QStringLiteral("<n>") : QString());
            const QRegularExpression line(QStringLiteral("^    ") + QRegularExpression::escape(name) + QStringLiteral(" +")
                                              + QRegularExpression::escape(*key.defaultValue ? key.defaultValue : "-") + QStringLiteral(" "),
                                          QRegularExpression::MultilineOption);
            QVERIFY2(line.match(QString::fromUtf8(m_stdout)).hasMatch(), key.name);
        }
    }
    QVERIFY(!QFile::exists(logPath()));
    QVERIFY(!QFile::exists(placementPath()));
}

void tst_AgentProcess::check_data()
{
    QTest::addColumn<QByteArray>("job");      // %IN: a writable folder, %OUT: a file with a folder's name
    QTest::addColumn<QByteArray>("problems"); // what --check prints; empty: a good job, status 0

    const QByteArray files = "[Files]\r\nNum=1\r\nFile1=/pub/a.bin\r\nDest1=%IN\r\n";
    const QByteArray ftp = "[FTP]\r\nHost=127.0.0.1\r\nUserID=anna\r\nPassword=secret\r\n";
    QTest::newRow("good") << ftp + "Passive=1\r\nMaxTries=3\r\n" + files << QByteArray();
    QTest::newRow("good-folder-to-make") << ftp + QByteArray(files).replace("%IN", "%IN/new/deeper") << QByteArray();
    QTest::newRow("good-upload") << ftp + "[Files]\r\nType=1\r\nNum=1\r\nFile1=%IN/*.txt\r\n" << QByteArray();
    QTest::newRow("unknown-key") << ftp + "TSL=explicit\r\n" + files << QByteArray("[FTP] TSL=explicit: unknown key, ignored\n");
    QTest::newRow("unknown-section") << ftp + QByteArray(files).replace("[Files]", "[File]")
                                     << QByteArray("[File]: unknown section, ignored\n[Files]: missing, nothing to transfer\n");
    QTest::newRow("no-num") << ftp + QByteArray(files).replace("Num=1\r\n", "")
                            << QByteArray("[Files] File1=/pub/a.bin: beyond Num=0, ignored\n[Files] Dest1=%IN: beyond Num=0, ignored\n"
                                          "[Files] Num: missing or 0, nothing to transfer\n");
    QTest::newRow("boolean") << ftp + "Passive=yes\r\n" + files << QByteArray("[FTP] Passive=yes: not understood, use 0 or 1\n");
    QTest::newRow("number") << ftp + "ProxyPort=ftp\r\n" + files
                            << QByteArray("[FTP] ProxyPort=ftp: not understood, use a number from 1 to 65535\n");
    QTest::newRow("tls-value") << ftp + "TLS=ssl\r\n" + files
                               << QByteArray("[FTP] TLS=ssl: not understood, use explicit, implicit or nothing\n");
    QTest::newRow("tls-without-tls") << ftp + "TLSFingerprint=" + QByteArray(64, 'a') + "\r\n" + files
                                     << "[FTP] TLSFingerprint=" + QByteArray(64, 'a') + ": without TLS=explicit or implicit, ignored\n";
    QTest::newRow("tls-fingerprint-bad") << ftp + "TLS=explicit\r\nTLSFingerprint=ab\r\n" + files
                                         << QByteArray("[FTP] TLSFingerprint=ab: not understood, use a SHA-256 fingerprint (64 hex digits, colons optional)\n");
    QTest::newRow("tls-ca-and-pin") << ftp + "TLS=implicit\r\nTLSCAFile=%OUT\r\nTLSFingerprint=" + QByteArray(64, 'a') + "\r\n" + files
                                    << QByteArray("[FTP] TLSCAFile=%OUT: TLSFingerprint pins the certificate, ignored\n"
                                                  "[FTP] TLSCAFile=%OUT: No certificate in the TLS CA file %OUT\n");
    QTest::newRow("rate-limit") << ftp + "RateLimit=fast\r\n" + files
                                << QByteArray("[FTP] RateLimit=fast: not understood, use KiB/s (512), off, or HH:MM,KiB/s pairs (08:00,64 18:00,off)\n");
    QTest::newRow("no-host") << "[FTP]\r\nUserID=anna\r\n" + files << QByteArray("[FTP] Host: missing\n");
    QTest::newRow("no-file") << ftp + "[Files]\r\nNum=1\r\nDest1=%IN\r\n" << QByteArray("[Files] File1: missing\n");
    QTest::newRow("upload-folder-missing") << ftp + "[Files]\r\nType=1\r\nNum=1\r\nFile1=%IN/gone/*.txt\r\n"
                                           << QByteArray("[Files] File1=%IN/gone/*.txt: the folder %IN/gone does not exist\n");
    QTest::newRow("upload-file-missing") << ftp + "[Files]\r\nType=1\r\nNum=1\r\nFile1=%IN/gone.txt\r\n"
                                         << QByteArray("[Files] File1=%IN/gone.txt: no such file\n");
    const QByteArray longName(300, 'n');
    QTest::newRow("upload-name-too-long") << ftp + "[Files]\r\nType=1\r\nNum=1\r\nFile1=%IN/" + longName + "\r\n"
                                          << "[Files] File1=%IN/" + longName
                                                 + ": the name is too long for the destination (300 bytes, at most 255)\n";
    QTest::newRow("download-name-too-long") << ftp + QByteArray(files).replace("a.bin", longName)
                                            << "[Files] File1=/pub/" + longName
                                                   + ": the name is too long for the destination (300 bytes, at most 255)\n";
    QTest::newRow("destination-unwritable") << ftp + QByteArray(files).replace("%IN", "%OUT/sub")
                                            << QByteArray("[Files] Dest1=%OUT/sub: the folder %OUT/sub cannot be written\n");
    QTest::newRow("missing-job") << QByteArray() << QByteArray("cannot read the job file %JOB\n");
}

// --check reads the job as a run would and prints each problem; it neither connects nor changes
// the job file, and writes no log.
void tst_AgentProcess::check()
{
    QFETCH(QByteArray, job);
    QFETCH(QByteArray, problems);
    const QByteArray in = QFile::encodeName(destination());
    const QByteArray out = QFile::encodeName(m_folder.path(QStringLiteral("afile")));
    QVERIFY(QDir().mkpath(destination()));
    QFile file(QString::fromUtf8(out));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QFile::remove(destination() + QStringLiteral("/gone.txt"));
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    const auto expand = [&](QByteArray text) {
        return text.replace("%IN", in).replace("%OUT", out).replace("%JOB", QFile::encodeName(jobPath()))
            .replace("Host=127.0.0.1\r\n", "Host=127.0.0.1\r\nPort=" + QByteArray::number(port) + "\r\n");
    };
    if (!job.isNull())
        QVERIFY(!writeJob(expand(job)).isEmpty());

    QCOMPARE(run({QStringLiteral("--check"), jobPath()}, environment()), problems.isEmpty() ? 0 : 2);
    QCOMPARE(m_stdout, expand(problems));
    QCOMPARE(m_stderr, QByteArray());
    QCOMPARE(readFile(jobPath()), job.isNull() ? QByteArray("<missing>") : expand(job));
    QCOMPARE(server.connectionCount(), 0);
    QVERIFY(!QFile::exists(logPath()));
}

void tst_AgentProcess::closesByItself_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no-arguments") << QStringList{};
    QTest::newRow("only-options") << QStringList{"--log", "x.log", "--"};
    QTest::newRow("missing-job") << QStringList{m_folder.path(QStringLiteral("missing.ini"))};
    QTest::newRow("missing-job-icelandic") << QStringList{m_folder.path(QStringLiteral("missing.ini")), "1"};
}

// No job to run: status 2 at once, nothing logged.
void tst_AgentProcess::closesByItself()
{
    QFETCH(QStringList, arguments);
    QCOMPARE(run(arguments, environment()), 2);
    QVERIFY2(m_elapsed < 5000, QByteArray::number(m_elapsed));
    QVERIFY(!QFile::exists(logPath()));
    QVERIFY(!QFile::exists(m_folder.path(QStringLiteral("cwd/transfer.log"))));
    QVERIFY(!QFile::exists(m_folder.path(QStringLiteral("cwd/x.log"))));
    QVERIFY(QFile::exists(placementPath())); // shown, so its position is kept
    QCOMPARE(m_stderr, QByteArray());
}

void tst_AgentProcess::displayChoice_data()
{
    QTest::addColumn<QString>("display");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("window");
    const QString suiteDisplay = agentEnvironment().value(QStringLiteral("DISPLAY"));
    QTest::newRow("no-display") << QString() << QStringList() << false;
    // A stale variable, as in a cron or ssh session: nothing serves that display.
    int number = 99;
    while (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)))
        ++number;
    QTest::newRow("unopenable-display") << QStringLiteral(":%1").arg(number) << QStringList() << false;
    // Asked for, also where the suite's display (if any) could be opened.
    QTest::newRow("option") << suiteDisplay << QStringList{"--headless"} << false;
    if (!suiteDisplay.isEmpty())
        QTest::newRow("display") << suiteDisplay << QStringList() << true;
}

// Without a usable display, or when asked, the agent runs without its window: no Gui library, no
// platform plugin and no font is opened. With a display it starts the window program. Either way
// standard error stays empty, and the placement file is kept.
void tst_AgentProcess::displayChoice()
{
    QFETCH(QString, display);
    QFETCH(QStringList, options);
    QFETCH(bool, window);
    QProcessEnvironment env = environment();
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    env.remove(QStringLiteral("DISPLAY"));
    if (!display.isEmpty())
        env.insert(QStringLiteral("DISPLAY"), display);
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    const QString opened = m_folder.path(QStringLiteral("opened.txt"));
    QStringList launcher;
    if (!strace.isEmpty()) {
        launcher = QStringList{strace, "-f", "-qq", "-e", "trace=openat", "-o", opened};
        env = withoutLeakCheck(env);
    }
    QCOMPARE(run(options, env, {}, launcher), 2);
    QCOMPARE(m_stderr, QByteArray());
    QVERIFY(QFile::exists(placementPath()));
    if (strace.isEmpty())
        QSKIP("strace is not installed: what the agent opened is not checked");
    const QByteArray files = readFile(opened);
    QVERIFY2(files.contains("Pelworth.ini"), files.constData());
    for (const char *gui : {"libQt6Gui", "libQt6Widgets", "/platforms/", "fonts"})
        QVERIFY2(files.contains(gui) == window, gui);
}

void tst_AgentProcess::windowProgramSearch_data()
{
    QTest::addColumn<bool>("onPath");
    QTest::newRow("on-path") << true;
    QTest::newRow("none") << false;
}

// A lone copy of ftpagent on a display takes the window program from PATH; with none anywhere it
// says so on standard error and in the log, and runs the job headless.
void tst_AgentProcess::windowProgramSearch()
{
    QFETCH(bool, onPath);
    if (!onPath && QFile::exists(QStringLiteral("/usr/bin/ftpagent-window")))
        QSKIP("an installed ftpagent-window is found by every copy");
    QTemporaryDir lone;
    QVERIFY(lone.isValid());
    const QString agent = lone.filePath(QStringLiteral("ftpagent"));
    QVERIFY(QFile::copy(agentBinary(), agent));
    QFile::setPermissions(agent, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString path = lone.filePath(QStringLiteral("path"));
    QVERIFY(QDir().mkdir(path));
    // Stands in for the window program: tells what it was started with.
    const QString started = lone.filePath(QStringLiteral("started.txt"));
    QFile standIn(path + QStringLiteral("/ftpagent-window"));
    if (onPath) {
        QVERIFY(standIn.open(QIODevice::WriteOnly));
        standIn.write("#!/bin/sh\necho \"$@\" > " + QFile::encodeName(started) + "\nexit 7\n");
        standIn.close();
        standIn.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    }
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("PATH"), path);
    const QString log = lone.filePath(QStringLiteral("transfer.log"));
    const QString job = writeJob(ftpJob(closedPort(), QStringLiteral("TimeOut=5000\r\n")).toUtf8());
    const AgentExit exit = runAgent({agent, job}, lone.path(), env);
    if (onPath) {
        QCOMPARE(exit.status, 7);
        QCOMPARE(readFile(started), QFile::encodeName(job) + "\n");
        QVERIFY(!QFile::exists(log));
        return;
    }
    QCOMPARE(exit.status, 1);
    QCOMPARE(exit.err, QByteArray("ftpagent: Running without a window: ftpagent-window not found\n"));
    const QList<QByteArray> lines = readFile(log).split('\n');
    QVERIFY(lines.first().endsWith(" [TRANSFER]: Running without a window: ftpagent-window not found\r"));
    QVERIFY(lines.size() > 2);
}

void tst_AgentProcess::jobRunsAndCloses_data()
{
    QTest::addColumn<bool>("hidden");
    QTest::newRow("shown") << false;
    QTest::newRow("hidden") << true;
}

// A server that refuses the connection: the run loads the job, logs the failure, and the close
// timer closes the window; the job did not complete.
void tst_AgentProcess::jobRunsAndCloses()
{
    QFETCH(bool, hidden);
    const quint16 port = closedPort();
    const QString job = writeJob((ftpJob(port, QStringLiteral("TimeOut=5000\r\nHideForm=") + (hidden ? "1" : "0") + "\r\n") + OneFile).toUtf8());

    QCOMPARE(run({job}, environment()), 1);
    QVERIFY(!QFile::exists(job));
    const QByteArray log = readFile(logPath());
    QList<QByteArray> lines = log.split('\n');
    QVERIFY2(lines.size() >= 6 && lines.last().isEmpty(), log.constData());
    lines.removeLast();
    QCOMPARE(lines.at(0), QByteArray("Debug: 127.0.0.1\r"));
    QCOMPARE(lines.at(1), QByteArray("Debug: bob\r"));
    QCOMPARE(lines.at(2), "Debug: " + QByteArray::number(port) + "\r");
    // The client's own error lines may come between; the run ends with the two connect errors.
    const QByteArray last = lines.takeLast();
    const QByteArray before = lines.takeLast();
    QVERIFY2(last.contains(" [TRANSFER]: Connect error: "), last.constData());
    QCOMPARE(before.mid(before.indexOf(" [TRANSFER]")), last.mid(last.indexOf(" [TRANSFER]")));
    QVERIFY(!log.contains("Connected to"));
    QVERIFY(!log.contains("secret"));
    QCOMPARE(QFile::exists(placementPath()), !hidden);
    QCOMPARE(m_stderr, QByteArray());
}

void tst_AgentProcess::exitStatus_data()
{
    QTest::addColumn<QByteArray>("passReply");
    QTest::addColumn<QByteArray>("extra"); // more of the job
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("mark");
    QTest::addColumn<QByteArray>("lastLine");

    QTest::newRow("completed") << QByteArray() << QByteArray() << 0 << Finished << QByteArray("Disconnected by peer !");
    QTest::newRow("login-rejected") << QByteArray("530 Login incorrect") << QByteArray() << 1 << QByteArray("<missing>")
                                    << QByteArray("Connect error: ");
    // The first attempt fails; the retry needs a dial-up service the job does not name.
    QTest::newRow("file-given-up") << QByteArray() << QByteArray("[DIALUP]\r\nActive=1\r\n") << 1 << QByteArray("<missing>")
                                   << QByteArray("Disconnected by peer !");
}

// The exit status against a scripted server, beside the job path and the log; standard error stays empty.
void tst_AgentProcess::exitStatus()
{
    QFETCH(QByteArray, passReply);
    QFETCH(QByteArray, extra);
    QFETCH(int, status);
    QFETCH(QByteArray, mark);
    QFETCH(QByteArray, lastLine);
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    server.putFile(QStringLiteral("pub/report.bin"), QByteArray(5000, 'r'));
    if (!passReply.isEmpty())
        server.reply("PASS", passReply);
    if (QTest::currentDataTag() == QLatin1String("file-given-up"))
        server.replyTimes("RETR", 1, "550 Busy");
    const QString job = downloadJob(port, QByteArray(), QStringLiteral("report.bin"), extra);

    QCOMPARE(run({job}, environment()), status);
    QCOMPARE(readFile(job), mark);
    QCOMPARE(QFile::exists(destination() + QStringLiteral("/report.bin")), status == 0);
    const QList<QByteArray> lines = readFile(logPath()).trimmed().split('\n');
    QVERIFY2(lines.last().contains(lastLine), lines.last().constData());
    QCOMPARE(m_stdout, QByteArray());
    QCOMPARE(m_stderr, QByteArray());
}

void tst_AgentProcess::terminalProgress_data()
{
    QTest::addColumn<bool>("terminal"); // standard error is a pseudo-terminal (script), else a pipe
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("shown");
    QTest::newRow("terminal") << true << QStringList() << true;
    QTest::newRow("quiet") << true << QStringList{"--quiet"} << false;
    QTest::newRow("pipe") << false << QStringList() << false;
}

// Headless on a terminal the agent keeps a progress line there and ends with how the run ended;
// with --quiet, or when standard error is no terminal, it writes nothing.
void tst_AgentProcess::terminalProgress()
{
    QFETCH(bool, terminal);
    QFETCH(QStringList, options);
    QFETCH(bool, shown);
    const QString script = QStandardPaths::findExecutable(QStringLiteral("script"));
    QVERIFY2(!script.isEmpty(), "needs script");
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    server.putFile(QStringLiteral("pub/report.bin"), QByteArray(150 * 1024, 'r'));
    // Held to about 1.5 s, so that the line changes on the way.
    const QString job = downloadJob(port, "RateLimit=100\r\n", QStringLiteral("report.bin"));
    const QStringList arguments = QStringList{"--headless"} + options + QStringList{job};
    AgentExit exit;
    if (terminal) {
        const QString command = QStringList{m_folder.agent()}.join(' ') + QLatin1Char(' ') + arguments.join(' ');
        exit = runAgent({script, "-q", "-e", "-c", command, "/dev/null"}, m_folder.path(QStringLiteral("cwd")), environment());
    } else {
        exit = m_folder.run(arguments, environment());
        QCOMPARE(exit.err, QByteArray());
    }
    QCOMPARE(exit.status, 0);
    const QByteArray seen = exit.out + exit.err;
    QCOMPARE(seen.contains("\rFile 1 of 1  report.bin  "), shown);
    QCOMPARE(seen.contains(" of 150.0 KiB  "), shown);
    QCOMPARE(seen.contains(" left"), shown);
    QCOMPARE(seen.contains("\rCompleted: 1 of 1 files, 150.0 KiB in 0:0"), shown);
    if (!shown)
        QCOMPARE(seen, QByteArray());
}

// A download into a full file system (a small tmpfs of a mount namespace of its own) fails with
// the system's reason and the file's path, not with the 426 the server gives the dropped connection.
void tst_AgentProcess::fullDiskNamed()
{
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    server.putFile(QStringLiteral("pub/big.bin"), pattern(3 * 1024 * 1024, 1));
    server.finalReply("RETR", "426 Transfer aborted; 2097152 bytes transmitted.");
    const QString job = downloadJob(port, "MaxTries=1\r\n", QStringLiteral("big.bin"));
    const QStringList launcher{"unshare", "-Urm", "sh", "-c", "mount -t tmpfs -o size=256k tmpfs \"$0\" && exec \"$@\"",
                               destination()};

    QCOMPARE(run({job}, environment(), {}, launcher), 1);
    const QString log = QString::fromUtf8(readFile(logPath()));
    const QRegularExpression failed(QStringLiteral("\r\nDownload \\[TRANSFER\\]: \\*\\*\\* Failed  No space left on device  ")
                                    + QRegularExpression::escape(destination()) + QStringLiteral("/\\.big\\.bin\\.[0-9a-f]{8}\\.part\r\n"));
    QVERIFY2(failed.match(log).hasMatch(), qPrintable(log));
    QVERIFY(!log.contains(QStringLiteral("Failed  426")));
    QCOMPARE(m_stderr, QByteArray());
}

void tst_AgentProcess::keepAliveSet_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("idle"); // the idle time set; empty: none
    QTest::newRow("default") << QByteArray() << QByteArray("60");
    QTest::newRow("keep-alive-30") << QByteArray("KeepAlive=30\r\n") << QByteArray("30");
    QTest::newRow("off") << QByteArray("KeepAlive=0\r\n") << QByteArray();
}

// The agent turns TCP keep-alive on for its control connection and each data connection, as the
// system calls show; KeepAlive=0 turns none on.
void tst_AgentProcess::keepAliveSet()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, idle);
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    QVERIFY2(!strace.isEmpty(), "needs strace");
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    server.putFile(QStringLiteral("pub/report.bin"), QByteArray(5000, 'r'));
    const QString job = downloadJob(port, key, QStringLiteral("report.bin"));
    const QString calls = m_folder.path(QStringLiteral("setsockopt.txt"));
    const QStringList launcher{strace, "-f", "-qq", "-e", "trace=setsockopt", "-o", calls};

    QCOMPARE(run({job}, withoutLeakCheck(environment()), {}, launcher), 0);
    const QByteArray traced = readFile(calls);
    // The control connection, and the data connections of the listing and of the download.
    const int sockets = idle.isEmpty() ? 0 : 3;
    QCOMPARE(traced.count("SO_KEEPALIVE, [1]"), sockets);
    QCOMPARE(traced.count("TCP_KEEPIDLE, [" + idle + "]"), sockets);
    QCOMPARE(traced.count("TCP_KEEPIDLE"), sockets);
}

// The log becomes unwritable while the agent logs out (a folder takes its place): the files that
// arrived stay, with the mark, but standard error says so once and the status is 1.
void tst_AgentProcess::logFailsAtLogout()
{
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    server.putFile(QStringLiteral("pub/report.bin"), QByteArray(5000, 'r'));
    connect(&server, &FakeFtpServer::commandReceived, &server, [this](const QString &line) {
        if (line == QLatin1String("QUIT"))
            QVERIFY(QFile::remove(logPath()) && QDir().mkdir(logPath()));
    });
    const QString job = downloadJob(port, QByteArray(), QStringLiteral("report.bin"));
    const auto removeFolder = qScopeGuard([this] { QDir().rmdir(logPath()); });

    QCOMPARE(run({job}, environment()), 1);
    QCOMPARE(readFile(job), Finished);
    QCOMPARE(readFile(destination() + QStringLiteral("/report.bin")), QByteArray(5000, 'r'));
    QCOMPARE(m_stderr, "ftpagent: cannot write the log " + QFile::encodeName(logPath()) + ": File access denied\n");
}

void tst_AgentProcess::closingSignalDuringTransfer_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("hidden");
    QTest::newRow("SIGTERM") << int(SIGTERM) << QByteArray("SIGTERM") << false;
    QTest::newRow("SIGINT") << int(SIGINT) << QByteArray("SIGINT") << false;
    QTest::newRow("SIGHUP-hidden") << int(SIGHUP) << QByteArray("SIGHUP") << true;
}

// A closing signal while data flows closes the agent as closing its window does: its own log line,
// no mark, the connection closed with QUIT, the placement kept when shown, status 1.
void tst_AgentProcess::closingSignalDuringTransfer()
{
    QFETCH(int, signalNumber);
    QFETCH(QByteArray, name);
    QFETCH(bool, hidden);
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    server.putFile(QStringLiteral("pub/big.bin"), QByteArray(200000, 'b'));
    server.stallAfter(50000);
    const QString job = downloadJob(port, QByteArray("HideForm=") + (hidden ? "1" : "0") + "\r\n",
                                    QStringLiteral("big.bin"));

    QElapsedTimer elapsed;
    const int status = run({job}, environment(), [&](QProcess &agent) {
        QVERIFY(pumpUntil([&] { return server.commands().contains(QStringLiteral("RETR big.bin")); }, 10000));
        QTest::qWait(300); // data on its way
        elapsed.start();
        ::kill(pid_t(agent.processId()), signalNumber);
    });
    QCOMPARE(status, 1);
    QVERIFY2(elapsed.elapsed() < 10000, QByteArray::number(elapsed.elapsed()));
    const QByteArray log = readFile(logPath());
    QVERIFY2(log.contains("\r\n       [TRANSFER]: Transfer stopped by signal " + name + " !\r\n"), log.constData());
    QVERIFY(!QFile::exists(job));
    QCOMPARE(server.commands().last(), QStringLiteral("QUIT"));
    QCOMPARE(QFile::exists(placementPath()), !hidden);
    QCOMPARE(m_stderr, QByteArray());
}

void tst_AgentProcess::logOption_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("expected");
    const QString absolute = m_folder.path(QStringLiteral("logs/explicit.log"));
    QTest::newRow("absolute") << absolute << absolute;
    QTest::newRow("relative-to-cwd") << QStringLiteral("rel.log") << m_folder.path(QStringLiteral("cwd/rel.log"));
}

void tst_AgentProcess::logOption()
{
    QFETCH(QString, option);
    QFETCH(QString, expected);
    QVERIFY(QDir().mkpath(QFileInfo(expected).absolutePath()));
    const QString job = writeJob((ftpJob(closedPort(), QStringLiteral("TimeOut=5000\r\n")) + OneFile).toUtf8());
    QCOMPARE(run({"--log", option, "--", job}, environment()), 1);
    QVERIFY(readFile(expected).startsWith("Debug: 127.0.0.1\r\nDebug: bob\r\n"));
    QVERIFY(!QFile::exists(logPath()));
    QVERIFY(!QFile::exists(job));
}

// --log - writes each line of the log to standard error with LF alone, and no log file.
void tst_AgentProcess::logToStandardError()
{
    const QString job = writeJob(ftpJob(closedPort(), QStringLiteral("TimeOut=5000\r\n")).toUtf8());
    const AgentExit exit = m_folder.run({"--log", "-", job}, environment());
    QCOMPARE(exit.status, 1);
    QVERIFY2(exit.err.contains("Debug: 127.0.0.1\nDebug: bob\n"), exit.err.constData());
    QVERIFY(exit.err.contains("[TRANSFER]: Connect error: "));
    QVERIFY(exit.err.endsWith('\n') && !exit.err.contains('\r'));
    QVERIFY(exit.out.isEmpty());
    QVERIFY(!QFile::exists(logPath()));
    QVERIFY(!QFile::exists(m_folder.path(QStringLiteral("cwd/-"))));
}

void tst_AgentProcess::logInStateFolder_data()
{
    QTest::addColumn<bool>("stateHome");   // XDG_STATE_HOME set
    QTest::addColumn<bool>("writable");    // the home folder
    QTest::addColumn<bool>("readableJob");
    QTest::addColumn<int>("status");
    QTest::newRow("default-state-folder") << false << true << true << 1;
    QTest::newRow("xdg-state-home") << true << true << true << 1;
    QTest::newRow("nowhere-writable") << false << false << true << 1;
    // A job file the user cannot read is no job to run, whatever the run then logs.
    QTest::newRow("unreadable-job") << false << true << false << 2;
}

// Installed where its user cannot write (run as nobody when the test is root, who writes and reads
// anywhere), the agent logs into its state folder; where that cannot be written either, it says so.
void tst_AgentProcess::logInStateFolder()
{
    QFETCH(bool, stateHome);
    QFETCH(bool, writable);
    QFETCH(bool, readableJob);
    QFETCH(int, status);
    const bool root = ::geteuid() == 0;
    const passwd *nobody = ::getpwnam("nobody");
    if (root)
        QVERIFY2(nobody && !QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty(), "needs nobody and setpriv");

    // What the user needs: a tree to pass through, the agent's folder shut to it, a home, a job folder.
    QTemporaryDir tree;
    QVERIFY(tree.isValid());
    const QFile::Permissions open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    const QFile::Permissions shut = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther;
    QFile::setPermissions(tree.path(), open | QFile::ReadOther | QFile::ExeOther);
    const QString bin = tree.filePath(QStringLiteral("bin"));
    const QString home = tree.filePath(QStringLiteral("home"));
    const QString jobs = tree.filePath(QStringLiteral("jobs"));
    QVERIFY(QDir().mkdir(bin) && QDir().mkdir(home) && QDir().mkdir(jobs));
    const QString agent = copyAgent(bin);
    QVERIFY(!agent.isEmpty());
    const QString job = jobs + QStringLiteral("/job.ini");
    QFile file(job);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write((ftpJob(closedPort(), QStringLiteral("TimeOut=5000\r\n")) + OneFile).toUtf8());
    file.close();
    QStringList launcher; // starts the agent as another user
    if (root) {
        for (const QString &path : {home, jobs, job})
            QCOMPARE(::chown(QFile::encodeName(path).constData(), nobody->pw_uid, nobody->pw_gid), 0);
        launcher = QStringList{"setpriv", "--reuid=" + QString::number(nobody->pw_uid),
                               "--regid=" + QString::number(nobody->pw_gid), "--clear-groups"};
    }
    QFile::setPermissions(bin, shut);
    if (!readableJob)
        QFile::setPermissions(job, QFile::WriteOwner);
    if (!writable)
        QFile::setPermissions(home, shut);
    const auto restore = qScopeGuard([&] {
        QFile::setPermissions(bin, open);
        QFile::setPermissions(home, open);
    });

    // The other user may not reach the source tree, where the leak check's suppressions are.
    QProcessEnvironment env = root ? withoutLeakCheck(environment()) : environment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), jobs);
    env.remove(QStringLiteral("XDG_STATE_HOME"));
    if (stateHome)
        env.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/xdg"));
    const QString expected = stateHome ? home + QStringLiteral("/xdg/ftpagent/transfer.log")
                                       : home + QStringLiteral("/.local/state/ftpagent/transfer.log");

    const AgentExit exit = runAgent(launcher + QStringList{agent, job}, m_folder.path(QStringLiteral("cwd")), env);
    QCOMPARE(exit.status, status);
    QVERIFY(!QFile::exists(bin + QStringLiteral("/transfer.log")));
    if (writable) {
        // An unreadable job reads as an empty one: the run logs what it misses.
        const QByteArray firstLine = readableJob ? "Debug: 127.0.0.1\r\n" : "Job [TRANSFER]: [FTP] Host: missing\r\n";
        QVERIFY2(readFile(expected).startsWith(firstLine), qPrintable(expected));
        struct stat folder = {};
        QCOMPARE(::stat(QFile::encodeName(QFileInfo(expected).absolutePath()).constData(), &folder), 0);
        QCOMPARE(folder.st_mode & 07777, mode_t(0700));
        QCOMPARE(exit.err, QByteArray());
        QVERIFY(!QFile::exists(job));
    } else {
        QVERIFY(!QFile::exists(expected));
        QCOMPARE(exit.err, "ftpagent: cannot write the log " + QFile::encodeName(expected) + ": Invalid filename\n");
    }
}

QTEST_GUILESS_MAIN(tst_AgentProcess)
#include "tst_agentprocess.moc"
