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
    // The kind of a failed operation, as OnFailure reports it.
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

    QString Host() const;
    void setHost(const QString &host);
    int Port() const;
    void setPort(int port);
    QString UserID() const;
    void setUserID(const QString &userId);
    QString Password() const;
    void setPassword(const QString &password);
    QString Proxy() const;
    void setProxy(const QString &proxy);
    int ProxyPort() const;
    void setProxyPort(int port);
    int Timeout() const; // milliseconds
    void setTimeout(int milliseconds);
    int ReportLevel() const;
    void setReportLevel(int level);
    bool Passive() const;
    void setPassive(bool passive);

    int LastReplyCode() const;
    qint64 DataBytesReceived() const;
    qint64 DataBytesSent() const;
    QStringList ListedNames() const;
    QStringList ListedSizes() const;
    bool IsConnected() const;

    // Each raises an Exception whose message is the reply line, the socket error's text or
    // "Not Connected".
    void OpenConnection();
    void CloseConnection();
    void AbortTransfer();
    void EnterDirectory(const QString &directory);
    void SetTransferType(int type); // 1: "TYPE A", 2: "TYPE I"
    void ListRemoteFiles(const QString &pattern);
    void DownloadFile(const QString &remoteName, const QString &localPath);
    void ResumeDownload(const QString &remoteName, const QString &localPath);
    void UploadFile(const QString &localPath, const QString &remoteName);
    void ResumeUpload(const QString &localPath, const QString &remoteName, qint64 offset);
    void DeleteRemoteFile(const QString &remoteName);

signals:
    // The bool & arguments work only through direct connections (same thread, the default).
    void OnError(quint16 number, const QString &text);
    void OnDisconnect();
    void OnInvalidHost(bool &handled);
    void OnStatus(const QString &text);
    void OnTransactionStart();
    void OnTransactionStop();
    void OnPacketRecvd();
    void OnPacketSent();
    void OnAuthenticationNeeded(bool &handled);
    void OnAuthenticationFailed(bool &handled);
    void OnFailure(bool &handled, FtpClient::Operation operation);

private:
    class Private;
    Private *d;
};
