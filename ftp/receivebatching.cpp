#include "receivebatching.h"

#include <sys/socket.h>

ReceiveBatching::ReceiveBatching(int descriptor)
    : m_descriptor(descriptor)
{
    QObject::connect(&m_check, &QTimer::timeout, &m_check, [this] { check(); });
    m_check.start(CheckMs);
}

void ReceiveBatching::check()
{
    if (!m_batching && m_received >= 2 * Batch)
        setLowWater(Batch);
    else if (m_batching && m_received < Batch)
        setLowWater(1);
    m_received = 0;
}

// Lowering the mark wakes the reader at once for what already waits. A system that refuses the
// mark keeps waking the reader at every packet.
void ReceiveBatching::setLowWater(int bytes)
{
    if (::setsockopt(m_descriptor, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes) == 0)
        m_batching = bytes > 1;
}
