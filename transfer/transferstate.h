// What the transfer run shares with the FTP event handlers nested inside its waits.
#pragma once

#include <QtGlobal>

struct TransferState
{
    // Set by Cancel and around a disconnect the run asks for: the run stops retrying, and a
    // disconnect meanwhile is not a lost connection.
    bool stopRequested = false;
    bool connectionLost = false;

    // Progress of the file in transit.
    qint64 fileTotalBytes = 0;
    qint64 fileBaseBytes = 0;
};
