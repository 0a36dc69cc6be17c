// Closing a TLS data connection after an upload.
#include "lingeringclose.h"

#include <QAbstractSocket>
#include <QSocketNotifier>

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

LingeringClose::LingeringClose(QAbstractSocket *socket, QObject *parent)
    : QObject(parent)
{
    const qintptr descriptor = socket->socketDescriptor();
    if (descriptor < 0)
        return;
    m_descriptor = ::dup(int(descriptor));
    if (m_descriptor < 0)
        return;
    connect(socket, &QAbstractSocket::disconnected, this, &LingeringClose::onSocketClosed);
}

LingeringClose::~LingeringClose()
{
    close();
}

// Qt wrote everything and closed its descriptor: the FIN goes out now, and the reading begins.
void LingeringClose::onSocketClosed()
{
    if (m_descriptor < 0 || m_notifier)
        return;
    ::shutdown(m_descriptor, SHUT_WR);
    m_notifier = new QSocketNotifier(m_descriptor, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &LingeringClose::readAway);
}

void LingeringClose::readAway()
{
    char discard[4096];
    for (;;) {
        const ssize_t n = ::read(m_descriptor, discard, sizeof discard);
        if (n > 0)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;
        close(); // the server closed its side, or the connection broke
        return;
    }
}

void LingeringClose::close()
{
    if (m_notifier) {
        m_notifier->setEnabled(false);
        m_notifier->deleteLater(); // this may run inside its signal
        m_notifier = nullptr;
    }
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
        m_descriptor = -1;
    }
}
