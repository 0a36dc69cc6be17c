// One loopback port in front of several scripted servers.
#include "connectionsplitter.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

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
    }
}

// Bytes from one side go to the other; its close closes the other once that has sent what it holds.
void ConnectionSplitter::relay(QTcpSocket *from, QTcpSocket *to)
{
    connect(from, &QTcpSocket::readyRead, to, [from, to] { to->write(from->readAll()); });
    connect(from, &QTcpSocket::disconnected, to, [to] { to->disconnectFromHost(); });
}
