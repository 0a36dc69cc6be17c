// One logged-in control connection of a transfer run and the items it carries: it takes them from
// the run's queue one at a time and transfers each with its own retries, re-dial and resumption,
// verifies it, makes it arrive and removes its source. It lives in the thread of its FTP client and
// reports through its signals, emitted nested inside the client's waits.
#pragma once

#include "arrival.h"
#include "ftp/ftpclient.h"
#include "ftp/logingate.h"
#include "attemptplan.h"
#include "hashconfirmation.h"
#include "itemintransit.h"
#include "itemqueue.h"
#include "job.h"
#include "runprogress.h"
#include "runreport.h"
#include "transferitem.h"
#include "transferstate.h"

#include <QElapsedTimer>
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
    RunReport *report = nullptr;        // locks
    ItemQueue queue;
    RunProgress progress;
    LoginGate firstLogin; // the first connection's, which the others log in behind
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
    using Stage = ItemInTransit::Stage;
    // A remote source looked at again: as it was, changed, or gone (nothing tells anything of it).
    enum class SourceNow {
        Same,
        Changed,
        Gone,
    };

    // False when the item, or the one whose check went ahead of it, was given up.
    bool transferItem(const ItemQueue::Taken &taken);
    void startItem(const TransferItem &item);
    // Tries the item until it arrived, its check is left to go ahead of the next item (it stays
    // moved), it was given up (false) or the run stops (false). An item moved already starts at
    // its check; one with a failure still to count, at that failure.
    bool tryItem(ItemInTransit &transit);
    std::optional<UnchangedVerdict> lookAtFinalCopy(ItemInTransit &transit);
    bool leaveUnchanged(ItemInTransit &&transit, const UnchangedVerdict &verdict);
    void itemArrived(ItemInTransit &transit);
    bool removesSource(const ItemInTransit &transit) const;
    void itemGivenUp(ItemInTransit &transit);
    void reportEnd(const ItemInTransit &transit);
    bool placeInBatch(ItemInTransit &&placed);
    bool removeBatch();
    QList<FtpClient::RemoteStat> lookAgain(const TransferItem &item, const QStringList &names);
    QList<bool> removeSources(QList<ItemInTransit> &batch, const QStringList &names,
                              const QList<FtpClient::RemoteStat> &now);
    ItemInTransit::Trace stageTrace();
    bool goesBehind(const TransferItem &item) const;
    bool transferBehind(ItemInTransit &next);
    void onCheckAhead(const ItemInTransit &next, qint64 size);
    bool settleAhead();
    bool canDefer(const ItemInTransit &transit) const;
    bool prepareRetry(const TransferItem &item, int attempt);
    bool redial(const TransferItem &item, int attempt);
    PlanFacts gatherFacts(ItemInTransit &transit);
    void gatherDownload(ItemInTransit &transit, PlanFacts &facts);
    void gatherUpload(ItemInTransit &transit, PlanFacts &facts);
    bool remotePartialDiffers(const TransferItem &item, const PlanFacts &facts);
    void lockFor(ItemInTransit &transit, const QString &path, FileLock::Open how);
    void removeLocal(ItemInTransit &transit, const QString &path);
    QString peer() const;
    SourceIdentity downloadIdentity(const TransferItem &item, qint64 size, const QString &modified) const;
    SourceIdentity uploadIdentity(const TransferItem &item) const;
    void startAttempt(ItemInTransit &transit, const PlanFacts &facts);
    void carryOut(ItemInTransit &transit);
    void check(ItemInTransit &transit);
    void requireSameSource(ItemInTransit &transit);
    void transfer(ItemInTransit &transit);
    bool confirmArrival(const TransferItem &item, Attempt &attempt);
    bool confirmText(const TransferItem &item, Attempt &attempt);
    void logSizeUnchecked(const TransferItem &item);
    void arrive(ItemInTransit &transit, bool batched);
    void keepSourceTime(const TransferItem &item, const Attempt &attempt);
    void renameUpload(ItemInTransit &transit);
    void requireRemoteCopy(ItemInTransit &transit);
    void moveData(ItemInTransit &transit);
    qint64 storedSize(const TransferItem &item, const QString &name);
    qint64 remoteSize(const QString &name);
    qint64 listedSize(const QString &name);
    QList<FtpClient::RemoteStat> remoteStatsNow(const QStringList &names);
    SourceNow remoteSourceNow(const SourceIdentity &was, const FtpClient::RemoteStat &now, const QString &name);
    bool stillPlaced(const ItemInTransit &placed) const;
    void removeSource(const TransferItem &item);
    QString direction() const;
    void logWhole(const TransferItem &item, const QString &why);

    void reconnect();
    void enterRemoteDir(const QString &dir, TransferType type);
    void setTransferType(const TransferItem &item);
    void log(const QString &line);
    void countBytes(qint64 transferBytes);

    FtpClient &m_ftp;
    RunShared &m_shared;
    const Job &m_job;
    TransferState m_state;
    FtpEventLog *m_events;
    HashConfirmation m_hash;
    QString m_marker;
    QString m_remoteCwd; // the server's working directory: absolute, or relative to the login one

    // An upload moved whose size check goes ahead of the next upload's commands.
    std::optional<ItemInTransit> m_ahead;
    qint64 m_countedBytes = 0; // of the transfer in progress, added to the run's progress
    // False once a check ahead gave no size: the server is asked at once from then on.
    bool m_sizeToldAhead = true;
    // Downloads placed under their final names, all from one remote folder, whose sources are
    // removed together once one sync made them durable; the age is the first one's.
    QList<ItemInTransit> m_removals;
    QElapsedTimer m_removalsAge;
};
