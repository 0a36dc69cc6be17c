// The run's progress on a terminal: while a job runs without a window, one line on standard error
// kept up to date four times a second, then a last line that says how the run ended.
#pragma once

#include "transfer/runprogress.h"

#include <QElapsedTimer>
#include <QObject>

#include <cstdio>

class JobRunner;
class QTimer;

class TerminalProgress : public QObject
{
    Q_OBJECT

public:
    // Shows runner's progress on terminal from the job's start on.
    TerminalProgress(JobRunner &runner, std::FILE *terminal, QObject *parent = nullptr);

    // Standard error is a terminal and --quiet was not given: unattended runs (cron, systemd, a
    // pipe, a file) get nothing.
    static bool wanted(bool quiet);

private:
    void show();
    void end();
    void write(const QString &line, bool last);

    JobRunner &m_runner;
    std::FILE *m_terminal;
    QTimer *m_timer;
    QElapsedTimer m_running;
    QElapsedTimer m_sinceBefore; // since m_before was taken
    RunProgress::Snapshot m_before;
};
