// The one waiting loop.
#include "pumpwait.h"

#include "application.h"

#include <QDeadlineTimer>
#include <QTimer>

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
        if (!deadline.isForever())
            waker.start(int(qMax<qint64>(1, deadline.remainingTime())));
        Application::pumpEvents(QEventLoop::WaitForMoreEvents);
        Application::rethrowKept();
        if (done())
            return true;
    }
}
