// The FTP client component: each operation reads as its command sequence over the session (the
// control connection) and, for a file or listing, one transfer operation.
#include "ftpclient.h"

#include "ftpsession.h"
#include "ftptransfer.h"
#include "lineendfilter.h"

#include "platform/agenterror.h"
#include "platform/application.h"
#include "platform/pumpwait.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int DefaultTimeoutMs = 60000;
// How long a busy server (450 to a hash command) is given before it is asked again.
constexpr int HashBusyWaitMs = 1000;
constexpr qsizetype MaxListingLines = 1000000;

// Opens file with the open(2) flags and the matching mode; unless as named, never through a
// symbolic link at its path, and a new file only where none is.
bool openLocal(QFile &file, int flags, QIODevice::OpenMode mode, FtpClient::LocalFile how)
{
    if (how != FtpClient::LocalFile::AsNamed)
        flags |= O_NOFOLLOW;
    if (how == FtpClient::LocalFile::New)
        flags = (flags & ~O_TRUNC) | O_CREAT | O_EXCL;
    const int fd = ::open(QFile::encodeName(file.fileName()).constData(), flags | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    if (file.open(fd, mode | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle))
        return true;
    const int error = errno;
    ::close(fd);
    errno = error;
    return false;
}

// A local file that could not be opened: what, its path and the system's reason.
[[noreturn]] void cannotOpen(const QString &what, const QString &path, const QString &reason = qt_error_string(errno))
{
    throw Exception(what + path + QStringLiteral(": ") + reason);
}

QByteArray fileName(const QString &name)
{
    return commandArgument(name, QStringLiteral("file name"));
}

// The size a reply to SIZE gives; -1 when it gives none.
qint64 sizeIn(const FtpReply &reply)
{
    if (reply.code != 213)
        return -1;
    bool ok = false;
    const qint64 size = reply.line.mid(4).trimmed().toLongLong(&ok);
    return ok && size >= 0 ? size : -1;
}

// The time a reply to MDTM gives, as modificationTime() reads it; empty when it gives none.
QString timeIn(const FtpReply &reply)
{
    return reply.code == 213 ? modificationTime(reply.line.mid(4)) : QString();
}

// Asks for offer's hash of name (range: the one RANG set); a busy server (450) is asked again
// until the time-out.
RemoteHash askHash(FtpSession &session, const HashOffer &offer, const QByteArray &name, std::optional<ByteRange> range)
{
    QElapsedTimer asked;
    asked.start();
    for (;;) {
        session.sendCommand(offer.command + ' ' + name);
        FtpReply reply;
        try {
            reply = session.awaitReply();
        } catch (const Exception &e) {
            if (!session.passesOver()) // aborted, not timed out
                throw;
            // The digest may still come: it must not answer the next command.
            session.waitLongerForPassedOver();
            return {std::nullopt, e.message()};
        }
        if (reply.code == 450 && asked.elapsed() + HashBusyWaitMs < session.settings().timeout) {
            pumpUntil([] { return false; }, HashBusyWaitMs);
            if (Application::terminated())
                throw Exception(QStringLiteral("Operation aborted"));
            continue;
        }
        const std::optional<QByteArray> digest = parseHashReply(offer, reply, name, range);
        return {digest, text(reply.lines.last())};
    }
}

// The size and time a reply to MLST gives on its line of facts; none it does not give.
FtpClient::RemoteStat statIn(const FtpReply &reply)
{
    if (reply.code != 250)
        return {};
    for (const QByteArray &line : reply.lines) {
        if (!line.startsWith(' '))
            continue;
        const QList<FtpListEntry> entries = parseMachineListing(line.mid(1));
        if (!entries.isEmpty())
            return {entries.first().size, entries.first().modified};
    }
    return {};
}

} // namespace

class FtpClient::Private
{
public:
    using Request = FtpTransferOperation::Request;
    using Use = FtpTransferOperation::Use;

    explicit Private(FtpClient *q)
        : q(q)
        , session(q)
    {
    }

    // A new transfer operation, its counts at zero; the last one's stay readable until the next.
    FtpTransferOperation &newTransfer();
    // Runs the transfer; a file's digest is the client's until the next file transfer.
    void run(const Request &request);
    void upload(const QString &localPath, const QByteArray &command, qint64 offset, LocalFile local);
    // The folder's listing by command, MLSD or LIST.
    QByteArray listing(const QByteArray &command);
    // What a transfer moves the local file's bytes through: the file, or for text type the file
    // with its line ends converted.
    QIODevice *localSide(QFile &file, LineEndFilter &text, QIODevice::OpenMode mode);

    FtpClient *q;
    FtpSession session;
    std::unique_ptr<FtpTransferOperation> transfer;
    QList<FtpListEntry> files;
    bool transferDigests = false;
    QByteArray transferDigest;
    bool renameSourceAccepted = false;
    std::optional<OpenFileStat> sentFile;
};

FtpTransferOperation &FtpClient::Private::newTransfer()
{
    const HashOffer offer = session.server().hashOffer;
    transfer = std::make_unique<FtpTransferOperation>(session, q, transferDigests ? offer.algorithm : HashAlgorithm::None);
    return *transfer;
}

QByteArray FtpClient::Private::listing(const QByteArray &command)
{
    newTransfer();
    QBuffer listing;
    listing.open(QIODevice::WriteOnly);
    run({.command = command, .operation = Operation::List, .use = Use::Listing, .device = &listing});
    // Counted before parsing: a line is at most one entry.
    if (listing.data().count('\n') > MaxListingLines)
        throw Exception(QStringLiteral("Listing of more than %1 lines").arg(MaxListingLines));
    return listing.data();
}

void FtpClient::Private::run(const Request &request)
{
    if (request.use != Use::Listing)
        transferDigest.clear();
    transfer->run(request);
    if (request.use != Use::Listing)
        transferDigest = transfer->digest();
}

// Sends the local file from offset on, exactly the bytes it holds now.
void FtpClient::Private::upload(const QString &localPath, const QByteArray &command, qint64 offset, LocalFile local)
{
    newTransfer();
    sentFile.reset();
    QFile file(localPath);
    offset = qMax<qint64>(0, offset);
    if (!openLocal(file, O_RDONLY, QIODevice::ReadOnly, local))
        cannotOpen(QStringLiteral("Cannot open file "), localPath);
    if (!file.seek(offset))
        cannotOpen(QStringLiteral("Cannot open file "), localPath, file.errorString());
    LineEndFilter text(file);
    const qint64 length = qMax<qint64>(0, file.size() - offset);
    run({.command = command,
         .operation = Operation::Upload,
         .use = Use::Upload,
         .device = localSide(file, text, QIODevice::ReadOnly),
         .length = session.textType() ? text.readSize(length) : length,
         .fromStart = offset == 0,
         .localFile = localPath});
    struct stat st;
    if (::fstat(file.handle(), &st) == 0)
        sentFile = OpenFileStat{.size = qint64(st.st_size),
                                .modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                                .inode = quint64(st.st_ino)};
}

QIODevice *FtpClient::Private::localSide(QFile &file, LineEndFilter &text, QIODevice::OpenMode mode)
{
    if (!session.textType())
        return &file;
    text.open(mode);
    return &text;
}

FtpClient::FtpClient(QObject *parent)
    : QObject(parent)
    , d(new Private(this))
{
}

FtpClient::~FtpClient()
{
    delete d;
}

const FtpClient::Settings &FtpClient::settings() const { return d->session.settings(); }

void FtpClient::setSettings(const Settings &settings)
{
    d->session.settings() = settings;
    setTimeout(settings.timeout);
}

QString FtpClient::host() const { return d->session.settings().host; }
void FtpClient::setHost(const QString &host) { d->session.settings().host = host; }
int FtpClient::port() const { return d->session.settings().port; }
void FtpClient::setPort(int port) { d->session.settings().port = port; }
QString FtpClient::userId() const { return d->session.settings().userId; }
void FtpClient::setUserId(const QString &userId) { d->session.settings().userId = userId; }
QString FtpClient::password() const { return d->session.settings().password; }
void FtpClient::setPassword(const QString &password) { d->session.settings().password = password; }
QString FtpClient::proxy() const { return d->session.settings().proxy; }
void FtpClient::setProxy(const QString &proxy) { d->session.settings().proxy = proxy; }
int FtpClient::proxyPort() const { return d->session.settings().proxyPort; }
void FtpClient::setProxyPort(int port) { d->session.settings().proxyPort = port; }
int FtpClient::timeout() const { return d->session.settings().timeout; }
void FtpClient::setTimeout(int milliseconds) { d->session.settings().timeout = milliseconds > 0 ? milliseconds : DefaultTimeoutMs; }
int FtpClient::reportLevel() const { return d->session.settings().reportLevel; }
void FtpClient::setReportLevel(int level) { d->session.settings().reportLevel = level; }
bool FtpClient::passive() const { return d->session.settings().passive; }
void FtpClient::setPassive(bool passive) { d->session.settings().passive = passive; }
FtpClient::TlsMode FtpClient::tlsMode() const { return d->session.settings().tlsMode; }
void FtpClient::setTlsMode(TlsMode mode) { d->session.settings().tlsMode = mode; }
QString FtpClient::tlsCaFile() const { return d->session.settings().tlsCaFile; }
void FtpClient::setTlsCaFile(const QString &path) { d->session.settings().tlsCaFile = path; }
QString FtpClient::tlsFingerprint() const { return d->session.settings().tlsFingerprint; }
void FtpClient::setTlsFingerprint(const QString &fingerprint) { d->session.settings().tlsFingerprint = fingerprint; }
int FtpClient::lastReplyCode() const { return d->session.lastReplyCode(); }
qint64 FtpClient::dataBytesReceived() const { return d->transfer ? d->transfer->received() : 0; }
qint64 FtpClient::dataBytesSent() const { return d->transfer ? d->transfer->sent() : 0; }
bool FtpClient::keptBytesDiffered() const { return d->transfer && d->transfer->keptDiffered(); }
QList<FtpListEntry> FtpClient::listedFiles() const { return d->files; }
bool FtpClient::isConnected() const { return d->session.isConnected(); }
void FtpClient::setLoginGate(const LoginGate *gate) { d->session.setLoginGate(gate); }

void FtpClient::openConnection()
{
    d->session.open();
}

// Sends "QUIT" when connected; when already closed only ends a running data transfer.
void FtpClient::closeConnection()
{
    abortTransfer();
    d->session.quit();
}

void FtpClient::quitAhead()
{
    try {
        d->session.quitAhead();
    } catch (const Exception &) {
        // closeConnection() closes the connection all the same.
    }
}

void FtpClient::abortTransfer()
{
    if (d->session.transfer)
        d->session.transfer->abort();
}

void FtpClient::enterDirectory(const QString &directory, std::optional<TransferType> type)
{
    const QByteArray command = "CWD " + commandArgument(directory, QStringLiteral("directory name"));
    if (type)
        d->session.exchangeSettingType(command, CommandFails, Operation::ChangeDir, *type);
    else
        d->session.exchange(command, CommandFails, Operation::ChangeDir);
}

void FtpClient::setTransferType(TransferType type)
{
    d->session.setType(type);
}

std::optional<TransferType> FtpClient::transferType() const
{
    return d->session.typeSet();
}

// Lists the whole folder and picks the names itself: servers glob, parse options and expand
// folders in LIST's argument each in their own way, or not at all. MLSD, where offered, gives
// exact sizes and times.
void FtpClient::listRemoteFiles(const QString &pattern)
{
    d->files.clear();
    bool machine = d->session.server().machineListing;
    QByteArray listing;
    try {
        listing = d->listing(machine ? "MLSD" : "LIST");
    } catch (const Exception &) {
        // Some servers offer MLST in FEAT and then answer MLSD with 500, 502 or 504.
        const std::optional<FtpReply> &reply = d->transfer->finalReply();
        if (machine && reply)
            d->session.noteMlsdReply(*reply);
        if (!machine || d->session.server().machineListing)
            throw;
        machine = false;
        listing = d->listing("LIST");
    }
    listing = d->session.charset().fromServer(listing);
    QList<FtpListEntry> entries = machine ? parseMachineListing(listing) : parseListing(listing);
    // MLSD comes in the folder's own order; "ls" output, which LIST gives, by name.
    if (machine)
        std::stable_sort(entries.begin(), entries.end(), [](const FtpListEntry &a, const FtpListEntry &b) { return a.name < b.name; });
    for (const FtpListEntry &entry : std::as_const(entries)) {
        if (!entry.isDirectory && matchesPattern(entry.name, pattern))
            d->files.append(entry);
    }
}

void FtpClient::downloadFile(const QString &remoteName, const QString &localPath, LocalFile local, qint64 limit)
{
    d->newTransfer();
    const QByteArray name = fileName(remoteName);
    QFile file(localPath);
    LineEndFilter text(file);
    const auto create = [&] {
        if (!openLocal(file, O_WRONLY | O_CREAT | O_TRUNC, QIODevice::WriteOnly, local))
            cannotOpen(QStringLiteral("Cannot create file "), localPath);
    };
    d->run({.command = "RETR " + name,
            .operation = Operation::Download,
            .use = Private::Use::Download,
            .device = d->localSide(file, text, QIODevice::WriteOnly),
            .accepted = create,
            .limit = limit,
            .fromStart = true,
            .localFile = localPath});
}

// Fetches the rest of remoteName behind the local file, never through a link; a missing local
// file is fetched whole.
void FtpClient::resumeDownload(const QString &remoteName, const QString &localPath, qint64 limit, qint64 overlap)
{
    d->newTransfer();
    const QByteArray name = fileName(remoteName);
    QFile file(localPath);
    if (!file.exists()) {
        downloadFile(remoteName, localPath, LocalFile::New, limit);
        return;
    }
    if (!file.open(QIODevice::ReadOnly))
        cannotOpen(QStringLiteral("Cannot open file "), localPath, file.errorString());
    const qint64 offset = file.size();
    const qint64 overlapped = d->session.textType() ? 0 : qBound<qint64>(0, overlap, offset);
    QByteArray kept;
    if (overlapped > 0 && (!file.seek(offset - overlapped) || (kept = file.read(overlapped)).size() != overlapped))
        cannotOpen(QStringLiteral("Cannot read file "), localPath, file.errorString());
    file.close();
    LineEndFilter text(file);
    const auto append = [&] {
        if (!openLocal(file, O_WRONLY | O_APPEND, QIODevice::WriteOnly | QIODevice::Append, LocalFile::NoLink))
            cannotOpen(QStringLiteral("Cannot open file "), localPath);
    };
    const qint64 restart = offset - kept.size();
    d->run({.command = "RETR " + name,
            .notice = restart > 0 ? QStringLiteral("REST RETR ") + remoteName : QString(),
            .operation = Operation::Download,
            .use = Private::Use::Download,
            .device = d->localSide(file, text, QIODevice::WriteOnly),
            .accepted = append,
            .restart = restart,
            .kept = kept,
            .limit = limit,
            .localFile = localPath});
}

void FtpClient::uploadFile(const QString &localPath, const QString &remoteName, LocalFile local)
{
    d->upload(localPath, "STOR " + fileName(remoteName), 0, local);
}

void FtpClient::resumeUpload(const QString &localPath, const QString &remoteName, qint64 offset, LocalFile local)
{
    d->upload(localPath, "APPE " + fileName(remoteName), offset, local);
}

void FtpClient::deleteRemoteFile(const QString &remoteName)
{
    d->session.exchange("DELE " + fileName(remoteName), CommandFails, Operation::Delete);
}

QList<bool> FtpClient::deleteRemoteFiles(const QStringList &remoteNames)
{
    QList<bool> removed;
    QList<QByteArray> commands;
    for (const QString &name : remoteNames)
        commands.append("DELE " + fileName(name));
    if (commands.isEmpty())
        return removed;
    FtpSession &session = d->session;
    try {
        session.sendCommand(commands.first());
        for (qsizetype i = 1; i < commands.size(); ++i)
            session.sendBehind(commands.at(i), QString(), false);
        while (removed.size() < commands.size() && session.isConnected()) {
            const FtpReply reply = session.awaitReply();
            bool done = true;
            if (CommandFails.contains(reply.code)) {
                try {
                    session.fail(reply, Operation::Delete);
                } catch (const Exception &) {
                    done = false;
                }
            }
            removed.append(done);
        }
    } catch (const Exception &) {
        // Not connected, timed out or aborted: what is left stays.
    }
    removed.resize(commands.size(), false);
    return removed;
}

qint64 FtpClient::remoteFileSize(const QString &remoteName)
{
    d->session.sendCommand("SIZE " + fileName(remoteName));
    return sizeIn(d->session.awaitReply());
}

qint64 FtpClient::binaryFileSize(const QString &remoteName)
{
    return sizeIn(d->session.exchangeInType("SIZE " + fileName(remoteName), TransferType::Binary));
}

void FtpClient::sizeAhead(const QString &remoteName, const std::function<void(qint64 size)> &answered)
{
    d->session.sendAhead("SIZE " + fileName(remoteName), [answered](const FtpReply &reply) { answered(sizeIn(reply)); });
}

HashOffer FtpClient::hashOffer() const { return d->session.server().hashOffer; }
void FtpClient::setTransferDigests(bool on) { d->transferDigests = on; }
QByteArray FtpClient::transferDigest() const { return d->transferDigest; }

bool FtpClient::offersHashRange() const
{
    const FtpSession::ServerFacts &server = d->session.server();
    return server.hashOffer.command == "HASH" && server.hashRange;
}

RemoteHash FtpClient::remoteHash(const QString &remoteName, std::optional<ByteRange> range)
{
    const QByteArray name = fileName(remoteName);
    FtpSession &session = d->session;
    const HashOffer offer = session.server().hashOffer;
    if (!offer.offered() || (range && !offersHashRange()))
        return {std::nullopt, QStringLiteral("no hash offered")};
    if (offer.select && !session.server().hashSelected) {
        session.sendCommand("OPTS HASH " + hashName(offer.algorithm).toLatin1());
        const FtpReply reply = session.awaitReply();
        if (classOf(reply.code) != ReplyClass::Done)
            return {std::nullopt, text(reply.line)};
        session.noteHashSelected();
    }
    if (!range)
        return askHash(session, offer, name, range);
    session.sendCommand("RANG " + QByteArray::number(range->first) + ' ' + QByteArray::number(range->last));
    const FtpReply reply = session.awaitReply();
    if (reply.code != 350)
        return {std::nullopt, text(reply.line)};
    // The range holds until it is reset: the transfer behind must not take it.
    const auto reset = [&session] {
        session.sendCommand("RANG 1 0");
        session.awaitReply();
    };
    RemoteHash hash;
    try {
        hash = askHash(session, offer, name, range);
    } catch (...) {
        quietly(reset);
        throw;
    }
    reset();
    return hash;
}

QString FtpClient::remoteModificationTime(const QString &remoteName)
{
    if (d->session.server().mdtmUnknown)
        return QString();
    d->session.sendCommand("MDTM " + fileName(remoteName));
    const FtpReply reply = d->session.awaitReply();
    d->session.noteMdtmReply(reply);
    return timeIn(reply);
}

bool FtpClient::listsExactly() const
{
    return d->session.server().machineListing;
}

QList<FtpClient::RemoteStat> FtpClient::remoteStats(const QStringList &remoteNames, bool times)
{
    FtpSession &session = d->session;
    const bool look = session.server().machineLook;
    times = times && !session.server().mdtmUnknown;
    QList<QByteArray> commands;
    for (const QString &name : remoteNames) {
        if (look) {
            commands.append("MLST " + fileName(name));
            continue;
        }
        commands.append("SIZE " + fileName(name));
        if (times)
            commands.append("MDTM " + fileName(name));
    }
    QList<RemoteStat> stats;
    if (commands.isEmpty())
        return stats;
    session.sendCommand(commands.first());
    for (qsizetype i = 1; i < commands.size(); ++i)
        session.sendBehind(commands.at(i), QString(), false);
    while (stats.size() < remoteNames.size()) {
        if (look) {
            const FtpReply reply = session.awaitReply();
            session.noteMlstReply(reply);
            stats.append(statIn(reply));
            continue;
        }
        RemoteStat stat{sizeIn(session.awaitReply()), QString()};
        if (times) {
            const FtpReply reply = session.awaitReply();
            session.noteMdtmReply(reply);
            stat.modified = timeIn(reply);
        }
        stats.append(stat);
    }
    // A server that does not know MLST after all is asked by SIZE and MDTM.
    if (look && !session.server().machineLook)
        return remoteStats(remoteNames, times);
    return stats;
}

bool FtpClient::canWriteName(const QString &name) const
{
    return d->session.charset().toServer(name.toUtf8()).has_value();
}

bool FtpClient::offersTimeSetting() const
{
    return d->session.server().timeSetting;
}

QString FtpClient::setRemoteModificationTime(const QString &remoteName, const QString &utcTime)
{
    d->session.sendCommand("MFMT " + utcTime.toLatin1() + ' ' + fileName(remoteName));
    const FtpReply reply = d->session.awaitReply();
    return reply.code / 100 == 2 ? QString() : text(reply.line);
}

std::optional<FtpClient::OpenFileStat> FtpClient::sentFileStat() const
{
    return d->sentFile;
}

bool FtpClient::renameSourceAccepted() const
{
    return d->renameSourceAccepted;
}

bool FtpClient::restartRefused() const
{
    return d->session.server().restartRefused;
}

// RNTO goes right behind RNFR: a refused RNFR leaves the server nothing to rename.
void FtpClient::renameRemoteFile(const QString &from, const QString &to)
{
    const QByteArray target = fileName(to);
    d->renameSourceAccepted = false;
    if (!d->session.sendTogether("RNFR " + fileName(from), "RNTO " + target, CommandFails, Operation::Rename))
        return;
    d->renameSourceAccepted = true;
    const FtpReply reply = d->session.awaitReply();
    if (CommandFails.contains(reply.code))
        d->session.fail(reply, Operation::Rename);
}
