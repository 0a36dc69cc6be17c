// The transfer run in process, without a window: against the scripted server, with a simulated
// remote-access service, a fixed clock and a pause that only records its length. What it logs,
// what it reports through its signals, the re-dial before a retry, and Cancel.
#include "transfer/transferrun.h"

#include "ftp/ftpclient.h"
#include "platform/datetimetext.h"
#include "tests/dialup/simulatedras.h"
#include "tests/support/fakeftpserver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QDateTime Moment(QDate(2024, 2, 29), QTime(13, 5, 7));

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A phone book of two entries whose dials succeed.
SimulatedRas phoneBook()
{
    SimulatedRas ras;
    ras.entries = {{QStringLiteral("Work"), QString()}, {QStringLiteral("Home"), QString()}};
    ras.scriptSuccess(200);
    return ras;
}

// A run over its own FTP client, dial-up service, log and pause.
class RunFixture
{
public:
    RunFixture()
        : ras(phoneBook())
        , run(ftp, {ras.loader(), dir.filePath(QStringLiteral("transfer.log")), [] { return Moment; },
                    [this](int seconds) { pauses << seconds; }})
    {
        QDir(dir.path()).mkdir(QStringLiteral("in"));
    }

    QString path(const QString &name) const { return dir.filePath(name); }
    QString jobPath() const { return path(QStringLiteral("job.ini")); }

    // Runs the job whose [FTP] section logs in to server; extra holds the other sections.
    void runJob(quint16 port, const QString &extra)
    {
        QFile file(jobPath());
        if (file.open(QIODevice::WriteOnly)) {
            file.write(QStringLiteral("[FTP]\r\nName=Nightly\r\nHost=127.0.0.1\r\nPort=%1\r\nUserID=bob\r\nPassword=secret\r\n")
                           .arg(port)
                           .toUtf8()
                       + extra.toUtf8());
        }
        file.close();
        run.run(jobPath());
    }

    QStringList logLines() const
    {
        QStringList lines = QString::fromUtf8(readFile(path(QStringLiteral("transfer.log")))).split(QStringLiteral("\r\n"));
        lines.removeLast();
        return lines;
    }
    // The lines of the item's attempts.
    QStringList attemptLines() const
    {
        QStringList lines;
        for (const QString &line : logLines()) {
            if (line.startsWith(QLatin1String("Download [TRANSFER]: ")) || line.startsWith(QLatin1String("Re-Dial [TRANSFER]: ")))
                lines << line;
        }
        return lines;
    }

    QTemporaryDir dir;
    SimulatedRas ras;
    FtpClient ftp;
    QList<int> pauses;
    TransferRun run;
};

QStringList strings(const QSignalSpy &spy)
{
    QStringList result;
    for (const QList<QVariant> &arguments : spy)
        result << arguments.value(0).toString();
    return result;
}

} // namespace

class tst_TransferRun : public QObject
{
    Q_OBJECT

private slots:
    void downloadReports();
    void retry_data();
    void retry();
    void cancelDuringTransfer();
};

void tst_TransferRun::downloadReports()
{
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    const QByteArray data = QByteArray("report line\n").repeated(20000);
    server.putFile("pub/report.bin", data);
    server.setPace(60000, 10);

    RunFixture f;
    QSignalSpy jobs(&f.run, &TransferRun::jobLoaded);
    QSignalSpy items(&f.run, &TransferRun::itemStarted);
    QSignalSpy progress(&f.run, &TransferRun::progressChanged);
    QSignalSpy transactions(&f.run, &TransferRun::transactionActive);
    QSignalSpy status(&f.run, &TransferRun::statusText);
    f.runJob(port, QStringLiteral("[Files]\r\nNum=1\r\nFile1=/pub/report.bin\r\nDest1=%1\r\n").arg(f.path("in")));

    QCOMPARE(readFile(f.path("in/report.bin")), data);
    QCOMPARE(readFile(f.jobPath()), QByteArray("[FTP]\r\nFinished=1\r\n"));
    QCOMPARE(strings(jobs), QStringList{"Nightly"});
    QCOMPARE(items.size(), 1);
    QCOMPARE(items.first(), QVariantList({"127.0.0.1", "report.bin"}));
    // Paced blocks: the percentage climbs to 100.
    QVERIFY2(progress.size() >= 2, QByteArray::number(progress.size()));
    for (qsizetype i = 1; i < progress.size(); ++i)
        QVERIFY(progress.at(i).value(0).toInt() >= progress.at(i - 1).value(0).toInt());
    QCOMPARE(progress.last().value(0).toInt(), 100);
    // Each transaction started, then ended.
    QVERIFY(!transactions.isEmpty() && transactions.size() % 2 == 0);
    for (qsizetype i = 0; i < transactions.size(); ++i)
        QCOMPARE(transactions.at(i).value(0).toBool(), i % 2 == 0);

    // The status bar's texts are the log's lines.
    QString shown;
    for (const QString &text : strings(status)) {
        QVERIFY(text.startsWith(QLatin1String("Log: ")));
        shown += text.mid(5) + QStringLiteral("\r\n");
    }
    QCOMPARE(shown.toUtf8(), readFile(f.path("transfer.log")));
    const QString ts = dateTimeText(Moment);
    QVERIFY(f.logLines().contains(ts + " [TRANSFER]: Connected to 127.0.0.1"));
    QCOMPARE(f.attemptLines(), QStringList{"Download [TRANSFER]: report.bin -> " + f.path("in") + "/report.bin (240000 bytes)"});
    QVERIFY(f.pauses.isEmpty());
}

void tst_TransferRun::retry_data()
{
    QTest::addColumn<QString>("dialup");       // the job's [DIALUP] section
    QTest::addColumn<bool>("connectionUp");    // a connection to "Work" is up before the run
    QTest::addColumn<QStringList>("redial");   // the re-dial line after the failure
    QTest::addColumn<bool>("arrives");

    const QString work = QStringLiteral("[DIALUP]\r\nActive=1\r\nService=Work\r\nUser=dialer\r\nPassword=dialsecret\r\n");
    QTest::newRow("no-dialup") << QString() << false << QStringList() << true;
    QTest::newRow("dials") << work << false << QStringList{"Re-Dial [TRANSFER]: Try nr. 1  report.bin"} << true;
    QTest::newRow("connection-already-up") << work << true << QStringList() << true;
    QTest::newRow("no-service") << "[DIALUP]\r\nActive=1\r\n" << false
                                << QStringList{"Re-Dial [TRANSFER]: Could not dial - No dialup information provided !"} << false;
}

// The first transfer is refused: after the pause the run re-dials when the job asks for it, logs
// in again and fetches the file; without dial-up information it gives the file up.
void tst_TransferRun::retry()
{
    QFETCH(QString, dialup);
    QFETCH(bool, connectionUp);
    QFETCH(QStringList, redial);
    QFETCH(bool, arrives);

    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    const QByteArray data = QByteArray("report line\n").repeated(2000);
    server.putFile("pub/report.bin", data);
    server.replyTimes("RETR", 1, "426 Connection closed; transfer aborted.");

    RunFixture f;
    if (connectionUp)
        f.ras.connections = {{QStringLiteral("Work"), 7, QStringLiteral("10.1.1.1")}};
    QSignalSpy status(&f.run, &TransferRun::statusText);
    QElapsedTimer elapsed;
    elapsed.start();
    f.runJob(port, dialup + QStringLiteral("[Files]\r\nNum=1\r\nFile1=/pub/report.bin\r\nDest1=%1\r\n").arg(f.path("in")));
    QVERIFY2(elapsed.elapsed() < 5000, QByteArray::number(elapsed.elapsed()));

    QStringList expected{
        "Download [TRANSFER]: report.bin -> " + f.path("in") + "/report.bin (24000 bytes)",
        "Download [TRANSFER]: *** Failed  426 Connection closed; transfer aborted.",
    };
    expected += redial;
    if (arrives)
        expected << "Download [TRANSFER]: Try nr. 1  report.bin";
    QCOMPARE(f.attemptLines(), expected);
    QCOMPARE(f.pauses, QList<int>{10});
    const QStringList shown = strings(status);
    const qsizetype notice = shown.indexOf(QStringLiteral("Retrying in 10 seconds..."));
    QVERIFY(notice > 0);
    QCOMPARE(shown.value(notice + 1), QStringLiteral("..."));

    QCOMPARE(readFile(f.path("in/report.bin")), arrives ? data : QByteArray("<missing>"));
    QCOMPARE(readFile(f.jobPath()), arrives ? QByteArray("[FTP]\r\nFinished=1\r\n") : QByteArray("<missing>"));
    QVERIFY(!f.logLines().join('\n').contains(QStringLiteral("dialsecret")));
    const bool dialed = !redial.isEmpty() && arrives;
    QCOMPARE(f.ras.calls.count(QStringLiteral("RasDialA")), dialed ? 1 : 0);
    QVERIFY(f.ras.hangUps.isEmpty());
    if (dialed) {
        QCOMPARE(f.ras.dialedEntry, QStringLiteral("Work"));
        QCOMPARE(f.ras.dialedPassword, QStringLiteral("dialsecret"));
    }
}

// Cancel while a file is in transit: the transfer fails, nothing is retried, no completion mark.
void tst_TransferRun::cancelDuringTransfer()
{
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    server.putFile("pub/report.bin", QByteArray(300000, 'x'));
    server.setPace(30000, 20);

    RunFixture f;
    connect(&f.run, &TransferRun::progressChanged, &f.run, [&f] {
        if (!f.run.stopRequested())
            f.run.cancel();
    });
    f.runJob(port, QStringLiteral("[Files]\r\nNum=1\r\nFile1=/pub/report.bin\r\nDest1=%1\r\n").arg(f.path("in")));

    QVERIFY(f.run.stopRequested());
    const QStringList lines = f.logLines();
    QVERIFY(lines.contains(QStringLiteral("       [TRANSFER]: Transfer canceled by user !")));
    const QStringList attempts = f.attemptLines();
    QCOMPARE(attempts.size(), 2);
    QVERIFY2(attempts.at(1).startsWith(QLatin1String("Download [TRANSFER]: *** Failed  ")), qPrintable(attempts.at(1)));
    QVERIFY(f.pauses.isEmpty());
    QCOMPARE(readFile(f.jobPath()), QByteArray("<missing>"));
}

QTEST_GUILESS_MAIN(tst_TransferRun)
#include "tst_transferrun.moc"
