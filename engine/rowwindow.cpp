#include "engine/rowwindow.h"
#include "engine/database.h"
#include "engine/dialect.h"

#include <algorithm>

namespace engine {

namespace {

constexpr int kMaxChunks = 48; // rows held at most: kChunkRows * kMaxChunks

} // namespace

RowWindow::RowWindow(Database *db)
    : m_db(db)
{
}

void RowWindow::setSource(const RowSource &source, const QString &where, const QVariantList &whereParams)
{
    m_source = source;
    m_where = where;
    m_whereParams = whereParams;
    invalidate();
}

void RowWindow::invalidate()
{
    m_count.reset();
    m_chunks.clear();
}

// ---------------------------------------------------------------- SQL

QString RowWindow::selectList() const
{
    return m_source.columnSql.join(QStringLiteral(", "));
}

QString RowWindow::whereSql(const QStringList &extra) const
{
    QStringList parts;
    if (!m_where.isEmpty())
        parts << u'(' + m_where + u')';
    for (const QString &e : extra)
        parts << u'(' + e + u')';
    return parts.isEmpty() ? QString() : QStringLiteral(" WHERE ") + parts.join(QStringLiteral(" AND "));
}

QVariantList RowWindow::whereParams(const QVariantList &extra) const
{
    return m_source.fromParams + m_whereParams + extra;
}

QString RowWindow::rowOrder() const
{
    // a result without a key is paged by LIMIT/OFFSET: without an order of its
    // own the back end may return the pages in different orders (PostgreSQL does)
    if (m_source.keyColumn >= 0 || m_source.ordered)
        return {};
    QStringList columns;
    for (int i = 0; i < m_source.columnSql.size(); ++i)
        columns << (m_source.columnIsText.value(i) ? dialect::bytewise(m_db->backend(), m_source.columnSql[i])
                                                   : m_source.columnSql[i]);
    return columns.join(QStringLiteral(", "));
}

QString RowWindow::orderSql(bool descending, bool unindexed) const
{
    if (m_source.keyColumn < 0) {
        const QString order = rowOrder();
        return order.isEmpty() ? QString() : QStringLiteral(" ORDER BY ") + order;
    }
    // A unary plus keeps a number's order but hides its index, so that the
    // database finds the rows through the condition's index and sorts the
    // few it found, instead of walking the whole order testing each row.
    const auto column = [&](int i) {
        const bool plus = unindexed && !m_source.columnIsText.value(i);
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

std::vector<RowWindow::Range> RowWindow::keyset(const QVariantList &row, Side side) const
{
    const int key = m_source.keyColumn;
    const int order = m_source.orderColumn;
    const QString k = m_source.columnSql[key];
    const bool after = side == Side::After;
    if (order < 0)
        return {{k + (after ? QStringLiteral(" > ?") : QStringLiteral(" < ?")), {row[key]}}};
    // nulls of the order column come first; a row comparison never matches them,
    // so they are a range of their own
    const QString o = m_source.columnSql[order];
    if (row[order].isNull()) {
        Range nulls{QStringLiteral("%1 IS NULL AND %2 %3 ?").arg(o, k, after ? u">" : u"<"), {row[key]}};
        if (after)
            return {nulls, {o + QStringLiteral(" IS NOT NULL"), {}}};
        return {nulls};
    }
    Range values{QStringLiteral("(%1, %2) %3 (?, ?)").arg(o, k, after ? u">" : u"<"), {row[order], row[key]}};
    if (after)
        return {values};
    return {{o + QStringLiteral(" IS NULL"), {}}, values};
}

std::vector<QVariantList> RowWindow::fetch(const QString &condition, const QVariantList &params, bool descending,
                                           int limit, int offset, bool byCondition)
{
    QString sql = QStringLiteral("SELECT ") + selectList() + QStringLiteral(" FROM ") + m_source.from
                  + whereSql(condition.isEmpty() ? QStringList() : QStringList{condition})
                  + orderSql(descending, byCondition) + QStringLiteral(" LIMIT ? OFFSET ?");
    QVariantList all = whereParams(params);
    all << limit << offset;
    ResultSet result = m_db->select(sql, all);
    std::vector<QVariantList> rows(std::make_move_iterator(result.rows.begin()),
                                   std::make_move_iterator(result.rows.end()));
    if (descending)
        std::reverse(rows.begin(), rows.end());
    return rows;
}

// ---------------------------------------------------------------- reading

std::vector<QVariantList> RowWindow::rowsBeside(const QVariantList &row, Side side, int limit)
{
    std::vector<QVariantList> rows;
    if (limit <= 0)
        return rows;
    auto ranges = keyset(row, side);
    if (side == Side::Before)
        std::reverse(ranges.begin(), ranges.end());
    for (const Range &range : ranges) {
        auto more = fetch(range.sql, range.params, side == Side::Before, limit - int(rows.size()));
        rows.insert(side == Side::Before ? rows.begin() : rows.end(), std::make_move_iterator(more.begin()),
                    std::make_move_iterator(more.end()));
        if (int(rows.size()) >= limit)
            break;
    }
    return rows;
}

std::vector<QVariantList> RowWindow::rowsFrom(int start, int limit)
{
    // skipping rows costs far less when only the order's own columns are read
    // (an index alone can answer); the rows themselves then follow by key
    const QString k = m_source.columnSql[m_source.keyColumn];
    const ResultSet at = m_db->select(QStringLiteral("SELECT ") + k + QStringLiteral(" FROM ") + m_source.from
                                          + whereSql() + orderSql(false) + QStringLiteral(" LIMIT 1 OFFSET ?"),
                                      whereParams({start}));
    if (at.rows.isEmpty())
        return {};
    std::vector<QVariantList> rows = fetch(k + QStringLiteral(" = ?"), {at.rows.front().value(0)}, false, 1);
    if (rows.empty())
        return {};
    auto more = rowsBeside(rows.front(), Side::After, limit - 1);
    rows.insert(rows.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    return rows;
}

void RowWindow::readFirst()
{
    invalidate();
    // the first chunk needs no count: a short one tells it, a full one leaves
    // counting to whoever needs it
    std::vector<QVariantList> rows = fetch(QString(), {}, false, kChunkRows);
    if (int(rows.size()) < kChunkRows)
        m_count = int(rows.size());
    storeChunk(0, std::move(rows));
}

void RowWindow::loadChunk(int chunk)
{
    const int total = count();
    const int start = chunk * kChunkRows;
    const int wanted = std::min(kChunkRows, total - start);
    if (wanted <= 0) {
        storeChunk(chunk, {});
        return;
    }

    std::vector<QVariantList> rows;
    const auto before = m_chunks.constFind(chunk - 1);
    const auto after = m_chunks.constFind(chunk + 1);
    if (!keyed())
        rows = fetch(QString(), {}, false, wanted, start);
    else if (before != m_chunks.cend() && !before->rows.empty())
        rows = rowsBeside(before->rows.back(), Side::After, wanted);
    else if (after != m_chunks.cend() && !after->rows.empty())
        rows = rowsBeside(after->rows.front(), Side::Before, wanted);
    else if (start + wanted == total)
        rows = fetch(QString(), {}, true, wanted); // the last rows, read from the end
    else
        rows = rowsFrom(start, wanted);

    if (int(rows.size()) != wanted) {
        // another workstation changed the table since it was counted: count again
        invalidate();
        const int recount = count();
        rows = fetch(QString(), {}, false, std::max(0, std::min(kChunkRows, recount - start)), start);
    }
    storeChunk(chunk, std::move(rows));
}

bool RowWindow::anchor(int row, const QVariantList &values)
{
    const int chunk = row / kChunkRows;
    const int start = chunk * kChunkRows;
    const int wanted = std::min(kChunkRows, count() - start);
    auto rows = rowsBeside(values, Side::Before, row - start);
    if (int(rows.size()) != row - start)
        return false;
    rows.push_back(values);
    auto tail = rowsBeside(values, Side::After, wanted - int(rows.size()));
    rows.insert(rows.end(), std::make_move_iterator(tail.begin()), std::make_move_iterator(tail.end()));
    if (int(rows.size()) != wanted)
        return false;
    m_chunks.remove(chunk);
    storeChunk(chunk, std::move(rows));
    return true;
}

void RowWindow::storeChunk(int chunk, std::vector<QVariantList> rows)
{
    if (m_chunks.size() >= kMaxChunks) {
        auto oldest = m_chunks.begin();
        for (auto it = m_chunks.begin(); it != m_chunks.end(); ++it)
            if (it->used < oldest->used)
                oldest = it;
        m_chunks.erase(oldest);
    }
    if (onRowsRead)
        onRowsRead(rows);
    Chunk &c = m_chunks[chunk];
    c.rows = std::move(rows);
    c.used = ++m_useClock;
}

bool RowWindow::holds(int row) const
{
    return row >= 0 && m_chunks.contains(row / kChunkRows);
}

const QVariantList *RowWindow::rowAt(int row)
{
    if (row < 0)
        return nullptr;
    const int chunk = row / kChunkRows;
    if (!m_chunks.contains(chunk)) {
        if (chunk == 0 && !m_count)
            readFirst();
        else if (row >= count())
            return nullptr;
        else
            loadChunk(chunk);
    }
    auto it = m_chunks.find(chunk);
    if (it == m_chunks.end())
        return nullptr;
    it->used = ++m_useClock;
    const size_t index = size_t(row - chunk * kChunkRows);
    return index < it->rows.size() ? &it->rows[index] : nullptr;
}

// ---------------------------------------------------------------- counting

int RowWindow::count()
{
    if (!m_count)
        m_count = m_db->scalar(QStringLiteral("SELECT count(*) FROM ") + m_source.from + whereSql(), whereParams())
                      .toInt();
    return *m_count;
}

int RowWindow::positionOf(const QVariantList &row)
{
    const int key = m_source.keyColumn;
    if (key < 0 || row.size() <= key || row[key].isNull())
        return -1;
    const QString countSql = QStringLiteral("SELECT count(*) FROM ") + m_source.from;
    int position = 0;
    for (const Range &range : keyset(row, Side::Before))
        position += m_db->scalar(countSql + whereSql({range.sql}), whereParams(range.params)).toInt();
    return position;
}

bool RowWindow::findFirst(const QString &condition, const QVariantList &params, QVariantList &row, int &position)
{
    if (keyed()) {
        const auto rows = fetch(condition, params, false, 1, 0, true);
        if (rows.empty())
            return false;
        row = rows.front();
        position = kUnknownPosition;
        return true;
    }
    // a query result has no key: number its rows in their own order
    const QString order = rowOrder();
    const QString sql = QStringLiteral("SELECT * FROM (SELECT %1, row_number() OVER (%5) AS engine_rn FROM %2%3) r "
                                       "WHERE %4 ORDER BY engine_rn LIMIT 1")
                            .arg(selectList(), m_source.from, whereSql(), condition,
                                 order.isEmpty() ? QString() : QStringLiteral("ORDER BY ") + order);
    const ResultSet r = m_db->select(sql, whereParams(params));
    if (r.rows.isEmpty())
        return false;
    row = r.rows.first();
    position = row.takeLast().toInt() - 1;
    return true;
}

} // namespace engine
