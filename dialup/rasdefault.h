// The platform's remote-access service.
#pragma once

#include "rasapi.h"

// Loads this platform's binding; the loader's result is null where no service is available.
ras::Loader defaultRasLoader();
