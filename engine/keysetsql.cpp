#include "engine/keysetsql.h"

#include <QRegularExpression>

namespace engine {

namespace {

// Every condition that holds, each in brackets; empty when none.
QString joinedConditions(const QString &where, const QStringList &extra)
{
    QStringList parts;
    if (!where.isEmpty())
        parts << u'(' + where + u')';
    for (const QString &e : extra)
        if (!e.isEmpty())
            parts << u'(' + e + u')';
    return parts.join(QStringLiteral(" AND "));
}

} // namespace

KeysetSql::KeysetSql(Backend backend, const RowSource &source, const QString &where, const QVariantList &whereParams,
                     const QString &prefilter, const QVariantList &prefilterParams, bool planned)
    : m_backend(backend)
    , m_source(source)
    , m_where(where)
    , m_whereParams(whereParams)
    , m_planned(planned)
{
    // only a table's rows are read through a query of their own
    static const QRegularExpression table(QStringLiteral("^\\w+$"));
    if (!prefilter.isEmpty() && table.match(source.from).hasMatch()) {
        m_prefilter = prefilter;
        m_prefilterParams = prefilterParams;
    }
}

bool KeysetSql::orderedByNumberKey() const
{
    return keyed() && m_source.orderColumn < 0 && !m_source.ordered && !m_source.columnIsText.value(m_source.keyColumn);
}

QString KeysetSql::selectList() const
{
    QStringList columns;
    for (int i = 0; i < m_source.columnSql.size(); ++i)
        columns << m_source.readSql(i);
    return columns.join(QStringLiteral(", "));
}

QVariantList KeysetSql::orderKey(const QVariantList &row) const
{
    if (m_source.orderColumn >= 0)
        return {row[m_source.orderColumn], row[m_source.keyColumn]};
    return {row[m_source.keyColumn]};
}

QString KeysetSql::orderKeyList() const
{
    const QString key = m_source.columnSql[m_source.keyColumn];
    return m_source.orderColumn >= 0 ? m_source.columnSql[m_source.orderColumn] + QStringLiteral(", ") + key : key;
}

QString KeysetSql::whereSql(const QStringList &extra) const
{
    const QString conditions = joinedConditions(m_where, extra);
    return conditions.isEmpty() ? QString() : QStringLiteral(" WHERE ") + conditions;
}

// A scan in the order tests each row: the prefilter goes first, in a query
// of its own that the database merges into the statement, so the
// statement's own conditions nest no deeper (SQLite's parser has little room
// left under a folded text's 26 nested calls). A statement that finds its
// rows through an index would only read more with it.
QString KeysetSql::fromSql(bool scanned) const
{
    if (!scanned || m_prefilter.isEmpty())
        return m_source.from;
    return QStringLiteral("(SELECT * FROM %1 WHERE %2) %1").arg(m_source.from, m_prefilter);
}

QVariantList KeysetSql::whereParams(const QVariantList &extra, bool scanned) const
{
    const QVariantList from = scanned && !m_prefilter.isEmpty() ? m_source.fromParams + m_prefilterParams
                                                                : m_source.fromParams;
    return from + m_whereParams + extra;
}

QString KeysetSql::rowOrder() const
{
    // a result without a key is paged by LIMIT/OFFSET: without an order of its
    // own the back end may return the pages in different orders (PostgreSQL does)
    if (m_source.keyColumn >= 0 || m_source.ordered)
        return {};
    QStringList columns;
    for (int i = 0; i < m_source.columnSql.size(); ++i)
        columns << (m_source.columnIsText.value(i) ? dialect::bytewise(m_backend, m_source.columnSql[i])
                                                   : m_source.columnSql[i]);
    return columns.join(QStringLiteral(", "));
}

QString KeysetSql::orderSql(bool descending, bool unindexed) const
{
    if (m_source.keyColumn < 0) {
        const QString order = rowOrder();
        return order.isEmpty() ? QString() : QStringLiteral(" ORDER BY ") + order;
    }
    // A unary plus keeps a number's order but hides its index, so that the
    // database finds the rows through the condition's index and sorts the
    // few it found, instead of scanning the whole order testing each row.
    const auto column = [&](int i) {
        const bool plus = unindexed && !m_planned && !m_source.columnIsText.value(i);
        return plus ? QStringLiteral("+") + m_source.columnSql[i] : m_source.columnSql[i];
    };
    const QString key = column(m_source.keyColumn);
    const QString dir = descending ? QStringLiteral(" DESC") : QString();
    if (m_source.orderColumn < 0)
        return QStringLiteral(" ORDER BY ") + key + dir;
    const QString order = column(m_source.orderColumn);
    // nulls first on both back ends, matching the index
    return QStringLiteral(" ORDER BY %1%2 %3, %4%2")
        .arg(order, dir, descending ? QStringLiteral("NULLS LAST") : QStringLiteral("NULLS FIRST"), key);
}

std::vector<BoundSql> KeysetSql::keyset(const QVariantList &at, Side side) const
{
    const QString k = m_source.columnSql[m_source.keyColumn];
    const bool after = side != Side::Before;
    const QString op = side == Side::Before  ? QStringLiteral("<")
                       : side == Side::After ? QStringLiteral(">")
                                             : QStringLiteral(">=");
    if (m_source.orderColumn < 0)
        return {{k + u' ' + op + QStringLiteral(" ?"), {at[0]}}};
    // nulls of the order column come first; a row comparison never matches them,
    // so they are a range of their own
    const QString o = m_source.columnSql[m_source.orderColumn];
    if (at[0].isNull()) {
        BoundSql nulls{QStringLiteral("%1 IS NULL AND %2 %3 ?").arg(o, k, op), {at[1]}};
        if (after)
            return {nulls, {o + QStringLiteral(" IS NOT NULL"), {}}};
        return {nulls};
    }
    BoundSql values{QStringLiteral("(%1, %2) %3 (?, ?)").arg(o, k, op), {at[0], at[1]}};
    if (after)
        return {values};
    return {{o + QStringLiteral(" IS NULL"), {}}, values};
}

BoundSql KeysetSql::rows(const QString &condition, const QVariantList &params, bool descending, int limit, int offset,
                         bool byCondition, bool keysOnly) const
{
    BoundSql s;
    s.sql = QStringLiteral("SELECT ") + (keysOnly ? orderKeyList() : selectList()) + QStringLiteral(" FROM ")
            + fromSql(!byCondition) + whereSql({condition}) + orderSql(descending, byCondition)
            + QStringLiteral(" LIMIT ? OFFSET ?");
    s.params = whereParams(params, !byCondition);
    s.params << limit << offset;
    return s;
}

BoundSql KeysetSql::countUpToBound(const BoundSql &range, int need) const
{
    return {QStringLiteral("SELECT count(*) FROM (SELECT 1 FROM ") + m_source.from + whereSql({range.sql})
                + QStringLiteral(" LIMIT ?) x"),
            whereParams(range.params) << need};
}

BoundSql KeysetSql::countUpTo(const QString &condition, const QVariantList &params, int limit) const
{
    // the limit is written into the text, not bound: after a few runs
    // PostgreSQL keeps one plan for a prepared statement, and one made for
    // any limit gathered every row meeting the condition before counting
    // the first (8 ms for 129 readers of "zv…" at 1,000,000 readers)
    return {QStringLiteral("SELECT count(*) FROM (SELECT 1 FROM ") + m_source.from + whereSql({condition})
                + QStringLiteral(" LIMIT %1) x").arg(limit),
            whereParams(params)};
}

BoundSql KeysetSql::count(const BoundSql &range) const
{
    return {QStringLiteral("SELECT count(*) FROM ") + m_source.from + whereSql({range.sql}), whereParams(range.params)};
}

BoundSql KeysetSql::probe(const QString &condition, const QVariantList &params, int scanned, int limit,
                          bool upToLastKey) const
{
    BoundSql s;
    if (upToLastKey && m_source.orderColumn < 0) {
        // the scan stops as soon as it has found enough
        QString tested = joinedConditions(m_where, {condition});
        if (tested.isEmpty())
            tested = QStringLiteral("1 = 1");
        const QString k = m_source.columnSql[m_source.keyColumn];
        // (the first rows of the whole source: the prefilter turns most of them away unfolded)
        s.sql = QStringLiteral("SELECT %1 FROM %2 WHERE CASE WHEN %3 THEN 1 END = 1 AND %4 <= "
                               "(SELECT max(%4) FROM (SELECT %4 FROM %5 ORDER BY %4 LIMIT ?) f) ORDER BY %4 LIMIT ?")
                    .arg(selectList(), fromSql(true), tested, k, m_source.from);
        s.params = whereParams(params, true) + m_source.fromParams;
        s.params << scanned << limit;
        return s;
    }
    // the conditions stay outside the limited rows, so no index can take the scan's place
    s.sql = QStringLiteral("SELECT * FROM (SELECT %1 FROM %2%3 LIMIT ?) w%4%3 LIMIT ?")
                .arg(selectList(), m_source.from, orderSql(false), whereSql({condition}));
    s.params = m_source.fromParams;
    s.params << scanned;
    s.params += m_whereParams + params;
    s.params << limit;
    return s;
}

BoundSql KeysetSql::keyEnd(bool highest) const
{
    return {QStringLiteral("SELECT %1(%2) FROM %3")
                .arg(highest ? u"max" : u"min", m_source.columnSql[m_source.keyColumn], m_source.from),
            m_source.fromParams};
}

BoundSql KeysetSql::rowOfKey(const QVariant &key, bool lock) const
{
    QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
                      .arg(selectList(), m_source.from, m_source.columnSql[m_source.keyColumn]);
    if (lock)
        sql += dialect::lockRowsClause(m_backend);
    return {sql, m_source.fromParams + QVariantList{key}};
}

BoundSql KeysetSql::keyWithRows(const QVariant &entryKey, qlonglong key, int beside) const
{
    // The limits are constants: a limit the planner cannot see makes
    // PostgreSQL sort half the table.
    const QString sql =
        QStringLiteral("SELECT 0, (SELECT count(*) FROM %1 WHERE %2 >= ? AND %2 < ?), %3 FROM %1 WHERE %2 = ? "
                       "UNION ALL SELECT * FROM (SELECT 1, 0, %3 FROM %1 WHERE %2 < ? ORDER BY %2 DESC LIMIT ?) b "
                       "UNION ALL SELECT * FROM (SELECT 2, 0, %3 FROM %1 WHERE %2 > ? ORDER BY %2 LIMIT ?) a")
            .arg(m_source.from, m_source.columnSql[m_source.keyColumn], selectList());
    return {sql, {entryKey, key, key, key, beside, key, beside}};
}

BoundSql KeysetSql::firstNumbered(const QString &condition, const QVariantList &params) const
{
    const QString order = rowOrder();
    const QString sql = QStringLiteral("SELECT * FROM (SELECT %1, row_number() OVER (%5) AS engine_rn FROM %2%3) r "
                                       "WHERE %4 ORDER BY engine_rn LIMIT 1")
                            .arg(selectList(), m_source.from, whereSql(), condition,
                                 order.isEmpty() ? QString() : QStringLiteral("ORDER BY ") + order);
    return {sql, whereParams(params)};
}

} // namespace engine
