// Runs a command-line tool to its end.
#include "runtool.h"

#include "platform/pumpwait.h"

#include <QProcess>

// Hands the tool its whole input, closes the write channel so that a tool reading to the end can
// finish, and waits in pumpUntil. On failure *error combines the command, the reason and the
// tool's standard error, so error must not be null.
bool runTool(const QString &program, const QStringList &arguments, QString *error, QByteArray *output,
             const QByteArray &input)
{
    QProcess process;
    process.start(program, arguments);
    process.write(input);
    process.closeWriteChannel();
    const bool ended = pumpUntil([&] { return process.state() == QProcess::NotRunning; }, 15000);
    // An exit code of 0 proves little alone: UnknownError is QProcess's initial value, replaced
    // when a start fails or the tool crashes.
    if (ended && process.error() == QProcess::UnknownError && process.exitCode() == 0) {
        if (output)
            *output = process.readAllStandardOutput();
        return true;
    }
    QString reason = QStringLiteral("exit status %1").arg(process.exitCode());
    if (!ended) {
        process.kill();
        reason = QStringLiteral("no end within 15 s");
    } else if (process.error() != QProcess::UnknownError) {
        reason = process.errorString();
    }
    *error = QStringLiteral("%1 %2: %3. %4").arg(program, arguments.join(QLatin1Char(' ')), reason,
                                                QString::fromLocal8Bit(process.readAllStandardError()).trimmed());
    return false;
}
