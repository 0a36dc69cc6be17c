// One data connection.
#include "ftpdata.h"

#include "socketerrors.h"

#include <QIODevice>
#include <QPointer>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

constexpr qint64 ChunkSize = 256 * 1024;           // one read or write between socket and file
constexpr qint64 SocketBufferLimit = 1024 * 1024;  // bytes held in the socket's own buffers

} // namespace

FtpDataChannel::FtpDataChannel(QObject *parent)
    : QObject(parent)
{
}

FtpDataChannel::~FtpDataChannel()
{
    abort();
}

bool FtpDataChannel::listen(const QHostAddress &address, const QHostAddress &server)
{
    m_server = new QTcpServer(this);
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
            finish(wsaErrorText(wsaErrorCode(error)));
        }
    });
    socket->connectToHost(address, port);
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
    m_socket->setReadBufferSize(SocketBufferLimit);
    m_established = true;
    connect(m_socket, &QTcpSocket::readyRead, this, &FtpDataChannel::drain);
    connect(m_socket, &QTcpSocket::bytesWritten, this, [this](qint64 bytes) {
        if (report(bytes))
            fill();
    });
    connect(m_socket, &QTcpSocket::disconnected, this, [this] {
        m_peerClosed = true;
        if (m_source) {
            finish(m_sourceDone ? QString() : wsaErrorText(10054));
            return;
        }
        drain();
    });
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        // A receiving side cannot tell a reset from a normal close; the server's final reply tells.
        if (error == QAbstractSocket::RemoteHostClosedError && !m_source)
            return;
        if (m_source && m_sourceDone && error == QAbstractSocket::RemoteHostClosedError)
            return;
        finish(wsaErrorText(wsaErrorCode(error)));
    });
    emit established();
    resume();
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

void FtpDataChannel::receiveInto(QIODevice *sink)
{
    m_sink = sink;
    m_buffer.resize(ChunkSize);
    resume();
}

void FtpDataChannel::sendFrom(QIODevice *source, qint64 length)
{
    m_source = source;
    m_length = length;
    m_toSend = length;
    m_buffer.resize(ChunkSize);
    resume();
}

// Reports a count in blocks of at most ReportBlock bytes; false when a handler ended the transfer.
bool FtpDataChannel::report(qint64 bytes)
{
    QPointer<FtpDataChannel> guard(this);
    while (bytes > 0) {
        const qint64 block = qMin(bytes, ReportBlock);
        bytes -= block;
        emit blockMoved(block);
        if (!guard || m_finished)
            return false;
    }
    return true;
}

void FtpDataChannel::drain()
{
    if (!m_socket || !m_sink || m_busy || m_finished)
        return;
    m_busy = true;
    QPointer<FtpDataChannel> guard(this);
    const auto idle = qScopeGuard([&] {
        if (guard)
            m_busy = false;
    });
    for (;;) {
        const qint64 n = m_socket->read(m_buffer.data(), m_buffer.size());
        if (n <= 0)
            break;
        // A short write leaves its error unset (a full disk mid-block); the next write gives it.
        for (qint64 written = 0; written < n;) {
            const qint64 w = m_sink->write(m_buffer.constData() + written, n - written);
            if (w <= 0) {
                finish(m_sink->errorString());
                return;
            }
            written += w;
        }
        if (!report(n))
            return;
    }
    if (m_peerClosed && m_socket->bytesAvailable() == 0)
        finish();
}

void FtpDataChannel::fill()
{
    if (!m_socket || !m_source || m_sourceDone || m_busy || m_finished)
        return;
    m_busy = true;
    const auto idle = qScopeGuard([this] { m_busy = false; });
    while (m_socket->bytesToWrite() < SocketBufferLimit) {
        const qint64 n = m_toSend > 0 ? m_source->read(m_buffer.data(), qMin<qint64>(m_buffer.size(), m_toSend)) : 0;
        if (n < 0) {
            finish(m_source->errorString());
            return;
        }
        if (n == 0 && m_toSend > 0) {
            finish(QStringLiteral("Local file ended after %1 of %2 bytes").arg(m_length - m_toSend).arg(m_length));
            return;
        }
        if (n == 0) {
            m_sourceDone = true;
            m_socket->disconnectFromHost(); // closes once the rest is written
            break;
        }
        m_toSend -= n;
        m_socket->write(m_buffer.constData(), n);
    }
}

void FtpDataChannel::finish(const QString &error)
{
    if (m_finished)
        return;
    m_error = error;
    dropSocket();
    m_finished = true;
    emit finished();
}

void FtpDataChannel::abort()
{
    if (m_finished && !m_socket && !m_server)
        return;
    dropSocket();
    m_finished = true;
}

void FtpDataChannel::dropSocket()
{
    if (m_server) {
        m_server->close();
        m_server->deleteLater();
        m_server = nullptr;
    }
    if (m_socket) {
        disconnect(m_socket, nullptr, this, nullptr);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
}
