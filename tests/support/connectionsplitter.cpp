// One loopback port in front of several scripted servers.
#include "connectionsplitter.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

constexpr int IdleCheckMs = 100;

// The segments a socket sent and received so far, as its TCP stack counts them: a keep-alive probe
// carries no data, yet it is a segment that passed.
quint64 segments(const QTcpSocket *socket)
{
    tcp_info info = {};
    socklen_t length = sizeof info;
    if (::getsockopt(int(socket->socketDescriptor()), IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        return 0;
    return quint64(info.tcpi_segs_in) + info.tcpi_segs_out;
}

} // namespace

ConnectionSplitter::ConnectionSplitter(const QList<quint16> &serverPorts, QObject *parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
    , m_serverPorts(serverPorts)
{
    connect(m_server, &QTcpServer::newConnection, this, &ConnectionSplitter::onConnection);
}

quint16 ConnectionSplitter::start()
{
    return m_server->listen(QHostAddress::LocalHost, 0) ? m_server->serverPort() : 0;
}

void ConnectionSplitter::onConnection()
{
    while (QTcpSocket *client = m_server->nextPendingConnection()) {
        auto *server = new QTcpSocket(client);
        relay(client, server);
        relay(server, client);
        // What the client sends before the server's side is up waits in the socket's buffer.
        server->connectToHost(QHostAddress::LocalHost, m_serverPorts.at(m_next++ % m_serverPorts.size()));
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        if (m_idleDropMs > 0)
            watchIdle(client, server);
    }
}

void ConnectionSplitter::watchIdle(QTcpSocket *client, QTcpSocket *server)
{
    auto *check = new QTimer(client);
    QElapsedTimer quiet;
    quiet.start();
    connect(check, &QTimer::timeout, this, [this, client, server, quiet, passed = quint64(0)]() mutable {
        const quint64 now = segments(client) + segments(server);
        if (now != passed) {
            passed = now;
            quiet.restart();
        } else if (quiet.elapsed() >= m_idleDropMs) {
            ++m_drops;
            server->abort();
            client->abort();
        }
    });
    check->start(IdleCheckMs);
}

// Bytes from one side go to the other; its close closes the other once that has sent what it holds.
void ConnectionSplitter::relay(QTcpSocket *from, QTcpSocket *to)
{
    connect(from, &QTcpSocket::readyRead, to, [from, to] { to->write(from->readAll()); });
    connect(from, &QTcpSocket::disconnected, to, [to] { to->disconnectFromHost(); });
}
