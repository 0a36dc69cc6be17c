// TAppException: the application's handler for exceptions nothing else caught. It appends a
// short record to a text file and, when asked to, shows the exception.
#pragma once

#include <QObject>
#include <QString>

class Exception;

class TAppException : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString ErrorLog READ ErrorLog WRITE setErrorLog)
    Q_PROPERTY(QString UserName READ UserName WRITE setUserName)
    Q_PROPERTY(bool ShowExcep READ ShowExcep WRITE setShowExcep)

public:
    explicit TAppException(QObject *owner = nullptr);

    QString ErrorLog() const { return m_errorLog; }
    void setErrorLog(const QString &value);
    QString UserName() const { return m_userName; }
    void setUserName(const QString &value);
    bool ShowExcep() const { return m_showExcep; }
    void setShowExcep(bool value);

    // Writes the record (user line, date and time, message, empty line) to ErrorLog unless it is
    // blank, then shows E when ShowExcep is set. A file error raises EInOutError.
    void LogException(QObject *Sender, const Exception &E);

private:
    QString m_errorLog;
    QString m_userName;
    bool m_showExcep = true;
};
