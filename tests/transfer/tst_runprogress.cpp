// The service status line of the run's progress: the file started last of all, the rate since the
// line before.
#include "transfer/runprogress.h"

#include <QTest>

// Checks the text made from two progress snapshots and the milliseconds between them, and the
// counting behind such snapshots. The two table-driven tests pass hand-built snapshots straight to
// progressStatus and terminalLine, so no transfer or clock is involved and each rate is exact. The
// last test drives a live RunProgress through reset, file starts and added bytes, then reads it
// back. The metatype declaration lets snapshots travel as table columns.
Q_DECLARE_METATYPE(RunProgress::Snapshot)

class tst_RunProgress : public QObject
{
    Q_OBJECT

private slots:
    void status_data();
    void status();
    void terminal_data();
    void terminal();
    void counts();
};

void tst_RunProgress::status_data()
{
    using S = RunProgress::Snapshot;
    QTest::addColumn<S>("now");
    QTest::addColumn<S>("before");
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<QString>("text");
    // Byte counts run over the whole run, not the newest file, so a rate is the difference of two
    // counts divided by the time.
    const S start{.started = 1, .total = 3, .newest = "a.bin", .bytes = 0};
    QTest::newRow("connecting") << S{.total = 3} << S{} << qint64(1000) << "Connecting";
    QTest::newRow("first-file-at-once") << start << S{} << qint64(0) << "File 1 of 3: a.bin";
    // Though 4096 bytes have arrived, 499 ms is too short a span to give a rate, so the text stops
    // at the name.
    QTest::newRow("span-too-short") << S{1, 3, "a.bin", 4096} << start << qint64(499) << "File 1 of 3: a.bin";
    QTest::newRow("bytes") << S{1, 3, "a.bin", 512} << start << qint64(1000) << "File 1 of 3: a.bin, 512 B/s";
    QTest::newRow("kib-over-two-seconds") << S{1, 3, "a.bin", 24576} << start << qint64(2000) << "File 1 of 3: a.bin, 12.0 KiB/s";
    // The file changes between the snapshots, yet the rate holds: 1,572,672 bytes in one second
    // round to 1.5 MiB/s.
    QTest::newRow("mib-across-files") << S{2, 3, "b.bin", 5'000'000} << S{1, 3, "a.bin", 3'427'328} << qint64(1000)
                                      << "File 2 of 3: b.bin, 1.5 MiB/s";
    // The LL suffix matters: 3 << 30 does not fit a 32-bit int.
    QTest::newRow("gib") << S{3, 3, "c.bin", 3LL << 30} << S{3, 3, "c.bin", 1LL << 30} << qint64(1000) << "File 3 of 3: c.bin, 2.0 GiB/s";
}

void tst_RunProgress::status()
{
    QFETCH(RunProgress::Snapshot, now);
    QFETCH(RunProgress::Snapshot, before);
    QFETCH(qint64, elapsedMs);
    QFETCH(QString, text);
    QCOMPARE(progressStatus(now, before, elapsedMs), text);
}

void tst_RunProgress::terminal_data()
{
    using S = RunProgress::Snapshot;
    QTest::addColumn<S>("now");
    QTest::addColumn<S>("before");
    QTest::addColumn<int>("connections");
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<QString>("text");
    // b.bin began when the run stood at 1 MiB, so at 3 MiB it has 2 MiB of its own 20.
    const S a{.started = 2, .total = 5, .newest = "b.bin", .bytes = 3 << 20, .totalBytes = 40 << 20,
              .newestSize = 20 << 20, .newestStart = 1 << 20};
    S later = a;
    later.bytes += 512 * 1024;
    QTest::newRow("connecting") << S{.total = 5} << S{} << 1 << qint64(1000) << "Connecting";
    QTest::newRow("no-rate-yet") << a << a << 1 << qint64(0) << "File 2 of 5  b.bin  2.0 MiB of 20.0 MiB";
    // 17.5 MiB left at 512 KiB/s: 35 s.
    QTest::newRow("file-of-one-connection") << later << a << 1 << qint64(1000) << "File 2 of 5  b.bin  2.5 MiB of 20.0 MiB  512.0 KiB/s  0:35 left";
    // All files' 36.5 MiB left at the same rate.
    QTest::newRow("sum-of-connections") << later << a << 4 << qint64(1000) << "File 2 of 5  b.bin  all: 3.5 MiB of 40.0 MiB  512.0 KiB/s  1:13 left";
    // Same snapshots as no-rate-yet, but a second has passed: the rate is a real zero, and no time
    // left can be worked out from it.
    QTest::newRow("stalled") << a << a << 1 << qint64(1000) << "File 2 of 5  b.bin  2.0 MiB of 20.0 MiB  0 B/s";
}

// The terminal's line: the file's bytes or all files', the rate, the time left at it.
void tst_RunProgress::terminal()
{
    QFETCH(RunProgress::Snapshot, now);
    QFETCH(RunProgress::Snapshot, before);
    QFETCH(int, connections);
    QFETCH(qint64, elapsedMs);
    QFETCH(QString, text);
    QCOMPARE(terminalLine(now, before, elapsedMs, connections), text);
}

// A reset starts the counts of a new run.
void tst_RunProgress::counts()
{
    RunProgress progress;
    progress.reset(2);
    progress.fileStarted("a.bin");
    progress.addBytes(100);
    progress.fileStarted("b.bin");
    progress.addBytes(50);
    const RunProgress::Snapshot s = progress.snapshot();
    QCOMPARE(s.started, 2);
    QCOMPARE(s.total, 2);
    QCOMPARE(s.newest, "b.bin");
    // Starting b.bin does not clear the count: 100 + 50.
    QCOMPARE(s.bytes, 150);
    progress.reset(5);
    QCOMPARE(progress.snapshot().bytes, 0);
    QCOMPARE(progress.snapshot().started, 0);
}

QTEST_APPLESS_MAIN(tst_RunProgress)
#include "tst_runprogress.moc"
