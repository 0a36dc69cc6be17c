// The server's hash as the last word on a binary file, against the scripted server: matched, wrong
// once, wrong always, busy, refused, slow and draft-06 replies, for downloads and uploads, with the
// source removed only after its hash matched; what [FTP] Verify= changes.
#include "runfixture.h"

#include "tests/support/fakeftpserver.h"
#include "tests/support/testfiles.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

namespace {

const QByteArray Finished = "[FTP]\r\nFinished=1\r\n";
const QByteArray OffersSha256 = "211-Features:\r\n MDTM\r\n HASH SHA-256*;MD5\r\n SIZE\r\n211 End";
const QByteArray Data = QByteArray("hashed line\n").repeated(50000);
const QByteArray Zeros(64, '0');

// What the scripted server answers to HASH; %h stands for the right digest, %s for the size.
struct HashScript
{
    QByteArray feat = OffersSha256;
    QByteArray once = {};   // the first reply only
    QByteArray always = {}; // every reply
    int delayMs = 0;
};

QByteArray fill(QByteArray reply)
{
    return reply.replace("%h", QCryptographicHash::hash(Data, QCryptographicHash::Sha256).toHex())
        .replace("%s", QByteArray::number(Data.size()));
}

} // namespace

Q_DECLARE_METATYPE(HashScript)

class tst_HashConfirmation : public QObject
{
    Q_OBJECT

private slots:
    void confirm_data();
    void confirm();
    void verifyOffSendsNoHashCommand();
    void requiredWithoutHashEndsBeforeTransfer();
    void unknownVerifyValue();
    void textIsNotHashed();
    void selectsAlgorithmOncePerConnection();
};

void tst_HashConfirmation::confirm_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<HashScript>("script");
    QTest::addColumn<QString>("keys");     // more [FTP] keys
    QTest::addColumn<bool>("arrives");
    QTest::addColumn<int>("transfers");    // whole transfers of the file, never resumed
    QTest::addColumn<QStringList>("lines"); // in the log, in this order ("*" for the file's direction)

    const QString matched = QStringLiteral("* [TRANSFER]: SHA-256 matched  a.bin");
    const QString mismatch = "* [TRANSFER]: *** Failed  SHA-256 mismatch: server " + Zeros + ", local "
        + QCryptographicHash::hash(Data, QCryptographicHash::Sha256).toHex();
    const QString whole = QStringLiteral("* [TRANSFER]: Transferring whole, the hash did not match  a.bin");
    const QByteArray wrong = "213 SHA-256 0-%s " + Zeros + " a.bin";
    for (const bool upload : {false, true}) {
        const auto row = [upload](const char *name) {
            return &QTest::newRow(qPrintable((upload ? QStringLiteral("upload-") : QStringLiteral("download-")) + QLatin1String(name)));
        };
        *row("matched") << upload << HashScript{} << QString() << true << 1 << QStringList{matched};
        *row("draft-06") << upload << HashScript{OffersSha256, {}, "213 SHA-256 %h a.bin"} << QString() << true << 1
                         << QStringList{matched};
        *row("wrong-once") << upload << HashScript{OffersSha256, wrong} << QString() << true << 2
                           << QStringList{mismatch, whole, matched};
        *row("wrong-always") << upload << HashScript{OffersSha256, {}, wrong} << QStringLiteral("MaxTries=2\r\n") << false << 2
                             << QStringList{mismatch, whole, mismatch};
        *row("busy") << upload << HashScript{OffersSha256, "450 File busy, try later"} << QString() << true << 1
                     << QStringList{matched};
        *row("another-path") << upload << HashScript{OffersSha256, {}, "213 SHA-256 0-%s %h b.bin"} << QString() << true << 1
                             << QStringList{"* [TRANSFER]: No SHA-256 from the server (213 SHA-256 0-" + QString::number(Data.size())
                                            + " " + fill("%h") + " b.bin), the size alone decides  a.bin"};
        for (const QByteArray code : {"500", "502", "550", "556"}) {
            const QByteArray refusal = code + " No hash here";
            *row(("refused-" + code).constData()) << upload << HashScript{OffersSha256, {}, refusal} << QString() << true << 1
                                                  << QStringList{"* [TRANSFER]: No SHA-256 from the server (" + refusal
                                                                 + "), the size alone decides  a.bin"};
        }
        *row("refused-required") << upload << HashScript{OffersSha256, {}, "502 No hash here"}
                                 << QStringLiteral("Verify=required\r\nMaxTries=1\r\n") << false << 1
                                 << QStringList{"* [TRANSFER]: *** Failed  No SHA-256 from the server: 502 No hash here"};
        // The late digest is taken out of the way: the source's removal gets its own reply.
        *row("slow") << upload << HashScript{OffersSha256, {}, {}, 1500} << QStringLiteral("TimeOut=1000\r\n") << true << 1
                     << QStringList{"* [TRANSFER]: No SHA-256 from the server (Timed out waiting for the server's reply), "
                                    "the size alone decides  a.bin"};
        *row("no-hash-offered") << upload << HashScript{"211-Features:\r\n MDTM\r\n211 End"} << QString() << true << 1
                                << QStringList();
    }
}

// Each file counts as arrived only once its hash matched where the server gave one; a mismatch
// fails the attempt and the retry transfers whole; the source goes only after a match.
void tst_HashConfirmation::confirm()
{
    QFETCH(bool, upload);
    QFETCH(HashScript, script);
    QFETCH(QString, keys);
    QFETCH(bool, arrives);
    QFETCH(int, transfers);
    QFETCH(QStringList, lines);

    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    server.reply("FEAT", script.feat);
    if (!script.once.isEmpty())
        server.replyTimes("HASH", 1, fill(script.once));
    if (!script.always.isEmpty())
        server.reply("HASH", fill(script.always));
    if (script.delayMs > 0)
        server.delay("HASH", script.delayMs);

    RunFixture f;
    QString files;
    if (upload) {
        writeFile(f.path("a.bin"), Data);
        server.makeDirectory("in");
        files = QStringLiteral("[Files]\r\nType=1\r\nNum=1\r\nFile1=%1\r\nDest1=/in\r\n").arg(f.path("a.bin"));
    } else {
        server.putFile("a.bin", Data);
        files = QStringLiteral("[Files]\r\nNum=1\r\nFile1=a.bin\r\nDest1=%1\r\n").arg(f.path("in"));
    }
    f.runJob(port, "Remove Source=1\r\n" + keys + files);

    QCOMPARE(f.jobMark(), arrives ? Finished : QByteArray("<missing>"));
    const QStringList commands = server.commands();
    QCOMPARE(commands.filter(QRegularExpression("^(RETR|STOR) a.bin$")).size(), transfers);
    QCOMPARE(commands.filter(QRegularExpression("^(REST|APPE) ")), QStringList());
    const QString direction = upload ? QStringLiteral("Upload") : QStringLiteral("Download");
    const QStringList logged = f.attemptLines();
    qsizetype at = 0;
    for (QString line : std::as_const(lines)) {
        line.replace(0, 1, direction);
        const qsizetype found = logged.indexOf(line, at);
        QVERIFY2(found >= 0, qPrintable(line + QStringLiteral("\nin\n") + logged.join(QLatin1Char('\n'))));
        at = found + 1;
    }

    // The source is removed only after the last hash command, and only when the file arrived.
    const bool sourceLeft = upload ? QFile::exists(f.path("a.bin")) : server.fileExists("a.bin");
    QCOMPARE(sourceLeft, !arrives);
    // A download that never matched never reaches its final name.
    if (upload)
        QCOMPARE(server.fileContent("in/a.bin"), Data);
    else
        QCOMPARE(readFile(f.path("in/a.bin")), arrives ? Data : QByteArray("<missing>"));
    if (!upload && arrives) {
        const qsizetype lastHash = commands.lastIndexOf(QRegularExpression("^HASH "));
        QVERIFY(lastHash < 0 || commands.indexOf("DELE a.bin") > lastHash);
        QCOMPARE(commands.count("DELE a.bin"), 1);
    }
}

void tst_HashConfirmation::verifyOffSendsNoHashCommand()
{
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    server.reply("FEAT", "211-Features:\r\n HASH SHA-1*;SHA-256\r\n XSHA256\r\n211 End");
    server.putFile("a.bin", Data);

    RunFixture f;
    f.runJob(port, QStringLiteral("Verify=off\r\n[Files]\r\nNum=1\r\nFile1=a.bin\r\nDest1=%1\r\n").arg(f.path("in")));

    QCOMPARE(f.jobMark(), Finished);
    QCOMPARE(server.commands().filter(QRegularExpression("^(HASH|OPTS|XSHA|XMD5|MD5|XCRC)")), QStringList());
}

// A server without FEAT offers nothing: the job ends after the login, before any listing or transfer.
void tst_HashConfirmation::requiredWithoutHashEndsBeforeTransfer()
{
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    server.putFile("a.bin", Data);

    RunFixture f;
    f.runJob(port, QStringLiteral("Verify=required\r\n[Files]\r\nNum=1\r\nFile1=a.bin\r\nDest1=%1\r\n").arg(f.path("in")));

    QCOMPARE(f.jobMark(), QByteArray("<missing>"));
    QCOMPARE(server.commands(), (QStringList{"USER bob", "PASS secret", "FEAT", "QUIT"}));
    QVERIFY(f.logLines().filter(QStringLiteral("[TRANSFER]: Transfer error: The server offers no hash, and the job "
                                               "requires one ([FTP] Verify=required)")).size() == 1);
    QVERIFY(!QFile::exists(f.path("in/a.bin")));
}

void tst_HashConfirmation::unknownVerifyValue()
{
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);

    RunFixture f;
    f.runJob(port, QStringLiteral("Verify=yes\r\n[Files]\r\nNum=1\r\nFile1=a.bin\r\nDest1=%1\r\n").arg(f.path("in")));

    QCOMPARE(f.jobMark(), QByteArray("<missing>"));
    QCOMPARE(server.connectionCount(), 0);
    QVERIFY2(f.logLines().filter(QStringLiteral("Connect error: [FTP] Verify=yes: not understood, use auto, off or required")).size() == 1,
             qPrintable(f.logLines().join(QLatin1Char('\n'))));
}

// Text type changes line ends on the way: its bytes are not the server's.
void tst_HashConfirmation::textIsNotHashed()
{
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    server.reply("FEAT", OffersSha256);
    server.putFile("a.txt", "one\r\ntwo\r\n");

    RunFixture f;
    f.runJob(port, QStringLiteral("Verify=required\r\n[Files]\r\nNum=1\r\nFile1=a.txt\r\nDest1=%1\r\nTransType1=1\r\n").arg(f.path("in")));

    QCOMPARE(f.jobMark(), Finished);
    QCOMPARE(readFile(f.path("in/a.txt")), QByteArray("one\ntwo\n"));
    QCOMPARE(server.commands().filter(QRegularExpression("^HASH")), QStringList());
}

// The server's current algorithm is weaker: SHA-256 is selected once per connection.
void tst_HashConfirmation::selectsAlgorithmOncePerConnection()
{
    FakeFtpServer server;
    const quint16 port = server.start();
    QVERIFY(port);
    server.reply("FEAT", "211-Features:\r\n HASH SHA-1*;SHA-256\r\n211 End");
    server.putFile("a.bin", Data);
    server.putFile("b.bin", Data + "b");

    RunFixture f;
    f.runJob(port, QStringLiteral("[Files]\r\nNum=2\r\nFile1=a.bin\r\nDest1=%1\r\nFile2=b.bin\r\nDest2=%1\r\n").arg(f.path("in")));

    QCOMPARE(f.jobMark(), Finished);
    QCOMPARE(server.commands().filter(QRegularExpression("^(OPTS|HASH)")),
             (QStringList{"OPTS HASH SHA-256", "HASH a.bin", "HASH b.bin"}));
    QCOMPARE(f.attemptLines().filter(QStringLiteral("SHA-256 matched")).size(), 2);
}

QTEST_GUILESS_MAIN(tst_HashConfirmation)
#include "tst_hashconfirmation.moc"
