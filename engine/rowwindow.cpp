#include "engine/rowwindow.h"
#include "engine/database.h"
#include "engine/dialect.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <algorithm>
#include <climits>
#include <cmath>

namespace engine {

namespace {

constexpr int kMaxChunks = 48; // rows held at most: kChunkRows * kMaxChunks
// A condition that few rows meet finds them through its own index and sorts
// them; walking the whole order testing each row would cost the table's size.
constexpr int kSortFew = 10000;
// A row found through a condition's index and sorted, in rows walked in the
// order testing the condition, as measured with the folded-text indexes at
// 100,000 and 1,000,000 rows: SQLite reads the key from the index entry but
// tests a folded text slowly; PostgreSQL visits the table for each row found.
double sortCostInScannedRows(Backend backend)
{
    return backend == Backend::PostgreSQL ? 4.0 : 0.1;
}

// A probe walks this many rows of the order to see how many meet a
// condition; the walk goes on only when at least kSeenToScan of them did, or
// it might walk the whole table.
constexpr int kProbeRows = 1024;
constexpr int kSeenToScan = 2;
// SQLite counts index entries about sixteen times faster than it tests a
// folded text (0.06-0.25 us against 2-3.4 us, at 100,000 and 1,000,000
// readers): up to this count counting is the cheaper judge.
constexpr int kCountedCheaply = 16 * kProbeRows;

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

RowWindow::RowWindow(Database *db)
    : m_db(db)
{
}

void RowWindow::setSource(const RowSource &source, const QString &where, const QVariantList &whereParams, bool equality,
                          const QString &prefilter, const QVariantList &prefilterParams)
{
    // PostgreSQL's statistics tell how many rows equal a value, and an index
    // that ends with the key gives them in its order: its planner chooses
    // better than a probe, which cannot tell a frequent value from a rare one
    m_planned = equality && m_db->backend() == Backend::PostgreSQL;
    // another condition on the same rows keeps their bound: only a change of
    // the data (invalidate) can move it
    const bool sameRows = source.from == m_source.from && source.fromParams == m_source.fromParams
                          && source.keyColumn == m_source.keyColumn && source.columnSql == m_source.columnSql;
    const std::optional<int> bound = sameRows ? m_estimate : std::nullopt;
    m_source = source;
    m_where = where;
    m_whereParams = whereParams;
    // only a table's rows are read through a query of their own
    static const QRegularExpression table(QStringLiteral("^\\w+$"));
    const bool narrowed = !prefilter.isEmpty() && table.match(source.from).hasMatch();
    m_prefilter = narrowed ? prefilter : QString();
    m_prefilterParams = narrowed ? prefilterParams : QVariantList();
    m_sorted = false;
    m_fewBefore = false;
    invalidate();
    m_estimate = bound;
    m_index = {};
}

void RowWindow::invalidate()
{
    m_count.reset();
    m_estimate.reset();
    m_chunks.clear();
    m_starts.clear();
    m_indexFresh = false;
    m_building = {};
}

void RowWindow::forgetRows()
{
    // a far chunk found again from its own first row, not counted to from
    // the first row of all (the desk's books list after each loan); the
    // places stand, so the starts kept before still hold
    if (keyed())
        for (auto it = m_chunks.cbegin(); it != m_chunks.cend(); ++it)
            if (!it->rows.empty())
                m_starts.insert(it.key(), {orderKey(it->rows.front()), it->exact});
    m_chunks.clear();
}

void RowWindow::PositionIndex::add(const QVariantList &at)
{
    entryOfKey.insert(at.last().toString(), int(entries.size()));
    entries.push_back(at);
}

// ---------------------------------------------------------------- SQL

QString RowWindow::selectList() const
{
    QStringList columns;
    for (int i = 0; i < m_source.columnSql.size(); ++i)
        columns << m_source.readSql(i);
    return columns.join(QStringLiteral(", "));
}

QVariantList RowWindow::orderKey(const QVariantList &row) const
{
    if (m_source.orderColumn >= 0)
        return {row[m_source.orderColumn], row[m_source.keyColumn]};
    return {row[m_source.keyColumn]};
}

QString RowWindow::orderKeyList() const
{
    const QString key = m_source.columnSql[m_source.keyColumn];
    return m_source.orderColumn >= 0 ? m_source.columnSql[m_source.orderColumn] + QStringLiteral(", ") + key : key;
}

QString RowWindow::whereSql(const QStringList &extra) const
{
    const QString conditions = joinedConditions(m_where, extra);
    return conditions.isEmpty() ? QString() : QStringLiteral(" WHERE ") + conditions;
}

QString RowWindow::fromSql(bool walked) const
{
    if (!walked || m_prefilter.isEmpty())
        return m_source.from;
    return QStringLiteral("(SELECT * FROM %1 WHERE %2) %1").arg(m_source.from, m_prefilter);
}

QVariantList RowWindow::whereParams(const QVariantList &extra, bool walked) const
{
    const QVariantList from = walked && !m_prefilter.isEmpty() ? m_source.fromParams + m_prefilterParams
                                                               : m_source.fromParams;
    return from + m_whereParams + extra;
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

std::vector<RowWindow::Range> RowWindow::keyset(const QVariantList &at, Side side) const
{
    const QString k = m_source.columnSql[m_source.keyColumn];
    const bool after = side != Side::Before;
    const QString op = side == Side::Before ? QStringLiteral("<") : side == Side::After ? QStringLiteral(">") : QStringLiteral(">=");
    if (m_source.orderColumn < 0)
        return {{k + u' ' + op + QStringLiteral(" ?"), {at[0]}}};
    // nulls of the order column come first; a row comparison never matches them,
    // so they are a range of their own
    const QString o = m_source.columnSql[m_source.orderColumn];
    if (at[0].isNull()) {
        Range nulls{QStringLiteral("%1 IS NULL AND %2 %3 ?").arg(o, k, op), {at[1]}};
        if (after)
            return {nulls, {o + QStringLiteral(" IS NOT NULL"), {}}};
        return {nulls};
    }
    Range values{QStringLiteral("(%1, %2) %3 (?, ?)").arg(o, k, op), {at[0], at[1]}};
    if (after)
        return {values};
    return {{o + QStringLiteral(" IS NULL"), {}}, values};
}

std::vector<QVariantList> RowWindow::fetch(const QString &condition, const QVariantList &params, bool descending,
                                           int limit, int offset, bool byCondition, bool keysOnly)
{
    if (m_sorted || (!m_where.isEmpty() && m_count && *m_count <= kSortFew))
        byCondition = true;
    QString sql = QStringLiteral("SELECT ") + (keysOnly ? orderKeyList() : selectList()) + QStringLiteral(" FROM ")
                  + fromSql(!byCondition) + whereSql({condition}) + orderSql(descending, byCondition)
                  + QStringLiteral(" LIMIT ? OFFSET ?");
    QVariantList all = whereParams(params, !byCondition);
    all << limit << offset;
    ResultSet result = m_db->select(sql, all);
    std::vector<QVariantList> rows(std::make_move_iterator(result.rows.begin()),
                                   std::make_move_iterator(result.rows.end()));
    if (descending)
        std::reverse(rows.begin(), rows.end());
    return rows;
}

// ---------------------------------------------------------------- reading

std::vector<QVariantList> RowWindow::rowsBeside(const QVariantList &at, Side side, int limit, bool keysOnly)
{
    std::vector<QVariantList> rows;
    if (limit <= 0)
        return rows;
    auto ranges = keyset(at, side);
    if (side == Side::Before)
        std::reverse(ranges.begin(), ranges.end());
    for (const Range &range : ranges) {
        auto more = fetch(range.sql, range.params, side == Side::Before, limit - int(rows.size()), 0, false, keysOnly);
        rows.insert(side == Side::Before ? rows.begin() : rows.end(), std::make_move_iterator(more.begin()),
                    std::make_move_iterator(more.end()));
        if (int(rows.size()) >= limit)
            break;
    }
    return rows;
}

std::optional<QVariantList> RowWindow::skip(const QVariantList &from, int n, int &missing)
{
    int need = n;
    for (const Range &range : keyset(from, Side::After)) {
        const auto rows = fetch(range.sql, range.params, false, 1, need - 1, false, true);
        if (!rows.empty())
            return rows.front();
        const QString sql = QStringLiteral("SELECT count(*) FROM (SELECT 1 FROM ") + m_source.from
                            + whereSql({range.sql}) + QStringLiteral(" LIMIT ?) x");
        need -= m_db->scalar(sql, whereParams(range.params) << need).toInt();
    }
    missing = need;
    return std::nullopt;
}

std::optional<QVariantList> RowWindow::keyOfRow(int start, bool &exact)
{
    const size_t entry = size_t(start / kIndexStep);
    // the entries being built are exact; an older position index's place is an estimate
    for (const PositionIndex *index : {m_indexFresh ? &m_index : &m_building, &m_index}) {
        if (entry >= index->entries.size())
            continue;
        exact = index != &m_index || m_indexFresh;
        if (start % kIndexStep == 0)
            return index->entries[entry];
        int missing = 0;
        if (auto at = skip(index->entries[entry], start % kIndexStep, missing))
            return at;
    }
    // no position index that far yet: skipping in the database costs the distance, but
    // only the order's own columns are read (an index alone can answer)
    const auto rows = fetch(QString(), {}, false, 1, start, false, true);
    if (rows.empty())
        return std::nullopt;
    return rows.front();
}

std::vector<QVariantList> RowWindow::rowsFrom(int start, int limit, bool &exact)
{
    const auto at = keyOfRow(start, exact);
    if (!at)
        return {};
    // the row it stands on and those after it, in one reading; gone meanwhile, nothing stands there
    std::vector<QVariantList> rows = rowsBeside(*at, Side::From, limit);
    if (rows.empty() || orderKey(rows.front()) != *at)
        return {};
    return rows;
}

int RowWindow::countUpTo(const QString &condition, const QVariantList &params, int limit)
{
    // the limit is written into the text, not bound: after a few runs
    // PostgreSQL keeps one plan for a prepared statement, and one made for
    // any limit gathered every row meeting the condition before counting
    // the first (8 ms for 129 readers of "zv…" at 1,000,000 readers)
    const QString sql = QStringLiteral("SELECT count(*) FROM (SELECT 1 FROM ") + m_source.from
                        + whereSql({condition}) + QStringLiteral(" LIMIT %1) x").arg(limit);
    return m_db->scalar(sql, whereParams(params)).toInt();
}

std::vector<QVariantList> RowWindow::probe(const QString &condition, const QVariantList &params, int limit)
{
    if (m_db->backend() == Backend::SQLite && m_source.orderColumn < 0) {
        // up to the last key of the first rows, the conditions hidden from
        // every index: the walk stops as soon as it has found enough
        QString tested = joinedConditions(m_where, {condition});
        if (tested.isEmpty())
            tested = QStringLiteral("1 = 1");
        const QString k = m_source.columnSql[m_source.keyColumn];
        // (the first rows of the whole source: the prefilter turns most of them away unfolded)
        const QString sql = QStringLiteral(
                                "SELECT %1 FROM %2 WHERE CASE WHEN %3 THEN 1 END = 1 AND %4 <= "
                                "(SELECT max(%4) FROM (SELECT %4 FROM %5 ORDER BY %4 LIMIT ?) f) ORDER BY %4 LIMIT ?")
                                .arg(selectList(), fromSql(true), tested, k, m_source.from);
        QVariantList all = whereParams(params, true) + m_source.fromParams;
        all << kProbeRows << limit;
        ResultSet result = m_db->select(sql, all);
        return {std::make_move_iterator(result.rows.begin()), std::make_move_iterator(result.rows.end())};
    }
    // the conditions stay outside the limited rows, so no index can take the walk's place
    const QString order = orderSql(false);
    const QString sql = QStringLiteral("SELECT * FROM (SELECT %1 FROM %2%3 LIMIT ?) w%4%3 LIMIT ?")
                            .arg(selectList(), m_source.from, order,
                                 whereSql({condition}));
    QVariantList all = m_source.fromParams;
    all << kProbeRows;
    all += m_whereParams + params;
    all << limit;
    ResultSet result = m_db->select(sql, all);
    return {std::make_move_iterator(result.rows.begin()), std::make_move_iterator(result.rows.end())};
}

RowWindow::Plan RowWindow::choose(const QString &condition, const QVariantList &params, int limit,
                                  std::vector<QVariantList> &rows, std::optional<int> &count)
{
    // Walking costs about limit / (share of rows meeting the conditions)
    // rows, sorting costs the rows meeting them.
    // no more rows than wanted (a detail's, say) are sorted at once: a count
    // bounded so is short however the database finds them
    if (m_planned && condition.isEmpty())
        return Plan::Scan;
    const int few = countUpTo(condition, params, limit + 1);
    if (few <= limit) {
        count = few;
        return Plan::Sort;
    }
    const double sortCost = sortCostInScannedRows(m_db->backend());
    const auto size = estimate();
    const bool sqlite = m_db->backend() == Backend::SQLite;
    // SQLite's index counts cheaply: counted up to where sorting them would
    // cost as much as walking to the rows
    const int enough = size ? std::max(kChunkRows, int(std::sqrt(limit * double(*size) / sortCost))) : kSortFew;
    const auto countedPlan = [&] {
        const int counted = countUpTo(condition, params, enough + 1);
        if (counted > enough)
            return Plan::Scan;
        count = counted;
        return Plan::Sort;
    };
    if (!size || (sqlite && enough <= kCountedCheaply))
        return countedPlan();
    // a short walk tells the share, and often finds the rows on its way:
    // PostgreSQL's index visits the table for each row it counts, and SQLite's
    // long count costs more than the walk
    rows = probe(condition, params, limit);
    const int seen = int(rows.size());
    if (seen >= limit)
        return Plan::Scan;
    if (seen < kSeenToScan) {
        // the first rows may not tell the share: counted, as the count stops
        // where they are many; PostgreSQL's count visits the table for each
        // row, so it counts only as far as a short walk would go
        if (!sqlite && enough > kProbeRows)
            return Plan::Sort;
        const Plan plan = countedPlan();
        if (plan == Plan::Sort)
            rows.clear();
        return plan;
    }
    const double meeting = double(seen) * *size / kProbeRows;
    const double walked = double(limit - seen) * kProbeRows / seen;
    return meeting * sortCost < walked ? Plan::Sort : Plan::Scan;
}

void RowWindow::readFirst()
{
    // the rows are read again, their bound still holds
    const std::optional<int> bound = m_estimate;
    invalidate();
    m_estimate = bound;
    // the first chunk needs no count: a short one tells it, a full one leaves
    // counting to whoever needs it; a condition's rows are read the cheaper
    // way, which holds for the chunks after it too
    std::vector<QVariantList> rows;
    bool read = false;
    if (keyed() && !m_where.isEmpty() && m_fewBefore) {
        // read again after a change: the few rows the condition had are
        // sorted at once, unless they are many now
        rows = fetch(QString(), {}, false, kChunkRows + 1, 0, true);
        if (int(rows.size()) <= kChunkRows) {
            m_count = int(rows.size());
            storeChunk(0, std::move(rows));
            return;
        }
        rows.clear();
    }
    if (keyed() && !m_where.isEmpty()) {
        const Plan plan = choose(QString(), {}, kChunkRows, rows, m_count);
        m_sorted = plan == Plan::Sort;
        read = int(rows.size()) == kChunkRows;
        if (!read && plan == Plan::Scan && !rows.empty()) {
            // on from the last row the walk found
            auto more = rowsBeside(orderKey(rows.back()), Side::After, kChunkRows - int(rows.size()));
            rows.insert(rows.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
            read = true;
        }
    }
    if (!read)
        rows = fetch(QString(), {}, false, kChunkRows);
    if (int(rows.size()) < kChunkRows)
        m_count = int(rows.size());
    m_fewBefore = m_sorted && m_count && *m_count <= kChunkRows;
    storeChunk(0, std::move(rows));
}

void RowWindow::loadChunk(int chunk)
{
    const int start = chunk * kChunkRows;
    const int wanted = m_count ? std::min(kChunkRows, *m_count - start) : kChunkRows;
    if (wanted <= 0) {
        storeChunk(chunk, {});
        return;
    }

    std::vector<QVariantList> rows;
    const auto before = m_chunks.constFind(chunk - 1);
    const auto after = m_chunks.constFind(chunk + 1);
    const bool fromBefore = keyed() && before != m_chunks.cend() && !before->rows.empty();
    const bool fromAfter = !fromBefore && keyed() && after != m_chunks.cend() && !after->rows.empty();
    bool exact = fromBefore ? before->exact : fromAfter ? after->exact : true;
    if (!keyed())
        rows = fetch(QString(), {}, false, wanted, start);
    else if (fromBefore)
        rows = rowsBeside(orderKey(before->rows.back()), Side::After, wanted);
    else if (fromAfter)
        rows = rowsBeside(orderKey(after->rows.front()), Side::Before, wanted);
    else if (m_count && start + wanted == *m_count)
        rows = fetch(QString(), {}, true, wanted); // the last rows, read from the end
    else if (const auto kept = m_starts.constFind(chunk); kept != m_starts.cend()) {
        rows = rowsBeside(kept->at, Side::From, wanted);
        exact = kept->exact;
        if (rows.empty() || orderKey(rows.front()) != kept->at) {
            exact = true;
            rows = rowsFrom(start, wanted, exact);
        }
    } else
        rows = rowsFrom(start, wanted, exact);

    if ((fromBefore || fromAfter) && !rows.empty()) {
        // a chunk on the far side placed by an older position index must meet these rows
        const auto beyond = fromBefore ? after : before;
        if (beyond != m_chunks.cend() && !beyond->rows.empty()) {
            const Side side = fromBefore ? Side::After : Side::Before;
            const auto next = rowsBeside(orderKey(fromBefore ? rows.back() : rows.front()), side, 1, true);
            const QVariantList meet = orderKey(fromBefore ? beyond->rows.front() : beyond->rows.back());
            if (next.empty() || next.front().last() != meet.last())
                for (auto it = m_chunks.begin(); it != m_chunks.end();)
                    it = (fromBefore ? it.key() > chunk : it.key() < chunk) ? m_chunks.erase(it) : std::next(it);
        }
    }

    if (!m_count && int(rows.size()) < kChunkRows) {
        // read up to the end; a far jump that found nothing only says the end is before it
        if (exact && (fromBefore || !rows.empty()))
            m_count = start + int(rows.size());
    } else if (int(rows.size()) != wanted) {
        // another workstation changed the table since it was counted: count again
        invalidate();
        const int recount = count();
        rows = fetch(QString(), {}, false, std::max(0, std::min(kChunkRows, recount - start)), start);
        exact = true;
    }
    storeChunk(chunk, std::move(rows), exact);
}

bool RowWindow::anchor(int row, const QVariantList &values)
{
    const int chunk = row / kChunkRows;
    const int start = chunk * kChunkRows;
    const int wanted = m_count ? std::min(kChunkRows, *m_count - start) : kChunkRows;
    const QVariantList at = orderKey(values);
    auto rows = rowsBeside(at, Side::Before, row - start);
    if (int(rows.size()) != row - start)
        return false;
    rows.push_back(values);
    auto tail = rowsBeside(at, Side::After, wanted - int(rows.size()));
    rows.insert(rows.end(), std::make_move_iterator(tail.begin()), std::make_move_iterator(tail.end()));
    if (!m_count && int(rows.size()) < kChunkRows)
        m_count = start + int(rows.size());
    else if (int(rows.size()) != wanted)
        return false;
    m_chunks.remove(chunk);
    storeChunk(chunk, std::move(rows));
    return true;
}

void RowWindow::storeChunk(int chunk, std::vector<QVariantList> rows, bool exact)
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
    c.numberKeys.clear();
    if (keyed()) {
        c.numberKeys.reserve(c.rows.size());
        for (const QVariantList &row : c.rows) {
            const QVariant &key = row[m_source.keyColumn];
            if (key.isNull() || (key.typeId() != QMetaType::LongLong && key.typeId() != QMetaType::Int)) {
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

bool RowWindow::holds(int row) const
{
    return row >= 0 && m_chunks.contains(row / kChunkRows);
}

bool RowWindow::holdsAll() const
{
    if (!m_count)
        return false;
    for (int chunk = 0; chunk * kChunkRows < *m_count; ++chunk) {
        const auto it = m_chunks.constFind(chunk);
        if (it == m_chunks.cend() || !it->exact)
            return false;
    }
    return true;
}

int RowWindow::heldPosition(const QVariant &key) const
{
    if (!keyed() || key.isNull())
        return -1;
    for (auto it = m_chunks.cbegin(); it != m_chunks.cend(); ++it) {
        if (!it->exact)
            continue;
        if (const int i = indexOfKey(*it, key, 0); i >= 0)
            return it.key() * kChunkRows + i;
    }
    return -1;
}

bool RowWindow::holdsKey(const QVariant &key) const
{
    if (!keyed() || key.isNull())
        return false;
    return std::any_of(m_chunks.cbegin(), m_chunks.cend(),
                       [&](const Chunk &chunk) { return indexOfKey(chunk, key, 0) >= 0; });
}

bool RowWindow::insertHeld(const QVariantList &row)
{
    const int k = m_source.keyColumn;
    if (!keyed() || m_source.orderColumn >= 0 || m_source.ordered || m_source.columnIsText.value(k) || !holdsAll()
        || *m_count >= kChunkRows || row.size() != m_source.columnSql.size())
        return false;
    const qlonglong key = row[k].toLongLong();
    Chunk &chunk = m_chunks[0];
    if (heldPosition(row[k]) >= 0)
        return false;
    const auto at = std::find_if(chunk.rows.begin(), chunk.rows.end(),
                                 [&](const QVariantList &held) { return held[k].toLongLong() > key; });
    std::vector<QVariantList> rows = std::move(chunk.rows);
    rows.insert(rows.begin() + (at - rows.begin()), row);
    *m_count += 1;
    const bool exact = chunk.exact;
    storeChunk(0, std::move(rows), exact);
    return true;
}

bool RowWindow::removeHeld(const QVariant &key)
{
    if (!keyed() || !holdsAll() || *m_count > kChunkRows)
        return false;
    const int place = heldPosition(key);
    if (place >= 0) {
        std::vector<QVariantList> rows = std::move(m_chunks[0].rows);
        rows.erase(rows.begin() + place);
        *m_count -= 1;
        storeChunk(0, std::move(rows));
    }
    return true;
}

bool RowWindow::heldOnlySince(const QVariant &key, quint64 mark) const
{
    return std::none_of(m_chunks.cbegin(), m_chunks.cend(),
                        [&](const Chunk &chunk) { return chunk.stored <= mark && indexOfKey(chunk, key, 0) >= 0; });
}

bool RowWindow::replaceRow(const QVariantList &row)
{
    const int k = m_source.keyColumn;
    bool replaced = false;
    if (k < 0 || row.value(k).isNull())
        return false;
    for (Chunk &chunk : m_chunks)
        for (int i = indexOfKey(chunk, row[k], 0); i >= 0; i = indexOfKey(chunk, row[k], i + 1)) {
            chunk.rows[i] = row;
            replaced = true;
        }
    return replaced;
}

int RowWindow::indexOfKey(const Chunk &chunk, const QVariant &key, int from) const
{
    if (!chunk.numberKeys.empty() && (key.typeId() == QMetaType::LongLong || key.typeId() == QMetaType::Int)) {
        const auto found = std::find(chunk.numberKeys.begin() + from, chunk.numberKeys.end(), key.toLongLong());
        return found == chunk.numberKeys.end() ? -1 : int(found - chunk.numberKeys.begin());
    }
    const int k = m_source.keyColumn;
    for (int i = from; i < int(chunk.rows.size()); ++i)
        if (chunk.rows[i][k] == key)
            return i;
    return -1;
}

const QVariantList *RowWindow::rowAt(int row)
{
    if (row < 0)
        return nullptr;
    const int chunk = row / kChunkRows;
    if (!m_chunks.contains(chunk)) {
        if (chunk == 0 && !m_count)
            readFirst();
        else if (row >= shownCount())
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

std::optional<int> RowWindow::estimate()
{
    if (!m_estimate) {
        m_estimate = -1;
        // keys given one above the largest: their span bounds the count from
        // above, with a condition or without
        const int key = m_source.keyColumn;
        if (key >= 0 && !m_source.columnIsText.value(key)) {
            const QString sql = QStringLiteral("SELECT %1(%2) FROM %3");
            bool high = false;
            bool low = false;
            const qlonglong hi = m_db->scalar(sql.arg(u"max", m_source.columnSql[key], m_source.from), m_source.fromParams)
                                     .toLongLong(&high);
            const qlonglong lo = m_db->scalar(sql.arg(u"min", m_source.columnSql[key], m_source.from), m_source.fromParams)
                                     .toLongLong(&low);
            if (high && low && hi >= lo && hi - lo < INT_MAX)
                m_estimate = int(hi - lo + 1);
        }
    }
    return *m_estimate >= 0 ? m_estimate : std::nullopt;
}

int RowWindow::shownCount()
{
    if (m_count)
        return *m_count;
    if (const auto bound = estimate())
        return *bound;
    return count();
}

bool RowWindow::isEmpty()
{
    return m_count ? *m_count == 0 : rowAt(0) == nullptr;
}

bool RowWindow::buildPositionIndex(int budgetMs)
{
    if (m_indexFresh)
        return true;
    // a condition's rows are counted through its index in one statement; a
    // position index over them would walk the whole order testing each row
    if (!keyed() || !m_where.isEmpty()) {
        count();
        m_indexFresh = true;
        return true;
    }
    QElapsedTimer clock;
    clock.start();
    while (addIndexEntry())
        if (clock.elapsed() >= budgetMs)
            return false;
    return true;
}

bool RowWindow::addIndexEntry()
{
    const auto finish = [this](int rows) {
        m_count = rows;
        m_index = std::move(m_building);
        m_building = {};
        m_indexFresh = true;
        // rows that an older position index placed give way to their true places
        for (auto it = m_chunks.begin(); it != m_chunks.end();)
            it = it->exact ? std::next(it) : m_chunks.erase(it);
        return false;
    };
    if (m_building.entries.empty()) {
        const auto first = fetch(QString(), {}, false, 1, 0, false, true);
        if (first.empty())
            return finish(0);
        m_building.add(first.front());
        return true;
    }
    int missing = 0;
    const auto next = skip(m_building.entries.back(), kIndexStep, missing);
    if (!next)
        return finish(int(m_building.entries.size() - 1) * kIndexStep + 1 + kIndexStep - missing);
    m_building.add(*next);
    return true;
}

bool RowWindow::buildIndexTo(const QVariantList &at)
{
    const int key = m_source.keyColumn;
    if (m_indexFresh)
        return true;
    // only where the key alone orders the rows can an entry's key tell that the
    // position index has passed the row. PostgreSQL counts faster than it steps entries
    // one statement each (0.1 ms for 1,024 rows counted, 0.6 ms an entry), and
    // its position index outlives other tables' changes; SQLite steps an entry at
    // nearly the cost of counting its rows, and a change in the file by
    // another desk leaves every position index stale
    if (m_db->backend() != Backend::SQLite || !keyed() || !m_where.isEmpty() || m_source.orderColumn >= 0
        || m_source.ordered || m_source.columnIsText.value(key))
        return false;
    const qlonglong target = at.last().toLongLong();
    while (m_building.entries.empty() || m_building.entries.back().last().toLongLong() < target)
        if (!addIndexEntry())
            break;
    return true;
}

std::optional<int> RowWindow::lastPlace()
{
    if (m_count)
        return *m_count - 1;
    if (!keyed() || m_index.entries.empty())
        return std::nullopt;
    // the rows after the last entry: fewer than an entry, unless many came since
    const int limit = 4 * kIndexStep;
    int missing = 0;
    if (skip(m_index.entries.back(), limit, missing))
        return std::nullopt;
    return int(m_index.entries.size() - 1) * kIndexStep + limit - missing;
}

int RowWindow::positionOf(const QVariantList &row)
{
    const int key = m_source.keyColumn;
    if (key < 0 || row.size() <= key || row[key].isNull())
        return -1;
    if (m_source.orderColumn < 0 && !m_source.ordered && !m_source.columnIsText.value(key) && holdsAll()) {
        // every row is here in the order of a number key: counted here
        const qlonglong of = row[key].toLongLong();
        int position = 0;
        for (const Chunk &chunk : m_chunks)
            for (const QVariantList &held : chunk.rows)
                position += held[key].toLongLong() < of ? 1 : 0;
        return position;
    }
    const QVariantList at = orderKey(row);
    // Without a position index the rows before it would be counted, and counted
    // again for the next row: the position index is built on up to it instead, and
    // serves every row below it from then on.
    if (buildIndexTo(at)) {
        // the distance back to the nearest entry; every kIndexStep-th row is one
        const auto &entries = m_indexFresh ? m_index.entryOfKey : m_building.entryOfKey;
        if (const auto it = entries.constFind(at.last().toString()); it != entries.cend())
            return *it * kIndexStep;
        const auto back = rowsBeside(at, Side::Before, kIndexStep, true);
        for (int i = int(back.size()) - 1; i >= 0; --i)
            if (const auto it = entries.constFind(back[i].last().toString()); it != entries.cend())
                return *it * kIndexStep + int(back.size()) - i;
    }
    const QString countSql = QStringLiteral("SELECT count(*) FROM ") + m_source.from;
    int position = 0;
    for (const Range &range : keyset(at, Side::Before))
        position += m_db->scalar(countSql + whereSql({range.sql}), whereParams(range.params)).toInt();
    return position;
}

std::optional<QVariantList> RowWindow::rowOfKey(const QVariant &key, bool lock)
{
    if (!keyed() || key.isNull())
        return std::nullopt;
    QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
                      .arg(selectList(), m_source.from, m_source.columnSql[m_source.keyColumn]);
    if (lock)
        sql += dialect::lockRowsClause(m_db->backend());
    ResultSet result = m_db->select(sql, m_source.fromParams + QVariantList{key});
    if (result.rows.isEmpty())
        return std::nullopt;
    return std::move(result.rows.first());
}

bool RowWindow::findKeyWithRows(const QVariant &key, QVariantList &row, int &position)
{
    const int k = m_source.keyColumn;
    if (!m_indexFresh || m_index.entries.empty() || !m_count || !m_where.isEmpty() || m_source.orderColumn >= 0
        || m_source.ordered || m_source.columnIsText.value(k) || !m_source.fromParams.isEmpty())
        return false;
    bool number = false;
    const qlonglong wanted = key.toLongLong(&number);
    // the entry at or below the key: its place is known, the rows from it are counted
    const auto above = std::upper_bound(m_index.entries.cbegin(), m_index.entries.cend(), wanted,
                                        [](qlonglong v, const QVariantList &entry) { return v < entry.last().toLongLong(); });
    if (!number || above == m_index.entries.cbegin())
        return false;
    const auto entry = std::prev(above);
    // the row, its place and the rows on both sides for its chunk, and for
    // the neighbouring one when near it: one statement, one round trip to a
    // server. The limits are constants: a limit the planner cannot see makes
    // PostgreSQL sort half the table.
    constexpr int kBeside = kChunkRows - 1 + kChunkRows / 4;
    const QString K = m_source.columnSql[k];
    const QString from = m_source.from;
    const QString cols = selectList();
    const QString sql =
        QStringLiteral("SELECT 0, (SELECT count(*) FROM %1 WHERE %2 >= ? AND %2 < ?), %3 FROM %1 WHERE %2 = ? "
                       "UNION ALL SELECT * FROM (SELECT 1, 0, %3 FROM %1 WHERE %2 < ? ORDER BY %2 DESC LIMIT ?) b "
                       "UNION ALL SELECT * FROM (SELECT 2, 0, %3 FROM %1 WHERE %2 > ? ORDER BY %2 LIMIT ?) a")
            .arg(from, K, cols);
    ResultSet result = m_db->select(sql, {entry->last(), wanted, wanted, wanted, kBeside, wanted, kBeside});
    std::vector<QVariantList> before, after;
    std::optional<int> fromEntry;
    for (QVariantList &r : result.rows) {
        const int part = r.takeFirst().toInt();
        const QVariant counted = r.takeFirst();
        if (part == 0) {
            fromEntry = counted.toInt();
            row = std::move(r);
        } else {
            (part == 1 ? before : after).push_back(std::move(r));
        }
    }
    if (!fromEntry)
        return false; // no such row: found by no path
    const auto byKey = [k](const QVariantList &a, const QVariantList &b) { return a[k].toLongLong() < b[k].toLongLong(); };
    std::sort(before.begin(), before.end(), byKey);
    std::sort(after.begin(), after.end(), byKey);
    position = int(entry - m_index.entries.cbegin()) * kIndexStep + *fromEntry;
    const int chunk = position / kChunkRows;
    const int at = position - chunk * kChunkRows;
    const auto size = [this](int c) { return std::max(0, std::min(kChunkRows, *m_count - c * kChunkRows)); };
    const int tail = size(chunk) - at - 1;
    // rows that do not fill the chunk as counted: changed since; the row stands, its neighbours are read as usual
    if (int(before.size()) < at || tail < 0 || (int(after.size()) < tail)
        || (int(after.size()) > tail && size(chunk + 1) == 0)) {
        position = kUnknownPosition;
        return true;
    }
    const auto take = [](const std::vector<QVariantList> &rows, int from, int n) {
        return std::vector<QVariantList>(rows.begin() + from, rows.begin() + from + n);
    };
    std::vector<QVariantList> rows = take(before, int(before.size()) - at, at);
    rows.push_back(row);
    const auto rest = take(after, 0, tail);
    rows.insert(rows.end(), rest.begin(), rest.end());
    storeChunk(chunk, std::move(rows));
    if (chunk > 0 && int(before.size()) >= at + kChunkRows)
        storeChunk(chunk - 1, take(before, int(before.size()) - at - kChunkRows, kChunkRows));
    else if (size(chunk + 1) > 0 && int(after.size()) >= tail + size(chunk + 1))
        storeChunk(chunk + 1, take(after, tail, size(chunk + 1)));
    return true;
}

bool RowWindow::findFirst(const QString &condition, const QVariantList &params, QVariantList &row, int &position,
                          bool onKey)
{
    if (keyed()) {
        std::vector<QVariantList> rows;
        std::optional<int> count;
        // a number key is met by one row at most, found through the key
        const bool single = onKey && !m_source.columnIsText.value(m_source.keyColumn);
        position = kUnknownPosition;
        if (single && params.size() == 1 && findKeyWithRows(params.first(), row, position))
            return true;
        const Plan plan = single ? Plan::Sort : choose(condition, params, 1, rows, count);
        // the database would take the condition's index and sort what it
        // found (SQLite has no statistics, and PostgreSQL's misjudge a range
        // of folded texts): the walk tests it unindexed, in a CASE
        const bool hidden = plan == Plan::Scan && !onKey;
        if (rows.empty() && count != 0)
            rows = fetch(hidden ? QStringLiteral("CASE WHEN (%1) THEN 1 END = 1").arg(condition) : condition, params,
                         false, 1, 0, plan == Plan::Sort);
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
