#pragma once
// The rows a row window holds: chunks of kRows consecutive rows by chunk
// number, the least recently used let go beyond kMaxChunks, and where each
// forgotten chunk began. Pure bookkeeping: it reads nothing from a database.
#include <QHash>
#include <QVariant>
#include <functional>
#include <vector>

namespace engine {

class ChunkCache
{
public:
    static constexpr int kRows = 128;
    static constexpr int kMaxChunks = 48; // rows held at most: kRows * kMaxChunks

    struct Chunk
    {
        std::vector<QVariantList> rows;
        // the rows' keys, where every one is a number: a row named by a store
        // is looked for among every row held, without touching each
        std::vector<qlonglong> numberKeys;
        quint64 used = 0;
        quint64 stored = 0; // when it was stored, by storeMark()
        bool exact = true;  // its rows stand at their true positions
    };
    // The order key of a forgotten chunk's first row.
    struct ChunkStart
    {
        QVariantList at;
        bool exact = true;
    };

    // Called with every chunk's rows as they are stored, before they are kept.
    std::function<void(const std::vector<QVariantList> &)> onStore;

    // The column of each row's unique key; -1 for rows without one.
    void setKeyColumn(int column) { m_key = column; }

    // Forgets every chunk and every chunk start.
    void clear();
    // Forgets the chunks; with keyed rows, keeps where each began as
    // `startOf` its first row.
    void forget(const std::function<QVariantList(const QVariantList &)> &startOf);
    // Keeps `rows` as chunk `chunk`; when full, the least recently used goes first.
    void store(int chunk, std::vector<QVariantList> rows, bool exact = true);
    void remove(int chunk) { m_chunks.remove(chunk); }
    // Lets go of every chunk after `chunk` (or before it).
    void dropBeyond(int chunk, bool after);
    // Lets go of the chunks whose rows stand at estimated places.
    void dropInexact();

    bool contains(int chunk) const { return m_chunks.contains(chunk); }
    // The chunk, or nullptr when not held.
    const Chunk *find(int chunk) const;
    // The row at `index` of a held chunk, which counts as used now; nullptr past its rows.
    const QVariantList *use(int chunk, size_t index);
    // Where a forgotten chunk began, or nullptr.
    const ChunkStart *start(int chunk) const;

    // Whether every one of `count` rows is held at its true place.
    bool holdsAll(int count) const;
    // The position of the row with `key` among the rows held at their true
    // positions; -1 when none of them has it.
    int heldPosition(const QVariant &key) const;
    // Whether a row with `key` is held, at its true place or not.
    bool holdsKey(const QVariant &key) const;
    // Rows held whose number key is below `key`.
    int countBelow(qlonglong key) const;
    // Takes a row into the first chunk in the order of its number key; false
    // (nothing changed) when a row with its key is held.
    bool insertHeld(const QVariantList &row);
    // Lets go of the row with `key` in the first chunk; false when none has it.
    bool removeHeld(const QVariant &key);
    // Puts the row in place of each one held with its key; false when none is held.
    bool replaceRow(const QVariantList &row);
    // Counts every chunk stored: a mark taken before a read tells what it stored.
    quint64 storeMark() const { return m_storeClock; }
    // Whether every row held with `key` was stored after `mark` (or none is held).
    bool heldOnlySince(const QVariant &key, quint64 mark) const;

private:
    // The place in `chunk` of the first row from `from` on with `key`, or -1.
    int indexOfKey(const Chunk &chunk, const QVariant &key, int from) const;

    int m_key = -1;
    QHash<int, Chunk> m_chunks;
    QHash<int, ChunkStart> m_starts;
    quint64 m_useClock = 0;
    quint64 m_storeClock = 0;
};

} // namespace engine
