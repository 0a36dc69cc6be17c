// One control connection of the FTP client: connect, login, FEAT, commands and their replies in
// order, and what is set on it (directory, type, what the server offers). Every wait pumps events,
// so the owner's handlers run nested inside them.
#pragma once

#include "ftpclient.h"
#include "ftpcontrol.h"
#include "ftpreply.h"
#include "ftptlspolicy.h"

#include <QElapsedTimer>
#include <functional>
#include <optional>

class FtpTransferOperation;

// Reply codes that make a command fail.
struct FailRange
{
    int low;
    int high;

    bool contains(int code) const { return code >= low && code <= high; }
};

constexpr FailRange CommandFails{400, 599};  // CWD, TYPE, DELE, REST
constexpr FailRange TransferFails{301, 599}; // PORT, LIST, RETR, STOR, APPE
constexpr FailRange LoginFails{401, 599};    // greeting, USER, PASS

// What the first digit of a reply code says.
enum class ReplyClass {
    Wait, // 1xx: the final reply is still to come
    Done, // 2xx
    More, // 3xx: another command must follow
    Fail, // 4xx, 5xx
    Unknown,
};

ReplyClass classOf(int code);

// A command or reply line as text.
inline QString text(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes);
}

// Runs cleanup after a failure: the failure in flight wins over what a handler throws meanwhile.
template<typename F>
void quietly(F &&cleanup) noexcept
{
    try {
        cleanup();
    } catch (...) {
    }
}

// A command argument as it goes out; CR, LF or NUL in it would end the command line early and
// let the rest pass for another command ("Invalid character in " + what).
QByteArray commandArgument(const QString &value, const QString &what);

class FtpSession
{
public:
    // Where the session connects and how it waits and reports.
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
        FtpClient::TlsMode tlsMode = FtpClient::TlsMode::None;
        QString tlsCaFile;
        QString tlsFingerprint;
    };

    explicit FtpSession(FtpClient *q);
    ~FtpSession();

    void report(const QString &status);
    void touch() { m_progressClock.restart(); }
    // Pumps until done() holds. False when the time-out passed without progress.
    bool waitFor(const std::function<bool()> &done);

    // Connects and logs in; closes again on failure.
    void open();
    // "QUIT" when connected; the control socket is closed either way.
    void quit();
    // Closes the control socket, whoever asked for it; the handler of disconnected may call back.
    void closeControl();
    // Drops the control socket at once, without a signal (the client's end).
    void drop();

    void requireConnected() const;
    // Behind a command sent ahead, command goes out at once and its line is reported once the
    // reply ahead of it is in.
    void sendCommand(const QByteArray &command, const QString &notice = QString());
    // Sends command ahead of the next one, which goes out without waiting for its reply; answered
    // gets that reply as it comes, before any later line is reported. It is not called when the
    // reply does not come (the connection lost, a time-out).
    void sendAhead(const QByteArray &command, std::function<void(const FtpReply &)> answered);
    // Writes command right behind the one just sent, before its reply; command's line is reported
    // once that reply is in, where it stands when the command waits for the reply. request: it is
    // the running transfer's command.
    void sendBehind(const QByteArray &command, const QString &notice, bool request = true);
    // The final reply to the command just sent; 1xx replies are passed over.
    FtpReply awaitReply();
    // The next reply, 1xx included, once one is in; waits while waiting() holds as well.
    std::optional<FtpReply> takeReply();
    bool hasReply() const { return !m_replies.isEmpty(); }
    // What a reply reads as when the connection went away before it came.
    FtpReply disconnectedReply();
    // Commands whose final reply is still on its way when the command that waits for it ended early.
    void expectLateReplies(int count);
    bool expectsLateReply() const { return m_lateReplies > 0; }
    void waitLongerForLateReply() { m_lateReplyWaitMs = m_settings.timeout; }
    void fail(const FtpReply &reply, FtpClient::Operation operation);
    // command and its reply; with type, TYPE for it goes right behind when that type is not set,
    // and its reply is read after command's.
    FtpReply exchange(const QByteArray &command, FailRange fails, FtpClient::Operation operation,
                      const QString &notice = QString(), std::optional<TransferType> type = std::nullopt);

    // TYPE only when the type on this connection is another or not known.
    void setType(TransferType type);
    bool textType() const { return m_textType; }
    std::optional<TransferType> typeSet() const { return m_typeSet; }

    Settings &settings() { return m_settings; }
    const Settings &settings() const { return m_settings; }
    bool isConnected() const { return m_connected; }
    int lastReplyCode() const { return m_lastReplyCode; }
    FtpControl &control() { return *m_control; }
    const FtpTlsPolicy *tls() const { return m_tls ? &*m_tls : nullptr; }
    // What FEAT offered on this connection.
    HashOffer hashOffer() const { return m_hashOffer; }
    bool offersMachineListing() const { return m_machineListing; }
    bool hashSelected = false;   // "OPTS HASH" accepted on this connection
    bool epsvUnknown = false;    // the server answered EPSV with 500 or 502 on this connection
    bool mdtmUnknown = false;    // the server answered MDTM with 500 or 502 on this connection
    bool restartRefused = false; // the server refused REST or APPE on this connection
    // Whether the server connects for data as soon as PORT comes; unknown until an upload showed it.
    std::optional<bool> connectsOnPort;
    // The running transfer, told of its replies as they come.
    FtpTransferOperation *transfer = nullptr;

private:
    void checkTarget() const;
    void connectControl();
    void login();
    void sendCredentials();
    void startTls();
    void protectData();
    void readFeatures();
    [[noreturn]] void refuseLogin(const FtpReply &reply);
    void discardLateReply();
    void takeTypeReply(TransferType type, const FtpReply &reply);
    void onLine(const QByteArray &line, bool first);
    void onReply(const FtpReply &reply);
    void onControlError(QAbstractSocket::SocketError error);

    FtpClient *q;
    Settings m_settings;
    FtpControl *m_control;
    QList<FtpReply> m_replies;
    bool m_connected = false;
    int m_lastReplyCode = 0;
    int m_lateReplies = 0;
    int m_lateReplyWaitMs;
    // A command written behind the replies still to come: its status text, and whether it is the
    // running transfer's own.
    struct Behind
    {
        QString notice;
        bool request;
    };
    QList<Behind> m_behind;
    std::function<void(const FtpReply &)> m_ahead;
    std::optional<QAbstractSocket::SocketError> m_connectError;
    std::optional<FtpTlsPolicy> m_tls; // the running connection's, when it speaks TLS
    QString m_tlsRefusal;
    HashOffer m_hashOffer;
    bool m_machineListing = false;
    bool m_textType = false;
    std::optional<TransferType> m_typeSet;
    QElapsedTimer m_progressClock;
};
