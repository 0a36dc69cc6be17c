// [FTP] RateLimit=: one bandwidth limit for the run, or a timetable of limits by the local clock.
#pragma once

#include <QList>
#include <QString>
#include <QTime>
#include <optional>

class RateSchedule
{
public:
    // "512" (KiB/s) or "08:00,64 18:00,1024 23:00,off": from each time of day on the rate after it,
    // "off" for none; before the first time the last one's rate holds, from the day before. None
    // when value is neither.
    static std::optional<RateSchedule> parse(const QString &value);

    // Whether any time of day has a limit.
    bool limits() const;
    // Bytes per second at time; 0: no limit.
    qint64 bytesPerSecondAt(QTime time) const;

    bool operator==(const RateSchedule &other) const = default;

private:
    struct Change
    {
        int minute = 0;        // of the day
        qint64 kibPerSecond = 0; // 0: off
        bool operator==(const Change &other) const = default;
    };

    QList<Change> m_changes; // by minute, at least one
};
