// The FTP client over TLS and in passive mode against real servers on loopback: pyftpdlib with
// explicit and implicit TLS, vsftpd with TLS (it requires data connections to resume the control
// connection's session), passive mode over IPv6; and the check of the server's certificate.
#include "ftp/ftpclient.h"
#include "ftp/logingate.h"
#include "tests/support/failure.h"
#include "tests/support/realftpserver.h"
#include "tests/support/testfiles.h"
#include "tests/support/testcertificates.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

using Kind = RealFtpServer::Kind;

// None leaves the switch by break and shares the final return. There is no default case, so a
// compiler that checks switches over enums can point out a Tls value added later.
FtpClient::TlsMode tlsModeOf(const RealFtpServer &server)
{
    switch (server.tls()) {
    case RealFtpServer::Tls::Explicit:
        return FtpClient::TlsMode::Explicit;
    case RealFtpServer::Tls::Implicit:
        return FtpClient::TlsMode::Implicit;
    case RealFtpServer::Tls::None:
        break;
    }
    return FtpClient::TlsMode::None;
}

} // namespace

// Qt Test runs initTestCase() once, then init(), the test and cleanup() for each data row. Rows
// share only the certificates; the client and the status list start afresh each time.
class tst_FtpTls : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void transfers_data();
    void transfers();
    void loginBehindAnother_data();
    void loginBehindAnother();
    void cancelThenResume_data();
    void cancelThenResume();
    void certificates_data();
    void certificates();
    void dataCertificates_data();
    void dataCertificates();

private:
    // A client for the server, its TLS mode the server's and its certificate pinned; every status
    // text lands in m_statuses.
    void setUpClient(const RealFtpServer &server, bool passive = false);
    // Needs content longer than 1000001 bytes, because it shortens both copies of the file before
    // resuming. It opens and closes the connection itself, so the client must be fully set up
    // beforehand.
    void transferAll(RealFtpServer &server, const QString &localPath, const QByteArray &content);
    // A server certificate by the name the tables give it.
    TlsCertificate named(const QString &name) const;

    // Made once in initTestCase() and used by every row: named() picks server certificates from
    // it, and the tests take the CA file and CA fingerprint from it.
    std::unique_ptr<TestCertificates> m_certificates;
    std::unique_ptr<FtpClient> m_client;
    // The status texts of the current row in the order they arrived, which loginBehindAnother()
    // relies on when it compares a sequence of commands.
    QStringList m_statuses;
};

void tst_FtpTls::initTestCase()
{
    m_certificates = std::make_unique<TestCertificates>();
    QVERIFY2(m_certificates->isValid(), qPrintable(m_certificates->errorString()));
}

// Each row gets a new client, so no pin, CA file, login gate or signal connection carries over
// from the row before.
void tst_FtpTls::init()
{
    m_client = std::make_unique<FtpClient>();
    m_statuses.clear();
}

void tst_FtpTls::cleanup()
{
    m_client.reset();
}

// A name that is not in the table yields a default-constructed TlsCertificate rather than a
// failure, so the data tables must spell these four names exactly.
TlsCertificate tst_FtpTls::named(const QString &name) const
{
    const QHash<QString, TlsCertificate> certificates = {
        {QStringLiteral("self-signed"), m_certificates->selfSigned()},
        {QStringLiteral("ca-signed"), m_certificates->caSigned()},
        {QStringLiteral("expired"), m_certificates->expired()},
        {QStringLiteral("other-host"), m_certificates->otherHost()},
    };
    return certificates.value(name);
}

void tst_FtpTls::setUpClient(const RealFtpServer &server, bool passive)
{
    m_client->setHost(server.host());
    m_client->setPort(server.port());
    m_client->setUserId(server.user());
    m_client->setPassword(server.password());
    m_client->setTlsMode(tlsModeOf(server));
    // Pins the server's own certificate, so that tests about other things connect without a CA
    // file. certificates() and the "trusted" rows of dataCertificates() replace this pin
    // afterwards.
    m_client->setTlsFingerprint(server.certificateFingerprint());
    m_client->setPassive(passive);
    m_client->setTimeout(10000);
    m_client->setReportLevel(1);
    // The connection ends with the client, so each new client needs this call once. A second call
    // for the same client would record every text twice.
    connect(m_client.get(), &FtpClient::statusText, this, [this](const QString &text) { m_statuses.append(text); });
}

// Three TLS kinds in two modes give six rows. The five after the loop add TLS 1.2, for which the
// server is restricted, and IPv6, including one plain-text server.
void tst_FtpTls::transfers_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("passive");
    QTest::addColumn<bool>("tls12"); // pyftpdlib speaks TLS 1.2 at most
    const QString v4 = QStringLiteral("127.0.0.1");
    const QString v6 = QStringLiteral("::1");
    for (const Kind kind : {Kind::PyftpdlibExplicitTls, Kind::PyftpdlibImplicitTls, Kind::VsftpdTls}) {
        const QByteArray name = RealFtpServer::kindName(kind).toLatin1();
        QTest::newRow(name + "-active") << kind << v4 << false << false;
        QTest::newRow(name + "-passive") << kind << v4 << true << false;
    }
    QTest::newRow("pyftpdlib-explicit-tls-1.2-active") << Kind::PyftpdlibExplicitTls << v4 << false << true;
    QTest::newRow("pyftpdlib-explicit-tls-1.2-passive") << Kind::PyftpdlibExplicitTls << v4 << true << true;
    QTest::newRow("pyftpdlib-ipv6-passive") << Kind::Pyftpdlib << v6 << true << false;
    QTest::newRow("pyftpdlib-explicit-tls-ipv6-passive") << Kind::PyftpdlibExplicitTls << v6 << true << false;
    QTest::newRow("vsftpd-tls-ipv6-active") << Kind::VsftpdTls << v6 << false << false;
}

// Download, listing, upload, resumed download and resumed upload, each byte for byte; the TLS
// servers refuse data connections in plain text, so each one was encrypted. Each resumed the
// control connection's session: pyftpdlib, which offers tickets, tells so of each, under TLS 1.2
// and 1.3; vsftpd requires it and refuses a data connection that does not.
void tst_FtpTls::transfers()
{
    QFETCH(Kind, kind);
    QFETCH(QString, address);
    QFETCH(bool, passive);
    QFETCH(bool, tls12);
    RealFtpServer server;
    // The protocol limit has to be set before start(), as do the certificates in the later tests.
    server.setTls12Only(tls12);
    QVERIFY2(server.start(kind, QHostAddress(address)), qPrintable(server.errorString()));
    // This is 3145745 bytes. The number is odd, so the file is no multiple of any even block size
    // and its last block is a short one.
    const QByteArray content = pattern(3 * 1024 * 1024 + 17, 1);
    server.putFile(QStringLiteral("down.bin"), content);
    QTemporaryDir local;
    const QString localPath = local.filePath(QStringLiteral("down.bin"));
    setUpClient(server, passive);

    // failureOf() turns a failure of the client into text, empty when there was none, so the
    // recorded statuses can be printed before the row is failed.
    const QString failure = failureOf([&] { transferAll(server, localPath, content); });
    if (!failure.isEmpty())
        qWarning() << m_statuses;
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    const bool tls = server.tls() != RealFtpServer::Tls::None;
    // Only explicit TLS asks for encryption with AUTH TLS; an implicit connection is encrypted
    // from the start. PROT P, which protects the data connections, is expected in both modes.
    QCOMPARE(m_statuses.contains(QStringLiteral("AUTH TLS")), server.tls() == RealFtpServer::Tls::Explicit);
    QCOMPARE(m_statuses.contains(QStringLiteral("PROT P")), tls);
    // Each of the five transfers in transferAll(), the listing included, opens its own data
    // connection and so sends one EPSV in passive mode. A transfer added there changes this number
    // and the five sessions expected below.
    QCOMPARE(m_statuses.filter(QRegularExpression(QStringLiteral("^EPSV$"))).size(), passive ? 5 : 0);
    // contains() on a string list compares whole entries, so this asks for a status that is
    // exactly "PASS " with no password behind it. The loop then checks that no other status shows
    // the password either.
    QVERIFY(m_statuses.contains(QStringLiteral("PASS ")));
    for (const QString &status : std::as_const(m_statuses))
        QVERIFY2(!status.contains(server.password()), qPrintable(status));
    if (tls && kind != Kind::VsftpdTls)
        QCOMPARE(server.dataSessions(), QStringList(5, tls12 ? "resumed TLSv1.2" : "resumed TLSv1.3"));
}

void tst_FtpTls::loginBehindAnother_data()
{
    QTest::addColumn<Kind>("kind");
    for (const Kind kind : {Kind::PyftpdlibExplicitTls, Kind::PyftpdlibImplicitTls, Kind::VsftpdTls})
        QTest::newRow(RealFtpServer::kindName(kind).toLatin1()) << kind;
}

// Behind another connection's login, PBSZ, PROT and FEAT go with PASS; the servers take them so,
// and every data connection is encrypted all the same.
void tst_FtpTls::loginBehindAnother()
{
    QFETCH(Kind, kind);
    RealFtpServer server;
    QVERIFY2(server.start(kind), qPrintable(server.errorString()));
    // Just above the 1000001 bytes to which transferAll() cuts the local file: the resumed
    // download fetches the remaining 99999 bytes, the resumed upload sends 400000.
    const QByteArray content = pattern(1100000, 2);
    server.putFile(QStringLiteral("down.bin"), content);
    QTemporaryDir local;
    setUpClient(server, true);
    LoginGate gate;
    // The decision is made before the client gets the gate, since nothing later in this test would
    // make it. The gate must be set before transferAll() opens the connection and logs in.
    gate.decide(true);
    m_client->setLoginGate(&gate);

    const QString failure = failureOf([&] { transferAll(server, local.filePath(QStringLiteral("down.bin")), content); });
    if (!failure.isEmpty())
        qWarning() << m_statuses;
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    // The filter keeps matching statuses in order, so the comparison fails if one of the three
    // commands is missing, repeated or out of place.
    QCOMPARE(m_statuses.filter(QRegularExpression(QStringLiteral("^(PBSZ 0|PROT P|FEAT)$"))),
             QStringList({"PBSZ 0", "PROT P", "FEAT"}));
}

// The steps build on each other: the downloaded file is the source of the upload, and both copies
// are then cut short and resumed. With Qt Test's default macros, a failed check returns from this
// function alone; the row counts as failed, but the caller still goes on to its own checks.
void tst_FtpTls::transferAll(RealFtpServer &server, const QString &localPath, const QByteArray &content)
{
    m_client->openConnection();
    m_client->setTransferType(TransferType::Binary);
    m_client->enterDirectory(server.remoteDir());
    m_client->downloadFile(QStringLiteral("down.bin"), localPath);
    QVERIFY(readFile(localPath) == content);
    QCOMPARE(m_client->dataBytesReceived(), content.size());

    // Must come before the upload: the listing is expected to hold one file, and up.bin would be a
    // second.
    m_client->listRemoteFiles(QString());
    QCOMPARE(m_client->listedFiles().size(), 1);
    QCOMPARE(m_client->listedFiles().first().name, QStringLiteral("down.bin"));
    QCOMPARE(m_client->listedFiles().first().size, content.size());

    m_client->uploadFile(localPath, QStringLiteral("up.bin"));
    QVERIFY(server.fileContent(QStringLiteral("up.bin")) == content);
    QCOMPARE(m_client->dataBytesSent(), content.size());

    // The client gets no offset for a download, so it has to go on from the length of the local
    // file. The byte counter covers only the current transfer: for 3145745 bytes of content,
    // 2145744 are expected here.
    QVERIFY(QFile::resize(localPath, 1000001));
    m_client->resumeDownload(QStringLiteral("down.bin"), localPath);
    QVERIFY(readFile(localPath) == content);
    QCOMPARE(m_client->dataBytesReceived(), content.size() - 1000001);

    // For an upload the caller passes the offset, which must equal the length the server's file
    // was cut to. A differing value would leave a gap or overlap, and the content would no longer
    // match.
    QVERIFY(QFile::resize(server.filePath(QStringLiteral("up.bin")), 700000));
    m_client->resumeUpload(localPath, QStringLiteral("up.bin"), 700000);
    QVERIFY(server.fileContent(QStringLiteral("up.bin")) == content);
    QCOMPARE(m_client->dataBytesSent(), content.size() - 700000);
    m_client->closeConnection();
}

void tst_FtpTls::cancelThenResume_data()
{
    QTest::addColumn<bool>("passive");
    QTest::newRow("active") << false;
    QTest::newRow("passive") << true;
}

// Cancel in the middle of an encrypted download: progress came block by block up to then, the
// connection stays in step, and the resumed download completes the file.
void tst_FtpTls::cancelThenResume()
{
    QFETCH(bool, passive);
    RealFtpServer server;
    QVERIFY2(server.start(Kind::PyftpdlibExplicitTls), qPrintable(server.errorString()));
    // With 8388608 bytes in the file, most of it is still to come when the cancel is asked for
    // just past 500000.
    const QByteArray content = pattern(8 * 1024 * 1024, 1);
    server.putFile(QStringLiteral("big.bin"), content);
    QTemporaryDir local;
    const QString localPath = local.filePath(QStringLiteral("big.bin"));
    setUpClient(server, passive);
    qint64 last = 0;
    bool inBlocks = true;
    // Each signal must report more bytes than the last one, by 16383 at most: from 490000 to
    // 506383 passes, a step of 16384 does not. The flag stays false after one bad step. Without
    // any signal it would stay true, but then nothing would cancel and the expected failure below
    // would be missing.
    connect(m_client.get(), &FtpClient::packetReceived, this, [&] {
        const qint64 now = m_client->dataBytesReceived();
        inBlocks = inBlocks && now > last && now - last <= 16383;
        last = now;
        if (now > 500000)
            m_client->abortTransfer();
    });
    // Connecting is checked by itself, so that a failure here is not mistaken for the cancelled
    // download.
    const QString failure = failureOf([&] {
        m_client->openConnection();
        m_client->setTransferType(TransferType::Binary);
    });
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    QCOMPARE(failureOf([&] { m_client->downloadFile(QStringLiteral("big.bin"), localPath); }),
             QStringLiteral("Socket send aborted"));
    QVERIFY(inBlocks);
    QVERIFY(QFileInfo(localPath).size() < content.size());
    QVERIFY(m_client->isConnected());
    // The handler would cancel the resumed download too, as more than 500000 bytes remain. It also
    // refers to local variables of this function.
    disconnect(m_client.get(), &FtpClient::packetReceived, this, nullptr);
    // There is no new openConnection(): the resume runs on the connection that saw the cancel, so
    // a leftover reply or unread data from it would show up here.
    QCOMPARE(failureOf([&] { m_client->resumeDownload(QStringLiteral("big.bin"), localPath); }), QString());
    QVERIFY(readFile(localPath) == content);
}

void tst_FtpTls::certificates_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<bool>("trustCa");
    QTest::addColumn<QString>("fingerprint"); // "right", "wrong" or as given
    QTest::addColumn<QString>("failure");     // "%1": the certificate's fingerprint
    const Kind exp = Kind::PyftpdlibExplicitTls;
    // Each row fills in both places at once and puts "%1" back in the first, giving for example
    // "TLS certificate refused (untrusted), SHA-256 fingerprint %1". The test fills in the real
    // fingerprint, which is not known by name here.
    const QString refused = QStringLiteral("TLS certificate refused (%2), SHA-256 fingerprint %1");
    QTest::newRow("self-signed") << exp << "self-signed" << false << "" << refused.arg(QStringLiteral("%1"), "untrusted");
    QTest::newRow("self-signed-implicit") << Kind::PyftpdlibImplicitTls << "self-signed" << false << ""
                                          << refused.arg(QStringLiteral("%1"), "untrusted");
    QTest::newRow("self-signed-pinned") << exp << "self-signed" << false << "right" << "";
    QTest::newRow("self-signed-pinned-implicit") << Kind::PyftpdlibImplicitTls << "self-signed" << false << "right" << "";
    QTest::newRow("self-signed-pinned-bare-hex") << exp << "self-signed" << false << "right-bare" << "";
    QTest::newRow("self-signed-wrong-pin") << exp << "self-signed" << false << "wrong"
                                           << refused.arg(QStringLiteral("%1"), "fingerprint mismatch");
    QTest::newRow("ca-signed-untrusted") << exp << "ca-signed" << false << "" << refused.arg(QStringLiteral("%1"), "untrusted");
    QTest::newRow("ca-signed-ca-file") << exp << "ca-signed" << true << "" << "";
    // A pin takes precedence over the CA: this certificate would be accepted through the CA file
    // alone, yet a pin that does not match refuses it.
    QTest::newRow("ca-signed-other-pin") << exp << "ca-signed" << true << "wrong"
                                         << refused.arg(QStringLiteral("%1"), "fingerprint mismatch");
    // This row and the next trust the CA, so that the expiry or the host name is the reason
    // reported, not a missing trust.
    QTest::newRow("expired") << exp << "expired" << true << "" << refused.arg(QStringLiteral("%1"), "expired");
    QTest::newRow("other-host") << exp << "other-host" << true << ""
                                << refused.arg(QStringLiteral("%1"), "host name mismatch");
    QTest::newRow("malformed-pin") << exp << "self-signed" << false << "AB:CD:12"
                                   << "Not a SHA-256 fingerprint: AB:CD:12";
}

// A certificate is accepted when trusted and naming the host, or when pinned; otherwise the connect
// fails before the login, saying why and showing the fingerprint to pin.
void tst_FtpTls::certificates()
{
    QFETCH(Kind, kind);
    QFETCH(QString, certificate);
    QFETCH(bool, trustCa);
    QFETCH(QString, fingerprint);
    QFETCH(QString, failure);
    const TlsCertificate presented = named(certificate);
    RealFtpServer server;
    server.setCertificate(presented);
    QVERIFY2(server.start(kind), qPrintable(server.errorString()));
    setUpClient(server);
    if (trustCa)
        m_client->setTlsCaFile(m_certificates->ca().certificatePath);
    // "right-bare" turns a form like AB:CD into abcd. "wrong" takes the CA's fingerprint, which is
    // well formed but belongs to another certificate, so the comparison fails and not the parsing.
    // An empty or malformed value goes through unchanged.
    if (fingerprint == QLatin1String("right"))
        fingerprint = presented.fingerprint;
    else if (fingerprint == QLatin1String("right-bare"))
        fingerprint = presented.fingerprint.toLower().remove(QLatin1Char(':'));
    else if (fingerprint == QLatin1String("wrong"))
        fingerprint = m_certificates->ca().fingerprint;
    // Must follow setUpClient(), whose pin it replaces; an empty value leaves the decision to the
    // CA check. A malformed pin is expected to be reported by openConnection(), the only call
    // inside failureOf().
    m_client->setTlsFingerprint(fingerprint);

    const QString message = failureOf([&] { m_client->openConnection(); });
    QCOMPARE(message, failure.contains(QLatin1String("%1")) ? failure.arg(presented.fingerprint) : failure);
    QCOMPARE(m_client->isConnected(), failure.isEmpty());
    // The USER command may appear only in rows that are accepted, which shows that a refusal comes
    // before the user name is sent.
    QCOMPARE(m_statuses.contains(QStringLiteral("USER ") + server.user()), failure.isEmpty());
    QVERIFY(!message.contains(server.password()));
}

// Every row has a control certificate that is accepted and a data certificate that is not, so the
// reason belongs to the data connection.
void tst_FtpTls::dataCertificates_data()
{
    QTest::addColumn<QString>("control"); // accepted: "pinned" (self-signed) or "trusted" (CA-signed, CA file)
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("reason");
    QTest::newRow("pinned-other") << "pinned" << "ca-signed" << "fingerprint mismatch";
    QTest::newRow("trusted-self-signed") << "trusted" << "self-signed" << "untrusted";
    QTest::newRow("trusted-expired") << "trusted" << "expired" << "expired";
    QTest::newRow("trusted-other-host") << "trusted" << "other-host" << "host name mismatch";
}

// A data connection that does not resume the control connection's session shows its own
// certificate, which the same check accepts or refuses: a download and an upload both fail on it,
// and nothing is written on either side.
void tst_FtpTls::dataCertificates()
{
    QFETCH(QString, control);
    QFETCH(QString, data);
    QFETCH(QString, reason);
    const bool pinned = control == QLatin1String("pinned");
    const TlsCertificate presented = named(data);
    RealFtpServer server;
    server.setCertificate(pinned ? m_certificates->selfSigned() : m_certificates->caSigned());
    server.setDataCertificate(presented);
    QVERIFY2(server.start(Kind::PyftpdlibExplicitTls), qPrintable(server.errorString()));
    server.putFile(QStringLiteral("down.bin"), pattern(100000, 3));
    setUpClient(server, true);
    // The pin has to go for the "trusted" rows. Left in place it would take precedence over the CA
    // file, and each of them would report a fingerprint mismatch instead of its own reason.
    if (!pinned) {
        m_client->setTlsFingerprint(QString());
        m_client->setTlsCaFile(m_certificates->ca().certificatePath);
    }
    QCOMPARE(failureOf([&] { m_client->openConnection(); }), QString());

    const QString refused = QStringLiteral("TLS certificate refused (%1), SHA-256 fingerprint %2").arg(reason, presented.fingerprint);
    QTemporaryDir local;
    const QString localPath = local.filePath(QStringLiteral("down.bin"));
    QCOMPARE(failureOf([&] { m_client->downloadFile(QStringLiteral("down.bin"), localPath); }), refused);
    // QFileInfo gives size 0 for a missing file as well as for an empty one, so the check allows
    // either; the same holds for the server's side below.
    QCOMPARE(QFileInfo(localPath).size(), 0);
    const QString source = local.filePath(QStringLiteral("up.bin"));
    writeFile(source, pattern(100000, 4));
    // The upload uses the same control connection, which therefore has to remain usable after the
    // refused download.
    QCOMPARE(failureOf([&] { m_client->uploadFile(source, QStringLiteral("up.bin")); }), refused);
    QCOMPARE(QFileInfo(server.filePath(QStringLiteral("up.bin"))).size(), 0);
}

// Provides a main() with a QCoreApplication, so the tests have an event loop but need no display.
// The moc output is included after it because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_FtpTls)
#include "tst_ftptls.moc"
