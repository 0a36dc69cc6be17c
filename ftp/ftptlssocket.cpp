// A TLS client socket under a certificate policy.
#include "ftptlssocket.h"

// Applies the policy's settings before a handshake can start, then asks the policy at two points.
// Errors found during the handshake are ignored only when it gives no reason to refuse; otherwise
// the reason waits in m_refusal until onError() reports it. Once encrypted, the certificate is
// judged again.
FtpTlsSocket::FtpTlsSocket(const FtpTlsPolicy &policy, QObject *parent)
    : QSslSocket(parent)
    , m_policy(policy)
{
    setSslConfiguration(policy.configuration());
    setPeerVerifyName(policy.peerName());
    connect(this, &QSslSocket::sslErrors, this, [this](const QList<QSslError> &errors) {
        m_refusal = m_policy.refusal(peerCertificate(), errors);
        if (m_refusal.isEmpty())
            ignoreSslErrors();
    });
    connect(this, &QSslSocket::encrypted, this, &FtpTlsSocket::onEncrypted);
    connect(this, &QAbstractSocket::errorOccurred, this, &FtpTlsSocket::onError);
}

bool FtpTlsSocket::isTlsError(QAbstractSocket::SocketError error)
{
    return error == QAbstractSocket::SslHandshakeFailedError || error == QAbstractSocket::SslInternalError
           || error == QAbstractSocket::SslInvalidUserDataError;
}

// A certificate without errors is still checked: a pinned fingerprint admits no other one.
void FtpTlsSocket::onEncrypted()
{
    const QString why = m_policy.refusal(peerCertificate(), {});
    if (!why.isEmpty()) {
        // m_secured stays false on this path.
        emit refused(why);
        abort();
        return;
    }
    m_secured = true;
}

void FtpTlsSocket::onError(QAbstractSocket::SocketError error)
{
    // Once secured, a TLS error is no longer a refused handshake; a plain network error never is
    // one.
    if (m_secured || !isTlsError(error))
        return;
    emit refused(m_refusal.isEmpty() ? QStringLiteral("TLS handshake failed: ") + errorString() : m_refusal);
}
