// The run's progress on a terminal.
#include "terminalprogress.h"

#include "transfer/jobrunner.h"

#include <QTimer>

#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr int ShowIntervalMs = 250;
// The rate is told over the last second or two.
constexpr qint64 RateWindowMs = 1000;

// "0:41"
QString durationText(qint64 ms)
{
    const qint64 seconds = (ms + 500) / 1000;
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

TerminalProgress::TerminalProgress(JobRunner &runner, std::FILE *terminal, QObject *parent)
    : QObject(parent)
    , m_runner(runner)
    , m_terminal(terminal)
    , m_timer(new QTimer(this))
{
    m_timer->setInterval(ShowIntervalMs);
    connect(m_timer, &QTimer::timeout, this, &TerminalProgress::show);
    connect(&runner, &JobRunner::jobLoaded, this, [this] {
        m_running.start();
        m_sinceBefore.start();
        m_before = m_runner.progress();
        m_timer->start();
        show();
    });
    connect(&runner, &JobRunner::runEnded, this, &TerminalProgress::end);
}

bool TerminalProgress::wanted(bool quiet)
{
    return !quiet && ::isatty(STDERR_FILENO) == 1;
}

void TerminalProgress::show()
{
    const RunProgress::Snapshot now = m_runner.progress();
    write(terminalLine(now, m_before, m_sinceBefore.elapsed(), m_runner.connections()), false);
    if (m_sinceBefore.elapsed() >= RateWindowMs) {
        m_before = now;
        m_sinceBefore.restart();
    }
}

void TerminalProgress::end()
{
    m_timer->stop();
    const RunProgress::Snapshot now = m_runner.progress();
    if (m_runner.exitStatus() == ExitStatus::Completed) {
        write(QStringLiteral("Completed: %1 of %2 files, %3 in %4")
                  .arg(now.started)
                  .arg(now.total)
                  .arg(sizeText(now.bytes), durationText(m_running.elapsed())),
              true);
    } else {
        write(QStringLiteral("Not completed, see the log: ") + m_runner.logPath(), true);
    }
}

// Over the line shown before, cut to the terminal's width so that it never wraps.
void TerminalProgress::write(const QString &line, bool last)
{
    QString shown = line;
    winsize size = {};
    if (::ioctl(fileno(m_terminal), TIOCGWINSZ, &size) == 0 && size.ws_col > 1)
        shown.truncate(size.ws_col - 1);
    std::fprintf(m_terminal, "\r%s\033[K%s", qPrintable(shown), last ? "\n" : "");
    std::fflush(m_terminal);
}
