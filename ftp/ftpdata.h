// One data connection: active (we listen, the server connects back) or passive, plain or TLS;
// moves the bytes in large blocks between the socket and a file and counts them. A plain
// connection sends a regular file by sendfile(2), without copying it through the process, and
// reads a download straight from the socket into its block, past the socket's own buffer.
#pragma once

#include "ftpreply.h"
#include "ftptlspolicy.h"
#include "blockwriter.h"
#include "receivebatching.h"
#include "tlsstream.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>

#include <optional>

class Digest;
class LingeringClose;
class QIODevice;
class QTimer;
class RateLimiter;
class QSocketNotifier;
class QTcpServer;
class QTcpSocket;

class FtpDataChannel : public QObject
{
    Q_OBJECT

public:
    // The most a plain connection moves in one pass of the event loop: one sendfile(2) call, or the
    // blocks read straight from the socket. More than the socket's buffers take on loopback, so that
    // one call fills them (measured on 256 MiB to a local server: 0.38 s in pieces of 256 KiB, 0.22 s
    // in pieces of 4 MiB, no faster beyond).
    static constexpr qint64 Piece = 4 * 1024 * 1024;

    explicit FtpDataChannel(QObject *parent = nullptr);
    ~FtpDataChannel() override;

    // The connection speaks TLS as client, checked by policy, resuming the session of
    // control, the control connection's configuration. Called before listen() or connectToHost().
    void setTls(const FtpTlsPolicy &policy, const QSslConfiguration &control);
    // Holds the data to limiter's rate; null: no limit.
    void setRateLimiter(RateLimiter *limiter) { m_limiter = limiter; }
    // TCP keep-alive on the connection once it is made, after idleSeconds; 0: none.
    void setKeepAlive(int idleSeconds) { m_keepAlive = idleSeconds; }
    // Active mode: listens on address, port chosen by the system; accepts only server's connection.
    bool listen(const QHostAddress &address, const QHostAddress &server);
    QHostAddress listenAddress() const;
    quint16 listenPort() const;
    // Passive mode: connects to the server's data port.
    void connectToHost(const QHostAddress &address, quint16 port);

    // The argument of "PORT" (h1,h2,h3,h4,p1,p2) or, for an IPv6 address, of "EPRT" (|2|addr|port|).
    static QByteArray portArgument(const QHostAddress &address, quint16 port);
    static bool isIPv6(const QHostAddress &address);
    // The data port that a 229 (EPSV) or 227 (PASV) reply announces; 0 when it names none. The
    // address in a 227 reply is not used: the data connection goes where the control one goes.
    static quint16 passivePort(const FtpReply &reply);

    // The transfer command went out before the connection was made: a TLS handshake may begin as
    // soon as it is, before the data moves (pyftpdlib drops a connection on which the client speaks
    // before that command).
    void commandSent();
    // Starts moving data once connected; data that arrives before a sink is set waits in the socket.
    // The data begins with kept, the bytes the sink holds already: they are compared, neither
    // stored nor reported; a difference, or data that ends within them, fails the connection.
    void receiveInto(QIODevice *sink, const QByteArray &kept = {});
    // Sends exactly length bytes from source, from its position on; a source that ends before
    // fails the connection. A regular file (a QFile) goes by sendfile(2) over a plain connection.
    void sendFrom(QIODevice *source, qint64 length);
    // Feeds digest with every byte the connection moves through this process; a file sent by
    // sendfile(2) passes by it, so that digest is dropped then. Set before receiveInto() or sendFrom().
    void setDigest(Digest *digest) { m_digest = digest; }
    // True while the digest has seen every byte moved.
    bool isDigesting() const { return m_digest != nullptr; }
    void abort();

    bool isEstablished() const { return m_established; }
    // The same, after taking a connection that the system accepted already but the event loop has
    // not delivered yet (a server that connects before it replies); never blocks.
    bool isEstablishedNow();
    bool isFinished() const { return m_finished; }
    // Empty when the connection ended normally.
    QString errorText() const { return m_error; }
    // Where a connection that ended with an error failed. Refused (the TLS handshake failed or the
    // server's certificate was refused) and LocalFile (the sink or source could not be written or
    // read) are the cause of whatever the server replies to the transfer then.
    enum class Failure {
        None,
        Connection,
        Refused,
        LocalFile,
        KeptDiffer, // the data did not begin with the kept bytes
    };
    Failure failure() const { return m_failure; }

signals:
    void established();
    void blockMoved(qint64 bytes);
    void finished();

private:
    void adopt(QTcpSocket *socket);
    void begin();
    bool canMove() const;
    void resume();
    void drain();
    qint64 readPastBuffer(char *to, qint64 room);
    void readable();
    void secure();
    void readAway();
    qint64 compareKept(const char *data, qint64 n);
    bool store(const char *data, qint64 n);
    void fill();
    void fillStream();
    bool readBlock();
    void sendPiece();
    void stopSendingFile();
    void endOfSource();
    bool report(qint64 bytes);
    qint64 limited(qint64 bytes);
    void waitForRate();
    void finish(const QString &error = QString(), Failure failure = Failure::Connection);
    void failLocally(const QString &error) { finish(error, Failure::LocalFile); }
    void dropSocket();
    void closeGracefully();

    QTcpServer *m_server = nullptr;
    QTcpSocket *m_socket = nullptr;
    std::optional<TlsStream> m_stream; // over m_socket, when it speaks TLS
    QIODevice *m_sink = nullptr;
    QIODevice *m_source = nullptr;
    Digest *m_digest = nullptr;
    std::optional<BlockWriter> m_writer; // receiving into a regular file: the sink's blocks on their way to the disk
    std::optional<ReceiveBatching> m_batching; // receiving: how often the socket wakes the drain
    QPointer<LingeringClose> m_lingering;
    std::optional<FtpTlsPolicy> m_tls;
    QByteArray m_tlsSession; // the control connection's, for the data connections to resume
    QByteArray m_buffer;
    QByteArray m_kept;      // receiving: the bytes the data begins with, which the sink holds
    qint64 m_keptSeen = 0;  // how many of them came
    qint64 m_toSend = 0; // what the source still has to give
    qint64 m_blockLength = 0; // copying: the bytes of the source's block in m_buffer
    qint64 m_blockSent = 0;   // copying: how many of them the socket took
    int m_sendFile = -1;                   // the regular file sent by sendfile(2); -1: copying
    QSocketNotifier *m_writable = nullptr; // sending a file: the socket takes more
    qint64 m_fileOffset = 0;               // sending a file: where the next piece starts
    qint64 m_length = 0;
    int m_keepAlive = 0;
    RateLimiter *m_limiter = nullptr;
    QTimer *m_rateTimer = nullptr; // wakes the connection once the limit lets more data move
    bool m_established = false;
    bool m_finished = false;
    bool m_peerClosed = false;
    bool m_secured = false; // TLS: the handshake ended and the certificate was accepted
    bool m_commandSent = false; // the transfer command went out ahead of the connection
    Failure m_failure = Failure::None;
    bool m_sourceDone = false;
    bool m_busy = false;
    QString m_error;
};
