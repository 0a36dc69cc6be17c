// The handlers of the FTP client's events during a run: they write the log lines, note a lost
// connection and turn the bytes moved into a percentage. They run nested inside the client's
// waits (direct connections).
#pragma once

#include "ftp/socketerrors.h"

#include <QObject>
#include <QString>

class FtpClient;
class TransferLog;
struct TransferState;

class FtpEventLog : public QObject
{
    Q_OBJECT

public:
    // Connects itself to ftp's events.
    FtpEventLog(FtpClient &ftp, TransferLog &log, TransferState &state, QObject *parent = nullptr);

    // What starts each line: the connection's marker, empty for the only one.
    void setMarker(const QString &marker) { m_marker = marker; }

public slots:
    void onError(SocketError error);
    void onDisconnect();
    void onInvalidHost(bool &handled);
    void onStatus(const QString &text);
    void onTransactionStart();
    void onTransactionStop();
    void onPacketReceived();
    void onPacketSent();

signals:
    // The share of the file in transit, 0 to 100, after each block.
    void progressChanged(int percent);
    void transactionActive(bool active);

private:
    void write(const QString &line);
    void dataMoved(qint64 dataBytes);

    FtpClient &m_ftp;
    TransferLog &m_log;
    TransferState &m_state;
    QString m_marker;
};
