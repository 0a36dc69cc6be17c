// The table of remote-access entry points.
#include "rasapi.h"

namespace ras {

bool EntryPoints::remove(std::string_view name)
{
    bool found = false;
    resolveAll([&](std::string_view n, auto &slot) {
        if (n == name) {
            slot = nullptr;
            found = true;
        }
    });
    return found;
}

} // namespace ras
