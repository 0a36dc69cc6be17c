// A TLS client socket that accepts the server's certificate only as its FtpTlsPolicy says, and
// tells how its handshake ended: secured, or refused with the reason.
#pragma once

#include "ftptlspolicy.h"

#include <QSslSocket>

class FtpTlsSocket : public QSslSocket
{
    Q_OBJECT

public:
    // configuration: the policy's for a control connection, the control connection's (with its
    // session) for a data connection.
    FtpTlsSocket(const FtpTlsPolicy &policy, const QSslConfiguration &configuration, QObject *parent = nullptr);

    bool isSecured() const { return m_secured; }
    // Errors that only the handshake or the TLS layer raise; refused() reports those of the handshake.
    static bool isTlsError(QAbstractSocket::SocketError error);

signals:
    void secured();
    void refused(const QString &why);

private:
    void onEncrypted();
    void onError(QAbstractSocket::SocketError error);

    FtpTlsPolicy m_policy;
    QString m_refusal;
    bool m_secured = false;
};
