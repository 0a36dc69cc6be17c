// Appending to a text file.
#include "appendfile.h"

#include "agenterror.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

void appendToFile(const QString &path, const QByteArray &data)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        throw InOutError::fromErrno(errno, path);
    qsizetype done = 0;
    int writeError = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            writeError = errno;
            break;
        }
        done += n;
    }
    const int closeResult = ::close(fd);
    const int closeError = errno;
    if (writeError)
        throw InOutError::fromErrno(writeError, path);
    if (closeResult != 0)
        throw InOutError::fromErrno(closeError, path);
}
