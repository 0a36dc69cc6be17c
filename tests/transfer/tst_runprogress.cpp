// The service status line of the run's progress: the file started last of all, the rate since the
// line before.
#include "transfer/runprogress.h"

#include <QTest>

Q_DECLARE_METATYPE(RunProgress::Snapshot)

class tst_RunProgress : public QObject
{
    Q_OBJECT

private slots:
    void status_data();
    void status();
    void counts();
};

void tst_RunProgress::status_data()
{
    using S = RunProgress::Snapshot;
    QTest::addColumn<S>("now");
    QTest::addColumn<S>("before");
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<QString>("text");
    const S start{.started = 1, .total = 3, .newest = "a.bin", .bytes = 0};
    QTest::newRow("connecting") << S{.total = 3} << S{} << qint64(1000) << "Connecting";
    QTest::newRow("first-file-at-once") << start << S{} << qint64(0) << "File 1 of 3: a.bin";
    QTest::newRow("span-too-short") << S{1, 3, "a.bin", 4096} << start << qint64(499) << "File 1 of 3: a.bin";
    QTest::newRow("bytes") << S{1, 3, "a.bin", 512} << start << qint64(1000) << "File 1 of 3: a.bin, 512 B/s";
    QTest::newRow("kib-over-two-seconds") << S{1, 3, "a.bin", 24576} << start << qint64(2000) << "File 1 of 3: a.bin, 12.0 KiB/s";
    QTest::newRow("mib-across-files") << S{2, 3, "b.bin", 5'000'000} << S{1, 3, "a.bin", 3'427'328} << qint64(1000)
                                      << "File 2 of 3: b.bin, 1.5 MiB/s";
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
    QCOMPARE(s.bytes, 150);
    progress.reset(5);
    QCOMPARE(progress.snapshot().bytes, 0);
    QCOMPARE(progress.snapshot().started, 0);
}

QTEST_APPLESS_MAIN(tst_RunProgress)
#include "tst_runprogress.moc"
