// The control connection's TLS client socket: accepts the server's certificate only as its
// FtpTlsPolicy says, and tells when its handshake was refused, with the reason.
#pragma once

#include "ftptlspolicy.h"

#include <QSslSocket>

class FtpTlsSocket : public QSslSocket
{
    Q_OBJECT

public:
    // Configured by the policy, its session kept for the data connections to resume.
    explicit FtpTlsSocket(const FtpTlsPolicy &policy, QObject *parent = nullptr);

    bool isSecured() const { return m_secured; }
    // Errors that only the handshake or the TLS layer raise; refused() reports those of the handshake.
    static bool isTlsError(QAbstractSocket::SocketError error);

signals:
    void refused(const QString &why);

private:
    void onEncrypted();
    void onError(QAbstractSocket::SocketError error);

    FtpTlsPolicy m_policy;
    QString m_refusal;
    bool m_secured = false;
};
