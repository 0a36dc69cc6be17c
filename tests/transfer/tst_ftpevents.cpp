// The agent window's handlers of the FTP client's events: their log lines, flags, progress and animation.
#include "app/agentwindow.h"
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
    // Only lines logged after the spy is built are caught, so each test creates it right after the
    // window and before the first handler call.
    explicit LogSpy(AgentWindow &window)
    {
        // The prefix "Log: " is five characters long, which is what mid(5) cuts off; messages
        // without it are ignored.
        QObject::connect(window.m_statusBar, &QStatusBar::messageChanged, [this](const QString &text) {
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
    // A failed check here marks the test as failed but returns only from this helper, so the
    // caller goes on. Comparing the sizes first keeps at(i) in range below.
    QCOMPARE(actual.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        // The text is escaped first so that brackets and asterisks match literally; the
        // placeholder is then looked up in its escaped form. It becomes a digit followed by
        // anything but "[", so a timestamp can't swallow the "[TRANSFER]" tag.
        QString regex = QRegularExpression::escape(expected.at(i));
        regex.replace(QRegularExpression::escape(QStringLiteral("{ts}")), QStringLiteral("\\d[^\\[]*?"));
        QVERIFY2(QRegularExpression(QStringLiteral("^") + regex + QStringLiteral("$")).match(actual.at(i)).hasMatch(),
                 qPrintable(actual.at(i) + QStringLiteral(" <> ") + expected.at(i)));
    }
}

} // namespace

// Calls the handlers directly on a fresh AgentWindow per test or row, with no server involved,
// then checks the logged lines, the shared state and the widgets.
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
    AgentWindow window({});
    LogSpy log(window);
    window.onError(quint16(number), QStringLiteral("Some text"));
    compareLines(log.lines(), lines);
}

// The extra column holds only what follows the echoed text, so an empty list means that the echo
// is the sole line.
void tst_FtpEvents::status_data()
{
    const QString terminated = QStringLiteral("FTP-connection was terminated (Code: 421)!");
    const QString recognised = QStringLiteral("{ts}  [Veldamark's \"Kestra\" is the remote FTP Server!]");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("extra");
    QTest::newRow("421") << "421 Timeout.\r\n" << QStringList({terminated});
    // Begins with the same three digits as 421, but must not count as that code.
    QTest::newRow("4210") << "4210 x\r\n" << QStringList();
    QTest::newRow("greeting") << "220 Veldamark's Kestra ready\r\n" << QStringList({recognised});
    // Letter case and trailing blanks make no difference to the greeting, while one extra letter
    // in the next row does.
    QTest::newRow("greeting-lower-blanks") << "220 veldamark's kestra ready   \r\n" << QStringList({recognised});
    QTest::newRow("greeting-one-more") << "220 Veldamark's Kestra readyy\r\n" << QStringList();
    QTest::newRow("other-greeting") << "220 pyftpdlib ready.\r\n" << QStringList();
    QTest::newRow("command") << "USER bob" << QStringList();
}

void tst_FtpEvents::status()
{
    QFETCH(QString, text);
    QFETCH(QStringList, extra);
    AgentWindow window({});
    LogSpy log(window);
    window.onStatus(text);
    QVERIFY(!log.lines().isEmpty());
    // The timestamp can't be predicted, so the part before the first "[" is taken from the line
    // itself; the rest must equal the text exactly, including its CR LF.
    QCOMPARE(log.lines().first(), log.lines().first().section(QLatin1Char('['), 0, 0) + "[TRANSFER]: " + text);
    compareLines(log.lines().mid(1), extra);
}

void tst_FtpEvents::disconnect()
{
    AgentWindow window({});
    LogSpy log(window);
    // With a stop requested, the disconnect is expected and connectionLost stays false. This case
    // has to run first, as the second call sets the flag.
    window.state().stopRequested = true;
    window.onDisconnect();
    QVERIFY(!window.state().connectionLost);
    window.state().stopRequested = false;
    window.onDisconnect();
    QVERIFY(window.state().connectionLost);
    compareLines(log.lines(), {"{ts} [TRANSFER]: Disconnected !", "{ts} [TRANSFER]: Disconnected by peer !"});
}

void tst_FtpEvents::invalidHostAndUnhandled()
{
    AgentWindow window({});
    LogSpy log(window);
    // The same flag passes through all four calls and must still be false after the last; only the
    // invalid host leaves a log line.
    bool handled = false;
    window.onInvalidHost(handled);
    window.onAuthenticationNeeded(handled);
    window.onAuthenticationFailed(handled);
    window.onFailure(handled, FtpClient::Operation::Download);
    QVERIFY(!handled);
    compareLines(log.lines(), {"{ts} [TRANSFER]: Invalid Host!"});
}

void tst_FtpEvents::transaction()
{
    AgentWindow window({});
    LogSpy log(window);
    window.onTransactionStart();
    QVERIFY(window.m_trayIcon->animated());
    QVERIFY(window.m_animation->active());
    window.onTransactionStop();
    QVERIFY(!window.m_trayIcon->animated());
    QVERIFY(!window.m_animation->active());
    compareLines(log.lines(), {"{ts} [TRANSFER]: Transaction starts...", "{ts} [TRANSFER]: Transaction ends..."});
}

// Without a data connection the client counts 0 bytes: what shows is the part moved before.
void tst_FtpEvents::progress()
{
    AgentWindow window({});
    AgentState &state = window.state();
    // With a total of 0 there is no percentage: the bar stays at 0 and the done count keeps its 7
    // instead of becoming 600.
    state.fileTotalBytes = 0;
    state.fileBaseBytes = 600;
    state.fileDoneBytes = 7;
    window.onPacketReceived();
    QCOMPARE(window.m_progressBar->position(), 0);
    QCOMPARE(state.fileDoneBytes, qint64(7));

    // 600 of 1000 bytes gives 60, and the done count becomes the base of 600 plus the 0 bytes
    // counted.
    state.fileTotalBytes = 1000;
    window.onPacketReceived();
    QCOMPARE(window.m_progressBar->position(), 60);
    QCOMPARE(state.fileDoneBytes, qint64(600));

    // 5 GiB doesn't fit in 32 bits, so this fails if the sizes are narrowed on the way; half of 10
    // GiB gives 50.
    state.fileBaseBytes = 5LL * 1024 * 1024 * 1024;
    state.fileTotalBytes = 10LL * 1024 * 1024 * 1024;
    window.onPacketSent();
    QCOMPARE(window.m_progressBar->position(), 50);
    QCOMPARE(state.fileDoneBytes, 5LL * 1024 * 1024 * 1024);

    // Past 100 % nothing moves.
    state.fileTotalBytes = 1;
    // 2 of 1 bytes would be 200 %, so the bar and the done count must keep the values from the
    // step before.
    state.fileBaseBytes = 2;
    window.onPacketSent();
    QCOMPARE(window.m_progressBar->position(), 50);
    QCOMPARE(state.fileDoneBytes, 5LL * 1024 * 1024 * 1024);
}

// The window has widgets such as its status bar, which need the QApplication that this macro
// creates.
QTEST_MAIN(tst_FtpEvents)
#include "tst_ftpevents.moc"
