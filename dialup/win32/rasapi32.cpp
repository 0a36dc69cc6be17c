// The remote-access service of Windows: the library is loaded at run time and each entry point
// looked up by name, so a system without it still runs.
#include "rasapi32.h"

#include <windows.h>

#include <cstddef>
#include <type_traits>

namespace ras {
namespace {

// The records are the system's 8-bit versions of the sizes the component stores.
static_assert(sizeof(void *) == 4, "the binding is for 32-bit Windows");
static_assert(sizeof(HRasConn) == sizeof(HANDLE));
static_assert(sizeof(Dword) == sizeof(DWORD));
static_assert(sizeof(Bool) == sizeof(BOOL));
static_assert(sizeof(RasEntryNameA) == 264);
static_assert(sizeof(RasConnA) == 412);
static_assert(sizeof(RasPppIpA) == 24);
static_assert(sizeof(RasDialParamsA) == 1052);
static_assert(offsetof(RasConnA, hrasconn) == 4);
static_assert(offsetof(RasConnA, szEntryName) == 8);
static_assert(offsetof(RasConnA, szDeviceType) == 265);
static_assert(offsetof(RasConnA, szDeviceName) == 282);
static_assert(offsetof(RasPppIpA, szIpAddress) == 8);
static_assert(offsetof(RasDialParamsA, szEntryName) == 4);
static_assert(offsetof(RasDialParamsA, szPhoneNumber) == 261);
static_assert(offsetof(RasDialParamsA, szCallbackNumber) == 390);
static_assert(offsetof(RasDialParamsA, szUserName) == 519);
static_assert(offsetof(RasDialParamsA, szPassword) == 776);
static_assert(offsetof(RasDialParamsA, szDomain) == 1033);

// The system's calling convention for an entry point with the table's signature.
template<typename Slot>
struct SystemProc;

template<typename R, typename... Args>
struct SystemProc<std::function<R(Args...)>>
{
    using Type = R(WINAPI *)(Args...);
};

class RasApi32 : public Library
{
public:
    explicit RasApi32(HMODULE module)
        : m_module(module)
    {
        entryPoints.resolveAll([module](const char *name, auto &slot) {
            using Slot = std::decay_t<decltype(slot)>;
            const FARPROC proc = GetProcAddress(module, name);
            if (proc)
                slot = reinterpret_cast<typename SystemProc<Slot>::Type>(reinterpret_cast<void *>(proc));
            else
                slot = nullptr;
        });
        LoadStringA = [module](unsigned id, char *buffer, int size) {
            return ::LoadStringA(module, id, buffer, size);
        };
    }

    ~RasApi32() override
    {
        FreeLibrary(m_module);
    }

    RasApi32(const RasApi32 &) = delete;
    RasApi32 &operator=(const RasApi32 &) = delete;

private:
    HMODULE m_module;
};

} // namespace

std::shared_ptr<Library> loadRasApi32()
{
    const HMODULE module = LoadLibraryA("rasapi32.dll");
    if (!module)
        return nullptr;
    return std::make_shared<RasApi32>(module);
}

} // namespace ras
