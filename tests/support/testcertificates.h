// Certificates for the TLS tests, made with the openssl command in a temporary folder: a
// self-signed one, a private CA and three certificates it signed (valid, expired, another host).
#pragma once

#include <QString>
#include <QTemporaryDir>

struct TlsCertificate
{
    QString certificatePath; // PEM
    QString keyPath;         // PEM, unencrypted
    QString fingerprint;     // SHA-256 of the DER form, upper-case hex pairs joined by ':'
};

class TestCertificates
{
public:
    // Generates all of them; isValid() says whether that worked.
    TestCertificates();
    TestCertificates(const TestCertificates &) = delete;
    TestCertificates &operator=(const TestCertificates &) = delete;

    bool isValid() const { return m_error.isEmpty(); }
    QString errorString() const { return m_error; }

    // Each server certificate names localhost, 127.0.0.1 and ::1, except otherHost().
    TlsCertificate selfSigned() const { return m_selfSigned; }
    TlsCertificate ca() const { return m_ca; }               // the private CA that signs the next three
    TlsCertificate caSigned() const { return m_caSigned; }
    TlsCertificate expired() const { return m_expired; }    // valid through 2020 only
    TlsCertificate otherHost() const { return m_otherHost; } // names other.invalid only

private:
    bool generate();
    bool openssl(const QStringList &arguments);
    bool sign(TlsCertificate *certificate, const QString &name, const QString &host, const QString &from,
              const QString &until);
    bool describe(TlsCertificate *certificate, const QString &name);

    QTemporaryDir m_dir;
    QString m_error;
    TlsCertificate m_selfSigned;
    TlsCertificate m_ca;
    TlsCertificate m_caSigned;
    TlsCertificate m_expired;
    TlsCertificate m_otherHost;
};
