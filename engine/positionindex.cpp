#include "engine/positionindex.h"

#include <algorithm>

namespace engine {

void PositionIndex::Entries::add(const QVariantList &at)
{
    entryOfKey.insert(at.last().toString(), int(keys.size()));
    keys.push_back(at);
}

void PositionIndex::clear()
{
    m_complete = {};
    markStale();
}

void PositionIndex::markStale()
{
    m_fresh = false;
    m_building = {};
}

std::optional<int> PositionIndex::addEntry(Rows &rows)
{
    const auto finish = [this](int count) {
        m_complete = std::move(m_building);
        m_building = {};
        m_fresh = true;
        return count;
    };
    if (m_building.keys.empty()) {
        const auto first = rows.keyAt(0);
        if (!first)
            return finish(0);
        m_building.add(*first);
        return std::nullopt;
    }
    int missing = 0;
    const auto next = rows.skip(m_building.keys.back(), kStep, missing);
    if (!next)
        return finish(int(m_building.keys.size() - 1) * kStep + 1 + kStep - missing);
    m_building.add(*next);
    return std::nullopt;
}

bool PositionIndex::buildingBelow(qlonglong key) const
{
    return m_building.keys.empty() || m_building.keys.back().last().toLongLong() < key;
}

std::optional<QVariantList> PositionIndex::keyOfRow(int start, Rows &rows, bool &exact) const
{
    const size_t entry = size_t(start / kStep);
    // the entries being built are exact; a stale index's place is an estimate
    for (const Entries *index : {m_fresh ? &m_complete : &m_building, &m_complete}) {
        if (entry >= index->keys.size())
            continue;
        exact = index != &m_complete || m_fresh;
        if (start % kStep == 0)
            return index->keys[entry];
        int missing = 0;
        if (auto at = rows.skip(index->keys[entry], start % kStep, missing))
            return at;
    }
    // no entry that far yet: skipping in the database costs the distance, but
    // only the order's own columns are read (an index alone can answer)
    return rows.keyAt(start);
}

std::optional<int> PositionIndex::placeOf(const QVariantList &at, Rows &rows) const
{
    // the distance back to the nearest entry; every kStep-th row is one
    const auto &entries = m_fresh ? m_complete.entryOfKey : m_building.entryOfKey;
    if (const auto it = entries.constFind(at.last().toString()); it != entries.cend())
        return *it * kStep;
    const auto back = rows.keysBefore(at, kStep);
    for (int i = int(back.size()) - 1; i >= 0; --i)
        if (const auto it = entries.constFind(back[i].last().toString()); it != entries.cend())
            return *it * kStep + int(back.size()) - i;
    return std::nullopt;
}

std::optional<int> PositionIndex::lastPlace(Rows &rows) const
{
    if (m_complete.keys.empty())
        return std::nullopt;
    // the rows after the last entry: fewer than an entry, unless many came since
    const int limit = 4 * kStep;
    int missing = 0;
    if (rows.skip(m_complete.keys.back(), limit, missing))
        return std::nullopt;
    return int(m_complete.keys.size() - 1) * kStep + limit - missing;
}

std::optional<std::pair<int, QVariant>> PositionIndex::entryBelow(qlonglong key) const
{
    if (!m_fresh)
        return std::nullopt;
    const auto &keys = m_complete.keys;
    const auto above = std::upper_bound(keys.cbegin(), keys.cend(), key,
                                        [](qlonglong v, const QVariantList &entry) { return v < entry.last().toLongLong(); });
    if (above == keys.cbegin())
        return std::nullopt;
    const auto entry = std::prev(above);
    return std::pair<int, QVariant>{int(entry - keys.cbegin()), entry->last()};
}

} // namespace engine
