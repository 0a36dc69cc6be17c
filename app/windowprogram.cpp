// Where ftpagent finds ftpagent-window.
#include "windowprogram.h"

#include <QDir>
#include <QFileInfo>

QStringList windowProgramFolders()
{
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    QStringList folders{QFileInfo(exe).absolutePath(), QStringLiteral(AGENT_PACKAGE_BINDIR)};
    for (const QString &folder : qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        folders << folder;
    return folders;
}

QString findWindowProgram(const QStringList &folders)
{
    for (const QString &folder : folders) {
        const QFileInfo program(QDir(folder).filePath(QStringLiteral("ftpagent-window")));
        if (program.isFile() && program.isExecutable())
            return program.absoluteFilePath();
    }
    return QString();
}
