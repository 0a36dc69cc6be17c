// nmcli calls and the binding's process-wide state.
#include "nmclirunner.h"

#include "platform/pumpwait.h"

#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

namespace {

// The limit holds for one nmcli call. An operation that makes two, such as getDialParams(), can
// take twice as long.
constexpr int CallTimeoutMs = 20000;
// How long a killed nmcli gets to be reaped.
constexpr int KillTimeoutMs = 1000;

QProcessEnvironment nmcliEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Untranslated messages, so failures can be told apart; names stay UTF-8.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    return env;
}

// Entries are only added, which keeps the numbers given out by connectionHandle() unique.
QHash<QString, ras::HRasConn> &handlesByUuid()
{
    static QHash<QString, ras::HRasConn> handles;
    return handles;
}

QHash<QString, QString> &passwords()
{
    static QHash<QString, QString> kept;
    return kept;
}

} // namespace

// A name with a slash is taken as a path and tested directly; a bare name is searched on PATH.
QString NmcliRunner::locate(const QString &program)
{
    if (program.contains(QLatin1Char('/'))) {
        const QFileInfo info(program);
        return info.isFile() && info.isExecutable() ? info.absoluteFilePath() : QString();
    }
    return QStandardPaths::findExecutable(program);
}

// A backslash takes the next character literally, so "Work\:1:abc:gsm" gives "Work:1", "abc" and
// "gsm". The result has one field more than there are unescaped colons, so even an empty line
// gives one empty field. A backslash at the very end is kept.
QStringList NmcliRunner::splitTerse(const QString &line)
{
    QStringList fields;
    QString field;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (c == QLatin1Char('\\') && i + 1 < line.size()) {
            field += line.at(++i);
        } else if (c == QLatin1Char(':')) {
            fields.append(field);
            field.clear();
        } else {
            field += c;
        }
    }
    fields.append(field);
    return fields;
}

ras::Dword NmcliRunner::failureCode(int exitCode, const QString &message)
{
    // nmcli documents exit code 3 as a timeout, 8 as NetworkManager not running and 10 as a
    // connection or device that does not exist. Other codes are too general, so the message
    // decides.
    switch (exitCode) {
    case 3:
        return nmerr::NoAnswer;
    case 8:
        return nmerr::ServiceNotRunning;
    case 10:
        return ras::ErrorCannotFindEntry;
    default:
        break;
    }
    // The first match wins, so the order matters: a message with both "carrier" and "ppp" counts
    // as NoCarrier. The words are English, which relies on the locale set in nmcliEnvironment().
    const QString m = message.toLower();
    if (m.contains(QLatin1String("secret")) || m.contains(QLatin1String("password"))
        || m.contains(QLatin1String("authenticat")))
        return nmerr::AuthenticationFailed;
    if (m.contains(QLatin1String("busy")))
        return nmerr::LineBusy;
    if (m.contains(QLatin1String("dial tone")))
        return nmerr::NoDialTone;
    if (m.contains(QLatin1String("carrier")))
        return nmerr::NoCarrier;
    if (m.contains(QLatin1String("timed out")) || m.contains(QLatin1String("timeout")))
        return nmerr::NoAnswer;
    if (m.contains(QLatin1String("ppp")))
        return nmerr::PppTerminated;
    if (m.contains(QLatin1String("not found")) || m.contains(QLatin1String("not available"))
        || m.contains(QLatin1String("unavailable")))
        return nmerr::DeviceUnavailable;
    return nmerr::DeviceError;
}

bool NmcliRunner::isDialupType(const QString &type)
{
    static const QStringList types{
        QStringLiteral("gsm"),
        QStringLiteral("cdma"),
        QStringLiteral("pppoe"),
        QStringLiteral("bluetooth"),
        QStringLiteral("adsl"),
    };
    return types.contains(type);
}

// The wait is bounded by KillTimeoutMs, so this can return before the process has been reaped.
void NmcliRunner::stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.kill();
    pumpUntil([&process] { return process.state() == QProcess::NotRunning; }, KillTimeoutMs);
}

// Returns 0 and fills lines only when nmcli ends normally with exit code 0; otherwise lines stays
// as it was. Since events are pumped during the wait, other code, including further calls of this
// class, can run before it returns.
ras::Dword NmcliRunner::run(const QStringList &arguments, QStringList &lines) const
{
    QProcess process;
    process.setProcessEnvironment(nmcliEnvironment());
    process.start(m_program, QStringList{QStringLiteral("-t")} + arguments);
    // Events keep flowing meanwhile, so the window stays alive during a slow call.
    const bool ended = pumpUntil([&process] { return process.state() == QProcess::NotRunning; }, CallTimeoutMs);
    if (!ended) {
        stop(process);
        return nmerr::ServiceNotRunning;
    }
    // A program that could not be launched is also "not running", so the wait above ends normally
    // and the case has to be caught here.
    if (process.error() == QProcess::FailedToStart || process.exitStatus() != QProcess::NormalExit)
        return nmerr::ServiceNotRunning;
    if (process.exitCode() != 0)
        return failureCode(process.exitCode(), QString::fromUtf8(process.readAllStandardError()));
    lines = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return 0;
}

// A failed call counts as not running, and value(0) gives an empty string when there is no output.
bool NmcliRunner::serviceRunning() const
{
    QStringList lines;
    return run({QStringLiteral("-f"), QStringLiteral("RUNNING"), QStringLiteral("general")}, lines) == 0
        && lines.value(0).trimmed() == QLatin1String("running");
}

ras::Dword NmcliRunner::dialupProfiles(QList<NmProfile> &profiles) const
{
    QStringList lines;
    if (const ras::Dword error = run({QStringLiteral("-f"), QStringLiteral("NAME,UUID,TYPE"),
                                      QStringLiteral("connection"), QStringLiteral("show")}, lines))
        return error;
    profiles.clear();
    for (const QString &line : std::as_const(lines)) {
        const QStringList f = splitTerse(line);
        // The indexes follow the order of the columns requested above, so both have to change
        // together.
        if (f.size() >= 3 && isDialupType(f[2]))
            profiles.append({f[0], f[1], f[2]});
    }
    return 0;
}

ras::Dword NmcliRunner::activeDialup(QList<NmActive> &active) const
{
    QStringList lines;
    if (const ras::Dword error = run({QStringLiteral("-f"), QStringLiteral("NAME,UUID,TYPE,DEVICE,STATE"),
                                      QStringLiteral("connection"), QStringLiteral("show"), QStringLiteral("--active")}, lines))
        return error;
    active.clear();
    for (const QString &line : std::as_const(lines)) {
        const QStringList f = splitTerse(line);
        if (f.size() < 5 || !isDialupType(f[2]))
            continue;
        // Connections in other states, such as "deactivating", are left out, so for callers they
        // no longer exist.
        if (f[4] == QLatin1String("activated") || f[4] == QLatin1String("activating"))
            active.append({f[0], f[1], f[2], f[3], f[4]});
    }
    return 0;
}

ras::Dword NmcliRunner::findProfile(const QString &name, NmProfile &profile) const
{
    QList<NmProfile> profiles;
    if (const ras::Dword error = dialupProfiles(profiles))
        return error;
    // The whole list is searched for the exact name before case is ignored, so "work" finds "work"
    // even if "Work" is listed earlier. Among equal names the first one listed is taken.
    for (Qt::CaseSensitivity cs : {Qt::CaseSensitive, Qt::CaseInsensitive}) {
        for (const NmProfile &p : std::as_const(profiles)) {
            if (p.name.compare(name, cs) == 0) {
                profile = p;
                return 0;
            }
        }
    }
    return ras::ErrorCannotFindEntry;
}

// Succeeds with empty secrets when the profile has neither a user name nor a password in the known
// sections; NmcliDial::start() then derives the section from the type.
ras::Dword NmcliRunner::profileSettings(const NmProfile &profile, NmSecrets &secrets) const
{
    QStringList lines;
    // The secrets come back on our own pipe only.
    if (const ras::Dword error = run({QStringLiteral("-s"), QStringLiteral("connection"), QStringLiteral("show"),
                                      QStringLiteral("uuid"), profile.uuid}, lines))
        return error;
    QHash<QString, QString> values;
    for (const QString &line : std::as_const(lines)) {
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        // Only the first colon separates key from value. Splitting and rejoining the rest removes
        // the escapes but keeps its colons: "a\:b" becomes "a:b".
        if (colon > 0)
            values.insert(line.left(colon), splitTerse(line.mid(colon + 1)).join(QLatin1Char(':')));
    }
    secrets = NmSecrets();
    // The first section with a user name or password line is used and the others are ignored. This
    // goes by content rather than type, as a bluetooth profile keeps its dial-up data in another
    // section.
    for (const char *setting : {"gsm", "cdma", "pppoe", "adsl"}) {
        const QString s = QString::fromLatin1(setting);
        if (!values.contains(s + QLatin1String(".username")) && !values.contains(s + QLatin1String(".password")))
            continue;
        secrets.setting = s;
        const auto value = [&](const char *key) {
            const QString v = values.value(s + QLatin1Char('.') + QLatin1String(key));
            // nmcli prints these marks for an unset value and for a secret it does not show. Taken
            // literally they would be used as a user name or password.
            return v == QLatin1String("--") || v == QLatin1String("<hidden>") ? QString() : v;
        };
        secrets.userName = value("username");
        secrets.password = value("password");
        secrets.number = value("number");
        break;
    }
    return 0;
}

ras::Dword NmcliRunner::deviceAddress(const QString &device, QString &address) const
{
    address.clear();
    // A connection still being set up may have no device yet; that is success with an empty
    // address.
    if (device.isEmpty() || device == QLatin1String("--"))
        return 0;
    QStringList lines;
    if (const ras::Dword error = run({QStringLiteral("-f"), QStringLiteral("IP4.ADDRESS"), QStringLiteral("device"),
                                      QStringLiteral("show"), device}, lines))
        return error;
    for (const QString &line : std::as_const(lines)) {
        if (!line.startsWith(QLatin1String("IP4.ADDRESS")))
            continue;
        // The value lies between the first colon and the slash: "IP4.ADDRESS[1]:a.b.c.d/32" gives
        // "a.b.c.d".
        const QString value = line.mid(line.indexOf(QLatin1Char(':')) + 1);
        address = value.section(QLatin1Char('/'), 0, 0).trimmed();
        if (!address.isEmpty())
            break;
    }
    return 0;
}

ras::Dword NmcliRunner::down(const QString &uuid) const
{
    QStringList lines;
    return run({QStringLiteral("connection"), QStringLiteral("down"), QStringLiteral("uuid"), uuid}, lines);
}

ras::HRasConn connectionHandle(const QString &uuid)
{
    auto &handles = handlesByUuid();
    auto it = handles.constFind(uuid);
    if (it != handles.cend())
        return *it;
    // Numbering starts at 1: the first UUID gets 1, the second 2. No profile gets handle 0.
    const ras::HRasConn handle = ras::HRasConn(handles.size() + 1);
    handles.insert(uuid, handle);
    return handle;
}

// Searches the table by value and gives an empty string for an unknown handle, which callers have
// to test for.
QString connectionUuid(ras::HRasConn handle)
{
    return handlesByUuid().key(handle);
}

void rememberPassword(const QString &uuid, const QString &password)
{
    // An empty password removes the entry, so rememberedPassword() returns an empty string both
    // for a forgotten password and for one that was never set.
    if (password.isEmpty())
        passwords().remove(uuid);
    else
        passwords().insert(uuid, password);
}

QString rememberedPassword(const QString &uuid)
{
    return passwords().value(uuid);
}
