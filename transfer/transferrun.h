// One transfer run: loads the job, logs in, builds the items from the job's [Files] entries and
// hands them to its connections ([FTP] Connections=N), which transfer them with retries, re-dial and
// resumption; writes the completion mark once every item arrived. It reports what happens through
// its signals, emitted in its own thread.
#pragma once

#include "dialup/rasapi.h"
#include "exitstatus.h"
#include "job.h"
#include "runreport.h"
#include "platform/pumpwait.h"
#include "transferconnection.h"
#include "transferitem.h"
#include "transferlog.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class DialupConnection;
class FtpClient;
class QThread;

class TransferRun : public QObject
{
    Q_OBJECT

public:
    using Pause = RunShared::Pause;

    // What the run takes from outside; tests hand in a simulated service and a zero pause.
    struct Services
    {
        ras::Loader dialupService; // the remote-access service of the dial-up component
        QString logPath;           // the transfer log's file
        // UTC: the log converts it to local time once per second.
        TransferLog::Clock clock = [] { return QDateTime::currentDateTimeUtc(); };
        // The wait before each retry, called in the thread of the connection that retries.
        Pause pause = waitSeconds;
        // The calls that put downloaded files on disk, from the connections' threads.
        std::shared_ptr<LocalDisk> disk = std::make_shared<LocalDisk>();
        QString reportPath = {}; // the report's file (--report); empty: none
    };

    // Drives ftp, which the caller owns, as the first connection; creates the dial-up component
    // over the given service.
    TransferRun(FtpClient &ftp, const Services &services, QObject *parent = nullptr);
    ~TransferRun() override;

    // Runs the job read from jobFileName, as the other form does.
    void run(const QString &jobFileName);
    // Logs text as a line of the run's own; raises the log's input/output error.
    void note(const QString &text);
    // Runs job, read from jobFileName (gone afterwards): logs its problems, logs in, transfers the
    // items and logs out; the report gets a line for each item. Every failure ends in a log line;
    // only the log's own input/output error leaves.
    void run(const QString &jobFileName, const JobFile &job);
    // Replaces the report by an empty one; raises ReportError when it cannot.
    void startReport() { m_report.start(); }
    // The report's last line, once the exit status is known.
    void endReport(ExitStatus status);
    // Why the report is incomplete; empty while it is whole or there is none.
    QString reportFailure() const { return m_report.failure(); }
    const QString &reportPath() const { return m_report.path(); }
    // How far the run has come; from any thread.
    RunProgress::Snapshot progress() const { return m_shared.progress.snapshot(); }
    // Stops the retries of the items in transit, logs it and aborts their transfers; no further
    // item starts. May be called from any thread.
    void cancel();
    // Logs that the program is closing on the named signal and stops the retries; the closing
    // application ends the transfers.
    void stopBySignal(const QString &signalName);
    bool stopRequested() const { return m_first->stopRequested(); }
    // True once the last run wrote the completion mark.
    bool completed() const { return m_completed; }
    const QString &logPath() const { return m_log->path(); }
    // Why a log line could not be written; empty while all were.
    QString logFailure() const { return m_log->failure(); }

signals:
    void jobLoaded(const QString &name);
    // The newest item any connection started; the progress and the transaction state are its.
    void itemStarted(const QString &host, const QString &file);
    void progressChanged(int percent);
    void transactionActive(bool active);
    // What the status bar shows: each log line, and the notice of a retry.
    void statusText(const QString &text);

private:
    void connectJob();
    void transferItems();
    void startConnections();
    void endConnections();
    void runConnection(int number);
    Job jobOptions() const;
    void watch(TransferConnection &connection, int number);
    void stopConnections(bool abort);
    void syncBeforeMark();
    void log(const QString &line);
    void reportNotStarted();

    FtpClient &m_ftp;
    TransferLog *m_log;
    TransferLog::Clock m_clock;
    RunReport m_report;
    DialupConnection *m_dialup;
    RunShared m_shared;
    TransferConnection *m_first; // drives m_ftp in the run's thread

    QString m_jobFileName;
    JobFile m_job;
    QList<TransferItem> m_items;
    QString m_listDir; // directory the entries reached: the first connection's working directory
    bool m_completed = false;

    // The connections at work, for Cancel and the closing signals, which may come from any thread.
    std::mutex m_connectionsLock;
    QList<TransferConnection *> m_connections;
    // The threads of connections 2 to N, how many of them ended, and what each raised.
    QList<QThread *> m_threads;
    int m_threadsEnded = 0;
    std::vector<std::exception_ptr> m_threadErrors;
    int m_newest = 1; // the connection whose item the window shows
};
