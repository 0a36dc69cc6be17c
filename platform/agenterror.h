// The agent's failures: exceptions that carry a message text.
#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

class Exception : public std::exception
{
public:
    explicit Exception(const QString &message = QString());
    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_message;
    QByteArray m_what;
};

// The message of any exception: an Exception's message, another std::exception's what(), or
// "Unknown exception".
QString exceptionMessage(std::exception_ptr error);

// A file could not be created, opened, read, written or closed.
class InOutError : public Exception
{
public:
    InOutError(const QString &message, int errorCode);
    int errorCode() const { return m_errorCode; }

    // The classic message for a system error number: "File not found", "File access denied", ...
    // path tells a missing file from a missing folder.
    static InOutError fromErrno(int err, const QString &path);

private:
    int m_errorCode;
};

// A text that should have been a number: "'%s' is not a valid integer value".
class ConvertError : public Exception
{
public:
    using Exception::Exception;
};

// "Range check error".
class RangeError : public Exception
{
public:
    RangeError();
};

// "Assertion failure".
class AssertionFailed : public Exception
{
public:
    AssertionFailed();
};

// A list index outside the list.
class ListError : public Exception
{
public:
    explicit ListError(int index);
};

// An ini file could not be written: "Unable to write to " + path.
class IniFileException : public Exception
{
public:
    using Exception::Exception;
};
