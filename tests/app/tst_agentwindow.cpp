// The agent window in process: its design-time settings, the command line's language argument,
// the show and close paths, the placement, the minimise message and waitSeconds.
#include "app/exceptionlogger.h"
#include "app/agentwindow.h"
#include "dialup/dialupconnection.h"
#include "lang/formtranslator.h"
#include "platform/application.h"
#include "platform/inifile.h"
#include "platform/ui/animation.h"
#include "platform/ui/formplacement.h"
#include "platform/ui/panel.h"
#include "platform/ui/progressbar.h"
#include "platform/ui/trayicon.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

class tst_AgentWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void designTimeSettings();
    void languageArgument_data();
    void languageArgument();
    void languageArgumentReachesLanguageTable();
    void withoutJobClosesItself_data();
    void withoutJobClosesItself();
    void existingJobArmsTheRun();
    void hiddenJobMovesOffScreenMinimised();
    void closeStoresPositionOnly();
    void inactivePlacementStoresNothing();
    void waitSeconds();
    void waitSecondsEndsWhenTerminating();

private:
    QString placementFile() const;
    QString writeJob(const QByteArray &content);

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

QString tst_AgentWindow::writeJob(const QByteArray &content)
{
    const QString path = m_dir.filePath(QStringLiteral("job.ini"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
    return path;
}

void tst_AgentWindow::designTimeSettings()
{
    AgentWindow w({});
    QStringList names;
    for (QObject *child : w.children()) {
        if (!child->objectName().isEmpty() && !child->objectName().startsWith(QLatin1String("qt_")))
            names.append(child->objectName());
    }
    const QStringList expected{"Button1", "FormPlacement1", "Label1", "Label2", "Label3", "Panel1", "Edit1", "Edit2",
                               "Timer1", "sBar", "Halta", "prBar", "FTP", "MultiLang1", "RxTrayIcon1",
                               "AppException1", "Dialup"};
    QCOMPARE(names, expected);
    QCOMPARE(w.m_animation->parent(), w.m_animationPanel);

    QCOMPARE(w.windowTitle(), QStringLiteral("FTP Transfer agent..."));
    QCOMPARE(w.size(), QSize(336, 87));
    QCOMPARE(w.pos(), QPoint(208, 196));
    QCOMPARE(w.windowType(), Qt::Tool);
    QCOMPARE(w.minimumSize(), w.maximumSize());
    QCOMPARE(w.m_hostLabel->geometry().right() + 1, 75);
    QCOMPARE(w.m_progressLabel->geometry().top(), 48);
    QCOMPARE(w.m_progressBar->geometry(), QRect(81, 48, 167, 19));
    QCOMPARE(w.m_cancelButton->geometry(), QRect(256, 43, 75, 22));
    QCOMPARE(w.m_animationPanel->geometry(), QRect(277, 0, 38, 39));
    QCOMPARE(w.m_animationPanel->property("BevelWidth").toInt(), 3);
    QCOMPARE(w.m_cancelButton->text(), QStringLiteral("Cancel"));
    QCOMPARE(w.m_fileLabel->text(), QStringLiteral("File transferred:"));

    QCOMPARE(w.m_runTimer->interval(), 40);
    QCOMPARE(w.m_closeTimer->interval(), 100);
    QVERIFY(!w.m_runTimer->isActive());
    QVERIFY(!w.m_closeTimer->isActive());
    QCOMPARE(w.m_trayIcon->hint(), QStringLiteral("FTP Backgroun transfer agent..."));
    QCOMPARE(w.m_trayIcon->frameCount(), 8);
    QVERIFY(w.m_trayIcon->active());
    QVERIFY(!w.m_exceptionLogger->showExcep());
    QVERIFY(w.m_exceptionLogger->errorLog().isEmpty());
    QVERIFY(!w.m_dialup->forceService());
    QCOMPARE(w.m_ftp->port(), 21);
    QCOMPARE(w.m_ftp->reportLevel(), 0);
    QCOMPARE(int(w.m_languageTable->activeLanguage()), 0);
    QVERIFY(w.state().jobFileName.isEmpty());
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

void tst_AgentWindow::languageArgumentReachesLanguageTable()
{
    AgentWindow icelandic({QStringLiteral("missing.ini"), QStringLiteral("1")});
    QCOMPARE(int(icelandic.m_languageTable->activeLanguage()), 1);
    QCOMPARE(icelandic.state().jobFileName, QStringLiteral("missing.ini"));
    AgentWindow ignored({QStringLiteral("missing.ini"), QStringLiteral("300")});
    QCOMPARE(int(ignored.m_languageTable->activeLanguage()), 0);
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
    AgentWindow w(arguments);
    QElapsedTimer elapsed;
    elapsed.start();
    w.show();
    QVERIFY(w.m_closeTimer->isActive());
    QVERIFY(!w.m_runTimer->isActive());
    QVERIFY(!w.state().hideForm);
    QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), 2000);
    QVERIFY(elapsed.elapsed() >= 90);
    QVERIFY(!w.m_closeTimer->isActive());
    QVERIFY(Application::terminated());
}

void tst_AgentWindow::existingJobArmsTheRun()
{
    const QString job = writeJob("[FTP]\r\nHost=127.0.0.1\r\n");
    AgentWindow w({job});
    w.state().stopRequested = true;
    w.show();
    QVERIFY(w.m_runTimer->isActive());
    QVERIFY(!w.m_closeTimer->isActive());
    QVERIFY(!w.state().stopRequested);
    QVERIFY(!w.state().hideForm);
    QVERIFY(w.isVisible());
    w.m_runTimer->stop(); // the run itself is tested on the built program
    QVERIFY(QFile::exists(job));
}

void tst_AgentWindow::hiddenJobMovesOffScreenMinimised()
{
    const QString job = writeJob("[ftp]\r\nhideform = \"1\"\r\n");
    AgentWindow w({job});
    w.show();
    QVERIFY(w.state().hideForm);
    QCOMPARE(w.x(), -5000);
    QVERIFY(w.windowState() & Qt::WindowMinimized);
    QVERIFY(w.m_runTimer->isActive());
    w.m_runTimer->stop();

    // The minimise message alone minimises a normal window too.
    AgentWindow other({});
    other.show();
    other.m_closeTimer->stop();
    QVERIFY(!(other.windowState() & Qt::WindowMinimized));
    QEvent minimise(AgentMinimizeEvent);
    QVERIFY(QCoreApplication::sendEvent(&other, &minimise));
    QVERIFY(other.windowState() & Qt::WindowMinimized);
}

void tst_AgentWindow::closeStoresPositionOnly()
{
    {
        AgentWindow w({});
        w.show();
        w.m_closeTimer->stop();
        w.move(300, 250);
        w.close();
        QVERIFY(Application::terminated());
    }
    const IniDocument ini = IniFile(placementFile()).load();
    QCOMPARE(ini.readInteger(QStringLiteral("Agent"), QStringLiteral("Left"), -1), 300);
    QCOMPARE(ini.readInteger(QStringLiteral("Agent"), QStringLiteral("Top"), -1), 250);
    QFile file(placementFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll().count('='), 2);

    AgentWindow again({});
    QCOMPARE(again.pos(), QPoint(300, 250));
    QCOMPARE(again.size(), QSize(336, 87));
}

void tst_AgentWindow::inactivePlacementStoresNothing()
{
    AgentWindow w({});
    w.show();
    w.m_closeTimer->stop();
    w.m_placement->setActive(false);
    w.move(-5000, 10);
    w.close();
    QVERIFY(!QFile::exists(placementFile()));
}

void tst_AgentWindow::waitSeconds()
{
    QElapsedTimer elapsed;
    elapsed.start();
    AgentWindow::waitSeconds(0);
    AgentWindow::waitSeconds(-3);
    QVERIFY(elapsed.elapsed() < 50);

    bool handled = false;
    QTimer::singleShot(100, [&handled] { handled = true; });
    elapsed.restart();
    AgentWindow::waitSeconds(1);
    QVERIFY(elapsed.elapsed() >= 1000);
    QVERIFY(elapsed.elapsed() < 1500);
    QVERIFY(handled); // events are processed meanwhile
}

void tst_AgentWindow::waitSecondsEndsWhenTerminating()
{
    // m_closeTimer closes the window 100 ms after it is shown; the close ends the wait.
    AgentWindow w({});
    w.show();
    QElapsedTimer elapsed;
    elapsed.start();
    AgentWindow::waitSeconds(10);
    QVERIFY2(elapsed.elapsed() < 2000, QByteArray::number(elapsed.elapsed()));
    QVERIFY(Application::terminated());
    QVERIFY(!w.isVisible());

    elapsed.restart();
    AgentWindow::waitSeconds(10); // already terminating
    QVERIFY(elapsed.elapsed() < 100);
}

QTEST_MAIN(tst_AgentWindow)
#include "tst_agentwindow.moc"
