// The transfer log, written by a copy of this test program placed in a temporary folder and
// started from another folder: the file beside the executable, the exact bytes, the status bar,
// the input/output error, and the line of the Cancel button.
#include "app/agentwindow.h"
#include "platform/agenterror.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <unistd.h>

namespace {

// As first argument, one of these switches makes a started copy act as the program under test;
// main() looks for them before it does anything else.
const char WriterSwitch[] = "--write-log";
const char CancelSwitch[] = "--cancel";

// Turns each CR LF into a visible \n, so that a status text stays on one output line and the
// parent can split the output by lines.
QByteArray statusText(const AgentWindow &window)
{
    QString text = window.m_statusBar->currentMessage();
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\\n")).toLocal8Bit();
}

// The writer: a window that logs each argument ("\n" written as a line end) and reports the
// status bar, then the error's message, on standard output.
int runWriter(int argc, char *argv[])
{
    QApplication app(argc, argv);
    AgentWindow window(QStringList{});
    // Skips the program path and the switch.
    const QStringList lines = app.arguments().mid(2);
    for (const QString &arg : lines) {
        QString line = arg;
        // The reverse of statusText(): the argument "220 ready\n", with a literal backslash,
        // reaches writeLog with a real CR LF at its end.
        line.replace(QStringLiteral("\\n"), QStringLiteral("\r\n"));
        try {
            window.writeLog(line);
        } catch (const InOutError &e) {
            // The status bar is printed ahead of the error to show that it had changed before the
            // exception came. Code 2 tells the parent of the failure, and later arguments are not
            // logged.
            std::printf("%s\nerror: %s\n", statusText(window).constData(), qPrintable(e.message()));
            return 2;
        }
        std::printf("%s\n", statusText(window).constData());
    }
    return 0;
}

// Cancel on an idle window: reports the flag, the close timer and the status bar, then lets the
// close timer end the program.
int runCancel(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // With this off, closing the window does not end the event loop by itself, so a normal exit
    // has to come from what the close timer sets off.
    app.setQuitOnLastWindowClosed(false);
    AgentWindow window(QStringList{});
    window.show();
    // Stopped first, so that a running timer afterwards can only be the work of the click.
    window.m_closeTimer->stop();
    window.m_cancelButton->click();
    std::printf("stop=%d halta=%d %s\n", int(window.state().stopRequested), int(window.m_closeTimer->isActive()),
                statusText(window).constData());
    // Standard output is a pipe here and is buffered; flushing hands the line over before the
    // event loop starts.
    std::fflush(stdout);
    return app.exec();
}

} // namespace

// Each test starts the copy and judges it from outside, by exit code, standard output and the
// transfer.log in folder exe. That folder is shared, so each test first removes the log an earlier
// one left.
class tst_TransferLog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void lines_data();
    void lines();
    void throughSymlinkBesideRealFile();
    void unwritableLogRaisesAfterStatusBar();
    void readOnlyFolderRaises();
    void cancelLogsAndCloses();

private:
    // Runs the writer copied into folder exe of m_dir, from folder cwd.
    QProcess *runCopy(const QStringList &lines, const QString &program = QString());

    QTemporaryDir m_root;
    QString m_exe;
    // Owns the latest run. The pointer from runCopy() is valid until the next call, which destroys
    // this process.
    std::unique_ptr<QProcess> m_process;
};

void tst_TransferLog::initTestCase()
{
    QVERIFY(m_root.isValid());
    QDir(m_root.path()).mkdir(QStringLiteral("exe"));
    // A working folder apart from the executable's shows which of the two decides where the log
    // goes.
    QDir(m_root.path()).mkdir(QStringLiteral("cwd"));
    m_exe = m_root.filePath(QStringLiteral("exe/writer"));
    // The log lands beside the executable, so running the original would write into the folder it
    // was built in.
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), m_exe));
    QFile::setPermissions(m_exe, QFile::permissions(m_exe) | QFile::ExeOwner);
}

QProcess *tst_TransferLog::runCopy(const QStringList &lines, const QString &program)
{
    m_process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Lets the copy create its windows without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_root.filePath(QStringLiteral("cfg")));
    m_process->setProcessEnvironment(env);
    m_process->setWorkingDirectory(m_root.filePath(QStringLiteral("cwd")));
    // The cancel switch has to stand first and is passed on as it is; other lists get the writer
    // switch in front, so one, two becomes --write-log one two. value(0) yields an empty string
    // for an empty list.
    const QStringList arguments = lines.value(0) == QLatin1String(CancelSwitch) ? lines
                                                                               : QStringList{QLatin1String(WriterSwitch)} + lines;
    m_process->start(program.isEmpty() ? m_exe : program, arguments);
    // A copy that hangs is killed after 30 seconds instead of blocking the whole run.
    if (!m_process->waitForFinished(30000))
        m_process->kill();
    return m_process.get();
}

void tst_TransferLog::lines_data()
{
    QTest::addColumn<QByteArray>("existing"); // null: no file before
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QString>("status");

    QTest::newRow("new-file") << QByteArray() << QStringList{"Debug: host"} << QByteArray("Debug: host\r\n")
                              << "Log: Debug: host";
    // Both lines are added behind the old content, while the status bar keeps just the last one.
    QTest::newRow("append") << QByteArray("old\r\n") << QStringList{"one", "two"}
                            << QByteArray("old\r\none\r\ntwo\r\n") << "Log: two";
    // The line brings its own CR LF and writeLog adds another, hence the empty line in the file.
    QTest::newRow("line-with-crlf") << QByteArray() << QStringList{"220 ready\\n"}
                                    << QByteArray("220 ready\r\n\r\n") << "Log: 220 ready\\n";
    QTest::newRow("empty-line") << QByteArray("x\r\n") << QStringList{""} << QByteArray("x\r\n\r\n") << "Log: ";
    QTest::newRow("kept-as-passed") << QByteArray() << QStringList{"  padded  "}
                                    << QByteArray("  padded  \r\n") << "Log:   padded  ";
}

void tst_TransferLog::lines()
{
    QFETCH(QByteArray, existing);
    QFETCH(QStringList, lines);
    QFETCH(QByteArray, expected);
    QFETCH(QString, status);

    const QString log = m_root.filePath(QStringLiteral("exe/transfer.log"));
    QFile::remove(log);
    // Tests for null, not empty: an empty but non-null array would stand for an existing empty
    // file.
    if (!existing.isNull()) {
        QFile file(log);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file closes at the end of this block, so the content is on disk before the copy
        // starts.
        file.write(existing);
    }
    QProcess *p = runCopy(lines);
    QCOMPARE(p->exitCode(), 0);
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), expected);
    const QStringList out = QString::fromLocal8Bit(p->readAllStandardOutput()).split('\n');
    QVERIFY(out.size() >= 2);
    // The output ends in a newline, so the last piece is empty and the latest status text is the
    // one before it. For one, two there are three pieces and index 1 is read.
    QCOMPARE(out.at(out.size() - 2), status);
    QVERIFY(!QFile::exists(m_root.filePath(QStringLiteral("cwd/transfer.log"))));
}

void tst_TransferLog::throughSymlinkBesideRealFile()
{
    QDir(m_root.path()).mkdir(QStringLiteral("links"));
    const QString link = m_root.filePath(QStringLiteral("links/agent"));
    // Starting through a link in another folder shows that the log goes beside the real file, not
    // beside the link.
    QVERIFY(QFile::link(m_exe, link));
    const QString log = m_root.filePath(QStringLiteral("exe/transfer.log"));
    QFile::remove(log);
    QCOMPARE(runCopy({QStringLiteral("linked")}, link)->exitCode(), 0);
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("linked\r\n"));
    QVERIFY(!QFile::exists(m_root.filePath(QStringLiteral("links/transfer.log"))));
}

// A folder named transfer.log stands in for a file that cannot be opened, whoever runs the test.
void tst_TransferLog::unwritableLogRaisesAfterStatusBar()
{
    const QString log = m_root.filePath(QStringLiteral("exe/transfer.log"));
    QFile::remove(log);
    QVERIFY(QDir().mkdir(log));
    QProcess *p = runCopy({QStringLiteral("first line")});
    // Removed before the checks, since a failing one would return and leave a folder that
    // QFile::remove cannot delete for the tests that follow.
    QDir().rmdir(log);
    QCOMPARE(p->exitCode(), 2);
    const QString out = QString::fromLocal8Bit(p->readAllStandardOutput());
    QCOMPARE(out, QStringLiteral("Log: first line\nerror: File access denied\n"));
}

void tst_TransferLog::readOnlyFolderRaises()
{
    if (::geteuid() == 0)
        QSKIP("the superuser writes into read-only folders");
    const QString folder = m_root.filePath(QStringLiteral("exe"));
    // Creating a file needs write permission on the folder, but opening an existing one does not,
    // so a leftover log would let the write succeed.
    QFile::remove(m_root.filePath(QStringLiteral("exe/transfer.log")));
    // The execute bit stays, or the program inside the folder could not be reached and started.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
    QProcess *p = runCopy({QStringLiteral("a"), QStringLiteral("b")});
    // Restored before the checks: later tests write here, and the temporary folder must be
    // deletable at the end.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(p->exitCode(), 2);
    // Nothing is reported for b, because the writer stops at the first error.
    QCOMPARE(QString::fromLocal8Bit(p->readAllStandardOutput()), QStringLiteral("Log: a\nerror: File access denied\n"));
}

void tst_TransferLog::cancelLogsAndCloses()
{
    const QString log = m_root.filePath(QStringLiteral("exe/transfer.log"));
    QFile::remove(log);
    QProcess *p = runCopy({QLatin1String(CancelSwitch)});
    QCOMPARE(p->exitStatus(), QProcess::NormalExit);
    QCOMPARE(p->exitCode(), 0);
    // The click has set the stop flag and started the close timer, and its line reached the status
    // bar.
    QCOMPARE(QString::fromLocal8Bit(p->readAllStandardOutput()),
             QStringLiteral("stop=1 halta=1 Log:        [TRANSFER]: Transfer canceled by user !\n"));
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("       [TRANSFER]: Transfer canceled by user !\r\n"));
}

// One executable plays three parts. The switches are checked before any application object exists,
// because each part creates its own and a process may have just one at a time.
int main(int argc, char *argv[])
{
    if (argc >= 2 && qstrcmp(argv[1], CancelSwitch) == 0)
        return runCancel(argc, argv);
    if (argc >= 2 && qstrcmp(argv[1], WriterSwitch) == 0)
        return runWriter(argc, argv);
    QCoreApplication app(argc, argv);
    tst_TransferLog test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_transferlog.moc"
