// Percentage of the file in transit.
#include "transferprogress.h"

#include <cmath>

std::optional<int> progressPercent(qint64 done, qint64 total)
{
    if (total == 0)
        return std::nullopt;
    // 2 of 3 gives 66; 5 of 4 gives 125, which the range check below turns into nothing.
    const double percent = std::trunc(double(done) / double(total) * 100.0);
    if (!(percent >= 0.0 && percent <= 100.0))
        return std::nullopt;
    return int(percent);
}
