// The agent window in process: its component order, the command line's language argument, the
// show and close paths, the placement, the minimise message and Cancel.
#include "app/agentwindow.h"
#include "platform/application.h"
#include "platform/inifile.h"
#include "platform/ui/formplacement.h"
#include "platform/ui/progressbar.h"
#include "tests/support/fakeftpserver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

QTimer *runTimer(const AgentWindow &w)
{
    return w.findChild<QTimer *>(QStringLiteral("Timer1"));
}

QTimer *closeTimer(const AgentWindow &w)
{
    return w.findChild<QTimer *>(QStringLiteral("Halta"));
}

} // namespace

class tst_AgentWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void componentOrder();
    void languageArgument_data();
    void languageArgument();
    void withoutJobClosesItself_data();
    void withoutJobClosesItself();
    void existingJobArmsTheRun();
    void showsTheRun();
    void hiddenJobMovesOffScreenMinimised();
    void closeStoresPositionOnly();
    void inactivePlacementStoresNothing();
    void cancelLogsAndCloses();
    void stopDuringTransfer_data();
    void stopDuringTransfer();
    void signalBeforeTheRun();

private:
    QString placementFile() const;
    QString writeJob(const QByteArray &content);
    // A window over no dial-up service, logging into the temporary folder.
    TransferRun::Services services() const;
    QString logFile() const { return m_dir.filePath(QStringLiteral("transfer.log")); }

    QTemporaryDir m_dir;
};

void tst_AgentWindow::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_dir.isValid());
}

void tst_AgentWindow::init()
{
    Application::setTerminated(false);
    QFile::remove(placementFile());
}

QString tst_AgentWindow::placementFile() const
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::ConfigLocation)).filePath(QStringLiteral("Pelworth.ini"));
}

TransferRun::Services tst_AgentWindow::services() const
{
    return {[] { return std::shared_ptr<ras::Library>(); }, logFile()};
}

QString tst_AgentWindow::writeJob(const QByteArray &content)
{
    const QString path = m_dir.filePath(QStringLiteral("job.ini"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
    return path;
}

// The language table walks the window's components in this order.
void tst_AgentWindow::componentOrder()
{
    AgentWindow w({}, services());
    QStringList names;
    for (QObject *child : w.children()) {
        if (!child->objectName().isEmpty() && !child->objectName().startsWith(QLatin1String("qt_")))
            names.append(child->objectName());
    }
    const QStringList expected{"Button1", "FormPlacement1", "Label1", "Label2", "Label3", "Panel1", "Edit1", "Edit2",
                               "Timer1", "sBar", "Halta", "prBar", "FTP", "MultiLang1", "RxTrayIcon1", "AppException1"};
    QCOMPARE(names, expected);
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
    QTest::newRow("256") << QStringList{"job.ini", "256"} << -1;
    QTest::newRow("300") << QStringList{"job.ini", "300"} << -1;
    QTest::newRow("not-a-number") << QStringList{"job.ini", "1x"} << -1;
    QTest::newRow("leading-blank") << QStringList{"job.ini", " 1"} << -1;
    QTest::newRow("overflow") << QStringList{"job.ini", "99999999999"} << -1;
    QTest::newRow("third-ignored") << QStringList{"job.ini", "1", "0"} << 1;
}

void tst_AgentWindow::languageArgument()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, language);
    const std::optional<quint8> got = AgentWindow::languageArgument(arguments);
    QCOMPARE(got ? int(*got) : -1, language);
}

void tst_AgentWindow::withoutJobClosesItself_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no-arguments") << QStringList{};
    QTest::newRow("missing-job") << QStringList{m_dir.filePath(QStringLiteral("nothing.ini"))};
    QTest::newRow("folder-as-job") << QStringList{m_dir.path()};
}

void tst_AgentWindow::withoutJobClosesItself()
{
    QFETCH(QStringList, arguments);
    AgentWindow w(arguments, services());
    QElapsedTimer elapsed;
    elapsed.start();
    w.show();
    QVERIFY(closeTimer(w)->isActive());
    QVERIFY(!runTimer(w)->isActive());
    QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), 2000);
    QVERIFY(elapsed.elapsed() >= 90);
    QVERIFY(!closeTimer(w)->isActive());
    QVERIFY(Application::terminated());
    QCOMPARE(w.exitStatus(), ExitStatus::NoJob);
}

void tst_AgentWindow::existingJobArmsTheRun()
{
    const QString job = writeJob("[FTP]\r\nHost=127.0.0.1\r\n");
    AgentWindow w({job}, services());
    w.show();
    QVERIFY(runTimer(w)->isActive());
    QVERIFY(!closeTimer(w)->isActive());
    QVERIFY(w.isVisible());
    runTimer(w)->stop(); // the run itself is tested in tst_transferrun
    QVERIFY(QFile::exists(job));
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
    AgentWindow w({job}, services());
    QStringList shown;
    connect(w.findChild<QStatusBar *>(QStringLiteral("sBar")), &QStatusBar::messageChanged, this,
            [&shown](const QString &text) { shown << text; });
    w.show();
    QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), 20000);

    QCOMPARE(w.windowTitle(), QStringLiteral("FTP Transfer - Nightly"));
    QCOMPARE(w.findChild<QLineEdit *>(QStringLiteral("Edit1"))->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(w.findChild<QLineEdit *>(QStringLiteral("Edit2"))->text(), QStringLiteral("report.bin"));
    QCOMPARE(w.findChild<ProgressBar *>(QStringLiteral("prBar"))->position(), 100);
    // The newest line shows once the run ended; on a platform without a screen none before it.
    QFile log(logFile());
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = log.readAll().split('\n');
    QVERIFY(lines.size() > 10);
    QCOMPARE(shown, QStringList{QStringLiteral("Log: ") + QString::fromUtf8(lines.value(lines.size() - 2).chopped(1))});
    QCOMPARE(QFile(dest + QStringLiteral("/report.bin")).size(), 50000);
    QCOMPARE(w.exitStatus(), ExitStatus::Completed);
}

void tst_AgentWindow::hiddenJobMovesOffScreenMinimised()
{
    const QString job = writeJob("[ftp]\r\nhideform = \"1\"\r\n");
    AgentWindow w({job}, services());
    w.show();
    QCOMPARE(w.x(), -5000);
    QVERIFY(w.windowState() & Qt::WindowMinimized);
    QVERIFY(runTimer(w)->isActive());
    runTimer(w)->stop();

    // The minimise message alone minimises a normal window too.
    AgentWindow other({}, services());
    other.show();
    closeTimer(other)->stop();
    QVERIFY(!(other.windowState() & Qt::WindowMinimized));
    QEvent minimise(AgentMinimizeEvent);
    QVERIFY(QCoreApplication::sendEvent(&other, &minimise));
    QVERIFY(other.windowState() & Qt::WindowMinimized);
}

void tst_AgentWindow::closeStoresPositionOnly()
{
    QSize size;
    {
        AgentWindow w({}, services());
        w.show();
        closeTimer(w)->stop();
        w.move(300, 250);
        size = w.size();
        w.close();
        QVERIFY(Application::terminated());
    }
    const IniDocument ini = IniFile(placementFile()).load();
    QCOMPARE(ini.readInteger(QStringLiteral("Agent"), QStringLiteral("Left"), -1), 300);
    QCOMPARE(ini.readInteger(QStringLiteral("Agent"), QStringLiteral("Top"), -1), 250);
    QFile file(placementFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll().count('='), 2);

    AgentWindow again({}, services());
    QCOMPARE(again.pos(), QPoint(300, 250));
    QCOMPARE(again.size(), size);
}

void tst_AgentWindow::inactivePlacementStoresNothing()
{
    AgentWindow w({}, services());
    w.show();
    closeTimer(w)->stop();
    w.findChild<FormPlacement *>(QStringLiteral("FormPlacement1"))->setActive(false);
    w.move(-5000, 10);
    w.close();
    QVERIFY(!QFile::exists(placementFile()));
}

// Cancel on an idle window: the run logs its line, and the close timer is armed.
void tst_AgentWindow::cancelLogsAndCloses()
{
    QFile::remove(logFile());
    AgentWindow w({}, services());
    w.show();
    auto *closeTimer = w.findChild<QTimer *>(QStringLiteral("Halta"));
    QVERIFY(closeTimer);
    closeTimer->stop();
    w.findChild<QPushButton *>(QStringLiteral("Button1"))->click();
    QVERIFY(closeTimer->isActive());
    QCOMPARE(w.findChild<QStatusBar *>(QStringLiteral("sBar"))->currentMessage(),
             QStringLiteral("Log:        [TRANSFER]: Transfer canceled by user !"));
    QFile file(logFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("       [TRANSFER]: Transfer canceled by user !\r\n"));
    QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), 2000);
}

void tst_AgentWindow::stopDuringTransfer_data()
{
    QTest::addColumn<bool>("bySignal");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("cancel") << false << QByteArray("       [TRANSFER]: Transfer canceled by user !\r\n");
    QTest::newRow("signal") << true << QByteArray("       [TRANSFER]: Transfer stopped by signal SIGTERM !\r\n");
}

// Cancel or a closing signal while data flows: the line of its own, no mark, status NotCompleted.
void tst_AgentWindow::stopDuringTransfer()
{
    QFETCH(bool, bySignal);
    QFETCH(QByteArray, line);
    QFile::remove(logFile());
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    server.putFile("pub/big.bin", QByteArray(200000, 'b'));
    server.stallAfter(50000);
    const QString job = writeJob(QStringLiteral("[FTP]\r\nHost=127.0.0.1\r\nPort=%1\r\nUserID=bob\r\nTimeOut=60000\r\n"
                                                "[Files]\r\nNum=1\r\nFile1=/pub/big.bin\r\nDest1=%2\r\n")
                                     .arg(port)
                                     .arg(m_dir.path())
                                     .toUtf8());
    AgentWindow w({job}, services());
    // The run pumps events itself: act from inside it, once the data flows.
    connect(&server, &FakeFtpServer::commandReceived, &w, [&](const QString &command) {
        if (!command.startsWith(QLatin1String("RETR")))
            return;
        QTimer::singleShot(300, &w, [&] {
            if (bySignal)
                w.closeBySignal(QStringLiteral("SIGTERM"));
            else
                w.findChild<QPushButton *>(QStringLiteral("Button1"))->click();
        });
    });
    w.show();
    QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), 20000);
    QCOMPARE(w.exitStatus(), ExitStatus::NotCompleted);
    QFile log(logFile());
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().contains("\r\n" + line));
    QVERIFY(!QFile::exists(job));
}

// A signal before the run timer fires: the line is logged, the job is never read, and it did not complete.
void tst_AgentWindow::signalBeforeTheRun()
{
    QFile::remove(logFile());
    const QString job = writeJob("[FTP]\r\nHost=127.0.0.1\r\n");
    AgentWindow w({job}, services());
    w.show();
    QVERIFY(runTimer(w)->isActive());
    w.closeBySignal(QStringLiteral("SIGHUP"));
    QVERIFY(!runTimer(w)->isActive());
    QVERIFY(!w.isVisible());
    QVERIFY(Application::terminated());
    QCOMPARE(w.exitStatus(), ExitStatus::NotCompleted);
    QFile log(logFile());
    QVERIFY(log.open(QIODevice::ReadOnly));
    QCOMPARE(log.readAll(), QByteArray("       [TRANSFER]: Transfer stopped by signal SIGHUP !\r\n"));
    QVERIFY(QFile::exists(job));
}

QTEST_MAIN(tst_AgentWindow)
#include "tst_agentwindow.moc"
