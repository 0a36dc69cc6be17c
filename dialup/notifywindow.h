// The hidden window that receives the dial notifications and hands each message to a procedure.
#pragma once

#include <QObject>
#include <functional>

struct WindowMessage;

class NotifyWindow : public QObject
{
    Q_OBJECT

public:
    using WindowProc = std::function<void(WindowMessage &)>;
    explicit NotifyWindow(WindowProc proc);

protected:
    bool event(QEvent *event) override;

private:
    WindowProc m_proc;
};
