// TCP keep-alive.
#include "keepalive.h"

#include <algorithm>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

void enableKeepAlive(qintptr descriptor, int idleSeconds)
{
    if (idleSeconds <= 0 || descriptor < 0)
        return;
    const int fd = int(descriptor);
    const int on = 1;
    // The system refuses a larger idle time, and no result is checked below, so an unclamped value
    // would silently leave the default. With 60, a dead peer is given up after about 60 + 4 * 15 =
    // 120 seconds.
    const int idle = std::min(idleSeconds, MaxKeepAliveSeconds);
    const int interval = std::min(idle, KeepAliveIntervalSeconds);
    const int probes = KeepAliveProbes;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}
