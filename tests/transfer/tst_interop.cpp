// The transfer run against real servers, as a table: each case against stock pyftpdlib, vsftpd,
// proftpd and pure-ftpd, the pattern cases also with four connections. Pattern downloads that meet folders, links and names the server's "ls"
// takes for options or globs; uploads by pattern; text line ends; resumption; names with spaces and
// UTF-8. Every job bounds its attempts, so that a fault ends instead of retrying for ever.
#include "runfixture.h"

#include "tests/support/pyftpdserver.h"
#include "tests/support/realftpserver.h"
#include "tests/support/testfiles.h"
#include "tests/support/testjob.h"
#include "transfer/localfiles.h"

#include <QDateTime>
#include <QTimeZone>
#include <QDir>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

Q_DECLARE_METATYPE(RealFtpServer::Kind)

namespace {

const QString Space = QStringLiteral("with space.txt");
const QString Option = QStringLiteral("-x.txt");
const QString Glob = QStringLiteral("r[1].txt");
const QString Utf8 = QStringLiteral("gr\u00fc\u00dfe \u65e5\u672c.txt");

// One row per server.
void serverRows()
{
    QTest::addColumn<RealFtpServer::Kind>("kind");
    for (const RealFtpServer::Kind kind : {RealFtpServer::Kind::Pyftpdlib, RealFtpServer::Kind::Vsftpd,
                                           RealFtpServer::Kind::Proftpd, RealFtpServer::Kind::PureFtpd})
        QTest::newRow(qPrintable(RealFtpServer::kindName(kind))) << kind;
}

// One row per server with one connection, and one with four ([FTP] Connections=4). pyftpdlib's four
// work in passive mode: in active mode its event loop (1.5.7) may stop reading a new control
// connection that got the descriptor of a closed active data connection, which then waits for
// replies that never come.
void patternRows()
{
    QTest::addColumn<RealFtpServer::Kind>("kind");
    QTest::addColumn<QString>("keys");
    for (const bool four : {false, true}) {
        for (const RealFtpServer::Kind kind : {RealFtpServer::Kind::Pyftpdlib, RealFtpServer::Kind::Vsftpd,
                                               RealFtpServer::Kind::Proftpd, RealFtpServer::Kind::PureFtpd}) {
            if (!four) {
                QTest::newRow(qPrintable(RealFtpServer::kindName(kind))) << kind << QString();
                continue;
            }
            const QString passive = kind == RealFtpServer::Kind::Pyftpdlib ? QStringLiteral("Passive=1\r\n") : QString();
            QTest::newRow(qPrintable(RealFtpServer::kindName(kind) + QStringLiteral(", 4 connections")))
                << kind << QStringLiteral("Connections=4\r\n") + passive;
        }
    }
}

// The lines of a run that tell of trouble.
QStringList troubleLines(const QStringList &log)
{
    QStringList lines;
    for (const QString &line : log) {
        if (line.contains(QLatin1String("*** ")) || line.contains(QLatin1String(" [TRANSFER]: Transfer error: ")))
            lines << line;
    }
    return lines;
}

} // namespace

class tst_Interop : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void patternDownload_data() { patternRows(); }
    void patternDownload();
    void linkToFolder_data() { serverRows(); }
    void linkToFolder();
    void singleNames_data() { serverRows(); }
    void singleNames();
    void manyMatches_data() { serverRows(); }
    void manyMatches();
    void uploadPattern_data() { patternRows(); }
    void uploadPattern();
    void textDownload_data();
    void textDownload();
    void textUpload_data();
    void textUpload();
    void resume_data();
    void resume();
    void verified_data();
    void verified();
    void tempUploadOntoExisting_data();
    void tempUploadOntoExisting();
    void keepTime_data();
    void keepTime();
    void legacyCharset();
    void skipUnchanged_data();
    void skipUnchanged();

private:
    // Starts the row's server; false (and the test failed) when it did not come up.
    bool startServer();
    // The FTP path of a name below the server's writable folder.
    QString remote(const QString &name) const;
    // Runs the job on f against the server; files is the [Files] section's content, keys more
    // [FTP] keys.
    void runJob(RunFixture &f, const QString &files, const QString &keys = QString());

    RealFtpServer *m_server = nullptr;
};

void tst_Interop::init()
{
    m_server = new RealFtpServer;
}

void tst_Interop::cleanup()
{
    delete m_server;
    m_server = nullptr;
}

bool tst_Interop::startServer()
{
    QFETCH(RealFtpServer::Kind, kind);
    if (m_server->start(kind))
        return true;
    QTest::qFail(qPrintable(m_server->errorString()), __FILE__, __LINE__);
    return false;
}

QString tst_Interop::remote(const QString &name) const
{
    return QDir::cleanPath(m_server->remoteDir() + QLatin1Char('/') + name);
}

void tst_Interop::runJob(RunFixture &f, const QString &files, const QString &keys)
{
    f.user = m_server->user();
    f.password = m_server->password();
    f.runJob(m_server->port(), QStringLiteral("TimeOut=10000\r\nMaxTries=2\r\n") + keys + QStringLiteral("[Files]\r\n") + files);
}

// A pattern meets a file, a link to a file, a folder (whose content pure-ftpd's globbing lists as
// its own), and names its "ls" reads as an option or a glob, or finds nothing for (blanks, UTF-8).
void tst_Interop::patternDownload()
{
    if (!startServer())
        return;
    const QByteArray a = pattern(70000, 1);
    m_server->putFile(QStringLiteral("d/a.txt"), a);
    for (const QString &name : {Space, Option, Glob, Utf8})
        m_server->putFile(QStringLiteral("d/") + name, name.toUtf8());
    m_server->putFile(QStringLiteral("d/c.bin"), "not matched");
    m_server->putFile(QStringLiteral("d/sub.txt/inner.txt"), "inside the folder");
    m_server->makeLink(QStringLiteral("d/filelink.txt"), QStringLiteral("a.txt"));

    QFETCH(QString, keys);
    RunFixture f;
    const QString in = f.path(QStringLiteral("in"));
    runJob(f, QStringLiteral("Num=1\r\nFile1=%1\r\nDest1=%2\r\n").arg(remote(QStringLiteral("d/*.txt")), in), keys);

    QCOMPARE(troubleLines(f.logLines()), QStringList());
    QStringList arrived = QDir(in).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    arrived.sort();
    QStringList expected{QStringLiteral("a.txt"), QStringLiteral("filelink.txt"), Space, Option, Glob, Utf8};
    expected.sort();
    QCOMPARE(arrived, expected);
    QCOMPARE(readFile(in + QStringLiteral("/a.txt")), a);
    QCOMPARE(readFile(in + QStringLiteral("/filelink.txt")), a);
    for (const QString &name : {Space, Option, Glob, Utf8})
        QCOMPARE(readFile(in + QLatin1Char('/') + name), name.toUtf8());
    QCOMPARE(f.jobMark(), Finished);
}

// A link to a folder is an item that cannot be fetched (where the listing shows it as a link):
// given up after MaxTries, no mark; the folder's content is never taken for files of this one.
void tst_Interop::linkToFolder()
{
    if (!startServer())
        return;
    m_server->putFile(QStringLiteral("l/sub.txt/inner.txt"), "inside the folder");
    m_server->makeLink(QStringLiteral("l/dirlink.txt"), QStringLiteral("sub.txt"));

    RunFixture f;
    const QString in = f.path(QStringLiteral("in"));
    runJob(f, QStringLiteral("Num=1\r\nFile1=%1\r\nDest1=%2\r\n").arg(remote(QStringLiteral("l/*.txt")), in));

    const QStringList attempts = f.attemptLines();
    QVERIFY(!QFile::exists(in + QStringLiteral("/inner.txt")));
    QFETCH(RealFtpServer::Kind, kind);
    if (kind == RealFtpServer::Kind::Pyftpdlib) {
        // Its MLSD shows the link as the folder it leads to: left out as a folder is.
        QCOMPARE(attempts.filter(QStringLiteral("dirlink.txt")), QStringList());
        return;
    }
    QCOMPARE(attempts.size(), 5);
    QCOMPARE(attempts.first(), "Download [TRANSFER]: dirlink.txt -> " + in + "/dirlink.txt (size unknown)");
    QVERIFY2(attempts.at(1).startsWith(QLatin1String("Download [TRANSFER]: *** Failed  5")), qPrintable(attempts.at(1)));
    QCOMPARE(attempts.at(2), QStringLiteral("Download [TRANSFER]: Try nr. 1  dirlink.txt"));
    QCOMPARE(attempts.last(), QStringLiteral("Download [TRANSFER]: *** Given up after 2 tries  dirlink.txt"));
    QCOMPARE(f.pauses, QList<int>{10});
    QCOMPARE(f.jobMark(), QByteArray("<missing>"));
}

// Names given one by one are found in the listing with their sizes, whatever the server's "ls"
// makes of them as an argument.
void tst_Interop::singleNames()
{
    if (!startServer())
        return;
    const QStringList names{Space, Option, Glob, Utf8};
    QString files = QStringLiteral("Num=%1\r\n").arg(names.size());
    RunFixture f;
    const QString in = f.path(QStringLiteral("in"));
    QStringList expected;
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QByteArray content = names.at(i).toUtf8().repeated(int(i) + 1);
        m_server->putFile(QStringLiteral("s/") + names.at(i), content);
        files += QStringLiteral("File%1=%2\r\nDest%1=%3\r\n").arg(i + 1).arg(remote(QStringLiteral("s/") + names.at(i)), in);
        expected << QStringLiteral("Debug: %1 (%2)  %3/%1").arg(names.at(i)).arg(content.size()).arg(in);
    }
    runJob(f, files);

    QCOMPARE(troubleLines(f.logLines()), QStringList());
    QCOMPARE(f.logLines().filter(QRegularExpression(QStringLiteral("^Debug: .*  /"))), expected);
    for (qsizetype i = 0; i < names.size(); ++i)
        QCOMPARE(readFile(in + QLatin1Char('/') + names.at(i)), names.at(i).toUtf8().repeated(int(i) + 1));
    QCOMPARE(f.jobMark(), Finished);
}

// More matches than pure-ftpd's globbing takes (it answers "0 matches total"): all of them are
// items. The run is cancelled once the first file is in transit.
void tst_Interop::manyMatches()
{
    if (!startServer())
        return;
    const int count = 5000;
    QDir().mkpath(m_server->filePath(QStringLiteral("m")));
    for (int i = 0; i < count; ++i)
        QVERIFY(writeFile(m_server->filePath(QStringLiteral("m/f%1.dat").arg(i, 4, 10, QLatin1Char('0'))), "x"));
    m_server->handOver(QStringLiteral("m"));

    RunFixture f;
    bool started = false;
    connect(&f.run, &TransferRun::itemStarted, &f.run, [&started] { started = true; });
    connect(&f.run, &TransferRun::transactionActive, &f.run, [&](bool active) {
        if (started && active)
            f.run.cancel();
    });
    runJob(f, QStringLiteral("Num=1\r\nFile1=%1\r\nDest1=%2\r\n").arg(remote(QStringLiteral("m/*.dat")), f.path(QStringLiteral("in"))));

    const QStringList items = f.logLines().filter(QRegularExpression(QStringLiteral("^Debug: f\\d{4}\\.dat \\(1\\)  ")));
    QCOMPARE(items.size(), count);
    QCOMPARE(f.jobMark(), QByteArray("<missing>"));
}

// Local files by pattern, the hidden one left out, into the server's folder.
void tst_Interop::uploadPattern()
{
    if (!startServer())
        return;
    m_server->makeDirectory(QStringLiteral("up"));
    RunFixture f;
    const QString out = f.path(QStringLiteral("out/"));
    const QStringList names{QStringLiteral("u1.dat"), QStringLiteral("u 2.dat"), QStringLiteral("\u00fc3.dat"),
                            QStringLiteral("-u4.dat")};
    for (qsizetype i = 0; i < names.size(); ++i)
        QVERIFY(writeFile(out + names.at(i), pattern(1000 * (i + 1), i)));
    QVERIFY(writeFile(out + QStringLiteral(".hidden.dat"), "hidden"));
    QFETCH(QString, keys);
    runJob(f, QStringLiteral("Type=1\r\nNum=1\r\nFile1=%1*.dat\r\nDest1=%2\r\n").arg(out, remote(QStringLiteral("up"))), keys);

    QCOMPARE(troubleLines(f.logLines()), QStringList());
    for (qsizetype i = 0; i < names.size(); ++i)
        QCOMPARE(m_server->fileContent(QStringLiteral("up/") + names.at(i)), pattern(1000 * (i + 1), i));
    QVERIFY(!m_server->fileExists(QStringLiteral("up/.hidden.dat")));
    QCOMPARE(f.jobMark(), Finished);
}

void tst_Interop::textDownload_data()
{
    QTest::addColumn<RealFtpServer::Kind>("kind");
    QTest::addColumn<QByteArray>("mixed"); // what the mixed file becomes
    // vsftpd sends the file as it is; pyftpdlib and proftpd put a CR before each LF without one;
    // pure-ftpd before every LF, so that the server's own CR stays a character of the line.
    const QByteArray lf = "aaa\nbbb\nccc\n";
    QTest::newRow("pyftpdlib") << RealFtpServer::Kind::Pyftpdlib << lf;
    QTest::newRow("vsftpd") << RealFtpServer::Kind::Vsftpd << lf;
    QTest::newRow("proftpd") << RealFtpServer::Kind::Proftpd << lf;
    QTest::newRow("pure-ftpd") << RealFtpServer::Kind::PureFtpd << QByteArray("aaa\nbbb\r\nccc\n");
}

// Text type: a file with LF line ends arrives as it is on the server.
void tst_Interop::textDownload()
{
    QFETCH(QByteArray, mixed);
    if (!startServer())
        return;
    m_server->putFile(QStringLiteral("t/lf.txt"), "one\ntwo\n\nthree\n");
    m_server->putFile(QStringLiteral("t/mixed.txt"), "aaa\nbbb\r\nccc\n");

    RunFixture f;
    const QString in = f.path(QStringLiteral("in"));
    runJob(f, QStringLiteral("Num=1\r\nFile1=%1\r\nDest1=%2\r\nTransType1=1\r\n").arg(remote(QStringLiteral("t/*.txt")), in));

    QCOMPARE(troubleLines(f.logLines()), QStringList());
    QCOMPARE(readFile(in + QStringLiteral("/lf.txt")), QByteArray("one\ntwo\n\nthree\n"));
    QCOMPARE(readFile(in + QStringLiteral("/mixed.txt")), mixed);
    QCOMPARE(f.jobMark(), Finished);
}

void tst_Interop::textUpload_data()
{
    QTest::addColumn<RealFtpServer::Kind>("kind");
    QTest::addColumn<QByteArray>("stored");
    // vsftpd stores what the network carried; the others store local line ends, and pure-ftpd drops
    // the CR that ends no line as well.
    const QByteArray lf = "one\ntwo\nthree\rfour\n";
    QTest::newRow("pyftpdlib") << RealFtpServer::Kind::Pyftpdlib << lf;
    QTest::newRow("vsftpd") << RealFtpServer::Kind::Vsftpd << QByteArray("one\r\ntwo\r\nthree\rfour\r\n");
    QTest::newRow("proftpd") << RealFtpServer::Kind::Proftpd << lf;
    QTest::newRow("pure-ftpd") << RealFtpServer::Kind::PureFtpd << QByteArray("one\ntwo\nthreefour\n");
}

// Text type with mixed line ends and a CR within a line: each line leaves with one CR LF, and the
// file counts as arrived however the server stores it; fetched back, it has LF only.
void tst_Interop::textUpload()
{
    QFETCH(QByteArray, stored);
    if (!startServer())
        return;
    m_server->makeDirectory(QStringLiteral("up"));
    RunFixture up;
    QVERIFY(writeFile(up.path(QStringLiteral("mixed.txt")), "one\ntwo\r\nthree\rfour\n"));
    runJob(up, QStringLiteral("Type=1\r\nNum=1\r\nFile1=%1\r\nDest1=%2\r\nTransType1=1\r\n")
                   .arg(up.path(QStringLiteral("mixed.txt")), remote(QStringLiteral("up"))));
    QCOMPARE(troubleLines(up.logLines()), QStringList());
    QCOMPARE(m_server->fileContent(QStringLiteral("up/mixed.txt")), stored);
    QCOMPARE(up.jobMark(), Finished);

    RunFixture down;
    runJob(down, QStringLiteral("Num=1\r\nFile1=%1\r\nDest1=%2\r\nTransType1=1\r\n")
                     .arg(remote(QStringLiteral("up/mixed.txt")), down.path(QStringLiteral("in"))));
    QCOMPARE(readFile(down.path(QStringLiteral("in/mixed.txt"))), QByteArray(stored).replace("\r\n", "\n"));
    QCOMPARE(down.jobMark(), Finished);
}

void tst_Interop::resume_data()
{
    QTest::addColumn<RealFtpServer::Kind>("kind");
    QTest::addColumn<bool>("upload");
    for (const RealFtpServer::Kind kind : {RealFtpServer::Kind::Pyftpdlib, RealFtpServer::Kind::Vsftpd,
                                           RealFtpServer::Kind::Proftpd, RealFtpServer::Kind::PureFtpd}) {
        const QString name = RealFtpServer::kindName(kind);
        QTest::newRow(qPrintable(name + QStringLiteral("-download"))) << kind << false;
        QTest::newRow(qPrintable(name + QStringLiteral("-upload"))) << kind << true;
    }
}

// The data connection is cut at a tenth of the file; the retry continues where the copy ends.
void tst_Interop::resume()
{
    QFETCH(bool, upload);
    if (!startServer())
        return;
    const QByteArray data = pattern(16 * 1024 * 1024, 1);
    RunFixture f;
    connect(&f.run, &TransferRun::progressChanged, &f.run, [&f](int percent) {
        if (percent >= 10 && f.pauses.isEmpty())
            f.ftp.abortTransfer();
    });
    if (upload) {
        m_server->makeDirectory(QStringLiteral("up"));
        QVERIFY(writeFile(f.path(QStringLiteral("big.bin")), data));
        runJob(f, QStringLiteral("Type=1\r\nNum=1\r\nFile1=%1\r\nDest1=%2\r\n")
                      .arg(f.path(QStringLiteral("big.bin")), remote(QStringLiteral("up"))));
        QCOMPARE(m_server->fileContent(QStringLiteral("up/big.bin")), data);
    } else {
        m_server->putFile(QStringLiteral("r/big.bin"), data);
        runJob(f, QStringLiteral("Num=1\r\nFile1=%1\r\nDest1=%2\r\n").arg(remote(QStringLiteral("r/big.bin")), f.path(QStringLiteral("in"))));
        QVERIFY(readFile(f.path(QStringLiteral("in/big.bin"))) == data);
    }
    // proftpd's hash confirms the resumed file, hashed here by one read of it.
    QFETCH(RealFtpServer::Kind, kind);
    QCOMPARE(f.attemptLines().filter(QStringLiteral(" [TRANSFER]: SHA-256 matched  big.bin")).size(),
             kind == RealFtpServer::Kind::Proftpd ? 1 : 0);
    const QStringList attempts = f.attemptLines().filter(QRegularExpression(QStringLiteral("^(?!.* matched  )")));
    QCOMPARE(attempts.size(), 4);
    QVERIFY2(attempts.at(1).contains(QLatin1String("*** Failed  ")), qPrintable(attempts.at(1)));
    const QString direction = upload ? QStringLiteral("Upload") : QStringLiteral("Download");
    QCOMPARE(attempts.at(2), QStringLiteral("%1 [TRANSFER]: Try nr. 1  big.bin").arg(direction));
    QVERIFY2(attempts.at(3).startsWith(direction + QStringLiteral(" [TRANSFER]: Resuming at ")), qPrintable(attempts.at(3)));
    const QString resumed = upload ? QStringLiteral(" [TRANSFER]: APPE big.bin") : QStringLiteral(" [TRANSFER]: REST RETR big.bin");
    QVERIFY2(f.logLines().filter(resumed).size() == 1, qPrintable(f.logLines().join(QLatin1Char('\n'))));
    // proftpd offers RANG beside HASH, yet hashes the whole file whatever range is set: its answer
    // for the partial's last 64 KiB compares nothing, and the range is reset before the append.
    const bool ranged = upload && kind == RealFtpServer::Kind::Proftpd;
    const QStringList commands = f.logLines().filter(QRegularExpression(QStringLiteral(" \\[TRANSFER\\]: (RANG|HASH|APPE) ")));
    QVERIFY2(!ranged || (commands.size() >= 4 && commands.at(0).contains(QLatin1String(" RANG "))
                         && commands.at(1).contains(QLatin1String(" HASH ")) && commands.at(2).endsWith(QLatin1String(" RANG 1 0"))
                         && commands.at(3).endsWith(QLatin1String(" APPE big.bin"))),
             qPrintable(commands.join(QLatin1Char('\n'))));
    QCOMPARE(f.jobMark(), Finished);
}

void tst_Interop::verified_data()
{
    QTest::addColumn<RealFtpServer::Kind>("kind");
    QTest::addColumn<bool>("upload");
    QTest::addColumn<bool>("hashed"); // the server offers a hash
    for (const RealFtpServer::Kind kind : {RealFtpServer::Kind::Pyftpdlib, RealFtpServer::Kind::Vsftpd,
                                           RealFtpServer::Kind::Proftpd, RealFtpServer::Kind::PureFtpd}) {
        const QString name = RealFtpServer::kindName(kind);
        const bool hashed = kind == RealFtpServer::Kind::Proftpd;
        QTest::newRow(qPrintable(name + QStringLiteral("-download"))) << kind << false << hashed;
        QTest::newRow(qPrintable(name + QStringLiteral("-upload"))) << kind << true << hashed;
    }
}

// proftpd with mod_digest confirms each binary file by its hash, with the source removed only
// afterwards; the others offer none: the size decides, and a job that requires a hash ends before
// its first transfer.
void tst_Interop::verified()
{
    QFETCH(bool, upload);
    QFETCH(bool, hashed);
    if (!startServer())
        return;
    const QByteArray data = pattern(3 * 1024 * 1024 + 17, 2);
    const QString local = upload ? QStringLiteral("v.bin") : QStringLiteral("in/v.bin");
    const QString source = upload ? QStringLiteral("v.bin") : QStringLiteral("r/v.bin");
    const auto files = [&](RunFixture &f) {
        return upload ? QStringLiteral("Type=1\r\nNum=1\r\nFile1=%1\r\nDest1=%2\r\n").arg(f.path(local), remote(QStringLiteral("up")))
                      : QStringLiteral("Num=1\r\nFile1=%1\r\nDest1=%2\r\n").arg(remote(source), f.path(QStringLiteral("in")));
    };
    const auto prepare = [&](RunFixture &f) {
        m_server->makeDirectory(QStringLiteral("up"));
        if (upload)
            QVERIFY(writeFile(f.path(local), data));
        else
            m_server->putFile(source, data);
    };
    const QString matched = (upload ? QStringLiteral("Upload") : QStringLiteral("Download"))
        + QStringLiteral(" [TRANSFER]: SHA-256 matched  v.bin");

    RunFixture required;
    prepare(required);
    runJob(required, files(required), QStringLiteral("Verify=required\r\n"));
    QCOMPARE(required.jobMark(), hashed ? Finished : QByteArray("<missing>"));
    QCOMPARE(required.attemptLines().filter(matched).size(), hashed ? 1 : 0);
    if (!hashed) {
        QCOMPARE(required.attemptLines(), QStringList());
        QCOMPARE(required.logLines().filter(QStringLiteral("Transfer error: The server offers no hash")).size(), 1);
    }

    RunFixture f;
    prepare(f);
    runJob(f, files(f), QStringLiteral("Remove Source=1\r\n"));
    QCOMPARE(troubleLines(f.logLines()), QStringList());
    QCOMPARE(f.attemptLines().filter(matched).size(), hashed ? 1 : 0);
    QCOMPARE(upload ? m_server->fileContent(QStringLiteral("up/v.bin")) : readFile(f.path(local)), data);
    QVERIFY(upload ? !QFile::exists(f.path(local)) : !m_server->fileExists(source));
    QCOMPARE(f.jobMark(), Finished);
}

void tst_Interop::keepTime_data()
{
    QTest::addColumn<RealFtpServer::Kind>("kind");
    QTest::addColumn<bool>("upload");
    QTest::addColumn<bool>("timeSet"); // the server offers MFMT: all but vsftpd
    for (const RealFtpServer::Kind kind : {RealFtpServer::Kind::Pyftpdlib, RealFtpServer::Kind::Vsftpd,
                                           RealFtpServer::Kind::Proftpd, RealFtpServer::Kind::PureFtpd}) {
        const QString name = RealFtpServer::kindName(kind);
        const bool timeSet = kind != RealFtpServer::Kind::Vsftpd;
        QTest::newRow(qPrintable(name + QStringLiteral("-download"))) << kind << false << true;
        QTest::newRow(qPrintable(name + QStringLiteral("-upload"))) << kind << true << timeSet;
    }
}

// KeepTime=1: a download gets the server's time of its source, to the second, an upload the local
// file's where the server offers MFMT (also with TempUpload, on the temporary name); without the
// key each copy has the time it was written. A server without MFMT is not asked.
void tst_Interop::keepTime()
{
    QFETCH(bool, upload);
    QFETCH(bool, timeSet);
    if (!startServer())
        return;
    const QDateTime then(QDate(2021, 3, 4), QTime(5, 6, 7), QTimeZone::utc());
    for (const QString &keys : {QStringLiteral("KeepTime=1\r\n"), QStringLiteral("KeepTime=1\r\nTempUpload=1\r\n"), QString()}) {
        RunFixture f;
        m_server->makeDirectory(QStringLiteral("up"));
        const QString source = upload ? f.path(QStringLiteral("t.bin")) : m_server->filePath(QStringLiteral("r/t.bin"));
        const QString copy = upload ? m_server->filePath(QStringLiteral("up/t.bin")) : f.path(QStringLiteral("in/t.bin"));
        QFile::remove(copy);
        if (upload)
            QVERIFY(writeFile(source, "timed"));
        else
            m_server->putFile(QStringLiteral("r/t.bin"), "timed");
        QVERIFY(setLocalModificationTime(source, then.toSecsSinceEpoch()));
        const QString files = upload ? QStringLiteral("Type=1\r\nNum=1\r\nFile1=%1\r\nDest1=%2\r\n").arg(source, remote(QStringLiteral("up")))
                                     : QStringLiteral("Num=1\r\nFile1=%1\r\nDest1=%2\r\n").arg(remote(QStringLiteral("r/t.bin")), f.path(QStringLiteral("in")));
        runJob(f, files, keys);
        QCOMPARE(troubleLines(f.logLines()), QStringList());
        QCOMPARE(f.jobMark(), Finished);
        const bool kept = !keys.isEmpty() && timeSet;
        const QDateTime time = QFileInfo(copy).lastModified().toUTC();
        QVERIFY2(kept ? time == then : time.secsTo(QDateTime::currentDateTimeUtc()) < 600, qPrintable(keys + time.toString()));
        QCOMPARE(f.logLines().filter(QStringLiteral(" [TRANSFER]: MFMT ")).size(), upload && kept ? 1 : 0);
        QCOMPARE(f.logLines().filter(QStringLiteral("Time not kept")), QStringList());
    }
}

// A server whose names are windows-1252 on the wire: with Charset=windows-1252 the names go both
// ways as the server has them, and the log shows them right; a name the code page has no bytes for
// is left out with a line. OPTS UTF8 ON, which such a server must not hear, is not sent.
void tst_Interop::legacyCharset()
{
    const QStringList names{QStringLiteral("\u00DEj\u00F3\u00F0h\u00E1t\u00ED\u00F0.txt"), QStringLiteral("\u00E6\u00F0ey.bin")};
    QTemporaryDir root;
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("r")) && QDir(root.path()).mkpath(QStringLiteral("up")));
    for (const QString &name : names)
        QVERIFY(writeFile(root.filePath(QStringLiteral("r/") + name), name.toUtf8()));
    PyFtpServer server;
    const quint16 port = server.start(root.path(), QStringLiteral("bob"), QStringLiteral("secret"), QStringLiteral("cp1252"));
    QVERIFY2(port, qPrintable(server.errorString()));
    const QString keys = QStringLiteral("TimeOut=10000\r\nMaxTries=2\r\nCharset=windows-1252\r\n");

    RunFixture down;
    down.runJob(port, keys + QStringLiteral("[Files]\r\nNum=1\r\nFile1=/r/*\r\nDest1=%1\r\n").arg(down.path(QStringLiteral("in"))));
    QCOMPARE(down.jobMark(), Finished);
    for (const QString &name : names) {
        QCOMPARE(readFile(down.path(QStringLiteral("in/") + name)), name.toUtf8());
        QCOMPARE(down.attemptLines().filter(QStringLiteral("Download [TRANSFER]: ") + name + QStringLiteral(" -> ")).size(), 1);
        QVERIFY(server.commands().contains(QStringLiteral("RETR ") + name));
    }

    RunFixture up;
    const QString foreign = QStringLiteral("\u65E5\u672C.txt");
    QVERIFY(QDir(up.dir.path()).mkdir(QStringLiteral("out")));
    for (const QString &name : names + QStringList{foreign})
        QVERIFY(writeFile(up.path(QStringLiteral("out/") + name), name.toUtf8()));
    up.runJob(port, keys + QStringLiteral("[Files]\r\nType=1\r\nNum=1\r\nFile1=%1\r\nDest1=/up\r\n").arg(up.path(QStringLiteral("out/*"))));
    QCOMPARE(up.jobMark(), Finished);
    for (const QString &name : names)
        QCOMPARE(readFile(root.filePath(QStringLiteral("up/") + name)), name.toUtf8());
    QCOMPARE(QDir(root.filePath(QStringLiteral("up"))).entryList(QDir::Files).size(), names.size());
    QCOMPARE(up.logLines().filter(QStringLiteral("Upload [TRANSFER]: Left out, the name cannot be written in windows-1252: \"")
                                  + foreign + QLatin1Char('"')).size(), 1);
    QVERIFY(!server.commands().contains(QStringLiteral("OPTS UTF8 ON")));
}

void tst_Interop::skipUnchanged_data()
{
    QTest::addColumn<RealFtpServer::Kind>("kind");
    QTest::addColumn<bool>("upload");
    QTest::addColumn<bool>("recognised"); // an upload's copy shows the local time (MFMT) or its hash
    QTest::addColumn<bool>("hashed");     // the server's hash confirms a copy
    for (const RealFtpServer::Kind kind : {RealFtpServer::Kind::Pyftpdlib, RealFtpServer::Kind::Vsftpd,
                                           RealFtpServer::Kind::Proftpd, RealFtpServer::Kind::PureFtpd}) {
        const QString name = RealFtpServer::kindName(kind);
        const bool hashed = kind == RealFtpServer::Kind::Proftpd;
        QTest::newRow(qPrintable(name + QStringLiteral("-download"))) << kind << false << true << hashed;
        QTest::newRow(qPrintable(name + QStringLiteral("-upload"))) << kind << true << (kind != RealFtpServer::Kind::Vsftpd) << hashed;
    }
}

// Re-runs with KeepTime=1 and Skip=unchanged: the second run transfers only the files whose size or
// time (where the server offers a hash: bytes) changed, the third none, each file logged once; with Remove Source=1 a download's sources go
// (copies synced, or confirmed by the hash), an upload's only where the hash confirmed them. An
// upload to a server that keeps no time and offers no hash (vsftpd) is always transferred again.
void tst_Interop::skipUnchanged()
{
    QFETCH(bool, upload);
    QFETCH(bool, recognised);
    QFETCH(bool, hashed);
    if (!startServer())
        return;
    m_server->makeDirectory(QStringLiteral("up"));
    m_server->makeDirectory(QStringLiteral("r"));
    QTemporaryDir local;
    const QString sourceDir = upload ? local.path() : m_server->filePath(QStringLiteral("r"));
    const QString copyDir = upload ? m_server->filePath(QStringLiteral("up")) : local.filePath(QStringLiteral("in"));
    const QStringList names{QStringLiteral("a.bin"), QStringLiteral("b.bin"), QStringLiteral("c.bin")};
    const auto source = [&](const QString &name) { return sourceDir + QLatin1Char('/') + name; };
    const qint64 then = QDateTime(QDate(2022, 5, 6), QTime(7, 8, 9), QTimeZone::utc()).toSecsSinceEpoch();
    for (const QString &name : names) {
        QVERIFY(writeFile(source(name), pattern(5000, 3) + name.toUtf8()));
        QVERIFY(setLocalModificationTime(source(name), then));
    }
    const QString files = upload ? QStringLiteral("Type=1\r\nNum=1\r\nFile1=%1/*.bin\r\nDest1=%2\r\n").arg(sourceDir, remote(QStringLiteral("up")))
                                 : QStringLiteral("Num=1\r\nFile1=%1\r\nDest1=%2\r\n").arg(remote(QStringLiteral("r/*.bin")), copyDir);
    const QString verb = upload ? QStringLiteral(" [TRANSFER]: STOR ") : QStringLiteral(" [TRANSFER]: RETR ");
    QStringList log;
    const auto rerun = [&](const QString &keys, const QStringList &moved) {
        RunFixture f;
        runJob(f, files, QStringLiteral("KeepTime=1\r\nSkip=unchanged\r\n") + keys);
        QCOMPARE(troubleLines(f.logLines()), QStringList());
        QCOMPARE(f.jobMark(), Finished);
        QStringList sent;
        for (const QString &line : f.logLines().filter(verb))
            sent << line.mid(line.indexOf(verb) + verb.size());
        QCOMPARE(sent, recognised ? moved : names);
        for (const QString &name : names) {
            const QString unchanged = QStringLiteral(" [TRANSFER]: Unchanged, not transferred  ") + name;
            QCOMPARE(f.logLines().filter(unchanged).size(), recognised && !moved.contains(name) ? 1 : 0);
        }
        log = f.logLines();
    };

    rerun(QString(), names);
    QVERIFY(writeFile(source(QStringLiteral("b.bin")), "shorter now"));
    QVERIFY(setLocalModificationTime(source(QStringLiteral("b.bin")), then));
    // Same size, other bytes and time: the time tells where no hash does.
    QVERIFY(writeFile(source(QStringLiteral("c.bin")), pattern(5000, 4) + "c.bin"));
    QVERIFY(setLocalModificationTime(source(QStringLiteral("c.bin")), then + 100));
    for (const QStringList &moved : {QStringList{QStringLiteral("b.bin"), QStringLiteral("c.bin")}, QStringList()}) {
        if (QTest::currentTestFailed())
            return;
        rerun(QString(), moved);
    }
    if (QTest::currentTestFailed())
        return;
    rerun(QStringLiteral("Remove Source=1\r\n"), {});
    for (const QString &name : names) {
        const QByteArray content = name == QLatin1String("b.bin") ? QByteArray("shorter now")
                                   : pattern(5000, name == QLatin1String("c.bin") ? 4 : 3) + name.toUtf8();
        QCOMPARE(readFile(copyDir + QLatin1Char('/') + name), content);
        const bool removed = !upload || hashed || !recognised;
        QCOMPARE(QFile::exists(source(name)), !removed);
        if (recognised && upload && !hashed)
            QCOMPARE(log.filter(QStringLiteral("Upload [TRANSFER]: Source kept, only size and time agree, no hash confirms the copy  ") + name).size(), 1);
    }
}

void tst_Interop::tempUploadOntoExisting_data()
{
    QTest::addColumn<RealFtpServer::Kind>("kind");
    QTest::addColumn<bool>("allowOverwrite"); // proftpd's AllowOverwrite
    QTest::newRow("vsftpd") << RealFtpServer::Kind::Vsftpd << true;
    QTest::newRow("pure-ftpd") << RealFtpServer::Kind::PureFtpd << true;
    QTest::newRow("proftpd") << RealFtpServer::Kind::Proftpd << true;
    QTest::newRow("proftpd-no-overwrite") << RealFtpServer::Kind::Proftpd << false;
}

// TempUpload onto a file that is there: the rename replaces it, or, where the server refuses to
// rename onto it, the old file is deleted and the rename sent again. No temporary file stays.
void tst_Interop::tempUploadOntoExisting()
{
    QFETCH(bool, allowOverwrite);
    m_server->setAllowOverwrite(allowOverwrite);
    if (!startServer())
        return;
    m_server->putFile(QStringLiteral("up/f.bin"), "older copy");
    const QByteArray data = pattern(300000, 4);
    RunFixture f;
    QVERIFY(writeFile(f.path(QStringLiteral("f.bin")), data));
    f.user = m_server->user();
    f.password = m_server->password();
    f.runJob(m_server->port(), QStringLiteral("TimeOut=10000\r\nMaxTries=2\r\nTempUpload=1\r\nRemove Source=1\r\n"
                                              "[Files]\r\nType=1\r\nNum=1\r\nFile1=%1\r\nDest1=%2\r\n")
                                   .arg(f.path(QStringLiteral("f.bin")), remote(QStringLiteral("up"))));

    QCOMPARE(troubleLines(f.logLines()), QStringList());
    QVERIFY(m_server->fileContent(QStringLiteral("up/f.bin")) == data);
    QCOMPARE(QDir(m_server->filePath(QStringLiteral("up"))).entryList({QStringLiteral(".*.part")}, QDir::Files | QDir::Hidden),
             QStringList());
    QCOMPARE(f.logLines().filter(QRegularExpression(QStringLiteral(" \\[TRANSFER\\]: DELE f\\.bin$"))).size(), allowOverwrite ? 0 : 1);
    QVERIFY(!QFile::exists(f.path(QStringLiteral("f.bin"))));
    QCOMPARE(f.jobMark(), Finished);
}

QTEST_GUILESS_MAIN(tst_Interop)
#include "tst_interop.moc"
