// The application object: title, one-pass message processing, the terminating flag and the
// exception hook. Qt does not let exceptions cross its event dispatch, so a handler runs inside
// deliver(): what it throws is kept and rethrown by the message pump that delivered it, or handed
// to the exception hook when no pump of ours is running.
#pragma once

#include "agenterror.h"

#include <QEventLoop>
#include <QString>
#include <exception>
#include <functional>
#include <utility>

enum class MessageIcon {
    None,
    Error,
    Information,
    Warning,
    Question,
};

enum class MessageButtons {
    Ok,
    Cancel,
    YesNo,
};

enum class MessageResult {
    Ok,
    Cancel,
    Yes,
    No,
};

class Application
{
public:
    using ExceptionHook = std::function<void(const Exception &)>;
    using MessagePresenter = std::function<MessageResult(const QString &text, MessageIcon icon, MessageButtons buttons)>;

    // Keeps Qt's own warnings and notes off standard error; a fatal message still gets through.
    static void silenceToolkitMessages();

    static QString title();
    static void setTitle(const QString &title);

    // Processes pending events once, then rethrows what a handler threw meanwhile.
    static void processMessages();
    // One pass of our message pump (events by flags, then deferred deletes); a handler's
    // exception is kept meanwhile for rethrowKept().
    static void pumpEvents(QEventLoop::ProcessEventsFlags flags);

    // Set when the main window closes; every wait, in any thread, returns at its next check.
    static bool terminated();
    static void setTerminated(bool terminated);

    static void setExceptionHook(ExceptionHook hook);
    // Hands an exception to the hook (standard error when none is set).
    static void handleException(std::exception_ptr error);

    // Runs a handler; its exception is kept for the running pump or handed to the hook.
    template<typename F>
    static void deliver(F &&handler)
    {
        try {
            std::forward<F>(handler)();
        } catch (...) {
            keep(std::current_exception());
        }
    }
    static void keep(std::exception_ptr error);
    static void rethrowKept();

    // A modal message box. Without a presenter (no display: the run is unattended) the text goes
    // to standard error and the box counts as answered with its default, first button.
    static MessageResult messageBox(const QString &text, MessageIcon icon, MessageButtons buttons);
    static void setMessagePresenter(MessagePresenter presenter);
};
