// A scripted FTP server for the tests.
#include "fakeftpserver.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

// The verbs answer() hands to startTransfer(), because their exchange spans two connections: a
// preliminary reply, the bytes, then a final reply.
bool isTransfer(const QByteArray &verb)
{
    return verb == "RETR" || verb == "STOR" || verb == "APPE" || verb == "LIST" || verb == "NLST" || verb == "MLSD";
}

bool isUpload(const QByteArray &verb)
{
    return verb == "STOR" || verb == "APPE";
}

} // namespace

FakeFtpServer::FakeFtpServer(QObject *parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &FakeFtpServer::onConnection);
}

FakeFtpServer::~FakeFtpServer()
{
    // Aborted here, while the members still exist, because the disconnected handlers of
    // watchData() run inside abort() and use them.
    if (m_data)
        m_data->abort();
    if (m_control)
        m_control->abort();
}

quint16 FakeFtpServer::start(const QHostAddress &address)
{
    // A second call keeps the port already open and ignores address. Port 0 lets the system choose
    // a free one.
    if (!m_server->isListening() && !m_server->listen(address, 0))
        return 0;
    return m_server->serverPort();
}

quint16 FakeFtpServer::port() const
{
    return m_server->serverPort();
}

QString FakeFtpServer::rootPath() const
{
    return m_root.path();
}

QString FakeFtpServer::filePath(const QString &name) const
{
    return m_root.filePath(name);
}

void FakeFtpServer::putFile(const QString &name, const QByteArray &content)
{
    const QString path = filePath(name);
    // Missing parent folders are made first, so name may be a path such as "sub/a.txt".
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
}

QByteArray FakeFtpServer::fileContent(const QString &name) const
{
    QFile file(filePath(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool FakeFtpServer::fileExists(const QString &name) const
{
    return QFileInfo::exists(filePath(name));
}

void FakeFtpServer::makeDirectory(const QString &name)
{
    QDir().mkpath(filePath(name));
}

void FakeFtpServer::setGreeting(const QByteArray &reply) { m_greeting = reply; }
// Commands are stored in upper case and handle() raises the verb too, so scripts match in either
// case. The reply is given without its line end, which send() adds; an empty one counts as no
// script.
void FakeFtpServer::reply(const QByteArray &command, const QByteArray &reply) { m_replies[command.toUpper()] = reply; }
void FakeFtpServer::finalReply(const QByteArray &command, const QByteArray &reply) { m_finalReplies[command.toUpper()] = reply; }
void FakeFtpServer::delay(const QByteArray &command, int ms) { m_delays[command.toUpper()] = ms; }
// handle() closes before the command is run, so it has no effect on the files. With
// closeControlInsteadOfReply() the command does run, and its first reply becomes the close.
void FakeFtpServer::closeControlAfter(const QByteArray &command) { m_closeAfter.append(command.toUpper()); }
void FakeFtpServer::closeControlInsteadOfReply(const QByteArray &command) { m_closeInsteadOfReply.append(command.toUpper()); }
void FakeFtpServer::closeControlAfterBytes(qint64 bytes) { m_closeControlAfterBytes = bytes; }
void FakeFtpServer::closeDataAfter(qint64 bytes) { m_closeDataAfter = bytes; }
void FakeFtpServer::closeControlAtFinal(bool close) { m_closeAtFinal = close; }
void FakeFtpServer::stallAfter(qint64 bytes) { m_stallAfter = bytes; }
void FakeFtpServer::skipPreliminary(const QByteArray &command) { m_skipPreliminary.append(command.toUpper()); }
void FakeFtpServer::setFinalBeforeDataClose(bool before) { m_finalFirst = before; }
void FakeFtpServer::noDataConnection(const QByteArray &command) { m_noData.append(command.toUpper()); }
void FakeFtpServer::announcePassiveAddress(const QHostAddress &address) { m_passiveAnnounce = address; }

void FakeFtpServer::replyTimes(const QByteArray &command, int times, const QByteArray &reply)
{
    // These come before the lasting reply(): overrideFor() uses them up in order, one for each
    // command. Calls add up, so two calls with 3 give six replies.
    for (int i = 0; i < times; ++i)
        m_onceReplies[command.toUpper()].append(reply);
}

void FakeFtpServer::setPace(qint64 bytes, int intervalMs, qint64 from)
{
    // The first "from" bytes go out at full speed; after them pumpData() writes "bytes" at a time
    // and waits intervalMs between writes.
    m_paceBytes = bytes;
    m_paceMs = intervalMs;
    m_paceFrom = from;
}

void FakeFtpServer::repeatData(const QByteArray &command, const QByteArray &unit, qint64 total)
{
    m_repeats[command.toUpper()] = {unit, total};
}

void FakeFtpServer::flood(const QByteArray &unit, qint64 total)
{
    // A short unit is repeated to nearly 64 KiB to save writes: 100 bytes are repeated 655 times,
    // which gives 65500. A unit longer than 65536 bytes stays single. unit must not be empty, as
    // its size is the divisor.
    m_floodUnit = unit.repeated(qMax<qsizetype>(1, 65536 / unit.size()));
    m_floodLeft = total;
}

void FakeFtpServer::setConnectOnPort(bool connect) { m_connectOnPort = connect; }

void FakeFtpServer::holdRepliesFrom(const QByteArray &command) { m_holdFrom = command.toUpper(); }

void FakeFtpServer::clearFaults()
{
    // The greeting, the listing, the pace, a flood and the choice of connecting on PORT are not
    // touched here and outlive this call.
    m_replies.clear();
    m_onceReplies.clear();
    m_finalReplies.clear();
    m_delays.clear();
    m_closeAfter.clear();
    m_closeInsteadOfReply.clear();
    m_skipPreliminary.clear();
    m_noData.clear();
    m_repeats.clear();
    // -1 turns a byte limit off. 0 is a limit like others: a download meets it before its first
    // byte.
    m_closeControlAfterBytes = -1;
    m_closeDataAfter = -1;
    m_stallAfter = -1;
    m_closeAtFinal = false;
    m_dropPipelined = false;
}

// startTransfer() tests for a null text, not an empty one, so an empty but non-null text scripts
// an empty folder.
void FakeFtpServer::setListing(const QByteArray &text) { m_listing = text; }

void FakeFtpServer::onConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        // One client at a time: a new control connection cuts off the previous one and its data
        // connection, then begins a fresh session in the root folder. Scripted faults are kept, so
        // they also meet a client that connects again.
        if (m_control)
            m_control->abort();
        if (m_data)
            m_data->abort();
        m_control = socket;
        ++m_connections;
        m_cwd.clear();
        delete m_passiveServer;
        m_restart = 0;
        m_busy = false;
        m_queue.clear();
        connect(socket, &QTcpSocket::readyRead, this, &FakeFtpServer::onControlData);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Each time the socket has passed bytes on, the flood is topped up again; without this it
        // would stop after the first filling of the buffer.
        connect(socket, &QTcpSocket::bytesWritten, this, [this](qint64 bytes) {
            m_controlWritten += bytes;
            pumpFlood();
        });
        // The flood takes the place of the greeting, so it has to be set before the client
        // connects to be the first thing it reads.
        if (m_floodLeft > 0)
            pumpFlood();
        else
            send(m_greeting);
    }
}

void FakeFtpServer::pumpFlood()
{
    // The next block is added only while less than 256 KiB wait in the socket, so even a huge
    // total takes little memory. The last block is cut to what is left.
    while (m_control && m_floodLeft > 0 && m_control->bytesToWrite() < 256 * 1024) {
        const QByteArray block = m_floodUnit.left(m_floodLeft);
        m_control->write(block);
        m_floodLeft -= block.size();
    }
}

void FakeFtpServer::onControlData()
{
    // Input from a connection that has since been replaced is ignored. Only whole lines are taken;
    // a command that came in part stays in the socket until its line end arrives.
    auto *socket = qobject_cast<QTcpSocket *>(sender());
    while (socket && socket == m_control && socket->canReadLine()) {
        QByteArray line = socket->readLine();
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        // Logged on arrival, before it is run, so a command still queued behind a delayed one is
        // already in the list.
        m_commands.append(QString::fromUtf8(line));
        emit commandReceived(QString::fromUtf8(line));
        if (m_busy)
            m_queue.append(line);
        else
            handle(line);
        if (m_dropPipelined) {
            // Throws away what the client sent behind this command without waiting for its reply.
            socket->readAll();
            return;
        }
    }
}

void FakeFtpServer::handle(const QByteArray &line)
{
    // Only the first blank separates: "RETR a b.txt" gives the verb RETR and the argument "a
    // b.txt".
    const qsizetype blank = line.indexOf(' ');
    const QByteArray verb = (blank < 0 ? line : line.left(blank)).toUpper();
    const QByteArray argument = blank < 0 ? QByteArray() : line.mid(blank + 1);
    if (m_closeAfter.contains(verb)) {
        closeControl();
        return;
    }
    // From this command's own reply on, send() gathers replies in m_held, and endData() writes
    // them out together. Clearing m_holdFrom makes this happen once.
    if (verb == m_holdFrom) {
        m_holdFrom.clear();
        m_holding = true;
    }
    const int ms = m_delays.value(verb, 0);
    if (ms <= 0) {
        // Assigned anew here, so a drop that the command before did not use up is not carried over
        // to this one.
        m_dropReply = m_closeInsteadOfReply.contains(verb);
        answer(verb, argument);
        return;
    }
    // While the timer runs, onControlData() queues what follows, so replies keep the order of the
    // commands, and the event loop stays free.
    m_busy = true;
    QTimer::singleShot(ms, this, [this, verb, argument] {
        answer(verb, argument);
        resume();
    });
}

// Reads on where a command held the commands behind it back.
void FakeFtpServer::resume()
{
    m_busy = false;
    // A queued command may be delayed itself and set m_busy again. The loop then stops, and the
    // resume() of that command goes on with the rest.
    while (!m_busy && !m_queue.isEmpty())
        handle(m_queue.takeFirst());
}

QByteArray FakeFtpServer::overrideFor(const QByteArray &verb)
{
    // Looking up a reply uses it up, so this may be called only once for each command.
    auto once = m_onceReplies.find(verb);
    if (once != m_onceReplies.end() && !once->isEmpty())
        return once->takeFirst();
    return m_replies.value(verb);
}

void FakeFtpServer::answer(const QByteArray &verb, const QByteArray &argument)
{
    if (!m_control)
        return;
    // Transfers leave before overrideFor() because startTransfer() calls it itself; asking here
    // too would spend two replies of replyTimes() on one command.
    if (isTransfer(verb)) {
        startTransfer(verb, argument);
        return;
    }
    // A scripted reply replaces the command's effect as well as its answer: a scripted CWD does
    // not change m_cwd, and a scripted DELE deletes nothing. QUIT alone still closes.
    const QByteArray scripted = overrideFor(verb);
    if (!scripted.isEmpty()) {
        send(scripted);
        if (verb == "QUIT")
            closeControl();
        return;
    }
    if (verb == "USER") {
        send("331 Password required for " + argument);
    } else if (verb == "PASS") {
        send("230 User logged in");
    } else if (verb == "CWD") {
        const QString path = resolve(argument);
        if (QFileInfo(path).isDir()) {
            // m_cwd is relative to the root folder and empty for the root itself.
            // relativeFilePath() gives "." there, which would make PWD answer "/.".
            m_cwd = QDir(m_root.path()).relativeFilePath(path);
            if (m_cwd == QLatin1String("."))
                m_cwd.clear();
            send("250 CWD command successful");
        } else {
            send("550 " + argument + ": No such file or directory");
        }
    } else if (verb == "PWD") {
        send("257 \"/" + m_cwd.toUtf8() + "\" is the current directory");
    } else if (verb == "TYPE") {
        send("200 Type set to " + argument);
    } else if (verb == "EPSV" || verb == "PASV") {
        listenPassive(verb);
    } else if (verb == "PORT") {
        const QList<QByteArray> parts = argument.split(',');
        if (parts.size() != 6) {
            send("501 Illegal PORT command");
            return;
        }
        m_dataAddress = QHostAddress(QString::fromLatin1(parts[0] + '.' + parts[1] + '.' + parts[2] + '.' + parts[3]));
        // The port comes as two bytes, high one first: "127,0,0,1,195,80" means 195 * 256 + 80 =
        // 50000.
        m_dataPort = quint16(parts[4].toUInt() * 256 + parts[5].toUInt());
        // openData() prefers a passive listener when there is one, so it has to go for the
        // client's address to be used.
        delete m_passiveServer;
        if (m_connectOnPort) {
            // The next command is read once the connection is made.
            m_busy = true;
            openData();
            connect(m_data, &QTcpSocket::connected, this, [this] {
                send("200 Active data connection established");
                resume();
            });
            return;
        }
        send("200 PORT command successful");
    } else if (verb == "EPRT") {
        const QList<QByteArray> parts = argument.mid(1).split(argument.isEmpty() ? '|' : argument.at(0));
        if (parts.size() < 3) {
            send("501 Illegal EPRT command");
            return;
        }
        m_dataAddress = QHostAddress(QString::fromLatin1(parts[1]));
        m_dataPort = quint16(parts[2].toUInt());
        delete m_passiveServer;
        send("200 EPRT command successful");
    } else if (verb == "REST") {
        // Holds for one transfer: startTransfer() takes the offset and sets it back to 0, and RETR
        // alone seeks to it.
        m_restart = argument.toLongLong();
        send("350 Restarting at " + QByteArray::number(m_restart) + ". Send STORE or RETRIEVE");
    } else if (verb == "DELE") {
        if (QFile::remove(resolve(argument)))
            send("250 DELE command successful");
        else
            send("550 " + argument + ": No such file or directory");
    } else if (verb == "SIZE") {
        const QFileInfo info(resolve(argument));
        if (info.isFile())
            send("213 " + QByteArray::number(info.size()));
        else
            send("550 " + argument + ": No such file or directory");
    } else if (verb == "MLST") {
        const QFileInfo info(resolve(argument));
        // A scripted listing tells the facts of the names it holds.
        QByteArray facts = info.isFile() ? factsOf(info) : QByteArray();
        for (const QByteArray &line : m_listing.split('\n')) {
            if (line.trimmed().endsWith(' ' + info.fileName().toUtf8()))
                facts = line.trimmed();
        }
        if (!facts.isEmpty())
            send("250-Listing " + argument + "\r\n " + facts + "\r\n250 End");
        else
            send("550 " + argument + ": No such file or directory");
    } else if (verb == "RANG") {
        const QList<QByteArray> ends = argument.split(' ');
        const qint64 first = ends.value(0).toLongLong();
        const qint64 last = ends.value(1).toLongLong();
        // Both ends are inclusive, so "0 99" covers 100 bytes. An end before the start, as in "1
        // 0", resets the range.
        m_range = first <= last ? std::optional<std::pair<qint64, qint64>>({first, last}) : std::nullopt;
        send(m_range ? "350 Range set" : "350 Range reset");
    } else if (verb == "HASH") {
        // SHA-256, the only one it knows, current from the start; offered once FEAT is scripted. The
        // range RANG set, until it is reset; its end told as the byte after it, as of a whole file.
        QFile file(resolve(argument));
        QCryptographicHash sha(QCryptographicHash::Sha256);
        const qint64 first = m_range ? m_range->first : 0;
        if (file.open(QIODevice::ReadOnly) && file.seek(first)) {
            // The inclusive end becomes the byte after it, cut to the file: "10 19" on a file of
            // 15 bytes gives min(20, 15) = 15, so bytes 10 to 14 are hashed and told as 10-15.
            const qint64 end = m_range ? qMin(m_range->second + 1, file.size()) : file.size();
            sha.addData(file.read(end - first));
            send("213 SHA-256 " + QByteArray::number(first) + '-' + QByteArray::number(end) + ' ' + sha.result().toHex() + ' '
                 + argument);
        } else {
            send("550 " + argument + ": No such file or directory");
        }
    } else if (verb == "OPTS") {
        send(argument.toUpper() == "HASH SHA-256" ? "200 SHA-256" : "501 Unknown option");
    } else if (verb == "MDTM") {
        const QFileInfo info(resolve(argument));
        if (info.isFile())
            send("213 " + info.lastModified().toUTC().toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1());
        else
            send("550 " + argument + ": No such file or directory");
    } else if (verb == "RNFR") {
        m_renameFrom = resolve(argument);
        if (QFileInfo::exists(m_renameFrom))
            send("350 File exists, ready for destination name");
        else
            send("550 " + argument + ": No such file or directory");
    } else if (verb == "RNTO") {
        const QString to = resolve(argument);
        // Taking the source name also clears it, so a second RNTO without a new RNFR gets 503.
        const QString from = std::exchange(m_renameFrom, QString());
        if (from.isEmpty()) {
            send("503 Bad sequence of commands");
            return;
        }
        // Onto an existing file, as most servers do.
        if (!QFileInfo(to).isDir())
            QFile::remove(to);
        // QFile::rename() does not overwrite, so it depends on the removal just before.
        if (QFile::rename(from, to))
            send("250 Rename successful");
        else
            send("550 Rename failed");
    } else if (verb == "SYST") {
        send("215 UNIX Type: L8");
    } else if (verb == "NOOP") {
        send("200 NOOP command successful");
    } else if (verb == "QUIT") {
        send("221 Goodbye");
        closeControl();
    } else {
        send("502 Command not implemented");
    }
}

void FakeFtpServer::send(const QByteArray &reply)
{
    // The flag is cleared before the close, because closing can end a running transfer, whose
    // endData() calls send() again.
    if (std::exchange(m_dropReply, false)) {
        closeControl();
        return;
    }
    if (m_holding)
        m_held += reply + "\r\n";
    else if (m_control && m_control->state() == QAbstractSocket::ConnectedState)
        m_control->write(reply + "\r\n");
}

void FakeFtpServer::closeControl()
{
    if (m_data)
        m_data->abort();
    // Unlike abort(), this still delivers what the socket holds, so the 221 written just before it
    // reaches the client.
    if (m_control)
        m_control->disconnectFromHost();
}

QString FakeFtpServer::resolve(const QByteArray &argument) const
{
    const QString name = QString::fromUtf8(argument);
    // A leading slash counts from the root folder, anything else from m_cwd: in "sub", "a.txt" is
    // sub/a.txt and "/a.txt" is a.txt. An empty argument names the current folder, which
    // machineListing() relies on.
    const QString relative = name.startsWith(QLatin1Char('/')) ? name.mid(1)
                                                              : (m_cwd.isEmpty() ? name : m_cwd + QLatin1Char('/') + name);
    return QDir::cleanPath(m_root.path() + QLatin1Char('/') + relative);
}

// "ls -l" lines of the entries that the argument names: a folder's content, a file, or a pattern.
QByteArray FakeFtpServer::listing(const QByteArray &argument) const
{
    const QString path = resolve(argument);
    QFileInfoList entries;
    const QFileInfo info(path);
    if (argument.isEmpty() || info.isDir()) {
        entries = QDir(path).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    } else if (info.isFile()) {
        entries.append(info);
    } else {
        // The last part of the path is taken as a wildcard pattern and matched against whole names
        // in its folder. A plain name that does not exist therefore gives an empty listing, not an
        // error.
        const QRegularExpression pattern(QRegularExpression::wildcardToRegularExpression(info.fileName()));
        for (const QFileInfo &entry : QDir(info.absolutePath()).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name)) {
            if (pattern.match(entry.fileName()).hasMatch())
                entries.append(entry);
        }
    }
    QByteArray text;
    for (const QFileInfo &entry : entries) {
        text += entry.isDir() ? "drwxr-xr-x   2 ftp      ftp          4096 " : "-rw-r--r--   1 ftp      ftp      ";
        if (!entry.isDir())
            text += QByteArray::number(entry.size()).rightJustified(12, ' ') + ' ';
        // The date is the same for all entries, whatever the files' own; MDTM and the machine
        // listing tell the real one.
        text += "Jan 05 10:22 " + entry.fileName().toUtf8() + "\r\n";
    }
    return text;
}

// MLSD's lines of the current folder: itself, then its entries with their facts.
QByteArray FakeFtpServer::machineListing() const
{
    const QDir folder(resolve(QByteArray()));
    QByteArray text = "type=cdir;modify=20240105102200; .\r\n";
    for (const QFileInfo &entry : folder.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name))
        text += factsOf(entry) + "\r\n";
    return text;
}

// An entry's line of a machine listing: "type=file;size=3;modify=...;UNIX.mode=0644; name".
QByteArray FakeFtpServer::factsOf(const QFileInfo &entry)
{
    const QByteArray modify = entry.lastModified().toUTC().toString(QStringLiteral("yyyyMMddHHmmss.zzz")).toLatin1();
    const QByteArray type = entry.isDir() ? QByteArray("type=dir;") : "type=file;size=" + QByteArray::number(entry.size()) + ';';
    return type + "modify=" + modify + ";UNIX.mode=0644; " + entry.fileName().toUtf8();
}

// Resets what belongs to one transfer, prepares the bytes, sends the preliminary reply and asks
// for the data connection. From there pumpData() sends or readData() receives, and endData()
// stores an upload and gives the final reply.
void FakeFtpServer::startTransfer(const QByteArray &verb, const QByteArray &argument)
{
    m_verb = verb;
    m_path = resolve(argument);
    m_outgoing.clear();
    m_incoming.clear();
    m_moved = 0;
    m_stalled = false;
    m_finalSent = false;
    const qint64 restart = std::exchange(m_restart, 0);
    const QByteArray scripted = overrideFor(verb);
    if (verb == "RETR") {
        QFile file(m_path);
        const bool opened = file.open(QIODevice::ReadOnly);
        // A scripted reply outranks a missing file: with "150 ..." scripted, the transfer goes on
        // and carries no bytes.
        if (scripted.isEmpty() && !opened) {
            send("550 " + argument + ": No such file or directory");
            return;
        }
        if (opened) {
            file.seek(restart);
            m_outgoing = file.readAll();
        }
    } else if (!isUpload(verb)) {
        m_outgoing = !m_listing.isNull() ? m_listing : verb == "MLSD" ? machineListing() : listing(argument);
    }
    const auto repeat = m_repeats.constFind(verb);
    m_repeatUnit = repeat == m_repeats.cend() ? QByteArray() : repeat->first;
    m_repeatLeft = repeat == m_repeats.cend() ? 0 : repeat->second;
    // Repeated data replaces the file or listing; pumpData() makes it piece by piece, so a large
    // total is not held in memory.
    if (m_repeatLeft > 0)
        m_outgoing.clear();
    if (m_connectOnPort) {
        // The connection made on PORT carries the transfer while it lasts.
        if (!m_data || m_data->state() != QAbstractSocket::ConnectedState) {
            send("150 File status okay. About to open data connection.");
            return;
        }
        send("125 Data connection already open. Transfer starting.");
        // Both can be called without looking at the verb, as each returns at once when the
        // direction is not its own. readData() picks up upload bytes that came ahead of the
        // command.
        readData();
        pumpData();
        return;
    }
    // For a transfer the scripted reply stands in for the preliminary one. One starting with 1
    // lets it go on; another, such as "550 ...", ends it here without a data connection. After
    // skipPreliminary() nothing is sent and the connection is opened all the same.
    QByteArray first = scripted;
    if (first.isEmpty() && !m_skipPreliminary.contains(verb))
        first = "150 Opening BINARY mode data connection for " + argument;
    if (!first.isEmpty()) {
        send(first);
        if (!first.startsWith('1'))
            return;
    }
    if (m_noData.contains(verb))
        return;
    openData();
}

// Listens on the control connection's address for the next data connection and announces the port.
void FakeFtpServer::listenPassive(const QByteArray &verb)
{
    // Each EPSV or PASV starts afresh: a connection left unused from an earlier one must not carry
    // the next transfer.
    delete m_passiveServer;
    if (m_passiveConnection)
        m_passiveConnection->abort();
    m_passiveServer = new QTcpServer(this);
    connect(m_passiveServer, &QTcpServer::newConnection, this, &FakeFtpServer::onPassiveConnection);
    if (!m_passiveServer->listen(m_control->localAddress(), 0)) {
        send("425 Cannot open passive connection");
        return;
    }
    const quint16 port = m_passiveServer->serverPort();
    // The port was read before this, as a closed listener has none. The client is told a port on
    // which nobody listens any more.
    if (!m_noData.isEmpty())
        m_passiveServer->close();
    if (verb == "EPSV") {
        send("229 Entering Extended Passive Mode (|||" + QByteArray::number(port) + "|)");
        return;
    }
    // EPSV tells the port alone, PASV an address too, which announcePassiveAddress() can replace.
    // Port 50000 is written as 195,80: 50000 >> 8 is 195 and the low byte is 80.
    const QHostAddress named = m_passiveAnnounce.isNull() ? m_control->localAddress() : m_passiveAnnounce;
    const QByteArray address = named.toString().toLatin1().replace('.', ',');
    send("227 Entering Passive Mode (" + address + ',' + QByteArray::number(port >> 8) + ','
         + QByteArray::number(port & 0xff) + ")");
}

void FakeFtpServer::onPassiveConnection()
{
    while (QTcpSocket *socket = m_passiveServer->nextPendingConnection()) {
        if (m_passiveConnection)
            m_passiveConnection->abort();
        m_passiveConnection = socket;
    }
    // The client may connect before or after its transfer command. If before, the socket waits in
    // m_passiveConnection for openData(); if after, openData() has set m_awaitingPassive and the
    // socket is used now.
    if (m_awaitingPassive)
        takePassiveConnection();
}

void FakeFtpServer::takePassiveConnection()
{
    if (!m_passiveConnection)
        return;
    m_awaitingPassive = false;
    QTcpSocket *socket = m_passiveConnection;
    m_passiveConnection = nullptr;
    watchData(socket);
    // Run from the event loop, so the first bytes, and perhaps the end of the transfer, come after
    // the current command has been dealt with.
    QTimer::singleShot(0, this, &FakeFtpServer::pumpData);
    // What came, and a close, before the transfer command.
    if (socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(socket, &QTcpSocket::readyRead, Qt::QueuedConnection);
    // The real signal was emitted before watchData() listened. Without this repeat, endData()
    // would not run for an upload the client had already finished. It is queued after readyRead,
    // so the bytes are read first.
    if (socket->state() == QAbstractSocket::UnconnectedState)
        QMetaObject::invokeMethod(socket, &QTcpSocket::disconnected, Qt::QueuedConnection);
}

void FakeFtpServer::openData()
{
    if (m_data)
        m_data->abort();
    if (m_passiveServer) {
        // Set before the call: when the client has not connected yet, takePassiveConnection()
        // returns without effect and the flag lets onPassiveConnection() finish the job.
        m_awaitingPassive = true;
        takePassiveConnection();
        return;
    }
    auto *socket = new QTcpSocket(this);
    watchData(socket);
    connect(socket, &QTcpSocket::connected, this, &FakeFtpServer::pumpData);
    socket->connectToHost(m_dataAddress, m_dataPort);
}

void FakeFtpServer::watchData(QTcpSocket *socket)
{
    m_data = socket;
    // The handlers compare their socket with m_data, so late signals of a replaced connection do
    // not touch the transfer that followed it.
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
        if (socket == m_data)
            readData();
    });
    connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] {
        if (socket == m_data && m_repeatLeft > 0)
            pumpData();
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        if (socket == m_data) {
            // The last bytes of an upload may still lie unread when the connection closes; they
            // must be taken before endData() writes the file.
            if (!m_stalled && !m_verb.isEmpty() && socket->isOpen())
                m_incoming += socket->readAll();
            endData();
        }
        socket->deleteLater();
    });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError error) {
        // A close by the client is reported as an error first and as disconnected after. Ending at
        // the error would store the upload without its unread rest. A refused connection brings no
        // disconnected, so it ends here.
        if (socket == m_data && error != QAbstractSocket::RemoteHostClosedError)
            endData();
    });
}

// What an upload sends, once its command came.
void FakeFtpServer::readData()
{
    // Bytes that arrive before the upload command stay in the socket, and startTransfer() or the
    // repeated readyRead has them read later.
    if (!m_data || m_stalled || !isUpload(m_verb))
        return;
    const QByteArray bytes = m_data->readAll();
    m_incoming += bytes;
    dataMoved(bytes.size());
}

void FakeFtpServer::pumpData()
{
    // Timers and signals lead here, so the transfer may be over, stalled or disconnected by the
    // time this runs.
    if (!m_data || m_stalled || m_verb.isEmpty() || isUpload(m_verb) || m_data->state() != QAbstractSocket::ConnectedState)
        return;
    // Repeated data is made as the socket takes it.
    if (m_repeatLeft > 0 && m_data->bytesToWrite() >= 1024 * 1024)
        return;
    // Fills up to about 1 MiB at a time, the last unit cut to the total. The unit must not be
    // empty, or m_repeatLeft would not shrink.
    while (m_repeatLeft > 0 && m_outgoing.size() < 1024 * 1024) {
        const QByteArray unit = m_repeatUnit.left(m_repeatLeft);
        m_outgoing += unit;
        m_repeatLeft -= unit.size();
    }
    qint64 n = m_outgoing.size();
    // With a pace of 100 bytes from 1000 on, the first write takes 1000 bytes and each later one
    // 100.
    if (m_paceBytes > 0)
        n = qMin(n, m_moved < m_paceFrom ? m_paceFrom - m_moved : m_paceBytes);
    // Stops the write exactly at the nearest limit: with 500 bytes moved and a limit of 512, 12 go
    // out. Limits that are off (-1) or already passed are skipped.
    for (qint64 limit : {m_closeDataAfter, m_stallAfter, m_closeControlAfterBytes}) {
        if (limit >= m_moved)
            n = qMin(n, limit - m_moved);
    }
    m_data->write(m_outgoing.left(n));
    m_outgoing.remove(0, n);
    dataMoved(n);
    // dataMoved() may have stalled the transfer or closed the connection, and then nothing more
    // may be sent.
    if (!m_data || m_stalled || m_data->state() != QAbstractSocket::ConnectedState)
        return;
    if (m_outgoing.isEmpty() && m_repeatLeft > 0)
        return; // bytesWritten asks for more
    if (m_outgoing.isEmpty()) {
        if (m_finalFirst) {
            // Marks the reply as given, so that endData(), which the close below leads to, does
            // not send a second one.
            m_finalSent = true;
            send(m_finalReplies.value(m_verb, "226 Transfer complete"));
        }
        m_data->disconnectFromHost();
    } else {
        QTimer::singleShot(m_paceMs, this, &FakeFtpServer::pumpData);
    }
}

void FakeFtpServer::dataMoved(qint64 bytes)
{
    m_moved += bytes;
    if (m_closeControlAfterBytes >= 0 && m_moved >= m_closeControlAfterBytes) {
        // Set before the aborts: endData() runs from the disconnected signal, and this keeps it
        // from storing the file or sending a final reply.
        m_stalled = true;
        if (m_data)
            m_data->abort();
        closeControl();
    } else if (m_stallAfter >= 0 && m_moved >= m_stallAfter) {
        // Both connections stay open and silent, and endData() does nothing from now on, so the
        // client has to notice by its own time-out.
        m_stalled = true;
    } else if (m_closeDataAfter >= 0 && m_moved >= m_closeDataAfter && m_data) {
        QTcpSocket *socket = m_data;
        if (isUpload(m_verb)) {
            // One read can go past the limit: with 1460 bytes come and a limit of 1000, 1000 are
            // stored. The cut is made before abort(), which may run endData() at once.
            m_incoming.truncate(m_closeDataAfter);
            socket->abort();
            endData();
        } else {
            // What was written is still delivered, so the client gets the bytes up to the limit.
            // The final reply follows through the disconnected signal.
            socket->disconnectFromHost();
        }
    }
}

// The data connection is gone: store what came, then the final reply.
void FakeFtpServer::endData()
{
    if (m_stalled || m_finalSent || m_verb.isEmpty())
        return;
    // Several signals can report the same end, and dataMoved() calls this after abort() as well;
    // the flag lets the first through alone.
    m_finalSent = true;
    // Holding ends before the replies are written, so the final reply below goes straight out
    // behind them.
    if (std::exchange(m_holding, false) && m_control)
        m_control->write(std::exchange(m_held, QByteArray()));
    if (isUpload(m_verb)) {
        // The file is written and closed before the final reply, so a client that has read the 226
        // finds it complete.
        QFile file(m_path);
        if (file.open(m_verb == "APPE" ? QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(m_incoming);
    }
    if (m_closeAtFinal)
        closeControl();
    else
        send(m_finalReplies.value(m_verb, "226 Transfer complete"));
    // Cleared last, as the final reply is looked up by it. An empty verb tells pumpData() and
    // endData() that no transfer is running.
    m_verb.clear();
}
