// The FTP client component: operations read as their command sequences over FtpControl and
// FtpDataChannel; every wait pumps events, so the owner's handlers run nested inside them.
#include "ftpclient.h"

#include "ftpcontrol.h"
#include "ftpdata.h"
#include "ftplisting.h"
#include "ftpreply.h"
#include "socketerrors.h"

#include "platform/agenterror.h"
#include "platform/application.h"
#include "platform/pumpwait.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTimer>
#include <functional>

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

// How long a command waits for the final reply of a transfer that ended early.
constexpr int LateReplyWaitMs = 2000;

QString text(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes);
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
    };

    explicit Private(FtpClient *q);

    void report(const QString &status);
    void touch() { progressClock.restart(); }
    bool waitFor(const std::function<bool()> &done);

    void requireConnected() const;
    void sendCommand(const QByteArray &command, const QString &notice = QString());
    FtpReply awaitReply();
    FtpReply disconnectedReply();
    void discardLateReply();
    void fail(const FtpReply &reply, Operation operation);
    FtpReply exchange(const QByteArray &command, FailRange fails, Operation operation,
                      const QString &notice = QString());

    void connectControl();
    void login();
    void loginStep(const QByteArray &command, const QString &notice, FtpReply &reply);
    [[noreturn]] void loginFailed(const FtpReply &reply);
    void closeControl();
    void onLine(const QByteArray &line, bool first);
    void onControlError(QAbstractSocket::SocketError error);

    void openDataChannel(Operation operation);
    void runTransfer(const Transfer &transfer);
    bool beginTransfer(const Transfer &transfer);
    void finishTransfer(const Transfer &transfer);
    void startTransaction();
    void endTransfer();
    void onBlock(qint64 bytes);
    void abortData();

    FtpClient *q;
    QString host;
    int port = 21;
    QString userId;
    QString password;
    QString proxy;
    int proxyPort = 21;
    int timeout = 60000;
    int reportLevel = 0;
    bool passive = false;
    int lastReplyCode = 0;
    qint64 received = 0;
    qint64 sent = 0;
    QStringList names;
    QStringList sizes;

    FtpControl *control;
    FtpDataChannel *channel = nullptr;
    QList<FtpReply> replies;
    bool connected = false;
    bool lateReply = false;
    bool transferRunning = false;
    bool aborted = false;
    bool transactionStarted = false;
    bool awaitingStart = false; // a transfer command waits for the server's acceptance
    bool haveFinal = false;
    FtpReply finalReply;
    DataUse dataUse = DataUse::Listing;
    std::optional<QAbstractSocket::SocketError> connectError;

    QElapsedTimer progressClock;
    QTimer watchdog; // wakes the waits so that they notice a time-out
    int waitDepth = 0;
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
        if (awaitingStart && reply.isPreliminary())
            Application::deliver([&] { startTransaction(); });
    });
    connect(control, &FtpControl::closed, q, [this] {
        Application::deliver([&] { closeControl(); });
    });
    connect(control, &FtpControl::failed, q, [this](QAbstractSocket::SocketError error) {
        Application::deliver([&] { onControlError(error); });
    });
    progressClock.start();
}

// Every status text goes out here; what the status handler throws is ignored.
void FtpClient::Private::report(const QString &status)
{
    if (reportLevel < 1)
        return;
    try {
        emit q->statusText(status);
    } catch (...) {
    }
}

// Pumps until done() holds. False when Timeout milliseconds passed without progress.
bool FtpClient::Private::waitFor(const std::function<bool()> &done)
{
    if (done())
        return true;
    touch();
    bool timedOut = false;
    if (waitDepth++ == 0 && timeout > 0)
        watchdog.start(qBound(10, timeout / 4, 1000));
    bool finished = false;
    try {
        finished = pumpUntil([&] {
            if (done())
                return true;
            timedOut = timeout > 0 && progressClock.elapsed() >= timeout;
            return timedOut;
        }, -1);
    } catch (...) {
        if (--waitDepth == 0)
            watchdog.stop();
        throw;
    }
    if (--waitDepth == 0)
        watchdog.stop();
    if (!finished)
        throw Exception(QStringLiteral("Operation aborted"));
    return !timedOut || done();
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
    if (lateReply)
        discardLateReply();
    replies.clear();
    report(notice.isNull() ? text(command) : notice);
    requireConnected(); // the status handler may have closed the connection
    control->send(command);
    lastReplyCode = 0;
}

// The final reply to the command just sent; 1xx replies are passed over.
FtpReply FtpClient::Private::awaitReply()
{
    for (;;) {
        if (!waitFor([this] { return !replies.isEmpty() || !connected; })) {
            lateReply = true;
            throw Exception(QStringLiteral("Timed out waiting for the server's reply"));
        }
        if (replies.isEmpty())
            return disconnectedReply();
        const FtpReply reply = replies.takeFirst();
        if (!reply.isPreliminary())
            return reply;
    }
}

// What a reply reads as when the connection went away before it came.
FtpReply FtpClient::Private::disconnectedReply()
{
    FtpReply reply{421, QByteArrayLiteral("421 Disconnected")};
    report(text(reply.line) + QStringLiteral("\r\n"));
    lastReplyCode = reply.code;
    return reply;
}

// A transfer that ended before its final reply leaves that reply on its way; it must not be
// taken for the answer to the next command.
void FtpClient::Private::discardLateReply()
{
    lateReply = false;
    pumpUntil([this] {
        if (!connected)
            return true;
        for (const FtpReply &reply : std::as_const(replies)) {
            if (!reply.isPreliminary())
                return true;
        }
        return false;
    }, timeout > 0 ? qMin(timeout, LateReplyWaitMs) : LateReplyWaitMs);
    replies.clear();
}

void FtpClient::Private::fail(const FtpReply &reply, Operation operation)
{
    bool handled = false;
    emit q->failure(handled, operation);
    if (!handled)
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

void FtpClient::Private::connectControl()
{
    const bool viaProxy = !proxy.isEmpty();
    const QString target = viaProxy ? proxy : host;
    const int targetPort = viaProxy ? proxyPort : port;
    connectError.reset();
    replies.clear();
    lateReply = false;
    lastReplyCode = 0;
    control->connectToHost(target, quint16(targetPort));
    const bool done = waitFor([this] { return control->isConnected() || connectError.has_value(); });
    if (control->isConnected()) {
        connected = true;
        return;
    }
    control->abort();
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
    FtpReply reply = awaitReply();
    if (LoginFails.contains(reply.code))
        loginFailed(reply);
    if (userId.isEmpty() || password.isEmpty()) {
        bool handled = false;
        emit q->authenticationNeeded(handled);
    }
    QByteArray user = userId.toUtf8();
    if (!proxy.isEmpty())
        user += '@' + host.toUtf8();
    loginStep("USER " + user, QString(), reply);
    if (reply.code == 331)
        loginStep("PASS " + password.toUtf8(), QStringLiteral("PASS "), reply);
}

void FtpClient::Private::loginStep(const QByteArray &command, const QString &notice, FtpReply &reply)
{
    sendCommand(command, notice);
    reply = awaitReply();
    if (!LoginFails.contains(reply.code))
        return;
    bool handled = false;
    emit q->failure(handled, Operation::Connect);
    if (!handled)
        loginFailed(reply);
}

void FtpClient::Private::loginFailed(const FtpReply &reply)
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
    touch();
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

// Active: listen where the control connection ends on our side and announce it; passive: ask.
void FtpClient::Private::openDataChannel(Operation operation)
{
    delete channel;
    channel = new FtpDataChannel(q);
    connect(channel, &FtpDataChannel::established, q, [this] { touch(); });
    connect(channel, &FtpDataChannel::finished, q, [this] { touch(); });
    connect(channel, &FtpDataChannel::blockMoved, q, [this](qint64 bytes) {
        Application::deliver([&] { onBlock(bytes); });
    });
    const bool v6 = FtpDataChannel::isIPv6(control->peerAddress());
    if (passive) {
        const FtpReply reply = exchange(v6 ? "EPSV" : "PASV", TransferFails, operation);
        static const QRegularExpression pasv(QStringLiteral("(\\d+),(\\d+),(\\d+),(\\d+),(\\d+),(\\d+)"));
        static const QRegularExpression epsv(QStringLiteral("\\(\\|\\|\\|(\\d+)\\|\\)"));
        const QRegularExpressionMatch match = (v6 ? epsv : pasv).match(text(reply.line));
        if (!match.hasMatch())
            throw Exception(text(reply.line));
        const quint16 dataPort = v6 ? quint16(match.captured(1).toUInt())
                                    : quint16(match.captured(5).toUInt() * 256 + match.captured(6).toUInt());
        channel->connectToHost(control->peerAddress(), dataPort);
        return;
    }
    if (!channel->listen(control->localAddress(), control->peerAddress()))
        throw Exception(wsaErrorText(10048));
    const QByteArray argument = FtpDataChannel::portArgument(channel->listenAddress(), channel->listenPort());
    exchange((v6 ? "EPRT " : "PORT ") + argument, TransferFails, operation);
}

// Moves one file or listing; done when both the final reply and the close of the data connection
// are in. Some servers send 226 before the data connection closes, some skip 1xx.
void FtpClient::Private::runTransfer(const Transfer &transfer)
{
    received = 0;
    sent = 0;
    aborted = false;
    dataUse = transfer.use;
    transferRunning = true;
    transactionStarted = false;
    haveFinal = false;
    try {
        if (beginTransfer(transfer))
            finishTransfer(transfer);
    } catch (...) {
        if (!haveFinal && connected)
            lateReply = true;
        endTransfer();
        throw;
    }
}

// Announces the data connection, sends the command and starts the data moving; false when the
// server refused the command and a handler took the failure on itself.
bool FtpClient::Private::beginTransfer(const Transfer &transfer)
{
    openDataChannel(transfer.operation);
    if (transfer.restart > 0)
        exchange("REST " + QByteArray::number(transfer.restart), CommandFails, transfer.operation);
    awaitingStart = true;
    sendCommand(transfer.command, transfer.notice);
    // A server that skips 1xx before a STOR may connect and wait for the data before it replies;
    // downloaded data waits in the socket until the command is accepted.
    const bool upload = transfer.use == DataUse::Upload;
    const bool answered = waitFor([&] { return !replies.isEmpty() || (upload && channel->isEstablished()) || !connected || aborted; });
    awaitingStart = false;
    if (!answered) {
        lateReply = true;
        throw Exception(QStringLiteral("Timed out waiting for the server's reply"));
    }
    if (aborted)
        throw Exception(QStringLiteral("Socket send aborted"));
    finalReply = FtpReply();
    if (!replies.isEmpty() || !connected) {
        finalReply = replies.isEmpty() ? disconnectedReply() : replies.takeFirst();
        haveFinal = !finalReply.isPreliminary();
        if (TransferFails.contains(finalReply.code)) {
            endTransfer();
            fail(finalReply, transfer.operation);
            return false;
        }
    }
    if (transfer.accepted)
        transfer.accepted();
    startTransaction();
    if (upload)
        channel->sendFrom(transfer.device);
    else
        channel->receiveInto(transfer.device);
    return true;
}

// Waits for the final reply and the close of the data connection, in either order. The transfer
// counts only when the server confirmed it with 2xx and the data was not cut.
void FtpClient::Private::finishTransfer(const Transfer &transfer)
{
    const bool done = waitFor([&] {
        if (aborted || !connected)
            return true;
        while (!haveFinal && !replies.isEmpty()) {
            finalReply = replies.takeFirst();
            haveFinal = !finalReply.isPreliminary();
        }
        return haveFinal && channel->isFinished();
    });
    if (aborted)
        throw Exception(QStringLiteral("Socket send aborted"));
    if (!connected && !(haveFinal && channel->isFinished()))
        finalReply = disconnectedReply();
    else if (!done)
        throw Exception(channel->isEstablished() ? QStringLiteral("Timed out while data was being transferred")
                                                 : QStringLiteral("Timed out waiting for the data connection"));
    if (transfer.use != DataUse::Upload)
        report(QStringLiteral("Received ") + QString::number(received) + QStringLiteral(" Bytes"));
    const QString dataError = channel->errorText();
    endTransfer();
    if (finalReply.code < 200 || finalReply.code > 299)
        fail(finalReply, transfer.operation);
    else if (!dataError.isEmpty())
        throw Exception(dataError);
}

void FtpClient::Private::startTransaction()
{
    awaitingStart = false;
    if (transactionStarted)
        return;
    transactionStarted = true;
    emit q->transactionStarted();
}

void FtpClient::Private::endTransfer()
{
    awaitingStart = false;
    transferRunning = false;
    if (channel)
        channel->abort();
    if (transactionStarted) {
        transactionStarted = false;
        emit q->transactionStopped();
    }
}

void FtpClient::Private::onBlock(qint64 bytes)
{
    touch();
    switch (dataUse) {
    case DataUse::Listing:
        received += bytes;
        break;
    case DataUse::Download:
        received += bytes;
        emit q->packetReceived();
        break;
    case DataUse::Upload:
        sent += bytes;
        emit q->packetSent();
        break;
    }
}

void FtpClient::Private::abortData()
{
    if (!transferRunning)
        return;
    aborted = true;
    if (channel)
        channel->abort();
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
void FtpClient::setTimeout(int milliseconds) { d->timeout = milliseconds; }
int FtpClient::reportLevel() const { return d->reportLevel; }
void FtpClient::setReportLevel(int level) { d->reportLevel = level; }
bool FtpClient::passive() const { return d->passive; }
void FtpClient::setPassive(bool passive) { d->passive = passive; }
int FtpClient::lastReplyCode() const { return d->lastReplyCode; }
qint64 FtpClient::dataBytesReceived() const { return d->received; }
qint64 FtpClient::dataBytesSent() const { return d->sent; }
QStringList FtpClient::listedNames() const { return d->names; }
QStringList FtpClient::listedSizes() const { return d->sizes; }
bool FtpClient::isConnected() const { return d->connected; }

void FtpClient::openConnection()
{
    if (d->connected)
        return;
    d->connectControl();
    try {
        d->login();
    } catch (...) {
        d->closeControl();
        throw;
    }
}

// Sends "QUIT" when connected; when already closed only ends a running data transfer.
void FtpClient::closeConnection()
{
    d->abortData();
    if (!d->connected) {
        d->control->abort();
        return;
    }
    try {
        d->sendCommand("QUIT");
        d->waitFor([this] { return !d->replies.isEmpty() || !d->connected; });
    } catch (...) {
        d->closeControl();
        throw;
    }
    d->closeControl();
}

void FtpClient::abortTransfer()
{
    d->abortData();
}

void FtpClient::enterDirectory(const QString &directory)
{
    d->exchange("CWD " + directory.toUtf8(), CommandFails, Operation::ChangeDir);
}

void FtpClient::setTransferType(int type)
{
    d->exchange(type == 1 ? "TYPE A" : "TYPE I", CommandFails, Operation::TransferType);
}

void FtpClient::listRemoteFiles(const QString &pattern)
{
    d->names.clear();
    d->sizes.clear();
    const QString argument = pattern.trimmed();
    QBuffer listing;
    listing.open(QIODevice::WriteOnly);
    const QByteArray command = argument.isEmpty() ? QByteArray("LIST") : "LIST " + argument.toUtf8();
    d->runTransfer({command, QString(), Operation::List, Private::DataUse::Listing, &listing, {}});
    for (const FtpListEntry &entry : parseListing(listing.data())) {
        if (entry.isDirectory || !matchesPattern(entry.name, argument))
            continue;
        d->names.append(entry.name);
        d->sizes.append(QString::number(qMax<qint64>(0, entry.size)));
    }
}

void FtpClient::downloadFile(const QString &remoteName, const QString &localPath)
{
    QFile file(localPath);
    const auto create = [&] {
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
            throw Exception(QStringLiteral("Cannot create file ") + localPath);
    };
    d->runTransfer({"RETR " + remoteName.toUtf8(), QString(), Operation::Download,
                    Private::DataUse::Download, &file, create});
}

// Fetches the rest of remoteName behind the local file; a missing local file is fetched whole.
void FtpClient::resumeDownload(const QString &remoteName, const QString &localPath)
{
    QFile file(localPath);
    if (!file.exists()) {
        downloadFile(remoteName, localPath);
        return;
    }
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Cannot open file ") + localPath);
    const qint64 offset = file.size();
    file.close();
    const auto append = [&] {
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
            throw Exception(QStringLiteral("Cannot open file ") + localPath);
    };
    d->runTransfer({"RETR " + remoteName.toUtf8(), QStringLiteral("REST RETR ") + remoteName,
                    Operation::Download, Private::DataUse::Download, &file, append, offset});
}

void FtpClient::uploadFile(const QString &localPath, const QString &remoteName)
{
    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw Exception(QStringLiteral("Cannot open file ") + localPath);
    d->runTransfer({"STOR " + remoteName.toUtf8(), QString(), Operation::Upload,
                    Private::DataUse::Upload, &file, {}});
}

void FtpClient::resumeUpload(const QString &localPath, const QString &remoteName, qint64 offset)
{
    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered) || !file.seek(qMax<qint64>(0, offset)))
        throw Exception(QStringLiteral("Cannot open file ") + localPath);
    d->runTransfer({"APPE " + remoteName.toUtf8(), QString(), Operation::Upload,
                    Private::DataUse::Upload, &file, {}});
}

void FtpClient::deleteRemoteFile(const QString &remoteName)
{
    d->exchange("DELE " + remoteName.toUtf8(), CommandFails, Operation::Delete);
}
