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
    // The bound keeps unit inside the three names, so larger rates stay in GiB/s. 1572864 bytes
    // per second becomes 1536, then 1.5 with "MiB/s".
    for (; value >= 1024 && unit < 2; ++unit)
        value /= 1024;
    return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(units[unit]));
}

} // namespace

void RunProgress::reset(int total, qint64 totalBytes)
{
    const std::lock_guard lock(m_lock);
    m_started = 0;
    m_total = total;
    m_newest.clear();
    m_totalBytes = totalBytes;
    m_newestSize = 0;
    m_newestStart = 0;
    m_bytes = 0;
}

void RunProgress::fileStarted(const QString &name, qint64 size)
{
    const std::lock_guard lock(m_lock);
    ++m_started;
    m_newest = name;
    m_newestSize = size;
    // The bytes counter covers the whole run; its value here lets terminalLine work out the newest
    // file's own share by subtraction.
    m_newestStart = m_bytes;
}

RunProgress::Snapshot RunProgress::snapshot() const
{
    // The lock keeps the count, name and sizes of one file together. The bytes may still grow
    // meanwhile, as addBytes does not take it.
    const std::lock_guard lock(m_lock);
    return {m_started, m_total, m_newest, m_bytes, m_totalBytes, m_newestSize, m_newestStart};
}

QString sizeText(qint64 bytes)
{
    static const char *const units[] = {"KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    double value = double(bytes) / 1024;
    int unit = 0;
    for (; value >= 1024 && unit < 3; ++unit)
        value /= 1024;
    return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(units[unit]));
}

QString terminalLine(const RunProgress::Snapshot &now, const RunProgress::Snapshot &before, qint64 elapsedMs,
                     int connections)
{
    if (now.started == 0)
        return QStringLiteral("Connecting");
    const bool single = connections <= 1;
    // With one connection, the bytes moved since the newest file started are its own. With several
    // they mix, so only the totals of the run can be compared.
    const qint64 done = single ? now.bytes - now.newestStart : now.bytes;
    const qint64 size = single ? now.newestSize : now.totalBytes;
    QString text = QStringLiteral("File %1 of %2  %3  ").arg(now.started).arg(now.total).arg(now.newest);
    if (!single)
        text += QStringLiteral("all: ");
    text += sizeText(done) + QStringLiteral(" of ") + sizeText(size);
    // Returning here also keeps an elapsed time of zero out of the division below.
    if (elapsedMs < RateSpanMs)
        return text;
    const double rate = double(now.bytes - before.bytes) * 1000.0 / double(elapsedMs);
    text += QStringLiteral("  ") + rateText(rate);
    if (rate >= 1) {
        // Bytes of repeated attempts count again, so done can exceed size; the time left then
        // stays at zero. With 18.5 MiB to go at 512 KiB/s this gives 37, shown as "0:37".
        const qint64 seconds = qint64(double(qMax<qint64>(0, size - done)) / rate + 0.5);
        text += QStringLiteral("  %1:%2 left").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    }
    return text;
}

QString progressStatus(const RunProgress::Snapshot &now, const RunProgress::Snapshot &before, qint64 elapsedMs)
{
    if (now.started == 0)
        return QStringLiteral("Connecting");
    QString text = QStringLiteral("File %1 of %2: %3").arg(now.started).arg(now.total).arg(now.newest);
    // The span test guards the division here as well.
    if (elapsedMs >= RateSpanMs)
        text += QStringLiteral(", ") + rateText((now.bytes - before.bytes) * 1000.0 / double(elapsedMs));
    return text;
}
