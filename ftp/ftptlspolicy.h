// What the client accepts as a server's TLS certificate: one that the system's trust store (and a
// CA file) vouches for and that names the host, or, when a SHA-256 fingerprint is pinned, exactly
// the certificate it names.
#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QString>

class FtpTlsPolicy
{
public:
    // Throws Exception when the CA file holds no certificate or the fingerprint is not a SHA-256 one.
    FtpTlsPolicy(const QString &peerName, const QString &caFile, const QString &fingerprint);

    // The 32 bytes of "AB:CD:..." or "abcd...", blanks around it ignored; empty when text is none.
    static QByteArray parseFingerprint(const QString &text);
    // "AB:CD:...", as a fingerprint may be pinned.
    static QString fingerprintOf(const QSslCertificate &certificate);
    // The key exchange groups a handshake offers, in order; its one key share is for the first.
    static const QList<QByteArray> &groups();

    // The name the certificate must carry.
    QString peerName() const { return m_peerName; }
    // The certificates of the CA file, trusted beside the system's.
    QList<QSslCertificate> caCertificates() const { return m_caCertificates; }
    // A control connection's configuration: the trusted certificates, the groups; its session kept
    // for the data connections to resume.
    QSslConfiguration configuration() const;
    // Why the certificate is refused, given the errors the handshake found in it; empty when accepted.
    QString refusal(const QSslCertificate &certificate, const QList<QSslError> &errors) const;

private:
    QString m_peerName;
    QList<QSslCertificate> m_caCertificates;
    QByteArray m_pin;
};
