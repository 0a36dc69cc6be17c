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

// A file could not be created, opened, read, written or closed.
class EInOutError : public Exception
{
public:
    EInOutError(const QString &message, int errorCode);
    int errorCode() const { return m_errorCode; }

    // The classic message for a system error number: "File not found", "File access denied", ...
    // path tells a missing file from a missing folder.
    static EInOutError fromErrno(int err, const QString &path);

private:
    int m_errorCode;
};

// A text that should have been a number: "'%s' is not a valid integer value".
class EConvertError : public Exception
{
public:
    using Exception::Exception;
};

// "Range check error".
class ERangeError : public Exception
{
public:
    ERangeError();
};

// "Assertion failure".
class EAssertionFailed : public Exception
{
public:
    EAssertionFailed();
};

// A list index outside the list.
class EListError : public Exception
{
public:
    explicit EListError(int index);
};

// An ini file could not be written: "Unable to write to " + path.
class EIniFileException : public Exception
{
public:
    using Exception::Exception;
};
