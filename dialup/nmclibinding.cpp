// The remote-access service over NetworkManager.
#include "nmclibinding.h"

std::shared_ptr<ras::Library> loadNmcliRas(const QString &nmcliProgram)
{
    Q_UNUSED(nmcliProgram);
    return {};
}
