#pragma once
// The statements a row window sends, as text built from its source and its
// condition: keyset pages (the rows before or after a known row's order
// key), counts, probes and finds. Pure text building: nothing is run here.
#include "engine/dialect.h"

#include <QList>
#include <QStringList>
#include <QVariant>
#include <vector>

namespace engine {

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

// A statement, or a condition in one, with the values of its placeholders in order.
struct BoundSql
{
    QString sql;
    QVariantList params;
};

// The rows of a source that meet a condition, as statements.
class KeysetSql
{
public:
    enum class Side { Before, After, From }; // From: the row itself and those after it

    KeysetSql() = default;
    // `prefilter`: a cheap condition that `where` implies, tested before it
    // where rows are scanned (a table's only). `planned`: the server chooses
    // how to find the rows meeting `where` itself; no index is hidden from it.
    KeysetSql(Backend backend, const RowSource &source, const QString &where, const QVariantList &whereParams,
              const QString &prefilter, const QVariantList &prefilterParams, bool planned);

    const RowSource &source() const { return m_source; }
    bool hasCondition() const { return !m_where.isEmpty(); }
    bool keyed() const { return m_source.keyColumn >= 0; }
    // Whether a number key alone orders the rows.
    bool orderedByNumberKey() const;

    // The order's columns (order column, key) of a row.
    QVariantList orderKey(const QVariantList &row) const;
    // The rows before or after a row with order key `at`, as conditions read in that order.
    std::vector<BoundSql> keyset(const QVariantList &at, Side side) const;

    // Rows meeting the condition and `condition`, `limit` from `offset` on.
    // byCondition: found through the condition and then sorted, instead of
    // scanning the order; keysOnly: only the order's columns are read.
    BoundSql rows(const QString &condition, const QVariantList &params, bool descending, int limit, int offset,
                  bool byCondition, bool keysOnly) const;
    // The rows meeting the condition and `range`, counted up to a bound limit `need`.
    BoundSql countUpToBound(const BoundSql &range, int need) const;
    // The rows meeting the condition and `condition`, counted up to `limit`,
    // which is written into the text.
    BoundSql countUpTo(const QString &condition, const QVariantList &params, int limit) const;
    // The rows meeting the condition and `range`.
    BoundSql count(const BoundSql &range = {}) const;
    // The first `limit` rows meeting both conditions among the first
    // `scanned` rows of the order. upToLastKey: up to the last key of those
    // rows, the conditions hidden from every index (for a source ordered by its key).
    BoundSql probe(const QString &condition, const QVariantList &params, int scanned, int limit,
                   bool upToLastKey) const;
    // The highest (or lowest) key of the source, met the condition or not.
    BoundSql keyEnd(bool highest) const;
    // The row with `key`, met the condition or not; `lock` keeps others from
    // changing it until the transaction ends.
    BoundSql rowOfKey(const QVariant &key, bool lock) const;
    // For a source ordered by a number key, with no values of its own in
    // `from` (they would be needed four times): the row with `key` marked 0 with
    // the rows from `entryKey` up to it counted, and up to `beside` rows on
    // each side of it marked 1 (before) and 2 (after), in one statement.
    BoundSql keyWithRows(const QVariant &entryKey, qlonglong key, int beside) const;
    // For a source without a key: the first row meeting the condition and
    // `condition`, with its row number in the source's order last.
    BoundSql firstNumbered(const QString &condition, const QVariantList &params) const;

private:
    QString fromSql(bool scanned) const;
    QString whereSql(const QStringList &extra = {}) const;
    QVariantList whereParams(const QVariantList &extra = {}, bool scanned = false) const;
    QString selectList() const;
    QString orderSql(bool descending, bool unindexed = false) const;
    // Every column, for a result without a key; empty when the rows have an order.
    QString rowOrder() const;
    QString orderKeyList() const;

    Backend m_backend = Backend::SQLite;
    RowSource m_source;
    QString m_where;
    QVariantList m_whereParams;
    QString m_prefilter;
    QVariantList m_prefilterParams;
    bool m_planned = false;
};

} // namespace engine
