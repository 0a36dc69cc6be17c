// TLS on a data connection, spoken by OpenSSL straight through the connection's socket: records are
// encrypted into one buffer that goes to the socket in large writes, and decrypted from what is read
// straight from it, with no copy through a TLS socket's own buffers. The handshake offers the control
// connection's session, and the server's certificate passes the same policy as that connection's.
// The TLS library is loaded on first use, so that a plain run never maps it.
#pragma once

#include "ftptlspolicy.h"

#include <QByteArray>
#include <QList>
#include <QString>

class QTcpSocket;
struct TlsLibrary;
struct ssl_st;
struct ssl_ctx_st;

// The socket under the stream, whether a write of the stream's data is under way, and whether the
// socket's reading ended.
struct SocketEnd
{
    QTcpSocket *socket;
    bool streaming = false;
    bool ended = false;
};

class TlsStream
{
public:
    enum class Handshake { Pending, Secured, Refused };

    // socket: connected and opened Unbuffered, so that it neither reads ahead of the stream nor
    // holds what it is given while the system takes it. session: the control connection's session
    // (DER), or empty.
    TlsStream(QTcpSocket *socket, const FtpTlsPolicy &policy, const QByteArray &session);
    ~TlsStream();
    TlsStream(const TlsStream &) = delete;
    TlsStream &operator=(const TlsStream &) = delete;

    // Advances the handshake as far as the socket allows; Refused: errorText() says why.
    Handshake handshake();
    // Decrypted bytes into to, at most room: their number, 0 when none is there yet, -1 at the end
    // (the server's close_notify, or its close), -2 when the connection failed (errorText()).
    qint64 read(char *to, qint64 room);
    // Encrypts data and hands the records to the socket once a buffer is full; the number of bytes
    // taken, 0 while the socket holds back some of what it was given (its bytesWritten() follows),
    // or -1 when the connection failed (errorText()).
    qint64 write(const char *data, qint64 length);
    // Sends the close_notify and all that is still buffered, once, unless the connection is gone.
    void close();
    QString errorText() const { return m_error; }

    // The verification's errors, collected as the chain is checked.
    void noteVerifyError(int error);

private:
    ssl_ctx_st *sharedContext(const TlsLibrary &tls) const;
    void configure(const TlsLibrary &tls, ssl_ctx_st *context) const;
    void attach(const TlsLibrary &tls);
    QString refusal() const;
    QString failure();
    bool flush();

    SocketEnd m_end; // the socket, as the library's I/O sees it too
    FtpTlsPolicy m_policy;
    ssl_ctx_st *m_context = nullptr;
    ssl_st *m_ssl = nullptr;
    QList<int> m_verifyErrors;
    QString m_error;
    bool m_closed = false;
};
