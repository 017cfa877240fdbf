#pragma once
#include "engine/chunkcache.h"
#include "engine/keysetsql.h"
#include "engine/positionindex.h"
#include "engine/scanplan.h"

#include <QList>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <optional>
#include <vector>

namespace engine {

class Database;

// A window onto the rows of a source that meet a condition: the rows are read
// a chunk at a time, by keyset from a neighbouring chunk wherever one is held,
// and only a bounded number of chunks is kept, whatever the size of the
// table. Positions are from 0 in the source's order (nulls of the order
// column first, then the key). Every call may throw Error from the database.
//
// Nothing waits for an exact count: a table without a condition is first
// shown with an upper bound read from its key's two ends, reading on past the
// last row finds the end, and the count itself comes from a position index built in
// small steps (buildPositionIndex) that keeps the order's key of every kIndexStep-th row.
// A far jump starts from the entry below its place and skips fewer than kIndexStep
// rows, and a row's position is the distance back to an entry, so neither costs
// more on a larger table. After a change of the data the old position index still
// serves far jumps, whose positions are then estimates, until a new one is
// built; rows read on from a neighbour are checked against the chunk beyond,
// and chunks placed by the old position index that disagree are dropped, so rows are
// never shown twice or skipped.
//
// The rows meeting a condition are read by scanning the order testing each
// row when many meet it, or found through the condition's index and sorted
// when few do; which costs less is judged per back end before the first rows
// are read (SQLite counts through the index, PostgreSQL scans a little way).
// Both give the same rows.
//
// It composes the chunk cache (engine/chunkcache.h), the statements
// (engine/keysetsql.h), the position index (engine/positionindex.h) and the
// plan choice (engine/scanplan.h); it sends the statements and keeps the count.
class RowWindow : private PositionIndex::Rows
{
public:
    explicit RowWindow(Database *db);

    // Reads from `source` the rows meeting `where` (empty: all); forgets every
    // row. `equality`: `where` compares one column by '=' alone. `prefilter`:
    // a cheap condition that `where` implies, tested before it.
    void setSource(const RowSource &source, const QString &where, const QVariantList &whereParams,
                   bool equality = false, const QString &prefilter = {}, const QVariantList &prefilterParams = {});
    const RowSource &source() const { return m_sql.source(); }
    bool keyed() const { return m_sql.keyed(); }

    // Forgets the rows and the count: they are read again when asked for.
    void invalidate();
    // Forgets the rows read, keeping the count and where each chunk read
    // started: rows that only changed their values are read again from there.
    void forgetRows();

    // The row at a position, read when not held; nullptr past the end.
    const QVariantList *rowAt(int row);
    // Reads the first chunk again without counting (a short one tells the count).
    void readFirst();
    // The last row's place without counting every row: from the last entry of
    // the newest position index, an estimate after a change; none without a position index.
    std::optional<int> lastPlace();
    // Rows meeting the condition, counted by the database when not yet known.
    int count();
    std::optional<int> knownCount() const { return m_count; }
    // The count when known, or else an upper bound when one is cheap, or else the count.
    int shownCount();
    bool isEmpty();
    // Whether shownCount() answers without counting every row.
    bool cheapCount() { return m_count || estimate(); }
    // Builds the position index for about `budgetMs`; true once it is complete and the count known.
    bool buildPositionIndex(int budgetMs);
    // Whether a position index built since the data last changed is complete.
    bool counted() const { return m_positions.fresh(); }
    // Whether the chunk holding a position is in memory.
    bool holds(int row) const;
    // Whether every row meeting the condition is in memory at its true place
    // (a detail's few rows, say).
    bool holdsAll() const;
    // The position of the row with `key` among the rows held at their true
    // positions; -1 when none of them has it.
    int heldPosition(const QVariant &key) const;
    // Whether a row with `key` is in memory, at its true place or not.
    bool holdsKey(const QVariant &key) const;
    // Takes in a row just stored by this program where every row is held
    // in one chunk, ordered by a number key alone; false (nothing changed)
    // anywhere else, or when a row with its key is held.
    bool insertHeld(const QVariantList &row);
    // Lets go of the row with `key`, just stored as gone by this program,
    // where every row is held in one chunk; true also when none has the key.
    bool removeHeld(const QVariant &key);
    // Counts every chunk read: a mark taken before a read tells what it read.
    quint64 storeMark() const { return m_cache.storeMark(); }
    // Whether every row held with `key` was read after `mark` (or none is held).
    bool heldOnlySince(const QVariant &key, quint64 mark) const;
    // Puts the row in place of the one held with its key; false when none is
    // held. Only for values that move no row: the order and the condition stand.
    bool replaceRow(const QVariantList &row);
    // Position of a row found by key: rows before it in the order; -1 without a key.
    int positionOf(const QVariantList &row);
    // Makes the chunk around `row` from a row known to stand there; false when
    // the rows around it do not fill the chunk as counted.
    bool anchor(int row, const QVariantList &values);

    // The row with `key` as the database holds it now, met the condition or
    // not; none when it is gone. `lock` keeps others from changing it until
    // the transaction ends (on a server; a local file is locked whole).
    std::optional<QVariantList> rowOfKey(const QVariant &key, bool lock = false);

    // The first row in the order that also meets `condition`; its position is
    // known only for a result without a key (-2 otherwise). `onKey`: the
    // condition is on the key column.
    bool findFirst(const QString &condition, const QVariantList &params, QVariantList &row, int &position,
                   bool onKey = false);

    // Called with every chunk read, before it is kept (looked-up texts read ahead).
    std::function<void(const std::vector<QVariantList> &)> onRowsRead;

    static constexpr int kChunkRows = ChunkCache::kRows;
    static constexpr int kIndexStep = PositionIndex::kStep;
    static constexpr int kUnknownPosition = -2;

private:
    using Side = KeysetSql::Side;
    using Plan = scanplan::Plan;

    // The order keys the position index reads.
    std::optional<QVariantList> keyAt(int n) override;
    std::optional<QVariantList> skip(const QVariantList &from, int n, int &missing) override;
    std::vector<QVariantList> keysBefore(const QVariantList &at, int limit) override;

    std::vector<QVariantList> select(const BoundSql &statement);
    std::vector<QVariantList> rowsBeside(const QVariantList &row, Side side, int limit, bool keysOnly = false);
    std::optional<int> estimate();
    // One more entry of the position index being built; false when it is complete.
    bool addIndexEntry();
    // Builds the position index on until it passes the row with the order key
    // `at`; false where entries cannot tell that (the position index is then as it was).
    bool buildIndexTo(const QVariantList &at);
    // The rows from `start` on, from the order key standing there; `exact`
    // turns false when an older position index placed it.
    std::vector<QVariantList> rowsFrom(int start, int limit, bool &exact);
    // Finds the row with a number key, ordered by that key alone, with its
    // place from the position index and the rows of its chunk, in one statement; false
    // where that cannot be done (then nothing was read).
    bool findKeyWithRows(const QVariant &key, QVariantList &row, int &position);
    // Keeps the rows found around the row at `position` as its chunk and,
    // where they reach, a neighbouring one; false when they do not fill the
    // chunk as counted.
    bool keepFound(int position, const QVariantList &row, const std::vector<QVariantList> &before,
                   const std::vector<QVariantList> &after);
    // byCondition: the rows are found through the condition and then sorted.
    std::vector<QVariantList> fetch(const QString &condition, const QVariantList &params, bool descending,
                                    int limit, int offset = 0, bool byCondition = false, bool keysOnly = false);
    // Chooses how to read the first `limit` rows meeting the window's
    // condition and `condition` (see scanplan::choose).
    Plan choose(const QString &condition, const QVariantList &params, int limit, std::vector<QVariantList> &rows,
                std::optional<int> &count);
    void loadChunk(int chunk);
    dialect::ScanCosts costs() const;

    Database *m_db;
    KeysetSql m_sql;
    std::optional<int> m_count;
    std::optional<int> m_estimate;    // -1: no cheap bound
    bool m_sorted = false;            // the condition's rows are read through its index (Plan::Sort)
    bool m_fewBefore = false;         // ... and at the last readFirst they fitted in one chunk
    bool m_planned = false;           // the server plans an equality itself (see setSource)
    PositionIndex m_positions;
    ChunkCache m_cache;
};

} // namespace engine
