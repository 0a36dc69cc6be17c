// Wakes a fast download once for every Batch bytes, in place of once for every packet, and a slow
// one at every packet as before. The socket's low-water mark (SO_RCVLOWAT) is raised while more
// than two batches arrive between two checks, and lowered again at the first check that saw less
// than one: data that trickles in after a fast start (a server that holds its connection open, a
// link that slowed) waits at most two checks, so progress and the time-out still see it.
#pragma once

#include <QTimer>
#include <QtGlobal>

class ReceiveBatching
{
public:
    static constexpr int Batch = 1024 * 1024;
    static constexpr int CheckMs = 20;

    // descriptor: a connected TCP socket that a download reads; it must outlive this object.
    explicit ReceiveBatching(int descriptor);

    // bytes were read from the socket.
    void received(qint64 bytes) { m_received += bytes; }
    // Raises or lowers the mark by what was read since the last check; the timer calls it every
    // CheckMs.
    void check();
    // Whether the socket wakes its reader once for every Batch bytes.
    bool isBatching() const { return m_batching; }

private:
    void setLowWater(int bytes);

    const int m_descriptor;
    QTimer m_check;
    qint64 m_received = 0; // since the last check
    bool m_batching = false;
};
