// The platform's remote-access service: NetworkManager on Linux.
#include "rasdefault.h"

#include "nmclibinding.h"

#include <QtGlobal>

ras::Loader defaultRasLoader()
{
#ifdef Q_OS_LINUX
    return [] { return loadNmcliRas(); };
#else
    return [] { return std::shared_ptr<ras::Library>(); };
#endif
}
