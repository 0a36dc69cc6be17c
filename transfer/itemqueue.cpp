// The items of a run as its connections take them.
#include "itemqueue.h"

#include <QFileInfo>

// Back to the unfilled state: take() blocks again until fill() or close().
void ItemQueue::reset()
{
    const std::lock_guard lock(m_lock);
    m_items.clear();
    m_leftovers.clear();
    m_next = 0;
    m_arrived = 0;
    m_filled = false;
    m_closed = false;
}

void ItemQueue::fill(const QList<TransferItem> &items, const QHash<QString, QStringList> &leftovers)
{
    {
        const std::lock_guard lock(m_lock);
        m_items = items;
        m_leftovers = leftovers;
        m_filled = true;
    }
    // Notified after the lock is released, so that woken threads need not wait for it; all are
    // woken, as several may be waiting in take().
    m_ready.notify_all();
}

std::optional<ItemQueue::Taken> ItemQueue::take()
{
    std::unique_lock lock(m_lock);
    // The condition also covers a fill() or close() that came before the wait.
    m_ready.wait(lock, [this] { return m_filled || m_closed; });
    if (m_closed || m_next >= m_items.size())
        return std::nullopt;
    const TransferItem &item = m_items.at(m_next++);
    const QFileInfo final(item.localFile);
    // The key is folder, slash and name, so "a.txt" is looked up as "./a.txt". Taking removes the
    // entry; an unknown key gives an empty list.
    return Taken{item, m_leftovers.take(final.path() + QLatin1Char('/') + final.fileName())};
}

void ItemQueue::close()
{
    {
        const std::lock_guard lock(m_lock);
        m_closed = true;
    }
    m_ready.notify_all();
}

// An unfilled queue is not drained, though it holds nothing; a closed one is, whatever remains.
bool ItemQueue::drained() const
{
    const std::lock_guard lock(m_lock);
    return m_closed || (m_filled && m_next >= m_items.size());
}

void ItemQueue::arrived()
{
    const std::lock_guard lock(m_lock);
    ++m_arrived;
}

QList<TransferItem> ItemQueue::untaken() const
{
    const std::lock_guard lock(m_lock);
    return m_items.mid(m_next);
}

// Measured against the whole list, untaken items included; an empty list counts as arrived.
bool ItemQueue::allArrived() const
{
    const std::lock_guard lock(m_lock);
    return m_arrived == m_items.size();
}
