// How often a download's socket wakes its reader: once per batch while data comes fast, at every
// packet once it slows, and never later than the check after data began to trickle.
#include "ftp/receivebatching.h"

#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr qint64 Batch = ReceiveBatching::Batch;

// A connected pair of TCP sockets on the loopback interface.
struct SocketPair {
    int sender = -1;
    int receiver = -1;

    SocketPair()
    {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr *>(&address), length) == 0 && ::listen(listener, 1) == 0
            && ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) == 0) {
            sender = ::socket(AF_INET, SOCK_STREAM, 0);
            if (::connect(sender, reinterpret_cast<sockaddr *>(&address), length) == 0)
                receiver = ::accept(listener, nullptr, nullptr);
        }
        ::close(listener);
    }
    ~SocketPair()
    {
        ::close(sender);
        ::close(receiver);
    }
    SocketPair(const SocketPair &) = delete;
    SocketPair &operator=(const SocketPair &) = delete;

    int lowWater() const
    {
        int value = 0;
        socklen_t length = sizeof value;
        ::getsockopt(receiver, SOL_SOCKET, SO_RCVLOWAT, &value, &length);
        return value;
    }
    // Whether the system wakes a reader of the receiving socket within ms milliseconds.
    bool wakesReader(int ms) const
    {
        pollfd watch{receiver, POLLIN, 0};
        return ::poll(&watch, 1, ms) == 1;
    }
};

} // namespace

class tst_ReceiveBatching : public QObject
{
    Q_OBJECT

private slots:
    void followsTheRate_data();
    void followsTheRate();
    void trickleAfterBurstWakesReader();
};

void tst_ReceiveBatching::followsTheRate_data()
{
    QTest::addColumn<bool>("batching");
    QTest::addColumn<qint64>("received");
    QTest::addColumn<bool>("batchingAfter");
    QTest::newRow("idle") << false << qint64(0) << false;
    QTest::newRow("under-two-batches-starts-nothing") << false << 2 * Batch - 1 << false;
    QTest::newRow("two-batches-start") << false << 2 * Batch << true;
    QTest::newRow("one-batch-keeps-it") << true << Batch << true;
    QTest::newRow("under-one-batch-ends-it") << true << Batch - 1 << false;
}

void tst_ReceiveBatching::followsTheRate()
{
    QFETCH(bool, batching);
    QFETCH(qint64, received);
    QFETCH(bool, batchingAfter);
    SocketPair pair;
    QVERIFY(pair.receiver >= 0);
    ReceiveBatching batcher(pair.receiver);
    if (batching) {
        batcher.received(2 * Batch);
        batcher.check();
        QVERIFY(batcher.isBatching());
    }
    batcher.received(received);
    batcher.check();
    QCOMPARE(batcher.isBatching(), batchingAfter);
    QCOMPARE(pair.lowWater(), batchingAfter ? int(Batch) : 1);
}

// After a fast start, a few bytes wait for a batch only until the next check.
void tst_ReceiveBatching::trickleAfterBurstWakesReader()
{
    SocketPair pair;
    QVERIFY(pair.receiver >= 0);
    ReceiveBatching batcher(pair.receiver);
    batcher.received(4 * Batch);
    batcher.check();
    QVERIFY(batcher.isBatching());
    QCOMPARE(::write(pair.sender, "ten bytes.", 10), 10);
    QVERIFY(!pair.wakesReader(100));
    batcher.check();
    QVERIFY(!batcher.isBatching());
    QVERIFY(pair.wakesReader(5000));
    char bytes[16];
    QCOMPARE(::read(pair.receiver, bytes, sizeof bytes), 10);
}

QTEST_GUILESS_MAIN(tst_ReceiveBatching)
#include "tst_receivebatching.moc"
