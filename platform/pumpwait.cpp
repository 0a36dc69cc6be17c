// The one waiting loop.
#include "pumpwait.h"

#include "application.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTimer>
#include <climits>

// Runs the event loop until a condition holds, testing it before the first wait and again after
// each pump, ahead of the deadline, so that a condition met by the last event still counts. With a
// timeout of 0 nothing is pumped. The wait in whole seconds is the same loop with elapsed time as
// its condition.
bool pumpUntil(const std::function<bool()> &done, int timeoutMs)
{
    if (done())
        return true;
    const QDeadlineTimer deadline = timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever)
                                                  : QDeadlineTimer(timeoutMs, Qt::PreciseTimer);
    // Wakes the blocking wait when the deadline falls between events.
    QTimer waker;
    waker.setSingleShot(true);
    waker.setTimerType(Qt::PreciseTimer);
    for (;;) {
        if (Application::terminated() || deadline.hasExpired())
            return false;
        // Restarting replaces the timeout set in the previous round. No slot is connected, as the
        // timer event alone ends the wait; the floor of 1 ms avoids a zero timer.
        if (!deadline.isForever())
            waker.start(int(qMax<qint64>(1, deadline.remainingTime())));
        Application::pumpEvents(QEventLoop::WaitForMoreEvents);
        Application::rethrowKept();
        if (done())
            return true;
    }
}

void waitSeconds(int seconds)
{
    QElapsedTimer elapsed;
    elapsed.start();
    const qint64 wanted = qint64(seconds) * 1000;
    // A negative count is done at once; a long one has its timeout capped at INT_MAX milliseconds.
    pumpUntil([&] { return elapsed.elapsed() >= wanted; }, int(qBound<qint64>(0, wanted, qint64(INT_MAX))));
}
