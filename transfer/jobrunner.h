// The life of one job run: the start delay, the job check, the transfer, the close delay and the
// exit status. A window watches it through its signals; without a display it runs alone.
#pragma once

#include "exitstatus.h"
#include "platform/servicenotify.h"
#include "transferrun.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

class FtpClient;
class QTimer;

class JobRunner : public QObject
{
    Q_OBJECT

public:
    // The waits before the run starts and before the runner asks to close: a window's time to show
    // and to be seen. Without a window nothing is waited for.
    struct Delays
    {
        int startMs;
        int closeMs;
    };
    static constexpr Delays WindowDelays{40, 100};
    static constexpr Delays NoDelays{0, 0};

    // jobFileName: the command line's job path, empty when it names none. Creates the FTP client
    // and the run over services.
    JobRunner(const QString &jobFileName, const TransferRun::Services &services, Delays delays = WindowDelays,
              QObject *parent = nullptr);
    ~JobRunner() override;

    // A line the run's log begins with, once a job runs.
    void addNotice(const QString &text) { m_notices << text; }
    // Reads the job file, then arms the start delay for an existing one, or the close delay.
    void start();
    // Cancel: stops the retries of the item in transit and arms the close delay.
    void cancel();
    // A closing signal: logged when a job was waiting or running; then asks to close.
    void stopBySignal(const QString &signalName);
    // Ends the application: every wait returns at its next check, then the event loop.
    void close();

    // The job asks never to show the window ([FTP] HideForm=1).
    bool hideForm() const { return m_job.hideForm; }
    // How far the run has come, from any thread; the job's connections; the log's file.
    RunProgress::Snapshot progress() const { return m_run->progress(); }
    int connections() const { return m_job.options.connections; }
    const QString &logPath() const { return m_run->logPath(); }
    // What the process tells its caller once the application ends: a log line that could not be
    // written fails the run, also after its mark.
    ExitStatus exitStatus() const;

signals:
    // At the start, when the job hides the window.
    void hideRequested();
    void jobLoaded(const QString &name);
    void itemStarted(const QString &host, const QString &file);
    void progressChanged(int percent);
    void transactionActive(bool active);
    // What the status bar shows: each log line, and the notice of a retry.
    void statusText(const QString &text);
    // The transfer has ended, well or not.
    void runEnded();
    // The close delay is over, or a closing signal came.
    void closeRequested();

private:
    void runJob();
    void notifyProgress();
    // Starts the report; false, told on standard error, when it cannot be written.
    bool startReport();
    // The report's last line; a line that could not be written is told on standard error.
    void endReport();
    void tellReportFailure() const;
    void closeWhenDone();
    void reportLogFailure();

    enum class Stage {
        None,    // no job file to run
        Waiting, // the run timer is armed
        Running,
        Done,
    };

    // Components, in creation order.
    QTimer *m_runTimer = nullptr;
    QTimer *m_closeTimer = nullptr;
    QTimer *m_statusTimer = nullptr; // the service manager's status line, while the run works
    FtpClient *m_ftp = nullptr;
    // Destroyed before the components, so that no handler of the run outlives the FTP client.
    std::unique_ptr<TransferRun> m_run;

    QString m_jobFileName;
    QStringList m_notices;
    Stage m_stage = Stage::None;
    bool m_jobReadable = false;
    JobFile m_job; // read once, at the start
    bool m_logFailureReported = false;
    QString m_reportFailure; // why the report is incomplete; empty while it is whole
    ServiceNotifier m_notifier;
    RunProgress::Snapshot m_lastProgress;
    QElapsedTimer m_sinceProgress;
};
