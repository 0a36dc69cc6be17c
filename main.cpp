// Process entry: the command line, the application, the agent window, the message loop.
#include "app/agentwindow.h"
#include "app/commandline.h"
#include "dialup/rasdefault.h"
#include "platform/application.h"
#include "platform/closingsignals.h"
#include "platform/ui/widgetapplication.h"
#include "transfer/transferlog.h"

#include <QApplication>
#include <QFileInfo>

int main(int argc, char *argv[])
{
    const CommandLine commandLine = parseCommandLine(argc, argv);
    if (commandLine.action != CommandLine::Action::Run)
        return reportCommandLine(commandLine);

    if (qEnvironmentVariableIntValue("FTPAGENT_DEBUG") == 0)
        WidgetApplication::silenceToolkitMessages();
    WidgetApplication::choosePlatform();

    // The command line is the agent's own: Qt gets none of it.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    // The window ends the run itself, also while it is hidden.
    app.setQuitOnLastWindowClosed(false);
    Application::setTitle(QStringLiteral("File Transfer Agent..."));
    WidgetApplication::install();
    ClosingSignals closingSignals;

    const QString logPath = commandLine.logFile.isEmpty() ? TransferLog::defaultPath()
                                                          : QFileInfo(commandLine.logFile).absoluteFilePath();
    AgentWindow window(commandLine.arguments, {defaultRasLoader(), logPath});
    QObject::connect(&closingSignals, &ClosingSignals::received, &window,
                     [&window](int signalNumber) { window.closeBySignal(ClosingSignals::name(signalNumber)); });
    window.show();
    app.exec();
    return int(window.exitStatus());
}
