// RateLimit: its values, and runs against a real server held to the limit, with one connection
// and with four, in either direction, and by a timetable that changes during the run. The server is
// pure-ftpd, which takes each new control connection at once while others transfer.
#include "runfixture.h"

#include "tests/support/realftpserver.h"
#include "tests/support/testfiles.h"
#include "tests/support/testjob.h"
#include "transfer/rateschedule.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

class tst_RateLimit : public QObject
{
    Q_OBJECT

private slots:
    void heldToTheLimit_data();
    void heldToTheLimit();
    void timetableChangesDuringRun();
    void schedule_data();
    void schedule();

private:
    // Runs a job of the files in the server's folder (download) or in up/ (upload) with keys; the
    // milliseconds from its first data byte to its last.
    qint64 timedRun(RunFixture &f, bool upload, const QString &keys);

    RealFtpServer m_server; // started afresh, serving an empty folder, by each test that runs a job
};

qint64 tst_RateLimit::timedRun(RunFixture &f, bool upload, const QString &keys)
{
    const QString files = upload ? QStringLiteral("[Files]\r\nType=1\r\nNum=1\r\nFile1=%1/*.bin\r\nDest1=/\r\n").arg(f.path("up"))
                                 : QStringLiteral("[Files]\r\nNum=1\r\nFile1=/*.bin\r\nDest1=%1\r\n").arg(f.path("in"));
    // Time spent before the data moves (the logins) is no part of the limit.
    QElapsedTimer clock;
    clock.start();
    qint64 first = -1;
    qint64 last = -1;
    qint64 bytes = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const qint64 now = f.run.progress().bytes;
        if (now > 0 && first < 0)
            first = clock.elapsed();
        if (now > bytes)
            last = clock.elapsed();
        bytes = now;
    });
    poll.start(10);
    f.user = m_server.user();
    f.password = m_server.password();
    f.runJob(m_server.port(), QStringLiteral("TimeOut=30000\r\nMaxTries=1\r\n") + keys + files);
    return last - first;
}

void tst_RateLimit::heldToTheLimit_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<int>("connections");
    QTest::newRow("download-1") << false << 1;
    QTest::newRow("upload-1") << true << 1;
    QTest::newRow("download-4") << false << 4;
    QTest::newRow("upload-4") << true << 4;
}

// 4 MiB at 200 KiB/s take 20.5 s from the first byte to the last, within 10 %, whether one
// connection moves them or four share the one limit.
void tst_RateLimit::heldToTheLimit()
{
    QFETCH(bool, upload);
    QFETCH(int, connections);
    QVERIFY2(m_server.start(RealFtpServer::Kind::PureFtpd), qPrintable(m_server.errorString()));
    RunFixture f;
    QVERIFY(QDir().mkpath(f.path("up")));
    const qint64 size = 4 * 1024 * 1024 / connections;
    QStringList names;
    for (int i = 1; i <= connections; ++i) {
        names << QStringLiteral("f%1.bin").arg(i);
        if (upload)
            QVERIFY(writeFile(f.path("up") + QLatin1Char('/') + names.last(), pattern(size, i)));
        else
            m_server.putFile(names.last(), pattern(size, i));
    }
    const qint64 ms = timedRun(f, upload, QStringLiteral("RateLimit=200\r\nConnections=%1\r\n").arg(connections));
    QCOMPARE(f.jobMark(), Finished);
    for (int i = 1; i <= connections; ++i)
        QCOMPARE(upload ? m_server.fileContent(names.at(i - 1)) : readFile(f.path("in") + QLatin1Char('/') + names.at(i - 1)),
                 pattern(size, i));
    const double expected = 4096.0 / 200 * 1000;
    QVERIFY2(ms > 0.9 * expected && ms < 1.1 * expected, qPrintable(QString::number(ms) + '\n' + f.logLines().join('\n')));
}

// From 08:00 on the timetable allows four times as much: 1300 KiB, 3 s before it at 100 KiB/s and
// the rest after it, take about 5.5 s (13 s at the first rate alone, 3.3 s at the second).
void tst_RateLimit::timetableChangesDuringRun()
{
    QVERIFY2(m_server.start(RealFtpServer::Kind::PureFtpd), qPrintable(m_server.errorString()));
    m_server.putFile(QStringLiteral("t.bin"), pattern(1300 * 1024, 7));
    RunFixture f;
    const QDateTime start = QDateTime(QDate::currentDate(), QTime(7, 59, 57)).toUTC();
    QElapsedTimer running;
    running.start();
    f.clock = [start, running] { return start.addMSecs(running.elapsed()); };
    const qint64 ms = timedRun(f, false, QStringLiteral("RateLimit=00:00,100 08:00,400\r\n"));
    QCOMPARE(f.jobMark(), Finished);
    QVERIFY2(ms > 4500 && ms < 8000, qPrintable(QString::number(ms)));
}

void tst_RateLimit::schedule_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QList<qint64>>("kibAt"); // KiB/s at 00:00, 07:59, 08:00, 12:00, 23:59; 0: none
    QTest::newRow("rate") << "512" << true << QList<qint64>{512, 512, 512, 512, 512};
    QTest::newRow("off") << "off" << true << QList<qint64>{0, 0, 0, 0, 0};
    QTest::newRow("timetable") << "08:00,64 18:00,1024 23:00,off" << true << QList<qint64>{0, 0, 64, 64, 0};
    QTest::newRow("timetable-unordered") << "18:00,1024  08:00,64" << true << QList<qint64>{1024, 1024, 64, 64, 1024};
    QTest::newRow("one-change") << "8:00,10" << true << QList<qint64>{10, 10, 10, 10, 10};
    QTest::newRow("zero") << "0" << false << QList<qint64>{};
    QTest::newRow("negative") << "-5" << false << QList<qint64>{};
    QTest::newRow("unit") << "512k" << false << QList<qint64>{};
    QTest::newRow("hour-24") << "24:00,5" << false << QList<qint64>{};
    QTest::newRow("minute-60") << "08:60,5" << false << QList<qint64>{};
    QTest::newRow("time-twice") << "08:00,5 08:00,6" << false << QList<qint64>{};
    QTest::newRow("no-rate") << "08:00" << false << QList<qint64>{};
    QTest::newRow("rate-among-pairs") << "08:00,5 64" << false << QList<qint64>{};
}

void tst_RateLimit::schedule()
{
    QFETCH(QString, value);
    QFETCH(bool, valid);
    QFETCH(QList<qint64>, kibAt);
    const std::optional<RateSchedule> schedule = RateSchedule::parse(value);
    QCOMPARE(schedule.has_value(), valid);
    if (!schedule)
        return;
    const QList<QTime> times{QTime(0, 0), QTime(7, 59), QTime(8, 0), QTime(12, 0), QTime(23, 59)};
    for (int i = 0; i < times.size(); ++i)
        QCOMPARE(schedule->bytesPerSecondAt(times.at(i)), kibAt.at(i) * 1024);
    QCOMPARE(schedule->limits(), kibAt != QList<qint64>(5, 0));
}

QTEST_GUILESS_MAIN(tst_RateLimit)
#include "tst_ratelimit.moc"
