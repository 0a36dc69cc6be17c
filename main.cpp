// Process entry: the application, the agent window, the message loop.
#include "app/agentwindow.h"
#include "app/commandline.h"
#include "dialup/rasdefault.h"
#include "platform/application.h"
#include "platform/ui/widgetapplication.h"
#include "transfer/transferlog.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    const CommandLine commandLine = parseCommandLine(argc, argv);
    if (commandLine.action != CommandLine::Action::Run)
        return reportCommandLine(commandLine);

    // Unattended runs have no display: use the offscreen platform instead of failing.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    // The command line is the agent's own: Qt gets none of it.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    // The window ends the run itself, also while it is hidden.
    app.setQuitOnLastWindowClosed(false);
    Application::setTitle(QStringLiteral("File Transfer Agent..."));
    WidgetApplication::install();

    AgentWindow window(commandLine.arguments, {defaultRasLoader(), TransferLog::besideExecutable()});
    window.show();
    return app.exec();
}
