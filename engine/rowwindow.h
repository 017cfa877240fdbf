#pragma once
#include <QHash>
#include <QList>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <optional>
#include <vector>

namespace engine {

class Database;

// The rows a dataset reads: a table or a query's result, in an order.
struct RowSource
{
    QString from;                 // a table name or a bracketed query with an alias
    QVariantList fromParams;      // parameters inside `from`
    QStringList columnSql;        // how to refer to each column in SQL
    QStringList columnReadSql;    // how to read a column where not as columnSql (empty: the same)
    QList<bool> columnIsText;
    int keyColumn = -1;           // unique row key, or -1 for a result without one
    int orderColumn = -1;         // optional leading sort column before the key
    bool ordered = false;         // a query text with its own ORDER BY

    QString readSql(int column) const
    {
        const QString read = columnReadSql.value(column);
        return read.isEmpty() ? columnSql[column] : read;
    }
};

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
// The rows meeting a condition are read by walking the order testing each
// row when many meet it, or found through the condition's index and sorted
// when few do; which costs less is judged per back end before the first rows
// are read (SQLite counts through the index, PostgreSQL walks a little way).
// Both give the same rows.
class RowWindow
{
public:
    explicit RowWindow(Database *db);

    // Reads from `source` the rows meeting `where` (empty: all); forgets every
    // row. `equality`: `where` compares one column by '=' alone. `prefilter`:
    // a cheap condition that `where` implies, tested before it.
    void setSource(const RowSource &source, const QString &where, const QVariantList &whereParams,
                   bool equality = false, const QString &prefilter = {}, const QVariantList &prefilterParams = {});
    const RowSource &source() const { return m_source; }
    bool keyed() const { return m_source.keyColumn >= 0; }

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
    bool counted() const { return m_indexFresh; }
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
    quint64 storeMark() const { return m_storeClock; }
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

    static constexpr int kChunkRows = 128;
    static constexpr int kIndexStep = 1024;
    static constexpr int kUnknownPosition = -2;

private:
    struct Chunk
    {
        std::vector<QVariantList> rows;
        // the rows' keys, where every one is a number: a row named by a store
        // is looked for among every row held, without touching each
        std::vector<qlonglong> numberKeys;
        quint64 used = 0;
        quint64 stored = 0; // when it was read, by storeMark()
        bool exact = true; // its rows stand at their true positions
    };
    // The order's columns of a forgotten chunk's first row.
    struct ChunkStart
    {
        QVariantList at;
        bool exact = true;
    };
    // A condition and its parameters; a keyset is one or two of them, in order.
    struct Range
    {
        QString sql;
        QVariantList params;
    };
    enum class Side { Before, After, From }; // From: the row itself and those after it
    // How the rows meeting a condition are read: found through the
    // condition's index and sorted, or by walking the order testing each row.
    enum class Plan { Sort, Scan };

    // The source's rows as a statement reads them. A walk in the order tests
    // each row: `walked` puts the prefilter condition first, in a query of
    // its own that the database merges into the statement, so the
    // statement's own conditions nest no deeper (SQLite's parser has little
    // room left under a folded text's 26 nested calls). A statement that
    // finds its rows through an index would only read more with it.
    QString fromSql(bool walked) const;
    QString whereSql(const QStringList &extra = {}) const;
    QVariantList whereParams(const QVariantList &extra = {}, bool walked = false) const;
    QString selectList() const;
    QString orderSql(bool descending, bool unindexed = false) const;
    // Every column, for a result without a key; empty when the rows have an order.
    QString rowOrder() const;
    // The rows before or after `row` in the order, as ranges read in that order.
    std::vector<Range> keyset(const QVariantList &row, Side side) const;
    // The order's columns (order column, key) of a row.
    QVariantList orderKey(const QVariantList &row) const;
    QString orderKeyList() const;
    std::vector<QVariantList> rowsBeside(const QVariantList &row, Side side, int limit, bool keysOnly = false);
    // The order's columns of the row `n` (>= 1) rows after `from`; none past
    // the end, and then `missing` says how many rows short it fell.
    std::optional<QVariantList> skip(const QVariantList &from, int n, int &missing);
    // Where a far jump starts from: the order's columns of row `start`.
    // `exact` turns false when an older position index placed it.
    std::optional<QVariantList> keyOfRow(int start, bool &exact);
    std::optional<int> estimate();
    // One more entry of the position index being built; false when it is complete.
    bool addIndexEntry();
    // Builds the position index on until it passes the row with the order's columns
    // `at`; false where entries cannot tell that (the position index is then as it was).
    bool buildIndexTo(const QVariantList &at);
    std::vector<QVariantList> rowsFrom(int start, int limit, bool &exact);
    // Finds the row with a number key, ordered by that key alone, with its
    // place from the position index and the rows of its chunk, in one statement; false
    // where that cannot be done (then nothing was read).
    bool findKeyWithRows(const QVariant &key, QVariantList &row, int &position);
    // byCondition: the rows are found through the condition and then sorted.
    std::vector<QVariantList> fetch(const QString &condition, const QVariantList &params, bool descending,
                                    int limit, int offset = 0, bool byCondition = false, bool keysOnly = false);
    // Rows meeting the window's condition and `condition`, counted up to `limit`.
    int countUpTo(const QString &condition, const QVariantList &params, int limit);
    // The first `limit` rows meeting both conditions among the first rows of the order.
    std::vector<QVariantList> probe(const QString &condition, const QVariantList &params, int limit);
    // Chooses how to read the first `limit` rows meeting both conditions, by
    // what they cost. `rows` gets the first of those rows read on the way
    // (all of them when there are `limit`); `count` the number of rows
    // meeting both when they were counted.
    Plan choose(const QString &condition, const QVariantList &params, int limit, std::vector<QVariantList> &rows,
                std::optional<int> &count);
    void loadChunk(int chunk);
    void storeChunk(int chunk, std::vector<QVariantList> rows, bool exact = true);
    // The place in `chunk` of the first row from `from` on with `key`, or -1.
    int indexOfKey(const Chunk &chunk, const QVariant &key, int from) const;

    Database *m_db;
    RowSource m_source;
    QString m_where;
    QVariantList m_whereParams;
    QString m_prefilter;
    QVariantList m_prefilterParams;
    std::optional<int> m_count;
    std::optional<int> m_estimate;    // -1: no cheap bound
    bool m_sorted = false;            // the condition's rows are read through its index (Plan::Sort)
    bool m_fewBefore = false;         // ... and at the last readFirst they fitted in one chunk
    bool m_planned = false;           // the server plans an equality itself (see setSource)
    struct PositionIndex
    {
        std::vector<QVariantList> entries; // order's columns of rows 0, kIndexStep, 2·kIndexStep, …
        QHash<QString, int> entryOfKey;   // key text -> entry
        void add(const QVariantList &at);
    };
    PositionIndex m_index;            // the last one completed
    bool m_indexFresh = false; // no change of the data since it was completed
    PositionIndex m_building;
    QHash<int, Chunk> m_chunks;
    QHash<int, ChunkStart> m_starts;
    quint64 m_useClock = 0;
    quint64 m_storeClock = 0;
};

} // namespace engine
