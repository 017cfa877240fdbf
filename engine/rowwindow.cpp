#include "engine/rowwindow.h"
#include "engine/database.h"

#include <QElapsedTimer>

#include <algorithm>
#include <climits>

namespace engine {

using scanplan::kSortFew;

RowWindow::RowWindow(Database *db)
    : m_db(db)
{
    m_cache.onStore = [this](const std::vector<QVariantList> &rows) {
        if (onRowsRead)
            onRowsRead(rows);
    };
}

dialect::ScanCosts RowWindow::costs() const
{
    return dialect::scanCosts(m_db->backend());
}

void RowWindow::setSource(const RowSource &source, const QString &where, const QVariantList &whereParams, bool equality,
                          const QString &prefilter, const QVariantList &prefilterParams)
{
    // a server whose statistics tell how many rows equal a value chooses
    // better than a probe, which cannot tell a frequent value from a rare one
    m_planned = equality && costs().plansEquality;
    // another condition on the same rows keeps their bound: only a change of
    // the data (invalidate) can move it
    const RowSource &old = m_sql.source();
    const bool sameRows = source.from == old.from && source.fromParams == old.fromParams
                          && source.keyColumn == old.keyColumn && source.columnSql == old.columnSql;
    const std::optional<int> bound = sameRows ? m_estimate : std::nullopt;
    m_sql = KeysetSql(m_db->backend(), source, where, whereParams, prefilter, prefilterParams, m_planned);
    m_cache.setKeyColumn(source.keyColumn);
    m_sorted = false;
    m_fewBefore = false;
    invalidate();
    m_estimate = bound;
    m_positions.clear();
}

void RowWindow::invalidate()
{
    m_count.reset();
    m_estimate.reset();
    m_cache.clear();
    m_positions.markStale();
}

void RowWindow::forgetRows()
{
    // a far chunk found again from its own first row, not counted to from
    // the first row of all (the desk's books list after each loan)
    m_cache.forget([this](const QVariantList &row) { return m_sql.orderKey(row); });
}

// ---------------------------------------------------------------- reading

std::vector<QVariantList> RowWindow::select(const BoundSql &statement)
{
    ResultSet result = m_db->select(statement.sql, statement.params);
    return {std::make_move_iterator(result.rows.begin()), std::make_move_iterator(result.rows.end())};
}

std::vector<QVariantList> RowWindow::fetch(const QString &condition, const QVariantList &params, bool descending,
                                           int limit, int offset, bool byCondition, bool keysOnly)
{
    if (m_sorted || (m_sql.hasCondition() && m_count && *m_count <= kSortFew))
        byCondition = true;
    std::vector<QVariantList> rows =
        select(m_sql.rows(condition, params, descending, limit, offset, byCondition, keysOnly));
    if (descending)
        std::reverse(rows.begin(), rows.end());
    return rows;
}

std::vector<QVariantList> RowWindow::rowsBeside(const QVariantList &at, Side side, int limit, bool keysOnly)
{
    std::vector<QVariantList> rows;
    if (limit <= 0)
        return rows;
    auto ranges = m_sql.keyset(at, side);
    if (side == Side::Before)
        std::reverse(ranges.begin(), ranges.end());
    for (const BoundSql &range : ranges) {
        auto more = fetch(range.sql, range.params, side == Side::Before, limit - int(rows.size()), 0, false, keysOnly);
        rows.insert(side == Side::Before ? rows.begin() : rows.end(), std::make_move_iterator(more.begin()),
                    std::make_move_iterator(more.end()));
        if (int(rows.size()) >= limit)
            break;
    }
    return rows;
}

std::optional<QVariantList> RowWindow::keyAt(int n)
{
    const auto rows = fetch(QString(), {}, false, 1, n, false, true);
    if (rows.empty())
        return std::nullopt;
    return rows.front();
}

std::optional<QVariantList> RowWindow::skip(const QVariantList &from, int n, int &missing)
{
    int need = n;
    for (const BoundSql &range : m_sql.keyset(from, Side::After)) {
        const auto rows = fetch(range.sql, range.params, false, 1, need - 1, false, true);
        if (!rows.empty())
            return rows.front();
        const BoundSql counted = m_sql.countUpToBound(range, need);
        need -= m_db->scalar(counted.sql, counted.params).toInt();
    }
    missing = need;
    return std::nullopt;
}

std::vector<QVariantList> RowWindow::keysBefore(const QVariantList &at, int limit)
{
    return rowsBeside(at, Side::Before, limit, true);
}

std::vector<QVariantList> RowWindow::rowsFrom(int start, int limit, bool &exact)
{
    const auto at = m_positions.keyOfRow(start, *this, exact);
    if (!at)
        return {};
    // the row it stands on and those after it, in one reading; gone meanwhile, nothing stands there
    std::vector<QVariantList> rows = rowsBeside(*at, Side::From, limit);
    if (rows.empty() || m_sql.orderKey(rows.front()) != *at)
        return {};
    return rows;
}

RowWindow::Plan RowWindow::choose(const QString &condition, const QVariantList &params, int limit,
                                  std::vector<QVariantList> &rows, std::optional<int> &count)
{
    if (m_planned && condition.isEmpty())
        return Plan::Scan;
    const dialect::ScanCosts c = costs();
    scanplan::Reads reads;
    reads.countUpTo = [&](int upTo) {
        const BoundSql counted = m_sql.countUpTo(condition, params, upTo);
        return m_db->scalar(counted.sql, counted.params).toInt();
    };
    reads.size = [this] { return estimate(); };
    reads.probe = [&](int wanted) {
        return select(m_sql.probe(condition, params, scanplan::kProbeRows, wanted, c.probesUpToLastKey));
    };
    return scanplan::choose(c, limit, reads, rows, count);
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
    const bool condition = keyed() && m_sql.hasCondition();
    if (condition && m_fewBefore) {
        // read again after a change: the few rows the condition had are
        // sorted at once, unless they are many now
        rows = fetch(QString(), {}, false, kChunkRows + 1, 0, true);
        if (int(rows.size()) <= kChunkRows) {
            m_count = int(rows.size());
            m_cache.store(0, std::move(rows));
            return;
        }
        rows.clear();
    }
    if (condition) {
        const Plan plan = choose(QString(), {}, kChunkRows, rows, m_count);
        m_sorted = plan == Plan::Sort;
        read = int(rows.size()) == kChunkRows;
        if (!read && plan == Plan::Scan && !rows.empty()) {
            // on from the last row the scan found
            auto more = rowsBeside(m_sql.orderKey(rows.back()), Side::After, kChunkRows - int(rows.size()));
            rows.insert(rows.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
            read = true;
        }
    }
    if (!read)
        rows = fetch(QString(), {}, false, kChunkRows);
    if (int(rows.size()) < kChunkRows)
        m_count = int(rows.size());
    m_fewBefore = m_sorted && m_count && *m_count <= kChunkRows;
    m_cache.store(0, std::move(rows));
}

void RowWindow::loadChunk(int chunk)
{
    const int start = chunk * kChunkRows;
    const int wanted = m_count ? std::min(kChunkRows, *m_count - start) : kChunkRows;
    if (wanted <= 0) {
        m_cache.store(chunk, {});
        return;
    }

    std::vector<QVariantList> rows;
    const ChunkCache::Chunk *before = m_cache.find(chunk - 1);
    const ChunkCache::Chunk *after = m_cache.find(chunk + 1);
    const bool fromBefore = keyed() && before && !before->rows.empty();
    const bool fromAfter = !fromBefore && keyed() && after && !after->rows.empty();
    bool exact = fromBefore ? before->exact : fromAfter ? after->exact : true;
    if (!keyed())
        rows = fetch(QString(), {}, false, wanted, start);
    else if (fromBefore)
        rows = rowsBeside(m_sql.orderKey(before->rows.back()), Side::After, wanted);
    else if (fromAfter)
        rows = rowsBeside(m_sql.orderKey(after->rows.front()), Side::Before, wanted);
    else if (m_count && start + wanted == *m_count)
        rows = fetch(QString(), {}, true, wanted); // the last rows, read from the end
    else if (const ChunkCache::ChunkStart *kept = m_cache.start(chunk)) {
        rows = rowsBeside(kept->at, Side::From, wanted);
        exact = kept->exact;
        if (rows.empty() || m_sql.orderKey(rows.front()) != kept->at) {
            exact = true;
            rows = rowsFrom(start, wanted, exact);
        }
    } else
        rows = rowsFrom(start, wanted, exact);

    if ((fromBefore || fromAfter) && !rows.empty()) {
        // a chunk on the far side placed by an older position index must meet these rows
        const ChunkCache::Chunk *beyond = fromBefore ? after : before;
        if (beyond && !beyond->rows.empty()) {
            const Side side = fromBefore ? Side::After : Side::Before;
            const auto next = rowsBeside(m_sql.orderKey(fromBefore ? rows.back() : rows.front()), side, 1, true);
            const QVariantList meet = m_sql.orderKey(fromBefore ? beyond->rows.front() : beyond->rows.back());
            if (next.empty() || next.front().last() != meet.last())
                m_cache.dropBeyond(chunk, fromBefore);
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
    m_cache.store(chunk, std::move(rows), exact);
}

bool RowWindow::anchor(int row, const QVariantList &values)
{
    const int chunk = row / kChunkRows;
    const int start = chunk * kChunkRows;
    const int wanted = m_count ? std::min(kChunkRows, *m_count - start) : kChunkRows;
    const QVariantList at = m_sql.orderKey(values);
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
    m_cache.remove(chunk);
    m_cache.store(chunk, std::move(rows));
    return true;
}

const QVariantList *RowWindow::rowAt(int row)
{
    if (row < 0)
        return nullptr;
    const int chunk = row / kChunkRows;
    if (!m_cache.contains(chunk)) {
        if (chunk == 0 && !m_count)
            readFirst();
        else if (row >= shownCount())
            return nullptr;
        else
            loadChunk(chunk);
    }
    return m_cache.use(chunk, size_t(row - chunk * kChunkRows));
}

// ---------------------------------------------------------------- rows held

bool RowWindow::holds(int row) const
{
    return row >= 0 && m_cache.contains(row / kChunkRows);
}

bool RowWindow::holdsAll() const
{
    return m_count && m_cache.holdsAll(*m_count);
}

int RowWindow::heldPosition(const QVariant &key) const
{
    return m_cache.heldPosition(key);
}

bool RowWindow::holdsKey(const QVariant &key) const
{
    return m_cache.holdsKey(key);
}

bool RowWindow::insertHeld(const QVariantList &row)
{
    if (!m_sql.orderedByNumberKey() || !holdsAll() || *m_count >= kChunkRows
        || row.size() != source().columnSql.size() || !m_cache.insertHeld(row))
        return false;
    *m_count += 1;
    return true;
}

bool RowWindow::removeHeld(const QVariant &key)
{
    if (!keyed() || !holdsAll() || *m_count > kChunkRows)
        return false;
    if (m_cache.removeHeld(key))
        *m_count -= 1;
    return true;
}

bool RowWindow::heldOnlySince(const QVariant &key, quint64 mark) const
{
    return m_cache.heldOnlySince(key, mark);
}

bool RowWindow::replaceRow(const QVariantList &row)
{
    return m_cache.replaceRow(row);
}

// ---------------------------------------------------------------- counting

int RowWindow::count()
{
    if (!m_count) {
        const BoundSql counted = m_sql.count();
        m_count = m_db->scalar(counted.sql, counted.params).toInt();
    }
    return *m_count;
}

std::optional<int> RowWindow::estimate()
{
    if (!m_estimate) {
        m_estimate = -1;
        // keys given one above the largest: their span bounds the count from
        // above, with a condition or without
        const RowSource &source = m_sql.source();
        if (keyed() && !source.columnIsText.value(source.keyColumn)) {
            bool high = false;
            bool low = false;
            const BoundSql highest = m_sql.keyEnd(true);
            const qlonglong hi = m_db->scalar(highest.sql, highest.params).toLongLong(&high);
            const BoundSql lowest = m_sql.keyEnd(false);
            const qlonglong lo = m_db->scalar(lowest.sql, lowest.params).toLongLong(&low);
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
    if (m_positions.fresh())
        return true;
    // a condition's rows are counted through its index in one statement; a
    // position index over them would scan the whole order testing each row
    if (!keyed() || m_sql.hasCondition()) {
        count();
        m_positions.markFresh();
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
    const std::optional<int> rows = m_positions.addEntry(*this);
    if (!rows)
        return true;
    m_count = *rows;
    // rows that an older position index placed give way to their true places
    m_cache.dropInexact();
    return false;
}

bool RowWindow::buildIndexTo(const QVariantList &at)
{
    if (m_positions.fresh())
        return true;
    // only where the key alone orders the rows can an entry's key tell that
    // the position index has passed the row
    if (!costs().placesByIndex || !m_sql.orderedByNumberKey() || m_sql.hasCondition())
        return false;
    const qlonglong target = at.last().toLongLong();
    while (m_positions.buildingBelow(target))
        if (!addIndexEntry())
            break;
    return true;
}

std::optional<int> RowWindow::lastPlace()
{
    if (m_count)
        return *m_count - 1;
    if (!keyed())
        return std::nullopt;
    return m_positions.lastPlace(*this);
}

int RowWindow::positionOf(const QVariantList &row)
{
    const int key = source().keyColumn;
    if (key < 0 || row.size() <= key || row[key].isNull())
        return -1;
    // every row is here in the order of a number key: counted here
    if (m_sql.orderedByNumberKey() && holdsAll())
        return m_cache.countBelow(row[key].toLongLong());
    const QVariantList at = m_sql.orderKey(row);
    // Without a position index the rows before it would be counted, and counted
    // again for the next row: the position index is built on up to it instead, and
    // serves every row below it from then on.
    if (buildIndexTo(at))
        if (const auto place = m_positions.placeOf(at, *this))
            return *place;
    int position = 0;
    for (const BoundSql &range : m_sql.keyset(at, Side::Before)) {
        const BoundSql counted = m_sql.count(range);
        position += m_db->scalar(counted.sql, counted.params).toInt();
    }
    return position;
}

// ---------------------------------------------------------------- finding

std::optional<QVariantList> RowWindow::rowOfKey(const QVariant &key, bool lock)
{
    if (!keyed() || key.isNull())
        return std::nullopt;
    const BoundSql statement = m_sql.rowOfKey(key, lock);
    ResultSet result = m_db->select(statement.sql, statement.params);
    if (result.rows.isEmpty())
        return std::nullopt;
    return std::move(result.rows.first());
}

bool RowWindow::findKeyWithRows(const QVariant &key, QVariantList &row, int &position)
{
    const RowSource &source = m_sql.source();
    if (!m_positions.fresh() || !m_count || m_sql.hasCondition() || !m_sql.orderedByNumberKey()
        || !source.fromParams.isEmpty())
        return false;
    bool number = false;
    const qlonglong wanted = key.toLongLong(&number);
    // the entry at or below the key: its place is known, the rows from it are counted
    const auto entry = m_positions.entryBelow(wanted);
    if (!number || !entry)
        return false;
    // the row, its place and the rows on both sides for its chunk, and for
    // the neighbouring one when near it: one statement, one round trip to a server
    constexpr int kBeside = kChunkRows - 1 + kChunkRows / 4;
    const BoundSql statement = m_sql.keyWithRows(entry->second, wanted, kBeside);
    ResultSet result = m_db->select(statement.sql, statement.params);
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
    const int k = source.keyColumn;
    const auto byKey = [k](const QVariantList &a, const QVariantList &b) { return a[k].toLongLong() < b[k].toLongLong(); };
    std::sort(before.begin(), before.end(), byKey);
    std::sort(after.begin(), after.end(), byKey);
    position = entry->first * kIndexStep + *fromEntry;
    // rows that do not fill the chunk as counted: changed since; the row stands, its neighbours are read as usual
    if (!keepFound(position, row, before, after))
        position = kUnknownPosition;
    return true;
}

bool RowWindow::keepFound(int position, const QVariantList &row, const std::vector<QVariantList> &before,
                          const std::vector<QVariantList> &after)
{
    const int chunk = position / kChunkRows;
    const int at = position - chunk * kChunkRows;
    const auto size = [this](int c) { return std::max(0, std::min(kChunkRows, *m_count - c * kChunkRows)); };
    const int tail = size(chunk) - at - 1;
    if (int(before.size()) < at || tail < 0 || (int(after.size()) < tail)
        || (int(after.size()) > tail && size(chunk + 1) == 0))
        return false;
    const auto take = [](const std::vector<QVariantList> &rows, int from, int n) {
        return std::vector<QVariantList>(rows.begin() + from, rows.begin() + from + n);
    };
    std::vector<QVariantList> rows = take(before, int(before.size()) - at, at);
    rows.push_back(row);
    const auto rest = take(after, 0, tail);
    rows.insert(rows.end(), rest.begin(), rest.end());
    m_cache.store(chunk, std::move(rows));
    if (chunk > 0 && int(before.size()) >= at + kChunkRows)
        m_cache.store(chunk - 1, take(before, int(before.size()) - at - kChunkRows, kChunkRows));
    else if (size(chunk + 1) > 0 && int(after.size()) >= tail + size(chunk + 1))
        m_cache.store(chunk + 1, take(after, tail, size(chunk + 1)));
    return true;
}

bool RowWindow::findFirst(const QString &condition, const QVariantList &params, QVariantList &row, int &position,
                          bool onKey)
{
    if (!keyed()) {
        // a query result has no key: number its rows in their own order
        const BoundSql statement = m_sql.firstNumbered(condition, params);
        const ResultSet r = m_db->select(statement.sql, statement.params);
        if (r.rows.isEmpty())
            return false;
        row = r.rows.first();
        position = row.takeLast().toInt() - 1;
        return true;
    }
    std::vector<QVariantList> rows;
    std::optional<int> count;
    // a number key is met by one row at most, found through the key
    const bool single = onKey && !source().columnIsText.value(source().keyColumn);
    position = kUnknownPosition;
    if (single && params.size() == 1 && findKeyWithRows(params.first(), row, position))
        return true;
    const Plan plan = single ? Plan::Sort : choose(condition, params, 1, rows, count);
    // the database would take the condition's index and sort what it
    // found (SQLite has no statistics, and PostgreSQL's misjudge a range
    // of folded texts): the scan tests it unindexed, in a CASE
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

} // namespace engine
