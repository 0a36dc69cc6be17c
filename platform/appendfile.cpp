// Appending to a text file.
#include "appendfile.h"

#include "agenterror.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Writes all of data to fd; 0, or the errno of the write that failed.
int writeAll(int fd, const QByteArray &data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += n;
    }
    return 0;
}

int openForAppend(const QByteArray &path)
{
    return ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
}

} // namespace

AppendFile::AppendFile(const QString &path)
    : m_path(path)
    , m_encodedPath(QFile::encodeName(path))
{
}

AppendFile::~AppendFile()
{
    close();
}

// One stat of the path costs less than an open and a close (measured: about 4.0 against 5.2 us
// for a line), and tells whether the open descriptor is still the file the path names.
void AppendFile::append(const QByteArray &data)
{
    if (m_fd >= 0 && !stillNamed())
        close();
    if (m_fd < 0)
        open();
    if (const int error = writeAll(m_fd, data)) {
        close();
        throw InOutError::fromErrno(error, m_path);
    }
}

bool AppendFile::stillNamed() const
{
    struct stat named;
    return ::stat(m_encodedPath.constData(), &named) == 0 && named.st_dev == m_device && named.st_ino == m_inode;
}

void AppendFile::open()
{
    m_fd = openForAppend(m_encodedPath);
    if (m_fd < 0)
        throw InOutError::fromErrno(errno, m_path);
    struct stat opened;
    if (::fstat(m_fd, &opened) != 0) {
        const int error = errno;
        close();
        throw InOutError::fromErrno(error, m_path);
    }
    m_device = opened.st_dev;
    m_inode = opened.st_ino;
}

void AppendFile::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void appendToFile(const QString &path, const QByteArray &data)
{
    const QByteArray encoded = QFile::encodeName(path);
    const int fd = openForAppend(encoded);
    if (fd < 0)
        throw InOutError::fromErrno(errno, path);
    const int writeError = writeAll(fd, data);
    const int closeResult = ::close(fd);
    const int closeError = errno;
    if (writeError)
        throw InOutError::fromErrno(writeError, path);
    if (closeResult != 0)
        throw InOutError::fromErrno(closeError, path);
}

void writeToDescriptor(int fd, const QByteArray &data, const QString &name)
{
    if (const int error = writeAll(fd, data))
        throw InOutError::fromErrno(error, name);
}
