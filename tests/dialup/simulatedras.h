// A simulated remote-access service in the test process: a phone book, live connections with and
// without an address, stored passwords, and dials whose notifications arrive later through the
// event loop. It records every call so that tests can check what the component did.
#pragma once

#include "dialup/rasapi.h"
#include "dialup/windowmessage.h"

#include <QCoreApplication>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <cstring>

// Public fields script the answers, and loader() hands out a library whose entry points are
// lambdas over this object, so most fields can still be changed after loading and take effect at
// the next call. The exceptions are libraryPresent and missingEntryPoints, which are read while
// loading. RasDialA turns dialScript into timers; each one brings the connection list up to date
// and then posts a window message, so progress reaches the component through event processing. The
// lambdas hold a bare pointer to this object, which must stay at its address and outlive the
// libraries it handed out.
class SimulatedRas
{
public:
    struct Entry
    {
        QString name;
        QString storedPassword; // empty: none stored
    };
    struct Connection
    {
        QString entryName;
        ras::HRasConn handle;
        QString ipAddress;             // empty: no PPP IP address
        ras::Dword projectionError = 0; // what a projection query of this connection gives
    };
    // One dial notification, posted delayMs after the dial started.
    struct Notification
    {
        int delayMs;
        ras::Dword state;
        ras::Dword error = 0;
    };
    struct SetParamsCall
    {
        QString entryName;
        QString password;
        ras::Bool removePassword;
    };

    // What the service holds.
    bool libraryPresent = true;
    QSet<QString> missingEntryPoints;
    QList<Entry> entries;
    QList<Connection> connections;
    ras::Dword enumEntriesError = 0;
    ras::Dword getParamsError = 0;
    ras::Dword dialError = 0;
    QList<Notification> dialScript; // the notifications of the next dial
    QString dialedAddress = QStringLiteral("10.64.64.64");
    QHash<unsigned, QString> errorTexts;
    QHash<unsigned, QString> strings; // the library's string resources
    // RasDialA hands out this number and then adds one, even for a refused dial. A test can thus
    // fix the first handle and predict the next one: 0x70 is followed by 0x71.
    ras::HRasConn nextHandle = 0x100;

    // What the component did.
    QStringList calls;
    QList<SetParamsCall> setParamsCalls;
    QString dialedEntry;
    QString dialedPassword;
    QList<ras::HRasConn> hangUps;
    int loads = 0;

    void addEntries(int count, const QString &prefix = QStringLiteral("Entry"))
    {
        // Numbering starts at 1, so a count of 3 gives Entry1, Entry2 and Entry3, none with a
        // stored password.
        for (int i = 1; i <= count; ++i)
            entries.append({prefix + QString::number(i), QString()});
    }

    // The usual successful dial: progress, then connected.
    void scriptSuccess(int connectAfterMs = 100)
    {
        // The middle step falls at half the time: with 300 the notifications come at 0, 150 and
        // 300 ms.
        dialScript = {{0, ras::OpenPort}, {connectAfterMs / 2, ras::ConnectDevice}, {connectAfterMs, ras::Connected}};
    }

    ras::Loader loader()
    {
        return [this]() -> std::shared_ptr<ras::Library> {
            if (!libraryPresent)
                return nullptr;
            // A missing library has returned by now, so this counts successful loads only.
            ++loads;
            auto library = std::make_shared<ras::Library>();
            fill(library->entryPoints);
            // Removal must follow fill(), which sets every entry point. A name added to the set
            // later affects the next load, not a library already handed out.
            for (const QString &name : std::as_const(missingEntryPoints))
                library->entryPoints.remove(name.toStdString());
            library->LoadStringA = [this](unsigned id, char *buffer, int size) {
                // One byte is kept for the terminator written below. An id without a string gives
                // an empty text and the length 0.
                const QByteArray text = strings.value(id).toLocal8Bit().left(size - 1);
                std::memcpy(buffer, text.constData(), size_t(text.size()));
                buffer[text.size()] = '\0';
                return int(text.size());
            };
            return library;
        };
    }

    // The pointer leads into the connections list, so it is good only until that list changes.
    // Null means that no connection has the handle.
    Connection *connection(ras::HRasConn handle)
    {
        for (Connection &c : connections) {
            if (c.handle == handle)
                return &c;
        }
        return nullptr;
    }

private:
    template<std::size_t N>
    static void put(char (&field)[N], const QString &text)
    {
        // Text is cut to N - 1 bytes; zeroing the whole field first then guarantees the terminator
        // and clears old content.
        const QByteArray bytes = text.toLocal8Bit().left(qsizetype(N - 1));
        std::memset(field, 0, N);
        std::memcpy(field, bytes.constData(), size_t(bytes.size()));
    }
    template<std::size_t N>
    static QString text(const char (&field)[N])
    {
        // The length is bounded by the field, so a field filled to its last byte is not read past
        // its end.
        return QString::fromLocal8Bit(field, qsizetype(strnlen(field, N)));
    }

    const Entry *entry(const QString &name) const
    {
        for (const Entry &e : entries) {
            // Letter case does not matter here, so a dial of "work" finds the entry "Work".
            if (e.name.compare(name, Qt::CaseInsensitive) == 0)
                return &e;
        }
        return nullptr;
    }

    void fill(ras::EntryPoints &e)
    {
        e.RasEnumEntriesA = [this](const char *, const char *, ras::RasEntryNameA *names, ras::Dword *byteCount, ras::Dword *count) -> ras::Dword {
            calls << QStringLiteral("RasEnumEntriesA");
            // Only the first record's size is checked, and this comes before any scripted error.
            if (names[0].dwSize != sizeof(ras::RasEntryNameA))
                return ras::ErrorInvalidSize;
            if (enumEntriesError)
                return enumEntriesError;
            const ras::Dword needed = ras::Dword(entries.size() * sizeof(ras::RasEntryNameA));
            *count = ras::Dword(entries.size());
            // All or nothing: if one record does not fit, no name is written, but the needed size
            // and the count are reported.
            if (*byteCount < needed) {
                *byteCount = needed;
                return ras::ErrorBufferTooSmall;
            }
            for (qsizetype i = 0; i < entries.size(); ++i)
                put(names[i].szEntryName, entries[i].name);
            return 0;
        };
        e.RasEnumConnectionsA = [this](ras::RasConnA *list, ras::Dword *byteCount, ras::Dword *count) -> ras::Dword {
            calls << QStringLiteral("RasEnumConnectionsA");
            if (list[0].dwSize != sizeof(ras::RasConnA))
                return ras::ErrorInvalidSize;
            const ras::Dword needed = ras::Dword(connections.size() * sizeof(ras::RasConnA));
            *count = ras::Dword(connections.size());
            // The same rule as for entries: a list too small for all connections receives none of
            // them.
            if (*byteCount < needed) {
                *byteCount = needed;
                return ras::ErrorBufferTooSmall;
            }
            for (qsizetype i = 0; i < connections.size(); ++i) {
                list[i].hrasconn = connections[i].handle;
                put(list[i].szEntryName, connections[i].entryName);
            }
            return 0;
        };
        e.RasGetProjectionInfoA = [this](ras::HRasConn handle, ras::Dword kind, void *record, ras::Dword *byteCount) -> ras::Dword {
            // The handle is part of the recorded text, so tests count these queries by filtering
            // on the name.
            calls << QStringLiteral("RasGetProjectionInfoA %1").arg(handle);
            auto *ip = static_cast<ras::RasPppIpA *>(record);
            if (kind != ras::ProjectionPppIp || *byteCount != sizeof(ras::RasPppIpA) || ip->dwSize != sizeof(ras::RasPppIpA))
                return ras::ErrorInvalidParameter;
            const Connection *c = connection(handle);
            if (!c)
                return ras::ErrorInvalidHandle;
            if (c->projectionError)
                return c->projectionError;
            // A connection without an address still succeeds and gives an empty string; only
            // projectionError makes the query itself fail.
            put(ip->szIpAddress, c->ipAddress);
            return 0;
        };
        e.RasGetEntryDialParamsA = [this](const char *, ras::RasDialParamsA *params, ras::Bool *stored) -> ras::Dword {
            calls << QStringLiteral("RasGetEntryDialParamsA");
            if (params->dwSize != sizeof(ras::RasDialParamsA))
                return ras::ErrorInvalidSize;
            if (getParamsError)
                return getParamsError;
            const Entry *found = entry(text(params->szEntryName));
            if (!found)
                return ras::ErrorCannotFindEntry;
            put(params->szUserName, QStringLiteral("stored-user"));
            put(params->szPassword, found->storedPassword);
            *stored = found->storedPassword.isEmpty() ? 0 : 1;
            return 0;
        };
        e.RasSetEntryDialParamsA = [this](const char *, ras::RasDialParamsA *params, ras::Bool removePassword) -> ras::Dword {
            calls << QStringLiteral("RasSetEntryDialParamsA");
            // The call is recorded only. The entry's storedPassword stays as it was, so a later
            // read does not see this password.
            setParamsCalls.append({text(params->szEntryName), text(params->szPassword), removePassword});
            return 0;
        };
        e.RasDialA = [this](const void *, const char *, ras::RasDialParamsA *params, ras::Dword notifierType, void *notifier, ras::HRasConn *handle) -> ras::Dword {
            calls << QStringLiteral("RasDialA");
            dialedEntry = text(params->szEntryName);
            dialedPassword = text(params->szPassword);
            if (notifierType != ras::NotifierWindow || !notifier)
                return ras::ErrorInvalidParameter;
            // The handle is given out before dialError is looked at, so a refused dial also leaves
            // the caller with a handle to hang up.
            const ras::HRasConn dialed = nextHandle++;
            *handle = dialed;
            if (dialError)
                return dialError;
            // The window is also the timers' context object: if it is destroyed first, its pending
            // notifications are dropped.
            QPointer<QObject> window = static_cast<QObject *>(notifier);
            const int message = registerWindowMessage(QStringLiteral("RASDIALEVENT"));
            const QString name = dialedEntry;
            // Each timer copies its notification, so a test may replace dialScript while a dial is
            // still running.
            for (const Notification &n : std::as_const(dialScript)) {
                QTimer::singleShot(n.delayMs, window, [this, window, message, n, name, dialed] {
                    // The connection is listed before the message is posted, so a handler that
                    // looks it up finds it. The handle check keeps a repeated Connected from
                    // listing it twice.
                    if (n.state == ras::Connected && n.error == 0 && !connection(dialed))
                        connections.append({name, dialed, dialedAddress});
                    // The state travels as the first message value and the error as the second;
                    // the event queue takes ownership of the event.
                    QCoreApplication::postEvent(window, new WindowMessageEvent(message, n.state, qintptr(n.error)));
                });
            }
            return 0;
        };
        e.RasHangUpA = [this](ras::HRasConn handle) -> ras::Dword {
            calls << QStringLiteral("RasHangUpA");
            // Recorded even if no connection has the handle, as after a dial that did not get
            // through.
            hangUps << handle;
            connections.removeIf([handle](const Connection &c) { return c.handle == handle; });
            return 0;
        };
        e.RasGetErrorStringA = [this](unsigned number, char *buffer, ras::Dword size) -> ras::Dword {
            if (!errorTexts.contains(number))
                return ras::ErrorInvalidParameter;
            const QByteArray bytes = errorTexts.value(number).toLocal8Bit();
            // The terminator needs room too: a text of 24 bytes is refused at size 24 and copied
            // at size 25.
            if (size <= ras::Dword(bytes.size()))
                return ras::ErrorBufferTooSmall;
            std::memcpy(buffer, bytes.constData(), size_t(bytes.size()) + 1);
            return 0;
        };
    }
};
