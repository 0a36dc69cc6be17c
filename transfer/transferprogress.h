// Percentage of the file in transit, as the progress handlers compute it.
#pragma once

#include <QtGlobal>
#include <optional>

// done ÷ total × 100, truncated toward zero; nothing when total is 0 or the result lies outside 0..100.
std::optional<int> progressPercent(qint64 done, qint64 total);
