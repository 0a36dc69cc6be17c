// The dial-up connection component.
#include "dialupconnection.h"

#include "notifywindow.h"
#include "platform/application.h"
#include "platform/pumpwait.h"
#include "rasdefault.h"
#include "windowmessage.h"

#include <QMetaMethod>
#include <QScopeGuard>
#include <QTimer>
#include <array>
#include <cstring>
#include <vector>

namespace {

// Finds or dials a connection through a table of remote-access entry points that is loaded on
// first use and may be absent. dial() first looks for a live connection, then starts an
// asynchronous dial and pumps events until it ends. Meanwhile the notify window passes progress
// messages to handleNotifyMessage(), which sets m_connected or m_lastError, and DialTimer sets its
// expired flag; the wait watches these three. resetDialState() has to run before each dial, since
// those flags otherwise keep their old values.
constexpr int EntryCapacity = 25;
constexpr int ConnectionCapacity = 10;

// A record's text field up to its first zero byte.
template<std::size_t N>
QString fieldText(const char (&field)[N])
{
    // strnlen stops at N, so a field filled to its last byte without a zero is still read within
    // bounds.
    return QString::fromLocal8Bit(field, qsizetype(strnlen(field, N)));
}

template<std::size_t N>
QByteArray fieldBytes(const char (&field)[N])
{
    return QByteArray(field, qsizetype(strnlen(field, N)));
}

// Puts text into a record's field, cut to fit with its terminating zero.
template<std::size_t N>
void setField(char (&field)[N], const QString &text)
{
    // The cut is made on encoded bytes, not characters, and leaves one byte for the zero: a
    // 16-byte field takes at most 15 bytes.
    const QByteArray bytes = text.toLocal8Bit().left(qsizetype(N - 1));
    std::memset(field, 0, N);
    std::memcpy(field, bytes.constData(), size_t(bytes.size()));
}

struct StatusRow
{
    quint16 state;
    unsigned stringId; // 0: none
    const char *fallback;
};

// Searched by state in statusText(). Several states share a string number, and a row with number 0
// goes straight to its fallback text.
constexpr std::array<StatusRow, 10> StatusTable{{
    {ras::OpenPort, 120, "Initializing..."},
    {ras::PortOpened, 0, "Dialing..."},
    {ras::ConnectDevice, 122, "Dialing..."},
    {ras::DeviceConnected, 122, "Dialing..."},
    {ras::AllDevicesConnected, 122, "Dialing..."},
    {ras::Authenticate, 124, "Verifying user name and password"},
    {ras::Authenticated, 131, "User name and password verified"},
    {ras::StartAuthentication, 124, "Verifying user name and password"},
    {ras::LogonNetwork, 128, "Logging on to Network"},
    {ras::Connected, 129, "Successfully connected"},
}};

} // namespace

// ---------------------------------------------------------------------------------------------

DialupError::DialupError(int errorCode)
    : DialupError(errorCode, defaultRasLoader())
{
}

DialupError::DialupError(int errorCode, const ras::Loader &loader)
    : Exception(errorText(errorCode, loader)), m_errorCode(errorCode)
{
}

// Gives an empty text when there is no library or no error-text function. If the function itself
// fails, the number is reported instead, for example "RAS error no 691".
QString DialupError::errorText(int errorCode, const ras::Loader &loader)
{
    char buffer[256] = {};
    std::shared_ptr<ras::Library> library = loader ? loader() : nullptr;
    if (library && library->entryPoints.RasGetErrorStringA) {
        if (library->entryPoints.RasGetErrorStringA(unsigned(errorCode), buffer, sizeof buffer) != 0) {
            const QByteArray text = "RAS error no " + QByteArray::number(errorCode);
            std::memset(buffer, 0, sizeof buffer);
            std::memcpy(buffer, text.constData(), size_t(text.size()));
        }
    }
    library.reset();
    return fieldText(buffer);
}

DialTimeoutError::DialTimeoutError()
    : Exception(QString())
{
}

// ---------------------------------------------------------------------------------------------

DialTimer::DialTimer()
    : m_timer(new QTimer)
{
    m_timer->setInterval(1000);
    // Ticks arrive through the event loop, so the count advances only while events are processed,
    // as dial() does during its wait.
    QObject::connect(m_timer, &QTimer::timeout, [this] { tick(); });
}

DialTimer::~DialTimer()
{
    delete m_timer;
}

void DialTimer::start()
{
    m_remaining = m_seconds;
    m_timer->start();
}

void DialTimer::stop()
{
    m_timer->stop();
}

// With 120 seconds set, the 120th tick expires the counter. A setting of 0 expires on the first
// tick, because the test is for zero or less. Ticking goes on until stop().
void DialTimer::tick()
{
    --m_remaining;
    if (m_remaining <= 0)
        m_expired = true;
}

// ---------------------------------------------------------------------------------------------

DialupConnection::DialupConnection(QObject *owner)
    : DialupConnection(defaultRasLoader(), owner)
{
}

DialupConnection::DialupConnection(const ras::Loader &loader, QObject *owner)
    : QObject(owner), m_loader(loader)
{
    m_notifyWindow = std::make_unique<NotifyWindow>([this](WindowMessage &message) { handleNotifyMessage(message); });
    // Dial progress is recognised by this registered number; handleNotifyMessage() compares every
    // incoming message with it.
    m_dialEventMessage = unsigned(registerWindowMessage(QStringLiteral("RASDIALEVENT")));
    m_timeCounter = std::make_unique<DialTimer>();
    // Replaces the counter's own default of 60 seconds, and needs m_timeCounter to exist already.
    setTimeOut(120);
}

DialupConnection::~DialupConnection()
{
    m_rasLibrary.reset();
    m_timeCounter.reset();
    m_notifyWindow.reset();
}

// Loading may start processes (the NetworkManager binding runs nmcli), so building the component
// leaves it to the first call that needs the library or the phone book.
ras::Library *DialupConnection::library() const
{
    if (!m_libraryLoaded) {
        // Set before loading, so a load that yields nothing is remembered and not tried again at
        // each call.
        m_libraryLoaded = true;
        m_rasLibrary = m_loader ? m_loader() : nullptr;
        // enumerateEntries() reads m_rasLibrary directly and does not call library(), which keeps
        // this first load from calling itself.
        enumerateEntries();
    }
    return m_rasLibrary.get();
}

int DialupConnection::timeOut() const
{
    return m_timeCounter->seconds();
}

void DialupConnection::setTimeOut(int seconds)
{
    m_timeCounter->setSeconds(seconds);
}

const QStringList &DialupConnection::entries() const
{
    library();
    return m_entries;
}

quint32 DialupConnection::lastError() const
{
    // The first load reads the phone book and stores that call's result in m_lastError, so it must
    // happen before the value is returned.
    library();
    return m_lastError;
}

QObject *DialupConnection::notifyWindow() const
{
    return m_notifyWindow.get();
}

void DialupConnection::raiseError(quint32 errorCode) const
{
    throw DialupError(int(errorCode), m_loader);
}

const QStringList &DialupConnection::readEntries()
{
    // A first use has just read them; reading again is what was asked for.
    library();
    enumerateEntries();
    return m_entries;
}

void DialupConnection::enumerateEntries() const
{
    m_entries.clear();
    if (!m_rasLibrary || !m_rasLibrary->entryPoints.RasEnumEntriesA)
        return;
    std::vector<ras::RasEntryNameA> names(EntryCapacity);
    // The remote-access functions take the record size from the first element to tell which
    // structure layout the caller uses.
    names[0].dwSize = sizeof(ras::RasEntryNameA);
    ras::Dword byteCount = sizeof(ras::RasEntryNameA) * EntryCapacity;
    ras::Dword count = 0;
    m_lastError = m_rasLibrary->entryPoints.RasEnumEntriesA(nullptr, nullptr, names.data(), &byteCount, &count);
    if (m_lastError == 0 && count >= 1) {
        // The second bound keeps the loop inside the 25 records, whatever count is reported. After
        // an error the list simply stays empty.
        for (ras::Dword i = 0; i < count && i < EntryCapacity; ++i)
            m_entries.append(fieldText(names[i].szEntryName));
    }
}

void DialupConnection::setService(const QString &value)
{
    if (value.isEmpty()) {
        m_service.clear();
        return;
    }
    // With an empty phone book or a connection up, the previous service name stays in force and
    // the caller is not told.
    if (!hasEntries() || m_connected)
        return;
    // Checks the name against the phone book as it is now, not as it was at first use.
    readEntries();
    if (!m_entries.contains(value, Qt::CaseInsensitive)) {
        Application::messageBox(QStringLiteral("Wrong Dial-up setting: ") + value + QStringLiteral(" does not exists!"),
                                MessageIcon::Error, MessageButtons::Ok);
        m_service.clear();
        return;
    }
    m_service = value;
}

bool DialupConnection::findConnection()
{
    const ras::Library *rasLibrary = library();
    if (!rasLibrary || !rasLibrary->entryPoints.RasEnumConnectionsA)
        return false;
    const ras::EntryPoints &api = rasLibrary->entryPoints;
    std::vector<ras::RasConnA> connections(ConnectionCapacity);
    connections[0].dwSize = sizeof(ras::RasConnA);
    ras::Dword byteCount = sizeof(ras::RasConnA) * ConnectionCapacity;
    ras::Dword count = 0;
    m_lastError = api.RasEnumConnectionsA(connections.data(), &byteCount, &count);
    if (m_lastError != 0)
        raiseError(m_lastError);
    // The reported count may exceed the ten records supplied, so both loops below are limited to
    // what the buffer holds.
    count = qMin<ras::Dword>(count, ConnectionCapacity);

    const QByteArray service = m_service.toLocal8Bit();
    for (ras::Dword i = 0; i < count; ++i) {
        const ras::RasConnA &c = connections[i];
        if (fieldBytes(c.szEntryName) == service && c.hrasconn != m_connHandle) {
            m_connHandle = c.hrasconn;
            return true;
        }
    }

    // With ForceService on, only the named entry counts. Otherwise the first connection that has
    // been given an IP address is accepted, whatever its name.
    if (m_forceService || !api.RasGetProjectionInfoA)
        return false;
    for (ras::Dword i = 0; i < count; ++i) {
        ras::RasPppIpA ip{};
        ip.dwSize = sizeof ip;
        ras::Dword ipSize = sizeof ip;
        m_lastError = api.RasGetProjectionInfoA(connections[i].hrasconn, ras::ProjectionPppIp, &ip, &ipSize);
        if (m_lastError != 0)
            raiseError(m_lastError);
        if (!fieldBytes(ip.szIpAddress).isEmpty()) {
            m_connHandle = connections[i].hrasconn;
            return true;
        }
    }
    return false;
}

void DialupConnection::dial()
{
    // An empty service name means there is nothing to dial, so the connection is taken as up.
    // m_dialedHere stays false on this path, which makes hangUp() leave a connection that was
    // merely found running.
    if (findConnection() || m_service.isEmpty()) {
        m_connected = true;
        m_dialedHere = false;
        return;
    }
    const ras::Library *rasLibrary = library();
    if (!rasLibrary)
        return;
    const ras::EntryPoints &api = rasLibrary->entryPoints;
    if (!api.RasGetEntryDialParamsA || !api.RasSetEntryDialParamsA || !api.RasDialA)
        return;

    // Must be set before dialling: the hangUp() calls on the failure paths below release the
    // handle only when this is true.
    m_dialedHere = true;
    resetDialState();

    ras::RasDialParamsA params{};
    setField(params.szEntryName, m_service);
    params.dwSize = sizeof params;
    ras::Bool passwordStored = 0;
    m_lastError = api.RasGetEntryDialParamsA(nullptr, &params, &passwordStored);
    if (m_lastError != 0)
        raiseError(m_lastError);
    // A password already stored with the entry is used as it was read into params; the component's
    // own password is filled in only when there is none.
    if (passwordStored == 0) {
        // The record holds at most 256 characters of password; a longer one is cut.
        setField(params.szPassword, m_password);
        m_lastError = api.RasSetEntryDialParamsA(nullptr, &params, m_removePassword ? ras::Bool(-1) : 0);
        if (m_lastError != 0)
            raiseError(m_lastError);
    }
    // With a notifier given, RasDialA returns before the connection is made. A zero result
    // therefore means only that dialling began, and the outcome arrives later as messages.
    m_lastError = api.RasDialA(nullptr, nullptr, &params, ras::NotifierWindow, m_notifyWindow.get(), &m_connHandle);
    // Done ahead of the error check, so the record's password is cleared after a failed start too.
    std::memset(params.szPassword, 0, sizeof params.szPassword);
    if (m_lastError != 0) {
        // hangUp() ignores the result of RasHangUpA and leaves m_lastError alone, so the dial's
        // own error is the one raised next.
        hangUp();
        raiseError(m_lastError);
    }

    // m_lastError is 0 at this point, so a non-zero value during the wait comes from a notify
    // message.
    const auto finished = [this] { return m_connected || m_lastError != 0 || m_timeCounter->expired(); };
    bool ended = false;
    {
        m_timeCounter->start();
        // The guard stops the timer even if an exception leaves the wait.
        const auto stopCounter = qScopeGuard([this] { m_timeCounter->stop(); });
        ended = pumpUntil(finished, -1);
    }

    // Tested before the time-out, so a reported error wins when both have occurred.
    if (m_lastError != 0) {
        hangUp();
        raiseError(m_lastError);
    }
    // A wait cut short because the application is closing counts as the dial not completing.
    if (m_timeCounter->expired() || !ended)
        throw DialTimeoutError();
}

void DialupConnection::hangUp()
{
    const ras::Library *rasLibrary = library();
    if (!rasLibrary || !rasLibrary->entryPoints.RasHangUpA)
        return;
    if (hasEntries() && m_dialedHere) {
        rasLibrary->entryPoints.RasHangUpA(m_connHandle);
        // Emitted before the state below is cleared: directly connected handlers still see
        // connected() and connHandle() with their old values.
        emit disconnected();
    }
    m_connected = false;
    m_connHandle = ras::NoConnection;
}

QString DialupConnection::statusText(quint16 state) const
{
    for (const StatusRow &row : StatusTable) {
        if (row.state != state)
            continue;
        // The library's own string is preferred and the table's text is used if it is missing or
        // empty. PortOpened has number 0, so it gives "Dialing..." without touching the library; a
        // state outside the table gives an empty string.
        const ras::Library *rasLibrary = row.stringId != 0 ? library() : nullptr;
        if (rasLibrary && rasLibrary->LoadStringA) {
            char buffer[256] = {};
            rasLibrary->LoadStringA(row.stringId, buffer, 255);
            const QString text = fieldText(buffer);
            if (!text.isEmpty())
                return text;
        }
        return QString::fromLatin1(row.fallback);
    }
    return QString();
}

// Leaves m_lastError as it is; dial() overwrites it with its next call's result.
void DialupConnection::resetDialState()
{
    m_connHandle = ras::NoConnection;
    m_connected = false;
    m_timeCounter->clearExpired();
}

void DialupConnection::handleNotifyMessage(WindowMessage &message)
{
    if (message.message != m_dialEventMessage) {
        message.result = 0;
        return;
    }
    const quint16 state = quint16(message.wParam);
    const quint32 error = quint32(message.lParam);
    // Without a listener the text is not looked up, which saves a library call for each message.
    if (isSignalConnected(QMetaMethod::fromSignal(&DialupConnection::statusChanged)))
        emit statusChanged(statusText(state));
    // Once true, the flag is not cleared by later states; hangUp() or resetDialState() does that.
    if (!m_connected)
        m_connected = state == ras::Connected;
    if (error != 0) {
        m_lastError = error;
        // While dialling, the stored error ends the wait in dial(), which then hangs up and raises
        // it. Once connected, that wait is over, so the error is raised from here.
        if (m_connected)
            raiseError(error);
    }
}
