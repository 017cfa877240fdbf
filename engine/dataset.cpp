#include "engine/dataset.h"
#include "engine/database.h"
#include "engine/error.h"
#include "engine/filter.h"

#include <QDateTime>
#include <QSet>
#include <algorithm>

namespace engine {

namespace {

constexpr int kChunkRows = 128;
constexpr int kMaxChunks = 48;      // rows held at most: kChunkRows * kMaxChunks
constexpr int kLookupBatch = 400;

QString placeholders(int n)
{
    QString out;
    for (int i = 0; i < n; ++i)
        out += i ? QStringLiteral(",?") : QStringLiteral("?");
    return out;
}

bool sameValue(const QVariant &a, const QVariant &b)
{
    if (a.isNull() || b.isNull())
        return a.isNull() == b.isNull();
    return a == b;
}


} // namespace

Dataset::Dataset(Database *db, QObject *parent)
    : QObject(parent)
    , m_db(db)
{
}

Dataset::~Dataset() = default;

// ---------------------------------------------------------------- fields

Field &Dataset::addField(const QString &name, FieldType type, int size)
{
    if (isActive())
        throw Error(QStringLiteral("Lauku «%1» nevar pievienot atvērtai datu kopai.").arg(name));
    if (m_derivedFields) {
        m_fields.clear();
        m_fieldOrder.clear();
        m_derivedFields = false;
    }
    m_fields.emplace_back(new Field(this, name, type, size));
    m_fieldOrder.append(m_fields.back().get());
    return *m_fields.back();
}

Field &Dataset::addLookupField(const QString &name, int size, const QString &keyField, Dataset *lookupDataset,
                               const QString &lookupKeyField, const QString &resultField)
{
    Field &f = addField(name, FieldType::String, size);
    f.m_keyField = keyField;
    f.m_lookupDataset = lookupDataset;
    f.m_lookupKeyField = lookupKeyField;
    f.m_lookupResultField = resultField;
    connect(lookupDataset, &Dataset::dataReset, this, &Dataset::lookupsChanged, Qt::UniqueConnection);
    return f;
}

Field *Dataset::field(int index) const
{
    if (index < 0 || index >= m_fieldOrder.size())
        throw Error(QStringLiteral("Datu kopā «%1» nav lauka ar numuru %2.").arg(objectName()).arg(index));
    return m_fieldOrder[index];
}

Field *Dataset::findField(const QString &name) const
{
    for (Field *f : m_fieldOrder)
        if (f->name().compare(name, Qt::CaseInsensitive) == 0)
            return f;
    return nullptr;
}

Field *Dataset::fieldByName(const QString &name) const
{
    if (Field *f = findField(name))
        return f;
    throw Error(QStringLiteral("Datu kopā «%1» nav lauka «%2».").arg(objectName(), name));
}

void Dataset::moveField(Field *field, int index)
{
    const int from = int(m_fieldOrder.indexOf(field));
    if (from < 0)
        return;
    index = std::clamp(index, 0, int(m_fieldOrder.size()) - 1);
    if (from == index)
        return;
    m_fieldOrder.move(from, index);
    Q_EMIT fieldsReordered();
}

// ---------------------------------------------------------------- life

Error Dataset::closedError() const
{
    return Error(QStringLiteral("Datu kopa «%1» nav atvērta.").arg(objectName()));
}

void Dataset::requireActive() const
{
    if (m_state == State::Inactive)
        throw closedError();
}

int Dataset::sourceColumn(const QString &name) const
{
    for (int i = 0; i < m_source.columnNames.size(); ++i)
        if (m_source.columnNames[i].compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

void Dataset::resolveColumns()
{
    if (m_fields.empty() || m_derivedFields) {
        m_fields.clear();
        m_fieldOrder.clear();
        for (int i = 0; i < m_source.columnNames.size(); ++i) {
            if (i == m_source.keyColumn && !m_source.readOnly
                && (m_source.columnNames[i] == u"rowid" || m_source.columnNames[i] == u"ctid"))
                continue;
            FieldType type = FieldType::String;
            switch (m_source.columnTypes.value(i).id()) {
            case QMetaType::Int:
            case QMetaType::LongLong:
            case QMetaType::UInt:
            case QMetaType::ULongLong:
                type = FieldType::Integer;
                break;
            case QMetaType::Short:
            case QMetaType::UShort:
                type = FieldType::SmallInt;
                break;
            case QMetaType::Double:
            case QMetaType::Float:
                type = FieldType::Float;
                break;
            case QMetaType::Bool:
                type = FieldType::Boolean;
                break;
            case QMetaType::QDateTime:
            case QMetaType::QDate:
                type = FieldType::DateTime;
                break;
            default:
                break;
            }
            m_fields.emplace_back(new Field(this, m_source.columnNames[i], type, 0));
            m_fields.back()->m_column = i;
            m_fieldOrder.append(m_fields.back().get());
        }
        m_derivedFields = true;
        return;
    }
    for (const auto &f : m_fields) {
        if (f->isLookup()) {
            fieldByName(f->m_keyField); // throws when the key field is missing
            continue;
        }
        f->m_column = sourceColumn(f->name());
        if (f->m_column < 0)
            throw Error(QStringLiteral("Datu kopas «%1» rezultātā nav lauka «%2».").arg(objectName(), f->name()));
    }
}

void Dataset::open()
{
    if (isActive())
        return;
    if (!m_db || !m_db->isOpen())
        throw Error(QStringLiteral("Datu kopu «%1» nevar atvērt: datubāze nav atvērta.").arg(objectName()));
    m_source = describe();
    resolveColumns();
    compileFilter();
    forgetLookups();
    m_state = State::Browse;
    m_modified = false;
    try {
        readFirstRows();
    } catch (...) {
        m_state = State::Inactive;
        invalidate();
        throw;
    }
    m_bof = true;
    m_eof = m_recNo < 0;
    Q_EMIT stateChanged();
    Q_EMIT dataReset();
    Q_EMIT recordMoved();
}

bool Dataset::readOnly() const
{
    return m_source.readOnly;
}

void Dataset::close()
{
    if (!isActive())
        return;
    m_state = State::Inactive;
    m_modified = false;
    invalidate();
    forgetLookups();
    m_current.clear();
    m_original.clear();
    m_recNo = -1;
    m_bof = m_eof = true;
    Q_EMIT stateChanged();
    Q_EMIT dataReset();
}

void Dataset::refresh()
{
    requireActive();
    checkBrowseMode();
    invalidate();
    forgetLookups();
    m_recNo = m_current.isEmpty() || m_recNo < 0 ? -1 : kUnknown;
    if (m_recNo == -1)
        setCurrentFromRow(0);
    Q_EMIT dataReset();
    Q_EMIT recordMoved();
}

void Dataset::relink(const QString &linkSql, const QVariantList &linkParams)
{
    m_source.linkSql = linkSql;
    m_source.linkParams = linkParams;
    if (!isActive())
        return;
    if (m_state == State::Edit || m_state == State::Insert) {
        // the master moved away: the detail's pending record goes with the old master
        if (m_modified)
            post();
        else
            cancel();
    }
    restartAtFirst();
}

void Dataset::readFirstRows()
{
    invalidate();
    loadFirstChunk();
    setCurrentFromRow(0);
}

void Dataset::loadFirstChunk()
{
    // the first chunk needs no count: a short one tells it, a full one leaves
    // counting to whoever needs it
    std::vector<QVariantList> rows = fetch(QString(), {}, false, kChunkRows);
    if (int(rows.size()) < kChunkRows)
        m_count = int(rows.size());
    storeChunk(0, std::move(rows));
}

void Dataset::restartAtFirst()
{
    readFirstRows();
    m_bof = true;
    m_eof = m_recNo < 0;
    Q_EMIT dataReset();
    Q_EMIT recordMoved();
}

void Dataset::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT stateChanged();
}

void Dataset::invalidate()
{
    m_count.reset();
    m_chunks.clear();
}

void Dataset::forgetLookups()
{
    m_lookupCache.clear();
}

void Dataset::checkBrowseMode()
{
    if (m_state != State::Edit && m_state != State::Insert)
        return;
    if (m_modified)
        post();
    else
        cancel();
}

// ---------------------------------------------------------------- reading rows

QString Dataset::selectList() const
{
    return m_source.columnSql.join(QStringLiteral(", "));
}

QString Dataset::whereSql(const QStringList &extra) const
{
    QStringList parts;
    if (!m_source.linkSql.isEmpty())
        parts << u'(' + m_source.linkSql + u')';
    if (m_filtered && !m_filterSql.isEmpty())
        parts << u'(' + m_filterSql + u')';
    for (const QString &e : extra)
        parts << u'(' + e + u')';
    return parts.isEmpty() ? QString() : QStringLiteral(" WHERE ") + parts.join(QStringLiteral(" AND "));
}

QVariantList Dataset::whereParams(const QVariantList &extra) const
{
    QVariantList out = m_source.fromParams;
    out += m_source.linkParams;
    if (m_filtered && !m_filterSql.isEmpty())
        out += m_filterParams;
    out += extra;
    return out;
}

QString Dataset::rowOrder() const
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

QString Dataset::orderSql(bool descending, bool unindexed) const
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

std::vector<QVariantList> Dataset::fetch(const QString &condition, const QVariantList &params, bool descending,
                                         int limit, int offset, bool byCondition)
{
    QString sql = QStringLiteral("SELECT ") + selectList() + QStringLiteral(" FROM ") + m_source.from
                  + whereSql(condition.isEmpty() ? QStringList() : QStringList{condition})
                  + orderSql(descending, byCondition)
                  + QStringLiteral(" LIMIT ? OFFSET ?");
    QVariantList all = whereParams(params);
    all << limit << offset;
    ResultSet result = m_db->select(sql, all);
    std::vector<QVariantList> rows(std::make_move_iterator(result.rows.begin()),
                                   std::make_move_iterator(result.rows.end()));
    if (descending)
        std::reverse(rows.begin(), rows.end());
    return rows;
}

std::vector<QVariantList> Dataset::rowsAfter(const QVariantList &row, int limit)
{
    const int key = m_source.keyColumn;
    const int order = m_source.orderColumn;
    const QString k = m_source.columnSql[key];
    if (limit <= 0)
        return {};
    if (order < 0)
        return fetch(k + QStringLiteral(" > ?"), {row[key]}, false, limit);
    const QString o = m_source.columnSql[order];
    if (!row[order].isNull())
        return fetch(QStringLiteral("(%1, %2) > (?, ?)").arg(o, k), {row[order], row[key]}, false, limit);
    // nulls come first: the rest of the nulls, then every non-null
    auto rows = fetch(QStringLiteral("%1 IS NULL AND %2 > ?").arg(o, k), {row[key]}, false, limit);
    if (int(rows.size()) < limit) {
        auto more = fetch(o + QStringLiteral(" IS NOT NULL"), {}, false, limit - int(rows.size()));
        rows.insert(rows.end(), more.begin(), more.end());
    }
    return rows;
}

std::vector<QVariantList> Dataset::rowsBefore(const QVariantList &row, int limit)
{
    const int key = m_source.keyColumn;
    const int order = m_source.orderColumn;
    const QString k = m_source.columnSql[key];
    if (limit <= 0)
        return {};
    if (order < 0)
        return fetch(k + QStringLiteral(" < ?"), {row[key]}, true, limit);
    const QString o = m_source.columnSql[order];
    if (row[order].isNull())
        return fetch(QStringLiteral("%1 IS NULL AND %2 < ?").arg(o, k), {row[key]}, true, limit);
    auto rows = fetch(QStringLiteral("(%1, %2) < (?, ?)").arg(o, k), {row[order], row[key]}, true, limit);
    if (int(rows.size()) < limit) {
        auto more = fetch(o + QStringLiteral(" IS NULL"), {}, true, limit - int(rows.size()));
        rows.insert(rows.begin(), more.begin(), more.end());
    }
    return rows;
}

std::vector<QVariantList> Dataset::rowsFrom(int start, int limit)
{
    // skipping rows costs far less when only the order's own columns are read
    // (an index alone can answer); the rows themselves then follow by key
    const int key = m_source.keyColumn;
    const QString k = m_source.columnSql[key];
    const ResultSet at = m_db->select(QStringLiteral("SELECT ") + k + QStringLiteral(" FROM ") + m_source.from
                                          + whereSql() + orderSql(false) + QStringLiteral(" LIMIT 1 OFFSET ?"),
                                      whereParams({start}));
    if (at.rows.isEmpty())
        return {};
    std::vector<QVariantList> rows = fetch(k + QStringLiteral(" = ?"), {at.rows.front().value(0)}, false, 1);
    if (rows.empty())
        return {};
    auto more = rowsAfter(rows.front(), limit - 1);
    rows.insert(rows.end(), more.begin(), more.end());
    return rows;
}

void Dataset::loadChunk(int chunk)
{
    const int count = recordCount();
    const int start = chunk * kChunkRows;
    const int wanted = std::min(kChunkRows, count - start);
    if (wanted <= 0) {
        storeChunk(chunk, {});
        return;
    }

    std::vector<QVariantList> rows;
    const bool keyed = m_source.keyColumn >= 0;
    const auto before = m_chunks.constFind(chunk - 1);
    const auto after = m_chunks.constFind(chunk + 1);
    if (keyed && before != m_chunks.cend() && !before->rows.empty())
        rows = rowsAfter(before->rows.back(), wanted);
    else if (keyed && after != m_chunks.cend() && !after->rows.empty())
        rows = rowsBefore(after->rows.front(), wanted);
    else if (keyed && start + wanted == count)
        rows = fetch(QString(), {}, true, wanted); // the last rows, read from the end
    else if (keyed)
        rows = rowsFrom(start, wanted);
    else
        rows = fetch(QString(), {}, false, wanted, start);

    if (int(rows.size()) != wanted) {
        // another workstation changed the table since it was counted: count again
        invalidate();
        const int recount = recordCount();
        rows = fetch(QString(), {}, false, std::max(0, std::min(kChunkRows, recount - start)), start);
    }
    storeChunk(chunk, std::move(rows));
}

bool Dataset::anchorChunk(int row, const QVariantList &values)
{
    // the chunk around a record found by key, read from the record itself
    const int chunk = row / kChunkRows;
    const int start = chunk * kChunkRows;
    const int wanted = std::min(kChunkRows, recordCount() - start);
    auto rows = rowsBefore(values, row - start);
    if (int(rows.size()) != row - start)
        return false;
    rows.push_back(values);
    auto tail = rowsAfter(values, wanted - int(rows.size()));
    rows.insert(rows.end(), tail.begin(), tail.end());
    if (int(rows.size()) != wanted)
        return false;
    m_chunks.remove(chunk);
    storeChunk(chunk, std::move(rows));
    return true;
}

void Dataset::storeChunk(int chunk, std::vector<QVariantList> rows)
{
    if (m_chunks.size() >= kMaxChunks) {
        auto oldest = m_chunks.begin();
        for (auto it = m_chunks.begin(); it != m_chunks.end(); ++it)
            if (it->used < oldest->used)
                oldest = it;
        m_chunks.erase(oldest);
    }
    prefetchLookups(rows);
    Chunk &c = m_chunks[chunk];
    c.rows = std::move(rows);
    c.used = ++m_useClock;
}

const QVariantList *Dataset::rowAt(int row)
{
    if (row < 0)
        return nullptr;
    const int chunk = row / kChunkRows;
    if (!m_chunks.contains(chunk)) {
        if (chunk == 0 && !m_count)
            loadFirstChunk();
        else if (row >= recordCount())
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

void Dataset::setCurrentFromRow(int row)
{
    const QVariantList *values = rowAt(row);
    if (values) {
        m_current = *values;
        m_recNo = row;
    } else {
        m_current = QVariantList(m_source.columnNames.size());
        m_recNo = -1;
    }
}

int Dataset::recordCount()
{
    requireActive();
    if (!m_count) {
        const QString sql = QStringLiteral("SELECT count(*) FROM ") + m_source.from + whereSql();
        m_count = m_db->scalar(sql, whereParams()).toInt();
    }
    return *m_count;
}

int Dataset::rowCount()
{
    return recordCount() + (m_state == State::Insert ? 1 : 0);
}

bool Dataset::isEmpty()
{
    return recordCount() == 0 && m_state != State::Insert;
}

int Dataset::positionOf(const QVariantList &row)
{
    const int key = m_source.keyColumn;
    if (key < 0 || row.size() <= key || row[key].isNull())
        return -1;
    const QString k = m_source.columnSql[key];
    const QString count = QStringLiteral("SELECT count(*) FROM ") + m_source.from;
    if (m_source.orderColumn < 0)
        return m_db->scalar(count + whereSql({k + QStringLiteral(" < ?")}), whereParams({row[key]})).toInt();
    const int order = m_source.orderColumn;
    const QString o = m_source.columnSql[order];
    if (row[order].isNull())
        return m_db->scalar(count + whereSql({QStringLiteral("%1 IS NULL AND %2 < ?").arg(o, k)}),
                            whereParams({row[key]}))
            .toInt();
    const int nulls = m_db->scalar(count + whereSql({o + QStringLiteral(" IS NULL")}), whereParams()).toInt();
    return nulls
           + m_db->scalar(count + whereSql({QStringLiteral("(%1, %2) < (?, ?)").arg(o, k)}),
                          whereParams({row[order], row[key]}))
                 .toInt();
}

int Dataset::recNo()
{
    requireActive();
    if (m_state == State::Insert)
        return m_recNo;
    if (m_recNo == kUnknown) {
        const int key = m_source.keyColumn;
        int pos = positionOf(m_current);
        const QVariantList *there = nullptr;
        if (pos >= 0 && pos < recordCount()) {
            const auto loaded = m_chunks.constFind(pos / kChunkRows);
            if (loaded == m_chunks.cend())
                anchorChunk(pos, m_current);
            there = rowAt(pos);
        }
        if (!there || key < 0 || !sameValue((*there)[key], m_current[key])) {
            // the record is not among the rows the filter lets through: stand on its neighbour
            invalidate();
            pos = std::min(std::max(pos, 0), recordCount() - 1);
            setCurrentFromRow(pos);
        }
        m_recNo = m_current.isEmpty() || pos < 0 ? -1 : pos;
    }
    return m_recNo;
}

QVariant Dataset::rowValue(int row, const Field *field)
{
    requireActive();
    if ((m_state == State::Insert || m_state == State::Edit) && row == recNo())
        return currentValue(field);
    const QVariantList *values = rowAt(row);
    if (!values)
        return {};
    if (field->isLookup())
        return lookupValue(field, *values);
    return field->normalize(values->value(field->m_column));
}

// ---------------------------------------------------------------- navigation

void Dataset::first()
{
    requireActive();
    checkBrowseMode();
    setCurrentFromRow(0);
    m_bof = true;
    m_eof = m_recNo < 0;
    Q_EMIT recordMoved();
}

void Dataset::last()
{
    requireActive();
    checkBrowseMode();
    setCurrentFromRow(recordCount() - 1);
    m_eof = true;
    m_bof = m_recNo < 0;
    Q_EMIT recordMoved();
}

void Dataset::next()
{
    requireActive();
    checkBrowseMode();
    const int row = recNo();
    if (row + 1 >= recordCount()) {
        m_eof = true;
        return;
    }
    setCurrentFromRow(row + 1);
    m_bof = m_eof = false;
    Q_EMIT recordMoved();
}

void Dataset::prior()
{
    requireActive();
    checkBrowseMode();
    const int row = recNo();
    if (row <= 0) {
        m_bof = true;
        return;
    }
    setCurrentFromRow(row - 1);
    m_bof = m_eof = false;
    Q_EMIT recordMoved();
}

void Dataset::moveTo(int row)
{
    requireActive();
    if (m_state != State::Browse && row == recNo())
        return;
    checkBrowseMode();
    const int count = recordCount();
    if (count == 0)
        return;
    row = std::clamp(row, 0, count - 1);
    if (row == recNo())
        return;
    setCurrentFromRow(row);
    m_bof = m_eof = false;
    Q_EMIT recordMoved();
}

// ---------------------------------------------------------------- values

QVariant Dataset::currentValue(const Field *field)
{
    requireActive();
    if (m_current.isEmpty())
        return {};
    if (field->isLookup())
        return lookupValue(field, m_current);
    return field->normalize(m_current.value(field->m_column));
}

void Dataset::setCurrentValue(Field *field, const QVariant &value)
{
    requireActive();
    if (m_source.readOnly)
        throw Error(QStringLiteral("Datu kopas «%1» datus nevar mainīt.").arg(objectName()));
    if (field->isLookup()) {
        // a looked-up text is chosen: store the key it belongs to
        Field *key = fieldByName(field->keyFieldName());
        QVariant keyValue;
        if (!value.isNull() && !value.toString().isEmpty()) {
            keyValue = field->lookupDataset()->lookup(field->lookupResultFieldName(), value,
                                                      field->lookupKeyFieldName());
            if (keyValue.isNull())
                throw Error(QStringLiteral("«%1» nav atrodams sarakstā laukam «%2».").arg(value.toString(), field->name()));
        }
        setCurrentValue(key, keyValue);
        return;
    }
    const QVariant converted = field->convert(value);
    if (m_state == State::Browse)
        edit();
    m_current[field->m_column] = converted;
    if (m_initialising)
        return;
    m_modified = true;
    Q_EMIT fieldChanged(field);
}

void Dataset::setInitialValue(Field *field, const QVariant &value)
{
    m_current[field->m_column] = field->convert(value);
}

// ---------------------------------------------------------------- editing

void Dataset::edit()
{
    requireActive();
    if (m_source.readOnly)
        throw Error(QStringLiteral("Datu kopas «%1» datus nevar mainīt.").arg(objectName()));
    if (m_state == State::Edit || m_state == State::Insert)
        return;
    if (isEmpty()) {
        append();
        return;
    }
    recNo(); // pin the position before the values change
    m_original = m_current;
    m_modified = false;
    setState(State::Edit);
}

void Dataset::append()
{
    requireActive();
    if (m_source.readOnly)
        throw Error(QStringLiteral("Datu kopai «%1» nevar pievienot ierakstus.").arg(objectName()));
    checkBrowseMode();
    const int savedRecNo = m_recNo == kUnknown ? recNo() : m_recNo;
    const QVariantList savedCurrent = m_current;
    const int newRow = recordCount();

    m_current = QVariantList(m_source.columnNames.size());
    m_state = State::Insert;
    m_modified = false;
    m_recNo = newRow;
    m_initialising = true;
    try {
        initNewRecord();
        if (onNewRecord)
            onNewRecord(*this);
    } catch (...) {
        m_initialising = false;
        m_state = State::Browse;
        m_current = savedCurrent;
        m_recNo = savedRecNo;
        throw;
    }
    m_initialising = false;
    m_modified = false;
    m_savedRecNo = savedRecNo;
    m_savedCurrent = savedCurrent;
    m_bof = m_eof = false;
    Q_EMIT stateChanged();
    Q_EMIT recordMoved();
}

void Dataset::post()
{
    requireActive();
    if (m_state != State::Edit && m_state != State::Insert)
        return;
    for (const Field *f : std::as_const(m_fieldOrder))
        if (f->required() && !f->isLookup() && m_current.value(f->m_column).isNull())
            throw Error(QStringLiteral("Laukam «%1» jābūt aizpildītam.").arg(f->displayLabel()));

    const QString table = tableName();
    const bool sqlite = m_db->backend() == Backend::SQLite;
    const auto bindable = [sqlite](const QVariant &v) -> QVariant {
        if (v.isNull())
            return v;
        if (v.typeId() == QMetaType::QDateTime)
            return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        if (v.typeId() == QMetaType::Bool && sqlite)
            return v.toBool() ? 1 : 0;
        return v;
    };
    const int key = m_source.keyColumn;
    const QString keySql = key >= 0 ? m_source.columnSql[key] : QString();
    const bool hiddenKey = key >= 0 && (m_source.columnNames[key] == u"rowid" || m_source.columnNames[key] == u"ctid");

    if (m_state == State::Insert) {
        QStringList columns;
        QVariantList values;
        for (int i = 0; i < m_source.columnNames.size(); ++i) {
            if (i == key && hiddenKey)
                continue;
            columns << m_source.columnSql[i];
            values << bindable(m_current[i]);
        }
        const QString sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                .arg(table, columns.join(QStringLiteral(", ")), placeholders(int(columns.size())));
        if (hiddenKey && !sqlite) {
            m_current[key] = m_db->scalar(sql + QStringLiteral(" RETURNING ") + keySql, values);
        } else {
            m_db->execute(sql, values);
            if (hiddenKey)
                m_current[key] = m_db->scalar(QStringLiteral("SELECT last_insert_rowid()"));
        }
    } else {
        QStringList sets;
        QVariantList values;
        for (int i = 0; i < m_source.columnNames.size(); ++i) {
            if (sameValue(m_current[i], m_original.value(i)))
                continue;
            sets << m_source.columnSql[i] + QStringLiteral(" = ?");
            values << bindable(m_current[i]);
        }
        if (!sets.isEmpty()) {
            values << m_original[key];
            const QString sql = QStringLiteral("UPDATE %1 SET %2 WHERE %3 = ?")
                                    .arg(table, sets.join(QStringLiteral(", ")), keySql);
            if (hiddenKey && !sqlite) {
                const ResultSet r = m_db->select(sql + QStringLiteral(" RETURNING ") + keySql, values);
                if (r.rows.isEmpty())
                    throw Error(QStringLiteral("Ieraksts vairs nav atrodams datubāzē; to, iespējams, izdzēsa cits lietotājs."),
                                Error::Kind::Deleted);
                m_current[key] = r.rows.first().value(0);
            } else if (m_db->execute(sql, values) == 0) {
                throw Error(QStringLiteral("Ieraksts vairs nav atrodams datubāzē; to, iespējams, izdzēsa cits lietotājs."),
                            Error::Kind::Deleted);
            }
        }
    }

    m_state = State::Browse;
    m_modified = false;
    m_original.clear();
    invalidate();
    forgetLookups();
    m_recNo = kUnknown;
    Q_EMIT stateChanged();
    Q_EMIT dataReset();
    Q_EMIT recordMoved();
    if (afterPost)
        afterPost(*this);
}

void Dataset::cancel()
{
    requireActive();
    if (m_state == State::Insert) {
        m_current = m_savedCurrent;
        m_recNo = m_savedRecNo;
    } else if (m_state == State::Edit) {
        m_current = m_original;
    } else {
        return;
    }
    m_original.clear();
    m_modified = false;
    m_state = State::Browse;
    Q_EMIT stateChanged();
    Q_EMIT recordMoved();
}

void Dataset::remove()
{
    requireActive();
    if (m_source.readOnly)
        throw Error(QStringLiteral("Datu kopas «%1» ierakstus nevar dzēst.").arg(objectName()));
    if (m_state == State::Insert) {
        cancel();
        return;
    }
    if (m_state == State::Edit)
        cancel();
    if (isEmpty())
        throw Error(QStringLiteral("Nav ieraksta, ko dzēst: saraksts ir tukšs."));
    const int row = recNo();
    const int key = m_source.keyColumn;
    m_db->execute(QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(tableName(), m_source.columnSql[key]),
                  {m_current[key]});
    invalidate();
    forgetLookups();
    setCurrentFromRow(std::min(row, recordCount() - 1));
    Q_EMIT dataReset();
    Q_EMIT recordMoved();
}

// ---------------------------------------------------------------- searching

QString Dataset::locateCondition(const Field *field, const QVariant &value, LocateOptions options,
                                 QVariantList &params, bool &impossible) const
{
    const QString col = m_source.columnSql[field->m_column];
    const Backend backend = m_db->backend();
    if (value.isNull() || !value.isValid())
        return col + QStringLiteral(" IS NULL");
    if (field->type() != FieldType::String) {
        try {
            params << field->convert(value);
        } catch (const Error &) {
            impossible = true; // a value this field can never hold matches no row
        }
        return col + QStringLiteral(" = ?");
    }
    QString text = value.toString();
    if (!storableText(text)) {
        impossible = true;
        return {};
    }
    const QString expr = options.caseInsensitive ? dialect::foldSql(backend, col) : dialect::bytewise(backend, col);
    if (options.caseInsensitive)
        text = dialect::foldText(text);
    if (options.partialKey) {
        params << text;
        const QString upper = dialect::prefixUpperBound(text);
        if (upper.isNull())
            return QStringLiteral("%1 >= ?").arg(expr);
        params << upper;
        return QStringLiteral("%1 >= ? AND %1 < ?").arg(expr);
    }
    params << text;
    return expr + QStringLiteral(" = ?");
}

Field *Dataset::searchField(const QString &fieldName) const
{
    Field *f = fieldByName(fieldName);
    if (f->isLookup())
        throw Error(QStringLiteral("Pēc lauka «%1» meklēt nevar.").arg(f->name()));
    return f;
}

bool Dataset::findRow(const Field *f, const QVariant &value, LocateOptions options, QVariantList &row, int &position)
{
    QVariantList params;
    bool impossible = false;
    const QString condition = locateCondition(f, value, options, params, impossible);
    if (impossible)
        return false;

    if (m_source.keyColumn >= 0) {
        const auto rows = fetch(condition, params, false, 1, 0, true);
        if (rows.empty())
            return false;
        row = rows.front();
        position = kUnknown;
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

bool Dataset::locate(const QString &fieldName, const QVariant &value, LocateOptions options)
{
    requireActive();
    const Field *f = searchField(fieldName);
    checkBrowseMode();
    QVariantList row;
    int position = kUnknown;
    if (!findRow(f, value, options, row, position))
        return false;
    m_current = row;
    m_recNo = position;
    m_bof = m_eof = false;
    Q_EMIT recordMoved();
    return true;
}

int Dataset::rowOf(const QString &fieldName, const QVariant &value)
{
    requireActive();
    QVariantList row;
    int position = kUnknown;
    if (!findRow(searchField(fieldName), value, {}, row, position))
        return -1;
    return position == kUnknown ? positionOf(row) : position;
}

QVariant Dataset::lookup(const QString &keyField, const QVariant &keyValue, const QString &resultField)
{
    requireActive();
    if (keyValue.isNull())
        return {};
    Field *key = fieldByName(keyField);
    Field *result = fieldByName(resultField);
    QVariant converted;
    try {
        converted = key->convert(keyValue);
    } catch (const Error &) {
        return {};
    }
    if (converted.typeId() == QMetaType::QString && !storableText(converted.toString()))
        return {};
    auto &cache = m_lookupCache[key->name() + u'|' + result->name()];
    const QString cacheKey = converted.toString();
    auto it = cache.constFind(cacheKey);
    if (it != cache.cend())
        return *it;
    const QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ? LIMIT 1")
                            .arg(m_source.columnSql[result->m_column], m_source.from, m_source.columnSql[key->m_column]);
    QVariantList params = m_source.fromParams;
    params << converted;
    const ResultSet r = m_db->select(sql, params);
    const QVariant value = r.rows.isEmpty() ? QVariant() : result->normalize(r.rows.first().value(0));
    cache.insert(cacheKey, value);
    return value;
}

void Dataset::prefetchLookups(const std::vector<QVariantList> &rows)
{
    for (const Field *f : std::as_const(m_fieldOrder)) {
        if (!f->isLookup() || rows.empty())
            continue;
        Dataset *source = f->lookupDataset();
        if (!source->isActive())
            continue;
        const Field *localKey = findField(f->keyFieldName());
        const Field *key = source->findField(f->lookupKeyFieldName());
        const Field *result = source->findField(f->lookupResultFieldName());
        if (!localKey || localKey->isLookup() || !key || !result || key->isLookup() || result->isLookup())
            continue;
        auto &cache = source->m_lookupCache[key->name() + u'|' + result->name()];
        QVariantList missing;
        QSet<QString> seen;
        for (const QVariantList &row : rows) {
            const QVariant k = localKey->normalize(row.value(localKey->m_column));
            if (k.isNull())
                continue;
            const QString text = k.toString();
            if (cache.contains(text) || seen.contains(text))
                continue;
            seen.insert(text);
            missing << k;
        }
        for (qsizetype done = 0; done < missing.size(); done += kLookupBatch) {
            const QVariantList part = missing.mid(done, kLookupBatch);
            const QString sql = QStringLiteral("SELECT %1, %2 FROM %3 WHERE %1 IN (%4)")
                                    .arg(source->m_source.columnSql[key->m_column],
                                         source->m_source.columnSql[result->m_column], source->m_source.from,
                                         placeholders(int(part.size())));
            const ResultSet r = m_db->select(sql, source->m_source.fromParams + part);
            for (const QVariant &k : part)
                cache.insert(k.toString(), QVariant());
            for (const QVariantList &row : r.rows) {
                const QString text = key->normalize(row.value(0)).toString();
                if (cache.value(text).isNull())
                    cache.insert(text, result->normalize(row.value(1)));
            }
        }
    }
}

QVariant Dataset::lookupValue(const Field *field, const QVariantList &row)
{
    const Field *key = findField(field->keyFieldName());
    if (!key || key->isLookup())
        return {};
    const QVariant keyValue = key->normalize(row.value(key->m_column));
    if (keyValue.isNull() || !field->lookupDataset()->isActive())
        return {};
    QVariant value;
    try {
        value = field->lookupDataset()->lookup(field->lookupKeyFieldName(), keyValue, field->lookupResultFieldName());
    } catch (const Error &) {
        return {}; // a text on screen cannot fail; the lookup dataset reports its own errors
    }
    if (value.isNull())
        return {};
    QString text = value.toString();
    if (field->size() > 0 && characterCount(text) > field->size()) {
        qsizetype cut = 0;
        for (int n = 0; n < field->size(); ++n)
            cut += text[cut].isHighSurrogate() ? 2 : 1;
        text.truncate(cut);
    }
    return text;
}

// ---------------------------------------------------------------- filter

void Dataset::compileFilter()
{
    m_filterSql.clear();
    m_filterParams.clear();
    if (m_filterText.trimmed().isEmpty())
        return;
    const CompiledFilter compiled = engine::compileFilter(
        m_filterText, m_db->backend(), [this](const QString &name) -> FilterColumn {
            const Field *f = findField(name);
            if (!f || f->isLookup())
                throw Error(QStringLiteral("Filtrā minētais lauks «%1» nav atrodams datu kopā «%2».").arg(name, objectName()));
            return {m_source.columnSql[f->m_column], f};
        });
    m_filterSql = compiled.sql;
    m_filterParams = compiled.params;
}

void Dataset::setFilter(const QString &filter)
{
    if (filter == m_filterText)
        return;
    if (!isActive()) {
        m_filterText = filter;
        return;
    }
    const QString previous = m_filterText;
    m_filterText = filter;
    try {
        compileFilter();
    } catch (...) {
        m_filterText = previous;
        compileFilter();
        throw;
    }
    if (m_filtered) {
        checkBrowseMode();
        restartAtFirst();
    }
}

void Dataset::setFiltered(bool on)
{
    if (on == m_filtered)
        return;
    if (isActive())
        checkBrowseMode();
    m_filtered = on;
    if (!isActive())
        return;
    restartAtFirst();
}

} // namespace engine
