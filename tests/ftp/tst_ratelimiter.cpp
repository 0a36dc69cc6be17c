// The run's bandwidth limit on a simulated clock: the rate holds on average, a change of the rate
// takes effect within a second, and several connections together get the one rate.
#include "ftp/ratelimiter.h"

#include <QTest>

namespace {

constexpr qint64 Second = 1000000000;

} // namespace

class tst_RateLimiter : public QObject
{
    Q_OBJECT

private slots:
    void holdsTheRate_data();
    void holdsTheRate();
    void followsTheRate();
    void noLimit();
};

void tst_RateLimiter::holdsTheRate_data()
{
    QTest::addColumn<qint64>("rate");
    QTest::addColumn<int>("consumers");
    QTest::addColumn<qint64>("chunk"); // the most a consumer moves at once
    QTest::addColumn<int>("lateMs"); // the most a consumer wakes later than told (a loaded machine)
    QTest::newRow("200KiB-one") << qint64(200 * 1024) << 1 << qint64(1024 * 1024) << 0;
    QTest::newRow("200KiB-four") << qint64(200 * 1024) << 4 << qint64(128 * 1024) << 0;
    QTest::newRow("200KiB-four-late") << qint64(200 * 1024) << 4 << qint64(128 * 1024) << 70;
    QTest::newRow("small-rate") << qint64(3000) << 1 << qint64(65536) << 0;
    QTest::newRow("fast-rate-small-chunks") << qint64(50 * 1024 * 1024) << 2 << qint64(16384) << 0;
}

// Consumers that take what they are allowed and sleep as told move rate bytes a second, over 10 s;
// so do consumers that wake late, by less than the bucket's tenth of a second.
void tst_RateLimiter::holdsTheRate()
{
    QFETCH(qint64, rate);
    QFETCH(int, consumers);
    QFETCH(qint64, chunk);
    QFETCH(int, lateMs);
    qint64 now = 0;
    int wakes = 0;
    RateLimiter limiter([rate] { return rate; }, [&now] { return now; });
    QList<qint64> wakeAt(consumers, 0);
    qint64 moved = 0;
    while (now < 10 * Second) {
        const auto next = std::min_element(wakeAt.begin(), wakeAt.end());
        now = *next;
        const qint64 n = std::min(chunk, limiter.allowance());
        QVERIFY(n >= 0);
        if (n > 0) {
            limiter.spend(n);
            moved += n;
        } else {
            *next = now + (qint64(limiter.waitMs()) + (++wakes * 37) % (lateMs + 1)) * 1000000;
        }
    }
    const double perSecond = double(moved) / 10;
    QVERIFY2(perSecond > 0.98 * rate && perSecond < 1.02 * rate, qPrintable(QString::number(perSecond)));
}

// The rate is asked again once a second: a new one holds from then on.
void tst_RateLimiter::followsTheRate()
{
    qint64 now = 0;
    qint64 rate = 100 * 1024;
    RateLimiter limiter([&rate] { return rate; }, [&now] { return now; });
    const auto moveFor = [&](qint64 span) {
        qint64 moved = 0;
        for (const qint64 end = now + span; now < end;) {
            if (const qint64 n = limiter.allowance()) {
                limiter.spend(n);
                moved += n;
            } else {
                now += qint64(limiter.waitMs()) * 1000000;
            }
        }
        return moved;
    };
    moveFor(2 * Second);
    rate = 400 * 1024;
    moveFor(Second); // the change shows within this second
    const qint64 faster = moveFor(4 * Second);
    QVERIFY2(faster > 0.95 * 4 * rate && faster < 1.05 * 4 * rate, qPrintable(QString::number(faster)));
    rate = 0; // off, once asked again
    now += Second;
    QCOMPARE(limiter.allowance(), RateLimiter::Unlimited);
}

void tst_RateLimiter::noLimit()
{
    RateLimiter limiter([] { return qint64(0); });
    QCOMPARE(limiter.allowance(), RateLimiter::Unlimited);
    limiter.spend(1 << 30);
    QCOMPARE(limiter.allowance(), RateLimiter::Unlimited);
}

QTEST_APPLESS_MAIN(tst_RateLimiter)
#include "tst_ratelimiter.moc"
