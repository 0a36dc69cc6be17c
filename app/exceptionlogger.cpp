// ExceptionLogger: the application's handler for uncaught exceptions.
#include "exceptionlogger.h"

#include "platform/agenterror.h"
#include "platform/appendfile.h"
#include "platform/application.h"
#include "platform/datetimetext.h"
#include "platform/strconv.h"

ExceptionLogger::ExceptionLogger(QObject *owner)
    : QObject(owner)
{
}

void ExceptionLogger::logException(const Exception &error)
{
    if (!trimControls(m_errorLog).isEmpty()) {
        QString record;
        if (!m_userName.isEmpty())
            record += QStringLiteral("User: ") + m_userName + QStringLiteral("\r\n");
        record += nowText() + QStringLiteral("\r\n");
        record += error.message() + QStringLiteral("\r\n");
        record += QStringLiteral("\r\n");
        // The file is opened under the name as stored, blanks included.
        appendToFile(m_errorLog, record.toLocal8Bit());
    }
    if (m_showsMessage)
        Application::messageBox(error.message(), MessageIcon::Error, MessageButtons::Ok);
}
