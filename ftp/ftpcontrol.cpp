// The control connection.
#include "ftpcontrol.h"

#include <QPointer>
#include <QTcpSocket>

namespace {

constexpr qint64 MaxBufferedBytes = 64 * 1024;

} // namespace

FtpControl::FtpControl(QObject *parent)
    : QObject(parent)
    , m_socket(new QTcpSocket(this))
{
    // A line without an end stops the reading here instead of filling memory; the wait for its
    // reply then runs out.
    m_socket->setReadBufferSize(MaxBufferedBytes);
    connect(m_socket, &QTcpSocket::connected, this, &FtpControl::connected);
    connect(m_socket, &QTcpSocket::readyRead, this, &FtpControl::readLines);
    connect(m_socket, &QTcpSocket::disconnected, this, [this] {
        readLines(); // a last reply may arrive together with the close
        emit closed();
    });
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error != QAbstractSocket::RemoteHostClosedError)
            emit failed(error);
    });
}

void FtpControl::connectToHost(const QString &host, quint16 port)
{
    m_reader = FtpReplyReader();
    m_socket->connectToHost(host, port);
}

bool FtpControl::isConnected() const
{
    return m_socket->state() == QAbstractSocket::ConnectedState;
}

bool FtpControl::isActive() const
{
    return m_socket->state() != QAbstractSocket::UnconnectedState;
}

void FtpControl::send(const QByteArray &command)
{
    m_socket->write(command + "\r\n");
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
    while (m_socket->canReadLine()) {
        const QByteArray line = m_socket->readLine();
        emit lineReceived(line, !m_reader.inReply());
        if (!guard)
            return;
        QByteArray bare = line;
        while (bare.endsWith('\n') || bare.endsWith('\r'))
            bare.chop(1);
        if (m_reader.addLine(bare))
            emit replyReceived(m_reader.reply());
        if (!guard)
            return;
        if (m_socket->state() == QAbstractSocket::UnconnectedState && !m_socket->bytesAvailable())
            break;
    }
    m_reading = false;
}
