// The items of a run as its connections take them.
#include "itemqueue.h"

#include <QFileInfo>

void ItemQueue::reset(const QList<TransferItem> &items, const QHash<QString, QStringList> &leftovers)
{
    const std::lock_guard lock(m_lock);
    m_items = items;
    m_leftovers = leftovers;
    m_next = 0;
    m_arrived = 0;
    m_closed = false;
}

std::optional<ItemQueue::Taken> ItemQueue::take()
{
    const std::lock_guard lock(m_lock);
    if (m_closed || m_next >= m_items.size())
        return std::nullopt;
    const TransferItem &item = m_items.at(m_next++);
    const QFileInfo final(item.localFile);
    return Taken{item, m_leftovers.take(final.path() + QLatin1Char('/') + final.fileName())};
}

void ItemQueue::close()
{
    const std::lock_guard lock(m_lock);
    m_closed = true;
}

bool ItemQueue::drained() const
{
    const std::lock_guard lock(m_lock);
    return m_closed || m_next >= m_items.size();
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

bool ItemQueue::allArrived() const
{
    const std::lock_guard lock(m_lock);
    return m_arrived == m_items.size();
}
