// The run's bandwidth limit.
#include "ratelimiter.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

constexpr qint64 NanosecondsPerSecond = 1000000000;
// What the bucket holds at most: a tenth of a second's bytes, so that the rate holds over short
// spans too, and wakes a connection about ten times a second.
constexpr qint64 BucketDivisor = 10;
// The least a connection is woken for.
constexpr qint64 MinGrain = 4096;

} // namespace

RateLimiter::RateLimiter(Rate rate, Clock clock)
    : m_rate(std::move(rate))
    , m_clock(std::move(clock))
{
}

qint64 RateLimiter::steadyNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

qint64 RateLimiter::allowance()
{
    const std::lock_guard lock(m_lock);
    refill();
    if (m_bytesPerSecond <= 0)
        return Unlimited;
    return m_tokens >= double(grain()) ? qint64(m_tokens) : 0;
}

void RateLimiter::spend(qint64 bytes)
{
    const std::lock_guard lock(m_lock);
    if (m_bytesPerSecond > 0)
        m_tokens -= double(bytes);
}

int RateLimiter::waitMs()
{
    const std::lock_guard lock(m_lock);
    refill();
    if (m_bytesPerSecond <= 0)
        return 1;
    const double missing = double(grain()) - m_tokens;
    return std::max(1, int(std::ceil(missing * 1000 / double(m_bytesPerSecond))));
}

// Adds the bytes the time since the last call earned, up to what the bucket holds; asks for the rate
// once a second. A limit that begins starts with an empty bucket.
void RateLimiter::refill()
{
    const qint64 now = m_clock();
    if (!m_asked || now - m_rateAskedAt >= NanosecondsPerSecond) {
        const qint64 rate = std::max<qint64>(0, m_rate());
        if (rate > 0 && m_bytesPerSecond <= 0) {
            m_tokens = 0;
            m_filledAt = now;
        }
        m_bytesPerSecond = rate;
        m_rateAskedAt = now;
        m_asked = true;
    }
    if (m_bytesPerSecond <= 0)
        return;
    const double earned = double(now - m_filledAt) * double(m_bytesPerSecond) / double(NanosecondsPerSecond);
    m_tokens = std::min(m_tokens + earned, double(std::max(m_bytesPerSecond / BucketDivisor, MinGrain)));
    m_filledAt = now;
}

qint64 RateLimiter::grain() const
{
    return std::min(MinGrain, std::max<qint64>(1, m_bytesPerSecond / BucketDivisor));
}
