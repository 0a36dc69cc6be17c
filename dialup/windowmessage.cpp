// Window messages as custom events.
#include "windowmessage.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>

WindowMessageEvent::WindowMessageEvent(int message, quintptr wParam, qintptr lParam)
    : QEvent(QEvent::Type(message)), m_wParam(wParam), m_lParam(lParam)
{
}

int registerWindowMessage(const QString &name)
{
    static QMutex mutex;
    static QHash<QString, int> registered;
    QMutexLocker lock(&mutex);
    // Registered names, like the system's, do not depend on letter case.
    const QString key = name.toCaseFolded();
    auto it = registered.constFind(key);
    if (it != registered.cend())
        return *it;
    const int type = QEvent::registerEventType();
    registered.insert(key, type);
    return type;
}
