#pragma once
// A position index: the order key of every kStep-th row of a row window,
// built in small steps. A far jump starts from the entry below its place and
// skips fewer than kStep rows, and a row's place is the distance back to an
// entry, so neither costs more on a larger table. After a change of the data
// the last complete index still serves, its places then estimates, until a
// new one is complete.
#include <QHash>
#include <QVariant>
#include <optional>
#include <vector>

namespace engine {

class PositionIndex
{
public:
    static constexpr int kStep = 1024;

    // What the index reads of the rows, by their order keys (the order's
    // columns: order column, key).
    class Rows
    {
    public:
        virtual ~Rows() = default;
        // The order key of row `n` (0: the first); none past the end.
        virtual std::optional<QVariantList> keyAt(int n) = 0;
        // The order key of the row `n` (>= 1) rows after `from`; none past
        // the end, and then `missing` says how many rows short it fell.
        virtual std::optional<QVariantList> skip(const QVariantList &from, int n, int &missing) = 0;
        // The order keys of the up to `limit` rows just before `at`, in order.
        virtual std::vector<QVariantList> keysBefore(const QVariantList &at, int limit) = 0;
    };

    // Forgets every entry.
    void clear();
    // The data changed: the last complete index gives estimates from now on.
    void markStale();
    // Whether an index built since the data last changed is complete.
    bool fresh() const { return m_fresh; }
    // Rows counted without entries (a condition's) need none until the data changes.
    void markFresh() { m_fresh = true; }

    // Adds one more entry to the index being built; once it is complete,
    // it replaces the last one and the count of rows is returned.
    std::optional<int> addEntry(Rows &rows);
    // Whether the index being built ends below the number key `key`.
    bool buildingBelow(qlonglong key) const;
    // The order key of row `start`, from the nearest entry at or below it
    // where one stands, else counted from the first row; `exact` turns false
    // when a stale index placed it.
    std::optional<QVariantList> keyOfRow(int start, Rows &rows, bool &exact) const;
    // The place of the row with order key `at`, as the distance back to an
    // entry of the index being built (or the fresh one); none when no entry
    // is within kStep rows before it.
    std::optional<int> placeOf(const QVariantList &at, Rows &rows) const;
    // The last row's place from the last entry of the complete index, an
    // estimate when it is stale; none without one, or when many rows came after it.
    std::optional<int> lastPlace(Rows &rows) const;
    // In a fresh index ordered by a number key: the entry at or below `key`,
    // as its number and its key; none below the first entry.
    std::optional<std::pair<int, QVariant>> entryBelow(qlonglong key) const;

private:
    struct Entries
    {
        std::vector<QVariantList> keys; // order keys of rows 0, kStep, 2·kStep, …
        QHash<QString, int> entryOfKey;  // row key text -> entry
        void add(const QVariantList &at);
    };

    Entries m_complete; // the last one completed
    bool m_fresh = false; // no change of the data since it was completed
    Entries m_building;
};

} // namespace engine
