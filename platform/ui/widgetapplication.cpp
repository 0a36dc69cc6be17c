// The widget side of the application object.
#include "widgetapplication.h"

#include "platform/application.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

namespace {

MessageResult presentMessage(const QString &text, MessageIcon icon, MessageButtons buttons)
{
    // The active window becomes the parent, so the box is modal over it; with no active window the
    // box has no parent.
    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(Application::title());
    box.setText(text);
    switch (icon) {
    case MessageIcon::None:
        box.setIcon(QMessageBox::NoIcon);
        break;
    case MessageIcon::Error:
        box.setIcon(QMessageBox::Critical);
        break;
    case MessageIcon::Information:
        box.setIcon(QMessageBox::Information);
        break;
    case MessageIcon::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
    case MessageIcon::Question:
        box.setIcon(QMessageBox::Question);
        break;
    }
    switch (buttons) {
    case MessageButtons::Ok:
        box.setStandardButtons(QMessageBox::Ok);
        box.exec();
        return MessageResult::Ok;
    case MessageButtons::Cancel:
        box.setStandardButtons(QMessageBox::Cancel);
        box.exec();
        return MessageResult::Cancel;
    case MessageButtons::YesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        // Any way of ending the box other than the Yes button counts as No.
        return box.exec() == QMessageBox::Yes ? MessageResult::Yes : MessageResult::No;
    }
    // Reached only if buttons holds none of the listed values.
    return MessageResult::Ok;
}

} // namespace

void WidgetApplication::choosePlatform()
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return;
    const bool x11 = !qEnvironmentVariableIsEmpty("DISPLAY");
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    // Qt itself prefers Wayland only in a Wayland session; each entry is tried in turn.
    QByteArray platforms;
    // With both displays set, Wayland is listed only in a Wayland session, giving
    // "wayland;xcb;offscreen"; in another session the list is "xcb;offscreen". With only
    // WAYLAND_DISPLAY set it is "wayland;offscreen", and the session type does not matter.
    if (wayland && (!x11 || qgetenv("XDG_SESSION_TYPE") == "wayland"))
        platforms += "wayland;";
    if (x11)
        platforms += "xcb;";
    qputenv("QT_QPA_PLATFORM", platforms + "offscreen");
}

bool WidgetApplication::hasDisplay()
{
    // This is the platform Qt really opened, so a fallback to offscreen from choosePlatform's list
    // counts as no display.
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

void WidgetApplication::install()
{
    if (hasDisplay())
        Application::setMessagePresenter(presentMessage);
    // The application title is kept as the application name; show it as the display name too.
    QGuiApplication::setApplicationDisplayName(QCoreApplication::applicationName());
    // The call above covers the name set so far, and this connection covers later changes. With
    // qApp as the context, the connection ends with the application object.
    QObject::connect(qApp, &QCoreApplication::applicationNameChanged, qApp,
                     [] { QGuiApplication::setApplicationDisplayName(QCoreApplication::applicationName()); });
}

void WidgetApplication::minimize()
{
    // The list also holds hidden top-level widgets, which are skipped below.
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        // Adding the flag to the present state keeps the others, so a maximised window is still
        // maximised when restored.
        if (window->isVisible())
            window->setWindowState(window->windowState() | Qt::WindowMinimized);
    }
}
