// One logged-in control connection of a transfer run and the items it carries.
#include "transferconnection.h"

#include "dialup/dialupconnection.h"
#include "ftp/ftpclient.h"
#include "ftpeventlog.h"
#include "localfiles.h"
#include "platform/application.h"
#include "platform/strconv.h"
#include "transferlog.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QScopeGuard>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <climits>
#include <future>
#include <system_error>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The FTP client's debug level: the item's stages are traced beside its phases.
constexpr int TraceReportLevel = 2;
// A batch of removals is full with this many files, or once its first file waited this long.
constexpr qsizetype RemovalBatchFiles = 1000;
constexpr qint64 RemovalBatchMs = 2000;
// From this many files on, a batch's sources are looked at again by one listing: on a near server
// that costs less than their SIZE and MDTM, which take one round trip however many.
constexpr qsizetype ListedLookFiles = 16;

const QString SourceGone = QStringLiteral("Source gone before its removal, the final name holds this run's copy");
const QString SourceGoneElsewhere = QStringLiteral("The source is gone, the final name does not hold this run's copy");
const QString NoLongerPlaced = QStringLiteral("The final name no longer holds this run's copy");
const QString SourceChanged = QStringLiteral("The source changed during the transfer");

// A binary file arrived only with the source's size.
void requireSize(qint64 arrived, qint64 expected)
{
    if (arrived != expected)
        throw Exception(QStringLiteral("Size mismatch: %1 of %2 bytes").arg(arrived).arg(expected));
}

// Runs call in the thread of object and returns when it is done; what it throws is thrown here.
void runInThreadOf(QObject *object, const std::function<void()> &call)
{
    if (object->thread() == QThread::currentThread()) {
        call();
        return;
    }
    std::exception_ptr error;
    QMetaObject::invokeMethod(
        object,
        [&] {
            try {
                call();
            } catch (...) {
                error = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (error)
        std::rethrow_exception(error);
}

} // namespace

TransferConnection::TransferConnection(FtpClient &ftp, RunShared &shared, QObject *parent)
    : QObject(parent)
    , m_ftp(ftp)
    , m_shared(shared)
    , m_job(shared.job)
    , m_events(new FtpEventLog(ftp, *shared.log, m_state, this))
    , m_hash(ftp, [this](const QString &line) { log(line); })
{
    connect(m_events, &FtpEventLog::progressChanged, this, &TransferConnection::progressChanged);
    connect(m_events, &FtpEventLog::transactionActive, this, &TransferConnection::transactionActive);
    connect(&ftp, &FtpClient::packetReceived, this, [this] { countBytes(m_ftp.dataBytesReceived()); });
    connect(&ftp, &FtpClient::packetSent, this, [this] { countBytes(m_ftp.dataBytesSent()); });
}

TransferConnection::~TransferConnection() = default;

void TransferConnection::setMarker(const QString &marker)
{
    m_marker = marker;
    m_events->setMarker(marker);
}

bool TransferConnection::logIn()
{
    const TransferLog &runLog = *m_shared.log;
    try {
        m_ftp.openConnection();
    } catch (const Exception &e) {
        log(runLog.timestamp() + QStringLiteral(" [TRANSFER]: Connect error: ") + e.message());
        return false;
    }
    log(runLog.timestamp() + QStringLiteral(" [TRANSFER]: Connected to ") + m_ftp.host());
    return true;
}

void TransferConnection::transferQueued(const QString &cwd)
{
    m_remoteCwd = cwd;
    try {
        // The flags are cleared before an item is taken: a stop that comes later closes the queue
        // or ends the item taken.
        for (;;) {
            m_state.stopRequested = false;
            m_state.disconnectExpected = false;
            if (Application::terminated())
                break;
            const std::optional<ItemQueue::Taken> taken = m_shared.queue.take();
            if (!taken) {
                if (!settleAhead())
                    m_shared.queue.close();
                break;
            }
            if (!transferItem(*taken)) {
                m_shared.queue.close();
                break;
            }
        }
    } catch (...) {
        m_shared.queue.close();
        log(m_shared.log->timestamp() + QStringLiteral(" [TRANSFER]: Transfer error: ") + exceptionMessage(std::current_exception()));
    }
    if (!removeBatch())
        m_shared.queue.close();
}

void TransferConnection::logOut()
{
    // An upload whose check never came, as the run stopped, did not arrive.
    if (m_ahead) {
        itemGivenUp(*m_ahead);
        m_ahead.reset();
    }
    m_state.disconnectExpected = false;
    try {
        m_ftp.closeConnection();
    } catch (...) {
        // The final disconnect may fail; there is nothing left to do about it.
    }
    m_state.disconnectExpected = true;
}

void TransferConnection::stop(bool abort)
{
    m_state.stopRequested = true;
    m_state.disconnectExpected = true;
    if (!abort)
        return;
    const auto abortTransfer = [this] {
        try {
            if (m_ftp.isConnected())
                m_ftp.abortTransfer();
        } catch (...) {
            // The connection learns of the abort from its own transfer call.
        }
    };
    if (thread() == QThread::currentThread())
        abortTransfer();
    else
        QMetaObject::invokeMethod(this, abortTransfer, Qt::QueuedConnection);
}

bool TransferConnection::transferItem(const ItemQueue::Taken &taken)
{
    // DELE goes to the folder the connection is in.
    if (!m_removals.isEmpty() && m_removals.first().item().remoteDir != taken.item.remoteDir && !removeBatch())
        return false;
    ItemInTransit next(taken.item, taken.leftovers, stageTrace());
    m_hash.startFile();
    const bool skipping = m_job.skip == Skip::Unchanged && next.item().type == TransferType::Binary;
    const bool started = !skipping && m_ahead && goesBehind(next.item()) && transferBehind(next);
    if (m_ahead) {
        if (!settleAhead())
            return false;
        if (m_state.stopRequested || Application::terminated())
            return false;
        // Its attempt behind the check that failed counts for nothing; what it moved stays moved.
        next.failure = nullptr;
    }
    if (skipping) {
        const std::optional<UnchangedVerdict> verdict = lookAtFinalCopy(next);
        if (verdict && verdict->unchanged)
            return leaveUnchanged(std::move(next), *verdict);
        next.last.reset(); // no attempt was made
    }
    if (!started)
        startItem(next.item());
    if (!tryItem(next))
        return false;
    if (next.stage() == Stage::Moved)
        m_ahead.emplace(std::move(next));
    else if (next.stage() == Stage::Placed)
        return placeInBatch(std::move(next));
    return true;
}

// The item's first lines: the window hears of it, its folder and type are set.
void TransferConnection::startItem(const TransferItem &item)
{
    m_shared.progress.fileStarted(item.remoteFile, qMax<qint64>(0, item.size));
    emit itemStarted(m_ftp.host(), m_shared.upload ? item.localFile : item.remoteFile);

    enterRemoteDir(item.remoteDir, item.type);
    const QString size = sizeInLog(item.size);
    if (m_shared.upload) {
        log(QStringLiteral("Upload [TRANSFER]: ") + item.localFile + QStringLiteral(" -> ") + item.remoteFile + QLatin1Char(' ') + size);
        setTransferType(item);
    } else {
        setTransferType(item);
        log(QStringLiteral("Download [TRANSFER]: ") + item.remoteFile + QStringLiteral(" -> ") + item.localFile + QLatin1Char(' ') + size);
    }
}

bool TransferConnection::tryItem(ItemInTransit &transit)
{
    const TransferItem &item = transit.item();
    bool done = false;
    do {
        Application::processMessages();
        try {
            if (transit.failure)
                std::rethrow_exception(std::exchange(transit.failure, nullptr));
            if (transit.stage() == Stage::Planned || transit.stage() == Stage::Moving) {
                if (transit.tries > 0 && !prepareRetry(item, transit.tries))
                    break;
                m_state.connectionLost = false;
                carryOut(transit);
            }
            check(transit);
            done = true;
        } catch (const std::exception &) {
            log(direction() + QStringLiteral("*** Failed  ") + exceptionMessage(std::current_exception()));
            transit.setStage(Stage::Planned);
            ++transit.tries;
        }
        if (!done && transit.tries == m_job.maxTries && !m_state.stopRequested) {
            log(direction() + QStringLiteral("*** Given up after ") + QString::number(transit.tries)
                + (transit.tries == 1 ? QStringLiteral(" try  ") : QStringLiteral(" tries  ")) + item.remoteFile);
            break;
        }
        // A closing program fails every attempt at once: give the file up instead of spinning.
    } while (!done && !m_state.stopRequested && !Application::terminated());

    if (!done)
        itemGivenUp(transit);
    else if (transit.stage() == Stage::Confirmed)
        itemArrived(transit);
    return done;
}

// Skip=unchanged: what the item's final name holds before its first attempt, against the source
// as the listing or the local search found it; a download keeps the source's identity as its
// attempt. None when the look itself failed: the item is transferred then, and its attempts tell
// what is wrong.
std::optional<UnchangedVerdict> TransferConnection::lookAtFinalCopy(ItemInTransit &transit)
{
    const TransferItem &item = transit.item();
    try {
        enterRemoteDir(item.remoteDir, item.type);
        setTransferType(item);
        FinalCopy copy;
        std::optional<qint64> sourceSeconds;
        if (m_shared.upload) {
            const SourceIdentity source = localIdentity(item.localFile, item.matched);
            sourceSeconds = source.modified.toLongLong() / 1000000000;
            copy.size = m_ftp.remoteFileSize(item.remoteFile);
            if (copy.size == source.size)
                copy.seconds = serverTimeSeconds(m_ftp.remoteModificationTime(item.remoteFile));
        } else {
            struct stat st;
            if (::lstat(QFile::encodeName(item.localFile).constData(), &st) == 0 && S_ISREG(st.st_mode)) {
                copy.size = st.st_size;
                copy.seconds = qint64(st.st_mtim.tv_sec);
                transit.placed = FileKey{quint64(st.st_dev), quint64(st.st_ino)};
            }
            if (item.modified.isEmpty())
                transit.setSourceTime(m_ftp.remoteModificationTime(item.remoteFile));
            sourceSeconds = serverTimeSeconds(item.modified);
            // What the source is looked at again against before it is removed, and, where its final
            // name is found taken then, what its next attempt compares the source with.
            transit.last = Attempt{.identity = downloadIdentity(item, item.size, item.modified), .target = item.localFile,
                                   .expectedSize = item.size};
        }
        const qint64 sourceSize = m_shared.upload ? localFileSize(item.localFile) : item.size;
        if (sourceSize >= 0 && copy.size == sourceSize && m_hash.asksServer())
            copy.sameHash = m_hash.sameAsServer(item.remoteFile, item.localFile);
        return judgeUnchanged(m_shared.upload, sourceSize, sourceSeconds, copy, m_job.removeSource);
    } catch (const Exception &) {
        return std::nullopt;
    }
}

// An item left alone: one line, its source removed or kept as the verdict says; it counts as
// arrived. False when the batch it completed could not be made durable.
bool TransferConnection::leaveUnchanged(ItemInTransit &&transit, const UnchangedVerdict &verdict)
{
    const TransferItem &item = transit.item();
    transit.unchanged = true;
    log(direction() + QStringLiteral("Unchanged, not transferred  ") + item.remoteFile);
    if (!verdict.keptWhy.isEmpty())
        log(direction() + QStringLiteral("Source kept, ") + verdict.keptWhy + QStringLiteral("  ") + item.remoteFile);
    if (verdict.removeSource && !m_shared.upload) {
        // Its copy goes on disk with the batch's before the source goes.
        transit.setStage(Stage::Placed);
        return placeInBatch(std::move(transit));
    }
    if (verdict.removeSource)
        removeSource(item);
    transit.setStage(Stage::Arrived);
    m_shared.queue.arrived();
    reportEnd(transit);
    return true;
}

void TransferConnection::itemArrived(ItemInTransit &transit)
{
    if (removesSource(transit))
        removeSource(transit.item());
    else if (m_job.removeSource && !transit.sourceStays.isEmpty())
        log(direction() + transit.sourceStays + QStringLiteral("  ") + transit.item().remoteFile);
    transit.setStage(Stage::Arrived);
    m_shared.queue.arrived();
    reportEnd(transit);
}

// Whether the item's source goes once it arrived: as the job says, unless its arrival left it kept.
bool TransferConnection::removesSource(const ItemInTransit &transit) const
{
    return m_job.removeSource && transit.sourceStays.isEmpty();
}

void TransferConnection::itemGivenUp(ItemInTransit &transit)
{
    transit.setStage(Stage::GivenUp);
    reportEnd(transit);
}

// The item's line in the run's report, once it arrived or was given up.
void TransferConnection::reportEnd(const ItemInTransit &transit)
{
    const bool arrived = transit.stage() == Stage::Arrived;
    const FileResult::Outcome outcome = !arrived          ? FileResult::Outcome::GivenUp
                                        : transit.unchanged ? FileResult::Outcome::Unchanged
                                                            : FileResult::Outcome::Arrived;
    FileResult result = fileResult(transit.item(), m_shared.upload, outcome);
    result.attempts = transit.tries + (arrived && !transit.unchanged ? 1 : 0);
    result.resumedFrom = transit.last ? transit.last->offset : 0;
    result.hash = m_hash.lastCheck();
    result.seconds = transit.since.elapsed() / 1000.0;
    m_shared.report->fileEnded(result);
}

// False when the batch it completed could not be made durable.
bool TransferConnection::placeInBatch(ItemInTransit &&placed)
{
    if (m_removals.isEmpty())
        m_removalsAge.start();
    m_removals.append(std::move(placed));
    return (m_removals.size() < RemovalBatchFiles && !m_removalsAge.hasExpired(RemovalBatchMs)) || removeBatch();
}

// One sync of each file system the batch's copies are on makes them durable; then their sources go.
// The sync runs in a thread of its own, where one can be had, while the sources are looked at again:
// the DELEs wait for both. A failed sync keeps every source of the batch and gives its files up: false then.
bool TransferConnection::removeBatch()
{
    if (m_removals.isEmpty())
        return true;
    QList<ItemInTransit> batch = std::exchange(m_removals, {});
    QStringList folders;
    QStringList names;
    for (const ItemInTransit &placed : std::as_const(batch)) {
        const QString folder = QFileInfo(placed.item().localFile).path();
        if (!folders.contains(folder))
            folders.append(folder);
        names.append(placed.item().remoteFile);
    }
    const auto sync = [disk = m_shared.disk, folders] { disk->syncFileSystems(folders); };
    std::future<void> synced;
    try {
        synced = std::async(std::launch::async, sync);
    } catch (const std::system_error &) {
        // No thread to be had: the sync runs here, after the look.
        synced = std::async(std::launch::deferred, sync);
    }
    const QList<FtpClient::RemoteStat> now = lookAgain(batch.first().item(), names);
    try {
        synced.get();
    } catch (const Exception &e) {
        for (ItemInTransit &placed : batch) {
            log(direction() + QStringLiteral("*** Failed  ") + e.message() + QStringLiteral(", the source is kept  ")
                + placed.item().remoteFile);
            itemGivenUp(placed);
        }
        return false;
    }
    const QList<bool> arrived = removeSources(batch, names, now);
    bool goesOn = true;
    for (qsizetype i = 0; i < batch.size(); ++i) {
        ItemInTransit &placed = batch[i];
        if (arrived.at(i)) {
            placed.setStage(Stage::Arrived);
            m_shared.queue.arrived();
            reportEnd(placed);
        } else if (placed.failure && goesOn) {
            // Tried again as any failed attempt is, its source then removed on its own.
            placed.unchanged = false;
            placed.alone = true;
            m_hash.startFile();
            goesOn = tryItem(placed);
        } else {
            itemGivenUp(placed);
        }
    }
    return goesOn;
}

// The sources of a batch from item's folder, as the server shows them now; none once the connection
// is gone.
QList<FtpClient::RemoteStat> TransferConnection::lookAgain(const TransferItem &item, const QStringList &names)
{
    try {
        enterRemoteDir(item.remoteDir, item.type);
        return remoteStatsNow(names);
    } catch (const Exception &) {
        return {};
    }
}

// Removes those of the batch's sources that now shows unchanged and whose final names still hold
// this run's copies, their DELEs written together; the log says which stay. Whether each item
// arrived: a changed source's did not, nor one whose final name no longer holds this run's copy
// (another run renamed its own there): their attempts failed, the failure left in the item (a
// changed source's next attempt goes whole).
QList<bool> TransferConnection::removeSources(QList<ItemInTransit> &batch, const QStringList &names,
                                              const QList<FtpClient::RemoteStat> &now)
{
    QStringList unchanged;
    QList<bool> arrived;
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (i >= now.size()) {
            arrived.append(true);
            log(QStringLiteral("Unable to remove file [TRANSFER]: ") + names.at(i));
            continue;
        }
        const SourceNow source = remoteSourceNow(batch.at(i).last->identity, now.at(i), names.at(i));
        const bool placed = stillPlaced(batch.at(i));
        // Removed meanwhile, by another run or program: the copy counts where it is still this run's.
        const bool ours = source == SourceNow::Gone && placed;
        arrived.append((source == SourceNow::Same && placed) || ours);
        if (source == SourceNow::Same && placed)
            unchanged.append(names.at(i));
        else if (source == SourceNow::Same)
            batch[i].failure = std::make_exception_ptr(Exception(NoLongerPlaced));
        else if (ours)
            log(direction() + SourceGone + QStringLiteral("  ") + names.at(i));
        else if (source == SourceNow::Gone)
            log(direction() + QStringLiteral("*** Failed  ") + SourceGoneElsewhere + QStringLiteral("  ") + names.at(i));
        else {
            // Tried again as a changed source's attempt is: whole.
            batch[i].last->sourceChanged = true;
            batch[i].failure = std::make_exception_ptr(Exception(SourceChanged));
        }
    }
    for (const QString &name : std::as_const(unchanged))
        log(QStringLiteral("Remove remote source file [TRANSFER]: ") + name);
    const QList<bool> removed = m_ftp.deleteRemoteFiles(unchanged);
    for (qsizetype i = 0; i < unchanged.size(); ++i) {
        if (!removed.at(i))
            log(QStringLiteral("Unable to remove file [TRANSFER]: ") + unchanged.at(i));
    }
    return arrived;
}

// Whether the final name of a download still holds the file this run put, or found, there.
bool TransferConnection::stillPlaced(const ItemInTransit &placed) const
{
    return placed.placed && fileAt(placed.item().localFile) == placed.placed;
}

// Where an item's stages are traced: beside the FTP client's own at its debug level.
ItemInTransit::Trace TransferConnection::stageTrace()
{
    if (m_ftp.reportLevel() < TraceReportLevel)
        return {};
    return [this](const QString &line) { log(direction() + line); };
}

// Whether the item's first attempt can go out right behind the check ahead: an upload under its
// final name, in the folder and type the connection is in, so that it starts without a command.
bool TransferConnection::goesBehind(const TransferItem &item) const
{
    return m_sizeToldAhead && !m_job.tempUpload && item.type == TransferType::Binary && item.remoteDir == m_remoteCwd
        && m_ftp.transferType() == item.type && m_ftp.isConnected();
}

// The item's first attempt with the check of the upload ahead written before its commands. True
// when that check let the upload ahead arrive (m_ahead is empty then, and the item's first lines
// are written); false when the upload ahead is still to be settled. The item is left moved, or
// with its attempt's failure still to count.
bool TransferConnection::transferBehind(ItemInTransit &next)
{
    m_state.connectionLost = false;
    try {
        startAttempt(next, gatherFacts(next));
        // A reply that comes only after this attempt (its transfer failed before it waited) is
        // no longer this check's: the check is settled on its own then.
        m_ahead->setStage(Stage::CheckSent);
        m_ftp.sizeAhead(m_ahead->last->target, [this, &next](qint64 size) {
            if (m_ahead && m_ahead->stage() == Stage::CheckSent)
                onCheckAhead(next, size);
        });
        transfer(next);
    } catch (...) {
        next.failure = std::current_exception();
    }
    if (m_ahead->stage() != Stage::Arrived)
        return false;
    m_ahead.reset();
    return true;
}

// The reply to the check written ahead of next's commands: the upload ahead arrived when it gave
// the size that upload sent, and next's first lines follow its last ones.
void TransferConnection::onCheckAhead(const ItemInTransit &next, qint64 size)
{
    ItemInTransit &ahead = *m_ahead;
    ahead.told = size;
    if (size != ahead.last->expectedSize)
        return;
    ahead.setStage(Stage::Confirmed);
    itemArrived(ahead);
    startItem(next.item());
}

// Settles the upload whose check is still to come: by the size its reply gave, or by asking now.
// A failed check is tried again as at once after the transfer. False when the upload was given up.
bool TransferConnection::settleAhead()
{
    if (!m_ahead)
        return true;
    ItemInTransit ahead = std::move(*m_ahead);
    m_ahead.reset();
    // A server that gives no size is asked at once from now on.
    if (ahead.told == -1)
        m_sizeToldAhead = false;
    // Left with no item behind it: its check goes out on its own.
    ahead.setStage(Stage::CheckSent);
    return tryItem(ahead);
}

// An upload's check can wait for the next upload's commands where the size is all it takes: the
// first attempt of a binary file under its final name, with no hash to ask for and no time to set.
bool TransferConnection::canDefer(const ItemInTransit &transit) const
{
    const TransferItem &item = transit.item();
    const Attempt &attempt = *transit.last;
    return m_shared.upload && m_sizeToldAhead && transit.tries == 0 && item.type == TransferType::Binary
        && attempt.expectedSize >= 0 && !attempt.arrived && attempt.target == item.remoteFile && !m_hash.asksServer()
        && !(m_job.keepTime && m_ftp.offersTimeSetting()) && !m_state.stopRequested;
}

// The pause before a retry, the re-dial and the new login; false when the re-dial gives the file up.
bool TransferConnection::prepareRetry(const TransferItem &item, int attempt)
{
    emit statusText(QStringLiteral("Retrying in 10 seconds..."));
    m_shared.pause(10);
    emit statusText(QStringLiteral("..."));

    if (m_job.dialActive && !redial(item, attempt))
        return false;

    log(direction() + QStringLiteral("Try nr. ") + QString::number(attempt) + QStringLiteral("  ") + item.remoteFile);

    m_state.connectionLost = false;
    reconnect();
    // Entered again after every reconnection; a relative one only when the server is elsewhere.
    if (item.remoteDir.startsWith(QLatin1Char('/')))
        m_remoteCwd.clear();
    enterRemoteDir(item.remoteDir, item.type);
    setTransferType(item);
    return true;
}

// Brings the dial-up connection up when it is down; false when the job gives no service to dial.
// The dial-up component lives in the run's thread: a connection in another one waits for it there,
// so that re-dials of several connections come one after the other.
bool TransferConnection::redial(const TransferItem &item, int attempt)
{
    if (trimControls(m_job.dialService).isEmpty()) {
        log(QStringLiteral("Re-Dial [TRANSFER]: Could not dial - No dialup information provided !"));
        return false;
    }
    DialupConnection *dialup = m_shared.dialup;
    runInThreadOf(dialup, [&] {
        dialup->setService(m_job.dialService);
        dialup->setUserName(m_job.dialUser);
        dialup->setPassword(m_job.dialPassword);
        if (!dialup->findConnection()) {
            dialup->dial();
            log(QStringLiteral("Re-Dial [TRANSFER]: Try nr. ") + QString::number(attempt) + QStringLiteral("  ") + item.remoteFile);
        }
    });
    return true;
}

// What the plan of the item's next attempt is made of: the source's identity now (the first
// attempt takes what the listing told), what lies at the target, what the attempts before left.
PlanFacts TransferConnection::gatherFacts(ItemInTransit &transit)
{
    const TransferItem &item = transit.item();
    PlanFacts facts{.upload = m_shared.upload,
                    .binary = item.type == TransferType::Binary,
                    .tempUpload = m_job.tempUpload,
                    .finalName = m_shared.upload ? item.remoteFile : item.localFile,
                    .last = transit.last,
                    .leftovers = std::exchange(transit.leftovers, {}),
                    .written = transit.written,
                    .renameSent = transit.renameSent};
    if (m_shared.upload)
        gatherUpload(transit, facts);
    else
        gatherDownload(transit, facts);
    facts.restartRefused = m_ftp.restartRefused();
    facts.hashMismatch = m_hash.takeWholeTransfer();
    if (m_shared.upload)
        facts.partialDiffers = remotePartialDiffers(transit.item(), facts);
    return facts;
}

// Whether the remote partial that the attempt would resume onto ends with other bytes than the
// source holds there: the server's hash of its last up to 64 KiB against the source's same bytes,
// where the server hashes ranges.
bool TransferConnection::remotePartialDiffers(const TransferItem &item, const PlanFacts &facts)
{
    const Attempt planned = planAttempt(facts).attempt;
    if (planned.offset <= 0)
        return false;
    const ByteRange kept{planned.offset - qMin(planned.offset, ResumeOverlap), planned.offset - 1};
    return m_hash.sameRange(planned.target, item.localFile, kept) == false;
}

void TransferConnection::gatherDownload(ItemInTransit &transit, PlanFacts &facts)
{
    const TransferItem &item = transit.item();
    const bool first = transit.tries == 0;
    // An unknown size, or 0, is the server's to tell; so is any on a retry, which asks anew.
    const qint64 size = !facts.binary || (first && (item.size > 0 || item.sizeListed)) ? item.size : remoteSize(item.remoteFile);
    QString modified;
    if (facts.binary || m_job.keepTime)
        modified = first && !item.modified.isEmpty() ? item.modified : m_ftp.remoteModificationTime(item.remoteFile);
    facts.identity = downloadIdentity(item, size, modified);
    facts.nameMax = localNameMax(QFileInfo(item.localFile).path());
    // A partial that another run writes is neither adopted nor removed.
    const QString target = attemptTarget(facts);
    lockFor(transit, target, FileLock::Open::ExistingNoLink);
    struct stat st;
    if (::lstat(QFile::encodeName(target).constData(), &st) == 0)
        facts.there = S_ISREG(st.st_mode) ? qint64(st.st_size) : -1;
}

// The server is asked only what the plan can use: nothing for a changed source or a text file,
// the final name once this run put bytes there, the temporary name (by SIZE alone: servers do not
// list hidden files) and, where it is gone after a rename, the final name.
void TransferConnection::gatherUpload(ItemInTransit &transit, PlanFacts &facts)
{
    const TransferItem &item = transit.item();
    lockFor(transit, item.localFile, item.matched ? FileLock::Open::ExistingNoLink : FileLock::Open::Existing);
    facts.identity = uploadIdentity(item);
    if (!facts.binary || (facts.last && facts.last->identity != facts.identity))
        return;
    if (!facts.tempUpload) {
        if (facts.written > 0)
            facts.atFinal = remoteSize(item.remoteFile);
        return;
    }
    facts.there = m_ftp.remoteFileSize(attemptTarget(facts));
    if (*facts.there < 0 && facts.renameSent)
        facts.atFinal = remoteSize(item.remoteFile);
}

// Plans the attempt, clears away what the plan says, and logs which way it goes.
void TransferConnection::startAttempt(ItemInTransit &transit, const PlanFacts &facts)
{
    const AttemptPlan plan = planAttempt(facts);
    for (const QString &path : plan.removeLocal)
        removeLocal(transit, path);
    // A download's temporary file is this run's, locked, before any byte goes there.
    if (!m_shared.upload)
        lockFor(transit, plan.attempt.target, FileLock::Open::CreateNoLink);
    if (!plan.deleteRemote.isEmpty()) {
        try {
            m_ftp.deleteRemoteFile(plan.deleteRemote);
        } catch (const Exception &) {
            // Never stored, or gone already.
        }
    }
    const Attempt &attempt = plan.attempt;
    const TransferItem &item = transit.item();
    if (attempt.arrived)
        log(direction() + QStringLiteral("Renamed before, the reply was lost  ") + item.remoteFile);
    else if (attempt.offset > 0)
        log(direction() + QStringLiteral("Resuming at ") + QString::number(attempt.offset) + QStringLiteral(" bytes  ")
            + item.remoteFile);
    else if (!attempt.whyWhole.isEmpty())
        logWhole(item, attempt.whyWhole);
    transit.last = attempt;
    transit.setStage(Stage::Planned);
}

// Locks path for the item, unless it holds it already; throws while another run holds it.
void TransferConnection::lockFor(ItemInTransit &transit, const QString &path, FileLock::Open how)
{
    if (transit.lock->state() == FileLock::State::Held && transit.lock->path() == path)
        return;
    FileLock lock(path, how);
    if (lock.state() == FileLock::State::Busy)
        throw Exception(QStringLiteral("Another run is transferring ") + transit.item().remoteFile);
    *transit.lock = std::move(lock);
}

// Removes a local partial, but never one that another run holds.
void TransferConnection::removeLocal(ItemInTransit &transit, const QString &path)
{
    const bool ours = transit.lock->state() == FileLock::State::Held && transit.lock->path() == path;
    if (!ours && FileLock(path, FileLock::Open::ExistingNoLink).state() == FileLock::State::Busy)
        throw Exception(QStringLiteral("Another run is transferring ") + transit.item().remoteFile);
    QFile::remove(path);
    if (ours)
        *transit.lock = FileLock();
}

// A download's source as the server tells it, and where it comes from.
SourceIdentity TransferConnection::downloadIdentity(const TransferItem &item, qint64 size, const QString &modified) const
{
    return {.peer = peer(), .path = joinRemoteDir(item.remoteDir, item.remoteFile), .size = size, .modified = modified};
}

// An upload's source as it is now, and where it goes.
SourceIdentity TransferConnection::uploadIdentity(const TransferItem &item) const
{
    SourceIdentity identity = localIdentity(item.localFile, item.matched);
    identity.peer = peer() + joinRemoteDir(item.remoteDir, item.remoteFile);
    return identity;
}

// The server end as the tag of a temporary name holds it.
QString TransferConnection::peer() const
{
    return m_ftp.userId() + QLatin1Char('@') + m_ftp.host() + QLatin1Char(':') + QString::number(m_ftp.port());
}

// Transfers the item as planned, at once whole when the server refuses the restart or the partial
// file's overlap differs from the source.
void TransferConnection::carryOut(ItemInTransit &transit)
{
    PlanFacts facts = gatherFacts(transit);
    startAttempt(transit, facts);
    try {
        transfer(transit);
    } catch (const Exception &) {
        const bool refused = m_ftp.restartRefused();
        const bool differs = !m_shared.upload && m_ftp.keptBytesDiffered();
        if (transit.last->offset == 0 || !(refused || differs) || !m_ftp.isConnected())
            throw;
        facts.restartRefused = refused;
        facts.partialDiffers = differs;
        startAttempt(transit, facts);
        transfer(transit);
    }
}

// Confirms that the moved file arrived and makes it arrive, or leaves the check to go ahead of the
// next upload's commands. A check that went ahead is settled by the size its reply gave.
void TransferConnection::check(ItemInTransit &transit)
{
    if (m_shared.upload)
        requireSameSource(transit);
    if (transit.stage() == Stage::Moved && canDefer(transit))
        return;
    Attempt &attempt = *transit.last;
    if (transit.stage() == Stage::CheckSent && transit.told.value_or(-1) >= 0)
        requireSize(*transit.told, attempt.expectedSize);
    const bool sizeChecked = confirmArrival(transit.item(), attempt);
    // A download whose size nothing told arrived by its transfer's end alone: nothing but the
    // server's hash tells that the copy is whole, so without one its source stays.
    const bool hashMatched = m_hash.lastCheck() && m_hash.lastCheck()->matched;
    transit.sourceStays = !m_shared.upload && !sizeChecked && !hashMatched
                              ? QStringLiteral("Source kept, the size was not checked and no hash confirms the copy")
                              : QString();
    // Where more files may follow, a download's source waits in a batch and is looked at again with
    // the batch, right before its DELE.
    const bool removes = !m_shared.upload && removesSource(transit);
    const bool batched = removes && !transit.alone && (!m_removals.isEmpty() || !m_shared.queue.drained());
    if (removes && !batched)
        requireSameSource(transit);
    transit.setStage(Stage::Confirmed);
    arrive(transit, batched);
    // Another run's rename onto the final name meanwhile keeps the source for a later attempt.
    if (removes && !batched && removesSource(transit) && !stillPlaced(transit))
        throw Exception(NoLongerPlaced);
}

// Throws when the source is no longer the one the attempt started with, so that nothing of a
// changed source arrives or is removed, and the next attempt goes whole: a local one by the file the
// transfer read (fstat of it, still open) and by its path now, and for a binary file by the bytes
// sent; a remote one by its size and time asked again: MLST where the server offers it, else SIZE
// and MDTM written together.
void TransferConnection::requireSameSource(ItemInTransit &transit)
{
    const TransferItem &item = transit.item();
    Attempt &attempt = *transit.last;
    const SourceIdentity &was = attempt.identity;
    SourceNow source;
    if (m_shared.upload) {
        // An upload renamed before moved nothing now.
        const bool allSent = attempt.arrived || item.type != TransferType::Binary || transit.written == was.size;
        const bool readSame = attempt.arrived || transit.readAsStarted;
        source = allSent && readSame && uploadIdentity(item) == was ? SourceNow::Same : SourceNow::Changed;
    } else {
        source = remoteSourceNow(was, m_ftp.remoteStats({item.remoteFile}, !was.modified.isEmpty()).first(), item.remoteFile);
    }
    // Removed meanwhile, by another run or program: the copy counts only where the final name holds
    // the very bytes this run received.
    if (source == SourceNow::Gone) {
        if (!sameContent(attempt.target, item.localFile))
            throw Exception(SourceGoneElsewhere);
        transit.sourceStays = SourceGone;
    } else if (source == SourceNow::Changed) {
        attempt.sourceChanged = true;
        throw Exception(SourceChanged);
    }
}

// What the server tells of the named files in the current folder now: MLST, or SIZE and MDTM, of
// each, all written together; for many files one listing, where the server lists exact sizes and
// times (MLSD).
QList<FtpClient::RemoteStat> TransferConnection::remoteStatsNow(const QStringList &names)
{
    const bool byListing = names.size() >= ListedLookFiles && m_ftp.listsExactly();
    try {
        if (byListing)
            m_ftp.listRemoteFiles(QString());
    } catch (const Exception &) {
        // Too long a listing, or a refused one.
        if (!m_ftp.isConnected())
            throw;
    }
    if (!byListing || m_ftp.listedFiles().isEmpty())
        return m_ftp.remoteStats(names, true);
    QHash<QString, FtpClient::RemoteStat> listed;
    for (const FtpListEntry &entry : m_ftp.listedFiles())
        listed.insert(entry.name, {entry.size, entry.modified});
    QList<FtpClient::RemoteStat> stats;
    for (const QString &name : names)
        stats.append(listed.value(name));
    return stats;
}

// Whether the remote source name is still the one was describes, by the size and time told now (a
// server that tells no size: its listing tells); gone where nothing tells anything of it.
TransferConnection::SourceNow TransferConnection::remoteSourceNow(const SourceIdentity &was, const FtpClient::RemoteStat &now,
                                                                  const QString &name)
{
    const SourceIdentity is{.peer = was.peer,
                            .path = was.path,
                            .size = now.size >= 0 ? now.size : listedSize(name),
                            .modified = was.modified.isEmpty() ? QString() : now.modified};
    if (is == was)
        return SourceNow::Same;
    return is.size < 0 && now.modified.isEmpty() ? SourceNow::Gone : SourceNow::Changed;
}

void TransferConnection::transfer(ItemInTransit &transit)
{
    transit.setStage(Stage::Moving);
    // An upload renamed before moves nothing now.
    if (!transit.last->arrived)
        moveData(transit);
    transit.setStage(Stage::Moved);
}

// Whether the transferred file arrived: a binary file holds the source's size (the server's,
// for an upload; one that cannot tell leaves its final reply as the only word), and where the
// server offers a hash, its hash of the file is the one of the bytes here. False when no size
// could be checked.
bool TransferConnection::confirmArrival(const TransferItem &item, Attempt &attempt)
{
    if (item.type != TransferType::Binary)
        return confirmText(item, attempt);
    bool sizeChecked = false;
    if (attempt.expectedSize >= 0) {
        const qint64 size = m_shared.upload ? remoteSize(attempt.target) : QFileInfo(attempt.target).size();
        sizeChecked = size >= 0 || !m_shared.upload;
        if (sizeChecked)
            requireSize(size, attempt.expectedSize);
    }
    if (!sizeChecked)
        logSizeUnchecked(item);
    // An upload renamed before moved nothing now: its local file is read.
    if (m_shared.upload)
        m_hash.confirm(direction(), attempt.target, item.localFile, !attempt.arrived);
    else
        m_hash.confirm(direction(), item.remoteFile, attempt.target, !attempt.arrived);
    return sizeChecked;
}

// A text file arrived when the server's size of it, asked in binary type, accounts for the bytes
// that moved: all of them, or one fewer for each line end where the server stores line ends as
// one byte (an upload, whose every line end the agent wrote as CR LF), or between the two (a
// download, whose server may send a file of mixed line ends either way). An upload may also be
// stored without any CR at all, also those that ended no line (pure-ftpd): the local file's bytes
// but its CRs.
// A cut file falls short of that. A server that tells no size leaves the transfer's end to decide:
// false then.
bool TransferConnection::confirmText(const TransferItem &item, Attempt &attempt)
{
    const bool upload = m_shared.upload;
    const qint64 moved = upload ? m_ftp.dataBytesSent() : m_ftp.dataBytesReceived();
    QFile here(upload ? item.localFile : attempt.target);
    if (!here.open(QIODevice::ReadOnly))
        throw InOutError::fromErrno(errno, here.fileName());
    qint64 lineEnds = 0;
    qint64 withoutCrs = 0;
    while (!here.atEnd()) {
        const QByteArray piece = here.read(1 << 20);
        lineEnds += piece.count('\n');
        withoutCrs += piece.size() - piece.count('\r');
    }
    const qint64 stored = m_ftp.binaryFileSize(upload ? attempt.target : item.remoteFile);
    if (stored < 0) {
        logSizeUnchecked(item);
        return false;
    }
    const bool accounted = upload ? stored == moved || stored == moved - lineEnds || stored == withoutCrs
                                  : stored <= moved && stored >= moved - lineEnds;
    if (!accounted)
        throw Exception(upload ? QStringLiteral("Size mismatch: the server holds %1 of %2 bytes").arg(stored).arg(moved)
                               : QStringLiteral("Size mismatch: %1 of %2 bytes").arg(moved).arg(stored));
    // What the final name is looked at again against before an upload's source goes.
    if (upload)
        attempt.expectedSize = stored;
    return true;
}

void TransferConnection::logSizeUnchecked(const TransferItem &item)
{
    log(direction() + QStringLiteral("The size was not checked, the server tells none  ") + item.remoteFile);
}

// Renames the arrived file to its final name. Before a remote source is deleted, the download and
// its rename are on disk.
void TransferConnection::arrive(ItemInTransit &transit, bool batched)
{
    const TransferItem &item = transit.item();
    const Attempt &attempt = *transit.last;
    if (m_job.keepTime)
        keepSourceTime(item, attempt);
    if (m_shared.upload) {
        if (attempt.target != item.remoteFile) {
            renameUpload(transit);
            if (removesSource(transit))
                requireRemoteCopy(transit);
        }
        return;
    }
    // A batch is made durable by one sync once it is full; the run syncs nothing else before its
    // mark where the job removes sources.
    const bool syncedAlone = m_job.removeSource && !batched;
    if (syncedAlone)
        m_shared.disk->syncFile(attempt.target);
    // The temporary file is this run's, locked: what it is now is what the rename puts there.
    transit.placed = fileAt(attempt.target);
    m_shared.disk->rename(attempt.target, item.localFile);
    if (syncedAlone)
        m_shared.disk->syncFolder(QFileInfo(item.localFile).path());
    if (batched)
        transit.setStage(Stage::Placed);
}

// Throws where the final name of an upload renamed there no longer holds this run's copy (another
// run's rename came after it), so that its local source stays: the server's hash of it is still the
// one confirmed, or, where no hash was, its size is still the one sent (a text file's: the one its
// check found, in binary type). One round trip. A server that tells neither leaves the source kept.
void TransferConnection::requireRemoteCopy(ItemInTransit &transit)
{
    const TransferItem &item = transit.item();
    const QString &name = item.remoteFile;
    const qint64 expected = transit.last->expectedSize;
    if (const std::optional<bool> sameHash = m_hash.stillMatches(name)) {
        if (!*sameHash)
            throw Exception(NoLongerPlaced);
        return;
    }
    if (expected < 0)
        return;
    const qint64 size = storedSize(item, name);
    if (size < 0)
        transit.sourceStays = QStringLiteral("Source kept, the server tells no size and no hash confirms the copy");
    else if (size != expected)
        throw Exception(NoLongerPlaced);
}

// Gives the arrived file, still under the attempt's target, its source's modification time: a
// download's from the listing or MDTM, an upload's by MFMT where the server offers it. A time that
// cannot be kept is logged and fails nothing.
void TransferConnection::keepSourceTime(const TransferItem &item, const Attempt &attempt)
{
    const auto notKept = [&](const QString &why) {
        log(direction() + QStringLiteral("Time not kept, ") + why + QStringLiteral("  ") + item.remoteFile);
    };
    if (m_shared.upload) {
        if (!m_ftp.offersTimeSetting())
            return;
        // The local identity's time is in nanoseconds.
        const qint64 seconds = attempt.identity.modified.toLongLong() / 1000000000;
        const QString refusal = m_ftp.setRemoteModificationTime(attempt.target, serverTimeText(seconds));
        if (!refusal.isEmpty())
            notKept(refusal);
        return;
    }
    const std::optional<qint64> seconds = serverTimeSeconds(attempt.identity.modified);
    if (!seconds)
        notKept(QStringLiteral("the server tells none"));
    else if (!setLocalModificationTime(attempt.target, *seconds))
        notKept(QString::fromLocal8Bit(std::strerror(errno)));
}

// RNFR and RNTO onto the final name. The final name is deleted, for a server that does not rename
// onto an existing file, only once RNFR was accepted and RNTO refused; a refused RNFR (the
// temporary file is gone, or renames are not allowed) deletes nothing, and counts as renamed only
// where the temporary file is gone and the final name holds this run's bytes (its known size, and
// its hash where the server offers one), as after a rename whose reply was lost.
void TransferConnection::renameUpload(ItemInTransit &transit)
{
    const QString &from = transit.last->target;
    const QString &to = transit.item().remoteFile;
    transit.renameSent = true;
    try {
        m_ftp.renameRemoteFile(from, to);
        return;
    } catch (const Exception &) {
        if (!m_ftp.isConnected())
            throw;
        if (!m_ftp.renameSourceAccepted()) {
            // The temporary file still there: the server refuses renames, and the final name holds
            // another copy, whatever its size. An unknown size confirms nothing, nor does a final
            // name the server tells no size of.
            const qint64 expected = transit.last->expectedSize;
            if (expected < 0 || m_ftp.remoteFileSize(from) >= 0 || storedSize(transit.item(), to) != expected)
                throw;
            m_hash.confirm(direction(), to, transit.item().localFile, false);
            return;
        }
        if (remoteSize(to) < 0)
            throw;
    }
    m_ftp.deleteRemoteFile(to);
    m_ftp.renameRemoteFile(from, to);
}

// Runs the attempt's transfer call. Afterwards the item's written holds the bytes from the start of
// the destination that this run put there, whether the call succeeded or not: a whole transfer
// refused before its data came leaves nothing of this run's there.
void TransferConnection::moveData(ItemInTransit &transit)
{
    const TransferItem &item = transit.item();
    const Attempt &attempt = *transit.last;
    const qint64 offset = attempt.offset;
    m_state.fileTotalBytes = qMax<qint64>(0, item.size);
    m_state.fileBaseBytes = offset;
    const auto count = qScopeGuard([this, &transit, offset] {
        transit.written = offset + (m_shared.upload ? m_ftp.dataBytesSent() : m_ftp.dataBytesReceived());
    });
    if (m_shared.upload) {
        const auto local = item.matched ? FtpClient::LocalFile::NoLink : FtpClient::LocalFile::AsNamed;
        transit.readAsStarted = false;
        if (offset > 0)
            m_ftp.resumeUpload(item.localFile, attempt.target, offset, local);
        else
            m_ftp.uploadFile(item.localFile, attempt.target, local);
        const std::optional<FtpClient::OpenFileStat> read = m_ftp.sentFileStat();
        const SourceIdentity &was = attempt.identity;
        transit.readAsStarted = read && read->size == was.size && QString::number(read->modifiedNs) == was.modified
                                && read->inode == was.inode;
    } else if (offset > 0) {
        m_ftp.resumeDownload(item.remoteFile, attempt.target, attempt.expectedSize, attempt.overlap);
    } else {
        // The temporary file was made and locked before: it is truncated, never followed. One whose
        // transfer failed before any data came is removed again.
        try {
            m_ftp.downloadFile(item.remoteFile, attempt.target, FtpClient::LocalFile::NoLink, attempt.expectedSize);
        } catch (...) {
            if (m_ftp.dataBytesReceived() == 0)
                removeLocal(transit, attempt.target);
            throw;
        }
    }
    if (m_state.connectionLost)
        throw Exception(QStringLiteral("Socket closed... "));
}

// The size the server gives for name in the current directory: by SIZE, else from a listing of
// the directory; -1 when neither tells.
qint64 TransferConnection::remoteSize(const QString &name)
{
    const qint64 size = m_ftp.remoteFileSize(name);
    return size >= 0 ? size : listedSize(name);
}

// The size of an upload's remote file as its arrival was checked by: a text file's in binary type.
qint64 TransferConnection::storedSize(const TransferItem &item, const QString &name)
{
    return item.type == TransferType::Binary ? remoteSize(name) : m_ftp.binaryFileSize(name);
}

// The size a listing of the current directory gives for name; -1 when it shows none.
qint64 TransferConnection::listedSize(const QString &name)
{
    try {
        m_ftp.listRemoteFiles(QString());
    } catch (const Exception &) {
        return -1;
    }
    for (const FtpListEntry &entry : m_ftp.listedFiles()) {
        if (entry.name == name)
            return entry.size;
    }
    return -1;
}

void TransferConnection::logWhole(const TransferItem &item, const QString &why)
{
    log(direction() + QStringLiteral("Transferring whole, ") + why + QStringLiteral("  ") + item.remoteFile);
}

// The start of the item's attempt lines.
QString TransferConnection::direction() const
{
    return m_shared.upload ? QStringLiteral("Upload [TRANSFER]: ") : QStringLiteral("Download [TRANSFER]: ");
}

void TransferConnection::removeSource(const TransferItem &item)
{
    if (m_shared.upload) {
        log(QStringLiteral("Remove local source file [TRANSFER]: ") + item.localFile);
        if (!QFile::remove(item.localFile))
            log(QStringLiteral("Unable to remove file [TRANSFER]: ") + item.localFile);
        return;
    }
    log(QStringLiteral("Remove remote source file [TRANSFER]: ") + item.remoteFile);
    try {
        m_ftp.deleteRemoteFile(item.remoteFile);
    } catch (const std::exception &) {
        log(QStringLiteral("Unable to remove file [TRANSFER]: ") + item.remoteFile);
    }
}

// Logs in again when the connection is gone; a new login starts in the login directory.
void TransferConnection::reconnect()
{
    const bool wasConnected = m_ftp.isConnected();
    m_ftp.openConnection();
    if (!wasConnected)
        m_remoteCwd.clear();
}

// Makes dir the working directory of the server, entering it only when it is not current; the
// item's type is set on the way.
void TransferConnection::enterRemoteDir(const QString &dir, TransferType type)
{
    if (dir == m_remoteCwd)
        return;
    if (!dir.isEmpty() && (dir.startsWith(QLatin1Char('/')) || m_remoteCwd.isEmpty())) {
        m_ftp.enterDirectory(dir, type);
        m_remoteCwd = dir;
        return;
    }
    const QString below = m_remoteCwd.endsWith(QLatin1Char('/')) ? m_remoteCwd : m_remoteCwd + QLatin1Char('/');
    if (!dir.isEmpty() && dir.startsWith(below)) {
        m_ftp.enterDirectory(dir.mid(below.size()), type);
        m_remoteCwd = dir;
        return;
    }
    // A directory relative to the login one, while the server is elsewhere: only a new login gets back.
    const bool disconnectExpected = m_state.disconnectExpected;
    m_state.disconnectExpected = true;
    m_ftp.closeConnection();
    m_state.disconnectExpected = disconnectExpected;
    m_ftp.openConnection();
    m_remoteCwd.clear();
    if (!dir.isEmpty()) {
        m_ftp.enterDirectory(dir, type);
        m_remoteCwd = dir;
    }
}

void TransferConnection::setTransferType(const TransferItem &item)
{
    m_ftp.setTransferType(item.type);
}

// The connection's own lines, marked; a name or a server's text in them cannot start a line of its own.
// What the transfer in progress moved since the last count; its counter starts again at each transfer.
void TransferConnection::countBytes(qint64 transferBytes)
{
    if (transferBytes < m_countedBytes)
        m_countedBytes = 0;
    m_shared.progress.addBytes(transferBytes - m_countedBytes);
    m_countedBytes = transferBytes;
}

void TransferConnection::log(const QString &line)
{
    m_shared.log->write(showControls(m_marker + line));
}
