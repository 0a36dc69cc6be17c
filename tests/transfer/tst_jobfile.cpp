// The one reader of the job file: what it makes of a job's text, and that --check and the run
// report the same problems of the same job.
#include "runfixture.h"

#include "platform/datetimetext.h"
#include "platform/inifile.h"
#include "tests/support/fakeftpserver.h"
#include "transfer/job.h"
#include "transfer/jobcheck.h"

#include <QFile>
#include <QTest>

// Turns job texts into typed values and compares them field by field, then sends a table of whole
// jobs down two paths: the checker, which returns its problems as a list, and a run against a
// scripted FTP server, whose log is searched for the same lines. Both paths take the same file on
// disk, so a row states its problems once and both are compared with it. The check goes first,
// while the job file is certain to be there, since a run may consume it.
class tst_JobFile : public QObject
{
    Q_OBJECT

private slots:
    void readsValues();
    void checkAgreesWithRun_data();
    void checkAgreesWithRun();
};

// The typed value: implicit TLS's own port, [DIALUP] keys present or absent, entries with their
// types, Type's range.
void tst_JobFile::readsValues()
{
    const JobFile job = readJob(IniDocument::fromBytes("[FTP]\r\nName=Nightly\r\nHost=h\r\nTLS=Implicit\r\nHideForm=1\r\n"
                                                       "MaxTries=$10\r\nConnections=3\r\nMinAge=300\r\n[DIALUP]\r\nService=Work\r\nActive=0\r\n"
                                                       "[Files]\r\nType=2\r\nNum=2\r\nFile1=a.txt\r\nTransType1=1\r\n"
                                                       "File2=/in/*.bin\r\nDest2=out\r\n"));
    QCOMPARE(job.name, QStringLiteral("Nightly"));
    QVERIFY(job.hideForm);
    QCOMPARE(job.connection.tlsMode, FtpClient::TlsMode::Implicit);
    // The text has no Port key, so 990 follows from TLS=Implicit alone.
    QCOMPARE(job.connection.port, 990);
    // A leading dollar sign marks hexadecimal: $10 reads as 16, not as 10 and not as a problem.
    QCOMPARE(job.options.maxTries, 16);
    QCOMPARE(job.options.connections, 3);
    QCOMPARE(job.options.minAge, 300);
    QCOMPARE(job.dial.service, std::optional<QString>(QStringLiteral("Work")));
    // An absent key stays apart from one set to nothing or 0: there is no user key, so the
    // optional is empty, while Active=0 gives an optional that holds false.
    QCOMPARE(job.dial.user, std::nullopt);
    QCOMPARE(job.dial.active, std::optional<bool>(false));
    QCOMPARE(job.upload, std::optional<bool>(true));
    QCOMPARE(job.entries.size(), 2);
    QCOMPARE(job.entries.at(0).type, TransferType::Text);
    QCOMPARE(job.entries.at(1).file, QStringLiteral("/in/*.bin"));
    QCOMPARE(job.entries.at(1).dest, QStringLiteral("out"));
    // Entry 2 has no TransType2 and falls back to binary; entry 1 is text because of TransType1=1.
    QCOMPARE(job.entries.at(1).type, TransferType::Binary);
    QVERIFY(job.problems.isEmpty());

    // 256 is one past the range. Cut to a byte it would become 0 and pass for a valid type, so the
    // result must be empty instead.
    QCOMPARE(readJob(IniDocument::fromBytes("[Files]\r\nType=256\r\n")).upload, std::nullopt);
}

void tst_JobFile::checkAgreesWithRun_data()
{
    QTest::addColumn<QString>("job");           // %PORT: the scripted server's, %IN: a writable folder
    QTest::addColumn<QStringList>("problems");  // as --check prints them, %IN as above
    QTest::addColumn<bool>("ends");             // the first problem that ends the job is the connect error

    // Leaves the [FTP] section open, so whatever a row appends directly after it is a key of
    // [FTP]. Such keys must come before the files text, which starts the next section.
    const QString login = QStringLiteral("[FTP]\r\nHost=127.0.0.1\r\nPort=%PORT\r\nUserID=bob\r\nPassword=secret\r\n");
    const QString files = QStringLiteral("[Files]\r\nNum=1\r\nFile1=a.bin\r\nDest1=%IN\r\n");
    // Has the full 64 hex digits, so the row that uses it can only be reported for the missing
    // TLS, not for its format.
    const QString fingerprint(64, QLatin1Char('a'));
    QTest::newRow("good") << login + "Passive=0\r\nMaxTries=3\r\n" + files << QStringList() << false;
    QTest::newRow("unknown-key") << login + "TSL=explicit\r\n" + files
                                 << QStringList{"[FTP] TSL=explicit: unknown key, ignored"} << false;
    // The key is not a known one, yet its value is masked, so a password under a misspelt key does
    // not reach the output or the log.
    QTest::newRow("misspelt-password-masked") << login + "Pasword=secret\r\n" + files
                                              << QStringList{"[FTP] Pasword=***: unknown key, ignored"} << false;
    QTest::newRow("boolean") << login + "Passive=yes\r\n" + files
                             << QStringList{"[FTP] Passive=yes: not understood, use 0 or 1"} << false;
    QTest::newRow("number") << login + "MaxTries=five\r\n" + files
                            << QStringList{"[FTP] MaxTries=five: not understood, use a number from 0 up"} << false;
    // Names compare without case: active repeats Active and [ftp] repeats [FTP], each reported as
    // spelt in the job. A repeated section gets one line, with none for the Host=x inside it.
    QTest::newRow("repeated") << login + files + "[DIALUP]\r\nActive=0\r\nactive=1\r\n[ftp]\r\nHost=x\r\n"
                              << QStringList{"[DIALUP] active=1: repeated key, ignored (the first one counts)",
                                             "[ftp]: repeated section, ignored (the first one counts)"}
                              << false;
    QTest::newRow("unknown-section") << login + QString(files).replace("[Files]", "[File]")
                                     << QStringList{"[File]: unknown section, ignored", "[Files]: missing, nothing to transfer"}
                                     << false;
    // Without Num the count is 0, so both keys of entry 1 lie beyond it. They are reported in file
    // order, before the line about Num itself.
    QTest::newRow("beyond-num") << login + QString(files).remove("Num=1\r\n")
                                << QStringList{"[Files] File1=a.bin: beyond Num=0, ignored", "[Files] Dest1=%IN: beyond Num=0, ignored",
                                               "[Files] Num: missing or 0, nothing to transfer"}
                                << false;
    QTest::newRow("file-missing") << login + "[Files]\r\nNum=1\r\nDest1=%IN\r\n" << QStringList{"[Files] File1: missing"} << false;
    QTest::newRow("type-out-of-range") << login + QString(files).replace("Num=1", "Type=256\r\nNum=1")
                                       << QStringList{"[Files] Type=256: not understood, use a number from 0 to 255"} << false;
    // Does without the login text, so that Host is absent. The flag is false: the missing host is
    // logged as a problem but must not be quoted as the connect error.
    QTest::newRow("host-missing") << "[FTP]\r\nUserID=bob\r\n" + files << QStringList{"[FTP] Host: missing"} << false;
    QTest::newRow("tls-keys-without-tls") << login + "TLSFingerprint=" + fingerprint + "\r\n" + files
                                          << QStringList{"[FTP] TLSFingerprint=" + fingerprint + ": without TLS=explicit or implicit, ignored"}
                                          << false;
    QTest::newRow("tls-value") << login + "TLS=ssl\r\n" + files
                               << QStringList{"[FTP] TLS=ssl: not understood, use explicit, implicit or nothing"} << true;
    // TLS=explicit makes the fingerprint count, so a malformed one ends the job, whereas without
    // TLS it is merely ignored.
    QTest::newRow("fingerprint") << login + "TLS=explicit\r\nTLSFingerprint=ab\r\n" + files
                                 << QStringList{"[FTP] TLSFingerprint=ab: not understood, use a SHA-256 fingerprint (64 hex digits, colons optional)"}
                                 << true;
    QTest::newRow("verify") << login + "Verify=yes\r\n" + files
                            << QStringList{"[FTP] Verify=yes: not understood, use auto, off or required"} << true;
    QTest::newRow("keep-time") << login + "KeepTime=yes\r\n" + files
                               << QStringList{"[FTP] KeepTime=yes: not understood, use 0 or 1"} << false;
    QTest::newRow("skip") << login + "Skip=always\r\n" + files
                          << QStringList{"[FTP] Skip=always: not understood, use never or unchanged"} << false;
    QTest::newRow("charset") << login + "Charset=koi8-r\r\n" + files
                             << QStringList{"[FTP] Charset=koi8-r: not understood, use utf-8, windows-1252, iso-8859-1, iso-8859-15, "
                                            "cp850, cp437, windows-1250 or iso-8859-2"}
                             << true;
    // Only the second problem ends the job. It has to stand last in the list, because the run's
    // connect error is compared with the last entry.
    QTest::newRow("connections-and-more") << login + "Pasive=1\r\nConnections=9\r\n" + files
                                          << QStringList{"[FTP] Pasive=1: unknown key, ignored",
                                                         "[FTP] Connections=9: not understood, use a number from 1 to 8"}
                                          << true;
}

// One table of job texts through --check and through the run: the run logs each problem --check
// prints, in the same words and order, before it connects; one that ends the job is its connect
// error, and no connection is made.
void tst_JobFile::checkAgreesWithRun()
{
    QFETCH(QString, job);
    QFETCH(QStringList, problems);
    QFETCH(bool, ends);
    FakeFtpServer server;
    // The server starts before the texts are expanded, since its port goes into the job.
    const quint16 port = server.start();
    QVERIFY(port);
    server.putFile("a.bin", "aaa");
    RunFixture f;
    // Serves the job and the expected problems alike, because a problem quotes the job's line:
    // Dest1=%IN must come back with the real folder. The text is taken by value, so the fetched
    // row stays as it was.
    const auto expand = [&](QString text) {
        return text.replace(QStringLiteral("%PORT"), QString::number(port)).replace(QStringLiteral("%IN"), f.path("in"));
    };
    for (QString &problem : problems)
        problem = expand(problem);
    QFile file(f.jobPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(expand(job).toUtf8());
    file.close();

    QCOMPARE(checkJobFile(f.jobPath()), problems);

    f.run.run(f.jobPath());
    QStringList logged;
    for (const QString &line : f.logLines()) {
        // The prefix is 16 characters long, so mid(16) leaves just the problem's text, ready to
        // compare with what the checker returned.
        if (line.startsWith(QLatin1String("Job [TRANSFER]: ")))
            logged << line.mid(16);
    }
    QCOMPARE(logged, problems);
    const QString connectError = QStringLiteral(" [TRANSFER]: Connect error: ");
    if (ends) {
        QCOMPARE(server.connectionCount(), 0);
        // Looks for a whole log line, time included, which works because the fixture's run has a
        // fixed moment.
        QVERIFY(f.logLines().contains(dateTimeText(RunFixture::Moment) + connectError + problems.last()));
    } else {
        // Problems begin with a section in brackets, so only a connect error that quotes one is
        // ruled out; one with another cause, as a job without a host may give, is allowed.
        QVERIFY(f.logLines().filter(connectError + "[").isEmpty());
    }
}

QTEST_GUILESS_MAIN(tst_JobFile)
#include "tst_jobfile.moc"
