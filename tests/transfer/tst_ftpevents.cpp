// The agent window's handlers of the FTP client's events: their log lines, flags, progress and animation.
#include "app/tcarvanemain.h"
#include "platform/ui/animation.h"
#include "platform/ui/progressbar.h"
#include "platform/ui/trayicon.h"

#include <QRegularExpression>
#include <QStatusBar>
#include <QTest>

namespace {

// Every line the window logs, taken from the status bar that shows each one.
class LogSpy
{
public:
    explicit LogSpy(TCarvaneMain &window)
    {
        QObject::connect(window.sBar, &QStatusBar::messageChanged, [this](const QString &text) {
            if (text.startsWith(QLatin1String("Log: ")))
                m_lines << text.mid(5);
        });
    }
    QStringList lines() const { return m_lines; }

private:
    QStringList m_lines;
};

// Expected lines with {ts} for the timestamp.
void compareLines(const QStringList &actual, const QStringList &expected)
{
    QCOMPARE(actual.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QString regex = QRegularExpression::escape(expected.at(i));
        regex.replace(QRegularExpression::escape(QStringLiteral("{ts}")), QStringLiteral("\\d[^\\[]*?"));
        QVERIFY2(QRegularExpression(QStringLiteral("^") + regex + QStringLiteral("$")).match(actual.at(i)).hasMatch(),
                 qPrintable(actual.at(i) + QStringLiteral(" <> ") + expected.at(i)));
    }
}

} // namespace

class tst_FtpEvents : public QObject
{
    Q_OBJECT

private slots:
    void error_data();
    void error();
    void status_data();
    void status();
    void disconnect();
    void invalidHostAndUnhandled();
    void transaction();
    void progress();
};

void tst_FtpEvents::error_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("not-a-socket") << 10038 << QStringList({"****** {ts} [TRANSFER]: FTP error: 10038 - Some text"});
    QTest::newRow("reset") << 10054 << QStringList({"****** {ts} [TRANSFER]: FTP error: 10054 - Some text",
                                                    "******  ---> Error 10054 - Message: Some text"});
}

void tst_FtpEvents::error()
{
    QFETCH(int, number);
    QFETCH(QStringList, lines);
    TCarvaneMain window({});
    LogSpy log(window);
    window.FTPError(quint16(number), QStringLiteral("Some text"));
    compareLines(log.lines(), lines);
}

void tst_FtpEvents::status_data()
{
    const QString terminated = QStringLiteral("FTP-connection was terminated (Code: 421)!");
    const QString recognised = QStringLiteral("{ts}  [Veldamark's \"Kestra\" is the remote FTP Server!]");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("extra");
    QTest::newRow("421") << "421 Timeout.\r\n" << QStringList({terminated});
    QTest::newRow("4210") << "4210 x\r\n" << QStringList();
    QTest::newRow("greeting") << "220 Veldamark's Kestra ready\r\n" << QStringList({recognised});
    QTest::newRow("greeting-lower-blanks") << "220 veldamark's kestra ready   \r\n" << QStringList({recognised});
    QTest::newRow("greeting-one-more") << "220 Veldamark's Kestra readyy\r\n" << QStringList();
    QTest::newRow("other-greeting") << "220 pyftpdlib ready.\r\n" << QStringList();
    QTest::newRow("command") << "USER bob" << QStringList();
}

void tst_FtpEvents::status()
{
    QFETCH(QString, text);
    QFETCH(QStringList, extra);
    TCarvaneMain window({});
    LogSpy log(window);
    window.FTPStatus(text);
    QVERIFY(!log.lines().isEmpty());
    QCOMPARE(log.lines().first(), log.lines().first().section(QLatin1Char('['), 0, 0) + "[TRANSFER]: " + text);
    compareLines(log.lines().mid(1), extra);
}

void tst_FtpEvents::disconnect()
{
    TCarvaneMain window({});
    LogSpy log(window);
    window.state().StopRequested = true;
    window.FTPDisconnect();
    QVERIFY(!window.state().ConnectionLost);
    window.state().StopRequested = false;
    window.FTPDisconnect();
    QVERIFY(window.state().ConnectionLost);
    compareLines(log.lines(), {"{ts} [TRANSFER]: Disconnected !", "{ts} [TRANSFER]: Disconnected by peer !"});
}

void tst_FtpEvents::invalidHostAndUnhandled()
{
    TCarvaneMain window({});
    LogSpy log(window);
    bool handled = false;
    window.FTPInvalidHost(handled);
    window.FTPAuthenticationNeeded(handled);
    window.FTPAuthenticationFailed(handled);
    window.FTPFailure(handled, FtpClient::Operation::Download);
    QVERIFY(!handled);
    compareLines(log.lines(), {"{ts} [TRANSFER]: Invalid Host!"});
}

void tst_FtpEvents::transaction()
{
    TCarvaneMain window({});
    LogSpy log(window);
    window.FTPTransactionStart();
    QVERIFY(window.RxTrayIcon1->Animated());
    QVERIFY(window.Animate1->Active());
    window.FTPTransactionStop();
    QVERIFY(!window.RxTrayIcon1->Animated());
    QVERIFY(!window.Animate1->Active());
    compareLines(log.lines(), {"{ts} [TRANSFER]: Transaction starts...", "{ts} [TRANSFER]: Transaction ends..."});
}

// Without a data connection the client counts 0 bytes: what shows is the part moved before.
void tst_FtpEvents::progress()
{
    TCarvaneMain window({});
    AgentState &state = window.state();
    state.FileTotalBytes = 0;
    state.FileBaseBytes = 600;
    state.FileDoneBytes = 7;
    window.FTPPacketRecvd();
    QCOMPARE(window.prBar->Position(), 0);
    QCOMPARE(state.FileDoneBytes, qint64(7));

    state.FileTotalBytes = 1000;
    window.FTPPacketRecvd();
    QCOMPARE(window.prBar->Position(), 60);
    QCOMPARE(state.FileDoneBytes, qint64(600));

    state.FileBaseBytes = 5LL * 1024 * 1024 * 1024;
    state.FileTotalBytes = 10LL * 1024 * 1024 * 1024;
    window.FTPPacketSent();
    QCOMPARE(window.prBar->Position(), 50);
    QCOMPARE(state.FileDoneBytes, 5LL * 1024 * 1024 * 1024);

    // Past 100 % nothing moves.
    state.FileTotalBytes = 1;
    state.FileBaseBytes = 2;
    window.FTPPacketSent();
    QCOMPARE(window.prBar->Position(), 50);
    QCOMPARE(state.FileDoneBytes, 5LL * 1024 * 1024 * 1024);
}

QTEST_MAIN(tst_FtpEvents)
#include "tst_ftpevents.moc"
