// The remote-access service over NetworkManager: its dial-up profiles are the phone book, the
// active ones are the connections, dialling brings a profile up. Every call goes through nmcli.
#include "nmclibinding.h"

#include "nmclidial.h"
#include "nmclirunner.h"

#include <QHash>
#include <cstring>

namespace {

// Texts for the error numbers this binding reports.
const QHash<unsigned, const char *> &errorTexts()
{
    // The table is built on the first call and holds string literals, so the pointers it hands out
    // stay valid. A number without a row here makes RasGetErrorStringA answer
    // ErrorInvalidParameter, so a new code in nmerr needs a row too.
    static const QHash<unsigned, const char *> texts{
        {ras::ErrorInvalidHandle, "The connection handle is not valid."},
        {ras::ErrorInvalidParameter, "A parameter is not valid."},
        {ras::ErrorBufferTooSmall, "The buffer is too small."},
        {ras::ErrorCannotFindEntry, "The phone-book entry cannot be found."},
        {ras::ErrorInvalidSize, "The structure size is incorrect."},
        {nmerr::DeviceUnavailable, "The modem or other connecting device is in use or not configured."},
        {nmerr::DeviceError, "The connecting device reported an error."},
        {nmerr::LineBusy, "The line is busy."},
        {nmerr::NoAnswer, "There was no answer."},
        {nmerr::NoCarrier, "No carrier was detected."},
        {nmerr::NoDialTone, "There was no dial tone."},
        {nmerr::AuthenticationFailed, "Access was denied because the user name or password is not valid."},
        {nmerr::ServiceNotRunning, "The network connection service is not running."},
        {nmerr::ProjectionNotComplete, "The connection is not fully set up yet."},
        {nmerr::PppTerminated, "The PPP link was terminated."},
    };
    return texts;
}

// N is deduced from the array itself, so a plain pointer does not compile here and the bound
// cannot be passed wrongly. A longer text is cut to N - 1 bytes: of 10 bytes, a field of 8 keeps
// the first 7.
template<std::size_t N>
void copyText(char (&field)[N], const QByteArray &text)
{
    // Clearing the whole field first supplies the terminating zero and wipes what a longer earlier
    // text, such as a password, would leave behind.
    std::memset(field, 0, N);
    std::memcpy(field, text.constData(), size_t(qMin<qsizetype>(text.size(), qsizetype(N - 1))));
}

// strnlen stops at N, so a field filled to its last byte without a terminator is still read within
// its bounds.
template<std::size_t N>
QString fieldText(const char (&field)[N])
{
    return QString::fromLocal8Bit(field, qsizetype(strnlen(field, N)));
}

// Implements the service by filling the inherited entryPoints with lambdas that forward to the
// private methods. They capture this, so the object has to outlive every call made through them,
// and a copy would still call into the original. Handles and passwords live in process-wide
// tables, not in the object.
class NmcliRas : public ras::Library
{
public:
    explicit NmcliRas(const QString &program);

private:
    ras::Dword enumEntries(ras::RasEntryNameA *entries, ras::Dword *byteCount, ras::Dword *entryCount);
    ras::Dword enumConnections(ras::RasConnA *connections, ras::Dword *byteCount, ras::Dword *connectionCount);
    ras::Dword projection(ras::HRasConn connection, ras::Dword kind, void *record, ras::Dword *byteCount);
    ras::Dword getDialParams(ras::RasDialParamsA *params, ras::Bool *passwordStored);
    ras::Dword setDialParams(ras::RasDialParamsA *params, ras::Bool removePassword);
    ras::Dword dial(ras::RasDialParamsA *params, ras::Dword notifierType, void *notifier, ras::HRasConn *connection);
    ras::Dword hangUp(ras::HRasConn connection);

    NmcliRunner m_nmcli;
};

NmcliRas::NmcliRas(const QString &program)
    : m_nmcli(program)
{
    ras::EntryPoints &e = entryPoints;
    // The two leading strings are ignored, since the entries come from NetworkManager and not from
    // a phone-book file.
    e.RasEnumEntriesA = [this](const char *, const char *, ras::RasEntryNameA *entries, ras::Dword *byteCount, ras::Dword *count) {
        return enumEntries(entries, byteCount, count);
    };
    e.RasEnumConnectionsA = [this](ras::RasConnA *connections, ras::Dword *byteCount, ras::Dword *count) {
        return enumConnections(connections, byteCount, count);
    };
    e.RasGetProjectionInfoA = [this](ras::HRasConn connection, ras::Dword kind, void *record, ras::Dword *byteCount) {
        return projection(connection, kind, record, byteCount);
    };
    e.RasGetEntryDialParamsA = [this](const char *, ras::RasDialParamsA *params, ras::Bool *stored) {
        return getDialParams(params, stored);
    };
    e.RasSetEntryDialParamsA = [this](const char *, ras::RasDialParamsA *params, ras::Bool removePassword) {
        return setDialParams(params, removePassword);
    };
    e.RasDialA = [this](const void *, const char *, ras::RasDialParamsA *params, ras::Dword notifierType, void *notifier, ras::HRasConn *connection) {
        return dial(params, notifierType, notifier, connection);
    };
    e.RasHangUpA = [this](ras::HRasConn connection) { return hangUp(connection); };
    e.RasGetErrorStringA = [](unsigned number, char *buffer, ras::Dword size) -> ras::Dword {
        const auto it = errorTexts().constFind(number);
        if (it == errorTexts().cend() || !buffer)
            return ras::ErrorInvalidParameter;
        const size_t length = std::strlen(*it);
        // Room for the terminator is required as well: "The line is busy." has 17 characters, so a
        // size of 17 is refused and 18 is enough.
        if (size <= length)
            return ras::ErrorBufferTooSmall;
        std::memcpy(buffer, *it, length + 1);
        return 0;
    };
    // NetworkManager has no status texts of its own: the component's fallbacks apply.
}

// Meant to be called twice when the buffer is too small: the first call reports the bytes and
// count needed, the second fills the array. Each call asks nmcli afresh, so a profile added in
// between can make the second one fail with ErrorBufferTooSmall as well.
ras::Dword NmcliRas::enumEntries(ras::RasEntryNameA *entries, ras::Dword *byteCount, ras::Dword *entryCount)
{
    if (!entries || !byteCount || !entryCount)
        return ras::ErrorInvalidParameter;
    // The first record is read even when the caller only wants the size, so the array must hold at
    // least one record with dwSize set.
    if (entries[0].dwSize != sizeof(ras::RasEntryNameA))
        return ras::ErrorInvalidSize;
    QList<NmProfile> profiles;
    if (const ras::Dword error = m_nmcli.dialupProfiles(profiles))
        return error;
    // The count is stored before the size is tested, so the caller gets it in both cases. Without
    // profiles needed is 0 and the call succeeds with a count of 0.
    const ras::Dword needed = ras::Dword(profiles.size() * sizeof(ras::RasEntryNameA));
    *entryCount = ras::Dword(profiles.size());
    if (*byteCount < needed) {
        *byteCount = needed;
        return ras::ErrorBufferTooSmall;
    }
    for (qsizetype i = 0; i < profiles.size(); ++i) {
        entries[i].dwSize = sizeof(ras::RasEntryNameA);
        copyText(entries[i].szEntryName, profiles[i].name.toLocal8Bit());
    }
    return 0;
}

// Follows the same size protocol as enumEntries. Connections still being activated are listed too;
// projection() is what tells them from finished ones.
ras::Dword NmcliRas::enumConnections(ras::RasConnA *connections, ras::Dword *byteCount, ras::Dword *connectionCount)
{
    if (!connections || !byteCount || !connectionCount)
        return ras::ErrorInvalidParameter;
    if (connections[0].dwSize != sizeof(ras::RasConnA))
        return ras::ErrorInvalidSize;
    QList<NmActive> active;
    if (const ras::Dword error = m_nmcli.activeDialup(active))
        return error;
    const ras::Dword needed = ras::Dword(active.size() * sizeof(ras::RasConnA));
    *connectionCount = ras::Dword(active.size());
    if (*byteCount < needed) {
        *byteCount = needed;
        return ras::ErrorBufferTooSmall;
    }
    for (qsizetype i = 0; i < active.size(); ++i) {
        ras::RasConnA &c = connections[i];
        c.dwSize = sizeof(ras::RasConnA);
        // Gives the handle that dial() returned for this profile, or makes a new one when the
        // connection was brought up outside this process.
        c.hrasconn = connectionHandle(active[i].uuid);
        copyText(c.szEntryName, active[i].name.toLocal8Bit());
        // Only pppoe gets a device type of its own; gsm, cdma, bluetooth and adsl are all reported
        // as a modem.
        copyText(c.szDeviceType, active[i].type == QLatin1String("pppoe") ? QByteArray("PPPoE") : QByteArray("modem"));
        copyText(c.szDeviceName, active[i].device.toLocal8Bit());
    }
    return 0;
}

ras::Dword NmcliRas::projection(ras::HRasConn connection, ras::Dword kind, void *record, ras::Dword *byteCount)
{
    if (kind != ras::ProjectionPppIp || !record || !byteCount)
        return ras::ErrorInvalidParameter;
    auto *ip = static_cast<ras::RasPppIpA *>(record);
    // The buffer size is tested before dwSize is read, because a smaller buffer might not hold
    // that field at all.
    if (*byteCount < sizeof(ras::RasPppIpA)) {
        *byteCount = sizeof(ras::RasPppIpA);
        return ras::ErrorBufferTooSmall;
    }
    if (ip->dwSize != sizeof(ras::RasPppIpA))
        return ras::ErrorInvalidSize;
    // An unknown handle yields an empty UUID, which the loop skips, so the call ends in
    // ErrorInvalidHandle, as it does for a profile that is no longer active.
    const QString uuid = connectionUuid(connection);
    QList<NmActive> active;
    if (const ras::Dword error = m_nmcli.activeDialup(active))
        return error;
    for (const NmActive &a : std::as_const(active)) {
        if (uuid.isEmpty() || a.uuid != uuid)
            continue;
        // A connection in the state "activating" has its own code, so a caller can tell "ask again
        // later" from a connection that is gone.
        if (a.state != QLatin1String("activated"))
            return nmerr::ProjectionNotComplete;
        QString address;
        if (const ras::Dword error = m_nmcli.deviceAddress(a.device, address))
            return error;
        ip->dwError = 0;
        // The address may be empty although the call succeeds: deviceAddress() does not treat a
        // device without an IPv4 address as an error.
        copyText(ip->szIpAddress, address.toLatin1());
        return 0;
    }
    return ras::ErrorInvalidHandle;
}

// The entry name is the input; user name, number and password are overwritten with what is found.
// Nothing in params changes when a lookup fails.
ras::Dword NmcliRas::getDialParams(ras::RasDialParamsA *params, ras::Bool *passwordStored)
{
    if (!params || !passwordStored)
        return ras::ErrorInvalidParameter;
    if (params->dwSize != sizeof(ras::RasDialParamsA))
        return ras::ErrorInvalidSize;
    NmProfile profile;
    if (const ras::Dword error = m_nmcli.findProfile(fieldText(params->szEntryName), profile))
        return error;
    NmSecrets secrets;
    if (const ras::Dword error = m_nmcli.profileSettings(profile, secrets))
        return error;
    copyText(params->szUserName, secrets.userName.toLocal8Bit());
    copyText(params->szPhoneNumber, secrets.number.toLocal8Bit());
    // The password in the profile wins; the one handed to setDialParams() is used only when the
    // profile reveals none. passwordStored is 1 in either case.
    QString stored = secrets.password;
    if (stored.isEmpty())
        stored = rememberedPassword(profile.uuid);
    copyText(params->szPassword, stored.toLocal8Bit());
    *passwordStored = stored.isEmpty() ? 0 : 1;
    return 0;
}

// Of the fields in params only the entry name and the password are used; a user name or number
// given here has no effect. The profile has to exist, because the password is kept under its UUID,
// and an empty password forgets the kept one just as removePassword does.
ras::Dword NmcliRas::setDialParams(ras::RasDialParamsA *params, ras::Bool removePassword)
{
    if (!params)
        return ras::ErrorInvalidParameter;
    if (params->dwSize != sizeof(ras::RasDialParamsA))
        return ras::ErrorInvalidSize;
    NmProfile profile;
    if (const ras::Dword error = m_nmcli.findProfile(fieldText(params->szEntryName), profile))
        return error;
    // The password is kept in this process only, never written into the profile.
    rememberPassword(profile.uuid, removePassword ? QString() : fieldText(params->szPassword));
    return 0;
}

// Returns as soon as the dial is under way, so 0 means started, not connected. Progress and the
// outcome, including a failure to launch nmcli, reach the notify window as posted events. The two
// lookups before that do wait, and they pump events while waiting.
ras::Dword NmcliRas::dial(ras::RasDialParamsA *params, ras::Dword notifierType, void *notifier, ras::HRasConn *connection)
{
    if (!params || !connection || notifierType != ras::NotifierWindow || !notifier)
        return ras::ErrorInvalidParameter;
    if (params->dwSize != sizeof(ras::RasDialParamsA))
        return ras::ErrorInvalidSize;
    NmProfile profile;
    if (const ras::Dword error = m_nmcli.findProfile(fieldText(params->szEntryName), profile))
        return error;
    NmSecrets secrets;
    if (const ras::Dword error = m_nmcli.profileSettings(profile, secrets))
        return error;
    *connection = connectionHandle(profile.uuid);
    // The notify window is a QObject on this platform.
    // A password the profile stores itself need not travel at all.
    QString password = fieldText(params->szPassword);
    // An equal password is cleared, and NmcliDial::start() then writes no secrets file and lets
    // nmcli use the stored one.
    if (password == secrets.password)
        password.clear();
    // The cast from void* is only valid if the caller converted a QObject pointer itself; a
    // pointer to another base of the same object would be misread.
    NmcliDial::start(m_nmcli.program(), profile, secrets.setting, password, static_cast<QObject *>(notifier));
    // start() has written the password to its file by the time it returns, so this copy can be
    // overwritten.
    password.fill(QChar(0));
    return 0;
}

// Works for a dial in progress as well as for an established connection, since both are found by
// the profile's UUID.
ras::Dword NmcliRas::hangUp(ras::HRasConn connection)
{
    const QString uuid = connectionUuid(connection);
    if (uuid.isEmpty())
        return ras::ErrorInvalidHandle;
    // The running "up" is ended first, so that it neither competes with the "down" nor posts
    // further events. If no dial is running this does nothing, and the result is that of down()
    // either way.
    NmcliDial::cancel(uuid);
    return m_nmcli.down(uuid);
}

} // namespace

std::shared_ptr<ras::Library> loadNmcliRas(const QString &nmcliProgram)
{
    const QString program = NmcliRunner::locate(nmcliProgram);
    // The lookup comes first because serviceRunning() has to launch the program. The full path
    // found is kept, so later calls do not search PATH again.
    if (program.isEmpty() || !NmcliRunner(program).serviceRunning())
        return {};
    return std::make_shared<NmcliRas>(program);
}
