// The FTP client component.
#include "ftpclient.h"

#include "platform/agenterror.h"

class FtpClient::Private
{
public:
    QString host;
    int port = 21;
    QString userId;
    QString password;
    QString proxy;
    int proxyPort = 21;
    int timeout = 60000;
    int reportLevel = 0;
    bool passive = false;
    int lastReplyCode = 0;
    qint64 received = 0;
    qint64 sent = 0;
    QStringList names;
    QStringList sizes;
};

FtpClient::FtpClient(QObject *parent) : QObject(parent), d(new Private) {}
FtpClient::~FtpClient() { delete d; }

QString FtpClient::Host() const { return d->host; }
void FtpClient::setHost(const QString &host) { d->host = host; }
int FtpClient::Port() const { return d->port; }
void FtpClient::setPort(int port) { d->port = port; }
QString FtpClient::UserID() const { return d->userId; }
void FtpClient::setUserID(const QString &userId) { d->userId = userId; }
QString FtpClient::Password() const { return d->password; }
void FtpClient::setPassword(const QString &password) { d->password = password; }
QString FtpClient::Proxy() const { return d->proxy; }
void FtpClient::setProxy(const QString &proxy) { d->proxy = proxy; }
int FtpClient::ProxyPort() const { return d->proxyPort; }
void FtpClient::setProxyPort(int port) { d->proxyPort = port; }
int FtpClient::Timeout() const { return d->timeout; }
void FtpClient::setTimeout(int milliseconds) { d->timeout = milliseconds; }
int FtpClient::ReportLevel() const { return d->reportLevel; }
void FtpClient::setReportLevel(int level) { d->reportLevel = level; }
bool FtpClient::Passive() const { return d->passive; }
void FtpClient::setPassive(bool passive) { d->passive = passive; }
int FtpClient::LastReplyCode() const { return d->lastReplyCode; }
qint64 FtpClient::DataBytesReceived() const { return d->received; }
qint64 FtpClient::DataBytesSent() const { return d->sent; }
QStringList FtpClient::ListedNames() const { return d->names; }
QStringList FtpClient::ListedSizes() const { return d->sizes; }
bool FtpClient::IsConnected() const { return false; }

void FtpClient::OpenConnection() { throw Exception(QStringLiteral("Not Connected")); }
void FtpClient::CloseConnection() {}
void FtpClient::AbortTransfer() {}
void FtpClient::EnterDirectory(const QString &) { throw Exception(QStringLiteral("Not Connected")); }
void FtpClient::SetTransferType(int) { throw Exception(QStringLiteral("Not Connected")); }
void FtpClient::ListRemoteFiles(const QString &) { throw Exception(QStringLiteral("Not Connected")); }
void FtpClient::DownloadFile(const QString &, const QString &) { throw Exception(QStringLiteral("Not Connected")); }
void FtpClient::ResumeDownload(const QString &, const QString &) { throw Exception(QStringLiteral("Not Connected")); }
void FtpClient::UploadFile(const QString &, const QString &) { throw Exception(QStringLiteral("Not Connected")); }
void FtpClient::ResumeUpload(const QString &, const QString &, qint64) { throw Exception(QStringLiteral("Not Connected")); }
void FtpClient::DeleteRemoteFile(const QString &) { throw Exception(QStringLiteral("Not Connected")); }
