// One item of a connection from its first attempt until it arrived or was given up.
#include "itemintransit.h"

namespace {

QString stageName(ItemInTransit::Stage stage)
{
    static const char *const names[] = {"planned", "moving", "moved", "check sent", "confirmed", "placed", "arrived", "given up"};
    return QLatin1String(names[int(stage)]);
}

} // namespace

ItemInTransit::ItemInTransit(const TransferItem &item, const QStringList &leftovers, Trace trace)
    : leftovers(leftovers)
    , m_item(item)
    , m_trace(std::move(trace))
{
    since.start();
}

void ItemInTransit::setStage(Stage next)
{
    const Stage old = std::exchange(m_stage, next);
    if (old != next && m_trace)
        m_trace(QStringLiteral("Stage: %1 -> %2  ").arg(stageName(old), stageName(next)) + m_item.remoteFile);
}
