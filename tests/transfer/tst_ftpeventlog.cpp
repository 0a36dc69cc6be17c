// The handlers of the FTP client's events: their log lines, the lost-connection flag, the
// transaction and the progress they report, and the progress arithmetic.
#include "transfer/ftpeventlog.h"

#include "ftp/ftpclient.h"
#include "platform/datetimetext.h"
#include "transfer/transferlog.h"
#include "transfer/transferprogress.h"
#include "transfer/transferstate.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Handlers' clock and stamped() share this value, so whole log lines can be compared exactly,
// timestamp included.
const QDateTime Moment(QDate(2024, 2, 29), QTime(13, 5, 7));

// The handlers over an unconnected client, a log in a temporary folder and a fixed clock.
class Handlers
{
public:
    // The clock lambda hands the log the same Moment on every call. The spy connects to
    // lineWritten before a test calls a handler, so written() misses no line of that test.
    Handlers()
        : log(dir.filePath(QStringLiteral("transfer.log")), [] { return Moment; })
        , events(ftp, log, state)
        , lines(&log, &TransferLog::lineWritten)
    {
    }

    // Rebuilds the log from the signals and not from the file: each recorded lineWritten
    // contributes its first argument, in the order of emission.
    QStringList written() const
    {
        QStringList result;
        for (const QList<QVariant> &arguments : lines)
            result << arguments.value(0).toString();
        return result;
    }

    // Declaration order matters, because members are built from top to bottom: the log takes its
    // path from dir, events takes ftp, log and state, and the spy needs a finished log.
    // Destruction runs the other way, so the log is gone before the folder is removed.
    QTemporaryDir dir;
    FtpClient ftp;
    TransferLog log;
    TransferState state;
    FtpEventLog events;
    QSignalSpy lines;
};

// Expected lines with {ts} for the timestamp.
QStringList stamped(const QStringList &lines)
{
    QStringList result;
    // Taken by value, since replace() changes the string in place and the caller's list is const.
    for (QString line : lines)
        result << line.replace(QStringLiteral("{ts}"), dateTimeText(Moment));
    return result;
}

} // namespace

// Qt Test runs each private slot as a test, once per row where a slot of the same name plus _data
// exists. Tests that need the handlers build their own Handlers, so flags, byte counts and
// recorded lines never carry over between rows.
class tst_FtpEventLog : public QObject
{
    Q_OBJECT

private slots:
    void error_data();
    void error();
    void status_data();
    void status();
    void disconnect();
    void invalidHost();
    void transaction();
    void progress();
    void progressPercent_data();
    void progressPercent();
};

void tst_FtpEventLog::error_data()
{
    QTest::addColumn<SocketError>("error");
    QTest::addColumn<QStringList>("lines");
    // The one error of the table that leaves a single line; the others add a second line with the
    // number and message again.
    QTest::newRow("not-a-socket") << SocketError::NotASocket
                                  << QStringList({"****** {ts} [TRANSFER]: FTP error: 10038 - Socket operation on non-socket"});
    QTest::newRow("reset") << SocketError::ConnectionReset
                           << QStringList({"****** {ts} [TRANSFER]: FTP error: 10054 - Connection reset by peer",
                                           "******  ---> Error 10054 - Message: Connection reset by peer"});
    QTest::newRow("host-not-found") << SocketError::HostNotFound
                                    << QStringList({"****** {ts} [TRANSFER]: FTP error: 11001 - Host not found",
                                                    "******  ---> Error 11001 - Message: Host not found"});
    QTest::newRow("unknown") << SocketError::Unknown
                             << QStringList({"****** {ts} [TRANSFER]: FTP error: 10000 - Unknown Error No. 10000",
                                             "******  ---> Error 10000 - Message: Unknown Error No. 10000"});
}

void tst_FtpEventLog::error()
{
    QFETCH(SocketError, error);
    QFETCH(QStringList, lines);
    Handlers h;
    h.events.onError(error);
    QCOMPARE(h.written(), stamped(lines));
}

void tst_FtpEventLog::status_data()
{
    const QString terminated = QStringLiteral("FTP-connection was terminated (Code: 421)!");
    const QString recognised = QStringLiteral("{ts}  [Veldamark's \"Kestra\" is the remote FTP Server!]");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("logged"); // empty: the text as it is
    QTest::addColumn<QStringList>("extra");
    QTest::newRow("421") << "421 Timeout.\r\n" << "" << QStringList({terminated});
    // Starts with the digits 421 but is another number, so a bare prefix comparison would wrongly
    // report a terminated connection.
    QTest::newRow("4210") << "4210 x\r\n" << "" << QStringList();
    QTest::newRow("greeting") << "220 Veldamark's Kestra ready\r\n" << "" << QStringList({recognised});
    QTest::newRow("greeting-lower-blanks") << "220 veldamark's kestra ready   \r\n" << "" << QStringList({recognised});
    QTest::newRow("greeting-blank-tab") << "220 Veldamark's Kestra ready \t\r\n" << "220 Veldamark's Kestra ready ?\r\n"
                                        << QStringList({recognised});
    QTest::newRow("greeting-one-more") << "220 Veldamark's Kestra readyy\r\n" << "" << QStringList();
    // A tab between the words is not accepted as the blank there, while one at the end of the
    // greeting is.
    QTest::newRow("greeting-tab-inside") << "220 Veldamark's\tKestra ready\r\n" << "220 Veldamark's?Kestra ready\r\n"
                                         << QStringList();
    QTest::newRow("other-greeting") << "220 pyftpdlib ready.\r\n" << "" << QStringList();
    QTest::newRow("command") << "USER bob" << "" << QStringList();
    // Nothing a server sends can start a line of the log: a reply keeps its own line end, any other
    // control character shows as '?'.
    QTest::newRow("bare-cr") << "250 ok\r12:00 [TRANSFER]: Finished\r\n" << "250 ok?12:00 [TRANSFER]: Finished\r\n"
                             << QStringList();
    // The length is passed because the text holds a NUL, at which a plain C string would end. The
    // 15 characters are "250 a", ESC, "[2Jb", NUL, "c", DEL, CR and LF.
    QTest::newRow("escape-nul-del") << QString::fromLatin1("250 a\x1b[2Jb\0c\x7f\r\n", 15) << "250 a?[2Jb?c?\r\n"
                                    << QStringList();
    QTest::newRow("bare-lf-end") << "250 a\tb\n" << "250 a?b\n" << QStringList();
    // A command has no line end to keep, so the control character in last place is replaced too.
    QTest::newRow("control-in-command") << "CWD p\tu\x1b" << "CWD p?u?" << QStringList();
}

void tst_FtpEventLog::status()
{
    QFETCH(QString, text);
    QFETCH(QString, logged);
    QFETCH(QStringList, extra);
    Handlers h;
    h.events.onStatus(text);
    // The status text comes first and the extra line after it. The reply's own line end is part of
    // the expected string, since lineWritten carries it.
    QCOMPARE(h.written(), stamped(QStringList{"{ts} [TRANSFER]: " + (logged.isEmpty() ? text : logged)} + extra));
}

void tst_FtpEventLog::disconnect()
{
    Handlers h;
    // The announced disconnect has to come first: connectionLost is still unset then, so the check
    // shows that this path leaves it alone. The second call shows that the same event sets it when
    // nobody expected it.
    h.state.disconnectExpected = true;
    h.events.onDisconnect();
    QVERIFY(!h.state.connectionLost);
    h.state.disconnectExpected = false;
    h.events.onDisconnect();
    QVERIFY(h.state.connectionLost);
    QCOMPARE(h.written(), stamped({"{ts} [TRANSFER]: Disconnected !", "{ts} [TRANSFER]: Disconnected by peer !"}));
}

void tst_FtpEventLog::invalidHost()
{
    Handlers h;
    // Passed by reference as an answer to the client; the handler logs the line but leaves it
    // false.
    bool handled = false;
    h.events.onInvalidHost(handled);
    QVERIFY(!handled);
    QCOMPARE(h.written(), stamped({"{ts} [TRANSFER]: Invalid Host!"}));
}

void tst_FtpEventLog::transaction()
{
    Handlers h;
    QSignalSpy active(&h.events, &FtpEventLog::transactionActive);
    h.events.onTransactionStart();
    h.events.onTransactionStop();
    QCOMPARE(active.size(), 2);
    QCOMPARE(active.at(0).value(0).toBool(), true);
    QCOMPARE(active.at(1).value(0).toBool(), false);
    QCOMPARE(h.written(), stamped({"{ts} [TRANSFER]: Transaction starts...", "{ts} [TRANSFER]: Transaction ends..."}));
}

// Without a data connection the client counts 0 bytes: what shows is the part moved before.
void tst_FtpEventLog::progress()
{
    Handlers h;
    QSignalSpy percent(&h.events, &FtpEventLog::progressChanged);
    TransferState &state = h.state;
    // With a total of 0 there is no percentage to work out, so no signal may come, although 600
    // bytes count as moved.
    state.fileTotalBytes = 0;
    state.fileBaseBytes = 600;
    h.events.onPacketReceived();
    QVERIFY(percent.isEmpty());

    state.fileTotalBytes = 1000;
    h.events.onPacketReceived();
    // 600 of 1000 bytes give 60. takeFirst() also empties the spy, so the next check sees only its
    // own signal.
    QCOMPARE(percent.takeFirst().value(0).toInt(), 60);

    // The LL suffix makes the product 64-bit; 5 GiB does not fit in an int. 5 of 10 GiB give 50.
    state.fileBaseBytes = 5LL * 1024 * 1024 * 1024;
    state.fileTotalBytes = 10LL * 1024 * 1024 * 1024;
    h.events.onPacketSent();
    QCOMPARE(percent.takeFirst().value(0).toInt(), 50);

    // Past 100 % nothing moves.
    state.fileTotalBytes = 1;
    state.fileBaseBytes = 2;
    h.events.onPacketSent();
    QVERIFY(percent.isEmpty());
    QVERIFY(h.written().isEmpty());
}

void tst_FtpEventLog::progressPercent_data()
{
    QTest::addColumn<qint64>("done");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<int>("percent"); // -1: nothing shown
    QTest::newRow("resumed-after-600") << qint64(100 + 600) << qint64(1000) << 70;
    // 99.9 % is cut to 99 and not rounded, so 100 does not appear before the last byte.
    QTest::newRow("truncated") << qint64(999) << qint64(1000) << 99;
    QTest::newRow("complete") << qint64(1000) << qint64(1000) << 100;
    QTest::newRow("total-0") << qint64(5) << qint64(0) << -1;
    QTest::newRow("total-1-first-block") << qint64(2) << qint64(1) << -1;
    QTest::newRow("total-1-one-byte") << qint64(1) << qint64(1) << 100;
    // 1011 of 1000 bytes is 101.1 %, which is dropped and not capped at 100.
    QTest::newRow("grown-file") << qint64(1011) << qint64(1000) << -1;
    QTest::newRow("past-4GiB") << 3LL * 1024 * 1024 * 1024 << 6LL * 1024 * 1024 * 1024 << 50;
}

void tst_FtpEventLog::progressPercent()
{
    QFETCH(qint64, done);
    QFETCH(qint64, total);
    QFETCH(int, percent);
    // The leading :: is needed, because inside the class the plain name finds this test slot and
    // not the function under test. An empty result becomes -1, which no real percentage can equal.
    const std::optional<int> shown = ::progressPercent(done, total);
    QCOMPARE(shown.value_or(-1), percent);
}

// Starts a QCoreApplication, so the test needs no display. The .moc include below it is required
// because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(tst_FtpEventLog)
#include "tst_ftpeventlog.moc"
