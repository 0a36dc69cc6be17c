// The FTP client component that the agent window owns as FTP: blocking operations that pump
// events while they wait, and events as signals that the window's handlers receive nested
// inside those waits.
#pragma once

#include "ftphash.h"
#include "ftplisting.h"
#include "socketerrors.h"
#include "transfertype.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class LoginGate;
class RateLimiter;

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
        Rename,
    };
    Q_ENUM(Operation)

    // How the connection is encrypted: not at all, after AUTH TLS, or from the first byte.
    enum class TlsMode {
        None,
        Explicit,
        Implicit,
    };
    Q_ENUM(TlsMode)

    // How a transfer opens its local file: as named (a download truncates what is there), never
    // through a symbolic link, or (a download) as a new file that must not exist yet, never through
    // a link.
    enum class LocalFile {
        AsNamed,
        NoLink,
        New,
    };

    // Where the client connects and how it waits and reports: the properties below as one value.
    struct Settings
    {
        QString host;
        int port = 21;
        QString userId;
        QString password;
        QString proxy;
        int proxyPort = 21;
        int timeout = 60000;
        int reportLevel = 0;
        bool passive = false;
        TlsMode tlsMode = TlsMode::None;
        QString tlsCaFile;
        QString tlsFingerprint;
        int keepAlive = 60; // seconds a connection idles before TCP keep-alive probes it; 0: none
        QString charset = QStringLiteral("utf-8"); // of the server's names: one of NameCharset::known()
        // Shared by the data connections of every client that holds it; null: no limit.
        std::shared_ptr<RateLimiter> rateLimiter;
    };

    explicit FtpClient(QObject *parent = nullptr);
    ~FtpClient() override;

    const Settings &settings() const;
    // Sets every property at once, as their setters would.
    void setSettings(const Settings &settings);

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
    // Milliseconds without progress after which a wait fails; 0 or less sets the default, 60000.
    int timeout() const;
    void setTimeout(int milliseconds);
    int reportLevel() const;
    void setReportLevel(int level);
    bool passive() const;
    void setPassive(bool passive);
    TlsMode tlsMode() const;
    void setTlsMode(TlsMode mode);
    // A PEM file of certificates trusted besides the system's.
    QString tlsCaFile() const;
    void setTlsCaFile(const QString &path);
    // The SHA-256 fingerprint of the one certificate accepted (hex, colons optional); empty: none pinned.
    QString tlsFingerprint() const;
    void setTlsFingerprint(const QString &fingerprint);

    int lastReplyCode() const;
    // Bytes of the last transfer written to the local file (or listing); 0 when it failed before
    // any moved.
    qint64 dataBytesReceived() const;
    // Bytes of the last upload handed to the data connection. After a successful upload it is the
    // size the local file had when the transfer started, less the resume offset.
    qint64 dataBytesSent() const;
    // The files and links of the last listing that matched its pattern.
    QList<FtpListEntry> listedFiles() const;
    bool isConnected() const;
    // openConnection() sends USER only once gate opens, and fails without a login when it shuts;
    // null (the default): at once.
    void setLoginGate(const LoginGate *gate);

    // Each raises an Exception whose message is the reply line, the socket error's text,
    // "Not Connected", or the client's own text. A name holding CR, LF or NUL is refused before
    // anything is sent ("Invalid character in file name", ... in directory name, user ID, password,
    // host name).

    // Connects and logs in; a port (the proxy's when a proxy is set) outside 1..65535 is refused
    // before connecting.
    void openConnection();
    void closeConnection();
    // Sends the QUIT of closeConnection() now, which then reads its reply: the round trip passes
    // while the caller works. A failure to send is left to closeConnection().
    void quitAhead();
    void abortTransfer();
    // With type, also sets that type: its TYPE, when needed, goes right behind CWD, and both
    // replies are read in order.
    void enterDirectory(const QString &directory, std::optional<TransferType> type = std::nullopt);
    // "TYPE A" or "TYPE I", sent only when the type differs from the one set on this connection.
    void setTransferType(TransferType type);
    // The type set on this connection; empty when none is known.
    std::optional<TransferType> transferType() const;
    // Lists the current folder (by MLSD where FEAT offered it, else LIST): listedFiles() are its
    // files and links that match pattern ("*" and
    // "?"; without them the name itself; empty: all). Fails on a listing larger than 64 MiB or of
    // more than 1,000,000 lines.
    void listRemoteFiles(const QString &pattern);
    // limit: the most bytes the local file may hold once the transfer is done (-1: any); once more
    // came, the data connection is closed and the transfer fails as a size mismatch, with at most
    // one block beyond the limit written.
    void downloadFile(const QString &remoteName, const QString &localPath, LocalFile local = LocalFile::AsNamed,
                      qint64 limit = -1);
    // Never through a link at localPath. In binary type the server is asked from up to overlap
    // bytes before the local file's end, and the data must begin with the bytes the file holds
    // there; they are not written again. Otherwise the transfer fails and keptBytesDiffered() tells.
    void resumeDownload(const QString &remoteName, const QString &localPath, qint64 limit = -1, qint64 overlap = 0);
    bool keptBytesDiffered() const;
    // An upload sends exactly the bytes the local file holds (from offset on) when the transfer
    // starts: a file that shrinks meanwhile fails the transfer, what is added to it is not sent.
    void uploadFile(const QString &localPath, const QString &remoteName, LocalFile local = LocalFile::AsNamed);
    void resumeUpload(const QString &localPath, const QString &remoteName, qint64 offset,
                      LocalFile local = LocalFile::AsNamed);
    // What fstat(2) told of the local file the last upload read, still open once its transfer
    // succeeded: the file sent, whatever lies at its path by then. None after a failed upload.
    struct OpenFileStat
    {
        qint64 size = -1;
        qint64 modifiedNs = 0; // nanoseconds since the epoch
        quint64 inode = 0;
    };
    std::optional<OpenFileStat> sentFileStat() const;
    void deleteRemoteFile(const QString &remoteName);
    // Writes one DELE per name at once, then reads their replies in order: whether each file was
    // removed. A refusal goes through the failure event as deleteRemoteFile()'s does; once the
    // connection is gone or a reply does not come in time, the rest count as not removed.
    QList<bool> deleteRemoteFiles(const QStringList &remoteNames);
    // RNFR from, then RNTO to.
    void renameRemoteFile(const QString &from, const QString &to);
    // Whether the server accepted the RNFR of the last rename: a failed rename then failed at RNTO.
    bool renameSourceAccepted() const;
    // The size the server reports with "SIZE" (exact in binary type, which the caller sets);
    // -1 when the server refuses the command or does not know it.
    qint64 remoteFileSize(const QString &remoteName);
    // remoteFileSize() in binary type, the type set before set again: one round trip.
    qint64 binaryFileSize(const QString &remoteName);
    // Writes "SIZE remoteName" ahead of the next command, which goes out without waiting for its
    // reply; answered gets the size as remoteFileSize() reads it once the reply is in, nested in
    // the wait of the command behind. It is not called when no reply comes.
    void sizeAhead(const QString &remoteName, const std::function<void(qint64 size)> &answered);
    // The modification time the server reports with "MDTM", as modificationTime() reads it; empty
    // when it tells none. A server that does not know the command is not asked again on this connection.
    QString remoteModificationTime(const QString &remoteName);
    // Whether name can go to the server in the charset of its names.
    bool canWriteName(const QString &name) const;
    // What MLST, or SIZE and with times MDTM, tell of a remote file: as remoteFileSize() and
    // remoteModificationTime() read them.
    struct RemoteStat
    {
        qint64 size = -1;
        QString modified;
    };
    // MLST of every name where FEAT offered it, else SIZE and, with times, MDTM of every name; all
    // written together, then their replies read in order.
    QList<RemoteStat> remoteStats(const QStringList &remoteNames, bool times);
    // Whether listRemoteFiles() gives exact sizes and times: the server lists by MLSD.
    bool listsExactly() const;
    // Whether FEAT offered MFMT: the modification time of a remote file can be set.
    bool offersTimeSetting() const;
    // Sets remoteName's modification time by "MFMT utcTime remoteName" (utcTime "YYYYMMDDHHMMSS");
    // empty when the server took it, else its reply.
    QString setRemoteModificationTime(const QString &remoteName, const QString &utcTime);
    // Whether the server refused REST or APPE (500, 501, 502, 504) on this connection.
    bool restartRefused() const;

    // The strongest hash the server offered in its reply to FEAT, which follows every login.
    HashOffer hashOffer() const;
    // Whether binary transfers from the first byte compute the offered hash over the bytes they
    // move (off by default).
    void setTransferDigests(bool on);
    // That digest of the last file transfer (listings leave it), lower-case hex; empty when none was computed: not asked
    // for, none offered, text type, resumed, sent by sendfile(2), or failed.
    QByteArray transferDigest() const;
    // Asks the server for the offered hash of remoteName (selecting its algorithm with "OPTS HASH"
    // once per connection where needed); a busy server (450) is asked again until the time-out.
    // A reply that does not give the file's digest, and one that does not come in time, leave the
    // digest out; a late reply is awaited before the next command, up to the time-out.
    // With range, only those bytes, set by "RANG first last" before and reset by "RANG 1 0" after;
    // nothing is asked where the server offers no ranged hash (offersHashRange()).
    RemoteHash remoteHash(const QString &remoteName, std::optional<ByteRange> range = std::nullopt);
    // Whether FEAT offered RANG beside HASH: the hash of a part of a file can be asked.
    bool offersHashRange() const;

signals:
    // The bool & arguments work only through direct connections (same thread, the default).
    void socketError(SocketError error);
    // The control connection is made (for implicit TLS: secured); the login follows.
    void controlConnected();
    void disconnected();
    void invalidHost(bool &handled);
    // A command as sent or a reply line as received, with its own line end; a log must show its
    // control characters (showControls) so that nothing a server sends can start a line there.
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
