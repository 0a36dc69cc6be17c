// One logged-in control connection of a transfer run and the items it carries: it takes them from
// the run's queue one at a time and transfers each with its own retries, re-dial and resumption,
// verifies it, makes it arrive and removes its source. It lives in the thread of its FTP client and
// reports through its signals, emitted nested inside the client's waits.
#pragma once

#include "arrival.h"
#include "hashconfirmation.h"
#include "itemqueue.h"
#include "job.h"
#include "transferitem.h"
#include "transferstate.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class DialupConnection;
class FtpClient;
class FtpEventLog;
class TransferLog;

// What a run's connections share: set before the first item is taken and read-only from then on,
// but for the queue and the log, which lock.
struct RunShared
{
    using Pause = std::function<void(int seconds)>;

    Job job;
    bool upload = false;
    Pause pause;                     // the wait before each retry
    std::shared_ptr<LocalDisk> disk; // its calls may come from several threads at once
    TransferLog *log = nullptr;
    DialupConnection *dialup = nullptr; // used in its own thread only
    ItemQueue queue;
};

class TransferConnection : public QObject
{
    Q_OBJECT

public:
    // Drives ftp, which lives in the calling thread, as this connection does.
    TransferConnection(FtpClient &ftp, RunShared &shared, QObject *parent = nullptr);
    ~TransferConnection() override;

    FtpClient &ftp() { return m_ftp; }
    // "#2 ": what starts each line this connection writes; empty for the only one.
    void setMarker(const QString &marker);
    // The job's hash rule, once it is loaded.
    void setVerify(Verify verify) { m_hash.setVerify(verify); }
    // Throws when the job requires a hash and the server offers none.
    void requireHashOffer() const { m_hash.requireOffer(); }

    // Logs in; false, logged, when that fails.
    bool logIn();
    // Takes items from the queue until none is left, one is given up or the run stops; cwd is the
    // server's working directory now. A failure outside an item's attempts is logged and closes
    // the queue; only the log's own input/output error leaves.
    void transferQueued(const QString &cwd);
    // Logs out; the disconnect is logged as the peer's, as the run's last line of this connection.
    void logOut();
    // Stops the retries of the item in transit, from any thread; abort also aborts its transfer.
    void stop(bool abort);
    bool stopRequested() const { return m_state.stopRequested; }

signals:
    void itemStarted(const QString &host, const QString &file);
    void progressChanged(int percent);
    void transactionActive(bool active);
    void statusText(const QString &text);

private:
    // An upload transferred whose size check is still to be read: the check goes out ahead of the
    // next upload's commands, so that both take one round trip.
    struct PendingCheck
    {
        TransferItem item;
        Attempt attempt;
        int tries;                  // the attempt it belongs to
        qint64 written;             // the item's m_written
        std::optional<qint64> told; // the size its reply gave, -1: none; empty: no reply came
        bool arrived = false;       // that size was the one sent
    };

    // False when the item, or the one whose check went ahead of it, was given up.
    bool transferItem(const ItemQueue::Taken &taken);
    void startItem(const TransferItem &item);
    void resetItemState();
    // Tries the item from attempt on until it arrived, its check went ahead of the next item, it
    // was given up (false) or the run stops (false); rest, where given, is what is left of attempt.
    bool tryItem(const TransferItem &item, int attempt, const std::function<void()> &rest);
    void itemArrived(const TransferItem &item);
    bool goesBehind(const TransferItem &item) const;
    bool transferBehind(const TransferItem &item, std::function<void()> &rest);
    void onCheckAhead(const TransferItem &next, qint64 size);
    bool settlePending();
    bool canDefer(const TransferItem &item, const Attempt &attempt, int tries) const;
    bool prepareRetry(const TransferItem &item, int attempt);
    bool redial(const TransferItem &item, int attempt);
    Attempt planAttempt(const TransferItem &item, bool first);
    void planDownload(const TransferItem &item, bool first, Attempt &attempt);
    void planUpload(const TransferItem &item, Attempt &attempt);
    void carryOut(const TransferItem &item, Attempt attempt, int tries);
    void check(const TransferItem &item, const Attempt &attempt, int tries);
    void transfer(const TransferItem &item, const Attempt &attempt);
    void confirmArrival(const TransferItem &item, const Attempt &attempt);
    void arrive(const TransferItem &item, const Attempt &attempt);
    void renameUpload(const TransferItem &item, const Attempt &attempt);
    void moveData(const TransferItem &item, qint64 offset, const std::function<void()> &transfer);
    qint64 remoteSize(const QString &name);
    void removeSource(const TransferItem &item);
    QString direction() const;
    void logWhole(const TransferItem &item, const QString &why);

    void reconnect();
    void enterRemoteDir(const QString &dir, TransferType type);
    void setTransferType(const TransferItem &item);
    void log(const QString &line);

    FtpClient &m_ftp;
    RunShared &m_shared;
    const Job &m_job;
    TransferState m_state;
    FtpEventLog *m_events;
    HashConfirmation m_hash;
    QString m_marker;
    QString m_remoteCwd; // the server's working directory: absolute, or relative to the login one

    // The item in transit.
    QStringList m_leftovers;              // temporary files of earlier runs, until its first attempt
    std::optional<Attempt> m_lastAttempt; // the one before, of this run
    qint64 m_written = 0;      // bytes at the start of an upload's final name that this run put there
    bool m_renameSent = false; // an upload's RNFR and RNTO went out: its reply may be lost
    std::optional<PendingCheck> m_pending;
    bool m_deferChecks = true;    // false once a check ahead gave no size
    bool m_awaitingCheck = false; // a check ahead waits for its reply
};
