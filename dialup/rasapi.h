// The remote-access service as the component sees it: the records it exchanges and the table of
// entry points, each found by name in a loaded library. Free of Qt: the Windows binding uses it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace ras {

using Dword = std::uint32_t;
using Bool = std::int32_t;
// A connection handle is 32 bits wide, as on the 32-bit system the records come from.
using HRasConn = std::uint32_t;

constexpr HRasConn NoConnection = 0xFFFFFFFF;
constexpr Dword ProjectionPppIp = 0x8021;   // RASP_PppIp
constexpr Dword NotifierWindow = 0xFFFFFFFF; // notifier type: post messages to a window

// Field lengths including the terminating zero.
constexpr std::size_t MaxEntryName = 256 + 1;
constexpr std::size_t MaxDeviceType = 16 + 1;
constexpr std::size_t MaxDeviceName = 128 + 1;
constexpr std::size_t MaxIpAddress = 15 + 1;
constexpr std::size_t MaxPhoneNumber = 128 + 1;
constexpr std::size_t MaxCallbackNumber = 128 + 1;
constexpr std::size_t MaxUserName = 256 + 1;
constexpr std::size_t MaxPassword = 256 + 1;
constexpr std::size_t MaxDomain = 15 + 1;

// Error numbers the component and the bindings use.
constexpr Dword ErrorInvalidHandle = 6;
constexpr Dword ErrorInvalidParameter = 87;
constexpr Dword ErrorBufferTooSmall = 603;
constexpr Dword ErrorCannotFindEntry = 623;
constexpr Dword ErrorInvalidSize = 632;

// Connection states carried by a dial notification.
enum ConnState : Dword {
    OpenPort = 0,
    PortOpened = 1,
    ConnectDevice = 2,
    DeviceConnected = 3,
    AllDevicesConnected = 4,
    Authenticate = 5,
    Authenticated = 14,
    StartAuthentication = 19,
    LogonNetwork = 21,
    Connected = 0x2000,
    Disconnected = 0x2001,
};

struct RasEntryNameA
{
    Dword dwSize;
    char szEntryName[MaxEntryName];
};

struct RasConnA
{
    Dword dwSize;
    HRasConn hrasconn;
    char szEntryName[MaxEntryName];
    char szDeviceType[MaxDeviceType];
    char szDeviceName[MaxDeviceName];
};

struct RasPppIpA
{
    Dword dwSize;
    Dword dwError;
    char szIpAddress[MaxIpAddress];
};

struct RasDialParamsA
{
    Dword dwSize;
    char szEntryName[MaxEntryName];
    char szPhoneNumber[MaxPhoneNumber];
    char szCallbackNumber[MaxCallbackNumber];
    char szUserName[MaxUserName];
    char szPassword[MaxPassword];
    char szDomain[MaxDomain];
};

static_assert(sizeof(RasEntryNameA) == 264);
static_assert(sizeof(RasConnA) == 412);
static_assert(sizeof(RasPppIpA) == 24);
static_assert(sizeof(RasDialParamsA) == 1052);

// The entry points. A binding fills the ones its library has; a missing one stays empty.
struct EntryPoints
{
    std::function<Dword(const char *reserved, const char *phoneBook, RasEntryNameA *entries, Dword *byteCount, Dword *entryCount)> RasEnumEntriesA;
    std::function<Dword(RasConnA *connections, Dword *byteCount, Dword *connectionCount)> RasEnumConnectionsA;
    std::function<Dword(HRasConn connection, Dword projection, void *record, Dword *byteCount)> RasGetProjectionInfoA;
    std::function<Dword(const char *phoneBook, RasDialParamsA *params, Bool *passwordStored)> RasGetEntryDialParamsA;
    std::function<Dword(const char *phoneBook, RasDialParamsA *params, Bool removePassword)> RasSetEntryDialParamsA;
    // notifier: the window that receives the "RASDIALEVENT" notifications.
    std::function<Dword(const void *extensions, const char *phoneBook, RasDialParamsA *params, Dword notifierType, void *notifier, HRasConn *connection)> RasDialA;
    std::function<Dword(HRasConn connection)> RasHangUpA;
    std::function<Dword(unsigned errorNumber, char *buffer, Dword bufferSize)> RasGetErrorStringA;

    // Fills every entry point by name: resolve(name, slot) stores what it finds into the slot.
    template<typename Resolver>
    void resolveAll(Resolver &&resolve)
    {
        resolve("RasEnumEntriesA", RasEnumEntriesA);
        resolve("RasEnumConnectionsA", RasEnumConnectionsA);
        resolve("RasGetProjectionInfoA", RasGetProjectionInfoA);
        resolve("RasGetEntryDialParamsA", RasGetEntryDialParamsA);
        resolve("RasSetEntryDialParamsA", RasSetEntryDialParamsA);
        resolve("RasDialA", RasDialA);
        resolve("RasHangUpA", RasHangUpA);
        resolve("RasGetErrorStringA", RasGetErrorStringA);
    }

    // Empties the entry point of that name; false when there is none.
    bool remove(std::string_view name);
};

// A loaded remote-access library. Dropping the last reference releases it.
struct Library
{
    virtual ~Library() = default;
    EntryPoints entryPoints;
    // The library's string resources: copies string id into buffer (at most size - 1 characters
    // and a zero); returns the number of characters copied, 0 when there is none.
    std::function<int(unsigned id, char *buffer, int size)> LoadStringA;
};

// Loads the library afresh; null when it cannot be loaded.
using Loader = std::function<std::shared_ptr<Library>()>;

} // namespace ras
