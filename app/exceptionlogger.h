// ExceptionLogger: the application's handler for exceptions nothing else caught. It appends a
// short record to a text file and, when asked to, shows the exception.
#pragma once

#include <QObject>
#include <QString>

class Exception;

class ExceptionLogger : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString ErrorLog READ errorLog WRITE setErrorLog)
    Q_PROPERTY(QString UserName READ userName WRITE setUserName)
    Q_PROPERTY(bool ShowExcep READ showsMessage WRITE setShowsMessage)

public:
    explicit ExceptionLogger(QObject *owner = nullptr);

    QString errorLog() const { return m_errorLog; }
    void setErrorLog(const QString &value) { m_errorLog = value; }
    QString userName() const { return m_userName; }
    void setUserName(const QString &value) { m_userName = value; }
    // Whether an exception is also shown in a message box.
    bool showsMessage() const { return m_showsMessage; }
    void setShowsMessage(bool value) { m_showsMessage = value; }

    // Writes the record (user line, date and time, message, empty line) to ErrorLog unless it is
    // blank, then shows its message when showsMessage is set. A file error raises InOutError.
    void logException(const Exception &error);

private:
    QString m_errorLog;
    QString m_userName;
    bool m_showsMessage = true;
};
