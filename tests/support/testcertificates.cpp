// Certificates for the TLS tests.
#include "testcertificates.h"

#include "runtool.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSslCertificate>

namespace {

// Builds the whole set of keys and certificates once, in the constructor, by running openssl in
// the object's temporary folder. generate() stops at the first step that fails, and m_error
// doubles as the validity flag. The order matters: describe() must fill in the CA's paths, and the
// CA's configuration, database and serial files must exist, before sign() can issue anything.
const QString LocalNames = QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1");
// -nodes leaves the private keys unencrypted, so openssl asks for no passphrase, which nobody
// could type here.
const QStringList NewKey = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};

// Empty text counts as a success, since zero bytes written equals its size; generate() relies on
// that for index.txt.
bool writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

} // namespace

TestCertificates::TestCertificates()
{
    // openssl() and describe() leave their own reason in m_error, but writeText() reports only
    // false. The general message fills that gap and must not replace a more exact one.
    if (!m_dir.isValid())
        m_error = QStringLiteral("no temporary folder for the certificates");
    else if (!generate() && m_error.isEmpty())
        m_error = QStringLiteral("cannot write the certificates into ") + m_dir.path();
}

bool TestCertificates::generate()
{
    const QString days = QStringLiteral("3650");
    if (!openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + NewKey
                 + QStringList{QStringLiteral("-keyout"), m_dir.filePath(QStringLiteral("self.key")),
                               QStringLiteral("-out"), m_dir.filePath(QStringLiteral("self.pem")),
                               QStringLiteral("-days"), days, QStringLiteral("-subj"), QStringLiteral("/CN=localhost"),
                               QStringLiteral("-addext"), LocalNames})
        || !describe(&m_selfSigned, QStringLiteral("self")))
        return false;
    // The CA's own extensions let it sign certificates and revocation lists; it gets no host
    // names, as no server is meant to present it.
    if (!openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + NewKey
                 + QStringList{QStringLiteral("-keyout"), m_dir.filePath(QStringLiteral("ca.key")),
                               QStringLiteral("-out"), m_dir.filePath(QStringLiteral("ca.pem")),
                               QStringLiteral("-days"), days, QStringLiteral("-subj"), QStringLiteral("/CN=Agent Test CA"),
                               QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                               QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")})
        || !describe(&m_ca, QStringLiteral("ca")))
        return false;
    // openssl ca, unlike openssl x509, sets any validity period, also one in the past.
    const QString dir = m_dir.path();
    // unique_subject = no is needed because the signed and the expired certificate share the
    // subject CN=localhost, and openssl ca would otherwise refuse the second. The policy demands
    // only a common name, the one field sign() puts into a request.
    const QByteArray config = "[ca]\ndefault_ca = test\n[test]\n"
                              "database = " + dir.toUtf8() + "/index.txt\n"
                              "new_certs_dir = " + dir.toUtf8() + "\n"
                              "serial = " + dir.toUtf8() + "/serial\n"
                              "default_md = sha256\npolicy = any\nunique_subject = no\n"
                              "[any]\ncommonName = supplied\n";
    // The database starts empty, and the serial file gives the first number, 01; openssl ca then
    // updates both with each certificate it issues.
    if (!writeText(m_dir.filePath(QStringLiteral("ca.cnf")), config)
        || !writeText(m_dir.filePath(QStringLiteral("index.txt")), QByteArray())
        || !writeText(m_dir.filePath(QStringLiteral("serial")), "01\n"))
        return false;
    // The dates are local but the times are midnight UTC. East of Greenwich, today's midnight UTC
    // may still lie ahead: at 02:00 on 1 March in UTC+5 it is 21:00 UTC on 29 February. Starting a
    // day earlier keeps the certificate valid at once.
    const QDate today = QDate::currentDate();
    const QString from = today.addDays(-1).toString(QStringLiteral("yyyyMMdd000000Z"));
    const QString until = today.addYears(10).toString(QStringLiteral("yyyyMMdd000000Z"));
    return sign(&m_caSigned, QStringLiteral("signed"), QStringLiteral("localhost"), from, until)
           && sign(&m_expired, QStringLiteral("expired"), QStringLiteral("localhost"),
                   QStringLiteral("20200101000000Z"), QStringLiteral("20201231235959Z"))
           && sign(&m_otherHost, QStringLiteral("other"), QStringLiteral("other.invalid"), from, until);
}

bool TestCertificates::openssl(const QStringList &arguments)
{
    return runTool(QStringLiteral("openssl"), arguments, &m_error);
}

// A key and a certificate for host signed by the CA, valid from one date to another (as openssl ca
// takes them).
bool TestCertificates::sign(TlsCertificate *certificate, const QString &name, const QString &host,
                            const QString &from, const QString &until)
{
    const QString request = m_dir.filePath(name + QStringLiteral(".csr"));
    const QString extensions = m_dir.filePath(name + QStringLiteral(".ext"));
    const QString subjectNames = host == QLatin1String("localhost") ? LocalNames : QStringLiteral("subjectAltName=DNS:") + host;
    // The names go through -extfile because openssl ca does not copy a request's extensions by
    // default. -batch suppresses the confirmation questions, and -notext keeps the readable dump
    // out of the PEM file.
    return writeText(extensions, subjectNames.toUtf8() + '\n')
           && openssl(QStringList{QStringLiteral("req"), QStringLiteral("-new")} + NewKey
                      + QStringList{QStringLiteral("-keyout"), m_dir.filePath(name + QStringLiteral(".key")),
                                    QStringLiteral("-out"), request, QStringLiteral("-subj"), QStringLiteral("/CN=") + host})
           && openssl({QStringLiteral("ca"), QStringLiteral("-batch"), QStringLiteral("-notext"),
                       QStringLiteral("-config"), m_dir.filePath(QStringLiteral("ca.cnf")),
                       QStringLiteral("-cert"), m_ca.certificatePath, QStringLiteral("-keyfile"), m_ca.keyPath,
                       QStringLiteral("-startdate"), from, QStringLiteral("-enddate"), until,
                       QStringLiteral("-extfile"), extensions, QStringLiteral("-in"), request,
                       QStringLiteral("-out"), m_dir.filePath(name + QStringLiteral(".pem"))})
           && describe(certificate, name);
}

// Expects NAME.pem and NAME.key to have been written already. The paths are set even when reading
// fails. The bytes 0A FF would appear in the fingerprint as "0A:FF".
bool TestCertificates::describe(TlsCertificate *certificate, const QString &name)
{
    certificate->certificatePath = m_dir.filePath(name + QStringLiteral(".pem"));
    certificate->keyPath = m_dir.filePath(name + QStringLiteral(".key"));
    const QList<QSslCertificate> read = QSslCertificate::fromPath(certificate->certificatePath);
    if (read.size() != 1) {
        m_error = QStringLiteral("cannot read ") + certificate->certificatePath;
        return false;
    }
    certificate->fingerprint = QString::fromLatin1(read.first().digest(QCryptographicHash::Sha256).toHex(':').toUpper());
    return true;
}
