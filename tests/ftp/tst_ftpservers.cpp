// The real-server fixture: every kind starts on 127.0.0.1 and ::1 and serves its user, spoken to with
// raw sockets (TLS where the kind has it, accepting the fixture's certificate by its fingerprint).
#include "tests/support/realftpserver.h"
#include "tests/support/testcertificates.h"

#include "platform/pumpwait.h"

#include <QCryptographicHash>
#include <QScopeGuard>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTest>

namespace {

// Upper limit in milliseconds for each pumpUntil wait here, so a server that never answers fails a
// check instead of hanging the run.
const int WaitMs = 10000;

// One control connection: sends command lines and reads replies, multi-line ones included.
class Session
{
public:
    // Keeps only a reference, so the server has to outlive the session. The session in turn has to
    // outlive the sockets given to openData, because their sslErrors handlers use this object.
    explicit Session(const RealFtpServer &server) : m_server(server)
    {
        // Data connections resume the control connection's TLS session, as vsftpd demands.
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        // The option is a "disable" flag, so false turns session persistence on. Without it the
        // configuration copied in openData would carry no session ticket to resume from.
        configuration.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
        m_control.setSslConfiguration(configuration);
        acceptFixtureCertificate(&m_control);
    }

    void acceptFixtureCertificate(QSslSocket *socket) const
    {
        // The handler runs during the handshake, the moment at which ignoreSslErrors still takes
        // effect. With any other certificate the errors stand, the handshake fails and the wait
        // for encryption ends false.
        QObject::connect(socket, &QSslSocket::sslErrors, socket, [this, socket] {
            // Upper-case hex pairs joined by colons, so bytes 0a ff become "0A:FF". The comparison
            // is textual and depends on this exact format.
            const QByteArray fingerprint = socket->peerCertificate().digest(QCryptographicHash::Sha256).toHex(':').toUpper();
            if (QString::fromLatin1(fingerprint) == m_server.certificateFingerprint())
                socket->ignoreSslErrors();
        });
    }

    bool connectToServer()
    {
        // With implicit TLS even the greeting travels encrypted, so the handshake has to finish
        // before anything is read. The other kinds begin in plain text and need only the TCP
        // connection.
        if (m_server.tls() == RealFtpServer::Tls::Implicit) {
            m_control.connectToHostEncrypted(m_server.host(), m_server.port());
            return pumpUntil([this] { return m_control.isEncrypted(); }, WaitMs);
        }
        m_control.connectToHost(m_server.host(), m_server.port());
        return pumpUntil([this] { return m_control.state() == QAbstractSocket::ConnectedState; }, WaitMs);
    }

    bool startTls()
    {
        // Call this only after the server has answered AUTH TLS with 234; before that it still
        // expects plain commands.
        m_control.startClientEncryption();
        return pumpUntil([this] { return m_control.isEncrypted(); }, WaitMs);
    }

    // The final reply's code and text after sending line (none: only read), 0 on time-out.
    int command(const QByteArray &line)
    {
        // An empty line sends nothing and just collects a reply the server owes, such as the
        // greeting or the 226 that follows a transfer.
        if (!line.isEmpty())
            m_control.write(line + "\r\n");
        m_reply.clear();
        QByteArray code;
        pumpUntil([&] {
            // Reads one reply per call and leaves further lines in the socket. If 150 and 226
            // arrive together, the RETR call returns 150 and the next empty command returns 226.
            while (m_control.canReadLine()) {
                const QByteArray text = m_control.readLine();
                m_reply += text;
                // The first line fixes the code. For "220-Welcome" then "220 Ready" it is "220";
                // the first line has a dash after it and the loop goes on, the second has a space
                // and ends the reply.
                if (code.isEmpty())
                    code = text.left(3);
                // The last line of a reply repeats the code followed by a space.
                if (text.startsWith(code + ' '))
                    return true;
            }
            // A dropped connection ends the wait early, since no further lines can come. If
            // nothing was read, the result is 0.
            return m_control.state() != QAbstractSocket::ConnectedState;
        }, WaitMs);
        return m_reply.endsWith('\n') ? code.toInt() : 0;
    }
    QByteArray reply() const { return m_reply.trimmed(); }
    QString errorString() const { return m_control.errorString(); }

    // Opens a passive data connection (EPSV), over TLS when the control connection uses it.
    bool openData(QSslSocket *data)
    {
        // The reply names only a port, so the control connection's host is used again, which suits
        // IPv4 and IPv6 alike. From "(|||50123|)" the text after the three bars is split at the
        // next bar, giving "50123".
        if (command("EPSV") != 229)
            return false;
        // "229 Entering Extended Passive Mode (|||port|)"
        const QByteArray port = m_reply.mid(m_reply.indexOf("|||") + 3).split('|').value(0);
        // Copied from the live control socket so that its TLS session goes along; it has to be set
        // before connecting.
        data->setSslConfiguration(m_control.sslConfiguration());
        acceptFixtureCertificate(data);
        if (m_control.isEncrypted())
            data->connectToHostEncrypted(m_server.host(), quint16(port.toUInt()));
        else
            data->connectToHost(m_server.host(), quint16(port.toUInt()));
        // Waits for the TCP connection only, so a TLS handshake may still be unfinished on return.
        // Callers send RETR or STOR next and wait for encryption afterwards if they need it.
        return pumpUntil([data] { return data->state() == QAbstractSocket::ConnectedState; }, WaitMs);
    }

private:
    const RealFtpServer &m_server;
    QSslSocket m_control;
    // Raw text of the latest reply with all its lines, cleared at the start of each read; openData
    // parses the port from it.
    QByteArray m_reply;
};

} // namespace

// Qt Test runs each private slot as a test and calls the matching _data slot first to fill its
// rows. Each test builds its own server or certificates, so none relies on another having run.
class tst_FtpServers : public QObject
{
    Q_OBJECT

private slots:
    void loginAndTransfer_data();
    void loginAndTransfer();
    void tlsRequired_data();
    void tlsRequired();
    void certificates();
    void chosenCertificate();
};

void tst_FtpServers::loginAndTransfer_data()
{
    QTest::addColumn<RealFtpServer::Kind>("kind");
    QTest::addColumn<QString>("address");
    // Two rows per kind, one for each loopback address, with the address in the row name so that a
    // failure shows which one broke.
    for (RealFtpServer::Kind kind : RealFtpServer::kinds()) {
        const QByteArray name = RealFtpServer::kindName(kind).toLatin1();
        QTest::newRow(name + "-ipv4") << kind << QStringLiteral("127.0.0.1");
        QTest::newRow(name + "-ipv6") << kind << QStringLiteral("::1");
    }
}

// Greeting, (AUTH TLS,) login, a download and an upload over passive data connections, QUIT.
void tst_FtpServers::loginAndTransfer()
{
    QFETCH(RealFtpServer::Kind, kind);
    QFETCH(QString, address);
    RealFtpServer server;
    QVERIFY2(server.start(kind, QHostAddress(address)), qPrintable(server.errorString()));
    QCOMPARE(server.host(), address);
    server.putFile(QStringLiteral("hello.txt"), "Hello from the fixture\r\n");

    Session session(server);
    QVERIFY(session.connectToServer());
    QCOMPARE(session.command(QByteArray()), 220);
    if (server.tls() != RealFtpServer::Tls::None) {
        QVERIFY(!server.certificateFingerprint().isEmpty());
        QVERIFY(QFile::exists(server.certificatePath()));
    }
    // The upgrade comes before USER so that the password is never sent in plain text. Implicit
    // kinds are already encrypted here and skip it.
    if (server.tls() == RealFtpServer::Tls::Explicit) {
        QCOMPARE(session.command("AUTH TLS"), 234);
        QVERIFY2(session.startTls(), qPrintable(session.errorString()));
    }
    // 331 asks for a password, while 230 means the user is already logged in, and then PASS is
    // left out.
    const int userReply = session.command("USER " + server.user().toUtf8());
    QVERIFY2(userReply == 331 || userReply == 230, session.reply());
    if (userReply == 331)
        QCOMPARE(session.command("PASS " + server.password().toUtf8()), 230);
    // PBSZ has to precede PROT. PROT P makes the server encrypt data connections, matching
    // openData, which uses TLS whenever the control connection does.
    if (server.tls() != RealFtpServer::Tls::None) {
        QCOMPARE(session.command("PBSZ 0"), 200);
        QCOMPARE(session.command("PROT P"), 200);
    }
    // Binary type keeps the server from converting line endings, so the contents can be compared
    // byte for byte.
    QCOMPARE(session.command("TYPE I"), 200);
    QCOMPARE(session.command("CWD " + server.remoteDir().toUtf8()), 250);

    QSslSocket download;
    QVERIFY(session.openData(&download));
    // Dividing by 100 accepts any preliminary reply: 125 and 150 both give 1.
    QCOMPARE(session.command("RETR hello.txt") / 100, 1);
    QByteArray received;
    // vsftpd ends a TLS data connection with a close_notify and waits for the client to close it.
    QVERIFY(pumpUntil([&] {
        received += download.readAll();
        return download.state() == QAbstractSocket::UnconnectedState
               || download.error() == QAbstractSocket::RemoteHostClosedError;
    }, WaitMs));
    // Picks up bytes that arrived between the last read in the loop and the end of the connection.
    received += download.readAll();
    // Noted before the socket is closed, so that it describes the connection that carried the
    // file.
    const bool encrypted = download.isEncrypted();
    // The close has to come before the wait for 226, or a server waiting for it would not send
    // that reply.
    download.disconnectFromHost();
    QCOMPARE(session.command(QByteArray()), 226);
    QCOMPARE(received, QByteArray("Hello from the fixture\r\n"));
    QCOMPARE(encrypted, server.tls() != RealFtpServer::Tls::None);

    QSslSocket upload;
    QVERIFY(session.openData(&upload));
    QCOMPARE(session.command("STOR up.bin") / 100, 1);
    // The handshake may finish only after STOR has been accepted, so it is awaited here rather
    // than in openData. Without TLS isEncrypted would stay false and the wait would time out.
    if (server.tls() != RealFtpServer::Tls::None)
        QVERIFY2(pumpUntil([&] { return upload.isEncrypted(); }, WaitMs), qPrintable(upload.errorString()));
    upload.write("uploaded\n");
    // Pending bytes are written before the socket closes, and the close itself marks the end of
    // the file for the server.
    upload.disconnectFromHost();
    QVERIFY(pumpUntil([&] { return upload.state() == QAbstractSocket::UnconnectedState; }, WaitMs));
    // The server reports 226 once it has finished with the upload, so the file is looked at only
    // after that.
    QCOMPARE(session.command(QByteArray()), 226);
    QCOMPARE(server.fileContent(QStringLiteral("up.bin")), QByteArray("uploaded\n"));

    QCOMPARE(session.command("QUIT"), 221);

    const quint16 port = server.port();
    server.stop();
    QVERIFY(!server.isRunning());
    // A refused connection, unlike a time-out, shows that nothing listens on the port any more.
    QTcpSocket probe;
    probe.connectToHost(address, port);
    QVERIFY(pumpUntil([&] { return probe.error() == QAbstractSocket::ConnectionRefusedError; }, WaitMs));
}

void tst_FtpServers::tlsRequired_data()
{
    QTest::addColumn<RealFtpServer::Kind>("kind");
    for (RealFtpServer::Kind kind : RealFtpServer::kinds()) {
        // Only explicit kinds offer a plain-text phase in which a login could be tried.
        if (RealFtpServer::tlsOf(kind) == RealFtpServer::Tls::Explicit)
            QTest::newRow(RealFtpServer::kindName(kind).toLatin1()) << kind;
    }
}

// The explicit TLS kinds refuse a login in plain text.
void tst_FtpServers::tlsRequired()
{
    QFETCH(RealFtpServer::Kind, kind);
    RealFtpServer server;
    QVERIFY2(server.start(kind), qPrintable(server.errorString()));
    Session session(server);
    QVERIFY(session.connectToServer());
    QCOMPARE(session.command(QByteArray()), 220);
    // Any permanent refusal counts, for example 530 / 100 = 5. It has to come at USER, before a
    // password is sent.
    QCOMPARE(session.command("USER " + server.user().toUtf8()) / 100, 5);
}

// Each certificate is what its name says, and its fingerprint is the SHA-256 of its DER form.
void tst_FtpServers::certificates()
{
    TestCertificates certificates;
    QVERIFY2(certificates.isValid(), qPrintable(certificates.errorString()));
    const QSslConfiguration systemTrust = QSslConfiguration::defaultConfiguration();
    // The default configuration is shared by the whole process. The guard puts it back even when a
    // failed check returns early, so the other tests don't inherit the added CA.
    const auto restoreTrust = qScopeGuard([&] { QSslConfiguration::setDefaultConfiguration(systemTrust); });
    QSslConfiguration trustingCa = systemTrust;
    trustingCa.addCaCertificates(certificates.ca().certificatePath);
    // QSslCertificate::verify takes its trusted CAs from the default configuration, so this has to
    // happen before the loop.
    QSslConfiguration::setDefaultConfiguration(trustingCa);
    struct Case
    {
        TlsCertificate certificate;
        QString host;
        QList<QSslError::SslError> errors; // with the CA trusted
    };
    // The otherHost pair shows that the name is its sole defect: it fails for localhost and passes
    // for other.invalid. An empty list means that verification has to succeed.
    const QList<Case> cases = {
        {certificates.selfSigned(), QStringLiteral("127.0.0.1"), {QSslError::SelfSignedCertificate}},
        {certificates.selfSigned(), QStringLiteral("::1"), {QSslError::SelfSignedCertificate}},
        {certificates.caSigned(), QStringLiteral("localhost"), {}},
        {certificates.caSigned(), QStringLiteral("127.0.0.1"), {}},
        {certificates.expired(), QStringLiteral("localhost"), {QSslError::CertificateExpired}},
        {certificates.otherHost(), QStringLiteral("localhost"), {QSslError::HostNameMismatch}},
        {certificates.otherHost(), QStringLiteral("other.invalid"), {}},
    };
    for (const Case &c : cases) {
        const QList<QSslCertificate> chain = QSslCertificate::fromPath(c.certificate.certificatePath);
        QCOMPARE(chain.size(), 1);
        QCOMPARE(c.certificate.fingerprint,
                 QString::fromLatin1(QCryptographicHash::hash(chain.first().toDer(), QCryptographicHash::Sha256)
                                         .toHex(':')
                                         .toUpper()));
        QVERIFY(QFile::exists(c.certificate.keyPath));
        QList<QSslError::SslError> errors;
        for (const QSslError &error : QSslCertificate::verify(chain, c.host))
            errors.append(error.error());
        // Whole lists are compared, so an unexpected extra error fails the case as well as a
        // missing one.
        QVERIFY2(errors == c.errors, qPrintable(c.certificate.certificatePath + QLatin1Char(' ') + c.host));
    }
}

// A server given a certificate presents that one.
void tst_FtpServers::chosenCertificate()
{
    TestCertificates certificates;
    QVERIFY2(certificates.isValid(), qPrintable(certificates.errorString()));
    RealFtpServer server;
    server.setCertificate(certificates.expired());
    // An implicit TLS kind presents its certificate on connecting, so no FTP command is needed to
    // see it.
    QVERIFY2(server.start(RealFtpServer::Kind::PyftpdlibImplicitTls), qPrintable(server.errorString()));
    QCOMPARE(server.certificateFingerprint(), certificates.expired().fingerprint);
    QSslSocket socket;
    QList<QSslError::SslError> errors;
    // Errors are only recorded, not ignored. A plain socket is used because Session would accept
    // the fixture's certificate.
    QObject::connect(&socket, &QSslSocket::sslErrors, &socket, [&](const QList<QSslError> &list) {
        for (const QSslError &error : list)
            errors.append(error.error());
    });
    socket.connectToHostEncrypted(server.host(), server.port());
    QVERIFY(pumpUntil([&] { return !errors.isEmpty(); }, WaitMs));
    // The CA isn't added to the trusted ones in this test, so other errors may accompany the
    // expiry; hence contains rather than an exact comparison.
    QVERIFY(errors.contains(QSslError::CertificateExpired));
    QCOMPARE(socket.peerCertificate().digest(QCryptographicHash::Sha256).toHex(':').toUpper(),
             certificates.expired().fingerprint.toLatin1());
}

QTEST_GUILESS_MAIN(tst_FtpServers)
#include "tst_ftpservers.moc"
