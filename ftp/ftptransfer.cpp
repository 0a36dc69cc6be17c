// One transfer: the data connection announced, the command sent, the data moved, the final reply read.
#include "ftptransfer.h"

#include "ftpdata.h"
#include "ftpsession.h"
#include "socketerrors.h"

#include "platform/agenterror.h"
#include "platform/application.h"

#include <QScopeGuard>

namespace {

// Report levels: 1 shows commands, replies and events; 2 also the transfer's phases.
constexpr int DebugReportLevel = 2;
constexpr qint64 MaxListingBytes = 64 * 1024 * 1024;
// The most data bytes one packet event stands for.
constexpr qint64 PacketBytes = 16383;

} // namespace

FtpTransferOperation::FtpTransferOperation(FtpSession &session, FtpClient *q, HashAlgorithm digest)
    : m_session(session)
    , q(q)
{
    if (digest != HashAlgorithm::None)
        m_digest.emplace(digest);
}

FtpTransferOperation::~FtpTransferOperation()
{
    if (m_session.transfer == this)
        m_session.transfer = nullptr;
    if (m_channel) {
        QObject::disconnect(m_channel, nullptr, q, nullptr);
        m_channel->abort();
        m_channel->deleteLater();
    }
}

void FtpTransferOperation::setPhase(Phase next)
{
    static const char *const names[] = {"Idle", "Opening", "Requested", "Running", "Aborted"};
    // An abort holds until the transfer is over, also one that came before its command went out.
    if (m_phase == Phase::Aborted && next != Phase::Idle)
        return;
    const Phase old = std::exchange(m_phase, next);
    if (old == next)
        return;
    if (m_session.settings().reportLevel >= DebugReportLevel)
        m_session.report(QStringLiteral("Transfer: %1 -> %2").arg(QLatin1String(names[int(old)]), QLatin1String(names[int(next)])));
    if (next == Phase::Running)
        emit q->transactionStarted();
    else if (old == Phase::Running)
        emit q->transactionStopped();
}

// Some servers send 226 before the data connection closes, some skip 1xx.
void FtpTransferOperation::run(const Request &request)
{
    m_request = request;
    if (!request.fromStart || m_session.textType())
        m_digest.reset();
    m_session.transfer = this;
    setPhase(Phase::Opening);
    // After a failure the final reply may still be on its way: it must not answer the next command.
    const auto cleanUp = qScopeGuard([this] {
        if (m_session.isConnected()) {
            readAnnouncementReply();
            m_session.passOverUnanswered();
        }
        quietly([this] { end(); });
        m_session.transfer = nullptr;
    });
    if (begin())
        finish();
}

// Active: listens where the control connection ends on our side and gives the PORT or EPRT command
// that announces it; passive: asks, and connects (nothing to announce). Over TLS the data
// connection is encrypted and resumes the control connection's session.
QByteArray FtpTransferOperation::openDataChannel()
{
    m_channel = new FtpDataChannel(q);
    m_channel->setKeepAlive(m_session.settings().keepAlive);
    m_channel->setRateLimiter(m_session.settings().rateLimiter.get());
    QObject::connect(m_channel, &FtpDataChannel::established, q, [this] { m_session.touch(); });
    QObject::connect(m_channel, &FtpDataChannel::finished, q, [this] { m_session.touch(); });
    QObject::connect(m_channel, &FtpDataChannel::blockMoved, q, [this](qint64 bytes) {
        Application::deliver([&] { onBlock(bytes); });
    });
    FtpControl &control = m_session.control();
    if (control.isSecured())
        m_channel->setTls(*m_session.tls(), control.sslConfiguration());
    if (m_session.settings().passive) {
        openPassive();
        return {};
    }
    const bool v6 = FtpDataChannel::isIPv6(control.peerAddress());
    if (!m_channel->listen(control.localAddress(), control.peerAddress()))
        throw Exception(socketErrorText(SocketError::AddressInUse));
    return (v6 ? "EPRT " : "PORT ") + FtpDataChannel::portArgument(m_channel->listenAddress(), m_channel->listenPort());
}

// Passive: EPSV, or PASV once the server answered EPSV with 500 or 502. The data connection goes
// to the control connection's peer whatever address a PASV reply names: servers behind NAT name
// private ones, and a hostile one could name a third host.
void FtpTransferOperation::openPassive()
{
    FtpReply reply;
    if (!m_session.server().epsvUnknown) {
        m_session.sendCommand("EPSV");
        reply = m_session.awaitReply();
        m_session.noteEpsvReply(reply);
        if (!m_session.server().epsvUnknown && TransferFails.contains(reply.code))
            m_session.fail(reply, m_request.operation);
    }
    if (m_session.server().epsvUnknown)
        reply = m_session.exchange("PASV", TransferFails, m_request.operation);
    const quint16 dataPort = FtpDataChannel::passivePort(reply);
    if (dataPort == 0)
        throw Exception(text(reply.line));
    m_channel->connectToHost(m_session.control().peerAddress(), dataPort);
}

// Announces the data connection, sends the command and starts the data moving; false when the
// server refused the command and a handler took the failure on itself. Without a restart the
// command goes out right behind an active announcement, whose reply is still read first; an
// upload only once the connection showed that its server does not connect on PORT (data or a
// close sent on such a connection before the server read the command may be lost). Such a server
// connects for an upload once it took both commands: the data goes then, while the announcement's
// reply is still on its way over a slow control connection.
bool FtpTransferOperation::begin()
{
    const Request &request = m_request;
    const bool upload = request.use == Use::Upload;
    const QByteArray announcement = openDataChannel();
    const bool together = !announcement.isEmpty() && request.restart == 0 && (!upload || m_session.server().connectsOnPort == false);
    if (!announcement.isEmpty()) {
        m_session.sendCommand(announcement);
        if (together) {
            m_session.sendBehind(request.command, request.notice);
            commandWentAhead();
        }
        m_announcementUnread = together && upload && connectedBeforeReply();
        if (!m_announcementUnread) {
            const FtpReply reply = awaitAnnouncementReply(together);
            if (TransferFails.contains(reply.code))
                m_session.fail(reply, request.operation);
        }
        if (!together)
            m_session.noteConnectsOnPort(m_channel->isEstablishedNow());
    }
    requireNotAborted();
    if (request.restart > 0) {
        m_session.sendCommand("REST " + QByteArray::number(request.restart));
        const FtpReply reply = m_session.awaitReply();
        m_session.noteRestartReply(reply);
        if (CommandFails.contains(reply.code)) {
            m_finalReply = reply; // the transfer command never went out: no reply of its is on the way
            m_session.fail(reply, request.operation);
        }
    }
    requireNotAborted();
    // The data of an upload goes without waiting for the reply (and a server that skips 1xx waits
    // for it before it replies) when the command goes out ahead of the data connection: one not made
    // yet accepts the command, since the server makes it once it read the command (active), or it is
    // made a round trip after the command left (passive). On a connection made before the command
    // (a server that connects on PORT, a passive one made while REST was answered) data or a close
    // may overtake it (pyftpdlib then loses the upload), so the reply is awaited.
    const bool commandAhead = together || !m_channel->isEstablishedNow();
    const bool connectionAccepts = upload && commandAhead;
    if (!together) {
        setPhase(Phase::Requested);
        m_session.sendCommand(request.command, request.notice);
        if (commandAhead)
            commandWentAhead();
    }
    const bool answered = m_session.waitFor([&] {
        return m_session.hasReply() || m_acceptedEarly || (connectionAccepts && m_channel->isEstablished())
            || !m_session.isConnected() || m_phase == Phase::Aborted;
    });
    requireNotAborted();
    if (!answered)
        m_session.replyTimedOut();
    if (!readAnnouncementReply()) {
        end();
        m_session.fail(*m_announcementRefusal, request.operation);
        return false;
    }
    if (m_session.hasReply() || !m_session.isConnected()) {
        const FtpReply reply = m_session.hasReply() ? *m_session.takeReply() : m_session.disconnectedReply();
        if (classOf(reply.code) != ReplyClass::Wait)
            m_finalReply = reply;
        if (request.command.startsWith("APPE "))
            m_session.noteRestartReply(reply);
        if (TransferFails.contains(reply.code)) {
            end();
            m_session.fail(reply, request.operation);
            return false;
        }
    }
    if (request.accepted)
        request.accepted();
    accepted();
    m_channel->setDigest(m_digest ? &*m_digest : nullptr);
    if (upload)
        m_channel->sendFrom(request.device, request.length);
    else
        m_channel->receiveInto(request.device, request.kept);
    return true;
}

// Waits for the final reply and the close of the data connection, in either order. The transfer
// counts only when the server confirmed it with 2xx and the data was not cut.
void FtpTransferOperation::finish()
{
    const bool done = m_session.waitFor([&] {
        if (m_phase == Phase::Aborted || !m_session.isConnected() || !readAnnouncementReply())
            return true;
        if (!m_announcementUnread)
            accepted();
        while (!m_finalReply && m_session.hasReply()) {
            const FtpReply reply = *m_session.takeReply();
            if (classOf(reply.code) != ReplyClass::Wait)
                m_finalReply = reply;
        }
        if (!m_finalReply)
            return false;
        // A server that failed the transfer before the data connection came will not open it now.
        return m_channel->isFinished() || (classOf(m_finalReply->code) != ReplyClass::Done && !m_channel->isEstablished());
    });
    requireNotAborted();
    if (m_announcementRefusal) {
        end();
        m_session.fail(*m_announcementRefusal, m_request.operation);
        return;
    }
    if (!m_session.isConnected() && !(m_finalReply && m_channel->isFinished()))
        m_finalReply = m_session.disconnectedReply();
    else if (!done)
        throw Exception(m_channel->isEstablished() ? QStringLiteral("Timed out while data was being transferred")
                                                   : QStringLiteral("Timed out waiting for the data connection"));
    if (m_request.use != Use::Upload)
        m_session.report(QStringLiteral("Received ") + QString::number(m_received) + QStringLiteral(" Bytes"));
    const QString dataError = m_channel->errorText();
    const FtpDataChannel::Failure failure = m_channel->failure();
    const bool digested = m_channel->isDigesting();
    end();
    // A data connection refused here, or a local file that failed, is why the server failed the
    // transfer (it sees the connection dropped): that is what counts.
    if (failure == FtpDataChannel::Failure::Refused)
        throw Exception(dataError);
    m_keptDiffered = failure == FtpDataChannel::Failure::KeptDiffer;
    if (m_keptDiffered)
        throw Exception(dataError);
    if (failure == FtpDataChannel::Failure::LocalFile)
        throw Exception(dataError + QStringLiteral("  ") + m_request.localFile);
    if (classOf(m_finalReply->code) != ReplyClass::Done)
        m_session.fail(*m_finalReply, m_request.operation);
    else if (!dataError.isEmpty())
        throw Exception(dataError);
    if (digested)
        m_digestHex = m_digest->hex();
}

// The command went out ahead of the data connection: it is written out now, ahead of anything the
// connection sends, which may then speak (TLS) as soon as it is made.
void FtpTransferOperation::commandWentAhead()
{
    m_session.control().flush();
    m_channel->commandSent();
}

// The announcement's final reply. A 1xx ahead of it answers the command written behind it:
// pyftpdlib accepts a RETR that came together with PORT before it confirms PORT, once its data
// connection is made.
FtpReply FtpTransferOperation::awaitAnnouncementReply(bool together)
{
    if (together) {
        m_session.waitFor([&] { return m_session.hasReply() || !m_session.isConnected(); });
        m_acceptedEarly = m_session.hasReply() && classOf(m_session.nextReply().code) == ReplyClass::Wait;
    }
    return m_session.awaitReply();
}

// Waits for the announcement's reply or the server's data connection, whichever comes first; true
// when the connection came while the reply is still to come.
bool FtpTransferOperation::connectedBeforeReply()
{
    const bool settled = m_session.waitFor([&] {
        return m_session.hasReply() || m_channel->isEstablished() || !m_session.isConnected() || m_phase == Phase::Aborted;
    });
    requireNotAborted();
    if (!settled)
        m_session.replyTimedOut();
    return !m_session.hasReply() && m_session.isConnected() && m_channel->isEstablished();
}

// Reads the announcement's reply where the data went before it, ahead of the command's replies;
// false once it refused the announcement.
bool FtpTransferOperation::readAnnouncementReply()
{
    while (m_announcementUnread && m_session.hasReply()) {
        const FtpReply reply = *m_session.takeReply();
        if (classOf(reply.code) == ReplyClass::Wait)
            continue;
        m_announcementUnread = false;
        if (TransferFails.contains(reply.code))
            m_announcementRefusal = reply;
    }
    return !m_announcementRefusal;
}

void FtpTransferOperation::requireNotAborted() const
{
    if (m_phase == Phase::Aborted)
        throw Exception(QStringLiteral("Socket send aborted"));
}

void FtpTransferOperation::accepted()
{
    if (m_phase == Phase::Requested)
        setPhase(Phase::Running);
}

void FtpTransferOperation::requested()
{
    setPhase(Phase::Requested);
}

void FtpTransferOperation::end()
{
    if (m_channel)
        m_channel->abort();
    setPhase(Phase::Idle);
}

void FtpTransferOperation::abort()
{
    if (m_phase == Phase::Idle)
        return;
    if (m_channel)
        m_channel->abort();
    setPhase(Phase::Aborted);
}

void FtpTransferOperation::onBlock(qint64 bytes)
{
    m_session.touch();
    switch (m_request.use) {
    case Use::Listing:
        m_received += bytes;
        if (m_received > MaxListingBytes) {
            m_channel->abort();
            throw Exception(QStringLiteral("Listing larger than %1 bytes").arg(MaxListingBytes));
        }
        break;
    case Use::Download:
        countData(m_received, bytes, &FtpClient::packetReceived);
        // A file that grows while it is sent is cut at once, before it fills the disk.
        if (const qint64 end = m_request.restart + m_request.kept.size() + m_received;
            m_request.limit >= 0 && end > m_request.limit) {
            m_channel->abort();
            throw Exception(QStringLiteral("Size mismatch: %1 of %2 bytes").arg(end).arg(m_request.limit));
        }
        break;
    case Use::Upload:
        countData(m_sent, bytes, &FtpClient::packetSent);
        break;
    }
}

// Counts every byte of a block, also those after a handler of its packet events aborted the
// transfer (they reached the file or the socket all the same); one event per PacketBytes.
void FtpTransferOperation::countData(qint64 &count, qint64 bytes, void (FtpClient::*packet)())
{
    while (bytes > 0) {
        const qint64 step = qMin(bytes, PacketBytes);
        count += step;
        bytes -= step;
        if (m_phase != Phase::Aborted)
            emit (q->*packet)();
    }
}
