// Window messages between the dial-up component and its notify window: custom events whose
// type stands for the message number, and registered message names.
#pragma once

#include <QEvent>
#include <QString>

// A message posted to a window, with its two parameters.
class WindowMessageEvent : public QEvent
{
public:
    WindowMessageEvent(int message, quintptr wParam, qintptr lParam);
    quintptr wParam() const { return m_wParam; }
    qintptr lParam() const { return m_lParam; }

private:
    quintptr m_wParam;
    qintptr m_lParam;
};

// The message number registered for a name: one event type per name and process.
int registerWindowMessage(const QString &name);
