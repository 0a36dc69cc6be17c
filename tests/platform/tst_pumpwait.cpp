// Whole-second waits: events go on meanwhile, and a terminating application ends them.
#include "platform/application.h"
#include "platform/pumpwait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QTest>

// Checks that a wait of whole seconds returns at once for zero or less, lets timers fire meanwhile
// and stops early once the application is terminating. The time limits leave some slack for a busy
// machine.
class tst_PumpWait : public QObject
{
    Q_OBJECT

private slots:
    void waitSeconds();
    void waitSecondsEndsWhenTerminating();
};

void tst_PumpWait::waitSeconds()
{
    QElapsedTimer elapsed;
    elapsed.start();
    ::waitSeconds(0);
    ::waitSeconds(-3);
    QVERIFY(elapsed.elapsed() < 50);

    bool handled = false;
    // This can fire only if the wait runs the event loop; 100 ms lies well inside the one second
    // waited.
    QTimer::singleShot(100, [&handled] { handled = true; });
    elapsed.restart();
    ::waitSeconds(1);
    QVERIFY(elapsed.elapsed() >= 1000);
    QVERIFY(elapsed.elapsed() < 1500);
    QVERIFY(handled); // events are processed meanwhile
}

void tst_PumpWait::waitSecondsEndsWhenTerminating()
{
    QTimer::singleShot(100, [] { Application::setTerminated(true); });
    QElapsedTimer elapsed;
    elapsed.start();
    ::waitSeconds(10);
    QVERIFY2(elapsed.elapsed() < 2000, QByteArray::number(elapsed.elapsed()));

    elapsed.restart();
    ::waitSeconds(10); // already terminating
    QVERIFY(elapsed.elapsed() < 100);
    // The flag is application-wide and would cut short any later wait.
    Application::setTerminated(false);
}

QTEST_GUILESS_MAIN(tst_PumpWait)
#include "tst_pumpwait.moc"
