// Process entry: the command line, then the job run. With a display the agent with its window takes
// this process's place; without one the run goes alone on a core application, with no Gui code,
// kept small in memory (platform/processmemory.h).
#include "app/commandline.h"
#include "app/exceptionlogger.h"
#include "app/windowsettings.h"
#include "dialup/rasdefault.h"
#include "platform/application.h"
#include "platform/closingsignals.h"
#include "platform/display.h"
#include "platform/formplacement.h"
#include "platform/languagerange.h"
#include "platform/processmemory.h"
#include "transfer/jobrunner.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace {

// Replaces this process by the agent with its window, which lies beside the real executable;
// returns only when that cannot be started.
void startWindow(char *argv[])
{
    const QString folder = QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).absolutePath();
    const QByteArray program = QFile::encodeName(folder + QStringLiteral("/ftpagent-window"));
    ::execv(program.constData(), argv);
}

// The run without a window keeps what the window would have shown or kept: the message of a
// language beyond the window's, the placement file (the window's first position, never stored for
// a job that hides it) and the exception logger, which records nothing and shows nothing. With no
// window to show, it starts at once and ends as soon as it is done.
int runHeadless(char *argv[], const CommandLine &commandLine)
{
    releaseLoaderTables();
    chooseLeanToolkitDefaults();
    // The command line is the agent's own: Qt gets none of it.
    int qtArgc = 1;
    QCoreApplication app(qtArgc, argv);
    Application::setTitle(QStringLiteral("File Transfer Agent..."));
    ClosingSignals closingSignals;

    JobRunner runner(commandLine.arguments.value(0), {defaultRasLoader(), commandLine.logPath()}, JobRunner::NoDelays);
    QObject::connect(&closingSignals, &ClosingSignals::received, &runner,
                     [&runner](int signalNumber) { runner.stopBySignal(ClosingSignals::name(signalNumber)); });

    FormPlacement placement;
    placement.setIniFileName(QStringLiteral("Pelworth.ini"));
    placement.setIniSection(QStringLiteral("Agent"));
    ExceptionLogger logger;
    logger.setShowsMessage(false);
    Application::setExceptionHook([&logger](const Exception &e) { logger.logException(e); });
    const std::optional<quint8> language = languageArgument(commandLine.arguments);
    if (language && *language >= WindowLanguages)
        showLanguageOutOfRange();

    QPoint position = placement.restore(WindowDesignPosition);
    QObject::connect(&runner, &JobRunner::hideRequested, &runner, [&position] { position.setX(WindowHiddenX); });
    QObject::connect(&runner, &JobRunner::jobLoaded, &runner, [&runner, &placement] {
        if (runner.hideForm())
            placement.setActive(false);
    });
    QObject::connect(&runner, &JobRunner::closeRequested, &runner, [&runner, &placement, &position] {
        placement.save(position);
        runner.close();
    });
    Application::deliver([&runner] { runner.start(); });
    app.exec();
    Application::setExceptionHook(nullptr);
    return int(runner.exitStatus());
}

} // namespace

int main(int argc, char *argv[])
{
    const CommandLine commandLine = parseCommandLine(argc, argv);
    if (commandLine.action != CommandLine::Action::Run)
        return reportCommandLine(commandLine);
    if (!commandLine.headless && displayAvailable())
        startWindow(argv);

    if (qEnvironmentVariableIntValue("FTPAGENT_DEBUG") == 0)
        Application::silenceToolkitMessages();
    endProcess(runHeadless(argv, commandLine));
}
