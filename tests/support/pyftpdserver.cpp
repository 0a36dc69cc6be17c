// A real FTP server for interoperability tests.
#include "pyftpdserver.h"

#include "testpaths.h"

#include "platform/pumpwait.h"

#include <QFile>

#include <algorithm>

// Runs a Python FTP script as a child process and reads back the commands logged for it. start()
// ends an earlier process, launches the script and waits for "PORT <n>" on its standard output.
// commands() parses the log file anew on each call; clearCommands() leaves that file alone and
// only raises the session number that commands() filters by.
PyFtpServer::~PyFtpServer()
{
    stop();
}

quint16 PyFtpServer::start(const QString &rootDir, const QString &user, const QString &password, const QString &encoding)
{
    stop();
    m_logPath = m_logDir.filePath(QStringLiteral("commands.log"));
    QFile::remove(m_logPath);
    // A threshold kept from the previous run would hide new sessions numbered up to it.
    m_lastClearedSession = 0;
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    QStringList arguments{testsDir() + QStringLiteral("/support/pyftpdserver.py"), rootDir, user, password, m_logPath};
    if (!encoding.isEmpty())
        arguments << encoding;
    m_process.start(systemPython(), arguments);
    QByteArray output;
    pumpUntil([&] {
        output += m_process.readAllStandardOutput();
        return output.contains('\n') || m_process.state() == QProcess::NotRunning;
    }, 15000);
    const QByteArray line = output.left(output.indexOf('\n')).trimmed();
    if (!line.startsWith("PORT ")) {
        m_error = QStringLiteral("pyftpdlib did not start: ") + QString::fromLocal8Bit(m_process.readAllStandardError());
        stop();
        return 0;
    }
    m_port = quint16(line.mid(5).toUInt());
    return m_port;
}

void PyFtpServer::stop()
{
    m_port = 0;
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!pumpUntil([this] { return m_process.state() == QProcess::NotRunning; }, 3000)) {
        m_process.kill();
        pumpUntil([this] { return m_process.state() == QProcess::NotRunning; }, 3000);
    }
}

// The log's lines: "<session>" where a connection began, "<session> <command>" for each command.
QList<std::pair<int, QString>> PyFtpServer::logLines() const
{
    QFile file(m_logPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<std::pair<int, QString>> lines;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype space = line.indexOf(QLatin1Char(' '));
        // "7" has no space, so left(-1) keeps the whole line and gives {7, null}; "7 USER bob"
        // gives {7, "USER bob"}.
        lines.append({line.left(space).toInt(), space < 0 ? QString() : line.mid(space + 1)});
    }
    return lines;
}

QStringList PyFtpServer::commands() const
{
    QStringList commands;
    for (const auto &[session, command] : logLines()) {
        if (session > m_lastClearedSession && !command.isNull())
            commands << command;
    }
    return commands;
}

void PyFtpServer::clearCommands()
{
    // Lines that only open a connection count too: after "1 USER bob" and "2" the threshold is 2,
    // so a later "2 USER bob" stays hidden.
    for (const auto &line : logLines())
        m_lastClearedSession = std::max(m_lastClearedSession, line.first);
}
