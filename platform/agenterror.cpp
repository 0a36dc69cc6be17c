// The agent's failures.
#include "agenterror.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>

// Builds the message texts that failures carry, and turns a caught exception or an errno into such
// text; each message is held both as a QString and as local 8-bit bytes, since what() returns a
// pointer into bytes the exception itself must own.
Exception::Exception(const QString &message)
    : m_message(message)
    , m_what(message.toLocal8Bit())
{
}

QString exceptionMessage(std::exception_ptr error)
{
    // error must hold an exception. Rethrowing is the way to learn its type, and Exception has to
    // be caught before its base std::exception, or its text would take the detour through local
    // 8-bit and could lose characters.
    try {
        std::rethrow_exception(error);
    } catch (const Exception &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("Unknown exception");
    }
}

InOutError::InOutError(const QString &message, int errorCode)
    : Exception(message)
    , m_errorCode(errorCode)
{
}

InOutError InOutError::fromErrno(int err, const QString &path)
{
    switch (err) {
    case ENOENT:
    case ENOTDIR:
        // With /a present and /a/x.txt missing the text is "File not found"; with /a missing as
        // well it is "Invalid filename".
        if (QFileInfo(path).absoluteDir().exists())
            return InOutError(QStringLiteral("File not found"), err);
        return InOutError(QStringLiteral("Invalid filename"), err);
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return InOutError(QStringLiteral("File access denied"), err);
    case EMFILE:
    case ENFILE:
        return InOutError(QStringLiteral("Too many open files"), err);
    case ENOSPC:
        return InOutError(QStringLiteral("Disk full"), err);
    default:
        return InOutError(QStringLiteral("I/O error %1").arg(err), err);
    }
}

RangeError::RangeError()
    : Exception(QStringLiteral("Range check error"))
{
}

AssertionFailed::AssertionFailed()
    : Exception(QStringLiteral("Assertion failure"))
{
}

ListError::ListError(int index)
    : Exception(QStringLiteral("List index out of bounds (%1)").arg(index))
{
}
