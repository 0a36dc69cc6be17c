// TCP keep-alive on the agent's connections: an idle control connection (while a long transfer
// runs) keeps its NAT mapping, and a peer that went away is noticed without any command.
#pragma once

#include <QtGlobal>

// Probes after this many seconds without a packet are unanswered for good.
constexpr int KeepAliveProbes = 4;
// The longest time between two probes.
constexpr int KeepAliveIntervalSeconds = 15;
// The largest idle time the system takes.
constexpr int MaxKeepAliveSeconds = 32767;

// Has the connected socket at descriptor probe its peer once it idled idleSeconds, then every
// KeepAliveIntervalSeconds, or every idleSeconds when that is shorter (an answered probe only counts
// as traffic until the next one is due). 0 sets nothing.
void enableKeepAlive(qintptr descriptor, int idleSeconds);
