// Real FTP servers for interoperability and TLS tests.
#include "realftpserver.h"

#include "runtool.h"
#include "testpaths.h"

#include "platform/pumpwait.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTimer>

#include <csignal>
#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// Launches an FTP server of a chosen kind as a child process, configured in a temporary work
// folder, and gives tests access to the files it serves. start() ends the previous server, lets
// prepare() build the folder and pick a certificate, then calls the start function for the kind.
// That one calls launch() and learns of readiness from a printed port or from the kernel's socket
// table. Most failures go through fail(), which stores the reason, stops the process and returns
// false. Paths, login name and file ownership all depend on m_kind, so it is set before anything
// else is prepared.
const QString User = QStringLiteral("agent");
const QString Password = QStringLiteral("s3cret");
// The servers in C log in as this account: vsftpd's anonymous user needs one with an existing home
// folder, which nobody lacks.
const char ServerAccount[] = "daemon";
const int StartTimeoutMs = 15000;

struct KindInfo
{
    RealFtpServer::Kind kind;
    const char *name;
    RealFtpServer::Tls tls;
};

// kinds(), kindName() and tlsOf() all read this table, so a new kind needs a row here as well as a
// case in start().
const KindInfo Kinds[] = {
    {RealFtpServer::Kind::Pyftpdlib, "pyftpdlib", RealFtpServer::Tls::None},
    {RealFtpServer::Kind::PyftpdlibExplicitTls, "pyftpdlib-explicit-tls", RealFtpServer::Tls::Explicit},
    {RealFtpServer::Kind::PyftpdlibImplicitTls, "pyftpdlib-implicit-tls", RealFtpServer::Tls::Implicit},
    {RealFtpServer::Kind::Vsftpd, "vsftpd", RealFtpServer::Tls::None},
    {RealFtpServer::Kind::VsftpdTls, "vsftpd-tls", RealFtpServer::Tls::Explicit},
    {RealFtpServer::Kind::Proftpd, "proftpd", RealFtpServer::Tls::None},
    {RealFtpServer::Kind::PureFtpd, "pure-ftpd", RealFtpServer::Tls::None},
};

// A kind without a row is undefined behaviour here, not an error the caller can see.
const KindInfo &infoOf(RealFtpServer::Kind kind)
{
    for (const KindInfo &info : Kinds) {
        if (info.kind == kind)
            return info;
    }
    Q_UNREACHABLE();
}

bool isVsftpd(RealFtpServer::Kind kind)
{
    return kind == RealFtpServer::Kind::Vsftpd || kind == RealFtpServer::Kind::VsftpdTls;
}

// The environment variable wins over the path compiled in through the macro. The default applies
// only when the variable is unset, not when it is empty.
QString ftpServersDir()
{
    return qEnvironmentVariable("FTPSERVERS_DIR", QStringLiteral(FTPSERVERS_DIR));
}

// Listening on port 0 makes the kernel pick a free port, and the probe gives it up on return so
// that the server can bind it. A result of 0 means the address could not be bound.
quint16 freePort(const QHostAddress &address)
{
    QTcpServer probe;
    return probe.listen(address, 0) ? probe.serverPort() : 0;
}

// Whether a socket listens on the port, from the kernel's table of the address's family.
bool listening(const QHostAddress &address, quint16 port)
{
    const bool ipv6 = address.protocol() == QAbstractSocket::IPv6Protocol;
    QFile table(ipv6 ? QStringLiteral("/proc/net/tcp6") : QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    // The table writes ports as four upper-case hex digits: 8080 becomes ":1F90" and 21 becomes
    // ":0015".
    const QByteArray portSuffix = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray &line : table.readAll().split('\n')) {
        // "  1: 0100007F:1F90 00000000:0000 0A ..." (local address, remote address, state 0A: listen)
        const QList<QByteArray> fields = line.simplified().split(' ');
        // The size check skips the empty piece after the last newline. Connections in other states
        // may carry the same local port, so the state has to match too.
        if (fields.size() > 3 && fields.at(1).endsWith(portSuffix) && fields.at(3) == "0A")
            return true;
    }
    return false;
}

struct Account
{
    uid_t uid = 0;
    gid_t gid = 0;
};

Account serverAccount()
{
    // The entry lies in static storage that a later lookup may overwrite, so the ids are copied
    // out at once.
    const passwd *entry = ::getpwnam(ServerAccount);
    return entry ? Account{entry->pw_uid, entry->pw_gid} : Account{};
}

} // namespace

RealFtpServer::~RealFtpServer()
{
    stop();
}

QList<RealFtpServer::Kind> RealFtpServer::kinds()
{
    QList<Kind> all;
    for (const KindInfo &info : Kinds)
        all.append(info.kind);
    return all;
}

QString RealFtpServer::kindName(Kind kind)
{
    return QString::fromLatin1(infoOf(kind).name);
}

RealFtpServer::Tls RealFtpServer::tlsOf(Kind kind)
{
    return infoOf(kind).tls;
}

void RealFtpServer::setCertificate(const TlsCertificate &certificate)
{
    m_chosenCertificate = certificate;
}

void RealFtpServer::setBandwidth(int kibPerSecond)
{
    m_kibPerSecond = kibPerSecond;
}

bool RealFtpServer::start(Kind kind, const QHostAddress &address)
{
    // The old server has to end before prepare() replaces m_dir, which deletes the folder that
    // server works in.
    stop();
    m_kind = kind;
    m_address = address;
    m_error.clear();
    if (!prepare())
        return false;
    // Only vsftpd's configuration and pure-ftpd's arguments carry the limit, so the other kinds
    // refuse it instead of running at full speed unnoticed.
    if (m_kibPerSecond > 0 && !isVsftpd(kind) && kind != Kind::PureFtpd)
        return fail(kindName(kind) + QStringLiteral(" takes no bandwidth limit here"));
    switch (kind) {
    case Kind::Pyftpdlib:
    case Kind::PyftpdlibExplicitTls:
    case Kind::PyftpdlibImplicitTls:
        return startPyftpdlib();
    case Kind::Vsftpd:
    case Kind::VsftpdTls:
        return startVsftpd();
    case Kind::Proftpd:
        return startProftpd();
    case Kind::PureFtpd:
        return startPureFtpd();
    }
    return false;
}

// A fresh work folder (configuration, logs) holding the served folder "root".
bool RealFtpServer::prepare()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // Without this a plain kind started after a TLS kind would still report the earlier
    // certificate.
    m_certificate = TlsCertificate();
    if (!m_dir->isValid())
        return fail(QStringLiteral("no temporary folder"));
    // The sessions' account must reach the served folder.
    QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                             | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    // vsftpd serves "root" while tests work in "root/pub". handOver() starts at m_rootPath, so
    // only "pub" changes owner and the anonymous root above it stays with the test's user.
    m_rootPath = workFile(isVsftpd(m_kind) ? QStringLiteral("root/pub") : QStringLiteral("root"));
    if (!QDir().mkpath(m_rootPath))
        return fail(QStringLiteral("cannot create ") + m_rootPath);
    if (runsAsServerAccount()) {
        // Giving files away and switching sessions to another account both take root, so this
        // fails early with a clear reason.
        if (::geteuid() != 0)
            return fail(kindName(m_kind) + QStringLiteral(" runs only as root"));
        handOver(QString());
    }
    if (tls() == Tls::None)
        return true;
    if (!m_chosenCertificate.certificatePath.isEmpty()) {
        m_certificate = m_chosenCertificate;
        return true;
    }
    // Made on first need and kept, so later starts of the same object reuse the same self-signed
    // certificate.
    if (!m_certificates)
        m_certificates = std::make_unique<TestCertificates>();
    if (!m_certificates->isValid())
        return fail(m_certificates->errorString());
    m_certificate = m_certificates->selfSigned();
    return true;
}

bool RealFtpServer::startPyftpdlib()
{
    QStringList arguments = {testsDir() + QStringLiteral("/support/realftpserver.py"), host(), m_rootPath, User,
                             Password};
    if (tls() != Tls::None)
        arguments << (tls() == Tls::Implicit ? QStringLiteral("implicit") : QStringLiteral("explicit"))
                  << m_certificate.certificatePath << m_certificate.keyPath;
    // The script's arguments are positional: the data certificate can only follow the mode and the
    // control certificate, hence the second TLS check.
    if (tls() != Tls::None && !m_dataCertificate.certificatePath.isEmpty())
        arguments << m_dataCertificate.certificatePath << m_dataCertificate.keyPath;
    if (!launch(systemPython(), arguments))
        return false;
    // It binds port 0 itself and prints "PORT <n>" once it listens.
    QByteArray output;
    pumpUntil([&] {
        // The line may arrive in pieces, so output is collected until a newline shows up. A script
        // that exits ends the wait early.
        output += m_process->readAllStandardOutput();
        return output.contains('\n') || m_process->state() == QProcess::NotRunning;
    }, StartTimeoutMs);
    const QByteArray line = output.left(output.indexOf('\n')).trimmed();
    if (!line.startsWith("PORT "))
        return fail(QStringLiteral("pyftpdlib did not start"));
    m_port = quint16(line.mid(5).toUInt());
    return true;
}

// Anonymous login: vsftpd authenticates local users only through the system's PAM configuration.
// Anonymous users may not write to their root, hence the writable "pub" below it.
bool RealFtpServer::startVsftpd()
{
    const QString program = serverBinary(QStringLiteral("vsftpd"), QStringLiteral("usr/sbin/vsftpd"));
    m_port = freePort(m_address);
    const bool ipv6 = m_address.protocol() == QAbstractSocket::IPv6Protocol;
    // background=NO keeps the server in the process that launch() started, where stop() can reach
    // it. anon_max_rate counts bytes per second: 100 KiB becomes 102400, and 0 means no limit. The
    // multiplication is done in 64 bits because an int would overflow from 2097152 KiB on.
    QByteArray config = "background=NO\n"
                        "listen_port=" + QByteArray::number(m_port) + "\n"
                        + (ipv6 ? "listen=NO\nlisten_ipv6=YES\nlisten_address6=" : "listen=YES\nlisten_address=")
                        + host().toUtf8() + "\n"
                        "anonymous_enable=YES\nlocal_enable=NO\nno_anon_password=NO\n"
                        "write_enable=YES\nanon_upload_enable=YES\nanon_mkdir_write_enable=YES\n"
                        "anon_other_write_enable=YES\nanon_world_readable_only=NO\nanon_umask=022\n"
                        "anon_root=" + workFile(QStringLiteral("root")).toUtf8() + "\n"
                        "ftp_username=" + ServerAccount + "\nnopriv_user=" + ServerAccount + "\n"
                        "secure_chroot_dir=" + workFile(QStringLiteral("empty")).toUtf8() + "\n"
                        "xferlog_enable=YES\nxferlog_std_format=NO\nlog_ftp_protocol=YES\n"
                        "vsftpd_log_file=" + workFile(QStringLiteral("vsftpd.log")).toUtf8() + "\n"
                        "anon_max_rate=" + QByteArray::number(qint64(m_kibPerSecond) * 1024) + "\n";
    // The force options refuse logins and transfers in clear text, so a client that falls back to
    // plain FTP fails visibly.
    if (m_kind == Kind::VsftpdTls)
        config += "ssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=YES\nforce_anon_data_ssl=YES\n"
                  "rsa_cert_file=" + m_certificate.certificatePath.toUtf8() + "\n"
                  "rsa_private_key_file=" + m_certificate.keyPath.toUtf8() + "\n";
    // secure_chroot_dir has to exist before the launch. The chain stops at the first step that
    // fails, so nothing is launched after a missing program or a failed write.
    return !program.isEmpty() && m_port != 0 && QDir().mkpath(workFile(QStringLiteral("empty")))
           && writeWorkFile(QStringLiteral("vsftpd.conf"), config)
           && launch(program, {workFile(QStringLiteral("vsftpd.conf"))}) && waitUntilListening();
}

// A user of its own password file, logged in as the server account.
bool RealFtpServer::startProftpd()
{
    const QString program = serverBinary(QStringLiteral("proftpd"), QStringLiteral("usr/sbin/proftpd"));
    const QString hash = passwordHash();
    m_port = freePort(m_address);
    const Account account = serverAccount();
    const QByteArray ids = QByteArray::number(account.uid) + ':' + QByteArray::number(account.gid);
    // mod_digest answers HASH and the older XSHA256, XMD5, ... commands.
    const QString modules = serverBinary(QStringLiteral("proftpd"), QStringLiteral("usr/lib/proftpd"));
    // Logins come only from the password file written below, not from PAM. "DefaultRoot ~" locks
    // the session into the home folder named there, m_rootPath, which is why the client sees it as
    // "/".
    const QByteArray config = "ServerType standalone\nServerName \"tests\"\n"
                              "ModulePath " + modules.toUtf8() + "\nLoadModule mod_digest.c\n"
                              "DefaultAddress " + host().toUtf8() + "\nSocketBindTight on\n"
                              "UseIPv6 " + (m_address.protocol() == QAbstractSocket::IPv6Protocol ? "on" : "off") + "\n"
                              "Port " + QByteArray::number(m_port) + "\n"
                              "User " + ServerAccount + "\nGroup " + ServerAccount + "\n"
                              "PidFile " + workFile(QStringLiteral("proftpd.pid")).toUtf8() + "\n"
                              "ScoreboardFile " + workFile(QStringLiteral("proftpd.scoreboard")).toUtf8() + "\n"
                              "SystemLog " + workFile(QStringLiteral("proftpd.log")).toUtf8() + "\n"
                              "TransferLog none\nWtmpLog off\nUseReverseDNS off\nDelayEngine off\nControlsEngine off\n"
                              "AuthOrder mod_auth_file.c\nAuthPAM off\nRequireValidShell off\n"
                              "AuthUserFile " + workFile(QStringLiteral("passwd")).toUtf8() + "\n"
                              "AuthGroupFile " + workFile(QStringLiteral("group")).toUtf8() + "\n"
                              "DefaultRoot ~\nAllowOverwrite " + QByteArray(m_allowOverwrite ? "on" : "off")
                              + "\nAllowStoreRestart on\nUmask 022\n";
    // The entry follows the passwd layout of name, hash, uid, gid, comment, home and shell, with
    // the comment left empty. The file must be closed to others before the launch, since proftpd
    // refuses a world-readable AuthUserFile. "-n" keeps the server in the foreground for launch()
    // and stop().
    return !program.isEmpty() && !modules.isEmpty() && !hash.isEmpty() && m_port != 0
           && writeWorkFile(QStringLiteral("passwd"), User.toUtf8() + ':' + hash.toUtf8() + ':' + ids + "::"
                                                          + m_rootPath.toUtf8() + ":/bin/sh\n")
           && QFile::setPermissions(workFile(QStringLiteral("passwd")), QFile::ReadOwner | QFile::WriteOwner)
           && writeWorkFile(QStringLiteral("group"), QByteArray(ServerAccount) + ":x:" + QByteArray::number(account.gid)
                                                         + ":\n")
           && writeWorkFile(QStringLiteral("proftpd.conf"), config)
           && launch(program, {QStringLiteral("-n"), QStringLiteral("-c"), workFile(QStringLiteral("proftpd.conf"))})
           && waitUntilListening();
}

// A virtual user of its own database, logged in as the server account and locked into the root.
bool RealFtpServer::startPureFtpd()
{
    const QString program = serverBinary(QStringLiteral("pure-ftpd"), QStringLiteral("usr/sbin/pure-ftpd"));
    const QString pureDb = serverBinary(QStringLiteral("pure-ftpd"), QStringLiteral("usr/bin/pure-pw"));
    // A SHA-512 crypt hash, which it checks far faster than the argon2 hash of its own tool.
    const QString hash = passwordHash();
    m_port = freePort(m_address);
    const Account account = serverAccount();
    // The "/./" after the home folder marks where pure-ftpd locks the user in; the empty fields
    // behind it leave the optional limits unset.
    const QByteArray entry = User.toUtf8() + ':' + hash.toUtf8() + ':' + QByteArray::number(account.uid) + ':'
                             + QByteArray::number(account.gid) + "::" + m_rootPath.toUtf8() + "/./::::::::::::\n";
    QStringList arguments{QStringLiteral("-S"), host() + QLatin1Char(',') + QString::number(m_port),
                          QStringLiteral("-l"), QStringLiteral("puredb:") + workFile(QStringLiteral("pureftpd.pdb")),
                          QStringLiteral("-E"), QStringLiteral("-H"), QStringLiteral("-A"), QStringLiteral("-u"),
                          QStringLiteral("1")};
    if (m_kibPerSecond > 0)
        arguments << QStringLiteral("-T") << QString::number(m_kibPerSecond);
    // The server reads only the binary database, so mkdb has to run after the text entry is
    // written and before the launch. runTool() puts its reason straight into m_error.
    return !program.isEmpty() && !pureDb.isEmpty() && !hash.isEmpty() && m_port != 0
           && writeWorkFile(QStringLiteral("pureftpd.passwd"), entry)
           && runTool(pureDb, {QStringLiteral("mkdb"), workFile(QStringLiteral("pureftpd.pdb")), QStringLiteral("-f"),
                               workFile(QStringLiteral("pureftpd.passwd"))}, &m_error)
           && launch(program, arguments) && waitUntilListening();
}

QStringList RealFtpServer::dataSessions() const
{
    QFile log(workFile(QStringLiteral("tls-sessions.log")));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Starts the server in a process group of its own, so that stop() also reaches the sessions it
// forks; it ends with the test process too.
bool RealFtpServer::launch(const QString &program, const QStringList &arguments)
{
    m_process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // dataSessions() reads this same file back.
    env.insert(QStringLiteral("TLS_SESSION_LOG"), workFile(QStringLiteral("tls-sessions.log")));
    if (m_tls12Only)
        env.insert(QStringLiteral("TLS_MAX_VERSION"), QStringLiteral("1.2"));
    m_process->setProcessEnvironment(env);
    // This runs in the child between fork and exec, so keep it to plain system calls. setpgid(0,
    // 0) makes the group id equal the child's pid, which is what lets stop() signal the group. The
    // death signal covers this process alone; processes it forks do not inherit it.
    m_process->setChildProcessModifier([] {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    });
    // pyftpdlib tells its port on standard output; the rest goes to the log.
    if (runsAsServerAccount()) {
        // Merging sends standard error to the same file, from which fail() quotes.
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        m_process->setStandardOutputFile(workFile(QStringLiteral("server.log")));
    } else {
        m_process->setStandardErrorFile(workFile(QStringLiteral("server.log")));
    }
    m_process->start(program, arguments);
    // A program that could not be executed, or that has already exited, is caught here.
    if (!pumpUntil([this] { return m_process->state() != QProcess::Starting; }, StartTimeoutMs)
        || m_process->state() != QProcess::Running)
        return fail(program + QStringLiteral(": ") + m_process->errorString());
    return true;
}

bool RealFtpServer::waitUntilListening()
{
    // The kernel's table changes without an event: look again every 20 ms.
    QTimer tick;
    tick.start(20);
    // A server that rejects its configuration exits, which ends the wait at once; the state check
    // afterwards tells that case from success.
    if (pumpUntil([this] { return m_process->state() == QProcess::NotRunning || listening(m_address, m_port); },
                  StartTimeoutMs)
        && m_process->state() == QProcess::Running)
        return true;
    return fail(kindName(m_kind) + QStringLiteral(" did not listen on port ") + QString::number(m_port));
}

void RealFtpServer::stop()
{
    m_port = 0;
    if (!isRunning())
        return;
    // Read while the process still runs: processId() is 0 afterwards, and kill() with 0 would
    // signal the test's own process group.
    const pid_t group = pid_t(m_process->processId());
    const auto ended = [this] { return m_process->state() == QProcess::NotRunning; };
    ::kill(-group, SIGTERM);
    // The wait watches only the process launched, but both signals go to the whole group, forked
    // sessions included.
    if (!pumpUntil(ended, 3000)) {
        ::kill(-group, SIGKILL);
        pumpUntil(ended, 3000);
    }
}

bool RealFtpServer::isRunning() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

QString RealFtpServer::user() const
{
    return isVsftpd(m_kind) ? QStringLiteral("anonymous") : User;
}

QString RealFtpServer::password() const
{
    return Password;
}

QString RealFtpServer::remoteDir() const
{
    // anon_root is the folder above m_rootPath, so the same folder is "/pub" to vsftpd's client
    // and "/" to the others.
    return isVsftpd(m_kind) ? QStringLiteral("/pub") : QStringLiteral("/");
}

QString RealFtpServer::filePath(const QString &name) const
{
    return QDir(m_rootPath).filePath(name);
}

void RealFtpServer::putFile(const QString &name, const QByteArray &content)
{
    const QString path = filePath(name);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
    file.close();
    // Runs after the file is closed and covers the folders mkpath() may just have made.
    handOver(name);
}

void RealFtpServer::makeDirectory(const QString &name)
{
    QDir(m_rootPath).mkpath(name);
    handOver(name);
}

// The target is stored as given and not checked: a relative one resolves from the link's own
// folder, and it may lead nowhere. symlink() does not replace an existing name.
void RealFtpServer::makeLink(const QString &name, const QString &target)
{
    const QString path = filePath(name);
    QDir().mkpath(QFileInfo(path).path());
    ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData());
    handOver(name);
}

QByteArray RealFtpServer::fileContent(const QString &name) const
{
    QFile file(filePath(name));
    // A missing file and an empty one both give an empty array; fileExists() tells them apart.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool RealFtpServer::fileExists(const QString &name) const
{
    // exists() follows links, so a link whose target is missing is found only by the second test.
    return QFileInfo(filePath(name)).exists() || QFileInfo(filePath(name)).isSymLink();
}

void RealFtpServer::handOver(const QString &name)
{
    if (!runsAsServerAccount())
        return;
    const Account account = serverAccount();
    // lchown() changes a link itself, where chown() would change the file it points to.
    const auto own = [&](const QString &path) { ::lchown(QFile::encodeName(path).constData(), account.uid, account.gid); };
    QString path = m_rootPath;
    own(path);
    // "sub/b.bin" hands over the root, then "sub", then "sub/b.bin"; an empty name hands over the
    // root and what lies below it.
    for (const QString &part : name.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        path += QLatin1Char('/') + part;
        own(path);
    }
    // Iterating over a link to a folder would walk into its target, which may lie outside the
    // served root.
    if (QFileInfo(path).isSymLink())
        return;
    // Hidden covers dot files and System covers broken links, which the listing would otherwise
    // leave out.
    QDirIterator below(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                       QDirIterator::Subdirectories);
    while (below.hasNext())
        own(below.next());
}

// Adds up to the last 2000 bytes of server.log to the reason; before a launch the fresh folder has
// no such file and the reason stands alone. stop() resets m_port, so a message that names the port
// must be built before the call, as waitUntilListening() does.
bool RealFtpServer::fail(const QString &why)
{
    QFile log(m_dir ? workFile(QStringLiteral("server.log")) : QString());
    const QByteArray output = log.open(QIODevice::ReadOnly) ? log.readAll().right(2000).trimmed() : QByteArray();
    m_error = output.isEmpty() ? why : why + QStringLiteral(": ") + QString::fromLocal8Bit(output);
    stop();
    return false;
}

QString RealFtpServer::workFile(const QString &name) const
{
    // Needs the m_dir that prepare() creates, so it must not be called before the first start().
    return m_dir->filePath(name);
}

// Package "vsftpd" and path "usr/sbin/vsftpd" give "<servers folder>/vsftpd/usr/sbin/vsftpd". A
// folder that may be searched counts as executable too, which is how startProftpd() gets its
// module folder. An empty result means fail() has already run.
QString RealFtpServer::serverBinary(const QString &package, const QString &path)
{
    const QString binary = ftpServersDir() + QLatin1Char('/') + package + QLatin1Char('/') + path;
    if (QFileInfo(binary).isExecutable())
        return binary;
    fail(binary + QStringLiteral(" is missing: run tools/ftpservers"));
    return QString();
}

QString RealFtpServer::passwordHash()
{
    QByteArray hash;
    // The password goes in on standard input, so it does not show in the process list. Each call
    // draws a new salt, so hashes of the same password differ.
    if (!runTool(QStringLiteral("openssl"), {QStringLiteral("passwd"), QStringLiteral("-6"), QStringLiteral("-stdin")},
                 &m_error, &hash, Password.toUtf8() + '\n'))
        return QString();
    return QString::fromLatin1(hash.trimmed());
}

bool RealFtpServer::writeWorkFile(const QString &name, const QByteArray &content)
{
    QFile file(workFile(name));
    // A short write counts as failure. The file is closed on return, so its content is flushed
    // before a server is launched to read it.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size())
        return true;
    return fail(QStringLiteral("cannot write ") + file.fileName());
}

// Decides three things together: whether start() requires root, whether handOver() does anything,
// and whether launch() sends standard output to the log. The pyftpdlib kinds keep the test's own
// user.
bool RealFtpServer::runsAsServerAccount() const
{
    return m_kind != Kind::Pyftpdlib && m_kind != Kind::PyftpdlibExplicitTls && m_kind != Kind::PyftpdlibImplicitTls;
}
