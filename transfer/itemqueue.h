// The items of a run as its connections take them: in order, each once. Its calls lock, so the
// connections' threads share one queue; a connection that logged in before the items were listed
// waits in take() until they are.
#pragma once

#include "transferitem.h"

#include <QHash>
#include <QList>
#include <QStringList>
#include <condition_variable>
#include <mutex>
#include <optional>

class ItemQueue
{
public:
    // An item and the temporary files of earlier runs that stand for its final path.
    struct Taken
    {
        TransferItem item;
        QStringList leftovers;
    };

    // Starts over, empty, until fill() or close().
    void reset();
    // The run's items and its leftovers by final path, for the connections waiting and to come.
    void fill(const QList<TransferItem> &items, const QHash<QString, QStringList> &leftovers);
    // The next item, once the queue is filled; nothing once all are taken or the queue is closed.
    std::optional<Taken> take();
    // No item is handed out any more: one was given up, the run stops, or it has no items to give.
    void close();
    // Nothing is left to hand out: every item was taken, or the queue is closed.
    bool drained() const;
    // One taken item arrived.
    void arrived();
    bool allArrived() const;
    // The items never taken.
    QList<TransferItem> untaken() const;

private:
    mutable std::mutex m_lock;
    std::condition_variable m_ready; // filled or closed
    QList<TransferItem> m_items;
    QHash<QString, QStringList> m_leftovers;
    qsizetype m_next = 0;
    qsizetype m_arrived = 0;
    bool m_filled = false;
    bool m_closed = false;
};
