// Writes a download into its regular file in large blocks, each written by a thread of its own
// while the next one fills from the socket, and takes it to the disk while more arrives: each block
// written is handed to the disk at once, and every FlushStride bytes a second thread waits for all
// written so far to reach stable storage, so that the sync that makes the file durable at the end
// finds little left to do. A file that fits in one block is written at the end, by the caller.
#pragma once

#include <QString>
#include <QtGlobal>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

class BlockWriter
{
public:
    static constexpr qint64 BlockSize = 1024 * 1024;
    static constexpr int Blocks = 2;
    // Written between the syncs on the way: a disk with a large write cache of its own (a virtual
    // machine's, whose host holds the writes) otherwise takes it all in the last sync.
    static constexpr qint64 FlushStride = 64 * 1024 * 1024;

    // descriptor: a regular file open for writing, written at its end.
    explicit BlockWriter(int descriptor);
    // Writes what was filled, unless a write failed, and waits for the threads.
    ~BlockWriter();
    BlockWriter(const BlockWriter &) = delete;
    BlockWriter &operator=(const BlockWriter &) = delete;

    // Where the next bytes go, and how many fit there (at least one).
    char *space() const { return m_blocks[m_current].get() + m_fill; }
    qint64 room() const { return BlockSize - m_fill; }
    // n bytes were put at space(); false once a write or a sync failed.
    bool filled(qint64 n);
    // Writes everything filled and waits for the threads; false when a write or a sync failed.
    bool flush();
    // The system's text for the write or the sync that failed.
    QString errorText() const;

private:
    struct Free {
        void operator()(char *p) const { std::free(p); }
    };
    using Block = std::unique_ptr<char, Free>;

    static Block newBlock();
    bool handOver();
    void startThreads();
    void writeBlocks();
    void syncWritten();
    int append(const char *data, qint64 length);
    void fail(int error);

    const int m_descriptor;
    // A ring of blocks: the writing thread takes them in the order they were filled.
    Block m_blocks[Blocks];
    qint64 m_filled[Blocks] = {}; // the bytes each handed block holds
    int m_current = 0;            // the block being filled
    qint64 m_fill = 0;            // how much of it is filled

    // Shared with the threads.
    std::mutex m_lock;
    // One for each thread that waits, so that a change wakes only the thread it concerns.
    std::condition_variable m_blockWritten; // the caller: a block free, all written, a sync ended
    std::condition_variable m_blockHanded;  // the writing thread
    std::condition_variable m_syncAsked;    // the syncing thread
    qint64 m_handed = 0;  // blocks handed to the writing thread
    qint64 m_written = 0; // of those, the ones it wrote, or passed over after a failure
    bool m_syncWanted = false;
    bool m_syncBusy = false;
    bool m_stopping = false;
    int m_error = 0;
    std::thread m_writer;
    std::thread m_syncer;

    // The writing thread's, or the caller's before it started and after it ended.
    qint64 m_end = 0;        // the file offset after the last write
    qint64 m_syncOffset = 0; // the offset when a sync was last asked for
};
