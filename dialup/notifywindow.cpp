// The hidden notify window.
#include "notifywindow.h"

#include "dialupconnection.h"
#include "platform/application.h"
#include "windowmessage.h"

NotifyWindow::NotifyWindow(WindowProc proc)
    : m_proc(std::move(proc))
{
}

bool NotifyWindow::event(QEvent *event)
{
    auto *message = dynamic_cast<WindowMessageEvent *>(event);
    if (!message)
        return QObject::event(event);
    WindowMessage msg;
    msg.message = unsigned(message->type());
    msg.wParam = message->wParam();
    msg.lParam = message->lParam();
    // The procedure may raise: the pump that delivered the message rethrows it.
    Application::deliver([&] { m_proc(msg); });
    return true;
}
