// Process entry: the command line, then the job run. With a display the agent with its window takes
// this process's place; without one the run goes alone on a core application, with no Gui code,
// kept small in memory (platform/processmemory.h).
#include "app/commandline.h"
#include "app/exceptionlogger.h"
#include "app/terminalprogress.h"
#include "app/windowprogram.h"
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

#include <cerrno>
#include <cstdio>
#include <optional>
#include <unistd.h>

namespace {

// Replaces this process by the agent with its window; returns, saying so on standard error, only
// when none is found or it cannot be started. What it returns is the log's line about it.
QString startWindow(char *argv[])
{
    const QString program = findWindowProgram(windowProgramFolders());
    QString why = QStringLiteral("ftpagent-window not found");
    if (!program.isEmpty()) {
        ::execv(QFile::encodeName(program).constData(), argv);
        why = program + QStringLiteral(" cannot be started: ") + qt_error_string(errno);
    }
    const QString notice = QStringLiteral("Running without a window: ") + why;
    std::fprintf(stderr, "ftpagent: %s\n", qPrintable(notice));
    return notice;
}

// The run without a window keeps what the window would have shown or kept: the message of a
// language beyond the window's, the placement file (the window's first position, never stored for
// a job that hides it) and the exception logger, which records nothing and shows nothing. With no
// window to show, it starts at once and ends as soon as it is done.
int runHeadless(char *argv[], const CommandLine &commandLine, const QString &notice)
{
    releaseLoaderTables();
    chooseLeanToolkitDefaults();
    // The command line is the agent's own: Qt gets none of it.
    int qtArgc = 1;
    QCoreApplication app(qtArgc, argv);
    Application::setTitle(QStringLiteral("File Transfer Agent..."));
    ClosingSignals closingSignals;

    JobRunner runner(commandLine.arguments.value(0), commandLine.services(defaultRasLoader()), JobRunner::NoDelays);
    if (!notice.isEmpty())
        runner.addNotice(notice);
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
    std::optional<TerminalProgress> progress;
    if (TerminalProgress::wanted(commandLine.quiet))
        progress.emplace(runner, stderr);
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
    QString notice;
    if (!commandLine.headless && displayAvailable())
        notice = startWindow(argv);

    if (qEnvironmentVariableIntValue("FTPAGENT_DEBUG") == 0)
        Application::silenceToolkitMessages();
    endProcess(runHeadless(argv, commandLine, notice));
}
