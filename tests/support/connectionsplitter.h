// One loopback port in front of several scripted servers, each of which serves one session: the
// first control connection made to it goes to the first server, the next to the next, in turn, its
// bytes relayed both ways. Data connections go to the servers directly. It can stand for a NAT that
// forgets an idle mapping: a connection through which no packet passed for a while is dropped.
#pragma once

#include <QList>
#include <QObject>

class QTcpServer;
class QTcpSocket;

class ConnectionSplitter : public QObject
{
    Q_OBJECT

public:
    explicit ConnectionSplitter(const QList<quint16> &serverPorts, QObject *parent = nullptr);

    // Listens on 127.0.0.1; returns the port (0 on failure).
    quint16 start();
    // Drops (resets both sides of) a relayed connection once no TCP segment passed it either way for
    // ms, keep-alive probes and their answers included; 0: never.
    void dropWhenIdle(int ms) { m_idleDropMs = ms; }
    int drops() const { return m_drops; }

private:
    void onConnection();
    static void relay(QTcpSocket *from, QTcpSocket *to);
    void watchIdle(QTcpSocket *client, QTcpSocket *server);

    QTcpServer *m_server;
    QList<quint16> m_serverPorts;
    int m_next = 0;
    int m_idleDropMs = 0;
    int m_drops = 0;
};
