// The control connection.
#include "ftpcontrol.h"

#include "ftptlssocket.h"
#include "keepalive.h"

#include <QPointer>
#include <QTcpSocket>

namespace {

constexpr qint64 MaxBufferedBytes = 64 * 1024;

} // namespace

FtpControl::FtpControl(QObject *parent)
    : QObject(parent)
{
    adopt(new QTcpSocket(this));
}

void FtpControl::connectToHost(const QString &host, quint16 port, const FtpTlsPolicy *tls, bool implicitTls)
{
    m_reader = FtpReplyReader();
    abort();
    if (!tls) {
        if (m_tls)
            adopt(new QTcpSocket(this));
        m_socket->connectToHost(host, port);
        return;
    }
    // The policy may differ from the last connection's: a fresh socket takes it.
    m_tls = new FtpTlsSocket(*tls, this);
    adopt(m_tls);
    connect(m_tls, &FtpTlsSocket::refused, this, &FtpControl::tlsRefused);
    if (implicitTls)
        m_tls->connectToHostEncrypted(host, port);
    else
        m_tls->connectToHost(host, port);
}

void FtpControl::adopt(QTcpSocket *socket)
{
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->deleteLater();
    }
    if (socket != m_tls)
        m_tls = nullptr;
    m_socket = socket;
    // A line without an end stops the reading here instead of filling memory; the wait for its
    // reply then runs out.
    m_socket->setReadBufferSize(MaxBufferedBytes);
    // Commands leave at once: Nagle's algorithm would hold each behind the acknowledgement of the one
    // before, a round trip on a slow link.
    connect(m_socket, &QTcpSocket::connected, this, [this] {
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        enableKeepAlive(m_socket->socketDescriptor(), m_keepAlive);
    });
    connect(m_socket, &QTcpSocket::connected, this, &FtpControl::connected);
    connect(m_socket, &QTcpSocket::readyRead, this, &FtpControl::readLines);
    connect(m_socket, &QTcpSocket::disconnected, this, [this] {
        readLines(); // a last reply may arrive together with the close
        emit closed();
    });
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error != QAbstractSocket::RemoteHostClosedError && !FtpTlsSocket::isTlsError(error))
            emit failed(error);
    });
}

void FtpControl::startTls()
{
    if (m_tls)
        m_tls->startClientEncryption();
}

bool FtpControl::isConnected() const
{
    return m_socket->state() == QAbstractSocket::ConnectedState;
}

bool FtpControl::isActive() const
{
    return m_socket->state() != QAbstractSocket::UnconnectedState;
}

bool FtpControl::isSecured() const
{
    return m_tls && m_tls->isSecured() && isConnected();
}

QSslConfiguration FtpControl::sslConfiguration() const
{
    return m_tls ? m_tls->sslConfiguration() : QSslConfiguration();
}

// The socket writes what it holds once events are processed next, so that the commands sent before
// the client waits leave together, in one segment.
void FtpControl::send(const QByteArray &command)
{
    m_socket->write(m_charset.toServer(command).value_or(command) + "\r\n");
}

void FtpControl::flush()
{
    m_socket->flush();
}

void FtpControl::abort()
{
    const QSignalBlocker blocker(m_socket);
    // What was sent still goes out, such as a QUIT that a closing program did not wait for.
    m_socket->flush();
    m_socket->abort();
}

QHostAddress FtpControl::localAddress() const
{
    return m_socket->localAddress();
}

QHostAddress FtpControl::peerAddress() const
{
    return m_socket->peerAddress();
}

void FtpControl::readLines()
{
    // A handler of a line may pump events; the outer loop goes on reading.
    if (m_reading)
        return;
    m_reading = true;
    QPointer<FtpControl> guard(this);
    // A line longer than the reader takes is refused as soon as that much of it is in, with or
    // without its line end, so that a server cannot fill memory with one endless line.
    constexpr qint64 lineLimit = FtpReplyReader::MaxLineLength + 3; // one byte beyond CR LF
    while (m_socket->canReadLine() || m_socket->bytesAvailable() >= lineLimit) {
        const QByteArray line = m_charset.fromServer(m_socket->readLine(lineLimit + 1)); // gives at most lineLimit bytes
        QByteArray bare = line;
        while (bare.endsWith('\n') || bare.endsWith('\r'))
            bare.chop(1);
        const bool first = !m_reader.inReply();
        const bool complete = m_reader.addLine(bare);
        if (!m_reader.error().isEmpty()) {
            m_reading = false;
            abort();
            emit protocolError(m_reader.error());
            return;
        }
        const FtpReply reply = m_reader.reply();
        emit lineReceived(line, first);
        if (!guard)
            return;
        if (complete)
            emit replyReceived(reply);
        if (!guard)
            return;
        if (m_socket->state() == QAbstractSocket::UnconnectedState && !m_socket->bytesAvailable())
            break;
    }
    m_reading = false;
}
