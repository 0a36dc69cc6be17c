// How far the run has come.
#include "runprogress.h"

namespace {

// "512 B/s", "12.0 KiB/s", "1.5 MiB/s"
QString rateText(double bytesPerSecond)
{
    static const char *const units[] = {"KiB/s", "MiB/s", "GiB/s"};
    if (bytesPerSecond < 1024)
        return QStringLiteral("%1 B/s").arg(qRound64(bytesPerSecond));
    double value = bytesPerSecond / 1024;
    int unit = 0;
    for (; value >= 1024 && unit < 2; ++unit)
        value /= 1024;
    return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(units[unit]));
}

} // namespace

void RunProgress::reset(int total)
{
    const std::lock_guard lock(m_lock);
    m_started = 0;
    m_total = total;
    m_newest.clear();
    m_bytes = 0;
}

void RunProgress::fileStarted(const QString &name)
{
    const std::lock_guard lock(m_lock);
    ++m_started;
    m_newest = name;
}

RunProgress::Snapshot RunProgress::snapshot() const
{
    const std::lock_guard lock(m_lock);
    return {m_started, m_total, m_newest, m_bytes};
}

QString progressStatus(const RunProgress::Snapshot &now, const RunProgress::Snapshot &before, qint64 elapsedMs)
{
    if (now.started == 0)
        return QStringLiteral("Connecting");
    QString text = QStringLiteral("File %1 of %2: %3").arg(now.started).arg(now.total).arg(now.newest);
    if (elapsedMs >= RateSpanMs)
        text += QStringLiteral(", ") + rateText((now.bytes - before.bytes) * 1000.0 / double(elapsedMs));
    return text;
}
