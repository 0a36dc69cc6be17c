// One loopback port in front of several scripted servers, each of which serves one session: the
// first control connection made to it goes to the first server, the next to the next, in turn, its
// bytes relayed both ways. Data connections go to the servers directly.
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

private:
    void onConnection();
    static void relay(QTcpSocket *from, QTcpSocket *to);

    QTcpServer *m_server;
    QList<quint16> m_serverPorts;
    int m_next = 0;
};
