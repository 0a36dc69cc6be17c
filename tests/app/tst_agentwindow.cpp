// The agent window in process: its design-time settings, the command line's language argument,
// the show and close paths, the placement, the minimise message and WaitSeconds.
#include "app/Appex.h"
#include "app/tcarvanemain.h"
#include "dialup/agRasCmp.h"
#include "lang/MLang.h"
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
    void languageArgumentReachesMultiLang1();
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
    TCarvaneMain w({});
    QStringList names;
    for (QObject *child : w.children()) {
        if (!child->objectName().isEmpty() && !child->objectName().startsWith(QLatin1String("qt_")))
            names.append(child->objectName());
    }
    const QStringList expected{"Button1", "FormPlacement1", "Label1", "Label2", "Label3", "Panel1", "Edit1", "Edit2",
                               "Timer1", "sBar", "Halta", "prBar", "FTP", "MultiLang1", "RxTrayIcon1",
                               "AppException1", "Dialup"};
    QCOMPARE(names, expected);
    QCOMPARE(w.Animate1->parent(), w.Panel1);

    QCOMPARE(w.windowTitle(), QStringLiteral("FTP Transfer agent..."));
    QCOMPARE(w.size(), QSize(336, 87));
    QCOMPARE(w.pos(), QPoint(208, 196));
    QCOMPARE(w.windowType(), Qt::Tool);
    QCOMPARE(w.minimumSize(), w.maximumSize());
    QCOMPARE(w.Label1->geometry().right() + 1, 75);
    QCOMPARE(w.Label3->geometry().top(), 48);
    QCOMPARE(w.prBar->geometry(), QRect(81, 48, 167, 19));
    QCOMPARE(w.Button1->geometry(), QRect(256, 43, 75, 22));
    QCOMPARE(w.Panel1->geometry(), QRect(277, 0, 38, 39));
    QCOMPARE(w.Panel1->property("BevelWidth").toInt(), 3);
    QCOMPARE(w.Button1->text(), QStringLiteral("Cancel"));
    QCOMPARE(w.Label2->text(), QStringLiteral("File transferred:"));

    QCOMPARE(w.Timer1->interval(), 40);
    QCOMPARE(w.Halta->interval(), 100);
    QVERIFY(!w.Timer1->isActive());
    QVERIFY(!w.Halta->isActive());
    QCOMPARE(w.RxTrayIcon1->Hint(), QStringLiteral("FTP Backgroun transfer agent..."));
    QCOMPARE(w.RxTrayIcon1->frameCount(), 8);
    QVERIFY(w.RxTrayIcon1->Active());
    QVERIFY(!w.AppException1->ShowExcep());
    QVERIFY(w.AppException1->ErrorLog().isEmpty());
    QVERIFY(!w.Dialup->ForceService());
    QCOMPARE(w.FTP->Port(), 21);
    QCOMPARE(w.FTP->ReportLevel(), 0);
    QCOMPARE(int(w.MultiLang1->ActiveLanguage()), 0);
    QVERIFY(w.state().JobFileName.isEmpty());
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
    const std::optional<quint8> got = TCarvaneMain::languageArgument(arguments);
    QCOMPARE(got ? int(*got) : -1, language);
}

void tst_AgentWindow::languageArgumentReachesMultiLang1()
{
    TCarvaneMain icelandic({QStringLiteral("missing.ini"), QStringLiteral("1")});
    QCOMPARE(int(icelandic.MultiLang1->ActiveLanguage()), 1);
    QCOMPARE(icelandic.state().JobFileName, QStringLiteral("missing.ini"));
    TCarvaneMain ignored({QStringLiteral("missing.ini"), QStringLiteral("300")});
    QCOMPARE(int(ignored.MultiLang1->ActiveLanguage()), 0);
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
    TCarvaneMain w(arguments);
    QElapsedTimer elapsed;
    elapsed.start();
    w.show();
    QVERIFY(w.Halta->isActive());
    QVERIFY(!w.Timer1->isActive());
    QVERIFY(!w.state().HideForm);
    QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), 2000);
    QVERIFY(elapsed.elapsed() >= 90);
    QVERIFY(!w.Halta->isActive());
    QVERIFY(Application::Terminated());
}

void tst_AgentWindow::existingJobArmsTheRun()
{
    const QString job = writeJob("[FTP]\r\nHost=127.0.0.1\r\n");
    TCarvaneMain w({job});
    w.state().StopRequested = true;
    w.show();
    QVERIFY(w.Timer1->isActive());
    QVERIFY(!w.Halta->isActive());
    QVERIFY(!w.state().StopRequested);
    QVERIFY(!w.state().HideForm);
    QVERIFY(w.isVisible());
    w.Timer1->stop(); // the run itself is tested on the built program
    QVERIFY(QFile::exists(job));
}

void tst_AgentWindow::hiddenJobMovesOffScreenMinimised()
{
    const QString job = writeJob("[ftp]\r\nhideform = \"1\"\r\n");
    TCarvaneMain w({job});
    w.show();
    QVERIFY(w.state().HideForm);
    QCOMPARE(w.x(), -5000);
    QVERIFY(w.windowState() & Qt::WindowMinimized);
    QVERIFY(w.Timer1->isActive());
    w.Timer1->stop();

    // The minimise message alone minimises a normal window too.
    TCarvaneMain other({});
    other.show();
    other.Halta->stop();
    QVERIFY(!(other.windowState() & Qt::WindowMinimized));
    QEvent minimise(AgentMinimizeEvent);
    QVERIFY(QCoreApplication::sendEvent(&other, &minimise));
    QVERIFY(other.windowState() & Qt::WindowMinimized);
}

void tst_AgentWindow::closeStoresPositionOnly()
{
    {
        TCarvaneMain w({});
        w.show();
        w.Halta->stop();
        w.move(300, 250);
        w.close();
        QVERIFY(Application::Terminated());
    }
    const IniDocument ini = IniFile(placementFile()).load();
    QCOMPARE(ini.readInteger(QStringLiteral("Agent"), QStringLiteral("Left"), -1), 300);
    QCOMPARE(ini.readInteger(QStringLiteral("Agent"), QStringLiteral("Top"), -1), 250);
    QFile file(placementFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll().count('='), 2);

    TCarvaneMain again({});
    QCOMPARE(again.pos(), QPoint(300, 250));
    QCOMPARE(again.size(), QSize(336, 87));
}

void tst_AgentWindow::inactivePlacementStoresNothing()
{
    TCarvaneMain w({});
    w.show();
    w.Halta->stop();
    w.FormPlacement1->setActive(false);
    w.move(-5000, 10);
    w.close();
    QVERIFY(!QFile::exists(placementFile()));
}

void tst_AgentWindow::waitSeconds()
{
    QElapsedTimer elapsed;
    elapsed.start();
    TCarvaneMain::WaitSeconds(0);
    TCarvaneMain::WaitSeconds(-3);
    QVERIFY(elapsed.elapsed() < 50);

    bool handled = false;
    QTimer::singleShot(100, [&handled] { handled = true; });
    elapsed.restart();
    TCarvaneMain::WaitSeconds(1);
    QVERIFY(elapsed.elapsed() >= 1000);
    QVERIFY(elapsed.elapsed() < 1500);
    QVERIFY(handled); // events are processed meanwhile
}

void tst_AgentWindow::waitSecondsEndsWhenTerminating()
{
    // Halta closes the window 100 ms after it is shown; the close ends the wait.
    TCarvaneMain w({});
    w.show();
    QElapsedTimer elapsed;
    elapsed.start();
    TCarvaneMain::WaitSeconds(10);
    QVERIFY2(elapsed.elapsed() < 2000, QByteArray::number(elapsed.elapsed()));
    QVERIFY(Application::Terminated());
    QVERIFY(!w.isVisible());

    elapsed.restart();
    TCarvaneMain::WaitSeconds(10); // already terminating
    QVERIFY(elapsed.elapsed() < 100);
}

QTEST_MAIN(tst_AgentWindow)
#include "tst_agentwindow.moc"
