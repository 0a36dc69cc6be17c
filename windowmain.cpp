// The agent with its window, which ftpagent starts in its place when there is a display: the
// application, the window and the job run it watches.
#include "app/agentwindow.h"
#include "app/commandline.h"
#include "app/windowsettings.h"
#include "dialup/rasdefault.h"
#include "platform/application.h"
#include "platform/closingsignals.h"
#include "platform/ui/widgetapplication.h"
#include "transfer/jobrunner.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    const CommandLine commandLine = parseCommandLine(argc, argv);
    if (commandLine.action != CommandLine::Action::Run)
        return reportCommandLine(commandLine);

    if (qEnvironmentVariableIntValue("FTPAGENT_DEBUG") == 0)
        Application::silenceToolkitMessages();
    WidgetApplication::choosePlatform();

    // The command line is the agent's own: Qt gets none of it.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    // The run ends the application itself, also while the window is hidden.
    app.setQuitOnLastWindowClosed(false);
    Application::setTitle(QStringLiteral("File Transfer Agent..."));
    WidgetApplication::install();
    ClosingSignals closingSignals;

    JobRunner runner(commandLine.arguments.value(0), commandLine.services(defaultRasLoader()));
    QObject::connect(&closingSignals, &ClosingSignals::received, &runner,
                     [&runner](int signalNumber) { runner.stopBySignal(ClosingSignals::name(signalNumber)); });
    AgentWindow window(runner, languageArgument(commandLine.arguments));
    window.show();
    Application::deliver([&runner] { runner.start(); });
    app.exec();
    return int(runner.exitStatus());
}
