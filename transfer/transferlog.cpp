// The transfer log.
#include "transferlog.h"

#include "platform/agenterror.h"
#include "platform/datetimetext.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <unistd.h>

namespace {

bool writable(const QString &path)
{
    return ::access(QFile::encodeName(path).constData(), W_OK) == 0;
}

} // namespace

TransferLog::TransferLog(const QString &path, const Clock &clock, QObject *parent)
    : QObject(parent)
    , m_file(path)
    , m_toStandardError(path == StandardError)
    , m_clock(clock)
{
}

QString TransferLog::timestamp() const
{
    // The clock is the caller's function, so it runs before the lock is taken. The cached text
    // below is shared by the connections' threads and needs the lock.
    const QDateTime now = m_clock();
    const std::lock_guard lock(m_lock);
    const qint64 second = now.toSecsSinceEpoch();
    // Times of 10.2 s and 10.9 s both count as second 10 and share one text.
    if (second != m_stampSecond) {
        m_stamp = dateTimeText(now.toLocalTime());
        m_stampSecond = second;
    }
    return m_stamp;
}

void TransferLog::write(const QString &line)
{
    // Emitted before locking: std::mutex is not recursive, so a directly connected slot that calls
    // back into the log would otherwise deadlock.
    emit lineWritten(line);
    const std::lock_guard lock(m_lock);
    try {
        if (m_toStandardError)
            writeToDescriptor(STDERR_FILENO, line.toLocal8Bit() + '\n', QStringLiteral("standard error"));
        else
            m_file.append(line.toLocal8Bit() + "\r\n");
    } catch (const InOutError &e) {
        // Later failures leave the first message in place; each is still rethrown to its caller.
        if (m_failure.isEmpty())
            m_failure = e.message();
        throw;
    }
}

QString TransferLog::failure() const
{
    const std::lock_guard lock(m_lock);
    return m_failure;
}

QString TransferLog::defaultPath()
{
    const QString beside = besideExecutable();
    const QFileInfo file(beside);
    // An existing log is judged by its own permission, a missing one by its folder's, since
    // creating it needs write access there.
    if (file.exists() ? writable(beside) : writable(file.absolutePath()))
        return beside;
    return inStateFolder();
}

QString TransferLog::besideExecutable()
{
    const QFileInfo exe(QCoreApplication::applicationFilePath());
    const QString real = exe.canonicalFilePath();
    // canonicalFilePath() is empty when the file no longer exists; the unresolved path then
    // serves.
    const QString folder = QFileInfo(real.isEmpty() ? exe.absoluteFilePath() : real).absolutePath();
    return QDir(folder).filePath(QStringLiteral("transfer.log"));
}

QString TransferLog::inStateFolder()
{
    QString stateHome = qEnvironmentVariable("XDG_STATE_HOME");
    // Only an absolute path counts; anything else means the default.
    if (!QDir::isAbsolutePath(stateHome))
        stateHome = QDir::homePath() + QStringLiteral("/.local/state");
    const QString folder = stateHome + QStringLiteral("/ftpagent");
    QDir().mkpath(stateHome);
    // mkdir applies the owner-only mode to the last folder alone, so mkpath makes its parents
    // first.
    QDir().mkdir(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return folder + QStringLiteral("/transfer.log");
}
