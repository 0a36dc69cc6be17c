// The data channel's sending side over a plain connection to a loopback receiver: a regular file
// (sent by sendfile) and another source (copied) arrive byte for byte, every byte reported moved;
// an abort in the middle stops the reports and leaves the receiver a true prefix.
#include "ftp/ftpdata.h"
#include "tests/support/testfiles.h"

#include <QBuffer>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr qint64 Piece = FtpDataChannel::SendPiece;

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

} // namespace

class tst_FtpDataChannel : public QObject
{
    Q_OBJECT

private slots:
    void sendsEveryByte_data();
    void sendsEveryByte();
    void abortStopsMidway_data();
    void abortStopsMidway();

private:
    // The source of content: a regular file, or a buffer in memory; opened, at offset.
    QIODevice *source(bool file, const QByteArray &content, qint64 offset);

    QTemporaryDir m_dir;
    QFile m_file;
    QBuffer m_buffer;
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
    qint64 counted = 0;
    connect(&channel, &FtpDataChannel::blockMoved, this, [&](qint64 bytes) { counted += bytes; });
    QSignalSpy finished(&channel, &FtpDataChannel::finished);
    QIODevice *device = source(file, content, offset);
    QVERIFY(device);
    channel.connectToHost(QHostAddress::LocalHost, receiver.port());
    channel.sendFrom(device, size - offset);
    QTRY_VERIFY_WITH_TIMEOUT(receiver.closed(), 10000);
    QVERIFY(receiver.data() == content.mid(offset));
    QCOMPARE(counted, size - offset);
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
    qint64 counted = 0;
    int reportsAfterAbort = 0;
    bool aborted = false;
    connect(&channel, &FtpDataChannel::blockMoved, this, [&](qint64 bytes) {
        reportsAfterAbort += aborted;
        counted += bytes;
        if (counted > Piece + 1000 && !aborted) {
            aborted = true;
            channel.abort();
        }
    });
    QIODevice *device = source(file, content, 0);
    QVERIFY(device);
    channel.connectToHost(QHostAddress::LocalHost, receiver.port());
    channel.sendFrom(device, size);
    QTRY_VERIFY_WITH_TIMEOUT(receiver.closed(), 10000);
    QVERIFY(aborted);
    QCOMPARE(reportsAfterAbort, 0);
    QVERIFY(counted < size);
    QVERIFY(receiver.data().size() < size);
    QVERIFY(receiver.data() == content.left(receiver.data().size()));
}

QTEST_GUILESS_MAIN(tst_FtpDataChannel)
#include "tst_ftpdatachannel.moc"
