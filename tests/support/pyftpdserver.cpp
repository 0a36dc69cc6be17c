// A real FTP server for interoperability tests.
#include "pyftpdserver.h"

#include "testpaths.h"

#include "platform/pumpwait.h"

#include <QFile>

PyFtpServer::~PyFtpServer()
{
    stop();
}

quint16 PyFtpServer::start(const QString &rootDir, const QString &user, const QString &password, const QString &encoding)
{
    stop();
    m_logPath = m_logDir.filePath(QStringLiteral("commands.log"));
    QFile::remove(m_logPath);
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

QStringList PyFtpServer::commands() const
{
    QFile file(m_logPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void PyFtpServer::clearCommands()
{
    QFile file(m_logPath);
    file.resize(0);
}
