// The control connection: one command line out, reply lines and complete replies in; plain or TLS.
#pragma once

#include "ftpreply.h"
#include "namecharset.h"

#include <QAbstractSocket>
#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>

class FtpTlsPolicy;
class FtpTlsSocket;
class QTcpSocket;

class FtpControl : public QObject
{
    Q_OBJECT

public:
    explicit FtpControl(QObject *parent = nullptr);

    // Each connection gets a fresh socket. With a policy it can speak TLS: from the first byte
    // (implicit) or from startTls() on.
    void connectToHost(const QString &host, quint16 port, const FtpTlsPolicy *tls = nullptr, bool implicitTls = false);
    // TCP keep-alive for the connections from now on, after idleSeconds; 0: none.
    void setKeepAlive(int idleSeconds) { m_keepAlive = idleSeconds; }
    void startTls();
    bool isConnected() const;
    bool isActive() const; // connecting or connected
    bool isSecured() const; // TLS in place and the certificate accepted
    // The configuration of the secured connection, with the session that data connections resume.
    QSslConfiguration sslConfiguration() const;
    // Writes one command line (UTF-8) in the server's charset; the line end is added here. It goes
    // out with the others written before events are processed next.
    void send(const QByteArray &command);
    // Hands what was sent so far to the system now, ahead of data that must follow it.
    void flush();
    // The charset of the server's lines: what is sent is written in it, what comes is read from it.
    void setCharset(const NameCharset &charset) { m_charset = charset; }
    // Drops the connection at once, once what was sent is written out; no signal is emitted for it.
    void abort();
    QHostAddress localAddress() const;
    QHostAddress peerAddress() const;

signals:
    void connected();
    // Each line as read, line end included, before it joins its reply; first: it opens a reply.
    void lineReceived(const QByteArray &line, bool first);
    void replyReceived(const FtpReply &reply);
    // A line or a reply beyond the reader's bounds; the connection is dropped already.
    void protocolError(const QString &message);
    // The server closed the connection or it broke.
    void closed();
    void failed(QAbstractSocket::SocketError error);
    // The TLS handshake failed or the server's certificate was refused.
    void tlsRefused(const QString &why);

private:
    void adopt(QTcpSocket *socket);
    void readLines();

    QTcpSocket *m_socket = nullptr;
    FtpTlsSocket *m_tls = nullptr; // m_socket, when it can speak TLS
    int m_keepAlive = 0;
    FtpReplyReader m_reader;
    NameCharset m_charset;
    bool m_reading = false;
};
