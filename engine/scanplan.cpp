#include "engine/scanplan.h"

#include <algorithm>
#include <cmath>

namespace engine::scanplan {

Plan choose(const dialect::ScanCosts &costs, int limit, const Reads &reads, std::vector<QVariantList> &rows,
            std::optional<int> &count)
{
    // no more rows than wanted (a detail's, say) are sorted at once: a count
    // bounded so is short however the database finds them
    const int few = reads.countUpTo(limit + 1);
    if (few <= limit) {
        count = few;
        return Plan::Sort;
    }
    const auto size = reads.size();
    // counted up to where sorting them would cost as much as scanning to the rows
    const int enough =
        size ? std::max(kCountedAtLeast, int(std::sqrt(limit * double(*size) / costs.sortedRow))) : kSortFew;
    const auto countedPlan = [&] {
        const int counted = reads.countUpTo(enough + 1);
        if (counted > enough)
            return Plan::Scan;
        count = counted;
        return Plan::Sort;
    };
    if (!size || enough <= costs.countedProbes * kProbeRows)
        return countedPlan();
    // a short scan tells the share, and often finds the rows on its way: an
    // index that visits the table for each row it counts, or a long count,
    // costs more than the scan
    rows = reads.probe(limit);
    const int seen = int(rows.size());
    if (seen >= limit)
        return Plan::Scan;
    if (seen < kSeenToScan) {
        // the first rows may not tell the share: counted, as the count stops
        // where they are many; where the count visits the table for each
        // row, only as far as a short scan would go
        if (!costs.countsFar && enough > kProbeRows)
            return Plan::Sort;
        const Plan plan = countedPlan();
        if (plan == Plan::Sort)
            rows.clear();
        return plan;
    }
    const double meeting = double(seen) * *size / kProbeRows;
    const double scanned = double(limit - seen) * kProbeRows / seen;
    return meeting * costs.sortedRow < scanned ? Plan::Sort : Plan::Scan;
}

} // namespace engine::scanplan
