// One control connection of the FTP client: connect, login, FEAT, commands and their replies in
// order, and what is set on it (directory, type, what the server offers). Every wait pumps events,
// so the owner's handlers run nested inside them.
#pragma once

#include "ftpclient.h"
#include "namecharset.h"
#include "ftpcontrol.h"
#include "ftpreply.h"
#include "ftptlspolicy.h"
#include "logingate.h"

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
    using Settings = FtpClient::Settings;

    explicit FtpSession(FtpClient *q);
    ~FtpSession();

    void report(const QString &status);
    void touch() { m_progressClock.restart(); }
    // Pumps until done() holds. False when the time-out passed without progress.
    bool waitFor(const std::function<bool()> &done);

    // Connects and logs in; closes again on failure.
    void open();
    // "QUIT" when connected, unless quitAhead() sent it; the control socket is closed either way.
    void quit();
    // "QUIT" now, when connected; quit() reads its reply, so that its round trip passes meanwhile.
    void quitAhead();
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
    const FtpReply &nextReply() const { return m_replies.first(); } // while hasReply()
    // What a reply reads as when the connection went away before it came.
    FtpReply disconnectedReply();
    // The commands still unanswered ended early: their replies are passed over when they come, the
    // next command waiting a little for them first.
    void passOverUnanswered();
    // No reply came within the time-out: passes the unanswered commands over and raises. When one
    // of them was written behind another, later connections write one command at a time.
    [[noreturn]] void replyTimedOut();
    bool passesOver() const;
    // The replies passed over may take the whole time-out to come (a digest being computed).
    void waitLongerForPassedOver();
    void fail(const FtpReply &reply, FtpClient::Operation operation);
    FtpReply exchange(const QByteArray &command, FailRange fails, FtpClient::Operation operation,
                      const QString &notice = QString());
    // exchange(), and TYPE for type right behind command when that type is not set on the connection.
    void exchangeSettingType(const QByteArray &command, FailRange fails, FtpClient::Operation operation,
                             TransferType type);
    // Writes command and next together and reads command's reply; true when it did not fail. next's
    // reply is the caller's to read then; after a failure it is passed over when it comes.
    bool sendTogether(const QByteArray &command, const QByteArray &next, FailRange fails, FtpClient::Operation operation);

    // TYPE only when the type on this connection is another or not known.
    void setType(TransferType type);
    // command's reply in type: where the type set is another, TYPE, command and TYPE back are
    // written together and their replies read in order (one round trip).
    FtpReply exchangeInType(const QByteArray &command, TransferType type);
    bool textType() const { return m_textType; }
    std::optional<TransferType> typeSet() const { return m_typeSet; }

    // Of the server's names, as the settings named it at the last open().
    const NameCharset &charset() const { return m_charset; }
    Settings &settings() { return m_settings; }
    const Settings &settings() const { return m_settings; }
    bool isConnected() const { return m_connected; }
    int lastReplyCode() const { return m_lastReplyCode; }
    FtpControl &control() { return *m_control; }
    const FtpTlsPolicy *tls() const { return m_tls ? &*m_tls : nullptr; }
    // USER waits until gate opens; null: it goes at once.
    void setLoginGate(const LoginGate *gate) { m_loginGate = gate; }

    // What the server has shown on this connection.
    struct ServerFacts
    {
        HashOffer hashOffer;          // what FEAT offered
        bool machineListing = false;  // FEAT offered MLSD
        bool machineLook = false;     // FEAT offered MLST, and it was not answered with 500 or 502
        bool hashRange = false;       // FEAT offered RANG
        bool timeSetting = false;     // FEAT offered MFMT
        bool hashSelected = false;    // "OPTS HASH" accepted
        bool epsvUnknown = false;     // EPSV answered with 500 or 502
        bool mdtmUnknown = false;     // MDTM answered with 500 or 502
        bool restartRefused = false;  // REST or APPE answered as a command the server does not take
        std::optional<bool> connectsOnPort; // connects for data as soon as PORT comes; unknown until a transfer showed it
    };
    const ServerFacts &server() const { return m_server; }
    void noteHashSelected() { m_server.hashSelected = true; }
    void noteEpsvReply(const FtpReply &reply);
    void noteMdtmReply(const FtpReply &reply);
    void noteMlstReply(const FtpReply &reply);
    // LIST from then on, when MLSD was answered as a command the server does not take.
    void noteMlsdReply(const FtpReply &reply);
    void noteRestartReply(const FtpReply &reply);
    void noteConnectsOnPort(bool connects) { m_server.connectsOnPort = connects; }

    // The running transfer, told of its replies as they come.
    FtpTransferOperation *transfer = nullptr;

private:
    void checkTarget() const;
    void takeCharset();
    void requireWritable(const QByteArray &command) const;
    void connectControl();
    void connectAndLogIn();
    void login();
    void awaitLoginGate();
    bool sendCredentials(bool setupBehind);
    void takeReordered();
    void startTls();
    void sendSetup(bool behind);
    void readSetup();
    void takeFeatures(const FtpReply &reply);
    [[noreturn]] void refuseLogin(const FtpReply &reply);
    bool sendsBehind() const;
    void awaitAnswers();
    void awaitPassedOver();
    void reportFront();
    void takeTypeReply(TransferType type, const FtpReply &reply);
    void onLine(const QByteArray &line, bool first);
    void onReply(const FtpReply &reply);
    void onControlError(QAbstractSocket::SocketError error);

    // A command written and not yet answered with a final reply, and what that reply is for.
    struct Outstanding
    {
        enum class For {
            Caller,   // into the replies the caller reads
            Answered, // to its own handler (a command sent ahead)
            Nobody,   // passed over: the command that waited for it ended early
        };
        For replyFor = For::Caller;
        QString notice;       // its status text while it waits behind the replies ahead of it; null once reported
        bool request = false; // the running transfer's own command
        bool slow = false;    // passed over, its reply may take the whole time-out
        bool behind = false;  // written while another was unanswered
        std::function<void(const FtpReply &)> answered = {};
    };

    FtpClient *q;
    Settings m_settings;
    NameCharset m_charset;
    FtpControl *m_control;
    // In the order written; the first is popped by each final reply.
    QList<Outstanding> m_outstanding;
    QList<FtpReply> m_replies; // the caller's replies, not yet read
    bool m_connected = false;
    bool m_quitSent = false; // by quitAhead()
    int m_lastReplyCode = 0;
    // A server that lost a command written behind another: from then on each command waits for
    // the replies before it. Kept across connections.
    bool m_oneAtATime = false;
    std::optional<QAbstractSocket::SocketError> m_connectError;
    std::optional<FtpTlsPolicy> m_tls; // the running connection's, when it speaks TLS
    const LoginGate *m_loginGate = nullptr;
    QString m_tlsRefusal;
    ServerFacts m_server;
    bool m_textType = false;
    std::optional<TransferType> m_typeSet;
    QElapsedTimer m_progressClock;
};
