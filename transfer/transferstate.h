// What a connection of the transfer run shares with the FTP event handlers nested inside its waits.
// The two flags a stop sets may be set from another thread.
#pragma once

#include <QtGlobal>
#include <atomic>

struct TransferState
{
    // Set by Cancel and a closing signal: the run stops retrying.
    std::atomic<bool> stopRequested = false;
    // Set with stopRequested, around a disconnect the run asks for, and after the run: a
    // disconnect meanwhile is not a lost connection.
    std::atomic<bool> disconnectExpected = false;
    bool connectionLost = false;

    // Progress of the file in transit.
    qint64 fileTotalBytes = 0;
    qint64 fileBaseBytes = 0;
};
