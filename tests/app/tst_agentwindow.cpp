// The agent window in process: the command line's language argument, what it shows of the run it
// watches, the job that hides it, the placement, Cancel and closing.
#include "app/agentwindow.h"
#include "app/windowsettings.h"
#include "platform/application.h"
#include "platform/formplacement.h"
#include "platform/inifile.h"
#include "platform/ui/progressbar.h"
#include "tests/support/fakeftpserver.h"
#include "transfer/jobrunner.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>

#include <memory>

// Drives a real AgentWindow together with a real JobRunner inside the test process and checks what
// a user would see or find afterwards. Except for the argument parser's test, each test gets its
// pair from watch(), starts the run or acts on the window, then reads the widgets, the exit
// status, the log or the placement file. The temporary folder with its job file and log is shared
// by all tests, while init() resets the termination flag and the placement file before each of
// them. A test that depends on the log's earlier content therefore has to remove the log itself.
class tst_AgentWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void languageArgument_data();
    void languageArgument();
    void withoutJobClosesItself_data();
    void withoutJobClosesItself();
    void showsTheRun();
    void hiddenJobMovesOffScreenMinimised();
    void closeStoresPositionOnly();
    void inactivePlacementStoresNothing();
    void cancelLogsAndCloses();
    void stopDuringTransfer_data();
    void stopDuringTransfer();

private:
    QString placementFile() const;
    QString writeJob(const QByteArray &content);
    // A run of job over no dial-up service, logging into the temporary folder, and the window
    // that watches it.
    struct Watched
    {
        std::unique_ptr<JobRunner> runner;
        // Declared after the runner because members are destroyed in reverse order: the window,
        // built on a reference to the runner, goes first.
        std::unique_ptr<AgentWindow> window;
    };
    Watched watch(const QString &job = QString()) const;
    QString logFile() const { return m_dir.filePath(QStringLiteral("transfer.log")); }

    QTemporaryDir m_dir;
};

void tst_AgentWindow::initTestCase()
{
    // Must come before the first use of placementFile(): test mode redirects the standard
    // configuration folder, so the tests neither read nor delete the user's own settings.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_dir.isValid());
}

void tst_AgentWindow::init()
{
    // The flag is static and closing a window sets it. Left over from an earlier test or data row,
    // it would let the checks for termination pass without a close.
    Application::setTerminated(false);
    // Without a stored position the next window opens at its design position, and a file found
    // later was written by the test itself.
    QFile::remove(placementFile());
}

QString tst_AgentWindow::placementFile() const
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::ConfigLocation)).filePath(QStringLiteral("Pelworth.ini"));
}

tst_AgentWindow::Watched tst_AgentWindow::watch(const QString &job) const
{
    Watched watched;
    // The runner lives on the heap, so its address stays the same when the pair is returned and
    // the window's reference remains valid.
    watched.runner = std::make_unique<JobRunner>(job, TransferRun::Services{[] { return std::shared_ptr<ras::Library>(); }, logFile()});
    watched.window = std::make_unique<AgentWindow>(*watched.runner, std::nullopt);
    return watched;
}

QString tst_AgentWindow::writeJob(const QByteArray &content)
{
    const QString path = m_dir.filePath(QStringLiteral("job.ini"));
    QFile file(path);
    // WriteOnly truncates, so each job replaces the one before it under the same name.
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
    return path;
}

void tst_AgentWindow::languageArgument_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("language"); // -1: none

    QTest::newRow("no-arguments") << QStringList{} << -1;
    QTest::newRow("job-only") << QStringList{"job.ini"} << -1;
    QTest::newRow("one") << QStringList{"job.ini", "1"} << 1;
    QTest::newRow("zero") << QStringList{"job.ini", "0"} << -1;
    QTest::newRow("x1") << QStringList{"job.ini", "x1"} << -1;
    QTest::newRow("empty") << QStringList{"job.ini", ""} << -1;
    QTest::newRow("two") << QStringList{"job.ini", "2"} << 2;
    QTest::newRow("255") << QStringList{"job.ini", "255"} << 255;
    // One past the range of quint8. A plain narrowing cast would turn 256 into 0 and the 300 of
    // the next row into 44, so the range has to be checked before the conversion.
    QTest::newRow("256") << QStringList{"job.ini", "256"} << -1;
    QTest::newRow("300") << QStringList{"job.ini", "300"} << -1;
    QTest::newRow("not-a-number") << QStringList{"job.ini", "1x"} << -1;
    // QString's own number conversion skips surrounding blanks, so this row holds the parser to a
    // stricter rule.
    QTest::newRow("leading-blank") << QStringList{"job.ini", " 1"} << -1;
    // Too large for a 32-bit int as well, so the conversion itself overflows before any range
    // check.
    QTest::newRow("overflow") << QStringList{"job.ini", "99999999999"} << -1;
    QTest::newRow("third-ignored") << QStringList{"job.ini", "1", "0"} << 1;
}

void tst_AgentWindow::languageArgument()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, language);
    // The leading :: is needed: inside the class the plain name finds the test slot, not the
    // function under test.
    const std::optional<quint8> got = ::languageArgument(arguments);
    QCOMPARE(got ? int(*got) : -1, language);
}

void tst_AgentWindow::withoutJobClosesItself_data()
{
    QTest::addColumn<QString>("job");
    QTest::newRow("no-arguments") << QString();
    QTest::newRow("missing-job") << m_dir.filePath(QStringLiteral("nothing.ini"));
    QTest::newRow("folder-as-job") << m_dir.path();
}

// The run's close delay closes the window, which ends the application.
void tst_AgentWindow::withoutJobClosesItself()
{
    QFETCH(QString, job);
    Watched w = watch(job);
    w.window->show();
    w.runner->start();
    // Still visible once start() has returned: the close comes later, from the event loop that the
    // next line keeps running.
    QVERIFY(w.window->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!w.window->isVisible(), 2000);
    QVERIFY(Application::terminated());
    QCOMPARE(w.runner->exitStatus(), ExitStatus::NoJob);
}

// The run's reports reach the widgets: the job's name, the item, its progress, the newest log line.
void tst_AgentWindow::showsTheRun()
{
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    server.putFile("pub/report.bin", QByteArray(50000, 'r'));
    const QString dest = m_dir.filePath(QStringLiteral("in"));
    QVERIFY(QDir().mkpath(dest));
    const QString job = writeJob(QStringLiteral("[FTP]\r\nName=Nightly\r\nHost=127.0.0.1\r\nPort=%1\r\nUserID=bob\r\n"
                                                "[Files]\r\nNum=1\r\nFile1=/pub/report.bin\r\nDest1=%2\r\n")
                                     .arg(port)
                                     .arg(dest)
                                     .toUtf8());
    Watched w = watch(job);
    QStringList shown;
    // Connected before the run starts so that the last message is recorded even though the window
    // is closed by the time it is checked.
    connect(w.window->findChild<QStatusBar *>(QStringLiteral("sBar")), &QStatusBar::messageChanged, this,
            [&shown](const QString &text) { shown << text; });
    w.window->show();
    w.runner->start();
    QTRY_VERIFY_WITH_TIMEOUT(!w.window->isVisible(), 20000);

    QCOMPARE(w.window->windowTitle(), QStringLiteral("FTP Transfer - Nightly"));
    QCOMPARE(w.window->findChild<QLineEdit *>(QStringLiteral("Edit1"))->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(w.window->findChild<QLineEdit *>(QStringLiteral("Edit2"))->text(), QStringLiteral("report.bin"));
    QCOMPARE(w.window->findChild<ProgressBar *>(QStringLiteral("prBar"))->position(), 100);
    // The status bar ends on the newest log line.
    QFile log(logFile());
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = log.readAll().split('\n');
    QVERIFY(lines.size() > 10);
    QVERIFY(!shown.isEmpty());
    // The log ends in a line break, so split() leaves an empty last piece and the newest line is
    // the one before it. For "a\r\nb\r\n" the pieces are "a\r", "b\r" and "", so index 3 - 2 = 1
    // gives "b\r", and chopped(1) drops the carriage return.
    QCOMPARE(shown.last(), QStringLiteral("Log: ") + QString::fromUtf8(lines.value(lines.size() - 2).chopped(1)));
    QCOMPARE(QFile(dest + QStringLiteral("/report.bin")).size(), 50000);
    QCOMPARE(w.runner->exitStatus(), ExitStatus::Completed);
}

void tst_AgentWindow::hiddenJobMovesOffScreenMinimised()
{
    // Lower-case names, blanks around the equals sign and a quoted value: the job must hide the
    // window in this spelling too.
    const QString job = writeJob("[ftp]\r\nhideform = \"1\"\r\n");
    Watched w = watch(job);
    w.window->show();
    w.runner->start();
    // Checked without waiting, so the move and the minimising have to happen before start()
    // returns.
    QCOMPARE(w.window->x(), WindowHiddenX);
    QVERIFY(w.window->windowState() & Qt::WindowMinimized);
    w.runner->findChild<QTimer *>(QStringLiteral("Timer1"))->stop(); // the run itself is tested in tst_jobrunner

    // The minimise message alone minimises a normal window too.
    Watched other = watch();
    other.window->show();
    QVERIFY(!(other.window->windowState() & Qt::WindowMinimized));
    QEvent minimise(AgentMinimizeEvent);
    // sendEvent() delivers at once and returns the receiver's answer, so the window must both
    // accept the event and be minimised by the next line.
    QVERIFY(QCoreApplication::sendEvent(other.window.get(), &minimise));
    QVERIFY(other.window->windowState() & Qt::WindowMinimized);
}

void tst_AgentWindow::closeStoresPositionOnly()
{
    QSize size;
    {
        Watched w = watch();
        w.window->show();
        QCOMPARE(w.window->pos(), WindowDesignPosition);
        w.window->move(300, 250);
        size = w.window->size();
        w.window->close();
        QVERIFY(Application::terminated());
    }
    const IniDocument ini = IniFile(placementFile()).load();
    QCOMPARE(ini.readInteger(QStringLiteral("Agent"), QStringLiteral("Left"), -1), 300);
    QCOMPARE(ini.readInteger(QStringLiteral("Agent"), QStringLiteral("Top"), -1), 250);
    QFile file(placementFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // One equals sign for each key: Left and Top are the whole content, with no size or window
    // state beside them.
    QCOMPARE(file.readAll().count('='), 2);

    Watched again = watch();
    // The window has not been shown yet, so the stored position is already applied during
    // construction.
    QCOMPARE(again.window->pos(), QPoint(300, 250));
    QCOMPARE(again.window->size(), size);
}

void tst_AgentWindow::inactivePlacementStoresNothing()
{
    Watched w = watch();
    w.window->show();
    // Has to precede the move and the close, so that the off-screen position is not written on
    // closing.
    w.window->findChild<FormPlacement *>(QStringLiteral("FormPlacement1"))->setActive(false);
    w.window->move(-5000, 10);
    w.window->close();
    QVERIFY(!QFile::exists(placementFile()));
}

// Cancel on an idle window: the run logs its line, the status bar shows it, and the window closes.
void tst_AgentWindow::cancelLogsAndCloses()
{
    // The whole log is compared below, and earlier tests write to the same file.
    QFile::remove(logFile());
    Watched w = watch();
    w.window->show();
    w.window->findChild<QPushButton *>(QStringLiteral("Button1"))->click();
    // Read straight after click(), so the line must reach the status bar and the log within the
    // click; just the closing is left to the event loop.
    QCOMPARE(w.window->findChild<QStatusBar *>(QStringLiteral("sBar"))->currentMessage(),
             QStringLiteral("Log:        [TRANSFER]: Transfer canceled by user !"));
    QFile file(logFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("       [TRANSFER]: Transfer canceled by user !\r\n"));
    QTRY_VERIFY_WITH_TIMEOUT(!w.window->isVisible(), 2000);
}

void tst_AgentWindow::stopDuringTransfer_data()
{
    QTest::addColumn<bool>("bySignal");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("cancel") << false << QByteArray("       [TRANSFER]: Transfer canceled by user !\r\n");
    QTest::newRow("signal") << true << QByteArray("       [TRANSFER]: Transfer stopped by signal SIGTERM !\r\n");
}

// Cancel or a closing signal while data flows: the line of its own, the window closed, no mark,
// status NotCompleted.
void tst_AgentWindow::stopDuringTransfer()
{
    QFETCH(bool, bySignal);
    QFETCH(QByteArray, line);
    QFile::remove(logFile());
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    server.putFile("pub/big.bin", QByteArray(200000, 'b'));
    // The stall comes at a quarter of the file, which keeps the transfer unfinished when the stop
    // arrives. The job's TimeOut of 60000 is well above the test's own wait of 20000, so that the
    // stop, not the timeout, ends the run.
    server.stallAfter(50000);
    const QString job = writeJob(QStringLiteral("[FTP]\r\nHost=127.0.0.1\r\nPort=%1\r\nUserID=bob\r\nTimeOut=60000\r\n"
                                                "[Files]\r\nNum=1\r\nFile1=/pub/big.bin\r\nDest1=%2\r\n")
                                     .arg(port)
                                     .arg(m_dir.path())
                                     .toUtf8());
    Watched w = watch(job);
    // The run pumps events itself: act from inside it, once the data flows.
    connect(&server, &FakeFtpServer::commandReceived, w.window.get(), [&](const QString &command) {
        if (!command.startsWith(QLatin1String("RETR")))
            return;
        // RETR is reported before its data has flowed, hence the delay. The window is the timer's
        // context, so the action is dropped if the window is destroyed first.
        QTimer::singleShot(300, w.window.get(), [&] {
            if (bySignal)
                w.runner->stopBySignal(QStringLiteral("SIGTERM"));
            else
                w.window->findChild<QPushButton *>(QStringLiteral("Button1"))->click();
        });
    });
    w.window->show();
    w.runner->start();
    QTRY_VERIFY_WITH_TIMEOUT(!w.window->isVisible(), 20000);
    QCOMPARE(w.runner->exitStatus(), ExitStatus::NotCompleted);
    QFile log(logFile());
    QVERIFY(log.open(QIODevice::ReadOnly));
    // The leading line break demands that the message starts a line of its own and is not the
    // first in the log.
    QVERIFY(log.readAll().contains("\r\n" + line));
    // writeJob() created this file, so its absence shows that the stopped run removed it and left
    // no mark in its place.
    QVERIFY(!QFile::exists(job));
}

// With Qt Widgets in use this macro creates a QApplication, which the real windows here need; a
// GUI-less main would not do.
QTEST_MAIN(tst_AgentWindow)
#include "tst_agentwindow.moc"
