// The built agent under a service manager that listens ($NOTIFY_SOCKET, a path or an abstract
// name): STATUS= lines while it connects, at each file and once a second with the rate, and at the end.
#include "tests/support/agentprocess.h"
#include "tests/support/fakeftpserver.h"
#include "tests/support/testfiles.h"
#include "tests/support/testjob.h"

#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

class tst_ServiceStatus : public QObject
{
    Q_OBJECT

private slots:
    void statusLines_data();
    void statusLines();
};

void tst_ServiceStatus::statusLines_data()
{
    QTest::addColumn<bool>("abstract");
    QTest::newRow("path") << false;
    QTest::newRow("abstract") << true;
}

void tst_ServiceStatus::statusLines()
{
    QFETCH(bool, abstract);
    AgentFolder folder;
    QVERIFY(folder.isValid());
    const QByteArray name = abstract ? "@ftpagent-test-" + QByteArray::number(::getpid()) : QFile::encodeName(folder.path("notify"));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    if (abstract)
        address.sun_path[0] = '\0';
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    QVERIFY(fd >= 0);
    const auto closeSocket = qScopeGuard([fd] { ::close(fd); });
    QCOMPARE(::bind(fd, reinterpret_cast<const sockaddr *>(&address), socklen_t(offsetof(sockaddr_un, sun_path) + name.size())), 0);
    QStringList received;
    QSocketNotifier notifier(fd, QSocketNotifier::Read);
    const auto drain = [&] {
        char buffer[4096];
        ssize_t n;
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            received << QString::fromUtf8(buffer, int(n));
    };
    connect(&notifier, &QSocketNotifier::activated, this, drain);

    // 200 KB at 80 KB a second: the status line follows it for more than two seconds.
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    server.putFile("pub/a.bin", pattern(200000, 1));
    server.setPace(8000, 100);
    QVERIFY(writeFile(folder.jobPath(), (ftpJob(port) + "[Files]\r\nNum=1\r\nFile1=/pub/a.bin\r\nDest1=" + folder.path("in") + "\r\n").toUtf8()));
    QProcessEnvironment env = folder.environment();
    env.insert("NOTIFY_SOCKET", QString::fromLocal8Bit(name));
    const AgentExit exit = folder.run({"--headless", folder.jobPath()}, env);
    QCOMPARE(exit.status, 0);
    drain(); // datagrams sent before the agent ended wait in the socket

    QVERIFY2(received.size() >= 4, qPrintable(received.join('|')));
    QCOMPARE(received.first(), "STATUS=Connecting");
    QVERIFY2(received.contains("STATUS=File 1 of 1: a.bin"), qPrintable(received.join('|')));
    QVERIFY2(!received.filter(QRegularExpression("^STATUS=File 1 of 1: a\\.bin, \\d+(\\.\\d)? (B|KiB)/s$")).isEmpty(),
             qPrintable(received.join('|')));
    QCOMPARE(received.last(), "STATUS=Ended with exit status 0");
}

QTEST_GUILESS_MAIN(tst_ServiceStatus)
#include "tst_servicestatus.moc"
