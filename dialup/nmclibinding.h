// The remote-access service over NetworkManager's dial-up connection profiles, through nmcli.
#pragma once

#include "rasapi.h"

#include <QString>

// Null when nmcli is missing or NetworkManager is not running.
std::shared_ptr<ras::Library> loadNmcliRas(const QString &nmcliProgram = QStringLiteral("nmcli"));
