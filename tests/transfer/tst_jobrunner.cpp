// The run's life without a window: the job check, the start and close delays, a closing signal,
// the job that hides the window, and the exit status.
#include "platform/application.h"
#include "tests/support/testfiles.h"
#include "transfer/jobrunner.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>

class tst_JobRunner : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void withoutJobClosesAlone_data();
    void withoutJobClosesAlone();
    void existingJobArmsTheRun_data();
    void existingJobArmsTheRun();
    void signalBeforeTheRun();
    void signalWithoutJob();
    void runEndsAndCloses();

private:
    // A runner over no dial-up service, logging into the temporary folder.
    JobRunner *runner(const QString &job);
    QString jobPath() const { return m_dir.filePath(QStringLiteral("job.ini")); }
    QString logFile() const { return m_dir.filePath(QStringLiteral("transfer.log")); }

    QTemporaryDir m_dir;
    std::unique_ptr<JobRunner> m_runner;
};

void tst_JobRunner::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void tst_JobRunner::init()
{
    m_runner.reset();
    QFile::remove(jobPath());
    QFile::remove(logFile());
}

JobRunner *tst_JobRunner::runner(const QString &job)
{
    m_runner = std::make_unique<JobRunner>(job, TransferRun::Services{[] { return std::shared_ptr<ras::Library>(); }, logFile()});
    return m_runner.get();
}

void tst_JobRunner::withoutJobClosesAlone_data()
{
    QTest::addColumn<QString>("job");
    QTest::newRow("none") << QString();
    QTest::newRow("missing") << m_dir.filePath(QStringLiteral("nothing.ini"));
    QTest::newRow("folder") << m_dir.path();
}

// No job to run: nothing is read or logged, the close delay asks to close, the status says no job.
void tst_JobRunner::withoutJobClosesAlone()
{
    QFETCH(QString, job);
    JobRunner *r = runner(job);
    QSignalSpy closing(r, &JobRunner::closeRequested);
    QSignalSpy hiding(r, &JobRunner::hideRequested);
    r->start();
    QVERIFY(r->findChild<QTimer *>(QStringLiteral("Halta"))->isActive());
    QVERIFY(!r->findChild<QTimer *>(QStringLiteral("Timer1"))->isActive());
    QVERIFY(closing.wait(2000));
    QCOMPARE(closing.size(), 1);
    QVERIFY(hiding.isEmpty());
    QVERIFY(!QFile::exists(logFile()));
    QCOMPARE(r->exitStatus(), ExitStatus::NoJob);
}

void tst_JobRunner::existingJobArmsTheRun_data()
{
    QTest::addColumn<QByteArray>("job");
    QTest::addColumn<bool>("hidden");
    QTest::newRow("shown") << QByteArray("[FTP]\r\nHost=127.0.0.1\r\n") << false;
    QTest::newRow("hidden") << QByteArray("[ftp]\r\nhideform = \"1\"\r\n") << true;
}

// A job file arms the start delay; HideForm is read at once and asks to hide.
void tst_JobRunner::existingJobArmsTheRun()
{
    QFETCH(QByteArray, job);
    QFETCH(bool, hidden);
    QVERIFY(writeFile(jobPath(), job));
    JobRunner *r = runner(jobPath());
    QSignalSpy hiding(r, &JobRunner::hideRequested);
    r->start();
    QVERIFY(r->findChild<QTimer *>(QStringLiteral("Timer1"))->isActive());
    QVERIFY(!r->findChild<QTimer *>(QStringLiteral("Halta"))->isActive());
    QCOMPARE(r->hideForm(), hidden);
    QCOMPARE(hiding.size(), hidden ? 1 : 0);
    r->findChild<QTimer *>(QStringLiteral("Timer1"))->stop();
    QCOMPARE(readFile(jobPath()), job);
}

// A signal before the start delay ends: the line is logged, the job is never read, it did not complete.
void tst_JobRunner::signalBeforeTheRun()
{
    QVERIFY(writeFile(jobPath(), "[FTP]\r\nHost=127.0.0.1\r\n"));
    JobRunner *r = runner(jobPath());
    QSignalSpy closing(r, &JobRunner::closeRequested);
    r->start();
    r->stopBySignal(QStringLiteral("SIGHUP"));
    QCOMPARE(closing.size(), 1);
    QVERIFY(!r->findChild<QTimer *>(QStringLiteral("Timer1"))->isActive());
    QCOMPARE(r->exitStatus(), ExitStatus::NotCompleted);
    QCOMPARE(readFile(logFile()), QByteArray("       [TRANSFER]: Transfer stopped by signal SIGHUP !\r\n"));
    QVERIFY(QFile::exists(jobPath()));
}

// Without a job a signal only closes: nothing is logged.
void tst_JobRunner::signalWithoutJob()
{
    JobRunner *r = runner(QString());
    QSignalSpy closing(r, &JobRunner::closeRequested);
    r->start();
    r->stopBySignal(QStringLiteral("SIGTERM"));
    QCOMPARE(closing.size(), 1);
    QVERIFY(!QFile::exists(logFile()));
    QCOMPARE(r->exitStatus(), ExitStatus::NoJob);
}

// A job whose server cannot be reached: loaded (gone afterwards), run, ended, then the close delay.
void tst_JobRunner::runEndsAndCloses()
{
    QVERIFY(writeFile(jobPath(), "[FTP]\r\nName=Nightly\r\nHost=127.0.0.1\r\nPort=1\r\nTimeOut=2000\r\n"));
    JobRunner *r = runner(jobPath());
    QSignalSpy loaded(r, &JobRunner::jobLoaded);
    QSignalSpy ended(r, &JobRunner::runEnded);
    QSignalSpy closing(r, &JobRunner::closeRequested);
    r->start();
    QVERIFY(closing.wait(10000));
    QCOMPARE(loaded.size(), 1);
    QCOMPARE(loaded.first().first().toString(), QStringLiteral("Nightly"));
    QCOMPARE(ended.size(), 1);
    QVERIFY(!QFile::exists(jobPath()));
    QVERIFY(readFile(logFile()).contains(" [TRANSFER]: Connect error: "));
    QCOMPARE(r->exitStatus(), ExitStatus::NotCompleted);
}

QTEST_GUILESS_MAIN(tst_JobRunner)
#include "tst_jobrunner.moc"
