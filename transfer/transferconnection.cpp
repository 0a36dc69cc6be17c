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

#include <sys/stat.h>

namespace {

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
                return;
            const std::optional<ItemQueue::Taken> taken = m_shared.queue.take();
            if (!taken) {
                if (!settlePending())
                    m_shared.queue.close();
                return;
            }
            if (!transferItem(*taken)) {
                m_shared.queue.close();
                return;
            }
        }
    } catch (...) {
        m_shared.queue.close();
        log(m_shared.log->timestamp() + QStringLiteral(" [TRANSFER]: Transfer error: ") + exceptionMessage(std::current_exception()));
    }
}

void TransferConnection::logOut()
{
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
    const TransferItem &item = taken.item;
    m_leftovers = taken.leftovers;
    if (m_pending && goesBehind(item)) {
        std::function<void()> rest;
        if (transferBehind(item, rest))
            return tryItem(item, 0, rest);
    }
    const bool settled = m_pending.has_value();
    if (!settlePending())
        return false;
    if (settled && (m_state.stopRequested || Application::terminated()))
        return false;
    startItem(item);
    resetItemState();
    return tryItem(item, 0, {});
}

// The item's first lines: the window hears of it, its folder and type are set.
void TransferConnection::startItem(const TransferItem &item)
{
    emit itemStarted(m_ftp.host(), m_shared.upload ? item.localFile : item.remoteFile);

    enterRemoteDir(item.remoteDir, item.type);
    const QString size = QString::number(item.size);
    if (m_shared.upload) {
        log(QStringLiteral("Upload [TRANSFER]: ") + item.localFile + QStringLiteral(" -> ") + item.remoteFile
            + QStringLiteral(" (") + size + QStringLiteral(" bytes)"));
        setTransferType(item);
    } else {
        setTransferType(item);
        log(QStringLiteral("Download [TRANSFER]: ") + item.remoteFile + QStringLiteral(" -> ") + item.localFile
            + QStringLiteral(" (") + size + QStringLiteral(" bytes)"));
    }
}

void TransferConnection::resetItemState()
{
    m_lastAttempt.reset();
    m_written = 0;
    m_hash.startFile();
    m_renameSent = false;
}

bool TransferConnection::tryItem(const TransferItem &item, int attempt, const std::function<void()> &rest)
{
    const int first = attempt;
    bool done = false;
    do {
        Application::processMessages();
        try {
            if (rest && attempt == first) {
                rest();
            } else {
                if (attempt > 0 && !prepareRetry(item, attempt))
                    break;
                m_state.connectionLost = false;
                carryOut(item, planAttempt(item, attempt == 0), attempt);
            }
            done = true;
        } catch (const std::exception &) {
            log(direction() + QStringLiteral("*** Failed  ") + exceptionMessage(std::current_exception()));
            done = false;
        }
        ++attempt;
        if (!done && attempt == m_job.maxTries && !m_state.stopRequested) {
            log(direction() + QStringLiteral("*** Given up after ") + QString::number(attempt)
                + (attempt == 1 ? QStringLiteral(" try  ") : QStringLiteral(" tries  ")) + item.remoteFile);
            break;
        }
        // A closing program fails every attempt at once: give the file up instead of spinning.
    } while (!done && !m_state.stopRequested && !Application::terminated());

    if (done && !m_pending)
        itemArrived(item);
    return done;
}

void TransferConnection::itemArrived(const TransferItem &item)
{
    if (m_job.removeSource)
        removeSource(item);
    m_shared.queue.arrived();
}

// Whether the item's first attempt can go out right behind the check ahead: an upload under its
// final name, in the folder and type the connection is in, so that it starts without a command.
bool TransferConnection::goesBehind(const TransferItem &item) const
{
    return m_deferChecks && !m_job.tempUpload && item.type == TransferType::Binary && item.remoteDir == m_remoteCwd
        && m_ftp.transferType() == item.type && m_ftp.isConnected();
}

// The item's first attempt with the check of the upload before written ahead of its commands.
// True when that check let the upload before arrive: rest is then what is left of this attempt.
// False when it did not: the upload before is to be settled, and this attempt counts for nothing.
bool TransferConnection::transferBehind(const TransferItem &item, std::function<void()> &rest)
{
    std::exception_ptr failure;
    Attempt attempt;
    resetItemState();
    m_state.connectionLost = false;
    try {
        attempt = planAttempt(item, true);
        // A reply that comes only after this attempt (its transfer failed before it waited) is
        // no longer this check's: the check is settled on its own then.
        m_awaitingCheck = true;
        m_ftp.sizeAhead(m_pending->attempt.target, [this, next = item](qint64 size) {
            if (m_awaitingCheck)
                onCheckAhead(next, size);
        });
        transfer(item, attempt);
    } catch (...) {
        failure = std::current_exception();
    }
    m_awaitingCheck = false;
    if (!m_pending->arrived)
        return false;
    m_pending.reset();
    rest = [this, item, attempt, failure] {
        if (failure)
            std::rethrow_exception(failure);
        check(item, attempt, 0);
    };
    return true;
}

// The reply to the check written ahead of next's commands: the upload before arrived when it gave
// the size that upload sent, and next's first lines follow its last ones.
void TransferConnection::onCheckAhead(const TransferItem &next, qint64 size)
{
    PendingCheck &pending = *m_pending;
    pending.told = size;
    if (size != pending.attempt.expectedSize)
        return;
    pending.arrived = true;
    itemArrived(pending.item);
    startItem(next);
}

// Settles the upload whose check is still to come: by the size its reply gave, or by asking now.
// A failed check is tried again as at once after the transfer. False when the upload was given up.
bool TransferConnection::settlePending()
{
    if (!m_pending)
        return true;
    const PendingCheck pending = *std::exchange(m_pending, std::nullopt);
    // A server that gives no size is asked at once from now on.
    if (pending.told == -1)
        m_deferChecks = false;
    resetItemState();
    m_lastAttempt = pending.attempt;
    m_written = pending.written;
    return tryItem(pending.item, pending.tries, [this, &pending] {
        if (pending.told.value_or(-1) >= 0)
            requireSize(*pending.told, pending.attempt.expectedSize);
        confirmArrival(pending.item, pending.attempt);
        arrive(pending.item, pending.attempt);
    });
}

// An upload's check can wait for the next upload's commands where the size is all it takes: the
// first attempt of a binary file under its final name, with no hash to ask for.
bool TransferConnection::canDefer(const TransferItem &item, const Attempt &attempt, int tries) const
{
    return m_shared.upload && m_deferChecks && tries == 0 && item.type == TransferType::Binary
        && attempt.expectedSize >= 0 && !attempt.arrived && attempt.target == item.remoteFile && !m_hash.asksServer()
        && !m_state.stopRequested;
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

// The rules of one attempt, the first and every retry alike: the source's identity now, where the
// data goes, from which byte, and what the arrived file holds. Bytes already at the target are
// continued only when they come from this very source (the tag in the temporary name, the identity
// of this run's attempt before) and the server takes a restart; the log says which way it goes.
Attempt TransferConnection::planAttempt(const TransferItem &item, bool first)
{
    Attempt attempt;
    if (m_shared.upload)
        planUpload(item, attempt);
    else
        planDownload(item, first, attempt);
    // Never resumed onto bytes that failed a hash.
    if (m_hash.takeWholeTransfer()) {
        if (!m_shared.upload)
            QFile::remove(attempt.target);
        attempt.arrived = false;
        attempt.offset = 0;
        attempt.whyWhole = QStringLiteral("the hash did not match");
    }
    if (attempt.arrived)
        log(direction() + QStringLiteral("Renamed before, the reply was lost  ") + item.remoteFile);
    else if (attempt.offset > 0)
        log(direction() + QStringLiteral("Resuming at ") + QString::number(attempt.offset) + QStringLiteral(" bytes  ")
            + item.remoteFile);
    else if (!attempt.whyWhole.isEmpty())
        logWhole(item, attempt.whyWhole);
    m_lastAttempt = attempt;
    return attempt;
}

// A download goes to its temporary file beside the final name; one of this source is continued,
// every other one removed.
void TransferConnection::planDownload(const TransferItem &item, bool first, Attempt &attempt)
{
    const bool binary = item.type == TransferType::Binary;
    SourceIdentity &identity = attempt.identity;
    identity.path = joinRemoteDir(item.remoteDir, item.remoteFile);
    // A size of 0 may stand for a name the listing did not show: the server tells. A listing that
    // gave the time gave the exact size as well; a retry asks anew.
    const bool listed = first && !item.modified.isEmpty();
    identity.size = !binary || (first && item.size > 0) || listed ? item.size : remoteSize(item.remoteFile);
    if (binary) {
        identity.modified = listed ? item.modified : m_ftp.remoteModificationTime(item.remoteFile);
        attempt.expectedSize = identity.size;
    }
    const QFileInfo final(item.localFile);
    attempt.target = final.path() + QLatin1Char('/') + temporaryName(final.fileName(), identity.tag());

    QStringList stale = std::exchange(m_leftovers, {});
    if (m_lastAttempt && m_lastAttempt->identity != identity) {
        attempt.whyWhole = QStringLiteral("the source changed");
        stale.append(m_lastAttempt->target);
    }
    for (const QString &path : std::as_const(stale)) {
        if (path == attempt.target)
            continue;
        if (attempt.whyWhole.isEmpty())
            attempt.whyWhole = QStringLiteral("the partial file belongs to another source");
        QFile::remove(path);
    }

    struct stat st;
    if (::lstat(QFile::encodeName(attempt.target).constData(), &st) != 0)
        return;
    const qint64 there = S_ISREG(st.st_mode) ? qint64(st.st_size) : -1;
    if (there > 0 && binary && (identity.size < 0 || there <= identity.size)) {
        if (!m_ftp.restartRefused()) {
            attempt.offset = there;
            return;
        }
        attempt.whyWhole = QStringLiteral("restart refused");
    } else if (there != 0 && binary && attempt.whyWhole.isEmpty()) {
        attempt.whyWhole = QStringLiteral("the partial file belongs to another source");
    }
    QFile::remove(attempt.target);
}

// An upload goes to its final name, or with TempUpload to a temporary name that is renamed once the
// server holds all of it. Bytes on the server are continued only when this source put them there:
// under the final name in this run, under the temporary name also in an earlier one.
void TransferConnection::planUpload(const TransferItem &item, Attempt &attempt)
{
    const bool binary = item.type == TransferType::Binary;
    const SourceIdentity &identity = attempt.identity = localIdentity(item.localFile, item.matched);
    attempt.expectedSize = binary ? identity.size : -1;
    attempt.target = m_job.tempUpload ? temporaryName(item.remoteFile, identity.tag()) : item.remoteFile;
    const bool changed = m_lastAttempt && m_lastAttempt->identity != identity;
    if (changed) {
        attempt.whyWhole = QStringLiteral("the source changed");
        if (m_job.tempUpload) {
            try {
                m_ftp.deleteRemoteFile(m_lastAttempt->target);
            } catch (const Exception &) {
                // Never stored, or gone already.
            }
        }
    }
    if (!binary || changed)
        return;

    if (!m_job.tempUpload) {
        if (m_written == 0)
            return;
        const qint64 remote = remoteSize(item.remoteFile);
        if (remote > 0 && remote <= m_written && remote <= identity.size)
            attempt.offset = remote;
    } else {
        // By SIZE alone: servers do not list hidden files.
        const qint64 remote = m_ftp.remoteFileSize(attempt.target);
        // No temporary file, and the final name holds the file: the rename's reply was lost.
        if (remote < 0 && m_renameSent && remoteSize(item.remoteFile) == identity.size) {
            attempt.target = item.remoteFile;
            attempt.arrived = true;
            return;
        }
        if (remote > identity.size)
            attempt.whyWhole = QStringLiteral("the partial file belongs to another source");
        else if (remote > 0)
            attempt.offset = remote;
    }
    if (attempt.offset > 0 && m_ftp.restartRefused()) {
        attempt.offset = 0;
        attempt.whyWhole = QStringLiteral("restart refused");
    }
}

// Transfers the item as planned, at once whole when the server refuses the restart, then makes it
// arrive under its final name.
void TransferConnection::carryOut(const TransferItem &item, Attempt attempt, int tries)
{
    try {
        transfer(item, attempt);
    } catch (const Exception &) {
        if (attempt.offset == 0 || !m_ftp.restartRefused() || !m_ftp.isConnected())
            throw;
        attempt.offset = 0;
        logWhole(item, QStringLiteral("restart refused"));
        if (!m_shared.upload)
            QFile::remove(attempt.target);
        transfer(item, attempt);
    }
    check(item, attempt, tries);
}

// Confirms that the transferred file arrived and makes it arrive, or leaves the check to go ahead
// of the next upload's commands.
void TransferConnection::check(const TransferItem &item, const Attempt &attempt, int tries)
{
    if (canDefer(item, attempt, tries)) {
        m_pending = PendingCheck{item, attempt, tries, m_written, std::nullopt};
        return;
    }
    confirmArrival(item, attempt);
    arrive(item, attempt);
}

void TransferConnection::transfer(const TransferItem &item, const Attempt &attempt)
{
    if (attempt.arrived)
        return;
    const qint64 offset = attempt.offset;
    if (m_shared.upload) {
        const auto local = item.matched ? FtpClient::LocalFile::NoLink : FtpClient::LocalFile::AsNamed;
        moveData(item, offset, [&] {
            if (offset > 0)
                m_ftp.resumeUpload(item.localFile, attempt.target, offset, local);
            else
                m_ftp.uploadFile(item.localFile, attempt.target, local);
        });
    } else {
        moveData(item, offset, [&] {
            if (offset > 0)
                m_ftp.resumeDownload(item.remoteFile, attempt.target);
            else
                m_ftp.downloadFile(item.remoteFile, attempt.target, FtpClient::LocalFile::New);
        });
    }
}

// Whether the transferred file arrived: a binary file holds the source's size (the server's,
// for an upload; one that cannot tell leaves its final reply as the only word), and where the
// server offers a hash, its hash of the file is the one of the bytes here.
void TransferConnection::confirmArrival(const TransferItem &item, const Attempt &attempt)
{
    if (item.type != TransferType::Binary)
        return;
    if (attempt.expectedSize >= 0) {
        const qint64 size = m_shared.upload ? remoteSize(attempt.target) : QFileInfo(attempt.target).size();
        if (size >= 0 || !m_shared.upload)
            requireSize(size, attempt.expectedSize);
    }
    // An upload renamed before moved nothing now: its local file is read.
    if (m_shared.upload)
        m_hash.confirm(direction(), attempt.target, item.localFile, !attempt.arrived);
    else
        m_hash.confirm(direction(), item.remoteFile, attempt.target, !attempt.arrived);
}

// Renames the arrived file to its final name. Before a remote source is deleted, the download and
// its rename are on disk.
void TransferConnection::arrive(const TransferItem &item, const Attempt &attempt)
{
    if (m_shared.upload) {
        if (attempt.target != item.remoteFile)
            renameUpload(item, attempt);
        return;
    }
    if (m_job.removeSource)
        m_shared.disk->syncFile(attempt.target);
    m_shared.disk->rename(attempt.target, item.localFile);
    if (m_job.removeSource)
        m_shared.disk->syncFolder(QFileInfo(item.localFile).path());
}

// RNFR and RNTO onto the final name; a server that does not rename onto an existing file has it
// deleted first.
void TransferConnection::renameUpload(const TransferItem &item, const Attempt &attempt)
{
    m_renameSent = true;
    try {
        m_ftp.renameRemoteFile(attempt.target, item.remoteFile);
        return;
    } catch (const Exception &) {
        if (!m_ftp.isConnected() || remoteSize(item.remoteFile) < 0)
            throw;
    }
    m_ftp.deleteRemoteFile(item.remoteFile);
    m_ftp.renameRemoteFile(attempt.target, item.remoteFile);
}

// Runs one transfer call that starts at byte offset of the destination. Afterwards m_written holds
// the bytes from the start of the destination that this run put there, whether the call succeeded
// or not: a whole transfer refused before its data came leaves nothing of this run's there.
void TransferConnection::moveData(const TransferItem &item, qint64 offset, const std::function<void()> &transfer)
{
    m_state.fileTotalBytes = item.size;
    m_state.fileBaseBytes = offset;
    const auto count = qScopeGuard([this, offset] {
        m_written = offset + (m_shared.upload ? m_ftp.dataBytesSent() : m_ftp.dataBytesReceived());
    });
    transfer();
    if (m_state.connectionLost)
        throw Exception(QStringLiteral("Socket closed... "));
}

// The size the server gives for name in the current directory: by SIZE, else from a listing of
// the directory; -1 when neither tells.
qint64 TransferConnection::remoteSize(const QString &name)
{
    const qint64 size = m_ftp.remoteFileSize(name);
    if (size >= 0)
        return size;
    try {
        m_ftp.listRemoteFiles(QString());
    } catch (const Exception &) {
        return -1;
    }
    for (const FtpListEntry &entry : m_ftp.listedFiles()) {
        if (entry.name == name)
            return qMax<qint64>(0, entry.size);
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
void TransferConnection::log(const QString &line)
{
    m_shared.log->write(showControls(m_marker + line));
}
