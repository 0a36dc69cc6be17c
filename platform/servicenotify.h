// The service manager's notification socket ($NOTIFY_SOCKET, set by systemd for its services):
// state lines such as "STATUS=File 2 of 5: b.bin" that "systemctl status" shows. Without the
// variable every call does nothing.
#pragma once

#include <QByteArray>
#include <QString>

class ServiceNotifier
{
public:
    ServiceNotifier();
    ~ServiceNotifier();
    ServiceNotifier(const ServiceNotifier &) = delete;
    ServiceNotifier &operator=(const ServiceNotifier &) = delete;

    // The variable named a socket.
    bool active() const { return m_fd >= 0; }
    // One datagram "STATUS=<text>"; a manager that does not take it is no failure.
    void status(const QString &text);

private:
    int m_fd = -1;
    QByteArray m_address; // sockaddr_un bytes
};
