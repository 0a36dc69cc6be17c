// One transfer run: loads the job, logs in, builds the items from the job's [Files] entries and
// transfers them one by one with retries, re-dial and resumption, removes sources and writes the
// completion mark. It reports what happens through its signals, emitted nested inside the FTP
// client's waits.
#pragma once

#include "dialup/rasapi.h"
#include "hashconfirmation.h"
#include "job.h"
#include "platform/inifile.h"
#include "platform/pumpwait.h"
#include "transferitem.h"
#include "transferlog.h"
#include "transferstate.h"

#include <QList>
#include <QObject>
#include <QString>
#include <functional>

class DialupConnection;
class FtpClient;
class FtpEventLog;

class TransferRun : public QObject
{
    Q_OBJECT

public:
    using Pause = std::function<void(int seconds)>;

    // What the run takes from outside; tests hand in a simulated service and a zero pause.
    struct Services
    {
        ras::Loader dialupService; // the remote-access service of the dial-up component
        QString logPath;           // the transfer log's file
        // UTC: the log converts it to local time once per second.
        TransferLog::Clock clock = [] { return QDateTime::currentDateTimeUtc(); };
        Pause pause = waitSeconds; // the wait before each retry
    };

    // Drives ftp, which the caller owns; creates the dial-up component over the given service.
    TransferRun(FtpClient &ftp, const Services &services, QObject *parent = nullptr);
    ~TransferRun() override;

    // Loads the job file (gone afterwards), logs in, transfers the items and logs out. Every
    // failure ends in a log line; only the log's own input/output error leaves.
    void run(const QString &jobFileName);
    // Stops the retries of the item in transit, logs it and aborts its transfer.
    void cancel();
    // Logs that the program is closing on the named signal and stops the retries; the closing
    // application ends the transfer.
    void stopBySignal(const QString &signalName);
    bool stopRequested() const { return m_state.stopRequested; }
    // True once the last run wrote the completion mark.
    bool completed() const { return m_completed; }
    const QString &logPath() const { return m_log->path(); }

signals:
    void jobLoaded(const QString &name);
    void itemStarted(const QString &host, const QString &file);
    void progressChanged(int percent);
    void transactionActive(bool active);
    // What the status bar shows: each log line, and the notice of a retry.
    void statusText(const QString &text);

private:
    void connectJob();
    void transferItems();
    void buildItems();
    void addDownloadEntry(const QString &file, const QString &dest, TransferType type);
    void checkDestinations();
    bool transferItem(const TransferItem &item); // true when the file arrived
    void firstAttempt(const TransferItem &item);
    void retryAttempt(const TransferItem &item, int attempt);
    void download(const TransferItem &item, qint64 remoteSize);
    void upload(const TransferItem &item);
    void moveData(const TransferItem &item, qint64 offset, const std::function<void()> &transfer);
    qint64 remoteSize(const QString &name);
    bool wholeAfterMismatch(const TransferItem &item);
    void removeSource(const TransferItem &item);

    void reconnect();
    void enterRemoteDir(const QString &dir);
    void changeDirectory(const QString &argument);
    void setTransferType(const TransferItem &item);
    void log(const QString &line);

    FtpClient &m_ftp;
    const Pause m_pause;
    TransferLog *m_log;
    DialupConnection *m_dialup;
    TransferState m_state;
    FtpEventLog *m_events;
    HashConfirmation m_hash;

    QString m_jobFileName;
    IniDocument m_document; // the job file's content, read once
    Job m_job;
    QList<TransferItem> m_items;
    bool m_upload = false;
    QString m_listDir;   // directory reached by the entries so far, while the items are built
    QString m_remoteCwd; // the server's working directory: absolute, or relative to the login one
    bool m_redialGiveUp = false;
    bool m_completed = false;
    qint64 m_written = 0; // bytes at the start of the item's destination that this run put there
};
