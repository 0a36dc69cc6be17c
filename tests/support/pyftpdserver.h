// A real FTP server for interoperability tests: stock pyftpdlib run by Debian's python on 127.0.0.1.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class PyFtpServer
{
public:
    PyFtpServer() = default;
    ~PyFtpServer();
    PyFtpServer(const PyFtpServer &) = delete;
    PyFtpServer &operator=(const PyFtpServer &) = delete;

    // Serves rootDir to user/password, its names on the wire in encoding (a Python codec name;
    // empty: UTF-8); returns the port, 0 when the server did not come up (errorString() says why).
    quint16 start(const QString &rootDir, const QString &user, const QString &password,
                  const QString &encoding = QString());
    void stop();
    quint16 port() const { return m_port; }
    QString errorString() const { return m_error; }

    // Every command line the server received so far, in order ("USER bob", "PASS secret", ...),
    // from the connections it took after the last clearCommands().
    QStringList commands() const;
    // Forgets the commands so far, and those that connections taken before send later.
    void clearCommands();

private:
    QList<std::pair<int, QString>> logLines() const;

    QProcess m_process;
    QTemporaryDir m_logDir;
    QString m_logPath;
    quint16 m_port = 0;
    int m_lastClearedSession = 0;
    QString m_error;
};
