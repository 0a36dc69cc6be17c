// The run's bandwidth limit by the local clock.
#include "rateschedule.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

// Reads a bandwidth setting into a sorted list of changes over the day and looks up the rate for a
// given time. parse accepts a value whole or not at all, and a single rate becomes a change at
// minute 0, so that the lookup needs no special case. bytesPerSecondAt relies on the order and on
// the at least one entry that parse ensures. The bound of 100 GiB/s keeps the later multiplication
// by 1024 far from overflow.
constexpr qint64 MaxKibPerSecond = 100 * 1024 * 1024;

// "64" or "off"; none for anything else.
std::optional<qint64> rateOf(const QString &text)
{
    if (text.compare(QLatin1String("off"), Qt::CaseInsensitive) == 0)
        return 0;
    bool ok = false;
    const qint64 rate = text.toLongLong(&ok);
    // toLongLong also takes a sign, so the digit test refuses "+64". Zero is refused too: no limit
    // is written "off".
    if (!ok || rate < 1 || rate > MaxKibPerSecond || !text.at(0).isDigit())
        return std::nullopt;
    return rate;
}

} // namespace

std::optional<RateSchedule> RateSchedule::parse(const QString &value)
{
    static const QRegularExpression pair(QStringLiteral("^(\\d{1,2}):(\\d{2}),(\\S+)$"));
    const QStringList parts = value.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    RateSchedule schedule;
    // The comma test sends a timetable of one entry, such as "08:00,64", to the loop below.
    if (parts.size() == 1 && !parts.first().contains(QLatin1Char(','))) {
        const std::optional<qint64> rate = rateOf(parts.first());
        if (!rate)
            return std::nullopt;
        schedule.m_changes.append({.minute = 0, .kibPerSecond = *rate});
        return schedule;
    }
    for (const QString &part : parts) {
        const QRegularExpressionMatch match = pair.match(part);
        if (!match.hasMatch())
            return std::nullopt;
        const int hour = match.captured(1).toInt();
        const int minute = match.captured(2).toInt();
        const std::optional<qint64> rate = rateOf(match.captured(3));
        if (hour > 23 || minute > 59 || !rate)
            return std::nullopt;
        schedule.m_changes.append({.minute = hour * 60 + minute, .kibPerSecond = *rate});
    }
    std::sort(schedule.m_changes.begin(), schedule.m_changes.end(),
              [](const Change &a, const Change &b) { return a.minute < b.minute; });
    // Sorting has put equal times side by side. Two rates for one minute are refused, as is an
    // empty value, which skips the loop above.
    const auto twice = std::adjacent_find(schedule.m_changes.cbegin(), schedule.m_changes.cend(),
                                          [](const Change &a, const Change &b) { return a.minute == b.minute; });
    if (schedule.m_changes.isEmpty() || twice != schedule.m_changes.cend())
        return std::nullopt;
    return schedule;
}

bool RateSchedule::limits() const
{
    return std::any_of(m_changes.cbegin(), m_changes.cend(), [](const Change &change) { return change.kibPerSecond > 0; });
}

qint64 RateSchedule::bytesPerSecondAt(QTime time) const
{
    const int minute = time.hour() * 60 + time.minute();
    // With 480:64, 1080:1024 and 1380:0, 07:00 (420) passes no change and keeps the last rate,
    // off; 19:00 (1140) ends at 1024 KiB/s, or 1048576 bytes.
    qint64 rate = m_changes.last().kibPerSecond;
    for (const Change &change : m_changes) {
        if (change.minute <= minute)
            rate = change.kibPerSecond;
    }
    return rate * 1024;
}
