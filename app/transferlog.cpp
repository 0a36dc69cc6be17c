// The transfer log: one line per call, appended to "transfer.log" beside the executable.
#include "agentwindow.h"

#include "platform/agenterror.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStatusBar>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// "transfer.log" in the folder of the real executable file, symbolic links resolved.
QString logFilePath()
{
    const QFileInfo exe(QCoreApplication::applicationFilePath());
    const QString real = exe.canonicalFilePath();
    const QString folder = QFileInfo(real.isEmpty() ? exe.absoluteFilePath() : real).absolutePath();
    return QDir(folder).filePath(QStringLiteral("transfer.log"));
}

void appendLine(const QString &path, const QByteArray &data)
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

} // namespace

void AgentWindow::writeLog(const QString &line)
{
    m_statusBar->showMessage(QStringLiteral("Log: ") + line);
    // The executable does not move while it runs: resolve its folder once.
    static const QString path = logFilePath();
    appendLine(path, line.toLocal8Bit() + "\r\n");
}
