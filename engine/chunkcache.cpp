/*
 * Keeps table rows in a hash of chunks, where a row's position is its chunk number times kRows
 * plus its index. Storing a chunk copies its keys into a plain number list when it can, and the
 * lookups by key go through indexOfKey, which searches that list or else compares the rows
 * themselves. Two rising counters stamp the chunks: one orders them by last use for eviction, the
 * other by storing, so a caller can tell rows stored after a mark it took. Edits to the first
 * chunk take its rows out and store them again, which renews the keys and both stamps.
 */
#include "engine/chunkcache.h"

#include <algorithm>

namespace engine {

namespace {

bool isNumber(const QVariant &key)
{
    return key.typeId() == QMetaType::LongLong || key.typeId() == QMetaType::Int;
}

} // namespace

void ChunkCache::clear()
{
    m_chunks.clear();
    m_starts.clear();
}

void ChunkCache::forget(const std::function<QVariantList(const QVariantList &)> &startOf)
{
    // the places stand, so the starts kept before still hold
    if (m_key >= 0)
        for (auto it = m_chunks.cbegin(); it != m_chunks.cend(); ++it)
            if (!it->rows.empty())
                m_starts.insert(it.key(), {startOf(it->rows.front()), it->exact});
    m_chunks.clear();
}

void ChunkCache::store(int chunk, std::vector<QVariantList> rows, bool exact)
{
    if (m_chunks.size() >= kMaxChunks) {
        auto oldest = m_chunks.begin();
        for (auto it = m_chunks.begin(); it != m_chunks.end(); ++it)
            if (it->used < oldest->used)
                oldest = it;
        m_chunks.erase(oldest);
    }
    if (onStore)
        onStore(rows);
    Chunk &c = m_chunks[chunk];
    c.rows = std::move(rows);
    c.numberKeys.clear();
    // The list is all or nothing: it runs parallel to the rows, so an index in one is valid in the
    // other. A single null or non-number key empties it, and lookups then compare QVariants.
    if (m_key >= 0) {
        c.numberKeys.reserve(c.rows.size());
        for (const QVariantList &row : c.rows) {
            const QVariant &key = row[m_key];
            // A null QVariant can still carry an integer type and would convert to 0, so null is
            // tested apart from the type.
            if (key.isNull() || !isNumber(key)) {
                c.numberKeys.clear();
                break;
            }
            c.numberKeys.push_back(key.toLongLong());
        }
    }
    c.used = ++m_useClock;
    c.stored = ++m_storeClock;
    c.exact = exact;
}

void ChunkCache::dropBeyond(int chunk, bool after)
{
    for (auto it = m_chunks.begin(); it != m_chunks.end();)
        it = (after ? it.key() > chunk : it.key() < chunk) ? m_chunks.erase(it) : std::next(it);
}

void ChunkCache::dropInexact()
{
    for (auto it = m_chunks.begin(); it != m_chunks.end();)
        it = it->exact ? std::next(it) : m_chunks.erase(it);
}

const ChunkCache::Chunk *ChunkCache::find(int chunk) const
{
    const auto it = m_chunks.constFind(chunk);
    return it == m_chunks.cend() ? nullptr : &*it;
}

// Counts as a use even when the index is past the rows; find() leaves the eviction order alone.
const QVariantList *ChunkCache::use(int chunk, size_t index)
{
    auto it = m_chunks.find(chunk);
    if (it == m_chunks.end())
        return nullptr;
    it->used = ++m_useClock;
    return index < it->rows.size() ? &it->rows[index] : nullptr;
}

const ChunkCache::ChunkStart *ChunkCache::start(int chunk) const
{
    const auto it = m_starts.constFind(chunk);
    return it == m_starts.cend() ? nullptr : &*it;
}

bool ChunkCache::holdsAll(int count) const
{
    // For 300 rows this checks chunks 0, 1 and 2, since 2 * 128 = 256 is below 300 and 384 is not.
    // A count of 0 gives true.
    for (int chunk = 0; chunk * kRows < count; ++chunk) {
        const auto it = m_chunks.constFind(chunk);
        if (it == m_chunks.cend() || !it->exact)
            return false;
    }
    return true;
}

int ChunkCache::heldPosition(const QVariant &key) const
{
    if (m_key < 0 || key.isNull())
        return -1;
    for (auto it = m_chunks.cbegin(); it != m_chunks.cend(); ++it) {
        if (!it->exact)
            continue;
        // Index 5 in chunk 2 gives 2 * 128 + 5 = 261.
        if (const int i = indexOfKey(*it, key, 0); i >= 0)
            return it.key() * kRows + i;
    }
    return -1;
}

bool ChunkCache::holdsKey(const QVariant &key) const
{
    if (m_key < 0 || key.isNull())
        return false;
    return std::any_of(m_chunks.cbegin(), m_chunks.cend(),
                       [&](const Chunk &chunk) { return indexOfKey(chunk, key, 0) >= 0; });
}

// Includes chunks at estimated places. A key column must be set, because m_key indexes each row
// directly.
int ChunkCache::countBelow(qlonglong key) const
{
    int below = 0;
    for (const Chunk &chunk : m_chunks)
        for (const QVariantList &held : chunk.rows)
            below += held[m_key].toLongLong() < key ? 1 : 0;
    return below;
}

bool ChunkCache::insertHeld(const QVariantList &row)
{
    const int k = m_key;
    if (k < 0 || heldPosition(row[k]) >= 0)
        return false;
    const qlonglong key = row[k].toLongLong();
    Chunk &chunk = m_chunks[0];
    // Needs rows in ascending key order: 8 goes into 3, 7, 9 at index 2, and a key above all
    // others goes to the end.
    const auto at = std::find_if(chunk.rows.begin(), chunk.rows.end(),
                                 [&](const QVariantList &held) { return held[k].toLongLong() > key; });
    std::vector<QVariantList> rows = std::move(chunk.rows);
    rows.insert(rows.begin() + (at - rows.begin()), row);
    // Copied out first, because store() may erase chunks and overwrites this flag.
    const bool exact = chunk.exact;
    store(0, std::move(rows), exact);
    return true;
}

bool ChunkCache::removeHeld(const QVariant &key)
{
    const int place = heldPosition(key);
    if (place < 0 || place >= kRows)
        return false;
    std::vector<QVariantList> rows = std::move(m_chunks[0].rows);
    rows.erase(rows.begin() + place);
    // The default exact flag fits, since heldPosition() only finds rows in exact chunks.
    store(0, std::move(rows));
    return true;
}

bool ChunkCache::replaceRow(const QVariantList &row)
{
    const int k = m_key;
    bool replaced = false;
    if (k < 0 || row.value(k).isNull())
        return false;
    for (Chunk &chunk : m_chunks)
        for (int i = indexOfKey(chunk, row[k], 0); i >= 0; i = indexOfKey(chunk, row[k], i + 1)) {
            // The key stays equal, so numberKeys still matches; the chunk's stored stamp does not
            // move.
            chunk.rows[i] = row;
            replaced = true;
        }
    return replaced;
}

bool ChunkCache::heldOnlySince(const QVariant &key, quint64 mark) const
{
    if (m_key < 0)
        return true;
    // With a mark of 7 the next chunk stored gets 8 and passes, while a chunk stamped 7 or lower
    // holding the key gives false.
    return std::none_of(m_chunks.cbegin(), m_chunks.cend(),
                        [&](const Chunk &chunk) { return chunk.stored <= mark && indexOfKey(chunk, key, 0) >= 0; });
}

int ChunkCache::indexOfKey(const Chunk &chunk, const QVariant &key, int from) const
{
    if (!chunk.numberKeys.empty() && isNumber(key)) {
        const auto found = std::find(chunk.numberKeys.begin() + from, chunk.numberKeys.end(), key.toLongLong());
        return found == chunk.numberKeys.end() ? -1 : int(found - chunk.numberKeys.begin());
    }
    for (int i = from; i < int(chunk.rows.size()); ++i)
        if (chunk.rows[i][m_key] == key)
            return i;
    return -1;
}

} // namespace engine
