#pragma once
// The plan for reading the rows that meet a condition: scanning the order
// testing each row, or finding them through the condition's index and
// sorting the few found. Scanning costs about limit / (share of rows meeting
// the conditions) rows, sorting costs the rows meeting them; the share is
// judged by counting through the index or probing the first rows of the
// order, whichever the back end does cheaply (dialect::ScanCosts).
#include "engine/chunkcache.h"
#include "engine/dialect.h"

#include <QVariant>
#include <functional>
#include <optional>
#include <vector>

namespace engine::scanplan {

// A condition that few rows meet finds them through its own index and sorts
// them; scanning the whole order testing each row would cost the table's size.
constexpr int kSortFew = 10000;
// A probe scans this many rows of the order to see how many meet a
// condition; the scan goes on only when at least kSeenToScan of them did, or
// it might scan the whole table.
constexpr int kProbeRows = 1024;
constexpr int kSeenToScan = 2;
// A chunk's rows are counted whatever the source's size.
constexpr int kCountedAtLeast = ChunkCache::kRows;

enum class Plan { Sort, Scan };

// What the choice reads, each when first needed.
struct Reads
{
    // The rows meeting the conditions, counted up to `limit`.
    std::function<int(int limit)> countUpTo;
    // A cheap upper bound of the source's rows; none without one.
    std::function<std::optional<int>()> size;
    // The first `limit` rows meeting the conditions among the first kProbeRows rows of the order.
    std::function<std::vector<QVariantList>(int limit)> probe;
};

// Chooses how to read the first `limit` rows meeting the conditions, by what
// they cost. `rows` gets the first of those rows read on the way (all of
// them when there are `limit`); `count` the number of rows meeting them when
// they were counted.
Plan choose(const dialect::ScanCosts &costs, int limit, const Reads &reads, std::vector<QVariantList> &rows,
            std::optional<int> &count);

} // namespace engine::scanplan
