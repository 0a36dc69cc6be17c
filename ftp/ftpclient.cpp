// The FTP client component: operations read as their command sequences over FtpControl and
// FtpDataChannel; every wait pumps events, so the owner's handlers run nested inside them.
#include "ftpclient.h"

#include "ftpcontrol.h"
#include "ftpdata.h"
#include "ftplisting.h"
#include "ftpreply.h"
#include "ftptlspolicy.h"
#include "lineendfilter.h"
#include "socketerrors.h"

#include "platform/agenterror.h"
#include "platform/application.h"
#include "platform/pumpwait.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <unistd.h>

namespace {

// Reply codes that make a command fail.
struct FailRange
{
    int low;
    int high;

    bool contains(int code) const { return code >= low && code <= high; }
};

constexpr FailRange CommandFails{400, 599};  // CWD, TYPE, DELE, REST
constexpr FailRange TransferFails{301, 599}; // PORT, LIST, RETR, STOR, APPE
constexpr FailRange LoginFails{401, 599};    // greeting, USER, PASS

// What the first digit of a reply code says.
enum class ReplyClass {
    Wait, // 1xx: the final reply is still to come
    Done, // 2xx
    More, // 3xx: another command must follow
    Fail, // 4xx, 5xx
    Unknown,
};

ReplyClass classOf(int code)
{
    static constexpr ReplyClass byDigit[] = {ReplyClass::Unknown, ReplyClass::Wait, ReplyClass::Done,
                                             ReplyClass::More, ReplyClass::Fail, ReplyClass::Fail};
    return code >= 100 && code < 600 ? byDigit[code / 100] : ReplyClass::Unknown;
}

constexpr int DefaultTimeoutMs = 60000;
// How long a command waits for the final reply of a transfer that ended early.
constexpr int LateReplyWaitMs = 2000;
// How long a busy server (450 to a hash command) is given before it is asked again.
constexpr int HashBusyWaitMs = 1000;
// Report levels: 1 shows commands, replies and events; 2 also the transfer's phases.
constexpr int DebugReportLevel = 2;
constexpr qint64 MaxListingBytes = 64 * 1024 * 1024;
// The most data bytes one packet event stands for.
constexpr qint64 PacketBytes = 16383;
constexpr qsizetype MaxListingLines = 1000000;

// Opens file with the open(2) flags and the matching mode; unless as named, never through a
// symbolic link at its path, and a new file only where none is.
bool openLocal(QFile &file, int flags, QIODevice::OpenMode mode, FtpClient::LocalFile how)
{
    if (how != FtpClient::LocalFile::AsNamed)
        flags |= O_NOFOLLOW;
    if (how == FtpClient::LocalFile::New)
        flags = (flags & ~O_TRUNC) | O_CREAT | O_EXCL;
    const int fd = ::open(QFile::encodeName(file.fileName()).constData(), flags | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    if (file.open(fd, mode | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle))
        return true;
    ::close(fd);
    return false;
}

QString text(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes);
}

// A command argument as it goes out; CR, LF or NUL in it would end the command line early and
// let the rest pass for another command.
QByteArray argument(const QString &value, const QString &what)
{
    for (const QChar c : value) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c.isNull())
            throw Exception(QStringLiteral("Invalid character in ") + what);
    }
    return value.toUtf8();
}

// Runs cleanup after a failure: the failure in flight wins over what a handler throws meanwhile.
template<typename F>
void quietly(F &&cleanup) noexcept
{
    try {
        cleanup();
    } catch (...) {
    }
}

} // namespace

class FtpClient::Private
{
public:
    enum class DataUse {
        Listing,
        Download,
        Upload,
    };

    // Where the running transfer stands; it changes through setPhase() only.
    enum class Phase {
        Idle,      // no transfer
        Opening,   // the data connection is being announced; the command is not sent yet
        Requested, // the command is sent; the server has not accepted it yet
        Running,   // accepted: transactionStarted() was emitted and data may move
        Aborted,   // abortTransfer() ended it; the waits return
    };

    // What one transfer command needs besides the data channel.
    struct Transfer
    {
        QByteArray command;
        QString notice;
        Operation operation;
        DataUse use;
        QIODevice *device;
        std::function<void()> accepted; // runs once the server accepted the command
        qint64 restart = 0;
        qint64 length = 0;       // an upload's bytes
        bool fromStart = false;  // moves the whole file: its digest can be computed on the way
    };

    explicit Private(FtpClient *q);

    void report(const QString &status);
    void touch() { progressClock.restart(); }
    bool waitFor(const std::function<bool()> &done);
    void setPhase(Phase next);

    void requireConnected() const;
    void sendCommand(const QByteArray &command, const QString &notice = QString());
    FtpReply awaitReply();
    FtpReply disconnectedReply();
    void discardLateReply();
    void fail(const FtpReply &reply, Operation operation);
    FtpReply exchange(const QByteArray &command, FailRange fails, Operation operation,
                      const QString &notice = QString());

    void checkTarget() const;
    void connectControl();
    void login();
    void startTls();
    void protectData();
    void readFeatures();
    [[noreturn]] void refuseLogin(const FtpReply &reply);
    void closeControl();
    void onLine(const QByteArray &line, bool first);
    void onControlError(QAbstractSocket::SocketError error);

    QByteArray openDataChannel(Operation operation);
    void openPassive(Operation operation);
    void runTransfer(const Transfer &transfer);
    bool beginTransfer(const Transfer &transfer);
    void finishTransfer(const Transfer &transfer);
    void noteRestartRefusal(const FtpReply &reply);
    void requireNotAborted() const;
    void startTransaction();
    void requestBehind();
    void endTransfer();
    void onBlock(qint64 bytes);
    void countData(qint64 &count, qint64 bytes, void (FtpClient::*packet)());
    void resetCounts() { received = sent = 0; }
    void abortData();
    void upload(const QString &localPath, const QByteArray &command, qint64 offset, LocalFile local);
    QIODevice *localSide(QFile &file, LineEndFilter &text, QIODevice::OpenMode mode);

    FtpClient *q;
    QString host;
    int port = 21;
    QString userId;
    QString password;
    QString proxy;
    int proxyPort = 21;
    int timeout = DefaultTimeoutMs;
    int reportLevel = 0;
    bool passive = false;
    TlsMode tlsMode = TlsMode::None;
    QString tlsCaFile;
    QString tlsFingerprint;
    bool textType = false;
    std::optional<bool> typeSet; // text (true) or binary as the server has it on this connection
    int lastReplyCode = 0;
    qint64 received = 0;
    qint64 sent = 0;
    QList<FtpListEntry> files;

    FtpControl *control;
    FtpDataChannel *channel = nullptr;
    QList<FtpReply> replies;
    bool connected = false;
    int lateReplies = 0; // final replies still on their way, of commands that ended early
    // The transfer command written right behind the one whose reply is awaited: its line is
    // reported once that reply is in, where it stands when the command waits for the reply.
    std::optional<QString> behind;
    Phase phase = Phase::Idle;
    std::optional<FtpReply> finalReply;
    DataUse dataUse = DataUse::Listing;
    std::optional<QAbstractSocket::SocketError> connectError;
    std::optional<FtpTlsPolicy> tls; // the running connection's, when it speaks TLS
    QString tlsRefusal;
    bool epsvUnknown = false; // the server answered EPSV with 500 or 502 on this connection
    HashOffer hashOffer;      // what FEAT offered on this connection
    bool machineListing = false; // FEAT offered MLSD on this connection
    bool hashSelected = false; // "OPTS HASH" accepted on this connection
    bool transferDigests = false;
    std::optional<Digest> digest; // of the running transfer's bytes
    QByteArray transferDigest;
    int lateReplyWaitMs = LateReplyWaitMs;
    bool mdtmUnknown = false; // the server answered MDTM with 500 or 502 on this connection
    bool restartRefused = false; // the server refused REST or APPE on this connection
    // Whether the server connects for data as soon as PORT comes; unknown until an upload showed it.
    std::optional<bool> connectsOnPort;

    QElapsedTimer progressClock;
};

FtpClient::Private::Private(FtpClient *q)
    : q(q)
    , control(new FtpControl(q))
{
    connect(control, &FtpControl::connected, q, [this] { touch(); });
    connect(control, &FtpControl::lineReceived, q, [this](const QByteArray &line, bool first) {
        Application::deliver([&] { onLine(line, first); });
    });
    connect(control, &FtpControl::replyReceived, q, [this](const FtpReply &reply) {
        replies.append(reply);
        // The data phase begins with the server's 1xx, before any later line of the same read
        // (a small file's 226 often arrives together with its 150).
        if (classOf(reply.code) == ReplyClass::Wait)
            Application::deliver([&] { startTransaction(); });
        else if (behind)
            Application::deliver([&] { requestBehind(); });
    });
    connect(control, &FtpControl::protocolError, q, [this](const QString &message) {
        Application::deliver([&] {
            report(message);
            closeControl();
        });
    });
    connect(control, &FtpControl::closed, q, [this] {
        Application::deliver([&] { closeControl(); });
    });
    connect(control, &FtpControl::failed, q, [this](QAbstractSocket::SocketError error) {
        Application::deliver([&] { onControlError(error); });
    });
    connect(control, &FtpControl::tlsRefused, q, [this](const QString &why) { tlsRefusal = why; });
    progressClock.start();
}

// Every status text goes out here, as sent or received; what the status handler throws is ignored.
void FtpClient::Private::report(const QString &status)
{
    if (reportLevel < 1)
        return;
    try {
        emit q->statusText(status);
    } catch (...) {
    }
}

// Pumps until done() holds. False when Timeout milliseconds passed without progress: a connection
// made, data moved. Lines on the control connection are no progress, so a reply that keeps coming
// without ending ends by the time-out as a silent server does.
bool FtpClient::Private::waitFor(const std::function<bool()> &done)
{
    touch();
    for (;;) {
        const qint64 left = timeout - progressClock.elapsed();
        if (left <= 0)
            return done();
        if (pumpUntil(done, int(left)))
            return true;
        if (Application::terminated())
            throw Exception(QStringLiteral("Operation aborted"));
    }
}

void FtpClient::Private::setPhase(Phase next)
{
    static const char *const names[] = {"Idle", "Opening", "Requested", "Running", "Aborted"};
    const Phase old = std::exchange(phase, next);
    if (old == next)
        return;
    if (reportLevel >= DebugReportLevel)
        report(QStringLiteral("Transfer: %1 -> %2").arg(QLatin1String(names[int(old)]), QLatin1String(names[int(next)])));
    if (next == Phase::Running)
        emit q->transactionStarted();
    else if (old == Phase::Running)
        emit q->transactionStopped();
}

void FtpClient::Private::requireConnected() const
{
    if (!connected)
        throw Exception(QStringLiteral("Not Connected"));
}

// Commands are reported here only, the password never.
void FtpClient::Private::sendCommand(const QByteArray &command, const QString &notice)
{
    requireConnected();
    if (lateReplies > 0)
        discardLateReply();
    replies.clear();
    report(notice.isNull() ? text(command) : notice);
    requireConnected(); // the status handler may have closed the connection
    control->send(command);
    lastReplyCode = 0;
}

// The final reply to the command just sent; 1xx replies are passed over. One wait for all of
// them, so that endless 1xx replies end by the time-out too.
FtpReply FtpClient::Private::awaitReply()
{
    std::optional<FtpReply> reply;
    const bool answered = waitFor([&] {
        while (!reply && !replies.isEmpty()) {
            const FtpReply next = replies.takeFirst();
            if (classOf(next.code) != ReplyClass::Wait)
                reply = next;
        }
        return reply || !connected;
    });
    if (reply)
        return *reply;
    if (!answered) {
        lateReplies = behind ? 2 : 1;
        throw Exception(QStringLiteral("Timed out waiting for the server's reply"));
    }
    return disconnectedReply();
}

// What a reply reads as when the connection went away before it came.
FtpReply FtpClient::Private::disconnectedReply()
{
    const QByteArray line = QByteArrayLiteral("421 Disconnected");
    FtpReply reply{421, line, {line}};
    report(text(reply.line) + QStringLiteral("\r\n"));
    lastReplyCode = reply.code;
    return reply;
}

// A transfer that ended before its final reply leaves that reply on its way; it must not be
// taken for the answer to the next command.
void FtpClient::Private::discardLateReply()
{
    const int expected = std::exchange(lateReplies, 0);
    const int waitMs = std::exchange(lateReplyWaitMs, LateReplyWaitMs);
    pumpUntil([this, expected] {
        return !connected || std::count_if(replies.cbegin(), replies.cend(), [](const FtpReply &reply) {
            return classOf(reply.code) != ReplyClass::Wait;
        }) >= expected;
    }, qMin(timeout, waitMs));
    replies.clear();
}

void FtpClient::Private::fail(const FtpReply &reply, Operation operation)
{
    bool handled = false;
    emit q->failure(handled, operation);
    if (handled)
        return;
    if (operation == Operation::Connect)
        refuseLogin(reply);
    throw Exception(text(reply.line));
}

FtpReply FtpClient::Private::exchange(const QByteArray &command, FailRange fails, Operation operation,
                                      const QString &notice)
{
    sendCommand(command, notice);
    const FtpReply reply = awaitReply();
    if (fails.contains(reply.code))
        fail(reply, operation);
    return reply;
}

// What openConnection() refuses before it connects: a port beyond the range (it would wrap
// around), and names that would end the login's command lines early.
void FtpClient::Private::checkTarget() const
{
    const bool viaProxy = !proxy.isEmpty();
    const int targetPort = viaProxy ? proxyPort : port;
    if (targetPort < 1 || targetPort > 65535)
        throw Exception((viaProxy ? QStringLiteral("Invalid proxy port ") : QStringLiteral("Invalid port "))
                        + QString::number(targetPort));
    argument(userId, QStringLiteral("user ID"));
    argument(password, QStringLiteral("password"));
    if (viaProxy)
        argument(host, QStringLiteral("host name"));
}

void FtpClient::Private::connectControl()
{
    const bool viaProxy = !proxy.isEmpty();
    const QString target = viaProxy ? proxy : host;
    const int targetPort = viaProxy ? proxyPort : port;
    tls.reset();
    if (tlsMode != TlsMode::None)
        tls.emplace(target, tlsCaFile, tlsFingerprint);
    tlsRefusal.clear();
    epsvUnknown = false;
    mdtmUnknown = false;
    restartRefused = false;
    typeSet.reset();
    connectsOnPort.reset();
    connectError.reset();
    replies.clear();
    lateReplies = 0;
    behind.reset();
    lastReplyCode = 0;
    const bool implicit = tlsMode == TlsMode::Implicit;
    control->connectToHost(target, quint16(targetPort), tls ? &*tls : nullptr, implicit);
    const auto ready = [this, implicit] { return implicit ? control->isSecured() : control->isConnected(); };
    const bool done = waitFor([&] { return ready() || connectError.has_value() || !tlsRefusal.isEmpty(); });
    if (ready()) {
        connected = true;
        return;
    }
    control->abort();
    if (!tlsRefusal.isEmpty())
        throw Exception(tlsRefusal);
    if (!done)
        throw Exception(wsaErrorText(10060));
    if (*connectError == QAbstractSocket::HostNotFoundError) {
        bool handled = false;
        emit q->invalidHost(handled);
        if (!handled)
            throw Exception(QStringLiteral("Null Remote Address"));
    }
    throw Exception(wsaErrorText(wsaErrorCode(*connectError)));
}

void FtpClient::Private::login()
{
    const FtpReply greeting = awaitReply();
    if (LoginFails.contains(greeting.code))
        refuseLogin(greeting);
    if (tls && !control->isSecured())
        startTls();
    if (userId.isEmpty() || password.isEmpty()) {
        bool handled = false;
        emit q->authenticationNeeded(handled);
    }
    QByteArray user = userId.toUtf8();
    if (!proxy.isEmpty())
        user += '@' + host.toUtf8();
    if (exchange("USER " + user, LoginFails, Operation::Connect).code == 331)
        exchange("PASS " + password.toUtf8(), LoginFails, Operation::Connect, QStringLiteral("PASS "));
    if (tls)
        protectData();
    readFeatures();
}

// Explicit TLS: the handshake follows AUTH TLS before anything else is sent. A refusal ends the
// connect; there is no falling back to plain text.
void FtpClient::Private::startTls()
{
    sendCommand("AUTH TLS");
    const FtpReply reply = awaitReply();
    if (reply.code != 234)
        refuseLogin(reply);
    control->startTls();
    const bool done = waitFor([this] { return control->isSecured() || !tlsRefusal.isEmpty() || !connected; });
    if (control->isSecured())
        return;
    if (!tlsRefusal.isEmpty())
        throw Exception(tlsRefusal);
    throw Exception(done ? QStringLiteral("TLS handshake failed") : wsaErrorText(10060));
}

// Every data connection of a TLS session is encrypted as well.
void FtpClient::Private::protectData()
{
    for (const QByteArray &command : {QByteArrayLiteral("PBSZ 0"), QByteArrayLiteral("PROT P")}) {
        sendCommand(command);
        const FtpReply reply = awaitReply();
        if (classOf(reply.code) != ReplyClass::Done)
            refuseLogin(reply);
    }
}

// What the server has; one without FEAT (500, 502) offers nothing.
void FtpClient::Private::readFeatures()
{
    hashOffer = {};
    hashSelected = false;
    machineListing = false;
    sendCommand("FEAT");
    const FtpReply reply = awaitReply();
    if (reply.code == 211) {
        hashOffer = parseFeatures(reply.lines);
        machineListing = offersMachineListing(reply.lines);
    }
}

void FtpClient::Private::refuseLogin(const FtpReply &reply)
{
    closeControl();
    report(QStringLiteral("Disconnected"));
    throw Exception(text(reply.line));
}

// Closes the control socket, whoever asked for it; the handler of disconnected may call back.
void FtpClient::Private::closeControl()
{
    if (!connected && !control->isActive())
        return;
    const bool wasConnected = connected;
    connected = false;
    report(QStringLiteral("Request Close Socket"));
    control->abort();
    if (wasConnected)
        emit q->disconnected();
}

void FtpClient::Private::onLine(const QByteArray &line, bool first)
{
    report(text(line));
    // The code becomes visible only after its line was reported.
    if (first)
        lastReplyCode = FtpReplyReader::leadingCode(line);
}

void FtpClient::Private::onControlError(QAbstractSocket::SocketError error)
{
    if (!connected) {
        connectError = error;
        if (error == QAbstractSocket::HostNotFoundError)
            return;
    }
    const quint16 code = wsaErrorCode(error);
    emit q->socketError(code, wsaErrorText(code));
    if (connected && !control->isConnected())
        closeControl();
}

// Active: listens where the control connection ends on our side and gives the PORT or EPRT command
// that announces it; passive: asks, and connects (nothing to announce). Over TLS the data
// connection is encrypted and resumes the control connection's session.
QByteArray FtpClient::Private::openDataChannel(Operation operation)
{
    delete channel;
    channel = new FtpDataChannel(q);
    connect(channel, &FtpDataChannel::established, q, [this] { touch(); });
    connect(channel, &FtpDataChannel::finished, q, [this] { touch(); });
    connect(channel, &FtpDataChannel::blockMoved, q, [this](qint64 bytes) {
        Application::deliver([&] { onBlock(bytes); });
    });
    if (control->isSecured())
        channel->setTls(*tls, control->sslConfiguration());
    if (passive) {
        openPassive(operation);
        return {};
    }
    const bool v6 = FtpDataChannel::isIPv6(control->peerAddress());
    if (!channel->listen(control->localAddress(), control->peerAddress()))
        throw Exception(wsaErrorText(10048));
    return (v6 ? "EPRT " : "PORT ") + FtpDataChannel::portArgument(channel->listenAddress(), channel->listenPort());
}

// Passive: EPSV, or PASV once the server answered EPSV with 500 or 502. The data connection goes
// to the control connection's peer whatever address a PASV reply names: servers behind NAT name
// private ones, and a hostile one could name a third host.
void FtpClient::Private::openPassive(Operation operation)
{
    FtpReply reply;
    if (!epsvUnknown) {
        sendCommand("EPSV");
        reply = awaitReply();
        epsvUnknown = reply.code == 500 || reply.code == 502;
        if (!epsvUnknown && TransferFails.contains(reply.code))
            fail(reply, operation);
    }
    if (epsvUnknown)
        reply = exchange("PASV", TransferFails, operation);
    const quint16 dataPort = FtpDataChannel::passivePort(reply);
    if (dataPort == 0)
        throw Exception(text(reply.line));
    channel->connectToHost(control->peerAddress(), dataPort);
}

// Moves one file or listing; done when both the final reply and the close of the data connection
// are in. Some servers send 226 before the data connection closes, some skip 1xx.
void FtpClient::Private::runTransfer(const Transfer &transfer)
{
    resetCounts();
    dataUse = transfer.use;
    finalReply.reset();
    if (transfer.use != DataUse::Listing)
        transferDigest.clear();
    digest.reset();
    if (transfer.fromStart && transferDigests && !textType && hashOffer.offered())
        digest.emplace(hashOffer.algorithm);
    setPhase(Phase::Opening);
    // After a failure the final reply may still be on its way: it must not answer the next command.
    const auto cleanUp = qScopeGuard([this] {
        if (!finalReply && connected)
            lateReplies = behind ? 2 : 1;
        behind.reset();
        quietly([this] { endTransfer(); });
    });
    if (beginTransfer(transfer))
        finishTransfer(transfer);
}

// Announces the data connection, sends the command and starts the data moving; false when the
// server refused the command and a handler took the failure on itself. Without a restart the
// command goes out right behind an active announcement, whose reply is still read first; an
// upload only once the connection showed that its server does not connect on PORT (data or a
// close sent on such a connection before the server read the command may be lost).
bool FtpClient::Private::beginTransfer(const Transfer &transfer)
{
    const bool upload = transfer.use == DataUse::Upload;
    const QByteArray announcement = openDataChannel(transfer.operation);
    const bool together = !announcement.isEmpty() && transfer.restart == 0 && (!upload || connectsOnPort == false);
    if (!announcement.isEmpty()) {
        sendCommand(announcement);
        if (together) {
            control->send(transfer.command);
            behind = transfer.notice.isNull() ? text(transfer.command) : transfer.notice;
        }
        const FtpReply reply = awaitReply();
        if (TransferFails.contains(reply.code))
            fail(reply, transfer.operation);
        if (!together)
            connectsOnPort = channel->isEstablishedNow();
    }
    requireNotAborted();
    if (transfer.restart > 0) {
        sendCommand("REST " + QByteArray::number(transfer.restart));
        const FtpReply reply = awaitReply();
        noteRestartRefusal(reply);
        if (CommandFails.contains(reply.code)) {
            finalReply = reply; // the transfer command never went out: no reply of its is on the way
            fail(reply, transfer.operation);
        }
    }
    requireNotAborted();
    // A server that skips 1xx before an upload connects back and waits for the data before it
    // replies: then its connection accepts the command. A connection made before the command
    // (passive, or a server that connects on PORT) does not, so the reply is awaited.
    const bool connectionAccepts = upload && !passive && (together || !channel->isEstablishedNow());
    if (!together) {
        setPhase(Phase::Requested);
        sendCommand(transfer.command, transfer.notice);
    }
    const bool answered = waitFor([&] {
        return !replies.isEmpty() || (connectionAccepts && channel->isEstablished()) || !connected
            || phase == Phase::Aborted;
    });
    requireNotAborted();
    if (!answered)
        throw Exception(QStringLiteral("Timed out waiting for the server's reply"));
    if (!replies.isEmpty() || !connected) {
        const FtpReply reply = replies.isEmpty() ? disconnectedReply() : replies.takeFirst();
        if (classOf(reply.code) != ReplyClass::Wait)
            finalReply = reply;
        if (transfer.command.startsWith("APPE "))
            noteRestartRefusal(reply);
        if (TransferFails.contains(reply.code)) {
            endTransfer();
            fail(reply, transfer.operation);
            return false;
        }
    }
    if (transfer.accepted)
        transfer.accepted();
    startTransaction();
    channel->setDigest(digest ? &*digest : nullptr);
    if (upload)
        channel->sendFrom(transfer.device, transfer.length);
    else
        channel->receiveInto(transfer.device);
    return true;
}

// Waits for the final reply and the close of the data connection, in either order. The transfer
// counts only when the server confirmed it with 2xx and the data was not cut.
void FtpClient::Private::finishTransfer(const Transfer &transfer)
{
    const bool done = waitFor([&] {
        if (phase == Phase::Aborted || !connected)
            return true;
        while (!finalReply && !replies.isEmpty()) {
            const FtpReply reply = replies.takeFirst();
            if (classOf(reply.code) != ReplyClass::Wait)
                finalReply = reply;
        }
        if (!finalReply)
            return false;
        // A server that failed the transfer before the data connection came will not open it now.
        return channel->isFinished() || (classOf(finalReply->code) != ReplyClass::Done && !channel->isEstablished());
    });
    requireNotAborted();
    if (!connected && !(finalReply && channel->isFinished()))
        finalReply = disconnectedReply();
    else if (!done)
        throw Exception(channel->isEstablished() ? QStringLiteral("Timed out while data was being transferred")
                                                 : QStringLiteral("Timed out waiting for the data connection"));
    if (transfer.use != DataUse::Upload)
        report(QStringLiteral("Received ") + QString::number(received) + QStringLiteral(" Bytes"));
    const QString dataError = channel->errorText();
    const bool digested = channel->isDigesting();
    endTransfer();
    if (classOf(finalReply->code) != ReplyClass::Done)
        fail(*finalReply, transfer.operation);
    else if (!dataError.isEmpty())
        throw Exception(dataError);
    if (digested)
        transferDigest = digest->hex();
}

// REST or APPE answered as a command the server does not take: no restart on this connection.
void FtpClient::Private::noteRestartRefusal(const FtpReply &reply)
{
    if (reply.code == 500 || reply.code == 501 || reply.code == 502 || reply.code == 504)
        restartRefused = true;
}

void FtpClient::Private::requireNotAborted() const
{
    if (phase == Phase::Aborted)
        throw Exception(QStringLiteral("Socket send aborted"));
}

void FtpClient::Private::startTransaction()
{
    if (phase == Phase::Requested)
        setPhase(Phase::Running);
}

// The reply ahead of the transfer command written behind it is in: the command counts as sent now.
void FtpClient::Private::requestBehind()
{
    const QString notice = *std::exchange(behind, std::nullopt);
    setPhase(Phase::Requested);
    report(notice);
    lastReplyCode = 0;
}

void FtpClient::Private::endTransfer()
{
    if (channel)
        channel->abort();
    setPhase(Phase::Idle);
}

void FtpClient::Private::onBlock(qint64 bytes)
{
    touch();
    switch (dataUse) {
    case DataUse::Listing:
        received += bytes;
        if (received > MaxListingBytes) {
            channel->abort();
            throw Exception(QStringLiteral("Listing larger than %1 bytes").arg(MaxListingBytes));
        }
        break;
    case DataUse::Download:
        countData(received, bytes, &FtpClient::packetReceived);
        break;
    case DataUse::Upload:
        countData(sent, bytes, &FtpClient::packetSent);
        break;
    }
}

// Counts every byte of a block, also those after a handler of its packet events aborted the
// transfer (they reached the file or the socket all the same); one event per PacketBytes.
void FtpClient::Private::countData(qint64 &count, qint64 bytes, void (FtpClient::*packet)())
{
    while (bytes > 0) {
        const qint64 step = qMin(bytes, PacketBytes);
        count += step;
        bytes -= step;
        if (phase != Phase::Aborted)
            emit (q->*packet)();
    }
}

void FtpClient::Private::abortData()
{
    if (phase == Phase::Idle)
        return;
    if (channel)
        channel->abort();
    setPhase(Phase::Aborted);
}

// Sends the local file from offset on, exactly the bytes it holds now.
void FtpClient::Private::upload(const QString &localPath, const QByteArray &command, qint64 offset, LocalFile local)
{
    resetCounts();
    QFile file(localPath);
    offset = qMax<qint64>(0, offset);
    if (!openLocal(file, O_RDONLY, QIODevice::ReadOnly, local) || !file.seek(offset))
        throw Exception(QStringLiteral("Cannot open file ") + localPath);
    LineEndFilter text(file);
    Transfer transfer{command, QString(), Operation::Upload, DataUse::Upload,
                      localSide(file, text, QIODevice::ReadOnly), {}};
    const qint64 length = qMax<qint64>(0, file.size() - offset);
    transfer.length = textType ? text.readSize(length) : length;
    transfer.fromStart = offset == 0;
    runTransfer(transfer);
}

// What a transfer moves the local file's bytes through: the file, or for text type the file with its
// line ends converted.
QIODevice *FtpClient::Private::localSide(QFile &file, LineEndFilter &text, QIODevice::OpenMode mode)
{
    if (!textType)
        return &file;
    text.open(mode);
    return &text;
}

FtpClient::FtpClient(QObject *parent)
    : QObject(parent)
    , d(new Private(this))
{
}

FtpClient::~FtpClient()
{
    disconnect(d->control, nullptr, this, nullptr);
    d->control->abort();
    if (d->channel) {
        disconnect(d->channel, nullptr, this, nullptr);
        d->channel->abort();
    }
    delete d;
}

QString FtpClient::host() const { return d->host; }
void FtpClient::setHost(const QString &host) { d->host = host; }
int FtpClient::port() const { return d->port; }
void FtpClient::setPort(int port) { d->port = port; }
QString FtpClient::userId() const { return d->userId; }
void FtpClient::setUserId(const QString &userId) { d->userId = userId; }
QString FtpClient::password() const { return d->password; }
void FtpClient::setPassword(const QString &password) { d->password = password; }
QString FtpClient::proxy() const { return d->proxy; }
void FtpClient::setProxy(const QString &proxy) { d->proxy = proxy; }
int FtpClient::proxyPort() const { return d->proxyPort; }
void FtpClient::setProxyPort(int port) { d->proxyPort = port; }
int FtpClient::timeout() const { return d->timeout; }
void FtpClient::setTimeout(int milliseconds) { d->timeout = milliseconds > 0 ? milliseconds : DefaultTimeoutMs; }
int FtpClient::reportLevel() const { return d->reportLevel; }
void FtpClient::setReportLevel(int level) { d->reportLevel = level; }
bool FtpClient::passive() const { return d->passive; }
void FtpClient::setPassive(bool passive) { d->passive = passive; }
FtpClient::TlsMode FtpClient::tlsMode() const { return d->tlsMode; }
void FtpClient::setTlsMode(TlsMode mode) { d->tlsMode = mode; }
QString FtpClient::tlsCaFile() const { return d->tlsCaFile; }
void FtpClient::setTlsCaFile(const QString &path) { d->tlsCaFile = path; }
QString FtpClient::tlsFingerprint() const { return d->tlsFingerprint; }
void FtpClient::setTlsFingerprint(const QString &fingerprint) { d->tlsFingerprint = fingerprint; }
int FtpClient::lastReplyCode() const { return d->lastReplyCode; }
qint64 FtpClient::dataBytesReceived() const { return d->received; }
qint64 FtpClient::dataBytesSent() const { return d->sent; }
QList<FtpListEntry> FtpClient::listedFiles() const { return d->files; }
bool FtpClient::isConnected() const { return d->connected; }

void FtpClient::openConnection()
{
    if (d->connected)
        return;
    d->checkTarget();
    d->connectControl();
    auto closeOnFailure = qScopeGuard([this] { quietly([this] { d->closeControl(); }); });
    d->login();
    closeOnFailure.dismiss();
}

// Sends "QUIT" when connected; when already closed only ends a running data transfer.
void FtpClient::closeConnection()
{
    d->abortData();
    if (!d->connected) {
        d->control->abort();
        return;
    }
    auto closeOnFailure = qScopeGuard([this] { quietly([this] { d->closeControl(); }); });
    d->sendCommand("QUIT");
    d->waitFor([this] { return !d->replies.isEmpty() || !d->connected; });
    closeOnFailure.dismiss();
    d->closeControl();
}

void FtpClient::abortTransfer()
{
    d->abortData();
}

void FtpClient::enterDirectory(const QString &directory)
{
    d->exchange("CWD " + argument(directory, QStringLiteral("directory name")), CommandFails, Operation::ChangeDir);
}

// Sent only when the server's type is another or not known yet on this connection.
void FtpClient::setTransferType(int type)
{
    const bool text = type == 1;
    if (d->typeSet == text)
        return;
    const FtpReply reply = d->exchange(text ? "TYPE A" : "TYPE I", CommandFails, Operation::TransferType);
    d->textType = text;
    if (classOf(reply.code) == ReplyClass::Done)
        d->typeSet = text;
    else
        d->typeSet.reset();
}

// Lists the whole folder and picks the names itself: servers glob, parse options and expand
// folders in LIST's argument each in their own way, or not at all. MLSD, where offered, gives
// exact sizes and times.
void FtpClient::listRemoteFiles(const QString &pattern)
{
    d->files.clear();
    QBuffer listing;
    listing.open(QIODevice::WriteOnly);
    const QByteArray command = d->machineListing ? "MLSD" : "LIST";
    d->runTransfer({command, QString(), Operation::List, Private::DataUse::Listing, &listing, {}});
    // Counted before parsing: a line is at most one entry.
    if (listing.data().count('\n') > MaxListingLines)
        throw Exception(QStringLiteral("Listing of more than %1 lines").arg(MaxListingLines));
    QList<FtpListEntry> entries = d->machineListing ? parseMachineListing(listing.data()) : parseListing(listing.data());
    // MLSD comes in the folder's own order; "ls" output, which LIST gives, by name.
    if (d->machineListing)
        std::stable_sort(entries.begin(), entries.end(), [](const FtpListEntry &a, const FtpListEntry &b) { return a.name < b.name; });
    for (const FtpListEntry &entry : std::as_const(entries)) {
        if (!entry.isDirectory && matchesPattern(entry.name, pattern))
            d->files.append(entry);
    }
}

void FtpClient::downloadFile(const QString &remoteName, const QString &localPath, LocalFile local)
{
    d->resetCounts();
    const QByteArray name = argument(remoteName, QStringLiteral("file name"));
    QFile file(localPath);
    LineEndFilter text(file);
    const auto create = [&] {
        if (!openLocal(file, O_WRONLY | O_CREAT | O_TRUNC, QIODevice::WriteOnly, local))
            throw Exception(QStringLiteral("Cannot create file ") + localPath);
    };
    Private::Transfer transfer{"RETR " + name, QString(), Operation::Download, Private::DataUse::Download,
                               d->localSide(file, text, QIODevice::WriteOnly), create};
    transfer.fromStart = true;
    d->runTransfer(transfer);
}

// Fetches the rest of remoteName behind the local file, never through a link; a missing local
// file is fetched whole.
void FtpClient::resumeDownload(const QString &remoteName, const QString &localPath)
{
    d->resetCounts();
    const QByteArray name = argument(remoteName, QStringLiteral("file name"));
    QFile file(localPath);
    if (!file.exists()) {
        downloadFile(remoteName, localPath, LocalFile::New);
        return;
    }
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Cannot open file ") + localPath);
    const qint64 offset = file.size();
    file.close();
    LineEndFilter text(file);
    const auto append = [&] {
        if (!openLocal(file, O_WRONLY | O_APPEND, QIODevice::WriteOnly | QIODevice::Append, LocalFile::NoLink))
            throw Exception(QStringLiteral("Cannot open file ") + localPath);
    };
    d->runTransfer({"RETR " + name, QStringLiteral("REST RETR ") + remoteName, Operation::Download,
                    Private::DataUse::Download, d->localSide(file, text, QIODevice::WriteOnly), append, offset});
}

void FtpClient::uploadFile(const QString &localPath, const QString &remoteName, LocalFile local)
{
    d->upload(localPath, "STOR " + argument(remoteName, QStringLiteral("file name")), 0, local);
}

void FtpClient::resumeUpload(const QString &localPath, const QString &remoteName, qint64 offset, LocalFile local)
{
    d->upload(localPath, "APPE " + argument(remoteName, QStringLiteral("file name")), offset, local);
}

void FtpClient::deleteRemoteFile(const QString &remoteName)
{
    d->exchange("DELE " + argument(remoteName, QStringLiteral("file name")), CommandFails, Operation::Delete);
}

qint64 FtpClient::remoteFileSize(const QString &remoteName)
{
    d->sendCommand("SIZE " + argument(remoteName, QStringLiteral("file name")));
    const FtpReply reply = d->awaitReply();
    if (reply.code != 213)
        return -1;
    bool ok = false;
    const qint64 size = reply.line.mid(4).trimmed().toLongLong(&ok);
    return ok && size >= 0 ? size : -1;
}

HashOffer FtpClient::hashOffer() const { return d->hashOffer; }
void FtpClient::setTransferDigests(bool on) { d->transferDigests = on; }
QByteArray FtpClient::transferDigest() const { return d->transferDigest; }

RemoteHash FtpClient::remoteHash(const QString &remoteName)
{
    const QByteArray name = argument(remoteName, QStringLiteral("file name"));
    const HashOffer offer = d->hashOffer;
    if (!offer.offered())
        return {std::nullopt, QStringLiteral("no hash offered")};
    if (offer.select && !d->hashSelected) {
        d->sendCommand("OPTS HASH " + hashName(offer.algorithm).toLatin1());
        const FtpReply reply = d->awaitReply();
        if (classOf(reply.code) != ReplyClass::Done)
            return {std::nullopt, text(reply.line)};
        d->hashSelected = true;
    }
    QElapsedTimer asked;
    asked.start();
    for (;;) {
        d->sendCommand(offer.command + ' ' + name);
        FtpReply reply;
        try {
            reply = d->awaitReply();
        } catch (const Exception &e) {
            if (d->lateReplies == 0) // aborted, not timed out
                throw;
            // The digest may still come: it must not answer the next command.
            d->lateReplyWaitMs = d->timeout;
            return {std::nullopt, e.message()};
        }
        if (reply.code == 450 && asked.elapsed() + HashBusyWaitMs < d->timeout) {
            pumpUntil([] { return false; }, HashBusyWaitMs);
            if (Application::terminated())
                throw Exception(QStringLiteral("Operation aborted"));
            continue;
        }
        const std::optional<QByteArray> digest = parseHashReply(offer, reply, name);
        return {digest, text(reply.lines.last())};
    }
}

QString FtpClient::remoteModificationTime(const QString &remoteName)
{
    if (d->mdtmUnknown)
        return QString();
    d->sendCommand("MDTM " + argument(remoteName, QStringLiteral("file name")));
    const FtpReply reply = d->awaitReply();
    d->mdtmUnknown = reply.code == 500 || reply.code == 502;
    return reply.code == 213 ? modificationTime(reply.line.mid(4)) : QString();
}

bool FtpClient::restartRefused() const
{
    return d->restartRefused;
}

void FtpClient::renameRemoteFile(const QString &from, const QString &to)
{
    const QByteArray target = argument(to, QStringLiteral("file name"));
    d->exchange("RNFR " + argument(from, QStringLiteral("file name")), CommandFails, Operation::Rename);
    d->exchange("RNTO " + target, CommandFails, Operation::Rename);
}
