// The data channel over a plain loopback connection. Sending: a regular file (sent by sendfile)
// and another source (copied) arrive byte for byte, every byte reported moved; an abort in the
// middle stops the reports and leaves the receiver a true prefix. Receiving (the socket's own
// buffer, then straight from the descriptor): every byte in order, also when the sink comes after
// the peer closed; an abort or a reset in the middle leaves the sink a true prefix. Over TLS, an
// upload that the receiver leaves unread for a while arrives whole once it reads, and a download
// ends well whether the server closes with a close_notify or without.
#include "ftp/ftpdata.h"
#include "tests/support/testcertificates.h"
#include "tests/support/testfiles.h"

#include <QBuffer>
#include <QFile>
#include <QSignalSpy>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>

namespace {

constexpr qint64 Piece = FtpDataChannel::Piece;

// Takes one connection and keeps what arrives on it until the peer closes.
class Receiver : public QObject
{
public:
    Receiver()
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            m_socket = m_server.nextPendingConnection();
            connect(m_socket, &QTcpSocket::readyRead, this, [this] { m_data += m_socket->readAll(); });
            connect(m_socket, &QTcpSocket::disconnected, this, [this] {
                m_data += m_socket->readAll();
                m_closed = true;
            });
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    const QByteArray &data() const { return m_data; }
    bool closed() const { return m_closed; }

private:
    QTcpServer m_server;
    QTcpSocket *m_socket = nullptr;
    QByteArray m_data;
    bool m_closed = false;
};

// Takes one connection, sends content on it and closes: normally, or with a reset (SO_LINGER 0)
// once resetAfter bytes were written.
class Sender : public QObject
{
public:
    explicit Sender(const QByteArray &content, qint64 resetAfter = -1)
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this, content, resetAfter] {
            QTcpSocket *socket = m_server.nextPendingConnection();
            connect(socket, &QTcpSocket::disconnected, this, [this] { m_closed = true; });
            if (resetAfter < 0) {
                socket->write(content);
                socket->disconnectFromHost();
                return;
            }
            socket->write(content.left(resetAfter));
            connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] {
                if (socket->bytesToWrite() > 0)
                    return;
                const linger hard{1, 0};
                ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                socket->abort();
                m_closed = true;
            });
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    bool closed() const { return m_closed; }

private:
    QTcpServer m_server;
    bool m_closed = false;
};

// The server's end of a TLS data connection, accepted (passive mode) or connecting (active mode).
// Receiving, it reads nothing until resume(), and holds little itself, so that what it leaves unread
// fills the system's buffers back to the sender. Sending (sendOnce()), it closes once all went: with
// a close_notify, or as a server that closes the socket alone.
class TlsPeer : public QTcpServer
{
public:
    explicit TlsPeer(const TlsCertificate &certificate)
    {
        m_configuration.setLocalCertificate(QSslCertificate::fromPath(certificate.certificatePath).value(0));
        QFile key(certificate.keyPath);
        if (key.open(QIODevice::ReadOnly))
            m_configuration.setPrivateKey(QSslKey(&key, QSsl::Ec));
        listen(QHostAddress::LocalHost);
    }
    void connectTo(quint16 port)
    {
        auto *socket = new QSslSocket(this);
        take(socket);
        connect(socket, &QSslSocket::connected, socket, &QSslSocket::startServerEncryption);
        socket->connectToHost(QHostAddress::LocalHost, port);
    }
    void resume()
    {
        m_reading = true;
        if (m_socket)
            m_data += m_socket->readAll();
    }
    void sendOnce(const QByteArray &content, bool closeNotify)
    {
        m_content = content;
        m_closeNotify = closeNotify;
    }
    const QByteArray &data() const { return m_data; }
    bool closed() const { return m_closed; }
    bool encrypted() const { return m_socket && m_socket->isEncrypted(); }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        take(socket);
        socket->setSocketDescriptor(descriptor);
        socket->startServerEncryption();
    }

private:
    void take(QSslSocket *socket)
    {
        m_socket = socket;
        socket->setSslConfiguration(m_configuration);
        socket->setReadBufferSize(16 * 1024);
        connect(socket, &QSslSocket::readyRead, this, [this] {
            if (m_reading)
                m_data += m_socket->readAll();
        });
        connect(socket, &QSslSocket::disconnected, this, [this] {
            m_data += m_socket->readAll();
            m_closed = true;
        });
        connect(socket, &QSslSocket::encrypted, this, [this] {
            m_sending = !m_content.isEmpty();
            m_socket->write(m_content);
        });
        connect(socket, &QSslSocket::encryptedBytesWritten, this, [this] {
            if (!m_sending || m_socket->encryptedBytesToWrite() > 0 || m_socket->bytesToWrite() > 0)
                return;
            m_sending = false;
            if (m_closeNotify)
                m_socket->disconnectFromHost();
            else
                ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
        });
    }

    QSslConfiguration m_configuration = QSslConfiguration::defaultConfiguration();
    QSslSocket *m_socket = nullptr;
    QByteArray m_data;
    QByteArray m_content;
    bool m_closeNotify = true;
    bool m_sending = false;
    bool m_reading = false;
    bool m_closed = false;
};

// Counts the channel's reports; aborts the channel from inside the first report past abortAfter
// (-1: never), as the window's Cancel does, and counts the reports that still come after that.
struct Reports
{
    Reports(FtpDataChannel &channel, qint64 abortAfter = -1)
    {
        QObject::connect(&channel, &FtpDataChannel::blockMoved, &channel, [this, &channel, abortAfter](qint64 bytes) {
            afterAbort += aborted;
            counted += bytes;
            if (abortAfter >= 0 && counted > abortAfter && !aborted) {
                aborted = true;
                channel.abort();
            }
        });
    }
    qint64 counted = 0;
    int afterAbort = 0;
    bool aborted = false;
};

} // namespace

class tst_FtpDataChannel : public QObject
{
    Q_OBJECT

private slots:
    void sendsEveryByte_data();
    void sendsEveryByte();
    void abortStopsMidway_data();
    void abortStopsMidway();
    void receivesEveryByte_data();
    void receivesEveryByte();
    void receiveEndsMidway_data();
    void receiveEndsMidway();
    void tlsSendWaitsForReceiver_data();
    void tlsSendWaitsForReceiver();
    void tlsReceivesEveryByte_data();
    void tlsReceivesEveryByte();
    void tlsHandshakeOnceCommandSent();

private:
    // The sink: a file truncated and opened for writing.
    QFile *sink();

    // The source of content: a regular file, or a buffer in memory; opened, at offset.
    QIODevice *source(bool file, const QByteArray &content, qint64 offset);

    // Makes the channel speak TLS with the self-signed certificate pinned; that certificate, for its peer.
    TlsCertificate pinTls(FtpDataChannel &channel) const;

    QTemporaryDir m_dir;
    QFile m_file;
    QBuffer m_buffer;
    const TestCertificates m_certificates;
};

QIODevice *tst_FtpDataChannel::source(bool file, const QByteArray &content, qint64 offset)
{
    QIODevice *device = &m_buffer;
    if (file) {
        m_file.close();
        m_file.setFileName(m_dir.filePath(QStringLiteral("source.bin")));
        if (!writeFile(m_file.fileName(), content) || !m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            return nullptr;
        device = &m_file;
    } else {
        m_buffer.close();
        m_buffer.setData(content);
        m_buffer.open(QIODevice::ReadOnly);
    }
    device->seek(offset);
    return device;
}

void tst_FtpDataChannel::sendsEveryByte_data()
{
    QTest::addColumn<bool>("file");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("offset");

    const QList<std::pair<const char *, qint64>> sizes{
        {"empty", 0}, {"one-byte", 1}, {"one-piece", Piece}, {"piece-and-one", Piece + 1}, {"pieces", 3 * Piece + 5}};
    for (const bool file : {true, false}) {
        for (const auto &[name, size] : sizes)
            QTest::addRow("%s-%s", file ? "file" : "copied", name) << file << size << qint64(0);
        QTest::addRow("%s-from-offset", file ? "file" : "copied") << file << 2 * Piece << Piece - 3;
    }
}

void tst_FtpDataChannel::sendsEveryByte()
{
    QFETCH(bool, file);
    QFETCH(qint64, size);
    QFETCH(qint64, offset);
    const QByteArray content = pattern(int(size), 7);
    Receiver receiver;
    FtpDataChannel channel;
    const Reports reports(channel);
    QSignalSpy finished(&channel, &FtpDataChannel::finished);
    QIODevice *device = source(file, content, offset);
    QVERIFY(device);
    channel.connectToHost(QHostAddress::LocalHost, receiver.port());
    channel.sendFrom(device, size - offset);
    QTRY_VERIFY_WITH_TIMEOUT(receiver.closed(), 10000);
    QVERIFY(receiver.data() == content.mid(offset));
    QCOMPARE(reports.counted, size - offset);
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(channel.errorText(), QString());
}

void tst_FtpDataChannel::abortStopsMidway_data()
{
    QTest::addColumn<bool>("file");
    QTest::newRow("file") << true;
    QTest::newRow("copied") << false;
}

// Cancel ends the connection from inside a progress report, as the window's Cancel does.
void tst_FtpDataChannel::abortStopsMidway()
{
    QFETCH(bool, file);
    const qint64 size = 8 * Piece;
    const QByteArray content = pattern(int(size), 3);
    Receiver receiver;
    FtpDataChannel channel;
    const Reports reports(channel, Piece + 1000);
    QIODevice *device = source(file, content, 0);
    QVERIFY(device);
    channel.connectToHost(QHostAddress::LocalHost, receiver.port());
    channel.sendFrom(device, size);
    QTRY_VERIFY_WITH_TIMEOUT(receiver.closed(), 10000);
    QVERIFY(reports.aborted);
    QCOMPARE(reports.afterAbort, 0);
    QVERIFY(reports.counted < size);
    QVERIFY(receiver.data().size() < size);
    QVERIFY(receiver.data() == content.left(receiver.data().size()));
}

QFile *tst_FtpDataChannel::sink()
{
    m_file.close();
    m_file.setFileName(m_dir.filePath(QStringLiteral("sink.bin")));
    return m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered) ? &m_file : nullptr;
}

void tst_FtpDataChannel::receivesEveryByte_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("late"); // the sink comes once the peer closed, or wrote what fits

    const QList<std::pair<const char *, qint64>> sizes{
        {"empty", 0}, {"one-byte", 1}, {"one-piece", Piece}, {"piece-and-one", Piece + 1}, {"pieces", 3 * Piece + 5}};
    for (const bool late : {false, true}) {
        for (const auto &[name, size] : sizes)
            QTest::addRow("%s%s", name, late ? "-late-sink" : "") << size << late;
    }
}

void tst_FtpDataChannel::receivesEveryByte()
{
    QFETCH(qint64, size);
    QFETCH(bool, late);
    const QByteArray content = pattern(int(size), 5);
    Sender sender(content);
    FtpDataChannel channel;
    const Reports reports(channel);
    QSignalSpy finished(&channel, &FtpDataChannel::finished);
    QFile *file = sink();
    QVERIFY(file);
    channel.connectToHost(QHostAddress::LocalHost, sender.port());
    if (late) {
        QVERIFY(QTest::qWaitFor([&] { return channel.isEstablished(); }, 10000));
        // Small content is all sent and closed first; larger fills what the buffers take meanwhile.
        const bool closedFirst = QTest::qWaitFor([&] { return sender.closed(); }, 300);
        QVERIFY(closedFirst || size > 1);
    }
    channel.receiveInto(file);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    QCOMPARE(channel.errorText(), QString());
    QCOMPARE(reports.counted, size);
    file->close();
    QVERIFY(readFile(file->fileName()) == content);
}

void tst_FtpDataChannel::receiveEndsMidway_data()
{
    QTest::addColumn<bool>("reset"); // the peer resets the connection; else the channel is aborted
    QTest::newRow("abort") << false;
    QTest::newRow("peer-reset") << true;
}

// Either end stops a download in the middle: what the sink holds is what was reported, and a true
// prefix. A reset counts as the peer's close: the server's final reply tells whether all arrived.
void tst_FtpDataChannel::receiveEndsMidway()
{
    QFETCH(bool, reset);
    const qint64 size = 8 * Piece;
    const QByteArray content = pattern(int(size), 9);
    Sender sender(content, reset ? 2 * Piece + 3 : -1);
    FtpDataChannel channel;
    const Reports reports(channel, reset ? -1 : Piece + 1000);
    QSignalSpy finished(&channel, &FtpDataChannel::finished);
    QFile *file = sink();
    QVERIFY(file);
    channel.connectToHost(QHostAddress::LocalHost, sender.port());
    channel.receiveInto(file);
    QTRY_VERIFY_WITH_TIMEOUT(channel.isFinished(), 10000);
    QTest::qWait(50);
    QCOMPARE(reports.aborted, !reset);
    QCOMPARE(reports.afterAbort, 0);
    QCOMPARE(channel.errorText(), QString());
    QCOMPARE(finished.count(), reset ? 1 : 0);
    QVERIFY(reports.counted > 0 && reports.counted < size);
    file->close();
    const QByteArray arrived = readFile(file->fileName());
    QCOMPARE(arrived.size(), reports.counted);
    QVERIFY(arrived == content.left(arrived.size()));
}

TlsCertificate tst_FtpDataChannel::pinTls(FtpDataChannel &channel) const
{
    const TlsCertificate certificate = m_certificates.selfSigned();
    channel.setTls(FtpTlsPolicy(QStringLiteral("127.0.0.1"), QString(), certificate.fingerprint), QSslConfiguration());
    return certificate;
}

void tst_FtpDataChannel::tlsSendWaitsForReceiver_data()
{
    QTest::addColumn<bool>("passive");
    QTest::newRow("passive") << true;
    QTest::newRow("active") << false;
}

// The sender stops while the receiver reads nothing and goes on when it reads: every byte arrives,
// in order, with the stream's close after the last.
void tst_FtpDataChannel::tlsSendWaitsForReceiver()
{
    QFETCH(bool, passive);
    QVERIFY2(m_certificates.isValid(), qPrintable(m_certificates.errorString()));
    const qint64 size = 8 * Piece;
    const QByteArray content = pattern(int(size), 11);
    FtpDataChannel channel;
    TlsPeer receiver(pinTls(channel));
    const Reports reports(channel);
    QSignalSpy finished(&channel, &FtpDataChannel::finished);
    if (passive) {
        channel.connectToHost(QHostAddress::LocalHost, receiver.serverPort());
    } else {
        QVERIFY(channel.listen(QHostAddress::LocalHost, QHostAddress::LocalHost));
        receiver.connectTo(channel.listenPort());
    }
    QIODevice *device = source(false, content, 0);
    channel.sendFrom(device, size);
    QVERIFY(QTest::qWaitFor([&] { return reports.counted > 0; }, 10000));
    QTest::qWait(300);
    QVERIFY(reports.counted < size);
    receiver.resume();
    QTRY_VERIFY_WITH_TIMEOUT(receiver.closed(), 20000);
    QCOMPARE(receiver.data().size(), size);
    QVERIFY(receiver.data() == content);
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(channel.errorText(), QString());
    QCOMPARE(reports.counted, size);
}

void tst_FtpDataChannel::tlsReceivesEveryByte_data()
{
    QTest::addColumn<bool>("closeNotify");
    QTest::newRow("close-notify") << true;
    QTest::newRow("socket-closed") << false;
}

// A server that closes without a close_notify ends the stream as a plain close does: the server's
// final reply tells whether all arrived.
void tst_FtpDataChannel::tlsReceivesEveryByte()
{
    QFETCH(bool, closeNotify);
    QVERIFY2(m_certificates.isValid(), qPrintable(m_certificates.errorString()));
    const QByteArray content = pattern(int(3 * Piece + 5), 13);
    FtpDataChannel channel;
    TlsPeer sender(pinTls(channel));
    sender.sendOnce(content, closeNotify);
    const Reports reports(channel);
    QSignalSpy finished(&channel, &FtpDataChannel::finished);
    QFile *file = sink();
    QVERIFY(file);
    channel.connectToHost(QHostAddress::LocalHost, sender.serverPort());
    channel.receiveInto(file);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    QCOMPARE(channel.errorText(), QString());
    QCOMPARE(reports.counted, content.size());
    file->close();
    QVERIFY(readFile(file->fileName()) == content);
}

// Once the transfer command went out, the handshake runs as soon as the connection is made, before
// the data has a place to go: a round trip less than after the server's 1xx. What the server sent
// meanwhile waits in the socket and arrives whole.
void tst_FtpDataChannel::tlsHandshakeOnceCommandSent()
{
    QVERIFY2(m_certificates.isValid(), qPrintable(m_certificates.errorString()));
    const QByteArray content = pattern(int(2 * Piece + 7), 14);
    FtpDataChannel channel;
    TlsPeer sender(pinTls(channel));
    sender.sendOnce(content, true);
    QSignalSpy finished(&channel, &FtpDataChannel::finished);
    channel.connectToHost(QHostAddress::LocalHost, sender.serverPort());
    channel.commandSent();
    QTRY_VERIFY_WITH_TIMEOUT(sender.encrypted(), 10000);
    QFile *file = sink();
    QVERIFY(file);
    channel.receiveInto(file);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    QCOMPARE(channel.errorText(), QString());
    file->close();
    QVERIFY(readFile(file->fileName()) == content);
}

QTEST_GUILESS_MAIN(tst_FtpDataChannel)
#include "tst_ftpdatachannel.moc"
