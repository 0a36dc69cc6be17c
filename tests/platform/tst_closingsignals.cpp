// The closing signals reach the event loop as a Qt signal, and get their default action back.
#include "platform/closingsignals.h"

#include <QSignalSpy>
#include <QTest>

#include <csignal>

class tst_ClosingSignals : public QObject
{
    Q_OBJECT

private slots:
    void delivered_data();
    void delivered();
    void severalInARow();
    void defaultActionRestored();
};

void tst_ClosingSignals::delivered_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QString>("name");
    QTest::newRow("SIGTERM") << int(SIGTERM) << "SIGTERM";
    QTest::newRow("SIGINT") << int(SIGINT) << "SIGINT";
    QTest::newRow("SIGHUP") << int(SIGHUP) << "SIGHUP";
}

void tst_ClosingSignals::delivered()
{
    QFETCH(int, signalNumber);
    QFETCH(QString, name);
    // Must exist before the raise: under the default action the signal would end the test process.
    ClosingSignals closing;
    QSignalSpy spy(&closing, &ClosingSignals::received);
    QCOMPARE(::raise(signalNumber), 0);
    // Delivered through the event loop, not inside the handler.
    QCOMPARE(spy.count(), 0);
    // Runs the event loop until the first emission, or fails after five seconds.
    QVERIFY(spy.wait(5000));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toInt(), signalNumber);
    QCOMPARE(ClosingSignals::name(signalNumber), name);
}

void tst_ClosingSignals::severalInARow()
{
    ClosingSignals closing;
    QSignalSpy spy(&closing, &ClosingSignals::received);
    ::raise(SIGHUP);
    ::raise(SIGTERM);
    // A single wait() could return after the first signal, so this keeps processing events until
    // both have arrived. The order of raising must be kept.
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, 5000);
    QCOMPARE(spy.at(0).at(0).toInt(), int(SIGHUP));
    QCOMPARE(spy.at(1).at(0).toInt(), int(SIGTERM));
}

void tst_ClosingSignals::defaultActionRestored()
{
    {
        // The inner scope destroys the object before the loop below looks at the signal actions.
        ClosingSignals closing;
        struct sigaction current = {};
        // A null new action only queries the current one and changes nothing.
        QCOMPARE(::sigaction(SIGTERM, nullptr, &current), 0);
        QVERIFY(current.sa_handler != SIG_DFL);
    }
    // Checks all three signals, since restoring only some would leave a handler installed after
    // its object is gone.
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction current = {};
        QCOMPARE(::sigaction(signalNumber, nullptr, &current), 0);
        QVERIFY(current.sa_handler == SIG_DFL);
    }
}

// Needs an event loop for delivery but no widgets, so a core application is enough.
QTEST_GUILESS_MAIN(tst_ClosingSignals)
#include "tst_closingsignals.moc"
