// One bandwidth limit for all the data connections of a run, in both directions: a token bucket that
// fills at the rate in force, which its source tells, and holds a tenth of a second's bytes.
#pragma once

#include <QtGlobal>

#include <functional>
#include <limits>
#include <mutex>

class RateLimiter
{
public:
    // Bytes per second now; 0: no limit. Asked again once a second, so that a change of the rate
    // takes effect within one.
    using Rate = std::function<qint64()>;
    // A monotonic clock in nanoseconds; tests hand in their own.
    using Clock = std::function<qint64()>;

    explicit RateLimiter(Rate rate, Clock clock = steadyNanoseconds);

    // Bytes that may move now: 0 while the bucket is short of them, Unlimited without a limit.
    qint64 allowance();
    // Takes bytes that moved out of the bucket; several connections may overdraw it a little,
    // which the next ones wait for.
    void spend(qint64 bytes);
    // Milliseconds until allowance() gives some again; at least 1.
    int waitMs();

    static constexpr qint64 Unlimited = std::numeric_limits<qint64>::max();

private:
    static qint64 steadyNanoseconds();
    void refill();
    qint64 grain() const;

    std::mutex m_lock;
    Rate m_rate;
    Clock m_clock;
    qint64 m_bytesPerSecond = 0;
    double m_tokens = 0;
    qint64 m_filledAt = 0;
    qint64 m_rateAskedAt = 0;
    bool m_asked = false;
};
