// The transfer log.
#include "transferlog.h"

#include "platform/appendfile.h"
#include "platform/datetimetext.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

TransferLog::TransferLog(const QString &path, const Clock &clock, QObject *parent)
    : QObject(parent)
    , m_path(path)
    , m_clock(clock)
{
}

QString TransferLog::timestamp() const
{
    return dateTimeText(m_clock());
}

void TransferLog::write(const QString &line)
{
    emit lineWritten(line);
    appendToFile(m_path, line.toLocal8Bit() + "\r\n");
}

QString TransferLog::besideExecutable()
{
    const QFileInfo exe(QCoreApplication::applicationFilePath());
    const QString real = exe.canonicalFilePath();
    const QString folder = QFileInfo(real.isEmpty() ? exe.absoluteFilePath() : real).absolutePath();
    return QDir(folder).filePath(QStringLiteral("transfer.log"));
}
