// The service manager's notification socket: one datagram a message.
#include "servicenotify.h"

#include <QFile>

#include <cstddef>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// "@name" is an abstract socket: its address begins with a NUL byte.
ServiceNotifier::ServiceNotifier()
{
    const QByteArray path = qgetenv("NOTIFY_SOCKET");
    sockaddr_un address{};
    if (path.isEmpty() || (path[0] != '/' && path[0] != '@') || size_t(path.size()) >= sizeof(address.sun_path))
        return;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    if (path[0] == '@')
        address.sun_path[0] = '\0';
    m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    m_address = QByteArray(reinterpret_cast<const char *>(&address), int(offsetof(sockaddr_un, sun_path) + path.size()));
}

ServiceNotifier::~ServiceNotifier()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void ServiceNotifier::status(const QString &text)
{
    if (m_fd < 0)
        return;
    // One line: the manager reads the datagram as newline-separated assignments.
    const QByteArray message = "STATUS=" + text.toUtf8().replace('\n', ' ');
    ::sendto(m_fd, message.constData(), size_t(message.size()), MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr *>(m_address.constData()), socklen_t(m_address.size()));
}
