// One single-file item of a transfer run.
#pragma once

#include "ftp/transfertype.h"

#include <QString>

struct TransferItem
{
    QString remoteFile;
    QString localFile;
    // The directory the item is transferred in, absolute or relative to the login directory;
    // empty is the login directory.
    QString remoteDir;
    qint64 size = 0; // of the source: the remote file for a download, the local one for an upload; -1: unknown
    TransferType type = TransferType::Binary;
    // Found by an upload pattern as a plain file: opened so that a link swapped in is not followed.
    bool matched = false;
    // A download's source time as the items were built: the listing's where it also gives the exact
    // size (MLSD), else MDTM's where MinAge asked it; empty: the server is asked. The first attempt
    // takes it.
    QString modified = {};
    // The listing told the exact size beside the time: the first attempt takes the size as well.
    bool sizeListed = false;
};

// "(1234 bytes)", or "(size unknown)" for a size of -1, as the item's lines show a size.
QString sizeInLog(qint64 size);

// The directory reached by entering argument from base; both absolute or relative to the login one.
QString joinRemoteDir(const QString &base, const QString &argument);
