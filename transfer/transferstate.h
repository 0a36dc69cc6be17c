// What the transfer run shares with the FTP event handlers nested inside its waits.
#pragma once

#include <QtGlobal>

struct TransferState
{
    // Set by Cancel and a closing signal: the run stops retrying.
    bool stopRequested = false;
    // Set with stopRequested, around a disconnect the run asks for, and after the run: a
    // disconnect meanwhile is not a lost connection.
    bool disconnectExpected = false;
    bool connectionLost = false;

    // Progress of the file in transit.
    qint64 fileTotalBytes = 0;
    qint64 fileBaseBytes = 0;
};
