// Ends a TLS data connection after an upload without a reset. Qt writes the close_notify and
// closes its descriptor at once; a duplicate of the descriptor keeps the connection, sends the FIN
// once Qt is done and reads away what the server still sends (TLS 1.3 session tickets) until the
// server closes. A socket closed with unread data answers with a reset, and the server then loses
// the upload's last bytes (pyftpdlib, vsftpd).
#pragma once

#include <QObject>

class QAbstractSocket;
class QSocketNotifier;

class LingeringClose : public QObject
{
    Q_OBJECT

public:
    // Call before socket->disconnectFromHost(). Deleting this closes the connection at once.
    LingeringClose(QAbstractSocket *socket, QObject *parent);
    ~LingeringClose() override;

private:
    void onSocketClosed();
    void readAway();
    void close();

    int m_descriptor = -1;
    QSocketNotifier *m_notifier = nullptr;
};
