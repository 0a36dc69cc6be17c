#include "blockwriter.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One write into the page cache. On a virtual machine larger writes more often pay for memory that
// the host took back, whose first write costs several times the copy: 256 KiB writes in 22 of 55
// runs of a 1 GiB download, 128 KiB writes in none of 17; 4 MiB writes took 1.5-2.7 s of CPU
// instead of 0.5 s.
constexpr qint64 WriteSize = 128 * 1024;

} // namespace

BlockWriter::Block BlockWriter::newBlock()
{
    Block block(static_cast<char *>(std::malloc(BlockSize)));
    if (!block)
        throw std::bad_alloc();
    return block;
}

BlockWriter::BlockWriter(int descriptor)
    : m_descriptor(descriptor)
{
    struct stat info;
    if (::fstat(descriptor, &info) == 0)
        m_end = m_syncOffset = info.st_size;
    m_blocks[0] = newBlock();
}

BlockWriter::~BlockWriter()
{
    flush();
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_stopping = true;
    }
    m_blockHanded.notify_one();
    m_syncAsked.notify_one();
    if (m_writer.joinable())
        m_writer.join();
    if (m_syncer.joinable())
        m_syncer.join();
}

bool BlockWriter::filled(qint64 n)
{
    m_fill += n;
    return m_fill < BlockSize || handOver();
}

// Hands the current block to the writing thread and goes on with the next one once that is free.
bool BlockWriter::handOver()
{
    if (!m_writer.joinable())
        startThreads();
    std::unique_lock<std::mutex> lock(m_lock);
    m_filled[m_current] = m_fill;
    ++m_handed;
    m_blockHanded.notify_one();
    m_blockWritten.wait(lock, [this] { return m_handed - m_written < Blocks || m_error != 0; });
    if (m_error != 0)
        return false;
    lock.unlock();
    m_current = int(m_handed % Blocks);
    if (!m_blocks[m_current])
        m_blocks[m_current] = newBlock();
    m_fill = 0;
    return true;
}

void BlockWriter::startThreads()
{
    m_writer = std::thread(&BlockWriter::writeBlocks, this);
    m_syncer = std::thread(&BlockWriter::syncWritten, this);
}

bool BlockWriter::flush()
{
    if (!m_writer.joinable()) {
        if (m_error == 0)
            m_error = append(m_blocks[m_current].get(), m_fill);
        m_fill = 0;
        return m_error == 0;
    }
    if (m_fill > 0 && !handOver())
        return false;
    std::unique_lock<std::mutex> lock(m_lock);
    m_blockWritten.wait(lock, [this] { return m_written == m_handed; });
    // The sync that makes the file durable is the caller's.
    m_syncWanted = false;
    m_blockWritten.wait(lock, [this] { return !m_syncBusy; });
    return m_error == 0;
}

QString BlockWriter::errorText() const
{
    return qt_error_string(m_error);
}

// The writing thread: writes the handed blocks in turn, hands each to the disk and asks for a sync
// every FlushStride bytes. After a failure the rest would leave a gap, and is passed over.
void BlockWriter::writeBlocks()
{
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_blockHanded.wait(lock, [this] { return m_written < m_handed || m_stopping; });
        if (m_stopping)
            return;
        const int slot = int(m_written % Blocks);
        if (m_error == 0) {
            lock.unlock();
            const qint64 from = m_end;
            const int error = append(m_blocks[slot].get(), m_filled[slot]);
            // Only a hint: the syncs still decide, and report, whether the data reached the disk.
            if (error == 0)
                ::sync_file_range(m_descriptor, from, m_end - from, SYNC_FILE_RANGE_WRITE);
            lock.lock();
            fail(error);
            if (m_end - m_syncOffset >= FlushStride && !m_syncWanted && !m_syncBusy) {
                m_syncOffset = m_end;
                m_syncWanted = true;
                m_syncAsked.notify_one();
            }
        }
        ++m_written;
        m_blockWritten.notify_one();
    }
}

// The syncing thread: takes what was written to stable storage while the writes go on.
void BlockWriter::syncWritten()
{
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_syncAsked.wait(lock, [this] { return m_syncWanted || m_stopping; });
        if (m_stopping)
            return;
        m_syncWanted = false;
        m_syncBusy = true;
        lock.unlock();
        // An error reported here is reported to no later sync of the file: the transfer fails.
        const int error = ::fdatasync(m_descriptor) == 0 ? 0 : errno;
        lock.lock();
        fail(error);
        m_syncBusy = false;
        m_blockWritten.notify_one();
    }
}

// Appends length bytes at data; 0, or the errno of the write that failed.
int BlockWriter::append(const char *data, qint64 length)
{
    while (length > 0) {
        const ssize_t written = ::write(m_descriptor, data, size_t(qMin(length, WriteSize)));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += written;
        length -= written;
        m_end += written;
    }
    return 0;
}

// Keeps the first error; called with the lock held.
void BlockWriter::fail(int error)
{
    if (m_error == 0)
        m_error = error;
}
