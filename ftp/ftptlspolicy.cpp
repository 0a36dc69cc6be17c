// The check of a server's TLS certificate.
#include "ftptlspolicy.h"

#include "platform/agenterror.h"

#include <QCryptographicHash>
#include <QSslEllipticCurve>
#include <QSslSocket>
#include <QStringList>

namespace {

// Errors without a case of their own, such as a self-signed certificate or an unknown issuer,
// share one word, so several errors may give the same reason; refusal() lists it once.
QString reasonOf(QSslError::SslError error)
{
    switch (error) {
    case QSslError::CertificateExpired:
        return QStringLiteral("expired");
    case QSslError::CertificateNotYetValid:
        return QStringLiteral("not yet valid");
    case QSslError::HostNameMismatch:
        return QStringLiteral("host name mismatch");
    case QSslError::CertificateRevoked:
        return QStringLiteral("revoked");
    default:
        return QStringLiteral("untrusted");
    }
}

} // namespace

// A setting that is given but unusable raises here, so that it can't pass for one left empty,
// which would leave only the system's store to decide.
FtpTlsPolicy::FtpTlsPolicy(const QString &peerName, const QString &caFile, const QString &fingerprint)
    : m_peerName(peerName)
{
    if (!caFile.isEmpty()) {
        m_caCertificates = QSslCertificate::fromPath(caFile, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
        if (m_caCertificates.isEmpty())
            throw Exception(QStringLiteral("No certificate in the TLS CA file ") + caFile);
    }
    // Blanks alone count as no pin, and m_pin stays empty; refusal() takes an empty m_pin to mean
    // that the handshake's errors decide.
    if (!fingerprint.trimmed().isEmpty()) {
        m_pin = parseFingerprint(fingerprint);
        if (m_pin.isEmpty())
            throw Exception(QStringLiteral("Not a SHA-256 fingerprint: ") + fingerprint.trimmed());
    }
}

// Colons are dropped wherever they stand: 95 characters in the form "AB:CD:..." are 64 digits and
// 31 colons, which give 32 bytes.
QByteArray FtpTlsPolicy::parseFingerprint(const QString &text)
{
    QString hex = text.trimmed();
    hex.remove(QLatin1Char(':'));
    if (hex.size() != 64)
        return {};
    // QByteArray::fromHex() skips characters that are not hex digits, so a stray one would yield a
    // shorter pin instead of an empty result.
    for (const QChar c : std::as_const(hex)) {
        const char16_t u = c.toLower().unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f')))
            return {};
    }
    return QByteArray::fromHex(hex.toLatin1());
}

QString FtpTlsPolicy::fingerprintOf(const QSslCertificate &certificate)
{
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
}

// P-256 first: every server of TLS 1.3 takes it, and some (pure-ftpd) no other, which would cost each
// handshake a second round (a retry request) for a share offered for another group.
const QList<QByteArray> &FtpTlsPolicy::groups()
{
    static const QList<QByteArray> names{"prime256v1", "X25519", "secp384r1", "secp521r1"};
    return names;
}

QSslConfiguration FtpTlsPolicy::configuration() const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    QList<QSslEllipticCurve> curves;
    for (const QByteArray &name : groups())
        curves.append(QSslEllipticCurve::fromShortName(QString::fromLatin1(name)));
    configuration.setEllipticCurves(curves);
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // Qt sets this option by default; clearing it makes the socket's configuration hand out the
    // session ticket that a later connection resumes with.
    configuration.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    // Adding certificates stops the system's store from loading on demand: name it as well.
    if (!m_caCertificates.isEmpty())
        configuration.setCaCertificates(QSslConfiguration::systemCaCertificates() + m_caCertificates);
    return configuration;
}

// With a pin the handshake's errors are not looked at: an expired certificate that matches is
// accepted, a valid one that differs is refused. Without a pin, a host name mismatch and two chain
// errors read "host name mismatch, untrusted".
QString FtpTlsPolicy::refusal(const QSslCertificate &certificate, const QList<QSslError> &errors) const
{
    QStringList reasons;
    if (!m_pin.isEmpty()) {
        // A pinned certificate is trusted as it is; no other one is.
        if (!certificate.isNull() && certificate.digest(QCryptographicHash::Sha256) == m_pin)
            return QString();
        reasons.append(QStringLiteral("fingerprint mismatch"));
    } else {
        for (const QSslError &error : errors) {
            const QString reason = reasonOf(error.error());
            if (!reasons.contains(reason))
                reasons.append(reason);
        }
    }
    if (reasons.isEmpty())
        return QString();
    // The refused certificate's fingerprint is given in a form that parseFingerprint() reads, so
    // it can be pinned as it stands in the message.
    const QString fingerprint = certificate.isNull() ? QStringLiteral("none") : fingerprintOf(certificate);
    return QStringLiteral("TLS certificate refused (") + reasons.join(QStringLiteral(", "))
           + QStringLiteral("), SHA-256 fingerprint ") + fingerprint;
}
