// One data connection.
#include "ftpdata.h"

#include "digest.h"
#include "keepalive.h"
#include "ratelimiter.h"
#include "lingeringclose.h"
#include "socketerrors.h"

#include <QFileDevice>
#include <QIODevice>
#include <QPointer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <csignal>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

const QString KeptDifferText = QStringLiteral("The partial file differs from the source");

// One read or write between the socket and a device, where a regular file's writer does not take
// the data: the same size as its writes into the page cache, and for the same reason.
constexpr qint64 ChunkSize = 128 * 1024;
constexpr qint64 SocketBufferLimit = 1024 * 1024;  // bytes held in the socket's own write buffers
// What a plain connection lets the socket read ahead into its own buffer before a block is read:
// the rest goes from the kernel straight into the block, one copy fewer (1 GiB from a local
// server: 0.47 s instead of 0.70 s).
constexpr qint64 PlainReadAhead = 64 * 1024;
// What a TLS upload reads from its source at once.
constexpr qint64 TlsSourceBlock = 256 * 1024;
// What a TLS socket that Qt buffers reads ahead of the stream.
constexpr qint64 TlsReadAhead = 256 * 1024;
// A TLS socket is opened unbuffered: the stream reads and writes through it, and Qt neither reads
// ahead of it nor holds what the system takes at once.
constexpr QIODevice::OpenMode TlsSocketMode = QIODevice::ReadWrite | QIODevice::Unbuffered;

// Accepts connections for TLS, as sockets opened for the stream; in FTPS the client side of the
// control connection is the TLS client of every data connection, whichever side opened it.
class TlsServer : public QTcpServer
{
public:
    using QTcpServer::QTcpServer;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QTcpSocket(this);
        if (socket->setSocketDescriptor(descriptor, QAbstractSocket::ConnectedState, TlsSocketMode))
            addPendingConnection(socket);
        else
            delete socket;
    }
};

// The descriptor of the regular file that device reads from or writes into, else -1.
int regularFile(QIODevice *device)
{
    const auto *file = qobject_cast<QFileDevice *>(device);
    struct stat info;
    if (!file || file->handle() < 0 || ::fstat(file->handle(), &info) != 0 || !S_ISREG(info.st_mode))
        return -1;
    return file->handle();
}

// sendfile(2) knows no MSG_NOSIGNAL: SIGPIPE for a peer that went away is blocked around the call
// and taken back when it came, so that the error returns as EPIPE as it does from Qt's own writes.
ssize_t sendWithoutSigpipe(int socket, int file, off_t *offset, size_t count)
{
    sigset_t pipe;
    sigset_t old;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &old);
    const ssize_t sent = ::sendfile(socket, file, offset, count);
    const int error = errno;
    if (sent < 0 && error == EPIPE && !sigismember(&old, SIGPIPE)) {
        const timespec none{};
        sigtimedwait(&pipe, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = error;
    return sent;
}

} // namespace

FtpDataChannel::FtpDataChannel(QObject *parent)
    : QObject(parent)
{
}

FtpDataChannel::~FtpDataChannel()
{
    abort();
}

void FtpDataChannel::setTls(const FtpTlsPolicy &policy, const QSslConfiguration &control)
{
    m_tls = policy;
    m_tlsSession = control.sessionTicket();
}

bool FtpDataChannel::listen(const QHostAddress &address, const QHostAddress &server)
{
    m_server = m_tls ? new TlsServer(this) : new QTcpServer(this);
    m_server->setMaxPendingConnections(1);
    connect(m_server, &QTcpServer::newConnection, this, [this, server] {
        while (QTcpSocket *socket = m_server->nextPendingConnection()) {
            // Only the server we are logged in to may connect to the announced port.
            if (!socket->peerAddress().isEqual(server, QHostAddress::ConvertV4MappedToIPv4)) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            m_server->close();
            adopt(socket);
            return;
        }
    });
    return m_server->listen(address, 0);
}

bool FtpDataChannel::isEstablishedNow()
{
    if (!m_established && m_server && m_server->isListening())
        m_server->waitForNewConnection(0);
    return m_established;
}

QHostAddress FtpDataChannel::listenAddress() const
{
    return m_server ? m_server->serverAddress() : QHostAddress();
}

quint16 FtpDataChannel::listenPort() const
{
    return m_server ? m_server->serverPort() : 0;
}

void FtpDataChannel::connectToHost(const QHostAddress &address, quint16 port)
{
    auto *socket = new QTcpSocket(this);
    connect(socket, &QTcpSocket::connected, this, [this, socket] { adopt(socket); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError error) {
        if (!m_established) {
            socket->deleteLater();
            finish(socketErrorText(socketError(error)));
        }
    });
    socket->connectToHost(address, port, m_tls ? TlsSocketMode : QIODevice::ReadWrite);
}

quint16 FtpDataChannel::passivePort(const FtpReply &reply)
{
    const QString text = QString::fromLatin1(reply.line);
    if (reply.code == 229) {
        // "229 Entering Extended Passive Mode (|||6446|)": any one delimiter, repeated.
        static const QRegularExpression epsv(QStringLiteral("\\(([!-~])\\1\\1(\\d{1,5})\\1\\)"));
        const QRegularExpressionMatch match = epsv.match(text);
        const uint port = match.hasMatch() ? match.captured(2).toUInt() : 0;
        return port <= 65535 ? quint16(port) : 0;
    }
    if (reply.code == 227) {
        // "227 Entering Passive Mode (192,168,1,2,19,142)"; some servers leave out the brackets.
        static const QRegularExpression pasv(QStringLiteral("(\\d{1,3}),(\\d{1,3}),(\\d{1,3}),(\\d{1,3}),(\\d{1,3}),(\\d{1,3})"));
        const QRegularExpressionMatch match = pasv.match(text);
        if (!match.hasMatch())
            return 0;
        for (int i = 1; i <= 6; ++i) {
            if (match.captured(i).toUInt() > 255)
                return 0;
        }
        return quint16(match.captured(5).toUInt() * 256 + match.captured(6).toUInt());
    }
    return 0;
}

bool FtpDataChannel::isIPv6(const QHostAddress &address)
{
    bool v4 = false;
    address.toIPv4Address(&v4);
    return !v4;
}

QByteArray FtpDataChannel::portArgument(const QHostAddress &address, quint16 port)
{
    bool v4 = false;
    const quint32 ip = address.toIPv4Address(&v4);
    if (!v4) {
        QHostAddress bare = address;
        bare.setScopeId(QString());
        return "|2|" + bare.toString().toLatin1() + '|' + QByteArray::number(port) + '|';
    }
    return QByteArray::number(ip >> 24) + ',' + QByteArray::number((ip >> 16) & 0xff) + ','
        + QByteArray::number((ip >> 8) & 0xff) + ',' + QByteArray::number(ip & 0xff) + ','
        + QByteArray::number(port >> 8) + ',' + QByteArray::number(port & 0xff);
}

void FtpDataChannel::adopt(QTcpSocket *socket)
{
    if (m_finished) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    disconnect(socket, nullptr, this, nullptr);
    socket->setParent(this);
    m_socket = socket;
    m_established = true;
    enableKeepAlive(m_socket->socketDescriptor(), m_keepAlive);
    if (m_tls) {
        // Qt opens a socket unbuffered only when it connects it: one accepted in active mode reads
        // ahead into its own buffer, kept to this.
        m_socket->setReadBufferSize(TlsReadAhead);
        m_stream.emplace(m_socket, *m_tls, m_tlsSession);
        connect(m_socket, &QTcpSocket::readyRead, this, &FtpDataChannel::readable);
        // The socket wrote what the system had not taken at once.
        connect(m_socket, &QTcpSocket::bytesWritten, this, [this] {
            if (m_secured)
                fill();
            else if (m_sink || m_source || m_commandSent)
                secure();
        });
    } else {
        m_socket->setReadBufferSize(PlainReadAhead);
        connect(m_socket, &QTcpSocket::readyRead, this, &FtpDataChannel::drain);
        connect(m_socket, &QTcpSocket::bytesWritten, this, [this](qint64 bytes) {
            if (report(bytes))
                fill();
        });
    }
    connect(m_socket, &QTcpSocket::disconnected, this, [this] {
        m_peerClosed = true;
        if (m_source || !canMove()) {
            finish(m_sourceDone ? QString() : socketErrorText(SocketError::ConnectionReset));
            return;
        }
        drain();
    });
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        // A receiving side cannot tell a reset from a normal close; the server's final reply tells.
        if (error == QAbstractSocket::RemoteHostClosedError && !m_source) {
            if (m_stream && canMove())
                drain(); // reads to the stream's end
            return;
        }
        if (m_source && m_sourceDone && error == QAbstractSocket::RemoteHostClosedError)
            return;
        finish(socketErrorText(socketError(error)));
    });
    emit established();
    begin();
}

// Starts the data moving once the connection and the sink or source are both there. A TLS
// connection first does its handshake, as soon as the transfer command is out: pyftpdlib drops a
// data connection on which the client speaks before it sent the transfer command.
void FtpDataChannel::begin()
{
    if (!m_socket || (!m_sink && !m_source && !m_commandSent))
        return;
    if (m_stream && !m_secured) {
        secure();
        return;
    }
    resume();
}

// Advances the handshake; once it ended, the data moves, or the connection ends refused.
void FtpDataChannel::secure()
{
    switch (m_stream->handshake()) {
    case TlsStream::Handshake::Pending:
        return;
    case TlsStream::Handshake::Secured:
        m_secured = true;
        resume();
        return;
    case TlsStream::Handshake::Refused:
        finish(m_stream->errorText(), Failure::Refused);
        return;
    }
}

// The server sent something over TLS: the handshake's next flight, data, or on an upload what it
// sends besides (session tickets, its close).
void FtpDataChannel::readable()
{
    if (m_finished || (!m_sink && !m_source && !m_commandSent))
        return;
    if (!m_secured)
        secure();
    else if (m_sink)
        drain();
    else if (m_source)
        readAway();
}

// An upload's connection carries nothing back but TLS records of its own and the server's close.
void FtpDataChannel::readAway()
{
    char discard[4096];
    for (;;) {
        const qint64 n = m_stream->read(discard, sizeof discard);
        if (n > 0)
            continue;
        if (n == -1)
            finish(m_sourceDone ? QString() : socketErrorText(SocketError::ConnectionReset));
        else if (n == -2)
            finish(m_stream->errorText());
        return;
    }
}

// Data moves over a TLS connection only once its certificate was accepted.
bool FtpDataChannel::canMove() const
{
    return m_socket && (!m_stream || m_secured);
}

// Moves what is waiting from the event loop, so that handlers run inside the caller's wait.
void FtpDataChannel::resume()
{
    QMetaObject::invokeMethod(this, [this] {
        if (m_sink)
            drain();
        else if (m_source)
            fill();
    }, Qt::QueuedConnection);
}

void FtpDataChannel::commandSent()
{
    m_commandSent = true;
    begin();
}

void FtpDataChannel::receiveInto(QIODevice *sink, const QByteArray &kept)
{
    m_sink = sink;
    m_kept = kept;
    m_keptSeen = 0;
    // A regular file takes the data in its writer's blocks; other devices through their write().
    if (const int file = regularFile(sink); file >= 0)
        m_writer.emplace(file);
    else
        m_buffer.resize(ChunkSize);
    begin();
}

void FtpDataChannel::sendFrom(QIODevice *source, qint64 length)
{
    m_source = source;
    m_length = length;
    m_toSend = length;
    // A plain connection sends a regular file from the kernel's cache straight into the socket.
    m_sendFile = m_tls ? -1 : regularFile(source);
    m_fileOffset = source->pos();
    if (m_sendFile < 0)
        m_buffer.resize(m_tls ? TlsSourceBlock : ChunkSize);
    else
        m_digest = nullptr;
    begin();
}

// Reports the bytes moved; false when a handler ended the transfer.
bool FtpDataChannel::report(qint64 bytes)
{
    QPointer<FtpDataChannel> guard(this);
    emit blockMoved(bytes);
    return guard && !m_finished;
}

void FtpDataChannel::drain()
{
    if (!canMove() || !m_sink || m_busy || m_finished)
        return;
    if (!m_batching)
        m_batching.emplace(int(m_socket->socketDescriptor()));
    m_busy = true;
    QPointer<FtpDataChannel> guard(this);
    const auto idle = qScopeGuard([&] {
        if (guard)
            m_busy = false;
    });
    qint64 inPass = 0; // plain: read straight from the descriptor in this pass; TLS: decrypted in it
    for (;;) {
        char *to = m_writer ? m_writer->space() : m_buffer.data();
        const qint64 room = limited(m_writer ? m_writer->room() : m_buffer.size());
        if (room == 0) {
            waitForRate();
            return;
        }
        qint64 n = 0;
        if (m_stream) {
            if (inPass >= Piece) {
                resume(); // the event loop runs between pieces
                return;
            }
            n = m_stream->read(to, room);
            if (n == -2) {
                finish(m_stream->errorText());
                return;
            }
            if (n == -1) {
                m_peerClosed = true;
                break;
            }
            inPass += n;
        } else {
            n = m_socket->read(to, room);
            if (n == 0 && !m_peerClosed && inPass < Piece) {
                n = readPastBuffer(to, room);
                if (n < 0)
                    return;
                inPass += n;
            }
        }
        if (n <= 0)
            break;
        if (m_limiter)
            m_limiter->spend(n);
        m_batching->received(n);
        const qint64 kept = compareKept(to, n);
        if (kept < 0)
            return;
        if (kept > 0) {
            n -= kept;
            if (n == 0)
                continue;
            std::memmove(to, to + kept, size_t(n));
        }
        if (m_digest)
            m_digest->addData(to, n);
        if (!store(to, n) || !report(n))
            return;
    }
    if (m_peerClosed && (m_stream || m_socket->bytesAvailable() == 0)) {
        if (m_keptSeen < m_kept.size())
            finish(KeptDifferText, Failure::KeptDiffer);
        else if (m_writer && !m_writer->flush())
            failLocally(m_writer->errorText());
        else
            finish();
    }
}

// Compares the head of n bytes received at data with the kept bytes still to come: how many of the
// n it took; -1 when they differ, which finished the connection.
qint64 FtpDataChannel::compareKept(const char *data, qint64 n)
{
    const qint64 k = qMin(n, m_kept.size() - m_keptSeen);
    if (k <= 0)
        return 0;
    if (std::memcmp(data, m_kept.constData() + m_keptSeen, size_t(k)) != 0) {
        finish(KeptDifferText, Failure::KeptDiffer);
        return -1;
    }
    m_keptSeen += k;
    return k;
}

// Hands n bytes received at data to the sink; false when that failed and finished the connection.
bool FtpDataChannel::store(const char *data, qint64 n)
{
    if (m_writer) {
        if (m_writer->filled(n))
            return true;
        failLocally(m_writer->errorText());
        return false;
    }
    // A short write leaves its error unset (a full disk mid-block); the next write gives it.
    for (qint64 written = 0; written < n;) {
        const qint64 w = m_sink->write(data + written, n - written);
        if (w <= 0) {
            failLocally(m_sink->errorString());
            return false;
        }
        written += w;
    }
    return true;
}

// Reads into to from the plain socket's descriptor once its own buffer is empty, so that the order
// of the bytes holds. 0: nothing there yet, or the peer closed, which a reset is as well (as the
// socket itself counts it: the server's final reply tells whether all arrived); -1: failed and
// finished.
qint64 FtpDataChannel::readPastBuffer(char *to, qint64 room)
{
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        return 0;
    const ssize_t n = ::read(int(m_socket->socketDescriptor()), to, size_t(room));
    if (n > 0)
        return n;
    if (n == 0 || errno == ECONNRESET) {
        m_peerClosed = true;
        return 0;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return 0;
    finish(qt_error_string(errno));
    return -1;
}

void FtpDataChannel::fill()
{
    if (!canMove() || !m_source || m_sourceDone || m_busy || m_finished)
        return;
    m_busy = true;
    QPointer<FtpDataChannel> guard(this);
    const auto idle = qScopeGuard([&] {
        if (guard)
            m_busy = false;
    });
    if (m_sendFile >= 0) {
        sendPiece();
        return;
    }
    if (m_stream) {
        fillStream();
        return;
    }
    while (m_socket->bytesToWrite() < SocketBufferLimit) {
        if (m_blockSent == m_blockLength && !readBlock())
            return;
        const qint64 n = limited(qMin(ChunkSize, m_blockLength - m_blockSent));
        if (n == 0) {
            waitForRate();
            return;
        }
        if (m_limiter)
            m_limiter->spend(n);
        m_socket->write(m_buffer.constData() + m_blockSent, n);
        m_blockSent += n;
    }
}

// Encrypts while the system takes all the socket is given, a piece per pass of the event loop;
// once the socket holds some back, its bytesWritten() brings the next call.
void FtpDataChannel::fillStream()
{
    for (qint64 moved = 0; m_socket->bytesToWrite() == 0;) {
        if (moved >= Piece) {
            resume();
            return;
        }
        if (m_blockSent == m_blockLength && !readBlock())
            return;
        const qint64 allowed = limited(m_blockLength - m_blockSent);
        if (allowed == 0) {
            waitForRate();
            return;
        }
        const qint64 n = m_stream->write(m_buffer.constData() + m_blockSent, allowed);
        if (n < 0) {
            finish(m_stream->errorText());
            return;
        }
        if (n == 0)
            return;
        if (m_limiter)
            m_limiter->spend(n);
        m_blockSent += n;
        moved += n;
        if (!report(n))
            return;
    }
}

// Reads the next block from the source; false when the source ended or failed, and the
// connection ends with it.
bool FtpDataChannel::readBlock()
{
    const qint64 n = m_toSend > 0 ? m_source->read(m_buffer.data(), qMin<qint64>(m_buffer.size(), m_toSend)) : 0;
    if (n < 0) {
        failLocally(m_source->errorString());
        return false;
    }
    if (n == 0) {
        endOfSource();
        return false;
    }
    m_toSend -= n;
    if (m_digest)
        m_digest->addData(m_buffer.constData(), n);
    m_blockLength = n;
    m_blockSent = 0;
    return true;
}

// Sends one piece, then waits for the socket to take more, so that the event loop runs between
// pieces as between the blocks of the copying path: progress, time-outs and Cancel see each one.
// A system that cannot send this file this way (EINVAL, ENOSYS) falls back to copying.
void FtpDataChannel::sendPiece()
{
    if (!m_writable) {
        m_writable = new QSocketNotifier(m_socket->socketDescriptor(), QSocketNotifier::Write, this);
        connect(m_writable, &QSocketNotifier::activated, this, &FtpDataChannel::fill);
    }
    if (m_toSend == 0) {
        endOfSource();
        return;
    }
    const qint64 allowed = limited(qMin(Piece, m_toSend));
    if (allowed == 0) {
        waitForRate();
        return;
    }
    off_t offset = m_fileOffset;
    const ssize_t sent = sendWithoutSigpipe(int(m_socket->socketDescriptor()), m_sendFile, &offset, size_t(allowed));
    if (sent < 0) {
        const int error = errno;
        if (error == EAGAIN || error == EINTR)
            return;
        stopSendingFile();
        if (error == EINVAL || error == ENOSYS) {
            m_sendFile = -1;
            m_buffer.resize(ChunkSize);
            if (m_source->seek(m_fileOffset))
                resume();
            else
                failLocally(m_source->errorString());
        } else if (error == EPIPE || error == ECONNRESET || error == ENOTCONN) {
            finish(socketErrorText(SocketError::ConnectionReset));
        } else {
            finish(qt_error_string(error));
        }
        return;
    }
    if (sent == 0) {
        endOfSource();
        return;
    }
    if (m_limiter)
        m_limiter->spend(sent);
    m_fileOffset += sent;
    m_toSend -= sent;
    if (report(sent) && m_toSend == 0)
        endOfSource();
}

// Also called from the notifier's own signal: it goes once that has returned.
void FtpDataChannel::stopSendingFile()
{
    if (!m_writable)
        return;
    m_writable->setEnabled(false);
    m_writable->deleteLater();
    m_writable = nullptr;
}

// The source gave all it has: all of length, or less, which fails the transfer.
void FtpDataChannel::endOfSource()
{
    stopSendingFile();
    if (m_toSend > 0) {
        failLocally(QStringLiteral("Local file ended after %1 of %2 bytes").arg(m_length - m_toSend).arg(m_length));
        return;
    }
    m_sourceDone = true;
    if (m_stream) {
        m_stream->close();
        m_lingering = new LingeringClose(m_socket, this);
    }
    m_socket->disconnectFromHost(); // closes once the rest is written
}

// Of bytes, what the rate limit lets move now; 0: wait for it.
qint64 FtpDataChannel::limited(qint64 bytes)
{
    return m_limiter ? qMin(bytes, m_limiter->allowance()) : bytes;
}

// Goes on moving data once the rate limit lets it; meanwhile a file being sent waits unwatched.
void FtpDataChannel::waitForRate()
{
    if (!m_rateTimer) {
        m_rateTimer = new QTimer(this);
        m_rateTimer->setSingleShot(true);
        connect(m_rateTimer, &QTimer::timeout, this, [this] {
            if (m_writable)
                m_writable->setEnabled(true);
            if (m_sink)
                drain();
            else if (m_source)
                fill();
        });
    }
    if (m_writable)
        m_writable->setEnabled(false);
    if (!m_rateTimer->isActive())
        m_rateTimer->start(m_limiter->waitMs());
}

void FtpDataChannel::finish(const QString &error, Failure failure)
{
    if (m_finished)
        return;
    m_error = error;
    m_failure = error.isEmpty() ? Failure::None : failure;
    if (error.isEmpty())
        closeGracefully();
    dropSocket();
    m_writer.reset();
    m_finished = true;
    emit finished();
}

// A TLS connection that ended well is closed with a close_notify: vsftpd waits for it before it
// sends the final reply of a download. The socket deletes itself once closed.
void FtpDataChannel::closeGracefully()
{
    if (!m_stream)
        return;
    m_batching.reset();
    m_stream->close();
    m_stream.reset();
    QTcpSocket *socket = std::exchange(m_socket, nullptr);
    disconnect(socket, nullptr, this, nullptr);
    connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    if (socket->state() == QAbstractSocket::UnconnectedState)
        socket->deleteLater();
    else
        socket->disconnectFromHost();
}

void FtpDataChannel::abort()
{
    delete m_lingering;
    m_writer.reset();
    if (m_finished && !m_socket && !m_server)
        return;
    dropSocket();
    m_finished = true;
}

void FtpDataChannel::dropSocket()
{
    m_batching.reset();
    stopSendingFile();
    if (m_server) {
        m_server->close();
        m_server->deleteLater();
        m_server = nullptr;
    }
    m_stream.reset();
    if (m_socket) {
        disconnect(m_socket, nullptr, this, nullptr);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
}
