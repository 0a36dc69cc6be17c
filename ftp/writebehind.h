// Hands a download's data to the disk while more of it arrives, so that the sync that makes the
// file durable at the end finds little left to write. The writes are started, never waited for.
#pragma once

#include <QtGlobal>

class WriteBehind
{
public:
    // Each stretch of this many bytes written is handed to the disk.
    static constexpr qint64 Stride = 8 * 1024 * 1024;

    // descriptor: the regular file written, at its end; for -1 nothing is done.
    explicit WriteBehind(int descriptor);

    // bytes were appended to the file.
    void wrote(qint64 bytes);

private:
    int m_descriptor = -1;
    qint64 m_handedFrom = 0; // where the bytes not yet handed to the disk start
    qint64 m_end = 0;        // the offset after the last write
};
