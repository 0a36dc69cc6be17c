// ExceptionLogger: the application's handler for uncaught exceptions.
#include "exceptionlogger.h"

#include "platform/agenterror.h"
#include "platform/application.h"
#include "platform/datetimetext.h"
#include "platform/strconv.h"

#include <QFile>

#include <cerrno>
#include <cstdio>

namespace {

void appendRecord(const QString &path, const QByteArray &record)
{
    std::FILE *file = std::fopen(QFile::encodeName(path).constData(), "ab");
    if (!file)
        throw InOutError::fromErrno(errno, path);
    const bool written = std::fwrite(record.constData(), 1, size_t(record.size()), file) == size_t(record.size());
    const int writeError = errno;
    const bool closed = std::fclose(file) == 0;
    if (!written)
        throw InOutError::fromErrno(writeError, path);
    if (!closed)
        throw InOutError::fromErrno(errno, path);
}

} // namespace

ExceptionLogger::ExceptionLogger(QObject *owner)
    : QObject(owner)
{
    m_showExcep = true;
}

void ExceptionLogger::setErrorLog(const QString &value)
{
    if (value != m_errorLog)
        m_errorLog = value;
}

void ExceptionLogger::setUserName(const QString &value)
{
    if (value != m_userName)
        m_userName = value;
}

void ExceptionLogger::setShowExcep(bool value)
{
    if (value != m_showExcep)
        m_showExcep = value;
}

void ExceptionLogger::logException(QObject *sender, const Exception &error)
{
    Q_UNUSED(sender);
    if (!trimControls(m_errorLog).isEmpty()) {
        QString record;
        if (!m_userName.isEmpty())
            record += QStringLiteral("User: ") + m_userName + QStringLiteral("\r\n");
        record += nowText() + QStringLiteral("\r\n");
        record += error.message() + QStringLiteral("\r\n");
        record += QStringLiteral("\r\n");
        // The file is opened under the name as stored, blanks included.
        appendRecord(m_errorLog, record.toLocal8Bit());
    }
    if (m_showExcep)
        Application::messageBox(error.message(), MessageIcon::Error, MessageButtons::Ok);
}
