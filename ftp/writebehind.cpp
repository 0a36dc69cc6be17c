#include "writebehind.h"

#include <fcntl.h>
#include <sys/stat.h>

WriteBehind::WriteBehind(int descriptor)
{
    struct stat info;
    if (descriptor < 0 || ::fstat(descriptor, &info) != 0)
        return;
    m_descriptor = descriptor;
    // A new file is empty; a resumed one is written at its end.
    m_handedFrom = m_end = info.st_size;
}

void WriteBehind::wrote(qint64 bytes)
{
    if (m_descriptor < 0)
        return;
    m_end += bytes;
    if (m_end - m_handedFrom < Stride)
        return;
    // Only a hint: the sync at the end still decides, and reports, whether the data reached the disk.
    ::sync_file_range(m_descriptor, m_handedFrom, m_end - m_handedFrom, SYNC_FILE_RANGE_WRITE);
    m_handedFrom = m_end;
}
