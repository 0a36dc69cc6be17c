// The application object.
#include "application.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <atomic>
#include <cstdio>

namespace {

// Holds the process-wide title, terminating flag, hook and presenter, and carries handlers'
// exceptions around Qt's event dispatch. What a handler throws under deliver() reaches keep(),
// which stores it while a pump runs in that thread and otherwise passes it to handleException() at
// once. processMessages() rethrows the stored exception after its pass; a caller of pumpEvents()
// has to call rethrowKept() itself.
QString g_title;
std::atomic<bool> g_terminated = false;
// Each thread that waits pumps its own events: its depth and what its handlers threw are its own.
thread_local int g_pumpDepth = 0;
thread_local std::exception_ptr g_kept;
Application::ExceptionHook g_hook;
Application::MessagePresenter g_presenter;

QtMessageHandler g_toolkitHandler = nullptr;

void dropToolkitMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtFatalMsg)
        g_toolkitHandler(type, context, message);
}

} // namespace

void Application::silenceToolkitMessages()
{
    // Call this once: a second call would store dropToolkitMessage as its own predecessor, and a
    // fatal message would then recurse.
    g_toolkitHandler = qInstallMessageHandler(dropToolkitMessage);
}

QString Application::title()
{
    return g_title;
}

void Application::setTitle(const QString &title)
{
    g_title = title;
    QCoreApplication::setApplicationName(title);
}

void Application::processMessages()
{
    pumpEvents(QEventLoop::AllEvents);
    rethrowKept();
}

void Application::pumpEvents(QEventLoop::ProcessEventsFlags flags)
{
    ++g_pumpDepth;
    // The guard lowers the depth on every way out; a depth left above zero would make keep() store
    // exceptions that no pump is there to rethrow.
    const auto leave = qScopeGuard([] { --g_pumpDepth; });
    QCoreApplication::processEvents(flags);
    // processEvents() alone leaves deleteLater() objects waiting for the event loop, so a long
    // wait would pile them up.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool Application::terminated()
{
    return g_terminated;
}

void Application::setTerminated(bool terminated)
{
    g_terminated = terminated;
}

void Application::setExceptionHook(ExceptionHook hook)
{
    g_hook = std::move(hook);
}

void Application::handleException(std::exception_ptr error)
{
    // The hook gets a plain Exception with the text only; an InOutError's error code, for example,
    // does not reach it.
    const Exception e(exceptionMessage(error));
    if (g_hook) {
        try {
            g_hook(e);
        } catch (...) {
            // The hook's own failure has nowhere else to go.
            std::fprintf(stderr, "%s\n", qPrintable(exceptionMessage(std::current_exception())));
        }
        return;
    }
    std::fprintf(stderr, "%s\n", e.what());
}

void Application::keep(std::exception_ptr error)
{
    if (g_pumpDepth == 0) {
        handleException(error);
        return;
    }
    // The first failure wins: later ones from the same pass are dropped until rethrowKept() has
    // emptied the slot.
    if (!g_kept)
        g_kept = error;
}

void Application::rethrowKept()
{
    if (!g_kept)
        return;
    // Emptied before the throw, so that the next pass does not raise the same exception again.
    std::exception_ptr error = std::exchange(g_kept, nullptr);
    std::rethrow_exception(error);
}

MessageResult Application::messageBox(const QString &text, MessageIcon icon, MessageButtons buttons)
{
    if (g_presenter)
        return g_presenter(text, icon, buttons);
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    switch (buttons) {
    case MessageButtons::Ok:
        return MessageResult::Ok;
    case MessageButtons::Cancel:
        return MessageResult::Cancel;
    case MessageButtons::YesNo:
        return MessageResult::Yes;
    }
    return MessageResult::Ok;
}

void Application::setMessagePresenter(MessagePresenter presenter)
{
    g_presenter = std::move(presenter);
}
