// The remote-access service of Windows: "rasapi32.dll" through the system loader.
#pragma once

#include "../rasapi.h"

namespace ras {

// Null when the library cannot be loaded. The dial's notifier must be a window handle there.
std::shared_ptr<Library> loadRasApi32();

} // namespace ras
