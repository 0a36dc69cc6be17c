// One transfer over a data connection, a listing, a download or an upload: it owns its phase, its
// final reply, its byte counts and its digest; the session carries its commands.
#pragma once

#include "digest.h"
#include "ftpclient.h"
#include "ftpreply.h"

#include <QIODevice>
#include <functional>
#include <optional>

class FtpDataChannel;
class FtpSession;

class FtpTransferOperation
{
public:
    enum class Use {
        Listing,
        Download,
        Upload,
    };

    // What the transfer sends and where its bytes go or come from.
    struct Request
    {
        QByteArray command{};
        QString notice{}; // the command's status text, where it differs from the command
        FtpClient::Operation operation{};
        Use use{};
        QIODevice *device = nullptr;
        std::function<void()> accepted{}; // runs once the server accepted the command
        qint64 restart = 0;
        QByteArray kept{};      // a resumed download: the bytes from restart on that its file holds already
        qint64 length = 0;      // an upload's bytes
        qint64 limit = -1;      // a download's most bytes of its file; more fail it as a size mismatch
        bool fromStart = false; // moves the whole file: its digest can be computed on the way
        QString localFile{};    // named with a failure to read or write it
    };

    // digest: the algorithm to compute over the bytes of a transfer from the first byte; None: none.
    FtpTransferOperation(FtpSession &session, FtpClient *q, HashAlgorithm digest);
    ~FtpTransferOperation();
    FtpTransferOperation(const FtpTransferOperation &) = delete;
    FtpTransferOperation &operator=(const FtpTransferOperation &) = delete;

    // Moves one file or listing; done when both the final reply and the close of the data
    // connection are in. Raises what failed.
    void run(const Request &request);
    // Ends the running transfer; its waits return.
    void abort();
    // The session's news: a 1xx came; the command written behind another counts as sent.
    void accepted();
    void requested();

    // The final reply to the transfer's command; none before it came.
    const std::optional<FtpReply> &finalReply() const { return m_finalReply; }
    qint64 received() const { return m_received; }
    qint64 sent() const { return m_sent; }
    // The data of a resumed download did not begin with the bytes its file holds.
    bool keptDiffered() const { return m_keptDiffered; }
    // Of the bytes moved, lower-case hex; empty when none was computed.
    QByteArray digest() const { return m_digestHex; }

private:
    // Where the transfer stands; it changes through setPhase() only.
    enum class Phase {
        Idle,      // not started, or over
        Opening,   // the data connection is being announced; the command is not sent yet
        Requested, // the command is sent; the server has not accepted it yet
        Running,   // accepted: transactionStarted() was emitted and data may move
        Aborted,   // abort() ended it; the waits return
    };

    void setPhase(Phase next);
    QByteArray openDataChannel();
    void openPassive();
    bool begin();
    void commandWentAhead();
    FtpReply awaitAnnouncementReply(bool together);
    bool connectedBeforeReply();
    bool readAnnouncementReply();
    void finish();
    void requireNotAborted() const;
    void end();
    void onBlock(qint64 bytes);
    void countData(qint64 &count, qint64 bytes, void (FtpClient::*packet)());

    FtpSession &m_session;
    FtpClient *q;
    Request m_request;
    FtpDataChannel *m_channel = nullptr;
    Phase m_phase = Phase::Idle;
    std::optional<FtpReply> m_finalReply;
    bool m_announcementUnread = false; // the data went before the announcement's reply came
    bool m_acceptedEarly = false; // the command's 1xx came before the announcement's reply
    std::optional<FtpReply> m_announcementRefusal;
    qint64 m_received = 0;
    qint64 m_sent = 0;
    bool m_keptDiffered = false;
    std::optional<Digest> m_digest;
    QByteArray m_digestHex;
};
