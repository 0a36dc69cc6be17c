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
    Q_PROPERTY(bool ShowExcep READ showExcep WRITE setShowExcep)

public:
    explicit ExceptionLogger(QObject *owner = nullptr);

    QString errorLog() const { return m_errorLog; }
    void setErrorLog(const QString &value) { m_errorLog = value; }
    QString userName() const { return m_userName; }
    void setUserName(const QString &value) { m_userName = value; }
    bool showExcep() const { return m_showExcep; }
    void setShowExcep(bool value) { m_showExcep = value; }

    // Writes the record (user line, date and time, message, empty line) to ErrorLog unless it is
    // blank, then shows its message when showExcep is set. A file error raises InOutError.
    void logException(QObject *sender, const Exception &error);

private:
    QString m_errorLog;
    QString m_userName;
    bool m_showExcep = true;
};
