// Process entry: the application, the agent window, the message loop.
#include "app/agentwindow.h"
#include "dialup/rasdefault.h"
#include "platform/application.h"
#include "platform/ui/widgetapplication.h"
#include "transfer/transferlog.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // Unattended runs have no display: use the offscreen platform instead of failing.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    // The window ends the run itself, also while it is hidden.
    app.setQuitOnLastWindowClosed(false);
    Application::setTitle(QStringLiteral("File Transfer Agent..."));
    WidgetApplication::install();

    AgentWindow window(app.arguments().mid(1), {defaultRasLoader(), TransferLog::besideExecutable()});
    window.show();
    return app.exec();
}
