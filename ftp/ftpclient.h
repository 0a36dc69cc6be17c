// The FTP client component that the agent window owns as FTP: blocking operations that pump
// events while they wait, and events as signals that the window's handlers receive nested
// inside those waits.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class FtpClient : public QObject
{
    Q_OBJECT

public:
    // The kind of a failed operation, as failure reports it.
    enum class Operation {
        Connect,
        ChangeDir,
        TransferType,
        List,
        Download,
        Upload,
        Delete,
    };
    Q_ENUM(Operation)

    explicit FtpClient(QObject *parent = nullptr);
    ~FtpClient() override;

    QString host() const;
    void setHost(const QString &host);
    int port() const;
    void setPort(int port);
    QString userId() const;
    void setUserId(const QString &userId);
    QString password() const;
    void setPassword(const QString &password);
    QString proxy() const;
    void setProxy(const QString &proxy);
    int proxyPort() const;
    void setProxyPort(int port);
    int timeout() const; // milliseconds
    void setTimeout(int milliseconds);
    int reportLevel() const;
    void setReportLevel(int level);
    bool passive() const;
    void setPassive(bool passive);

    int lastReplyCode() const;
    qint64 dataBytesReceived() const;
    qint64 dataBytesSent() const;
    QStringList listedNames() const;
    QStringList listedSizes() const;
    bool isConnected() const;

    // Each raises an Exception whose message is the reply line, the socket error's text or
    // "Not Connected".
    void openConnection();
    void closeConnection();
    void abortTransfer();
    void enterDirectory(const QString &directory);
    void setTransferType(int type); // 1: "TYPE A", 2: "TYPE I"
    void listRemoteFiles(const QString &pattern);
    void downloadFile(const QString &remoteName, const QString &localPath);
    void resumeDownload(const QString &remoteName, const QString &localPath);
    void uploadFile(const QString &localPath, const QString &remoteName);
    void resumeUpload(const QString &localPath, const QString &remoteName, qint64 offset);
    void deleteRemoteFile(const QString &remoteName);

signals:
    // The bool & arguments work only through direct connections (same thread, the default).
    void socketError(quint16 number, const QString &text);
    void disconnected();
    void invalidHost(bool &handled);
    void statusText(const QString &text);
    void transactionStarted();
    void transactionStopped();
    void packetReceived();
    void packetSent();
    void authenticationNeeded(bool &handled);
    void authenticationFailed(bool &handled);
    void failure(bool &handled, FtpClient::Operation operation);

private:
    class Private;
    Private *d;
};
