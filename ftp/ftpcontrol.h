// The control connection: one command line out, reply lines and complete replies in.
#pragma once

#include "ftpreply.h"

#include <QAbstractSocket>
#include <QHostAddress>
#include <QObject>

class QTcpSocket;

class FtpControl : public QObject
{
    Q_OBJECT

public:
    explicit FtpControl(QObject *parent = nullptr);

    void connectToHost(const QString &host, quint16 port);
    bool isConnected() const;
    bool isActive() const; // connecting or connected
    // Writes one command line; the line end is added here.
    void send(const QByteArray &command);
    // Drops the connection at once, once what was sent is written out; no signal is emitted for it.
    void abort();
    QHostAddress localAddress() const;
    QHostAddress peerAddress() const;

signals:
    void connected();
    // Each line as read, line end included, before it joins its reply; first: it opens a reply.
    void lineReceived(const QByteArray &line, bool first);
    void replyReceived(const FtpReply &reply);
    // The server closed the connection or it broke.
    void closed();
    void failed(QAbstractSocket::SocketError error);

private:
    void readLines();

    QTcpSocket *m_socket;
    FtpReplyReader m_reader;
    bool m_reading = false;
};
