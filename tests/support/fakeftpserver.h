// A scripted FTP server for the tests: answers every command the agent sends with a default reply,
// lets a test override replies, delay them, drop connections or stall data on cue, connects back
// to the PORT/EPRT address for data or listens after EPSV/PASV, serves and stores files in a
// temporary folder, answers HASH with a file's SHA-256, of the range RANG set where it set one
// (FEAT itself is refused unless scripted),
// and records every command line it receives.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>
#include <utility>

class QFileInfo;
class QTcpServer;
class QTcpSocket;

class FakeFtpServer : public QObject
{
    Q_OBJECT

public:
    explicit FakeFtpServer(QObject *parent = nullptr);
    ~FakeFtpServer() override;

    // Listens on 127.0.0.1 (or the given loopback address, e.g. ::1); returns the port (0 on failure).
    quint16 start(const QHostAddress &address = QHostAddress(QHostAddress::LocalHost));
    quint16 port() const;

    // The served folder; names are relative to it ("a.txt", "pub/b.bin").
    QString rootPath() const;
    QString filePath(const QString &name) const;
    void putFile(const QString &name, const QByteArray &content);
    QByteArray fileContent(const QString &name) const;
    bool fileExists(const QString &name) const;
    void makeDirectory(const QString &name);

    // Script. Commands are matched by their verb ("RETR"), case-insensitive. A reply text may hold
    // several lines separated by "\r\n"; the last line end is added.
    void setGreeting(const QByteArray &reply);
    // Replaces the first reply to every use of the command (for a transfer: the reply in place of 150;
    // a reply that is not 1xx ends the command without data).
    void reply(const QByteArray &command, const QByteArray &reply);
    // The same, for the next `times` uses only.
    void replyTimes(const QByteArray &command, int times, const QByteArray &reply);
    // The reply after a transfer's data connection closed (default "226 Transfer complete").
    void finalReply(const QByteArray &command, const QByteArray &reply);
    // Answers the command only after ms milliseconds.
    void delay(const QByteArray &command, int ms);
    // Closes the control connection on receiving the command, without a reply.
    void closeControlAfter(const QByteArray &command);
    // Carries out the command, then closes the control connection in place of its reply.
    void closeControlInsteadOfReply(const QByteArray &command);
    // Closes the control connection (and the data connection) once `bytes` data bytes have moved.
    void closeControlAfterBytes(qint64 bytes);
    // Closes the data connection once `bytes` bytes have moved; the final reply follows as usual.
    // An upload keeps just those bytes.
    void closeDataAfter(qint64 bytes);
    // Closes the control connection in place of a transfer's final reply.
    void closeControlAtFinal(bool close);
    // Stops moving data after `bytes` bytes, keeping every connection open and sending no final reply.
    void stallAfter(qint64 bytes);
    // Reads only the first command of what arrives at once and loses the rest, as servers do that
    // drop a command written right behind another.
    void dropPipelined(bool drop) { m_dropPipelined = drop; }
    // No 1xx reply before the transfer.
    void skipPreliminary(const QByteArray &command);
    // Sends the final reply before closing the data connection.
    void setFinalBeforeDataClose(bool before);
    // Answers the transfer command with 150 but never opens the data connection; in passive mode
    // every data port it announces refuses connections.
    void noDataConnection(const QByteArray &command);
    // The address a PASV reply names instead of the server's own (its port is the real one).
    void announcePassiveAddress(const QHostAddress &address);
    // Sends data in pieces of `bytes` every `intervalMs` milliseconds (default: all at once); the
    // first `from` bytes go at once.
    void setPace(qint64 bytes, int intervalMs, qint64 from = 0);
    // The data of the command is `unit` over and over, `total` bytes in all, made as it is sent.
    void repeatData(const QByteArray &command, const QByteArray &unit, qint64 total);
    // In place of the greeting, writes `unit` over and over, `total` bytes in all, as fast as the
    // client takes them.
    void flood(const QByteArray &unit, qint64 total);
    // Connects for data as soon as PORT comes, as some servers do; a transfer is then answered
    // with 125 over that connection, or, once the client closed it, with 150 and no connection.
    void setConnectOnPort(bool connect);
    // From the command's reply on, holds every reply until the next data connection closed, then
    // sends them in order: a control connection slower than the data's. Once.
    void holdRepliesFrom(const QByteArray &command);
    // Back to the default replies, without delays, drops, cuts or stalls.
    void clearFaults();
    // Sends text as every listing (LIST, NLST, MLSD), in place of one of what the argument names;
    // MLSD lists the current folder with facts, MLST one file (a scripted FEAT offers them).
    void setListing(const QByteArray &text);

    // Every command line received, in order, line end removed.
    QStringList commands() const { return m_commands; }
    void clearCommands() { m_commands.clear(); }
    int connectionCount() const { return m_connections; }
    // Control connection bytes the client has taken (handed to the system's socket).
    qint64 controlBytesWritten() const { return m_controlWritten; }

signals:
    void commandReceived(const QString &line);

private:
    void onConnection();
    void onControlData();
    void handle(const QByteArray &line);
    void answer(const QByteArray &verb, const QByteArray &argument);
    void send(const QByteArray &reply);
    void closeControl();
    QByteArray overrideFor(const QByteArray &verb);
    QString resolve(const QByteArray &argument) const;
    QByteArray listing(const QByteArray &argument) const;
    QByteArray machineListing() const;
    static QByteArray factsOf(const QFileInfo &entry);
    void resume();

    void pumpFlood();
    void startTransfer(const QByteArray &verb, const QByteArray &argument);
    void listenPassive(const QByteArray &verb);
    void onPassiveConnection();
    void takePassiveConnection();
    void openData();
    void watchData(QTcpSocket *socket);
    void readData();
    void pumpData();
    void dataMoved(qint64 bytes);
    void endData();

    QTemporaryDir m_root;
    QTcpServer *m_server;
    QPointer<QTcpSocket> m_control;
    QPointer<QTcpSocket> m_data;
    QPointer<QTcpServer> m_passiveServer; // listening since EPSV/PASV: passive mode
    QPointer<QTcpSocket> m_passiveConnection; // accepted, not yet taken by a transfer
    bool m_awaitingPassive = false;
    QHostAddress m_passiveAnnounce;
    QByteArray m_greeting = "220 Fake FTP server ready";
    std::optional<std::pair<qint64, qint64>> m_range; // the bytes RANG set, both ends included
    QHash<QByteArray, QByteArray> m_replies;
    QHash<QByteArray, QList<QByteArray>> m_onceReplies;
    QHash<QByteArray, QByteArray> m_finalReplies;
    QHash<QByteArray, int> m_delays;
    QList<QByteArray> m_closeAfter;
    QList<QByteArray> m_closeInsteadOfReply;
    bool m_dropReply = false; // the reply being made is not sent: the connection closes instead
    QList<QByteArray> m_skipPreliminary;
    QList<QByteArray> m_noData;
    qint64 m_closeControlAfterBytes = -1;
    qint64 m_closeDataAfter = -1;
    qint64 m_stallAfter = -1;
    bool m_finalFirst = false;
    bool m_closeAtFinal = false;
    bool m_dropPipelined = false;
    qint64 m_paceBytes = 0;
    int m_paceMs = 0;
    qint64 m_paceFrom = 0;
    QHash<QByteArray, QPair<QByteArray, qint64>> m_repeats;
    QByteArray m_floodUnit;
    qint64 m_floodLeft = 0;
    qint64 m_controlWritten = 0;
    bool m_connectOnPort = false;
    QByteArray m_holdFrom;
    bool m_holding = false;
    QByteArray m_held; // replies held back, line ends included
    QByteArray m_listing;
    QStringList m_commands;
    int m_connections = 0;

    // Session
    QString m_cwd; // relative to the root, "" for the root
    QHostAddress m_dataAddress;
    quint16 m_dataPort = 0;
    qint64 m_restart = 0;
    QString m_renameFrom;
    bool m_busy = false; // a delayed reply is pending: later commands wait behind it
    QList<QByteArray> m_queue;

    // The running transfer
    QByteArray m_verb;
    QString m_path;
    QByteArray m_outgoing; // what is left to send
    QByteArray m_repeatUnit;
    qint64 m_repeatLeft = 0; // bytes still to be made from m_repeatUnit
    QByteArray m_incoming;
    qint64 m_moved = 0;
    bool m_stalled = false;
    bool m_finalSent = false;
};
