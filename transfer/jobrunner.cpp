// The life of one job run.
#include "jobrunner.h"

#include "ftp/ftpclient.h"
#include "platform/application.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTimer>

#include <cstdio>

// Takes one job from its file to the program's exit, driven by timers. start() reads the job and
// arms the run timer; runJob() opens the report, lets the TransferRun do the work, closes the
// report and arms the close timer, which asks for the window to close. m_stage records how far
// this got, and together with the log and report failures it decides exitStatus(). A signal or a
// cancel can cut in at any stage.
JobRunner::JobRunner(const QString &jobFileName, const TransferRun::Services &services, Delays delays, QObject *parent)
    : QObject(parent)
    , m_jobFileName(jobFileName)
{
    // This timer and the close timer repeat by default, so their handlers stop them first;
    // otherwise the job would run again at the next tick.
    m_runTimer = new QTimer(this);
    m_runTimer->setObjectName(QStringLiteral("Timer1"));
    m_runTimer->setInterval(delays.startMs);
    connect(m_runTimer, &QTimer::timeout, this, [this] { Application::deliver([this] { runJob(); }); });

    m_closeTimer = new QTimer(this);
    m_closeTimer->setObjectName(QStringLiteral("Halta"));
    m_closeTimer->setInterval(delays.closeMs);
    connect(m_closeTimer, &QTimer::timeout, this, [this] { Application::deliver([this] { closeWhenDone(); }); });

    // Under a service manager that listens, its status line follows the run once a second and at
    // each file's start.
    m_statusTimer = new QTimer(this);
    m_statusTimer->setInterval(1000);
    connect(m_statusTimer, &QTimer::timeout, this, &JobRunner::notifyProgress);

    // Made before the run, which receives it by reference.
    m_ftp = new FtpClient(this);
    m_ftp->setObjectName(QStringLiteral("FTP"));

    m_run = std::make_unique<TransferRun>(*m_ftp, services);
    connect(m_run.get(), &TransferRun::jobLoaded, this, &JobRunner::jobLoaded);
    connect(m_run.get(), &TransferRun::itemStarted, this, &JobRunner::itemStarted);
    if (m_notifier.active())
        connect(m_run.get(), &TransferRun::itemStarted, this, &JobRunner::notifyProgress);
    connect(m_run.get(), &TransferRun::progressChanged, this, &JobRunner::progressChanged);
    connect(m_run.get(), &TransferRun::transactionActive, this, &JobRunner::transactionActive);
    connect(m_run.get(), &TransferRun::statusText, this, &JobRunner::statusText);
}

// m_run goes with the members, before the QObject base deletes its child m_ftp, so the run does
// not outlive the client it was given.
JobRunner::~JobRunner() = default;

void JobRunner::start()
{
    // Read before the wait, as hideForm() is asked next; runJob() later passes on this same value.
    if (!m_jobFileName.isEmpty())
        m_job = readJobFile(m_jobFileName);
    if (hideForm())
        emit hideRequested();
    const QFileInfo job(m_jobFileName);
    if (!m_jobFileName.isEmpty() && job.isFile()) {
        m_stage = Stage::Waiting;
        m_jobReadable = job.isReadable();
        m_runTimer->start();
    } else {
        // Nothing runs; the report says so.
        if (startReport())
            endReport();
        m_closeTimer->start();
    }
}

void JobRunner::runJob()
{
    m_runTimer->stop();
    // Guards run in reverse order, so the close timer starts last, after the stage is Done and
    // failures are told. Both also run when the job throws.
    const auto armCloseTimer = qScopeGuard([this] { m_closeTimer->start(); });
    m_stage = Stage::Running;
    if (m_notifier.active()) {
        // Started before the first notifyProgress(), which reads its elapsed time.
        m_sinceProgress.start();
        notifyProgress();
        m_statusTimer->start();
    }
    const auto done = qScopeGuard([this] {
        m_statusTimer->stop();
        m_stage = Stage::Done;
        // A terminal's progress line ends before the log's failure is told.
        emit runEnded();
        reportLogFailure();
    });
    // A report that cannot be written leaves the job as it was.
    if (startReport()) {
        for (const QString &notice : std::as_const(m_notices))
            m_run->note(notice);
        m_run->run(m_jobFileName, m_job);
        endReport();
    }
    m_notifier.status(QStringLiteral("Ended with exit status %1").arg(int(exitStatus())));
}

bool JobRunner::startReport()
{
    try {
        m_run->startReport();
        return true;
    } catch (const ReportError &e) {
        m_reportFailure = e.message();
        tellReportFailure();
        return false;
    }
}

void JobRunner::endReport()
{
    // The status is taken before the report's last write, so a failure of that write shows only in
    // later calls of exitStatus().
    m_run->endReport(exitStatus());
    m_reportFailure = m_run->reportFailure();
    if (!m_reportFailure.isEmpty())
        tellReportFailure();
}

void JobRunner::tellReportFailure() const
{
    std::fprintf(stderr, "ftpagent: cannot write the report %s: %s\n", qPrintable(m_run->reportPath()),
                 qPrintable(m_reportFailure));
}

void JobRunner::notifyProgress()
{
    const RunProgress::Snapshot now = m_run->progress();
    const qint64 elapsed = m_sinceProgress.elapsed();
    m_notifier.status(progressStatus(now, m_lastProgress, elapsed));
    // The base moves on only after RateSpanMs. Calls in quick succession, as when small files
    // start, thus compare with the same older snapshot instead of one a few milliseconds old.
    if (elapsed >= RateSpanMs) {
        m_lastProgress = now;
        m_sinceProgress.restart();
    }
}

void JobRunner::cancel()
{
    m_run->cancel();
    m_closeTimer->start();
}

void JobRunner::stopBySignal(const QString &signalName)
{
    // Stopping the timer keeps a waiting job from starting. A log error is caught here so that the
    // close request below is still sent.
    if (m_stage == Stage::Waiting || m_stage == Stage::Running) {
        m_runTimer->stop();
        try {
            m_run->stopBySignal(signalName);
        } catch (const InOutError &) {
            reportLogFailure();
        }
    }
    emit closeRequested();
}

void JobRunner::closeWhenDone()
{
    m_closeTimer->stop();
    emit closeRequested();
}

void JobRunner::close()
{
    Application::setTerminated(true);
    QCoreApplication::quit();
}

ExitStatus JobRunner::exitStatus() const
{
    // Tested first, as without a readable job there is no result to judge. Otherwise a completed
    // transfer still counts as NotCompleted when its log or report could not be written.
    if (m_stage == Stage::None || !m_jobReadable)
        return ExitStatus::NoJob;
    const bool whole = m_run->logFailure().isEmpty() && m_reportFailure.isEmpty();
    return m_run->completed() && whole ? ExitStatus::Completed : ExitStatus::NotCompleted;
}

// Once, whichever line failed first and whoever caught its error.
void JobRunner::reportLogFailure()
{
    const QString failure = m_run->logFailure();
    // The flag is set only once there is a failure, because the empty test comes first; an early
    // call without one does not use up the single message.
    if (failure.isEmpty() || std::exchange(m_logFailureReported, true))
        return;
    std::fprintf(stderr, "ftpagent: cannot write the log %s: %s\n", qPrintable(m_run->logPath()), qPrintable(failure));
}
