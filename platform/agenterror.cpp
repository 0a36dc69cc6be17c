// The agent's failures.
#include "agenterror.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>

Exception::Exception(const QString &message)
    : m_message(message)
    , m_what(message.toLocal8Bit())
{
}

EInOutError::EInOutError(const QString &message, int errorCode)
    : Exception(message)
    , m_errorCode(errorCode)
{
}

EInOutError EInOutError::fromErrno(int err, const QString &path)
{
    switch (err) {
    case ENOENT:
    case ENOTDIR:
        if (QFileInfo(path).absoluteDir().exists())
            return EInOutError(QStringLiteral("File not found"), err);
        return EInOutError(QStringLiteral("Invalid filename"), err);
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return EInOutError(QStringLiteral("File access denied"), err);
    case EMFILE:
    case ENFILE:
        return EInOutError(QStringLiteral("Too many open files"), err);
    case ENOSPC:
        return EInOutError(QStringLiteral("Disk full"), err);
    default:
        return EInOutError(QStringLiteral("I/O error %1").arg(err), err);
    }
}

ERangeError::ERangeError()
    : Exception(QStringLiteral("Range check error"))
{
}

EAssertionFailed::EAssertionFailed()
    : Exception(QStringLiteral("Assertion failure"))
{
}

EListError::EListError(int index)
    : Exception(QStringLiteral("List index out of bounds (%1)").arg(index))
{
}
