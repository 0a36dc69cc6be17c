// One transfer run: loads the job, logs in, builds the items from the job's [Files] entries and
// transfers them one by one with retries, re-dial and resumption, removes sources and writes the
// completion mark. It reports what happens through its signals, emitted nested inside the FTP
// client's waits.
#pragma once

#include "arrival.h"
#include "dialup/rasapi.h"
#include "job.h"
#include "platform/inifile.h"
#include "platform/pumpwait.h"
#include "transferitem.h"
#include "transferlog.h"
#include "transferstate.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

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
        // The calls that put downloaded files on disk.
        std::shared_ptr<LocalDisk> disk = std::make_shared<LocalDisk>();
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
    bool prepareRetry(const TransferItem &item, int attempt);
    Attempt planAttempt(const TransferItem &item, bool first);
    void planDownload(const TransferItem &item, bool first, Attempt &attempt);
    void planUpload(const TransferItem &item, Attempt &attempt);
    void carryOut(const TransferItem &item, Attempt attempt);
    void transfer(const TransferItem &item, const Attempt &attempt);
    void confirmArrival(const Attempt &attempt);
    void arrive(const TransferItem &item, const Attempt &attempt);
    void renameUpload(const TransferItem &item, const Attempt &attempt);
    void moveData(const TransferItem &item, qint64 offset, const std::function<void()> &transfer);
    qint64 remoteSize(const QString &name);
    void removeSource(const TransferItem &item);
    void syncBeforeMark();
    QString direction() const;
    void logWhole(const TransferItem &item, const QString &why);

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

    QString m_jobFileName;
    IniDocument m_document; // the job file's content, read once
    Job m_job;
    QList<TransferItem> m_items;
    bool m_upload = false;
    QString m_listDir;   // directory reached by the entries so far, while the items are built
    QString m_remoteCwd; // the server's working directory: absolute, or relative to the login one
    bool m_completed = false;
    std::shared_ptr<LocalDisk> m_disk;
    // Temporary files of earlier runs by the final path they stand for, until their item is tried.
    QHash<QString, QStringList> m_leftovers;

    // The item in transit.
    std::optional<Attempt> m_lastAttempt; // the one before, of this run
    qint64 m_written = 0;     // bytes at the start of an upload's final name that this run put there
    bool m_renameSent = false; // an upload's RNFR and RNTO went out: its reply may be lost
};
