// How far the run has come, for whoever shows it while the run works (the service manager's status
// line): files started of all, the newest one's name, bytes moved by all connections. The
// connections count from their own threads; a reader takes a snapshot from any thread.
#pragma once

#include <QString>
#include <atomic>
#include <mutex>

class RunProgress
{
public:
    struct Snapshot
    {
        int started = 0; // files whose first attempt began
        int total = 0;   // files of the run
        QString newest = {}; // the name of the file started last
        qint64 bytes = 0; // data bytes moved so far, every attempt of every connection
        qint64 totalBytes = 0;  // the sizes of all files of the run
        qint64 newestSize = 0;  // the size of the file started last
        qint64 newestStart = 0; // bytes when it started
    };

    // A run of total files of totalBytes begins.
    void reset(int total, qint64 totalBytes = 0);
    void fileStarted(const QString &name, qint64 size = 0);
    void addBytes(qint64 bytes) { m_bytes += bytes; }
    Snapshot snapshot() const;

private:
    mutable std::mutex m_lock; // for the counts and the name; bytes count without it
    int m_started = 0;
    int m_total = 0;
    QString m_newest;
    qint64 m_totalBytes = 0;
    qint64 m_newestSize = 0;
    qint64 m_newestStart = 0;
    std::atomic<qint64> m_bytes = 0;
};

// The shortest span a rate is told for: a shorter one says little.
constexpr qint64 RateSpanMs = 500;

// The status line of a snapshot, with the rate since the one before, taken elapsedMs earlier
// ("File 2 of 5: b.bin, 1.5 MiB/s"); no rate for a span under RateSpanMs. "Connecting" until the
// first file starts.
QString progressStatus(const RunProgress::Snapshot &now, const RunProgress::Snapshot &before, qint64 elapsedMs);
// The terminal's line of a snapshot: the file started last, its bytes of its size (for several
// connections, all files' bytes of all sizes instead), the rate since before and the time left at
// it ("File 2 of 5  b.bin  1.5 of 20.0 MiB  512.0 KiB/s  0:37 left").
QString terminalLine(const RunProgress::Snapshot &now, const RunProgress::Snapshot &before, qint64 elapsedMs,
                     int connections);
// "512 B", "12.0 KiB", "1.5 MiB", "2.0 GiB"
QString sizeText(qint64 bytes);
