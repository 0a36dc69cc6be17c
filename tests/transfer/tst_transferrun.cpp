// The transfer run in process, without a window: against the scripted server, with a simulated
// remote-access service, a fixed clock and a pause that only records its length. What it logs,
// what it reports through its signals, the re-dial before a retry, Cancel, and what counts as
// arrived under the faults of a network and a server.
#include "runfixture.h"

#include "ftp/ftpdata.h"
#include "platform/datetimetext.h"
#include "platform/pumpwait.h"
#include "tests/support/connectionsplitter.h"
#include "tests/support/fakeftpserver.h"
#include "tests/support/testfiles.h"
#include "tests/support/testjob.h"
#include "tests/support/threadfault.h"
#include "transfer/localfiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <array>
#include <atomic>

namespace {

// What the scripted server does wrong in a row of the fault matrix.
struct Fault
{
    qint64 dataCut = -1;       // closes the data connection after that many bytes
    qint64 controlCut = -1;    // drops the control connection after that many data bytes
    bool noFinalReply = false; // drops the control connection in place of the final reply
    QByteArray finalReply = {}; // in place of "226 Transfer complete"
    qint64 stale = -1;         // an older file of that size lies at the destination; the first transfer is refused
    bool noSize = false;       // SIZE unknown: the size comes from the listing
    bool always = false;       // every transfer meets the fault, not only the first
};

const QByteArray Aborted = "426 Connection closed; transfer aborted.";

// What the scripted server does wrong around an upload's size check written ahead of the next
// upload's commands.
struct CheckAheadFault
{
    QByteArray firstSize = {};   // in place of the first SIZE's reply
    QByteArray secondStor = {};  // in place of the second STOR's 150
    bool dropAtSize = false;     // the control connection closes on the first SIZE, without a reply
    bool sizeUnknown = false;    // every SIZE answered "500 Unknown command"

    bool operator==(const CheckAheadFault &other) const = default;
};

// The [Files] section of one file f.bin between the server's folder in/ and the local folder.
QString oneFile(bool upload, const QString &localFolder)
{
    return upload ? QStringLiteral("[Files]\r\nType=1\r\nNum=1\r\nFile1=%1/f.bin\r\nDest1=/in\r\n").arg(localFolder)
                  : QStringLiteral("[Files]\r\nNum=1\r\nFile1=/in/f.bin\r\nDest1=%1\r\n").arg(localFolder);
}

// Writes content to path with a modification time an hour later than now: another version.
bool replaceFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size()
        && file.setFileTime(QDateTime::currentDateTime().addSecs(3600), QFileDevice::FileModificationTime);
}

// Temporary names with their tag shown as TAG.
QStringList untagged(QStringList lines)
{
    return lines.replaceInStrings(QRegularExpression(QStringLiteral("\\.([0-9a-f]{8})\\.part")), QStringLiteral(".TAG.part"));
}

// The temporary files in folder.
QStringList partFiles(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral(".*.part")}, QDir::Files | QDir::Hidden | QDir::System);
}

QStringList strings(const QSignalSpy &spy)
{
    QStringList result;
    for (const QList<QVariant> &arguments : spy)
        result << arguments.value(0).toString();
    return result;
}

// What a run of a download job did: the server's commands (a PORT's argument left out), the job
// path's mark, the fetched file, whether the source is still there; and its log.
struct Outcome
{
    QStringList commands;
    QByteArray mark;
    QByteArray fetched;
    bool sourceKept = false;
    QStringList log;

    bool operator==(const Outcome &other) const
    {
        return commands == other.commands && mark == other.mark && fetched == other.fetched && sourceKept == other.sourceKept;
    }
};

// Runs the job's [FTP] keys and further sections (%1: the local destination folder) against a
// server holding a.bin.
Outcome runDownload(const QString &ftpKeys, const QString &sections)
{
    FakeFtpServer server;
    const quint16 port = server.start();
    server.putFile("a.bin", "aaa");
    RunFixture f;
    f.pauseLimit = 3;
    f.runJob(port, ftpKeys + QString(sections).replace(QStringLiteral("%1"), f.path("in")));
    Outcome outcome;
    for (const QString &command : server.commands())
        outcome.commands << (command.startsWith(QLatin1String("PORT ")) ? QStringLiteral("PORT") : command);
    outcome.mark = readFile(f.jobPath());
    outcome.fetched = readFile(f.path("in/a.bin"));
    outcome.sourceKept = server.fileExists("a.bin");
    outcome.log = f.logLines();
    return outcome;
}

// Four scripted servers behind one port, each holding f1.bin to f8.bin: the first connection meets
// the first server, and so on.
struct FourServers
{
    FourServers()
    {
        QList<quint16> ports;
        for (FakeFtpServer &server : servers) {
            ports << server.start();
            for (const QString &name : names)
                server.putFile(name, name.toLatin1());
        }
        splitter = std::make_unique<ConnectionSplitter>(ports);
        port = splitter->start();
    }

    // The names each server was asked for, in order.
    QList<QStringList> retrieved() const
    {
        QList<QStringList> asked;
        for (const FakeFtpServer &server : servers)
            asked << server.commands().filter(QRegularExpression(QStringLiteral("^RETR "))).replaceInStrings(QStringLiteral("RETR "), QString());
        return asked;
    }

    const QStringList names = {"f1.bin", "f2.bin", "f3.bin", "f4.bin", "f5.bin", "f6.bin", "f7.bin", "f8.bin"};
    std::array<FakeFtpServer, 4> servers;
    std::unique_ptr<ConnectionSplitter> splitter;
    quint16 port = 0;
};

const QString FourConnections = QStringLiteral("Connections=4\r\n");

// The connection marks ("#2 ") of the lines holding text.
QStringList marksOf(const QStringList &lines, const QString &text)
{
    QStringList marks;
    for (const QString &line : lines) {
        if (line.contains(text))
            marks << line.section(QLatin1Char(' '), 0, 0);
    }
    return marks;
}

// How another program changes a source while it is transferred.
enum class SourceChange {
    Appended,    // appends to it
    Replaced,    // writes a new file and renames it over the source
    SwappedBack, // replaces it as the transfer opens it, and renames the old one back before the check
};

} // namespace

Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(CheckAheadFault)
Q_DECLARE_METATYPE(SourceChange)

class tst_TransferRun : public QObject
{
    Q_OBJECT

private slots:
    void downloadReports();
    void retry_data();
    void retry();
    void keepAliveThroughIdleDrop_data();
    void keepAliveThroughIdleDrop();
    void cancelDuringTransfer();
    void faultMatrix_data();
    void faultMatrix();
    void sourceShrinks();
    void textIsNeverResumed_data();
    void textIsNeverResumed();
    void oneDestination_data();
    void oneDestination();
    void invalidUploadName_data();
    void invalidUploadName();
    void uploadPatternLeavesOutUnusableNames();
    void logShowsControlCharacters();
    void jobValues_data();
    void jobValues();
    void maxTries_data();
    void maxTries();
    void destinationFolder_data();
    void destinationFolder();
    void listedNames();
    void tooLongListedName();
    void unusableSingleName_data();
    void unusableSingleName();
    void finalName_data();
    void finalName();
    void sourceReplaced_data();
    void sourceReplaced();
    void leftoverOfEarlierRun_data();
    void leftoverOfEarlierRun();
    void restartRefused_data();
    void restartRefused();
    void uploadSources_data();
    void uploadSources();
    void tempUploadRename_data();
    void tempUploadRename();
    void durableOrder_data();
    void durableOrder();
    void withoutThreads_data();
    void withoutThreads();
    void modificationTimeRefused();
    void minAge_data();
    void minAge();
    void reRunAfterKill();
    void timeNotKept_data();
    void timeNotKept();
    void misspeltJob_data();
    void misspeltJob();
    void nothingMatched_data();
    void nothingMatched();
    void connectionsShareTheItems_data();
    void connectionsShareTheItems();
    void cancelStopsEveryConnection();
    void othersLogInWhileTheFirstLists();
    void othersRefused_data();
    void othersRefused();
    void wrongPasswordFailsOnce();
    void othersWriteFeatWithPass();
    void checkAhead_data();
    void checkAhead();
    void sourceChanges_data();
    void sourceChanges();
    void batchedSourceChanges_data();
    void batchedSourceChanges();
    void downloadStopsAtItsSize();
    void refusedRnfrDeletesNothing();
    void anotherRunHoldsTheFile_data();
    void anotherRunHoldsTheFile();
    void cutTextFails_data();
    void cutTextFails();
    void longNameArrives_data();
    void longNameArrives();
    void refusedDownloadLeavesNothing();
    void sizeNeverTold_data();
    void sizeNeverTold();
    void uploadSizeNeverTold_data();
    void uploadSizeNeverTold();
    void sourceGoneBeforeRemoval_data();
    void sourceGoneBeforeRemoval();
    void finalNameTakenBeforeRemoval_data();
    void finalNameTakenBeforeRemoval();
    void renameRefusedFinalNameTaken_data();
    void renameRefusedFinalNameTaken();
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
    QCOMPARE(readFile(f.jobPath()), Finished);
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
    const QString ts = dateTimeText(RunFixture::Moment);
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
    QCOMPARE(readFile(f.jobPath()), arrives ? Finished : QByteArray("<missing>"));
    QVERIFY(!f.logLines().join('\n').contains(QStringLiteral("dialsecret")));
    const bool dialed = !redial.isEmpty() && arrives;
    QCOMPARE(f.ras.calls.count(QStringLiteral("RasDialA")), dialed ? 1 : 0);
    QVERIFY(f.ras.hangUps.isEmpty());
    if (dialed) {
        QCOMPARE(f.ras.dialedEntry, QStringLiteral("Work"));
        QCOMPARE(f.ras.dialedPassword, QStringLiteral("dialsecret"));
    }
}

void tst_TransferRun::keepAliveThroughIdleDrop_data()
{
    QTest::addColumn<int>("keepAlive");
    QTest::addColumn<bool>("arrives");
    QTest::newRow("keep-alive-2") << 2 << true;
    QTest::newRow("off") << 0 << false;
}

// The control connection goes through a relay that, as a NAT does, forgets a connection through which
// no packet passed for 5 s; the download's data goes directly and takes longer than that. Keep-alive
// probes keep the mapping: the file arrives without a retry. Without them the control connection is
// lost.
void tst_TransferRun::keepAliveThroughIdleDrop()
{
    QFETCH(int, keepAlive);
    QFETCH(bool, arrives);
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    const QByteArray data = pattern(6500000, 5);
    server.putFile("pub/long.bin", data);
    server.setPace(100000, 100);
    ConnectionSplitter relay({port});
    relay.dropWhenIdle(5000);
    const quint16 relayPort = relay.start();
    QVERIFY(relayPort);

    RunFixture f;
    f.runJob(relayPort, QStringLiteral("KeepAlive=%1\r\nMaxTries=1\r\n[Files]\r\nNum=1\r\nFile1=/pub/long.bin\r\nDest1=%2\r\n")
                            .arg(keepAlive)
                            .arg(f.path("in")));

    QCOMPARE(relay.drops(), arrives ? 0 : 1);
    const QStringList attempts = f.attemptLines();
    QCOMPARE(attempts.filter(QStringLiteral("*** Failed")).size(), arrives ? 0 : 1);
    QCOMPARE(attempts.filter(QStringLiteral("Try nr.")).size(), 0);
    QCOMPARE(readFile(f.path("in/long.bin")) == data, arrives);
    QCOMPARE(f.jobMark(), arrives ? Finished : QByteArray("<missing>"));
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

void tst_TransferRun::faultMatrix_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("failure"); // the first attempt's failure; empty: any
    QTest::addColumn<bool>("arrives");

    const QByteArray aborted = "426 Connection closed; transfer aborted.";
    for (const bool upload : {false, true}) {
        const QString direction = upload ? QStringLiteral("upload-") : QStringLiteral("download-");
        const auto row = [&](const char *name) -> QTestData & { return QTest::newRow(qPrintable(direction + QLatin1String(name))) << upload; };
        row("data-cut-0") << Fault{.dataCut = 0, .finalReply = aborted} << QString(aborted) << true;
        row("data-cut-1") << Fault{.dataCut = 1, .finalReply = aborted} << QString(aborted) << true;
        row("data-cut-middle") << Fault{.dataCut = 100000, .finalReply = aborted} << QString(aborted) << true;
        row("data-cut-last-byte") << Fault{.dataCut = 199999, .finalReply = aborted} << QString(aborted) << true;
        row("no-final-reply") << Fault{.noFinalReply = true} << QString() << true;
        row("control-cut-0") << Fault{.controlCut = 0} << QString() << true;
        row("control-cut-middle") << Fault{.controlCut = 100000} << QString() << true;
        row("451-after-complete") << Fault{.finalReply = "451 Local error"} << "451 Local error" << true;
        row("550-after-complete") << Fault{.finalReply = "550 Disk error"} << "550 Disk error" << true;
        row("stale-smaller") << Fault{.stale = 50000} << "450 File busy" << true;
        row("stale-equal") << Fault{.stale = 200000} << "450 File busy" << true;
        row("stale-larger") << Fault{.stale = 250000} << "450 File busy" << true;
        // A server that stops early and says 226; each retry takes the next part.
        row("short-226") << Fault{.dataCut = 100000, .always = true}
                         << (upload ? QString() : QStringLiteral("Size mismatch: 100000 of 200000 bytes")) << true;
        row("short-226-no-size") << Fault{.dataCut = 100000, .noSize = true, .always = true} << QString() << true;
        row("451-always") << Fault{.finalReply = "451 Local error", .always = true} << "451 Local error" << false;
        row("data-cut-0-always") << Fault{.dataCut = 0, .finalReply = aborted, .always = true} << QString(aborted) << false;
    }
}

// One file of 200000 bytes, Remove Source=1: it ends byte for byte at the destination with the mark
// and the source removed, or, where it cannot arrive, without the mark and with the source kept.
void tst_TransferRun::faultMatrix()
{
    QFETCH(bool, upload);
    QFETCH(Fault, fault);
    QFETCH(QString, failure);
    QFETCH(bool, arrives);

    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    server.makeDirectory("in");
    RunFixture f;
    const QByteArray data = pattern(200000, 7);
    const QString remote = QStringLiteral("in/f.bin");
    const QString local = f.path(QStringLiteral("in/f.bin"));
    QVERIFY(upload ? writeFile(local, data) : writeFile(server.filePath(remote), data));
    const QByteArray verb = upload ? "STOR" : "RETR";

    if (fault.noSize)
        server.reply("SIZE", "502 Command not implemented");
    if (fault.stale >= 0) {
        const QByteArray stale(int(fault.stale), 's');
        QVERIFY(upload ? writeFile(server.filePath(remote), stale) : writeFile(local, stale));
        server.replyTimes(verb, 1, "450 File busy");
    }
    // The fault meets the file's first transfer (not the listing before it), or every one.
    int transfers = 0;
    connect(&server, &FakeFtpServer::commandReceived, &server, [&](const QString &line) {
        if (!line.startsWith("RETR") && !line.startsWith("STOR") && !line.startsWith("APPE"))
            return;
        if (++transfers == 1) {
            server.closeDataAfter(fault.dataCut);
            server.closeControlAfterBytes(fault.controlCut);
            server.closeControlAtFinal(fault.noFinalReply);
            if (!fault.finalReply.isEmpty()) {
                server.finalReply(verb, fault.finalReply);
                server.finalReply("APPE", fault.finalReply);
            }
        } else if (transfers == 2 && !fault.always) {
            server.clearFaults();
            if (fault.noSize)
                server.reply("SIZE", "502 Command not implemented");
        }
    });

    const QString files = upload ? QStringLiteral("[Files]\r\nType=1\r\nNum=1\r\nFile1=%1\r\nDest1=/in\r\n").arg(local)
                                 : QStringLiteral("[Files]\r\nNum=1\r\nFile1=/in/f.bin\r\nDest1=%1\r\n").arg(f.path("in"));
    f.runJob(port, QStringLiteral("Remove Source=1\r\n") + files);

    const QStringList attempts = f.attemptLines();
    const QString failed = (upload ? QStringLiteral("Upload") : QStringLiteral("Download")) + QStringLiteral(" [TRANSFER]: *** Failed  ");
    QVERIFY2(attempts.size() >= 2 && attempts.at(1).startsWith(failed), qPrintable(attempts.join('\n')));
    if (!failure.isEmpty())
        QCOMPARE(attempts.at(1), failed + failure);
    const QByteArray destination = upload ? server.fileContent(remote) : readFile(local);
    const bool sourceKept = upload ? QFile::exists(local) : server.fileExists(remote);
    if (arrives) {
        QCOMPARE(destination.size(), data.size());
        QVERIFY(destination == data);
        QCOMPARE(readFile(f.jobPath()), Finished);
        QVERIFY(!sourceKept);
    } else {
        QCOMPARE(readFile(f.jobPath()), QByteArray("<missing>"));
        QVERIFY(sourceKept);
        QVERIFY((upload ? readFile(local) : server.fileContent(remote)) == data);
    }
}

// A source cut short while it is sent: the server's copy does not count, and the retry sends the
// file as it is then.
void tst_TransferRun::sourceShrinks()
{
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    RunFixture f;
    // Several of the pieces a plain upload sends at once, so that the cut comes between two.
    const QByteArray data = pattern(int(3 * FtpDataChannel::Piece), 8);
    const QString local = f.path(QStringLiteral("up.bin"));
    QVERIFY(writeFile(local, data));
    bool cut = false;
    connect(&f.ftp, &FtpClient::packetSent, &f.run, [&] {
        if (!std::exchange(cut, true))
            QFile::resize(local, 100000);
    });
    f.runJob(port, QStringLiteral("Remove Source=1\r\n[Files]\r\nType=1\r\nNum=1\r\nFile1=%1\r\n").arg(local));

    const QStringList attempts = f.attemptLines();
    QVERIFY2(attempts.size() == 4 && attempts.at(1).startsWith("Upload [TRANSFER]: *** Failed  "), qPrintable(attempts.join('\n')));
    QCOMPARE(attempts.at(3), QStringLiteral("Upload [TRANSFER]: Transferring whole, the source changed  up.bin"));
    QVERIFY(server.fileContent("up.bin") == data.left(100000));
    QCOMPARE(readFile(f.jobPath()), Finished);
    QVERIFY(!QFile::exists(local));
}

void tst_TransferRun::textIsNeverResumed_data()
{
    QTest::addColumn<bool>("upload");
    QTest::newRow("download") << false;
    QTest::newRow("upload") << true;
}

// Offsets differ between the two line-end forms: a text transfer cut part-way goes whole again.
void tst_TransferRun::textIsNeverResumed()
{
    QFETCH(bool, upload);
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    RunFixture f;
    // The network's form with CR LF, the local one with LF.
    const QByteArray text = QByteArray("a line of text\r\n").repeated(10000);
    const QByteArray localText = QByteArray("a line of text\n").repeated(10000);
    const QString local = f.path(QStringLiteral("in/notes.txt"));
    QVERIFY(upload ? writeFile(local, localText) : writeFile(server.filePath("notes.txt"), text));
    server.closeDataAfter(60000);
    server.finalReply(upload ? "STOR" : "RETR", "426 Connection closed; transfer aborted.");
    int transfers = 0;
    connect(&server, &FakeFtpServer::commandReceived, &server, [&](const QString &line) {
        if ((line.startsWith("STOR") || line.startsWith("RETR")) && ++transfers == 2)
            server.clearFaults();
    });
    const QString files = upload ? QStringLiteral("[Files]\r\nType=1\r\nNum=1\r\nFile1=%1\r\nTransType1=1\r\n").arg(local)
                                 : QStringLiteral("[Files]\r\nNum=1\r\nFile1=notes.txt\r\nDest1=%1\r\nTransType1=1\r\n").arg(f.path("in"));
    f.runJob(port, files);

    if (upload)
        QCOMPARE(server.fileContent("notes.txt"), text);
    else
        QCOMPARE(readFile(local), localText);
    QCOMPARE(readFile(f.jobPath()), Finished);
    const QStringList commands = server.commands();
    QCOMPARE(commands.filter(QRegularExpression("^(REST|APPE)")), QStringList());
    QCOMPARE(commands.filter(upload ? "STOR notes.txt" : "RETR notes.txt").size(), 2);
    // Its size is asked only once it moved whole, in binary type.
    QCOMPARE(commands.filter(QRegularExpression("^(TYPE|SIZE)")).mid(1),
             (QStringList{"TYPE I", "SIZE notes.txt", "TYPE A"}));
}

void tst_TransferRun::oneDestination_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<QString>("files"); // %1: the local folder
    QTest::addColumn<QString>("error"); // %1: the local folder; empty: the file is transferred once

    QTest::newRow("download-two-sources")
        << false << "Num=2\r\nFile1=/a/report.txt\r\nDest1=%1\r\nFile2=/b/report.txt\r\nDest2=%1\r\n"
        << "/a/report.txt and /b/report.txt both go to %1/report.txt";
    QTest::newRow("download-same-source-twice")
        << false << "Num=2\r\nFile1=/a/*.txt\r\nDest1=%1\r\nFile2=/a/report.txt\r\nDest2=%1/\r\n" << QString();
    QTest::newRow("upload-two-sources")
        << true << "Type=1\r\nNum=2\r\nFile1=%1/a/report.txt\r\nDest1=/in\r\nFile2=%1/b/*.txt\r\nDest2=/in\r\n"
        << "%1/a/report.txt and %1/b/report.txt both go to /in/report.txt";
    QTest::newRow("upload-same-source-twice")
        << true << "Type=1\r\nNum=2\r\nFile1=%1/a/*.txt\r\nDest1=/in\r\nFile2=%1/a/../a/report.txt\r\nDest2=/in\r\n"
        << QString();
}

// Two items for one destination: from two sources they end the run before the first transfer, from
// one source the file goes once.
void tst_TransferRun::oneDestination()
{
    QFETCH(bool, upload);
    QFETCH(QString, files);
    QFETCH(QString, error);

    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    server.makeDirectory("in");
    RunFixture f;
    const QString folder = upload ? f.path("out") : f.path("in");
    for (const QString &name : {QStringLiteral("a/report.txt"), QStringLiteral("b/report.txt")})
        QVERIFY(upload ? writeFile(folder + QLatin1Char('/') + name, name.toUtf8()) : writeFile(server.filePath(name), name.toUtf8()));
    f.runJob(port, QStringLiteral("Remove Source=1\r\n[Files]\r\n") + files.arg(folder));

    const QStringList transfers = server.commands().filter(QRegularExpression("^(RETR|STOR|APPE) "));
    const QString b = upload ? folder + QStringLiteral("/b/report.txt") : server.filePath("b/report.txt");
    QVERIFY(QFile::exists(b));
    if (!error.isEmpty()) {
        QVERIFY(transfers.isEmpty());
        QVERIFY(f.logLines().contains(dateTimeText(RunFixture::Moment) + " [TRANSFER]: Transfer error: " + error.arg(folder)));
        QCOMPARE(readFile(f.jobPath()), QByteArray("<missing>"));
        QVERIFY(QFile::exists(upload ? folder + QStringLiteral("/a/report.txt") : server.filePath("a/report.txt")));
        return;
    }
    QCOMPARE(transfers.size(), 1);
    QCOMPARE(upload ? server.fileContent("in/report.txt") : readFile(folder + QStringLiteral("/report.txt")), QByteArray("a/report.txt"));
    QCOMPARE(readFile(f.jobPath()), Finished);
}

void tst_TransferRun::invalidUploadName_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("carriage-return") << QStringLiteral("inj\rDELE victim.txt");
    QTest::newRow("escape") << QStringLiteral("bell\x07.txt");
    QTest::newRow("dot-dot") << QStringLiteral("..");
    QTest::newRow("empty") << QString();
}

// A single named upload whose remote name cannot be one ends the run before anything is sent.
void tst_TransferRun::invalidUploadName()
{
    QFETCH(QString, name);
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    server.putFile("victim.txt", "keep");
    RunFixture f;
    const QString local = f.path("out/") + name;
    if (!name.isEmpty() && name != QLatin1String(".."))
        QVERIFY(writeFile(local, "payload"));
    f.runJob(port, QStringLiteral("[Files]\r\nType=1\r\nNum=1\r\nFile1=%1\r\n").arg(local));

    QCOMPARE(server.commands(), QStringList({"USER bob", "PASS secret", "FEAT", "QUIT"}));
    QVERIFY(f.logLines().contains(dateTimeText(RunFixture::Moment) + " [TRANSFER]: Transfer error: Not a usable file name: \""
                                  + f.path("out/") + QString(name).replace(QRegularExpression("[\\x00-\\x1f]"), "?") + '"'));
    QCOMPARE(readFile(f.jobPath()), QByteArray("<missing>"));
    QCOMPARE(server.fileContent("victim.txt"), QByteArray("keep"));
}

// Local files a pattern matches whose names cannot be sent are left out with a log line; the others go.
void tst_TransferRun::uploadPatternLeavesOutUnusableNames()
{
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    server.putFile("victim.txt", "keep");
    RunFixture f;
    QVERIFY(writeFile(f.path("out/a.txt"), "aaa"));
    QVERIFY(writeFile(f.path("out/inj\r\nDELE victim.txt"), "payload"));
    QVERIFY(writeFile(f.path("out/bell\x07.txt"), "payload"));
    f.runJob(port, QStringLiteral("[Files]\r\nType=1\r\nNum=1\r\nFile1=%1\r\n").arg(f.path("out/*.txt")));

    const QStringList lines = f.logLines();
    for (const QString &name : {QStringLiteral("bell?.txt"), QStringLiteral("inj??DELE victim.txt")})
        QVERIFY2(lines.contains("Debug: left out, not a usable file name: \"" + f.path("out/") + name + '"'), qPrintable(name));
    QCOMPARE(server.commands().filter(QRegularExpression("^(STOR|APPE|DELE)")), QStringList({"STOR a.txt"}));
    QCOMPARE(server.fileContent("a.txt"), QByteArray("aaa"));
    QCOMPARE(server.fileContent("victim.txt"), QByteArray("keep"));
    QCOMPARE(f.jobMark(), Finished);
}

// A server's text shows its control characters as '?' in the run's own lines and in the replies logged.
void tst_TransferRun::logShowsControlCharacters()
{
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    server.putFile("a.bin", "aaa");
    server.replyTimes("RETR", 1, "550 No\rDELE a.bin\x1b");
    RunFixture f;
    f.runJob(port, QStringLiteral("[Files]\r\nNum=1\r\nFile1=a.bin\r\nDest1=%1\r\n").arg(f.path("in")));

    QCOMPARE(f.attemptLines().value(1), QStringLiteral("Download [TRANSFER]: *** Failed  550 No?DELE a.bin?"));
    QCOMPARE(readFile(f.path("in/a.bin")), QByteArray("aaa"));
    // Nor does the reply's own line: the log holds no control character but its line ends.
    const QString log = QString::fromUtf8(readFile(f.path("transfer.log")));
    QVERIFY(log.contains(QStringLiteral(" [TRANSFER]: 550 No?DELE a.bin?\r\n\r\n")));
    QCOMPARE(QString(log).remove(QStringLiteral("\r\n")).indexOf(QRegularExpression(QStringLiteral("[\\x00-\\x1f]"))), -1);
}

void tst_TransferRun::jobValues_data()
{
    QTest::addColumn<QString>("ftp");    // %1: the server's port, %2: that port + 65536
    QTest::addColumn<int>("timeout");    // the client's after the run
    QTest::addColumn<QString>("error");  // the connect error (%2 as above); empty: the file arrives

    QTest::newRow("timeout-0") << "Port=%1\r\nTimeOut=0\r\n" << 60000 << QString();
    QTest::newRow("timeout-negative") << "Port=%1\r\nTimeOut=-5\r\n" << 60000 << QString();
    QTest::newRow("timeout-set") << "Port=%1\r\nTimeOut=2500\r\n" << 2500 << QString();
    QTest::newRow("port-beyond-range") << "Port=%2\r\n" << 60000 << "Invalid port %2";
    QTest::newRow("port-0") << "Port=0\r\n" << 60000 << "Invalid port 0";
    QTest::newRow("proxy-port-beyond-range") << "Port=%1\r\nProxy=127.0.0.1\r\nProxyPort=%2\r\n" << 60000
                                             << "Invalid proxy port %2";
    QTest::newRow("connections-1") << "Port=%1\r\nConnections=1\r\n" << 60000 << QString();
    QTest::newRow("connections-9") << "Port=%1\r\nConnections=9\r\n" << 60000 << "[FTP] Connections=9: not understood, use a number from 1 to 8";
    QTest::newRow("connections-word") << "Port=%1\r\nConnections=two\r\n" << 60000
                                      << "[FTP] Connections=two: not understood, use a number from 1 to 8";
}

// TimeOut of 0 or less is the default; a port beyond the range (which would wrap onto the
// server's) fails the connect before any connection is made.
void tst_TransferRun::jobValues()
{
    QFETCH(QString, ftp);
    QFETCH(int, timeout);
    QFETCH(QString, error);
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    server.putFile("a.bin", "aaa");
    RunFixture f;
    const QString beyond = QString::number(port + 65536);
    QFile job(f.jobPath());
    QVERIFY(job.open(QIODevice::WriteOnly));
    job.write((QStringLiteral("[FTP]\r\nHost=127.0.0.1\r\nUserID=bob\r\nPassword=secret\r\n")
               + ftp.replace(QStringLiteral("%1"), QString::number(port)).replace(QStringLiteral("%2"), beyond)
               + QStringLiteral("[Files]\r\nNum=1\r\nFile1=a.bin\r\nDest1=%1\r\n").arg(f.path("in")))
                  .toUtf8());
    job.close();
    f.run.run(f.jobPath());

    QCOMPARE(f.ftp.timeout(), timeout);
    if (error.isEmpty()) {
        QCOMPARE(readFile(f.path("in/a.bin")), QByteArray("aaa"));
        QCOMPARE(readFile(f.jobPath()), Finished);
        return;
    }
    QCOMPARE(server.connectionCount(), 0);
    QVERIFY2(f.logLines().contains(dateTimeText(RunFixture::Moment) + " [TRANSFER]: Connect error: " + error.replace(QStringLiteral("%2"), beyond)),
             qPrintable(f.logLines().join('\n')));
    QVERIFY(!QFile::exists(f.jobPath()));
}

void tst_TransferRun::maxTries_data()
{
    QTest::addColumn<QString>("maxTries");  // the [FTP] key's line
    QTest::addColumn<int>("refusals");      // RETR refused that often before the file comes
    QTest::addColumn<QStringList>("ending"); // the attempt lines after the first failure
    QTest::addColumn<bool>("arrives");

    const QString failed = QStringLiteral("Download [TRANSFER]: *** Failed  550 No such file");
    QTest::newRow("given-up") << "MaxTries=2\r\n" << 1000
                              << QStringList{"Download [TRANSFER]: Try nr. 1  a.bin", failed,
                                             "Download [TRANSFER]: *** Given up after 2 tries  a.bin"}
                              << false;
    QTest::newRow("one-try") << "MaxTries=1\r\n" << 1000
                             << QStringList{"Download [TRANSFER]: *** Given up after 1 try  a.bin"} << false;
    QTest::newRow("arrives-at-last-try") << "MaxTries=3\r\n" << 2
                                         << QStringList{"Download [TRANSFER]: Try nr. 1  a.bin", failed,
                                                        "Download [TRANSFER]: Try nr. 2  a.bin"}
                                         << true;
    const QStringList third{"Download [TRANSFER]: Try nr. 1  a.bin", failed, "Download [TRANSFER]: Try nr. 2  a.bin",
                            failed, "Download [TRANSFER]: Try nr. 3  a.bin"};
    QTest::newRow("absent-unlimited") << QString() << 2 << third.mid(0, 3) << true;
    QTest::newRow("zero-unlimited") << "MaxTries=0\r\n" << 3 << third << true;
    QTest::newRow("negative-unlimited") << "MaxTries=-2\r\n" << 3 << third << true;
}

// A file that keeps failing is given up after MaxTries attempts: the run ends there, without the
// mark; the file after it is never tried. Without the key the attempts never end.
void tst_TransferRun::maxTries()
{
    QFETCH(QString, maxTries);
    QFETCH(int, refusals);
    QFETCH(QStringList, ending);
    QFETCH(bool, arrives);

    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    server.putFile("a.bin", "aaa");
    server.putFile("b.bin", "bbb");
    server.replyTimes("RETR", refusals, "550 No such file");

    RunFixture f;
    f.runJob(port, maxTries + QStringLiteral("[Files]\r\nNum=2\r\nFile1=a.bin\r\nDest1=%1\r\nFile2=b.bin\r\nDest2=%1\r\n")
                                  .arg(f.path("in")));

    const QStringList attempts = f.attemptLines();
    QCOMPARE(attempts.mid(0, 2), QStringList({"Download [TRANSFER]: a.bin -> " + f.path("in") + "/a.bin (3 bytes)",
                                              "Download [TRANSFER]: *** Failed  550 No such file"}));
    QCOMPARE(attempts.mid(2, ending.size()), ending);
    QCOMPARE(f.pauses.size(), ending.filter(QStringLiteral("Try nr.")).size());
    QCOMPARE(readFile(f.path("in/a.bin")), arrives ? QByteArray("aaa") : QByteArray("<missing>"));
    QCOMPARE(readFile(f.path("in/b.bin")), arrives ? QByteArray("bbb") : QByteArray("<missing>"));
    QCOMPARE(f.jobMark(), arrives ? Finished : QByteArray("<missing>"));
    QCOMPARE(server.commands().count(QStringLiteral("RETR b.bin")), arrives ? 1 : 0);
}

void tst_TransferRun::destinationFolder_data()
{
    QTest::addColumn<QString>("dest"); // below the fixture's folder
    QTest::addColumn<bool>("creatable");
    QTest::newRow("missing-with-parents") << "new/deeper/in" << true;
    QTest::newRow("below-a-file") << "file.txt/in" << false;
}

// A download's missing local folder is made before its first file; a folder that cannot be made
// ends the run before anything is fetched, without the mark.
void tst_TransferRun::destinationFolder()
{
    QFETCH(QString, dest);
    QFETCH(bool, creatable);
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    server.putFile("pub/a.txt", "aaa");
    server.putFile("pub/b.txt", "bbb");

    RunFixture f;
    QVERIFY(writeFile(f.path("file.txt"), "a file, not a folder"));
    f.runJob(port, QStringLiteral("MaxTries=2\r\n[Files]\r\nNum=1\r\nFile1=/pub/*.txt\r\nDest1=%1\r\n").arg(f.path(dest)));

    QCOMPARE(readFile(f.path(dest + "/a.txt")), creatable ? QByteArray("aaa") : QByteArray("<missing>"));
    QCOMPARE(readFile(f.path(dest + "/b.txt")), creatable ? QByteArray("bbb") : QByteArray("<missing>"));
    QCOMPARE(f.jobMark(), creatable ? Finished : QByteArray("<missing>"));
    QVERIFY(f.pauses.isEmpty());
    if (!creatable) {
        QVERIFY(f.logLines().contains(dateTimeText(RunFixture::Moment) + " [TRANSFER]: Transfer error: Cannot create folder "
                                      + f.path(dest)));
        QCOMPARE(server.commands().filter(QStringLiteral("RETR")), QStringList());
    }
}

// What the listing names besides files: folders, a recursive listing's other folders, and names
// that cannot be files here ("." and ".." as files, control characters) are never items; links are.
void tst_TransferRun::listedNames()
{
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    server.putFile("pub/a.txt", "aaa");
    server.putFile("pub/link.txt", "linked");
    server.setListing("-rw-r--r--   1 ftp      ftp             3 Jan 05 10:22 a.txt\r\n"
                      "drwxr-xr-x   2 ftp      ftp          4096 Jan 05 10:22 folder.txt\r\n"
                      "lrwxrwxrwx   1 ftp      ftp             5 Jan 05 10:22 link.txt -> a.txt\r\n"
                      "-rw-r--r--   1 ftp      ftp             1 Jan 05 10:22 .\r\n"
                      "-rw-r--r--   1 ftp      ftp             1 Jan 05 10:22 ..\r\n"
                      "-rw-r--r--   1 ftp      ftp             1 Jan 05 10:22 evil\rDELE a.txt\r\n"
                      "-rw-r--r--   1 ftp      ftp             1 Jan 05 10:22 bell\x07.txt\r\n"
                      "\r\n"
                      "folder.txt:\r\n"
                      "-rw-r--r--   1 ftp      ftp             5 Jan 05 10:22 inner.txt\r\n");

    RunFixture f;
    f.runJob(port, QStringLiteral("MaxTries=2\r\n[Files]\r\nNum=1\r\nFile1=/pub/*\r\nDest1=%1\r\n").arg(f.path("in")));

    QStringList debug;
    for (const QString &line : f.logLines()) {
        if (line.startsWith(QLatin1String("Debug: ")))
            debug << line;
    }
    const QString in = f.path("in");
    QCOMPARE(debug.mid(3), QStringList({
        "Debug: a.txt (3)  " + in + "/a.txt",
        "Debug: link.txt (size unknown)  " + in + "/link.txt",
        "Debug: left out, not a usable file name: \".\"",
        "Debug: left out, not a usable file name: \"..\"",
        "Debug: left out, not a usable file name: \"evil?DELE a.txt\"",
        "Debug: left out, not a usable file name: \"bell?.txt\"",
    }));
    QCOMPARE(readFile(in + "/a.txt"), QByteArray("aaa"));
    QCOMPARE(readFile(in + "/link.txt"), QByteArray("linked"));
    QCOMPARE(f.jobMark(), Finished);
    QCOMPARE(server.commands().filter(QStringLiteral("RETR")), QStringList({"RETR a.txt", "RETR link.txt"}));
}

// A listed name longer than the local folder takes is left out with one line when the run lists,
// never tried; the run transfers the others and finishes as with any other name left out.
void tst_TransferRun::tooLongListedName()
{
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    server.putFile("pub/a.txt", "aaa");
    const QByteArray longName(300, 'n');
    server.setListing("-rw-r--r--   1 ftp      ftp             1 Jan 05 10:22 " + longName + "\r\n"
                      "-rw-r--r--   1 ftp      ftp             3 Jan 05 10:22 a.txt\r\n");

    RunFixture f;
    f.runJob(port, QStringLiteral("MaxTries=3\r\n[Files]\r\nNum=1\r\nFile1=/pub/*\r\nDest1=%1\r\n").arg(f.path("in")));

    QCOMPARE(f.logLines().filter(QStringLiteral("too long")),
             QStringList(QStringLiteral("Download [TRANSFER]: Left out, the name is too long for the destination (300 bytes, at most 255): \"")
                         + QString::fromLatin1(longName) + QLatin1Char('"')));
    QCOMPARE(readFile(f.path("in/a.txt")), QByteArray("aaa"));
    QCOMPARE(server.commands().filter(QStringLiteral("RETR")), QStringList({"RETR a.txt"}));
    QCOMPARE(f.jobMark(), Finished);
}

void tst_TransferRun::unusableSingleName_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("shown");
    QTest::newRow("dot") << "/pub/." << "\".\"";
    QTest::newRow("dot-dot") << "/pub/.." << "\"..\"";
    QTest::newRow("empty") << "/pub/" << "\"\"";
    QTest::newRow("control") << "/pub/a\tb" << "\"a?b\"";
}

// A named download that cannot be a file ends the run before anything is listed or fetched.
void tst_TransferRun::unusableSingleName()
{
    QFETCH(QString, file);
    QFETCH(QString, shown);
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    server.putFile("pub/a.txt", "aaa");

    RunFixture f;
    f.runJob(port, QStringLiteral("[Files]\r\nNum=2\r\nFile1=/pub/a.txt\r\nDest1=%1\r\nFile2=%2\r\nDest2=%1\r\n")
                       .arg(f.path("in"), file));

    QVERIFY(f.logLines().contains(dateTimeText(RunFixture::Moment) + " [TRANSFER]: Transfer error: Not a usable file name: " + shown));
    QCOMPARE(f.attemptLines(), QStringList());
    QCOMPARE(server.commands().filter(QStringLiteral("RETR")), QStringList());
    QCOMPARE(f.jobMark(), QByteArray("<missing>"));
}

void tst_TransferRun::finalName_data()
{
    QTest::addColumn<QString>("before"); // what lies at the final name: a file, or a link to "aside"
    QTest::addColumn<bool>("fails");
    QTest::newRow("older-copy-kept") << "file" << true;
    QTest::newRow("older-copy-replaced") << "file" << false;
    QTest::newRow("link-to-file") << "link-to-file" << false;
    QTest::newRow("dangling-link") << "dangling-link" << false;
    QTest::newRow("link-to-folder") << "link-to-folder" << false;
}

// A download never writes to its final name: a failed one leaves the older copy whole and its
// partial data under the temporary name; an arrived one replaces a link there, never following it.
void tst_TransferRun::finalName()
{
    QFETCH(QString, before);
    QFETCH(bool, fails);
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    const QByteArray data = pattern(200000, 3);
    server.putFile("in/f.bin", data);
    RunFixture f;
    const QString final = f.path("in/f.bin");
    const QString aside = f.path("aside");
    if (before == QLatin1String("file"))
        QVERIFY(writeFile(final, "older copy"));
    else
        QVERIFY(QFile::link(aside, final));
    if (before == QLatin1String("link-to-file"))
        QVERIFY(writeFile(aside, "secret"));
    if (before == QLatin1String("link-to-folder"))
        QVERIFY(QDir().mkdir(aside));
    if (fails) {
        server.closeDataAfter(100000);
        server.finalReply("RETR", Aborted);
    }
    f.runJob(port, (fails ? QStringLiteral("MaxTries=1\r\n") : QString()) + oneFile(false, f.path("in")));

    const QStringList parts = partFiles(f.path("in"));
    if (fails) {
        QCOMPARE(readFile(final), QByteArray("older copy"));
        QCOMPARE(parts.size(), 1);
        QVERIFY(readFile(f.path("in/") + parts.first()) == data.left(100000));
        QCOMPARE(f.jobMark(), QByteArray("<missing>"));
        return;
    }
    QVERIFY(!QFileInfo(final).isSymLink());
    QVERIFY(readFile(final) == data);
    QCOMPARE(parts, QStringList());
    QCOMPARE(f.jobMark(), Finished);
    if (before == QLatin1String("link-to-file"))
        QCOMPARE(readFile(aside), QByteArray("secret"));
    else if (before == QLatin1String("dangling-link"))
        QVERIFY(!QFileInfo::exists(aside));
    else if (before == QLatin1String("link-to-folder"))
        QVERIFY(QFileInfo(aside).isDir() && QDir(aside).isEmpty());
}

void tst_TransferRun::sourceReplaced_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<bool>("tempUpload");
    QTest::addColumn<int>("size"); // of the source after the first attempt; 0: unchanged
    // The first attempt takes size and time from an MLSD listing, the retry from SIZE and MDTM.
    QTest::addColumn<bool>("listed");
    for (const bool upload : {false, true}) {
        const QString direction = upload ? QStringLiteral("upload-") : QStringLiteral("download-");
        const auto row = [&](const char *name) -> QTestData & {
            return QTest::newRow(qPrintable(direction + QLatin1String(name))) << upload << false;
        };
        row("unchanged") << 0 << false;
        row("larger") << 300000 << false;
        row("same-size") << 200000 << false;
        row("smaller") << 150000 << false;
    }
    QTest::newRow("upload-temporary-unchanged") << true << true << 0 << false;
    QTest::newRow("upload-temporary-same-size") << true << true << 200000 << false;
    QTest::newRow("download-listed-unchanged") << false << false << 0 << true;
    QTest::newRow("download-listed-same-size") << false << false << 200000 << true;
}

// The source changes between a cut attempt and the retry: the retry sends it whole, never its new
// tail behind the old head; an unchanged source is continued.
void tst_TransferRun::sourceReplaced()
{
    QFETCH(bool, upload);
    QFETCH(bool, tempUpload);
    QFETCH(int, size);
    QFETCH(bool, listed);
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    if (listed)
        server.reply("FEAT", "211-Features:\r\n MLST type*;size*;modify*;\r\n211 End");
    RunFixture f;
    const QString local = f.path("in/f.bin");
    const QString source = upload ? local : server.filePath("in/f.bin");
    QVERIFY(writeFile(source, pattern(200000, 5)));
    server.makeDirectory("in");
    server.closeDataAfter(100000);
    server.finalReply(upload ? "STOR" : "RETR", Aborted);
    const QByteArray current = size > 0 ? pattern(size, 6) : pattern(200000, 5);
    connect(&f.run, &TransferRun::statusText, &f.run, [&](const QString &text) {
        if (text != QLatin1String("Retrying in 10 seconds..."))
            return;
        server.clearFaults();
        if (size > 0)
            QVERIFY(replaceFile(source, current));
    });
    f.runJob(port, QStringLiteral("Remove Source=1\r\nMaxTries=3\r\n") + (tempUpload ? QStringLiteral("TempUpload=1\r\n") : QString())
                       + oneFile(upload, f.path("in")));

    const QString dir = upload ? QStringLiteral("Upload") : QStringLiteral("Download");
    const QString decision = size > 0 ? dir + " [TRANSFER]: Transferring whole, the source changed  f.bin"
                                      : dir + " [TRANSFER]: Resuming at 100000 bytes  f.bin";
    const QStringList attempts = f.attemptLines();
    QCOMPARE(attempts.mid(2), QStringList({dir + " [TRANSFER]: Try nr. 1  f.bin", decision}));
    QVERIFY((upload ? server.fileContent("in/f.bin") : readFile(local)) == current);
    QCOMPARE(f.jobMark(), Finished);
    QVERIFY(!QFileInfo::exists(source));
    QCOMPARE(upload ? partFiles(server.filePath("in")) : partFiles(f.path("in")), QStringList());
    if (listed) {
        const QStringList commands = server.commands();
        const QStringList first = commands.mid(0, commands.indexOf(QStringLiteral("RETR f.bin")));
        QCOMPARE(first.filter(QRegularExpression("^(MLSD|SIZE|MDTM)")), QStringList{"MLSD"});
    }
}

void tst_TransferRun::leftoverOfEarlierRun_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<bool>("changed"); // the source changed between the two runs
    QTest::addColumn<bool>("foreign"); // the partial's bytes were replaced by others, its length and name kept
    QTest::addColumn<QStringList>("decisions");
    // REST, RANG and HASH commands, and APPE without its name, HASH without its argument
    QTest::addColumn<QStringList>("restarts");
    QTest::addColumn<QByteArray>("feat");
    const QString resumed = QStringLiteral("Download [TRANSFER]: Resuming at 100000 bytes  f.bin");
    // Resumed 64 KiB before the partial's end: the overlap is compared.
    const QString rest = QStringLiteral("REST %1").arg(100000 - 65536);
    QTest::newRow("download-same-source") << false << false << false << QStringList{resumed} << QStringList{rest} << QByteArray();
    QTest::newRow("download-other-source")
        << false << true << false
        << QStringList{"Download [TRANSFER]: Transferring whole, the partial file belongs to another source  f.bin"}
        << QStringList() << QByteArray();
    QTest::newRow("download-foreign-bytes")
        << false << false << true
        << QStringList{resumed, "Download [TRANSFER]: Transferring whole, the partial file differs from the source  f.bin"}
        << QStringList{rest} << QByteArray();
    QTest::newRow("upload-same-source") << true << false << false
                                        << QStringList{"Upload [TRANSFER]: Resuming at 100000 bytes  f.bin"}
                                        << QStringList{"APPE"} << QByteArray();
    // A server that hashes a range: the partial's last 64 KiB are compared before the append.
    const QByteArray ranged = "211-Features:\r\n HASH SHA-256*\r\n RANG STREAM\r\n211 End";
    const QStringList kept{QStringLiteral("RANG %1 99999").arg(100000 - 65536), "HASH", "RANG 1 0"};
    // The last HASH: of the final name once renamed, before the source goes.
    QTest::newRow("upload-same-source-ranged-hash") << true << false << false
                                                    << QStringList{"Upload [TRANSFER]: Resuming at 100000 bytes  f.bin"}
                                                    << kept + QStringList{"APPE", "HASH", "HASH"} << ranged;
    QTest::newRow("upload-foreign-bytes-ranged-hash")
        << true << false << true
        << QStringList{"Upload [TRANSFER]: Transferring whole, the partial file differs from the source  f.bin"}
        << kept + QStringList{"HASH", "HASH"} << ranged;
}

// A run given up mid-file leaves its temporary file; the next run continues it when it belongs to the
// same source and its last bytes are the source's (a download's overlap; an upload's by the server's
// hash of that range, where it hashes ranges); otherwise it removes it and starts from zero.
void tst_TransferRun::leftoverOfEarlierRun()
{
    QFETCH(bool, upload);
    QFETCH(bool, changed);
    QFETCH(bool, foreign);
    QFETCH(QStringList, decisions);
    QFETCH(QStringList, restarts);
    QFETCH(QByteArray, feat);
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    server.makeDirectory("in");
    QTemporaryDir shared;
    const QString local = shared.filePath("f.bin");
    const QString source = upload ? local : server.filePath("in/f.bin");
    QVERIFY(writeFile(source, pattern(200000, 9)));
    server.closeDataAfter(100000);
    server.finalReply(upload ? "STOR" : "RETR", Aborted);
    const QString job = QStringLiteral("Remove Source=1\r\nTempUpload=1\r\nMaxTries=1\r\n") + oneFile(upload, shared.path());
    {
        RunFixture first;
        first.runJob(port, job);
        QCOMPARE(first.jobMark(), QByteArray("<missing>"));
    }
    const QString partFolder = upload ? server.filePath("in") : shared.path();
    const QStringList parts = partFiles(partFolder);
    QCOMPARE(parts.size(), 1);
    if (foreign) {
        const QString part = partFolder + QLatin1Char('/') + parts.first();
        QCOMPARE(QFileInfo(part).size(), 100000);
        QVERIFY(writeFile(part, pattern(100000, 11)));
    }
    server.clearFaults();
    server.clearCommands();
    if (!feat.isEmpty())
        server.reply("FEAT", feat);
    const QByteArray current = changed ? pattern(200000, 10) : pattern(200000, 9);
    if (changed)
        QVERIFY(replaceFile(source, current));

    RunFixture second;
    second.runJob(port, job);
    QCOMPARE(second.attemptLines().mid(1, decisions.size()), decisions);
    QVERIFY((upload ? server.fileContent("in/f.bin") : readFile(local)) == current);
    QCOMPARE(partFiles(partFolder), QStringList());
    QCOMPARE(second.jobMark(), Finished);
    QStringList sent = server.commands().filter(QRegularExpression("^(REST|APPE|RANG|HASH) "));
    sent.replaceInStrings(QRegularExpression("^(APPE|HASH) .*"), QStringLiteral("\\1"));
    QCOMPARE(sent, restarts);
}

void tst_TransferRun::restartRefused_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<bool>("tempUpload");
    QTest::newRow("download-rest") << false << false;
    QTest::newRow("upload-appe") << true << false;
    QTest::newRow("upload-appe-temporary") << true << true;
}

// REST or APPE refused: the file goes whole at once, and the connection never asks for a restart
// again (the second cut file goes whole without asking).
void tst_TransferRun::restartRefused()
{
    QFETCH(bool, upload);
    QFETCH(bool, tempUpload);
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    server.makeDirectory("in");
    RunFixture f;
    const QByteArray data = pattern(200000, 11);
    const QString local = f.path("in/f.bin");
    QVERIFY(upload ? writeFile(local, data) : writeFile(server.filePath("in/f.bin"), data));
    const QByteArray verb = upload ? "STOR" : "RETR";
    const QByteArray restart = upload ? "APPE" : "REST";
    server.reply(restart, "502 Command not implemented");
    server.closeDataAfter(100000);
    server.finalReply(verb, Aborted);
    // The first two transfers are cut.
    int transfers = 0;
    connect(&server, &FakeFtpServer::commandReceived, &server, [&](const QString &line) {
        if (line.startsWith(QLatin1String(verb)) && ++transfers == 3) {
            server.closeDataAfter(-1);
            server.finalReply(verb, "226 Transfer complete");
        }
    });
    f.runJob(port, QStringLiteral("MaxTries=4\r\n") + (tempUpload ? QStringLiteral("TempUpload=1\r\n") : QString())
                       + oneFile(upload, f.path("in")));

    const QString dir = upload ? QStringLiteral("Upload") : QStringLiteral("Download");
    const QString whole = dir + " [TRANSFER]: Transferring whole, restart refused  f.bin";
    QCOMPARE(f.attemptLines().filter(QStringLiteral(" [TRANSFER]: Resuming at 100000 bytes  f.bin")).size(), 1);
    QCOMPARE(f.attemptLines().count(whole), 2);
    QCOMPARE(server.commands().filter(QRegularExpression(QLatin1String("^") + QLatin1String(restart))).size(), 1);
    QCOMPARE(transfers, 3);
    QVERIFY((upload ? server.fileContent("in/f.bin") : readFile(local)) == data);
    QCOMPARE(f.jobMark(), Finished);
}

void tst_TransferRun::uploadSources_data()
{
    QTest::addColumn<QString>("file");     // the entry, below the fixture's folder
    QTest::addColumn<QStringList>("sent"); // the STOR commands
    QTest::addColumn<QString>("line");     // a log line, %1: the fixture's folder
    QTest::addColumn<bool>("mark");
    QTest::newRow("link-among-matches") << "out/*.txt" << QStringList{"STOR a.txt"}
                                        << "Debug: left out, a symbolic link: \"%1/out/b.txt\"" << true;
    QTest::newRow("named-link") << "out/b.txt" << QStringList{"STOR b.txt"} << "Upload [TRANSFER]: %1/out/b.txt -> b.txt (6 bytes)"
                                << true;
    QTest::newRow("missing-folder") << "gone/*.txt" << QStringList()
                                    << dateTimeText(RunFixture::Moment) + " [TRANSFER]: Transfer error: Folder not found: %1/gone"
                                    << false;
}

// An upload pattern leaves out the links it matches, a single named link is sent as named, and a
// pattern's folder that is not there ends the run without the mark.
void tst_TransferRun::uploadSources()
{
    QFETCH(QString, file);
    QFETCH(QStringList, sent);
    QFETCH(QString, line);
    QFETCH(bool, mark);
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    RunFixture f;
    QVERIFY(writeFile(f.path("out/a.txt"), "aaa"));
    QVERIFY(writeFile(f.path("secret.txt"), "secret"));
    QVERIFY(QFile::link(f.path("secret.txt"), f.path("out/b.txt")));
    f.runJob(port, QStringLiteral("[Files]\r\nType=1\r\nNum=1\r\nFile1=%1\r\n").arg(f.path(file)));

    QVERIFY2(f.logLines().contains(line.arg(f.dir.path())), qPrintable(f.logLines().join('\n')));
    QCOMPARE(server.commands().filter(QRegularExpression("^(STOR|APPE) ")), sent);
    QCOMPARE(f.jobMark(), mark ? Finished : QByteArray("<missing>"));
    if (sent.contains(QStringLiteral("STOR b.txt")))
        QCOMPARE(server.fileContent("b.txt"), QByteArray("secret"));
}

void tst_TransferRun::tempUploadRename_data()
{
    QTest::addColumn<QByteArray>("existing"); // at the final name before; empty: nothing
    QTest::addColumn<QByteArray>("rnto");     // the first RNTO's reply; empty: the server's own
    QTest::addColumn<bool>("lostReply");      // the connection drops in place of the first RNTO's reply
    QTest::addColumn<QStringList>("commands");

    const QStringList renamed{"STOR .f.bin.TAG.part", "RNFR .f.bin.TAG.part", "RNTO f.bin"};
    QTest::newRow("fresh") << QByteArray() << QByteArray() << false << renamed;
    QTest::newRow("onto-existing") << QByteArray("older") << QByteArray() << false << renamed;
    QTest::newRow("onto-existing-refused")
        << QByteArray("older") << QByteArray("553 Rename failed: file exists") << false
        << QStringList{"STOR .f.bin.TAG.part", "RNFR .f.bin.TAG.part", "RNTO f.bin", "DELE f.bin", "RNFR .f.bin.TAG.part",
                       "RNTO f.bin"};
    QTest::newRow("lost-reply") << QByteArray() << QByteArray() << true << renamed;
}

// TempUpload: the file goes to a temporary name and is renamed onto the final one, replacing what is
// there; a rename whose reply was lost is recognised on the retry as arrived.
void tst_TransferRun::tempUploadRename()
{
    QFETCH(QByteArray, existing);
    QFETCH(QByteArray, rnto);
    QFETCH(bool, lostReply);
    QFETCH(QStringList, commands);
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    server.makeDirectory("in");
    if (!existing.isEmpty())
        server.putFile("in/f.bin", existing);
    if (!rnto.isEmpty())
        server.replyTimes("RNTO", 1, rnto);
    if (lostReply)
        server.closeControlInsteadOfReply("RNTO");
    RunFixture f;
    const QByteArray data = pattern(200000, 12);
    QVERIFY(writeFile(f.path("in/f.bin"), data));
    f.runJob(port, QStringLiteral("Remove Source=1\r\nTempUpload=1\r\nMaxTries=3\r\n") + oneFile(true, f.path("in")));

    QCOMPARE(untagged(server.commands().filter(QRegularExpression("^(STOR|APPE|RNFR|RNTO|DELE) "))), commands);
    QVERIFY(server.fileContent("in/f.bin") == data);
    QCOMPARE(partFiles(server.filePath("in")), QStringList());
    QCOMPARE(f.jobMark(), Finished);
    QVERIFY(!QFileInfo::exists(f.path("in/f.bin")));
    QCOMPARE(f.attemptLines().filter(QStringLiteral("Try nr.")).size(), lostReply ? 1 : 0);
    if (lostReply)
        QCOMPARE(f.attemptLines().last(), QStringLiteral("Upload [TRANSFER]: Renamed before, the reply was lost  f.bin"));
}

void tst_TransferRun::durableOrder_data()
{
    QTest::addColumn<bool>("removeSource");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("syncFails");
    QTest::addColumn<QStringList>("events");
    const QStringList two{"a.bin", "b.bin"};
    // The batch: both renamed, one sync, then both sources.
    QTest::newRow("remove-source") << true << two << false
                                   << QStringList{"rename .a.bin.TAG.part -> a.bin", "rename .b.bin.TAG.part -> b.bin",
                                                  "sync file systems", "DELE a.bin", "DELE b.bin"};
    // A file that has no other to wait for is synced on its own.
    QTest::newRow("remove-source-one-file") << true << QStringList{"a.bin"} << false
                                            << QStringList{"sync file .a.bin.TAG.part", "rename .a.bin.TAG.part -> a.bin",
                                                           "sync folder", "DELE a.bin"};
    QTest::newRow("remove-source-sync-fails") << true << two << true
                                              << QStringList{"rename .a.bin.TAG.part -> a.bin", "rename .b.bin.TAG.part -> b.bin",
                                                             "sync file systems failed"};
    QTest::newRow("keep-source") << false << two << false
                                 << QStringList{"rename .a.bin.TAG.part -> a.bin", "rename .b.bin.TAG.part -> b.bin",
                                                "sync file systems"};
}

// A remote source is deleted only once its copy and the rename are on disk; the mark is written only
// once every file of the run is. A sync that fails keeps every source of its batch, and the mark.
void tst_TransferRun::durableOrder()
{
    QFETCH(bool, removeSource);
    QFETCH(QStringList, names);
    QFETCH(bool, syncFails);
    QFETCH(QStringList, events);
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    for (const QString &name : names)
        server.putFile("in/" + name, name.toUtf8());
    RunFixture f;
    f.disk->syncFileSystemsFails = syncFails;
    connect(&server, &FakeFtpServer::commandReceived, &server, [&](const QString &line) {
        if (line.startsWith(QLatin1String("DELE ")))
            f.disk->events << line;
    });
    QByteArray markAtSync;
    f.disk->observed = [&](const QString &event) {
        if (event == QLatin1String("sync file systems"))
            markAtSync = f.jobMark();
    };
    f.runJob(port, QStringLiteral("Remove Source=%1\r\n[Files]\r\nNum=1\r\nFile1=/in/*.bin\r\nDest1=%2\r\n")
                       .arg(removeSource ? 1 : 0)
                       .arg(f.path("in")));

    QCOMPARE(untagged(f.disk->events), events);
    if (!removeSource)
        QCOMPARE(markAtSync, QByteArray("<missing>"));
    QCOMPARE(f.jobMark(), syncFails ? QByteArray("<missing>") : Finished);
    for (const QString &name : names) {
        QCOMPARE(readFile(f.path("in/" + name)), name.toUtf8());
        QCOMPARE(server.fileExists("in/" + name), !removeSource || syncFails);
        if (syncFails)
            QCOMPARE(f.attemptLines().filter(QRegularExpression("^Download \\[TRANSFER\\]: \\*\\*\\* Failed  .+, the source is kept  "
                                                                + QRegularExpression::escape(name) + '$')).size(), 1);
    }
}

void tst_TransferRun::withoutThreads_data()
{
    QTest::addColumn<int>("connections");
    QTest::addColumn<bool>("removeSource");
    QTest::newRow("connections-4") << 4 << false;
    QTest::newRow("batch-sync") << 1 << true;
    QTest::newRow("connections-4-batch-sync") << 4 << true;
}

// Where the system gives no thread, the run goes on without one: the connections that cannot start
// leave their files to the first, and a batch's sync runs in the connection's own thread, before
// its sources go.
void tst_TransferRun::withoutThreads()
{
    QFETCH(int, connections);
    QFETCH(bool, removeSource);
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    const QStringList names{"a.bin", "b.bin", "c.bin"};
    for (const QString &name : names)
        server.putFile("in/" + name, name.toUtf8());
    RunFixture f;
    connect(&server, &FakeFtpServer::commandReceived, &server, [&](const QString &line) {
        if (line.startsWith(QLatin1String("DELE ")))
            f.disk->events << line;
    });
    failThreadCreations(1000);
    const auto threadsAgain = qScopeGuard([] { failThreadCreations(0); });
    f.runJob(port, QStringLiteral("Connections=%1\r\nRemove Source=%2\r\n[Files]\r\nNum=1\r\nFile1=/in/*.bin\r\nDest1=%3\r\n")
                       .arg(connections)
                       .arg(removeSource ? 1 : 0)
                       .arg(f.path("in")));
    failThreadCreations(0);

    QCOMPARE(f.jobMark(), Finished);
    QCOMPARE(f.logLines().filter(QRegularExpression(" \\[TRANSFER\\]: Connection #[2-4] not started: no thread to be had$")).size(),
             connections - 1);
    for (const QString &name : names) {
        QCOMPARE(readFile(f.path("in/" + name)), name.toUtf8());
        QCOMPARE(server.fileExists("in/" + name), !removeSource);
    }
    const QStringList events = untagged(f.disk->events).filter(QRegularExpression("^(sync file systems|DELE )"));
    if (removeSource)
        QCOMPARE(events, QStringList({"sync file systems", "DELE a.bin", "DELE b.bin", "DELE c.bin"}));
}

// A server that does not know MDTM is asked once per connection; the files arrive all the same.
void tst_TransferRun::modificationTimeRefused()
{
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    server.putFile("in/a.bin", "aaa");
    server.putFile("in/b.bin", "bbb");
    server.reply("MDTM", "502 Command not implemented");
    RunFixture f;
    f.runJob(port, QStringLiteral("[Files]\r\nNum=1\r\nFile1=/in/*.bin\r\nDest1=%1\r\n").arg(f.path("in")));

    QCOMPARE(server.commands().filter(QRegularExpression("^(MDTM|RETR) ")), QStringList({"MDTM a.bin", "RETR a.bin", "RETR b.bin"}));
    QCOMPARE(readFile(f.path("in/b.bin")), QByteArray("bbb"));
    QCOMPARE(f.jobMark(), Finished);
}

void tst_TransferRun::minAge_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<bool>("machineListing"); // offered: its modify fact gives the time, else MDTM
    QTest::addColumn<bool>("skip");           // Skip=unchanged looks at the final name first
    QTest::newRow("download-listing-time") << false << true << false;
    QTest::newRow("download-mdtm-time") << false << false << false;
    QTest::newRow("download-mdtm-time-skip") << false << false << true;
    QTest::newRow("upload") << true << false << false;
}

// MinAge=60 against the run's clock: a file modified 10 s before is left for a later run, one an
// hour old is transferred; the left one keeps neither the mark nor the others back. The time MDTM
// told for the age is the one the transfer, and Skip's look, take: it is asked once.
void tst_TransferRun::minAge()
{
    QFETCH(bool, upload);
    QFETCH(bool, machineListing);
    QFETCH(bool, skip);
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    if (machineListing)
        server.reply("FEAT", "211-Features:\r\n MLST type*;size*;modify*;\r\n211 End");
    RunFixture f;
    const QString source = upload ? f.path("out") : server.rootPath() + QStringLiteral("/in");
    QVERIFY(QDir().mkpath(source) && QDir().mkpath(server.rootPath() + QStringLiteral("/in")));
    const qint64 now = RunFixture::Moment.toSecsSinceEpoch();
    for (const auto &[name, age] : {std::pair{"fresh.bin", 10}, std::pair{"old.bin", 3600}}) {
        QVERIFY(writeFile(source + '/' + name, name));
        QVERIFY(setLocalModificationTime(source + '/' + name, now - age));
    }
    const QString options = skip ? QStringLiteral("MinAge=60\r\nSkip=unchanged\r\n") : QStringLiteral("MinAge=60\r\n");
    f.runJob(port, options + (upload ? QStringLiteral("[Files]\r\nType=1\r\nNum=1\r\nFile1=%1/*.bin\r\nDest1=/in\r\n").arg(source)
                                     : QStringLiteral("[Files]\r\nNum=1\r\nFile1=/in/*.bin\r\nDest1=%1\r\n").arg(f.path("in"))));

    const QString direction = upload ? QStringLiteral("Upload") : QStringLiteral("Download");
    QCOMPARE(f.attemptLines().filter(QStringLiteral("Left for a later run")),
             QStringList(direction + QStringLiteral(" [TRANSFER]: Left for a later run, modified 10 s ago  fresh.bin")));
    QCOMPARE(server.commands().filter(QRegularExpression("^(RETR|STOR) ")), QStringList((upload ? "STOR" : "RETR") + QStringLiteral(" old.bin")));
    QCOMPARE(server.commands().count(QStringLiteral("MDTM fresh.bin")), !upload && !machineListing ? 1 : 0);
    QCOMPARE(server.commands().count(QStringLiteral("MDTM old.bin")), !upload && !machineListing ? 1 : 0);
    QCOMPARE(upload ? server.fileContent("in/old.bin") : readFile(f.path("in/old.bin")), QByteArray("old.bin"));
    QCOMPARE(f.logLines().filter(QRegularExpression(" \\[TRANSFER\\]: Left for a later run: 1 file\\(s\\)$")).size(), 1);
    QCOMPARE(f.jobMark(), Finished);
}

// What a kill in the middle of a Remove Source=1 job leaves: some files delivered (with the
// source's time), their sources still there, the rest not yet fetched. The re-run with Skip=unchanged
// fetches only the rest; every source goes, the delivered ones' once their copies are synced.
void tst_TransferRun::reRunAfterKill()
{
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    server.putFile("in/a.bin", "aaa");
    server.putFile("in/b.bin", "bbbb");
    RunFixture killed;
    const QString files = QStringLiteral("[Files]\r\nNum=1\r\nFile1=/in/*.bin\r\nDest1=%1\r\n");
    killed.runJob(port, QStringLiteral("KeepTime=1\r\n") + files.arg(killed.path("in")));
    QCOMPARE(killed.jobMark(), Finished);
    server.putFile("in/c.bin", "ccccc");
    server.clearCommands();

    RunFixture f;
    for (const char *name : {"a.bin", "b.bin"})
        QVERIFY(QFile::copy(killed.path("in/") + name, f.path("in/") + name));
    for (const char *name : {"a.bin", "b.bin"})
        QVERIFY(setLocalModificationTime(f.path("in/") + name, QFileInfo(killed.path("in/") + name).lastModified().toSecsSinceEpoch()));
    f.runJob(port, QStringLiteral("KeepTime=1\r\nSkip=unchanged\r\nRemove Source=1\r\n") + files.arg(f.path("in")));

    QCOMPARE(server.commands().filter(QRegularExpression("^(RETR|DELE) ")), QStringList({"RETR c.bin", "DELE a.bin", "DELE b.bin", "DELE c.bin"}));
    // Each time asked once by Skip's look (the transfer takes it) and once more before the DELE.
    for (const QString name : {"a.bin", "b.bin", "c.bin"})
        QCOMPARE(server.commands().count("MDTM " + name), 2);
    QCOMPARE(f.attemptLines().filter(QStringLiteral("Unchanged, not transferred")),
             QStringList({"Download [TRANSFER]: Unchanged, not transferred  a.bin", "Download [TRANSFER]: Unchanged, not transferred  b.bin"}));
    QCOMPARE(readFile(f.path("in/c.bin")), QByteArray("ccccc"));
    QVERIFY(f.disk->events.contains(QStringLiteral("sync file systems")));
    QCOMPARE(f.jobMark(), Finished);
}

void tst_TransferRun::timeNotKept_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<QByteArray>("command"); // refused
    QTest::addColumn<QString>("sent");       // that command as it went out
    QTest::addColumn<QString>("line");       // the one line about it
    QTest::newRow("upload-mfmt-refused") << true << QByteArray("MFMT") << "MFMT 20210304050607 a.bin"
                                         << "Upload [TRANSFER]: Time not kept, 550 Not allowed  a.bin";
    QTest::newRow("download-mdtm-refused") << false << QByteArray("MDTM") << "MDTM a.bin"
                                           << "Download [TRANSFER]: Time not kept, the server tells none  a.bin";
}

// KeepTime=1 where the time cannot be kept: one line, and the file arrives all the same. MFMT
// carries the local time in UTC.
void tst_TransferRun::timeNotKept()
{
    QFETCH(bool, upload);
    QFETCH(QByteArray, command);
    QFETCH(QString, sent);
    QFETCH(QString, line);
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    server.reply("FEAT", "211-Features:\r\n MDTM\r\n MFMT\r\n SIZE\r\n211 End");
    server.reply(command, command == "MFMT" ? "550 Not allowed" : "502 Command not implemented");
    server.putFile("a.bin", "aaa");
    RunFixture f;
    QVERIFY(writeFile(f.path("a.bin"), "aaa"));
    QVERIFY(setLocalModificationTime(f.path("a.bin"), QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7), QTimeZone::utc()).toSecsSinceEpoch()));
    f.runJob(port, QStringLiteral("KeepTime=1\r\n[Files]\r\n") + (upload ? QStringLiteral("Type=1\r\nNum=1\r\nFile1=%1\r\n").arg(f.path("a.bin"))
                                                                            : QStringLiteral("Num=1\r\nFile1=a.bin\r\nDest1=%1\r\n").arg(f.path("in"))));

    QCOMPARE(server.commands().filter(sent), QStringList{sent});
    QCOMPARE(f.logLines().filter(QStringLiteral("Time not kept")), QStringList{line});
    QCOMPARE(upload ? server.fileContent("a.bin") : readFile(f.path("in/a.bin")), QByteArray("aaa"));
    QCOMPARE(f.jobMark(), Finished);
}

void tst_TransferRun::misspeltJob_data()
{
    QTest::addColumn<QString>("ftp");        // [FTP] keys after the login's
    QTest::addColumn<QString>("sections");   // the sections after [FTP]; %1: the destination folder
    QTest::addColumn<QString>("understood"); // the same job without what the agent does not understand
    QTest::addColumn<QStringList>("lines");  // the log's lines about it, %1 as above

    const QString files = QStringLiteral("[Files]\r\nNum=1\r\nFile1=a.bin\r\nDest1=%1\r\n");
    const QString job = QStringLiteral("Job [TRANSFER]: ");
    QTest::newRow("TSL") << "TSL=explicit\r\n" << files << files << QStringList{job + "[FTP] TSL=explicit: unknown key, ignored"};
    QTest::newRow("MaxTry") << "MaxTry=1\r\n" << files << files << QStringList{job + "[FTP] MaxTry=1: unknown key, ignored"};
    QTest::newRow("RemoveSource") << "RemoveSource=1\r\n" << files << files
                                  << QStringList{job + "[FTP] RemoveSource=1: unknown key, ignored"};
    QTest::newRow("Pasive") << "Pasive=1\r\n" << files << files << QStringList{job + "[FTP] Pasive=1: unknown key, ignored"};
    QTest::newRow("Passive-yes") << "Passive=yes\r\n" << files << files
                                 << QStringList{job + "[FTP] Passive=yes: not understood, use 0 or 1"};
    QTest::newRow("Remove-Source-yes") << "Remove Source=yes\r\n" << files << files
                                       << QStringList{job + "[FTP] Remove Source=yes: not understood, use 0 or 1"};
    QTest::newRow("MaxTries-five") << "MaxTries=five\r\n" << files << files
                                   << QStringList{job + "[FTP] MaxTries=five: not understood, use a number from 0 up"};
    QTest::newRow("misspelt-password-masked") << "Pasword=secret\r\n" << files << files
                                              << QStringList{job + "[FTP] Pasword=***: unknown key, ignored"};
    QTest::newRow("File-section") << "" << QString(files).replace("[Files]", "[File]") << ""
                                  << QStringList{job + "[File]: unknown section, ignored", job + "[Files]: missing, nothing to transfer"};
    QTest::newRow("Files-without-Num") << "" << QString(files).remove("Num=1\r\n") << "[Files]\r\n"
                                       << QStringList{job + "[Files] File1=a.bin: beyond Num=0, ignored",
                                                      job + "[Files] Dest1=%1: beyond Num=0, ignored",
                                                      job + "[Files] Num: missing or 0, nothing to transfer"};
    QTest::newRow("repeated-key") << "" << files + "[DIALUP]\r\nActive=0\r\nactive=1\r\n" << files + "[DIALUP]\r\nActive=0\r\n"
                                  << QStringList{job + "[DIALUP] active=1: repeated key, ignored (the first one counts)"};
    QTest::newRow("known-any-case") << "passive=0\r\nREMOVE SOURCE=0\r\nmaxtries=$3\r\nProxy=\r\n"
                                    << QString(files).replace("Files", "files") << files << QStringList();
}

// Each name or value the agent does not understand gets a line before the connection; the run goes
// on as it would without it.
void tst_TransferRun::misspeltJob()
{
    QFETCH(QString, ftp);
    QFETCH(QString, sections);
    QFETCH(QString, understood);
    QFETCH(QStringList, lines);
    const Outcome misspelt = runDownload(ftp, sections);
    const Outcome plain = runDownload(QString(), understood);
    QVERIFY2(misspelt == plain, qPrintable(misspelt.commands.join(' ') + "\n" + plain.commands.join(' ')));

    QStringList logged;
    for (const QString &line : misspelt.log) {
        if (line.startsWith(QLatin1String("Job [TRANSFER]: ")))
            logged << line;
    }
    QCOMPARE(logged.size(), lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QStringList parts = lines.at(i).split(QStringLiteral("%1"));
        for (QString &part : parts)
            part = QRegularExpression::escape(part);
        const QString pattern = parts.join(QStringLiteral(".*"));
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(logged.at(i)).hasMatch(),
                 qPrintable(logged.at(i)));
    }
    // All of them before the job's settings and the connection.
    QCOMPARE(misspelt.log.indexOf(QStringLiteral("Debug: 127.0.0.1")), lines.size());
}

void tst_TransferRun::nothingMatched_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<QString>("file");     // %1: the local folder
    QTest::addColumn<QString>("expected"); // %1 as above
    QTest::newRow("download") << false << "/pub/*.txt" << "Download [TRANSFER]: No file matches \"*.txt\" in /pub";
    QTest::newRow("download-login-folder") << false << "*.txt"
                                           << "Download [TRANSFER]: No file matches \"*.txt\" in the login folder";
    QTest::newRow("upload") << true << "%1/*.txt" << "Upload [TRANSFER]: No file matches \"*.txt\" in %1";
}

// A pattern that matches nothing says so; the job still completes with its mark.
void tst_TransferRun::nothingMatched()
{
    QFETCH(bool, upload);
    QFETCH(QString, file);
    QFETCH(QString, expected);
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    server.putFile("pub/a.bin", "aaa");
    server.putFile("a.bin", "aaa");
    RunFixture f;
    const QString folder = f.path("out");
    QVERIFY(writeFile(f.path("out/a.bin"), "aaa"));
    f.runJob(port, QStringLiteral("[Files]\r\nType=%1\r\nNum=1\r\nFile1=%2\r\nDest1=%3\r\n")
                       .arg(upload ? 1 : 0)
                       .arg(QString(file).replace(QStringLiteral("%1"), folder), upload ? QStringLiteral("/") : f.path("in")));
    QCOMPARE(f.attemptLines(), QStringList{expected.replace(QStringLiteral("%1"), folder)});
    QCOMPARE(f.jobMark(), Finished);
}


void tst_TransferRun::connectionsShareTheItems_data()
{
    QTest::addColumn<int>("refused"); // RETRs the first connection's server refuses: -1 all of them
    QTest::addColumn<QString>("keys");
    QTest::addColumn<bool>("marked");

    QTest::newRow("all arrive") << 0 << QString() << true;
    QTest::newRow("one connection retries alone") << 1 << QString() << true;
    QTest::newRow("one file given up") << -1 << QStringLiteral("MaxTries=1\r\n") << false;
}

// Four connections take the files in the order of the list, each the next one not yet taken. When
// the first connection's first file fails, it pauses while the others take every other file, then
// retries its own; given up, no further file starts and the mark is left out. Each connection's
// lines carry its number.
void tst_TransferRun::connectionsShareTheItems()
{
    QFETCH(int, refused);
    QFETCH(QString, keys);
    QFETCH(bool, marked);
    FourServers four;
    QVERIFY(four.port);
    FakeFtpServer &failing = four.servers[0];
    if (refused > 0)
        failing.replyTimes("RETR", refused, "550 Not now");
    else if (refused < 0)
        failing.reply("RETR", "550 Not now");
    std::atomic<int> othersAsked = 0;
    for (const FakeFtpServer *server : {&four.servers[1], &four.servers[2], &four.servers[3]}) {
        connect(server, &FakeFtpServer::commandReceived, server, [&othersAsked](const QString &line) {
            if (line.startsWith(QLatin1String("RETR ")))
                ++othersAsked;
        });
    }

    RunFixture f;
    // The first connection pauses in this thread, where the servers answer the others meanwhile.
    f.paused = [&othersAsked] { pumpUntil([&othersAsked] { return othersAsked == 7; }, 20000); };
    QSignalSpy started(&f.run, &TransferRun::itemStarted);
    f.runJob(four.port, FourConnections + keys + QStringLiteral("[Files]\r\nNum=1\r\nFile1=f*.bin\r\nDest1=%1\r\n").arg(f.path("in")));

    const QStringList log = f.logLines();
    QStringList taken;
    for (const QStringList &asked : four.retrieved()) {
        QVERIFY2(std::is_sorted(asked.begin(), asked.end()), qPrintable(asked.join(' ')));
        taken << asked;
    }
    taken.removeDuplicates();
    QCOMPARE(f.jobMark(), marked ? Finished : QByteArray("<missing>"));
    if (marked) {
        std::sort(taken.begin(), taken.end());
        QCOMPARE(taken, four.names);
        // The window hears of each file once, whichever connection took it.
        QStringList shown;
        for (const QList<QVariant> &arguments : std::as_const(started))
            shown << arguments.value(1).toString();
        std::sort(shown.begin(), shown.end());
        QCOMPARE(shown, four.names);
        for (const QString &name : four.names)
            QCOMPARE(readFile(f.path("in/") + name), name.toLatin1());
        QStringList sent = marksOf(log, QStringLiteral(" [TRANSFER]: RETR "));
        sent.removeDuplicates();
        std::sort(sent.begin(), sent.end());
        QCOMPARE(sent, QStringList({"#1", "#2", "#3", "#4"}));
    } else {
        QVERIFY2(taken.size() < four.names.size(), qPrintable(taken.join(' ')));
    }
    // Which file the first connection takes first depends on who is quicker once the files are listed.
    const QStringList first = four.retrieved().at(0).mid(0, 1);
    QCOMPARE(first.size(), 1);
    if (refused != 0)
        QCOMPARE(four.retrieved().at(0), refused > 0 ? first + first : first);
    QCOMPARE(f.pauses.size(), refused > 0 ? 1 : 0);
    QCOMPARE(marksOf(log, QStringLiteral("Try nr. ")), refused > 0 ? QStringList{"#1"} : QStringList());
    QCOMPARE(marksOf(log, QStringLiteral("*** Failed")), refused != 0 ? QStringList{"#1"} : QStringList());
}

// Cancel while every connection is in a transfer: all of them fail their file at once, none retries
// or takes another, and the run ends without the mark.
void tst_TransferRun::cancelStopsEveryConnection()
{
    FourServers four;
    QVERIFY(four.port);
    int inTransit = 0;
    RunFixture f;
    for (FakeFtpServer &server : four.servers) {
        // Listings go through; each file stalls after its first byte.
        connect(&server, &FakeFtpServer::commandReceived, &server, [&](const QString &line) {
            if (!line.startsWith(QLatin1String("RETR ")))
                return;
            server.stallAfter(1);
            if (++inTransit == 4)
                f.run.cancel();
        });
    }
    f.runJob(four.port, FourConnections + QStringLiteral("TimeOut=20000\r\n[Files]\r\nNum=1\r\nFile1=f*.bin\r\nDest1=%1\r\n").arg(f.path("in")));

    QCOMPARE(inTransit, 4);
    const QStringList log = f.logLines();
    QVERIFY(log.contains(QStringLiteral("       [TRANSFER]: Transfer canceled by user !")));
    QStringList failed = marksOf(log, QStringLiteral("*** Failed"));
    std::sort(failed.begin(), failed.end());
    QCOMPARE(failed, QStringList({"#1", "#2", "#3", "#4"}));
    QVERIFY(f.pauses.isEmpty());
    QCOMPARE(f.jobMark(), QByteArray("<missing>"));
}

// While the first connection lists (its server holds the listing back), the other three dial and
// log in; once the files are listed, all four take files.
void tst_TransferRun::othersLogInWhileTheFirstLists()
{
    constexpr int ListingDelayMs = 1500;
    FourServers four;
    QVERIFY(four.port);
    four.servers[0].delay("LIST", ListingDelayMs);
    QElapsedTimer clock;
    clock.start();
    qint64 listAsked = -1;
    QList<qint64> logins;
    for (const FakeFtpServer &server : four.servers) {
        const bool first = &server == &four.servers[0];
        connect(&server, &FakeFtpServer::commandReceived, &server, [&, first](const QString &line) {
            if (first && line == QLatin1String("LIST"))
                listAsked = clock.elapsed();
            else if (!first && line.startsWith(QLatin1String("USER ")))
                logins << clock.elapsed();
        });
    }
    RunFixture f;
    f.runJob(four.port, FourConnections + QStringLiteral("[Files]\r\nNum=1\r\nFile1=f*.bin\r\nDest1=%1\r\n").arg(f.path("in")));

    QCOMPARE(f.jobMark(), Finished);
    QVERIFY(listAsked >= 0);
    QCOMPARE(logins.size(), 3);
    for (const qint64 login : std::as_const(logins))
        QVERIFY2(login < listAsked + ListingDelayMs, qPrintable(QStringLiteral("USER at %1 ms, LIST at %2 ms").arg(login).arg(listAsked)));
    for (const QStringList &asked : four.retrieved())
        QVERIFY(!asked.isEmpty());
    QStringList sent = marksOf(f.logLines(), QStringLiteral(" [TRANSFER]: RETR "));
    sent.removeDuplicates();
    std::sort(sent.begin(), sent.end());
    QCOMPARE(sent, QStringList({"#1", "#2", "#3", "#4"}));
}

void tst_TransferRun::othersRefused_data()
{
    QTest::addColumn<QByteArray>("greeting"); // of the servers behind the first; empty: the usual one
    QTest::addColumn<QByteArray>("userReply"); // of the same; empty: the usual one

    QTest::newRow("greeting 421") << QByteArray("421 Too many connections (1) from this IP") << QByteArray();
    QTest::newRow("USER 530") << QByteArray() << QByteArray("530 Sorry, the maximum number of clients are already connected");
}

// A server that takes only the first connection: the others log their refusal and the first
// transfers every file.
void tst_TransferRun::othersRefused()
{
    QFETCH(QByteArray, greeting);
    QFETCH(QByteArray, userReply);
    FourServers four;
    QVERIFY(four.port);
    for (FakeFtpServer *server : {&four.servers[1], &four.servers[2], &four.servers[3]}) {
        if (!greeting.isEmpty())
            server->setGreeting(greeting);
        if (!userReply.isEmpty())
            server->reply("USER", userReply);
    }
    RunFixture f;
    f.runJob(four.port, FourConnections + QStringLiteral("[Files]\r\nNum=1\r\nFile1=f*.bin\r\nDest1=%1\r\n").arg(f.path("in")));

    QCOMPARE(f.jobMark(), Finished);
    QCOMPARE(four.retrieved().at(0), four.names);
    QStringList refused = marksOf(f.logLines(), QStringLiteral(" [TRANSFER]: Connect error: ") + (greeting.isEmpty() ? userReply : greeting));
    std::sort(refused.begin(), refused.end());
    QCOMPARE(refused, QStringList({"#2", "#3", "#4"}));
    for (const QString &name : four.names)
        QCOMPARE(readFile(f.path("in/") + name), name.toLatin1());
}

// A wrong password: the others connect meanwhile but never send USER, so that the server sees one
// failed login (where a few lock the address out), and the log shows the first's failure only.
void tst_TransferRun::wrongPasswordFailsOnce()
{
    FourServers four;
    QVERIFY(four.port);
    for (FakeFtpServer &server : four.servers)
        server.reply("PASS", "530 Login incorrect.");
    // The first refuses only once the others had time to connect.
    four.servers[0].delay("PASS", 300);
    RunFixture f;
    f.runJob(four.port, FourConnections + QStringLiteral("[Files]\r\nNum=1\r\nFile1=f*.bin\r\nDest1=%1\r\n").arg(f.path("in")));

    QCOMPARE(f.jobMark(), QByteArray("<missing>"));
    QStringList logins;
    for (const FakeFtpServer &server : four.servers)
        logins << server.commands().filter(QRegularExpression(QStringLiteral("^(USER|PASS) ")));
    QCOMPARE(logins, QStringList({"USER " + f.user, "PASS " + f.password}));
    // Each of the others had its greeting and closed.
    const QStringList others = f.logLines().filter(QRegularExpression(QStringLiteral("^#[234] ")));
    QCOMPARE(others.filter(QStringLiteral(" 220 ")).size(), 3);
    QCOMPARE(others.filter(QRegularExpression(QStringLiteral(" (USER|PASS) |530 "))), QStringList());
}

// Behind the first's login, the others' FEAT goes with their PASS, before its reply: it reaches each
// server while that holds PASS's reply back.
void tst_TransferRun::othersWriteFeatWithPass()
{
    constexpr int PassDelayMs = 1000;
    FourServers four;
    QVERIFY(four.port);
    QElapsedTimer clock;
    clock.start();
    std::array<qint64, 4> pass{-1, -1, -1, -1};
    std::array<qint64, 4> feat{-1, -1, -1, -1};
    for (int i = 1; i < 4; ++i) {
        four.servers[i].delay("PASS", PassDelayMs);
        connect(&four.servers[i], &FakeFtpServer::commandReceived, &four.servers[i], [&, i](const QString &line) {
            if (line.startsWith(QLatin1String("PASS ")))
                pass[i] = clock.elapsed();
            else if (line == QLatin1String("FEAT"))
                feat[i] = clock.elapsed();
        });
    }
    RunFixture f;
    f.runJob(four.port, FourConnections + QStringLiteral("[Files]\r\nNum=1\r\nFile1=f*.bin\r\nDest1=%1\r\n").arg(f.path("in")));

    QCOMPARE(f.jobMark(), Finished);
    for (int i = 1; i < 4; ++i) {
        QVERIFY(pass[i] >= 0);
        QVERIFY2(feat[i] >= pass[i] && feat[i] < pass[i] + PassDelayMs / 2,
                 qPrintable(QStringLiteral("#%1: PASS at %2 ms, FEAT at %3 ms").arg(i + 1).arg(pass[i]).arg(feat[i])));
    }
}

void tst_TransferRun::checkAhead_data()
{
    QTest::addColumn<CheckAheadFault>("fault");
    QTest::addColumn<QStringList>("attempts"); // the attempt lines after the item lines

    QTest::newRow("all-arrive") << CheckAheadFault{} << QStringList();
    QTest::newRow("wrong-size") << CheckAheadFault{.firstSize = "213 100"}
                                << QStringList{"Upload [TRANSFER]: *** Failed  Size mismatch: 100 of 4096 bytes",
                                               "Upload [TRANSFER]: Try nr. 1  a.bin",
                                               "Upload [TRANSFER]: Resuming at 4096 bytes  a.bin"};
    QTest::newRow("size-refused") << CheckAheadFault{.firstSize = "550 Could not get file size"} << QStringList();
    QTest::newRow("size-unknown") << CheckAheadFault{.sizeUnknown = true} << QStringList();
    QTest::newRow("stor-refused-behind")
        << CheckAheadFault{.secondStor = "553 Could not create file"}
        << QStringList{"Upload [TRANSFER]: *** Failed  553 Could not create file", "Upload [TRANSFER]: Try nr. 1  b.bin"};
    QTest::newRow("lost-at-size") << CheckAheadFault{.dropAtSize = true}
                                  << QStringList{"Upload [TRANSFER]: *** Failed  Not Connected",
                                                 "Upload [TRANSFER]: Try nr. 1  a.bin",
                                                 "Upload [TRANSFER]: Resuming at 4096 bytes  a.bin"};
}

// An upload's size check goes out ahead of the next upload's PORT and STOR, so that the server has
// them before the check's reply is read; the log reads as if each had waited. A file counts, and
// its source goes, only once its check confirmed it; one whose check failed or did not come is
// checked or tried again before the next one starts over.
void tst_TransferRun::checkAhead()
{
    QFETCH(CheckAheadFault, fault);
    QFETCH(QStringList, attempts);
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    const QStringList names{"a.bin", "b.bin", "c.bin"};
    RunFixture f;
    for (int i = 0; i < names.size(); ++i)
        QVERIFY(writeFile(f.path("out/" + names.at(i)), pattern(4096, i)));
    server.delay("SIZE", 200);
    if (!fault.firstSize.isEmpty())
        server.replyTimes("SIZE", 1, fault.firstSize);
    if (fault.sizeUnknown)
        server.reply("SIZE", "500 Unknown command");
    if (!fault.secondStor.isEmpty()) {
        server.replyTimes("STOR", 1, "150 Ok to send data");
        server.replyTimes("STOR", 1, fault.secondStor);
    }
    // What the server had when the client read the first check's reply.
    QStringList heard;
    QStringList heardAtCheck;
    int sizes = 0;
    QObject::connect(&server, &FakeFtpServer::commandReceived, &server, [&](const QString &line) {
        heard << line;
        if (fault.dropAtSize && line.startsWith(QLatin1String("SIZE ")))
            ++sizes == 1 ? server.closeControlAfter("SIZE") : server.clearFaults();
    });
    QObject::connect(&f.ftp, &FtpClient::statusText, &f.ftp, [&](const QString &text) {
        if (text.startsWith(QLatin1String("213 ")) && heardAtCheck.isEmpty())
            heardAtCheck = heard;
    });
    f.runJob(port, QStringLiteral("Remove Source=1\r\n[Files]\r\nType=1\r\nNum=1\r\nFile1=%1\r\n").arg(f.path("out/*.bin")));

    const QStringList log = f.logLines();
    QCOMPARE(f.jobMark(), Finished);
    for (int i = 0; i < names.size(); ++i) {
        QCOMPARE(server.fileContent(names.at(i)), pattern(4096, i));
        QVERIFY(!QFile::exists(f.path("out/" + names.at(i))));
    }
    QStringList tried = f.attemptLines();
    tried.removeIf([](const QString &line) { return line.endsWith(QLatin1String(" bytes)")); });
    QCOMPARE(tried, attempts);
    // b.bin went out behind the first check whatever that check said: once moved, never sent again.
    if (fault.secondStor.isEmpty() && !fault.dropAtSize)
        QCOMPARE(heard.count(QStringLiteral("STOR b.bin")), 1);
    if (fault == CheckAheadFault{}) {
        const qsizetype at = heard.indexOf(QStringLiteral("SIZE a.bin"));
        QVERIFY2(at >= 0 && heardAtCheck.mid(at, 3).size() == 3 && heardAtCheck.at(at + 2) == QStringLiteral("STOR b.bin"),
                 qPrintable(heardAtCheck.join('\n')));
    }
    // Each source goes only once a reply to its own SIZE confirmed it.
    for (const QString &name : names) {
        const auto endsWith = [&](const QString &end) {
            return [end](const QString &line) { return line.endsWith(end); };
        };
        const auto removal = std::find_if(log.cbegin(), log.cend(), endsWith("/out/" + name));
        const auto lastSize = std::find_if(log.crbegin(), log.crend(), endsWith("SIZE " + name));
        QVERIFY(removal != log.cend() && lastSize != log.crend());
        if (!fault.sizeUnknown)
            QVERIFY2(std::find_if(lastSize.base(), removal, endsWith("213 4096")) != removal, qPrintable(log.join('\n')));
    }
}

void tst_TransferRun::sourceChanges_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<SourceChange>("change");
    QTest::addColumn<bool>("text");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<int>("connections"); // an upload of as many files, f.bin the one that changes
    QTest::addColumn<QByteArray>("feat");

    for (const int connections : {1, 4}) {
        for (const SourceChange change : {SourceChange::Appended, SourceChange::Replaced}) {
            for (const bool text : {false, true}) {
                for (const bool temp : {false, true}) {
                    const QString name = QStringLiteral("upload-%1%2%3-%4")
                                             .arg(text ? "text-" : "", change == SourceChange::Appended ? "appended" : "replaced",
                                                  temp ? "-temp" : "")
                                             .arg(connections);
                    QTest::newRow(qPrintable(name)) << true << change << text
                                                    << (temp ? QStringLiteral("TempUpload=1\r\n") : QString()) << connections
                                                    << QByteArray();
                }
            }
        }
    }
    // Only the file the transfer held open shows it: the path holds the source as it was by then.
    QTest::newRow("upload-swapped-back-temp") << true << SourceChange::SwappedBack << false << QStringLiteral("TempUpload=1\r\n")
                                              << 1 << QByteArray();
    QTest::newRow("download-appended-after-226") << false << SourceChange::Appended << false << QString() << 1 << QByteArray();
    QTest::newRow("download-appended-after-226-mlst") << false << SourceChange::Appended << false << QString() << 1
                                                      << QByteArray("211-Features:\r\n MLST type*;size*;modify*;\r\n211 End");
}

// A source that another program appends to or replaces while it is transferred, or (remote) between
// its transfer's end and its removal: that attempt fails, nothing of it arrives or is removed, and
// the next one sends the source as it is now, whole. With four connections the others' files
// arrive meanwhile.
void tst_TransferRun::sourceChanges()
{
    QFETCH(bool, upload);
    QFETCH(SourceChange, change);
    QFETCH(bool, text);
    QFETCH(QString, keys);
    QFETCH(int, connections);
    QFETCH(QByteArray, feat);
    // One server per connection, behind one port.
    std::vector<std::unique_ptr<FakeFtpServer>> servers;
    QList<quint16> ports;
    for (int i = 0; i < connections; ++i) {
        servers.push_back(std::make_unique<FakeFtpServer>());
        ports << servers.back()->start();
        QVERIFY(ports.last());
        servers.back()->makeDirectory("in");
        if (!feat.isEmpty())
            servers.back()->reply("FEAT", feat);
    }
    ConnectionSplitter splitter(ports);
    const quint16 port = connections == 1 ? ports.first() : splitter.start();
    QVERIFY(port);
    FakeFtpServer &server = *servers.front();
    RunFixture f;
    const QByteArray data = text ? QByteArray("a line of text\n").repeated(5000) : pattern(200000, 7);
    const QByteArray other = text ? QByteArray("another line of text\n").repeated(5000) : pattern(200000, 8);
    const QByteArray changed = change == SourceChange::Replaced      ? other
                               : change == SourceChange::SwappedBack ? data
                                                                     : data + QByteArray("appended by another program\n");
    const QString remote = QStringLiteral("in/f.bin");
    const QString local = f.path(QStringLiteral("out/f.bin"));
    const QString source = upload ? local : server.filePath(remote);
    QVERIFY(writeFile(source, data));
    QStringList others;
    for (int i = 1; i < connections; ++i) {
        others << QStringLiteral("k%1.bin").arg(i);
        QVERIFY(writeFile(f.path("out/" + others.last()), pattern(200000, i)));
    }

    // The other program: while the first upload of f.bin moves (swapped: as the attempt starts, and
    // back once it moves), or once the first download is in.
    const auto replace = [](const QString &path, const QByteArray &content) {
        QVERIFY(writeFile(path + ".new", content));
        QVERIFY(QFile::rename(path + ".new", path) || (QFile::remove(path) && QFile::rename(path + ".new", path)));
    };
    bool retrieved = false;
    bool done = false;
    bool swapped = false;
    const auto onCommand = [&](const QString &line) {
        retrieved = retrieved || line.startsWith("RETR");
        const bool ofSource = line.contains(QLatin1String("f.bin"));
        if (upload && change == SourceChange::SwappedBack && ofSource && line.startsWith("SIZE") && !std::exchange(swapped, true)) {
            QVERIFY(QFile::rename(source, source + ".old"));
            QVERIFY(writeFile(source, other));
            return;
        }
        const bool now = upload ? ofSource && line.startsWith("STOR") : retrieved && (line.startsWith("SIZE") || line.startsWith("MLST"));
        if (!now || std::exchange(done, true))
            return;
        if (change == SourceChange::SwappedBack) {
            QVERIFY(QFile::remove(source) && QFile::rename(source + ".old", source));
        } else if (change == SourceChange::Replaced) {
            replace(source, changed);
        } else {
            QFile file(source);
            QVERIFY(file.open(QIODevice::Append));
            file.write(changed.mid(data.size()));
        }
    };
    for (const auto &each : servers)
        connect(each.get(), &FakeFtpServer::commandReceived, each.get(), onCommand);
    const QString files = upload ? QStringLiteral("[Files]\r\nType=1\r\nNum=1\r\nFile1=%1\r\nDest1=/in\r\n%2")
                                       .arg(f.path("out/*.bin"), text ? QStringLiteral("TransType1=1\r\n") : QString())
                                 : QStringLiteral("[Files]\r\nNum=1\r\nFile1=/in/f.bin\r\nDest1=%1\r\n").arg(f.path("in"));
    f.runJob(port, QStringLiteral("Remove Source=1\r\n") + (connections > 1 ? FourConnections : QString()) + keys + files);

    // The lines of the connection that took f.bin, from its first line on, without its mark.
    const QString direction = upload ? QStringLiteral("Upload [TRANSFER]: ") : QStringLiteral("Download [TRANSFER]: ");
    const QStringList log = f.logLines();
    const auto first = std::find_if(log.cbegin(), log.cend(), [&](const QString &line) {
        return line.contains(direction) && line.contains(upload ? QStringLiteral(" -> f.bin (") : QStringLiteral("f.bin -> "));
    });
    QVERIFY2(first != log.cend(), qPrintable(log.join('\n')));
    const QString mark = first->left(first->indexOf(direction));
    QStringList attempts;
    for (auto line = first + 1; line != log.cend(); ++line) {
        if (line->startsWith(mark + direction))
            attempts << line->mid(mark.size());
    }
    QVERIFY2(attempts.mid(0, 3) == (QStringList{direction + "*** Failed  The source changed during the transfer",
                                                direction + "Try nr. 1  f.bin", direction + "Transferring whole, the source changed  f.bin"}),
             qPrintable(log.join('\n')));
    QCOMPARE(f.jobMark(), Finished);
    // The server that took f.bin holds it; every server, the files it took and nothing partial.
    const auto holder = std::find_if(servers.cbegin(), servers.cend(), [&](const auto &each) { return each->fileExists(remote); });
    QVERIFY(holder != servers.cend() || !upload);
    const QByteArray arrived = upload ? (*holder)->fileContent(remote) : readFile(f.path("in/f.bin"));
    // The server keeps a text file with CR LF line ends.
    const QByteArray expected = text ? QByteArray(changed).replace("\n", "\r\n") : changed;
    QCOMPARE(arrived.size(), expected.size());
    QVERIFY(arrived == expected);
    QVERIFY(!QFile::exists(source));
    QStringList held;
    for (const auto &each : servers)
        held << QDir(each->filePath("in")).entryList(QDir::Files | QDir::Hidden);
    held.sort();
    QCOMPARE(held, upload ? QStringList{"f.bin"} + others : QStringList());
    QCOMPARE(QDir(f.path(upload ? "out" : "in")).entryList(QDir::Files | QDir::Hidden), upload ? QStringList() : QStringList{"f.bin"});
}

// A remote file that grows without end while it is sent: the download is cut once more came than
// the listing told, before it fills the disk, and the source stays.
void tst_TransferRun::downloadStopsAtItsSize()
{
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    server.makeDirectory("in");
    QVERIFY(writeFile(server.filePath("in/f.bin"), pattern(3000, 1)));
    server.repeatData("RETR", pattern(4096, 2), qint64(1) << 34);
    RunFixture f;
    QElapsedTimer took;
    took.start();
    f.runJob(port, QStringLiteral("MaxTries=1\r\nRemove Source=1\r\n[Files]\r\nNum=1\r\nFile1=/in/f.bin\r\nDest1=%1\r\n")
                       .arg(f.path("in")));

    QVERIFY2(took.elapsed() < 20000, qPrintable(QString::number(took.elapsed())));
    const QStringList attempts = f.attemptLines();
    QVERIFY2(attempts.size() == 3 && attempts.at(1).startsWith("Download [TRANSFER]: *** Failed  Size mismatch: ")
                 && attempts.at(1).endsWith(" of 3000 bytes"),
             qPrintable(attempts.join('\n')));
    QCOMPARE(f.jobMark(), QByteArray("<missing>"));
    QVERIFY(server.fileExists("in/f.bin"));
    QVERIFY(!QFile::exists(f.path("in/f.bin")));
    // What was written: the expected size and at most one block of the data connection more.
    const QStringList partial = QDir(f.path("in")).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(partial.size(), 1);
    QVERIFY(QFileInfo(f.path("in/" + partial.first())).size() <= 3000 + 256 * 1024);
}

void tst_TransferRun::batchedSourceChanges_data()
{
    QTest::addColumn<int>("files");
    QTest::addColumn<bool>("machineListing");
    QTest::addColumn<QStringList>("look"); // the commands between the last RETR and the first DELE
    QTest::addColumn<QByteArray>("mlstReply"); // in place of MLST's; empty: its own
    const QStringList sizeAndTime{"SIZE f00.bin", "MDTM f00.bin", "SIZE f01.bin", "MDTM f01.bin"};
    QTest::newRow("size-and-time") << 2 << false << sizeAndTime << QByteArray();
    QTest::newRow("one-look-each") << 2 << true << QStringList{"MLST f00.bin", "MLST f01.bin"} << QByteArray();
    // Offered, yet not known after all: asked again by SIZE and MDTM.
    QTest::newRow("look-unknown") << 2 << true << QStringList{"MLST f00.bin", "MLST f01.bin"} + sizeAndTime
                                  << QByteArray("500 Unknown command");
    QTest::newRow("one-listing") << 16 << true << QStringList{"PORT", "MLSD"} << QByteArray();
}

// A source that changes after its transfer while its file waits in a batch is looked at again with
// the batch: it stays while the other sources of the batch go, its attempt fails, and the next one
// fetches it whole; its source goes once that copy is in place.
void tst_TransferRun::batchedSourceChanges()
{
    QFETCH(int, files);
    QFETCH(bool, machineListing);
    QFETCH(QStringList, look);
    QFETCH(QByteArray, mlstReply);
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    if (machineListing)
        server.reply("FEAT", "211-Features:\r\n MLST type*;size*;modify*;\r\n211 End");
    if (!mlstReply.isEmpty())
        server.reply("MLST", mlstReply);
    QStringList names;
    for (int i = 0; i < files; ++i) {
        names << QStringLiteral("f%1.bin").arg(i, 2, 10, QLatin1Char('0'));
        server.putFile("in/" + names.last(), "aaa");
    }
    connect(&server, &FakeFtpServer::commandReceived, &server, [&](const QString &line) {
        if (line == QLatin1String("RETR ") + names.last())
            QVERIFY(writeFile(server.filePath("in/f00.bin"), "changed"));
    });
    RunFixture f;
    f.runJob(port, QStringLiteral("Remove Source=1\r\n[Files]\r\nNum=1\r\nFile1=/in/*.bin\r\nDest1=%1\r\n").arg(f.path("in")));

    QStringList commands = untagged(server.commands());
    commands = commands.mid(commands.lastIndexOf(QStringLiteral("RETR ") + names.last()) + 1);
    commands.replaceInStrings(QRegularExpression("^PORT .*"), QStringLiteral("PORT"));
    QCOMPARE(commands.mid(0, look.size()), look);
    const qsizetype retry = commands.indexOf(QStringLiteral("RETR f00.bin"));
    QVERIFY2(retry > 0, qPrintable(commands.join('\n')));
    const QRegularExpression dele("^DELE ");
    QCOMPARE(commands.mid(0, retry).filter(dele).size(), files - 1);
    QVERIFY(!commands.mid(0, retry).contains(QStringLiteral("DELE f00.bin")));
    QCOMPARE(commands.mid(retry).filter(dele), QStringList{"DELE f00.bin"});
    const QStringList tried = f.attemptLines();
    const qsizetype failed = tried.indexOf(QStringLiteral("Download [TRANSFER]: *** Failed  The source changed during the transfer"));
    QVERIFY2(failed >= 0 && tried.mid(failed + 1, 2) == QStringList({"Download [TRANSFER]: Try nr. 1  f00.bin",
                                                                      "Download [TRANSFER]: Transferring whole, the source changed  f00.bin"}),
             qPrintable(tried.join('\n')));
    QCOMPARE(readFile(f.path("in/f00.bin")), QByteArray("changed"));
    for (const QString &name : names)
        QVERIFY(!server.fileExists("in/" + name));
    QCOMPARE(f.jobMark(), Finished);
}

// A server that refuses RNFR (renames not allowed, or the temporary file gone): the older copy
// under the final name stays, nothing is deleted, and the source stays.
void tst_TransferRun::refusedRnfrDeletesNothing()
{
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    server.makeDirectory("in");
    server.putFile("in/f.bin", "yesterday's good copy");
    server.reply("RNFR", "550 Permission denied");
    RunFixture f;
    QVERIFY(writeFile(f.path("in/f.bin"), pattern(200000, 12)));
    f.runJob(port, QStringLiteral("Remove Source=1\r\nTempUpload=1\r\nMaxTries=2\r\n") + oneFile(true, f.path("in")));

    QCOMPARE(server.commands().filter(QRegularExpression("^DELE ")), QStringList());
    QCOMPARE(server.fileContent("in/f.bin"), QByteArray("yesterday's good copy"));
    QVERIFY(QFileInfo::exists(f.path("in/f.bin")));
    QCOMPARE(f.jobMark(), QByteArray("<missing>"));
    QCOMPARE(f.attemptLines().filter("*** Failed  550 Permission denied").size(), 2);
}

void tst_TransferRun::anotherRunHoldsTheFile_data()
{
    QTest::addColumn<bool>("upload");
    QTest::newRow("upload-source") << true;
    QTest::newRow("download-partial") << false;
}

// A file another run holds (its lock stands for that run: the upload's source, a download's partial
// of another tag) is neither sent nor removed; the attempt fails and the file stays as it was.
void tst_TransferRun::anotherRunHoldsTheFile()
{
    QFETCH(bool, upload);
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    server.makeDirectory("in");
    RunFixture f;
    const QString held = upload ? f.path("in/f.bin") : f.path("in/.f.bin.0badc0de.part");
    QVERIFY(upload ? writeFile(held, "source") : writeFile(server.filePath("in/f.bin"), "source") && writeFile(held, "sou"));
    const FileLock otherRun(held, FileLock::Open::ExistingNoLink);
    QCOMPARE(otherRun.state(), FileLock::State::Held);
    f.runJob(port, QStringLiteral("Remove Source=1\r\nMaxTries=1\r\n") + oneFile(upload, f.path("in")));

    const QString direction = upload ? QStringLiteral("Upload [TRANSFER]: ") : QStringLiteral("Download [TRANSFER]: ");
    QCOMPARE(f.attemptLines().mid(1, 1), QStringList{direction + "*** Failed  Another run is transferring f.bin"});
    QCOMPARE(readFile(held), upload ? QByteArray("source") : QByteArray("sou"));
    QCOMPARE(server.commands().filter(QRegularExpression("^(STOR|RETR|DELE) ")), QStringList());
    QCOMPARE(f.jobMark(), QByteArray("<missing>"));
}

void tst_TransferRun::cutTextFails_data()
{
    QTest::addColumn<bool>("upload");
    QTest::newRow("upload") << true;
    QTest::newRow("download") << false;
}

// A text transfer cut short, yet answered with 226: the server's size of the file tells, and the
// file neither counts as arrived nor loses its source.
void tst_TransferRun::cutTextFails()
{
    QFETCH(bool, upload);
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    RunFixture f;
    const QString local = f.path(QStringLiteral("in/notes.txt"));
    QVERIFY(upload ? writeFile(local, QByteArray("a line of text\n").repeated(10000))
                   : writeFile(server.filePath("notes.txt"), QByteArray("a line of text\r\n").repeated(10000)));
    server.closeDataAfter(60000);
    server.finalReply(upload ? "STOR" : "RETR", "226 Transfer complete");
    const QString files = upload ? QStringLiteral("[Files]\r\nType=1\r\nNum=1\r\nFile1=%1\r\nTransType1=1\r\n").arg(local)
                                 : QStringLiteral("[Files]\r\nNum=1\r\nFile1=notes.txt\r\nDest1=%1\r\nTransType1=1\r\n").arg(f.path("in"));
    f.runJob(port, QStringLiteral("Remove Source=1\r\nMaxTries=1\r\n") + files);

    const QStringList attempts = f.attemptLines();
    QVERIFY2(attempts.size() == 3 && attempts.at(1).contains("*** Failed  Size mismatch: "), qPrintable(attempts.join('\n')));
    QCOMPARE(f.jobMark(), QByteArray("<missing>"));
    QVERIFY(upload ? QFileInfo::exists(local) : server.fileExists("notes.txt"));
    if (!upload)
        QVERIFY(!QFileInfo::exists(local));
}

void tst_TransferRun::longNameArrives_data()
{
    QTest::addColumn<bool>("upload");
    QTest::newRow("download") << false;
    QTest::newRow("temp-upload") << true;
}

// A name of 250 bytes: its temporary name is shortened to fit the file system, and it arrives.
void tst_TransferRun::longNameArrives()
{
    QFETCH(bool, upload);
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    server.makeDirectory("in");
    RunFixture f;
    const QString name = QString(246, QLatin1Char('n')) + QStringLiteral(".bin");
    const QByteArray data = pattern(100000, 3);
    QVERIFY(writeFile(upload ? f.path("in/" + name) : server.filePath("in/" + name), data));
    const QString files = upload ? QStringLiteral("[Files]\r\nType=1\r\nNum=1\r\nFile1=%1\r\nDest1=/in\r\n").arg(f.path("in/" + name))
                                 : QStringLiteral("[Files]\r\nNum=1\r\nFile1=/in/%1\r\nDest1=%2\r\n").arg(name, f.path("in"));
    f.runJob(port, QStringLiteral("MaxTries=1\r\nTempUpload=1\r\n") + files);

    QCOMPARE(f.jobMark(), Finished);
    QVERIFY(upload ? server.fileContent("in/" + name) == data : readFile(f.path("in/" + name)) == data);
    if (upload)
        QVERIFY(server.commands().filter(QRegularExpression("^STOR \\.n+~[0-9a-f]{8}\\.part$")).size() == 1);
}

// The partial a download locks is made before RETR; a RETR refused leaves nothing of it behind.
void tst_TransferRun::refusedDownloadLeavesNothing()
{
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    server.makeDirectory("in");
    QVERIFY(writeFile(server.filePath("in/f.bin"), "data"));
    server.reply("RETR", "550 Permission denied");
    RunFixture f;
    f.runJob(port, QStringLiteral("MaxTries=2\r\n") + oneFile(false, f.path("in")));

    QCOMPARE(f.attemptLines().filter("*** Failed  550 Permission denied").size(), 2);
    QCOMPARE(QDir(f.path("in")).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void tst_TransferRun::sizeNeverTold_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<QByteArray>("sizeReply");
    QTest::addColumn<bool>("hash");
    QTest::addColumn<bool>("removeSource");
    QTest::addColumn<bool>("sourceStays");
    QTest::addColumn<bool>("text");
    QTest::newRow("size-550") << false << QByteArray("550 Not a plain file") << false << false << true << false;
    QTest::newRow("size-502-remove-source") << false << QByteArray("502 Command not implemented") << false << true << true << false;
    QTest::newRow("size-550-remove-source") << false << QByteArray("550 Not a plain file") << false << true << true << false;
    QTest::newRow("size-550-remove-source-hash") << false << QByteArray("550 Not a plain file") << true << true << false << false;
    // Text is not hashed: the source stays, hash or none.
    QTest::newRow("text-size-550-remove-source-hash") << false << QByteArray("550 Not a plain file") << true << true << true << true;
    // An upload's own end confirmed it: its source goes.
    QTest::newRow("upload-size-550-remove-source") << true << QByteArray("550 Not a plain file") << false << true << false << false;
}

// A server that tells no size at all (MLSD without a size fact, SIZE refused): the transfer ends as
// it does; its lines show the size as unknown and say it was not checked. A download's source goes
// only where the server's hash confirms the copy; without one nothing tells the copy is whole, and
// it stays (which only a job that removes sources says).
void tst_TransferRun::sizeNeverTold()
{
    QFETCH(bool, upload);
    QFETCH(QByteArray, sizeReply);
    QFETCH(bool, hash);
    QFETCH(bool, removeSource);
    QFETCH(bool, sourceStays);
    QFETCH(bool, text);
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    server.makeDirectory("in");
    RunFixture f;
    const QByteArray data = text ? QByteArray("a line of text\n").repeated(10000) : pattern(150000, 4);
    const QString source = upload ? f.path("in/f.bin") : server.filePath("in/f.bin");
    QVERIFY(writeFile(source, text ? QByteArray(data).replace("\n", "\r\n") : data));
    const QDateTime modified(QDate(2024, 1, 5), QTime(10, 22), Qt::UTC);
    QVERIFY(setLocalModificationTime(source, modified.toSecsSinceEpoch()));
    server.reply("FEAT", "211-Features:\r\n MDTM\r\n MLST type*;modify*;\r\n" + QByteArray(hash ? " HASH SHA-256*\r\n" : "") + "211 End");
    server.setListing("type=cdir;modify=20240105102200; .\r\ntype=file;modify=20240105102200; f.bin\r\n");
    server.reply("SIZE", sizeReply);
    f.runJob(port, QStringLiteral("MaxTries=1\r\nRemove Source=%1\r\n").arg(removeSource ? 1 : 0) + oneFile(upload, f.path("in"))
                       + (text ? QStringLiteral("TransType1=1\r\n") : QString()));

    QCOMPARE(f.jobMark(), Finished);
    QVERIFY((upload ? server.fileContent("in/f.bin") : readFile(f.path("in/f.bin"))) == data);
    const QStringList attempts = f.attemptLines();
    const QString direction = upload ? QStringLiteral("Upload [TRANSFER]: ") : QStringLiteral("Download [TRANSFER]: ");
    if (!upload)
        QCOMPARE(attempts.first(), direction + "f.bin -> " + f.path("in/f.bin") + " (size unknown)");
    QVERIFY2(attempts.contains(direction + "The size was not checked, the server tells none  f.bin"), qPrintable(attempts.join('\n')));
    QCOMPARE(upload ? QFileInfo::exists(source) : server.fileExists("in/f.bin"), sourceStays);
    QCOMPARE(attempts.contains(direction + "Source kept, the size was not checked and no hash confirms the copy  f.bin"),
             removeSource && sourceStays);
    if (!upload)
        QCOMPARE(QDir(f.path("in")).entryList(QDir::Files | QDir::Hidden), QStringList{"f.bin"});
}

void tst_TransferRun::uploadSizeNeverTold_data()
{
    QTest::addColumn<bool>("tempUpload");
    QTest::addColumn<bool>("hash");
    QTest::addColumn<bool>("sourceStays");
    QTest::newRow("direct") << false << false << false;
    QTest::newRow("temporary-name") << true << false << true;
    QTest::newRow("temporary-name-hash") << true << true << false;
}

// An upload with Remove Source=1 to a server that tells no size at all: sent straight to its name,
// the final reply is the word; renamed from a temporary name, only the server's hash tells that the
// final name still holds this run's copy, so without one the source stays. Either way it arrives.
void tst_TransferRun::uploadSizeNeverTold()
{
    QFETCH(bool, tempUpload);
    QFETCH(bool, hash);
    QFETCH(bool, sourceStays);
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    server.makeDirectory("in");
    server.reply("FEAT", "211-Features:\r\n MDTM\r\n MLST type*;modify*;\r\n" + QByteArray(hash ? " HASH SHA-256*\r\n" : "") + "211 End");
    server.setListing("type=cdir;modify=20240105102200; .\r\n");
    server.reply("SIZE", "550 Not a plain file");
    RunFixture f;
    const QByteArray data = pattern(150000, 3);
    QVERIFY(writeFile(f.path("out/f.bin"), data));
    f.runJob(port, QStringLiteral("MaxTries=1\r\nRemove Source=1\r\nTempUpload=%1\r\n").arg(tempUpload ? 1 : 0) + oneFile(true, f.path("out")));

    QCOMPARE(f.jobMark(), Finished);
    QVERIFY(readFile(server.filePath("in/f.bin")) == data);
    QCOMPARE(QFile::exists(f.path("out/f.bin")), sourceStays);
    const QStringList attempts = f.attemptLines();
    QCOMPARE(attempts.filter(QStringLiteral("*** Failed")), QStringList());
    QCOMPARE(attempts.contains("Upload [TRANSFER]: Source kept, the server tells no size and no hash confirms the copy  f.bin"),
             sourceStays);
}

void tst_TransferRun::sourceGoneBeforeRemoval_data()
{
    QTest::addColumn<bool>("batch");
    QTest::addColumn<bool>("finalOurs");
    QTest::addColumn<bool>("mlst"); // the source looked at by MLST, else SIZE and MDTM
    for (const bool mlst : {false, true}) {
        const QByteArray by = mlst ? "-mlst" : "";
        QTest::newRow("alone-same-bytes" + by) << false << true << mlst;
        QTest::newRow("alone-other-bytes" + by) << false << false << mlst;
        QTest::newRow("batch-still-placed" + by) << true << true << mlst;
        QTest::newRow("batch-replaced" + by) << true << false << mlst;
    }
}

// Another run delivers a download and removes its source while this run still has the file: at the
// look before its own DELE the source is gone. The file counts as arrived only where the final
// name holds this run's copy: the very bytes it received (a file alone, not yet renamed), or the
// file it renamed there (a batch); otherwise it is given up, and the other copy stays as it is.
void tst_TransferRun::sourceGoneBeforeRemoval()
{
    QFETCH(bool, batch);
    QFETCH(bool, finalOurs);
    QFETCH(bool, mlst);
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    server.makeDirectory("in");
    const QByteArray data = pattern(120000, 6);
    const QStringList names = batch ? QStringList{"a.bin", "b.bin"} : QStringList{"f.bin"};
    for (const QString &name : names)
        QVERIFY(writeFile(server.filePath("in/" + name), data));
    if (mlst)
        server.reply("FEAT", "211-Features:\r\n MDTM\r\n SIZE\r\n MLST type*;size*;modify*;\r\n211 End");
    RunFixture f;
    const QString gone = names.first();
    const QString look = (mlst ? "MLST " : "SIZE ") + gone;
    const QString final = f.path("in/" + gone);
    const QByteArray other = pattern(120000, 9);
    int retrieved = 0;
    connect(&server, &FakeFtpServer::commandReceived, &server, [&](const QString &line) {
        if (line.startsWith("RETR "))
            ++retrieved;
        if (retrieved < names.size() || line != look || !server.fileExists("in/" + gone))
            return;
        // The other run's end: its copy in place (by a rename of its own), its source removed.
        QFile::remove(server.filePath("in/" + gone));
        if (!finalOurs) {
            QVERIFY(writeFile(f.path("in/other"), other));
            QVERIFY(::rename(QFile::encodeName(f.path("in/other")).constData(), QFile::encodeName(final).constData()) == 0);
        } else if (!batch) {
            QVERIFY(writeFile(final, data));
        }
    });
    f.runJob(port, QStringLiteral("MaxTries=1\r\nRemove Source=1\r\n[Files]\r\nNum=1\r\nFile1=/in/*.bin\r\nDest1=%1\r\n").arg(f.path("in")));

    const QStringList attempts = f.attemptLines();
    QVERIFY2(retrieved == names.size(), qPrintable(attempts.join('\n')));
    const QString direction = QStringLiteral("Download [TRANSFER]: ");
    QCOMPARE(readFile(final), finalOurs ? data : other);
    QVERIFY(!server.commands().contains("DELE " + gone));
    if (finalOurs) {
        QCOMPARE(f.jobMark(), Finished);
        QVERIFY2(attempts.contains(direction + "Source gone before its removal, the final name holds this run's copy  " + gone),
                 qPrintable(attempts.join('\n')));
        QCOMPARE(QDir(f.path("in")).entryList(QDir::Files | QDir::Hidden), names);
    } else {
        QCOMPARE(f.jobMark(), QByteArray("<missing>"));
        const QString failed = direction + "*** Failed  The source is gone, the final name does not hold this run's copy";
        QVERIFY2(attempts.contains(batch ? failed + "  " + gone : failed), qPrintable(attempts.join('\n')));
    }
    // The other files of the batch arrive and lose their sources as always.
    for (const QString &name : names.mid(1)) {
        QVERIFY(readFile(f.path("in/" + name)) == data);
        QVERIFY(!server.fileExists("in/" + name));
    }
}

void tst_TransferRun::finalNameTakenBeforeRemoval_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<bool>("batch"); // a download whose source goes with a batch's, else on its own
    QTest::addColumn<bool>("hash");  // the server hashes: the other copy has the same size
    QTest::addColumn<bool>("text");  // TransType=1
    QTest::addColumn<bool>("skip");  // Skip=unchanged finds this run's copies in place already
    QTest::addColumn<int>("maxTries");
    QTest::newRow("download-alone-retried") << false << false << false << false << false << 2;
    QTest::newRow("download-alone-given-up") << false << false << false << false << false << 1;
    QTest::newRow("download-batch-retried") << false << true << false << false << false << 2;
    QTest::newRow("download-batch-given-up") << false << true << false << false << false << 1;
    QTest::newRow("download-skipped-retried") << false << true << false << false << true << 2;
    QTest::newRow("upload-size") << true << false << false << false << false << 1;
    QTest::newRow("upload-hash") << true << false << true << false << false << 1;
    QTest::newRow("upload-text") << true << false << false << true << false << 1;
}

// Another run renames its copy of another version of the source onto the final name after this
// run's rename (or, with Skip=unchanged, after this run found its copy there) and before this run
// removes the source: the source stays, for this run's next attempt (which puts its copy back and
// removes the source then) or for a later run; nothing is lost, and the source, unchanged, is never
// said to have changed. A download tells by the file at its final name, an upload by the server's
// size (a text file's in binary type, as its check asked it) or hash of it.
void tst_TransferRun::finalNameTakenBeforeRemoval()
{
    QFETCH(bool, upload);
    QFETCH(bool, batch);
    QFETCH(bool, hash);
    QFETCH(bool, text);
    QFETCH(bool, skip);
    QFETCH(int, maxTries);
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    server.makeDirectory("in");
    if (hash)
        server.reply("FEAT", "211-Features:\r\n HASH SHA-256*\r\n211 End");
    RunFixture f;
    const QByteArray data = pattern(120000, 6);
    const QByteArray other = pattern(hash ? 120000 : 90000, 9);
    const QStringList names = batch ? QStringList{"a.bin", "b.bin"} : QStringList{"f.bin"};
    const QString taken = names.first();
    for (const QString &name : names)
        QVERIFY(writeFile(upload ? f.path("in/" + name) : server.filePath("in/" + name), data));
    const qint64 listed = QDateTime(QDate(2026, 12, 1), QTime(8, 0), QTimeZone::utc()).toSecsSinceEpoch();
    for (const QString &name : skip ? names : QStringList()) {
        QVERIFY(writeFile(f.path("in/" + name), data));
        QVERIFY(setLocalModificationTime(server.filePath("in/" + name), listed));
        QVERIFY(setLocalModificationTime(f.path("in/" + name), listed));
    }
    const QString final = upload ? server.filePath("in/" + taken) : f.path("in/" + taken);
    bool renamed = false;
    bool replaced = false;
    const auto replace = [&] {
        replaced = true;
        QVERIFY(writeFile(final + ".other", other));
        QVERIFY(::rename(QFile::encodeName(final + ".other").constData(), QFile::encodeName(final).constData()) == 0);
    };
    if (upload) {
        // The other run's RNTO lands right behind this run's.
        connect(&server, &FakeFtpServer::commandReceived, &server, [&](const QString &line) {
            if (line.startsWith("RNTO "))
                renamed = true;
            else if (renamed && !replaced)
                replace();
        });
    } else {
        // Skipped copies are looked at once more with their batch, while it is synced.
        f.disk->observed = [&](const QString &event) {
            if (!replaced && (skip ? event == "sync file systems" : event.startsWith("rename ") && event.endsWith(" -> " + taken)))
                replace();
        };
    }
    f.runJob(port, QStringLiteral("MaxTries=%1\r\nRemove Source=1\r\nTempUpload=1\r\n").arg(maxTries)
                       + (skip ? QStringLiteral("Skip=unchanged\r\n") : QString())
                       + (upload ? QStringLiteral("[Files]\r\nType=1\r\nNum=1\r\nFile1=%1/*.bin\r\nDest1=/in\r\n").arg(f.path("in"))
                                 : QStringLiteral("[Files]\r\nNum=1\r\nFile1=/in/*.bin\r\nDest1=%1\r\n").arg(f.path("in")))
                       + (text ? QStringLiteral("TransType1=1\r\n") : QString()));

    const QStringList attempts = f.attemptLines();
    QVERIFY2(replaced, qPrintable(attempts.join('\n')));
    QVERIFY2(attempts.filter("Transferring whole").isEmpty(), qPrintable(attempts.join('\n')));
    const QString direction = upload ? QStringLiteral("Upload [TRANSFER]: ") : QStringLiteral("Download [TRANSFER]: ");
    QVERIFY2(attempts.contains(direction + "*** Failed  The final name no longer holds this run's copy"), qPrintable(attempts.join('\n')));
    const bool retried = maxTries > 1;
    QCOMPARE(attempts.contains(direction + "Try nr. 1  " + taken), retried);
    QCOMPARE(f.jobMark(), retried ? Finished : QByteArray("<missing>"));
    // The final name holds this run's copy again, its source gone; or the other copy, the source kept.
    QVERIFY(readFile(final) == (retried ? data : other));
    const QString source = upload ? f.path("in/" + taken) : server.filePath("in/" + taken);
    QCOMPARE(QFile::exists(source), !retried);
    if (!retried)
        QVERIFY(readFile(source) == data);
    for (const QString &name : names.mid(1)) {
        QVERIFY(readFile(f.path("in/" + name)) == data);
        QVERIFY(!server.fileExists("in/" + name));
    }
}

void tst_TransferRun::renameRefusedFinalNameTaken_data()
{
    QTest::addColumn<bool>("temporaryStays");
    QTest::addColumn<bool>("sameBytes");
    QTest::addColumn<bool>("hash");
    QTest::addColumn<bool>("arrives");
    QTest::addColumn<bool>("finalAbsentNoSize");
    QTest::newRow("renamed-by-another-run") << false << true << false << true << false;
    QTest::newRow("renamed-by-another-run-hash") << false << true << true << true << false;
    QTest::newRow("another-copy-hash") << false << false << true << false << false;
    QTest::newRow("renames-refused") << true << true << false << false << false;
    // A text upload whose server tells no size: nothing confirms the final name.
    QTest::newRow("gone-final-absent-size-unknown") << false << true << false << false << true;
}

// An upload's RNFR refused while the final name holds a file of its size: it counts as renamed
// only where the temporary file is gone (another run of this source renamed it) and, where the
// server offers a hash, the final name's hash is the source's. A server that refuses renames keeps
// the temporary file, and the source stays. Where no size is known, a final name left empty
// never counts as renamed.
void tst_TransferRun::renameRefusedFinalNameTaken()
{
    QFETCH(bool, temporaryStays);
    QFETCH(bool, sameBytes);
    QFETCH(bool, hash);
    QFETCH(bool, arrives);
    QFETCH(bool, finalAbsentNoSize);
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    server.makeDirectory("in");
    if (hash)
        server.reply("FEAT", "211-Features:\r\n HASH SHA-256*\r\n211 End");
    RunFixture f;
    const QByteArray data = pattern(150000, 2);
    QVERIFY(writeFile(f.path("in/f.bin"), data));
    connect(&server, &FakeFtpServer::commandReceived, &server, [&](const QString &line) {
        if (!line.startsWith("RNFR "))
            return;
        // The other run's end: the final name holds a file of this size.
        const QString temporary = server.filePath("in/" + line.mid(5));
        if (!finalAbsentNoSize)
            QVERIFY(writeFile(server.filePath("in/f.bin"), sameBytes ? data : pattern(150000, 5)));
        if (!temporaryStays)
            QFile::remove(temporary);
    });
    server.reply("RNFR", "550 No such file or permission denied");
    if (finalAbsentNoSize)
        server.reply("SIZE", "550 Could not get file size.");
    f.runJob(port, QStringLiteral("MaxTries=1\r\nRemove Source=1\r\nTempUpload=1\r\n") + oneFile(true, f.path("in"))
                       + (finalAbsentNoSize ? QStringLiteral("TransType1=1\r\n") : QString()));

    const QStringList attempts = f.attemptLines();
    QCOMPARE(f.jobMark(), arrives ? Finished : QByteArray("<missing>"));
    QCOMPARE(QFileInfo::exists(f.path("in/f.bin")), !arrives);
    QVERIFY2(arrives || attempts.contains("Upload [TRANSFER]: *** Failed  550 No such file or permission denied")
                 || attempts.filter("SHA-256 mismatch").size() == 1,
             qPrintable(attempts.join('\n')));
    QCOMPARE(server.commands().filter(QRegularExpression("^DELE ")), QStringList());
}

QTEST_GUILESS_MAIN(tst_TransferRun)
#include "tst_transferrun.moc"
