// The items of a run as its connections take them: in order, each once. Its calls lock, so the
// connections' threads share one queue.
#pragma once

#include "transferitem.h"

#include <QHash>
#include <QList>
#include <QStringList>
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

    // Starts over with the run's items and its leftovers by final path.
    void reset(const QList<TransferItem> &items, const QHash<QString, QStringList> &leftovers);
    // The next item; nothing once all are taken or the queue is closed.
    std::optional<Taken> take();
    // No item is handed out any more: one was given up, or the run stops.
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
    QList<TransferItem> m_items;
    QHash<QString, QStringList> m_leftovers;
    qsizetype m_next = 0;
    qsizetype m_arrived = 0;
    bool m_closed = false;
};
