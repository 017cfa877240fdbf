#include "engine/dataset.h"
#include "engine/dialect.h"
#include "engine/database.h"
#include "engine/datasource.h"
#include "engine/error.h"
#include "engine/filter.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <numeric>
#include <optional>

namespace engine {

namespace {

constexpr int kCountingPause = 300; // ms without a change before counting begins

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
    , m_rows(db)
    , m_lookups(db)
{
    m_rows.onRowsRead = [this](const std::vector<QVariantList> &rows) { prefetchLookups(rows); };
    m_counting = new QTimer(this);
    m_counting->setSingleShot(true);
    connect(m_counting, &QTimer::timeout, this, &Dataset::countStep);
    m_rereading = new QTimer(this);
    m_rereading->setSingleShot(true);
    m_rereading->setInterval(0);
    connect(m_rereading, &QTimer::timeout, this, &Dataset::readChangesAgain);
    if (m_db)
        connect(m_db, &Database::tableChanged, this, &Dataset::followChange);
}

void Dataset::followChange(const QString &table, const QObject *by, bool valuesOnly, const QStringList &columns,
                           const ChangedRows &rows)
{
    if (by == this || !isActive())
        return;
    QStringList named = columns;
    const bool own = table.isEmpty() || readsTable(table);
    if (!own) {
        // a lookup read with the rows: only its values change, each in its row
        named = lookupsReadWithRows(table);
        if (named.isEmpty())
            return;
        valuesOnly = true;
    }
    // the columns and rows changed are known only while every change since the last read named them
    if (!m_changed) {
        m_changedColumns = QStringList();
        m_changedKeys = QVariantList();
    }
    if (named.isEmpty() || !m_changedColumns)
        m_changedColumns.reset();
    else
        *m_changedColumns += named;
    const std::optional<QVariantList> keys = table.isEmpty() ? std::nullopt : changedKeys(table, own, rows);
    if (!keys || !m_changedKeys)
        m_changedKeys.reset();
    else
        *m_changedKeys += *keys;
    m_changed = true;
    m_rowsCameOrWent = m_rowsCameOrWent || !valuesOnly;
    m_rereading->start();
}

bool Dataset::placesStand() const
{
    if (m_rowsCameOrWent || m_source.ordered)
        return false;
    const bool condition = !m_source.linkSql.isEmpty() || (m_filtered && !m_filterSql.isEmpty());
    // in key order with no condition every row keeps its place
    if (m_source.orderColumn < 0 && !condition)
        return true;
    if (!m_changedColumns)
        return false;
    // otherwise, while no column changed that the order or a condition names
    const QString order = m_source.columnNames.value(m_source.orderColumn);
    static const QRegularExpression word(QStringLiteral("\\w+"));
    for (const QString &changed : *m_changedColumns) {
        if (m_source.orderColumn >= 0 && changed.compare(order, Qt::CaseInsensitive) == 0)
            return false;
        for (const QString *sql : {&m_source.linkSql, &m_filterSql})
            for (auto it = word.globalMatch(*sql); it.hasNext();)
                if (it.next().captured().compare(changed, Qt::CaseInsensitive) == 0)
                    return false;
    }
    return true;
}

bool Dataset::onScreen() const
{
    for (const bool seen : m_shownBy)
        if (seen)
            return true;
    return false;
}

bool Dataset::unseen() const
{
    return !m_shownBy.isEmpty() && !onScreen();
}

void Dataset::setShownBy(const QObject *source, bool seen)
{
    const bool was = unseen();
    m_shownBy.insert(source, seen);
    // read before the control paints the rows it now shows
    if (was && !unseen())
        readChangesAgain();
}

void Dataset::forgetViewer(const QObject *source)
{
    const bool was = unseen();
    m_shownBy.remove(source);
    // a window going away may take its controls along: read on the next turn, if ever
    if (was && !unseen() && m_changed)
        m_rereading->start();
}

void Dataset::readChangesAgain()
{
    // a record being edited is never replaced under the user's hands: after
    // Post or Cancel its row shows the other desk's change; rows nobody sees
    // are read when somebody does
    if (!m_changed || m_state != State::Browse)
        return;
    // the rows held stay while the server is away; it reads everything again when back
    if (m_db->serverAway())
        return;
    if (unseen()) {
        // the texts others look up here are asked for again, by key, at
        // once; the rows themselves are read when shown
        if (m_lookupUsers > 0) {
            m_lookups.clear();
            Q_EMIT dataReset();
        }
        return;
    }
    // Rows that only changed their values keep their places: the count, the
    // far-jump position index and the record's position stand, and only the rows
    // shown are read again.
    const bool placesStand = this->placesStand();
    m_changed = m_rowsCameOrWent = false;
    try {
        if (!placesStand) {
            refresh();
            return;
        }
        // a few rows named by key are read again alone, where they are held;
        // otherwise every chunk is, from its own first row
        const std::optional<QVariantList> keys = std::exchange(m_changedKeys, std::nullopt);
        bool alone = keys && keys->size() <= kFewChangedRows;
        for (qsizetype i = 0; alone && i < keys->size(); ++i) {
            // a row named twice (a loan changes its book and the book's due date) is read once
            bool again = false;
            for (qsizetype j = 0; j < i && !again; ++j)
                again = sameValue(keys->at(j), keys->at(i));
            // a row not held is read as it is when next shown
            if (again || !m_rows.holdsKey(keys->at(i)))
                continue;
            const std::optional<QVariantList> stored = m_rows.rowOfKey(keys->at(i));
            alone = stored && m_rows.replaceRow(*stored);
        }
        if (!alone)
            m_rows.forgetRows();
        m_lookups.clear();
        if (!m_current.isEmpty() && m_source.keyColumn >= 0) {
            // on screen the rows around the record are read for the grid
            // anyway: the record comes with them
            const QVariant key = m_current[m_source.keyColumn];
            const QVariantList *there = m_recNo >= 0 && onScreen() ? m_rows.rowAt(m_recNo) : nullptr;
            if (there && sameValue((*there)[m_source.keyColumn], key))
                m_current = *there;
            else if (auto stored = m_rows.rowOfKey(key))
                m_current = std::move(*stored);
        }
        Q_EMIT dataReset();
        Q_EMIT recordMoved();
    } catch (const Error &) {
        // the next action of the user meets the fault and reports it
    }
}

bool Dataset::readsTable(const QString &table) const
{
    const QString from = tableName().isEmpty() ? m_source.from : tableName();
    // every store asks every dataset: the words are taken out once per text
    if (from != m_readFrom) {
        static const QRegularExpression word(QStringLiteral("\\w+"));
        m_readWords.clear();
        for (auto it = word.globalMatch(from); it.hasNext();)
            m_readWords.insert(it.next().captured().toLower());
        m_readFrom = from;
    }
    return m_readWords.contains(table.toLower());
}

std::optional<QVariantList> Dataset::changedKeys(const QString &table, bool own, const ChangedRows &rows) const
{
    if (rows.isEmpty() || m_source.keyColumn < 0)
        return std::nullopt;
    const QString key = m_source.columnNames[m_source.keyColumn];
    if (own) {
        const auto it = rows.constFind(key.toLower());
        return it == rows.cend() ? std::nullopt : std::optional<QVariantList>(*it);
    }
    // a lookup read with the rows, matched on this dataset's key: the rows
    // whose key is among the looked-up rows' values
    QVariantList keys;
    for (const auto &f : m_fields) {
        if (!f->isLookup() || f->m_column < 0 || !f->m_lookupDataset->readsTable(table))
            continue;
        const Dataset *other = f->m_lookupDataset;
        const Field *otherKey = other->findField(f->m_lookupKeyField);
        const auto it = otherKey ? rows.constFind(other->m_source.columnNames[otherKey->m_column].toLower()) : rows.cend();
        if (f->m_keyField.compare(key, Qt::CaseInsensitive) != 0 || it == rows.cend())
            return std::nullopt;
        keys += *it;
    }
    return keys;
}

void Dataset::lookedUpRowsReset()
{
    // a lookup read with the rows follows its table's changes with them
    const QObject *reset = sender();
    for (const auto &f : m_fields)
        if (f->isLookup() && f->m_lookupDataset == reset && f->m_column < 0) {
            Q_EMIT lookupsChanged();
            return;
        }
}

QStringList Dataset::lookupsReadWithRows(const QString &table) const
{
    QStringList out;
    for (const auto &f : m_fields)
        if (f->isLookup() && f->m_column >= 0 && f->m_lookupDataset->readsTable(table))
            out << f->name();
    return out;
}

Dataset::~Dataset()
{
    if (m_master)
        m_master->addDetail(-1);
}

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
    connect(lookupDataset, &Dataset::dataReset, this, &Dataset::lookedUpRowsReset, Qt::UniqueConnection);
    ++lookupDataset->m_lookupUsers; // its changes are told at once, for the texts looked up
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

void Dataset::readLookupsWithRows()
{
    m_source.ownColumns = int(m_source.columnNames.size());
    const QString table = tableName();
    for (const auto &f : m_fields) {
        if (!f->isLookup())
            continue;
        f->m_column = -1;
        const Dataset *other = f->m_lookupDataset;
        const int key = sourceColumn(f->m_keyField);
        const Field *otherKey = other->findField(f->m_lookupKeyField);
        const Field *result = other->findField(f->m_lookupResultField);
        // the row's own table names the key outside the subquery; the
        // lookup's source must be known and must not be that table
        if (!f->m_withRows || table.isEmpty() || other->m_db != m_db || !other->isActive() || key < 0 || !otherKey
            || !result || otherKey->isLookup() || result->isLookup() || !other->m_source.fromParams.isEmpty()
            || other->m_source.from.compare(m_source.from, Qt::CaseInsensitive) == 0)
            continue;
        const RowSource &there = other->m_source;
        m_source.columnNames << QString(); // never found by a name of its own
        m_source.columnSql << QStringLiteral("(SELECT %1 FROM %2 WHERE %3 = %4.%5 LIMIT 1)")
                                  .arg(there.readSql(result->m_column), there.from, there.columnSql[otherKey->m_column],
                                       m_source.from, m_source.columnSql[key]);
        m_source.columnReadSql << QString();
        m_source.columnIsText << false;
        m_source.columnTypes << QMetaType();
        f->m_column = int(m_source.columnNames.size()) - 1;
    }
}

void Dataset::open()
{
    if (isActive())
        return;
    if (!m_db || !m_db->isOpen())
        throw Error(QStringLiteral("Datu kopu «%1» nevar atvērt: datubāze nav atvērta.").arg(objectName()));
    m_source = describe();
    m_linkedKey = masterKey();
    linkTo(m_linkedKey, m_source.linkSql, m_source.linkParams);
    resolveColumns();
    readLookupsWithRows();
    compileFilter();
    m_lookups.clear();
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
    m_current.clear();
    m_original.clear();
    m_recNo = -1;
    m_unread = false;
    m_bof = m_eof = true;
    Q_EMIT stateChanged();
    Q_EMIT dataReset();
}

void Dataset::refresh()
{
    requireActive();
    checkBrowseMode();
    m_db->makeReady(); // a server away leaves the rows held as they are
    invalidate();
    m_changed = m_rowsCameOrWent = false; // every change so far is read now
    // a detail's rows are few: a short first chunk tells their count at once,
    // where the span of keys over the whole table would bound it loosely
    if (!m_source.linkSql.isEmpty())
        m_rows.readFirst();
    // the record as stored now, not as it was read; gone, its neighbour stands in
    bool gone = false;
    int place = -1;
    if (!m_current.isEmpty() && m_recNo != -1 && m_source.keyColumn >= 0) {
        // among a detail's rows just read its place is known without asking
        place = m_rows.heldPosition(m_current[m_source.keyColumn]);
        if (place >= 0)
            m_current = *m_rows.rowAt(place);
        else if (!m_source.linkSql.isEmpty() && m_rows.holdsAll())
            gone = true; // all of a detail's rows are here, and it is not among them
        else if (auto stored = m_rows.rowOfKey(m_current[m_source.keyColumn]))
            m_current = std::move(*stored);
        else
            gone = true;
    }
    // a record found by Locate has no position yet, but it is still the record
    m_recNo = m_current.isEmpty() || m_recNo == -1 ? -1 : place >= 0 ? place : kUnknown;
    if (gone) {
        // the row now in its place, or the last one when it was the last
        const int place = m_rows.positionOf(m_current);
        setCurrentFromRow(place);
        if (m_recNo < 0 && place > 0)
            setCurrentFromRow(place - 1);
    }
    if (m_recNo == -1)
        setCurrentFromRow(0);
    Q_EMIT dataReset();
    Q_EMIT recordMoved();
}

void Dataset::setMasterSource(DataSource *master, const QString &masterField, const QString &detailField)
{
    if (m_master) {
        disconnect(m_master, nullptr, this, nullptr);
        m_master->addDetail(-1);
    }
    m_master = master;
    m_masterField = masterField;
    m_detailField = detailField;
    if (master) {
        master->addDetail(1);
        connect(master, &DataSource::dataChange, this, &Dataset::masterChanged);
        connect(master, &DataSource::stateChange, this, &Dataset::masterChanged);
    }
}

DataSource *Dataset::masterSource() const
{
    return m_master;
}

QVariant Dataset::masterKey() const
{
    if (!m_master || !m_master->dataset() || !m_master->dataset()->isActive())
        return {};
    const Field *f = m_master->dataset()->findField(m_masterField);
    return f ? f->value() : QVariant();
}

void Dataset::linkTo(const QVariant &key, QString &sql, QVariantList &params) const
{
    sql.clear();
    if (!m_master)
        return;
    if (key.isNull()) {
        sql = QStringLiteral("1 = 0"); // no master record: no details
        return;
    }
    const int column = sourceColumn(m_detailField);
    if (column < 0)
        throw Error(QStringLiteral("Datu kopas «%1» rindās nav saistības lauka «%2».").arg(objectName(), m_detailField));
    sql = m_source.columnSql[column] + QStringLiteral(" = ?");
    params << key;
}

void Dataset::masterChanged()
{
    if (!isActive())
        return;
    const QVariant key = masterKey();
    if (key == m_linkedKey && key.isNull() == m_linkedKey.isNull())
        return;
    m_linkedKey = key;
    QString sql;
    QVariantList params;
    linkTo(key, sql, params);
    m_source.linkSql = sql;
    m_source.linkParams = params;
    if (m_state == State::Edit || m_state == State::Insert) {
        // the master moved away: the detail's pending record goes with the old master
        if (m_modified)
            post();
        else
            cancel();
    }
    restartAtFirst();
}

void Dataset::resetRows()
{
    QStringList where;
    QVariantList params = m_source.linkParams;
    if (!m_source.linkSql.isEmpty())
        where << u'(' + m_source.linkSql + u')';
    if (m_filtered && !m_filterSql.isEmpty()) {
        where << u'(' + m_filterSql + u')';
        params += m_filterParams;
    }
    const bool equality = m_source.linkSql.isEmpty() && m_filtered && m_filterEquality;
    m_rows.setSource(m_source, where.join(QStringLiteral(" AND ")), params, equality,
                     m_filtered ? m_prefilter : QString(), m_filtered ? m_prefilterParams : QVariantList());
}

void Dataset::readFirstRows()
{
    resetRows();
    if (unseen()) {
        // nobody shows the rows: read when asked for, or when shown
        m_current = QVariantList(m_source.columnNames.size());
        m_recNo = -1;
        m_unread = m_changed = m_rowsCameOrWent = true;
        return;
    }
    m_rows.readFirst();
    setCurrentFromRow(0);
}

void Dataset::readIfUnread() const
{
    if (!m_unread)
        return;
    auto *self = const_cast<Dataset *>(this); // reading on demand, as if read at open
    self->setCurrentFromRow(0);
    self->m_bof = true;
    self->m_eof = m_recNo < 0;
}

bool Dataset::bof() const
{
    readIfUnread();
    return m_bof;
}

bool Dataset::eof() const
{
    readIfUnread();
    return m_eof;
}

bool Dataset::recNoKnown() const
{
    readIfUnread();
    return m_recNo != kUnknown;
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
    m_rows.invalidate();
    m_lookups.clear();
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

// ---------------------------------------------------------------- rows

void Dataset::setCurrentFromRow(int row)
{
    m_unread = false;
    const QVariantList *values = m_rows.rowAt(row);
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
    return m_rows.count();
}

int Dataset::rowCount()
{
    requireActive();
    return m_rows.shownCount() + (m_state == State::Insert ? 1 : 0);
}

bool Dataset::rowCountCheap()
{
    if (!isActive())
        return true;
    try {
        return m_rows.cheapCount();
    } catch (const Error &) {
        return false;
    }
}

void Dataset::countWhenIdle()
{
    // begins once the user pauses (keystrokes come faster: each change starts
    // the pause again), then goes on in short steps a few milliseconds apart,
    // so the window stays quick
    if (isActive() && !m_rows.counted())
        m_counting->start(kCountingPause);
}

void Dataset::countStep()
{
    if (!isActive() || m_rows.counted())
        return;
    if (m_state != State::Browse) {
        m_counting->start(kCountingPause); // a record being edited keeps its row number until stored
        return;
    }
    // the user's searches and loans come first: its steps would share their time
    const qint64 sinceUser = m_db->msSinceUserActed();
    if (sinceUser < kCountingPause) {
        m_counting->start(int(kCountingPause - sinceUser));
        return;
    }
    bool done = false;
    try {
        done = m_rows.buildPositionIndex(3);
    } catch (const Error &) {
        return; // counting asked for again reports the fault to whoever asks
    }
    if (!done) {
        m_counting->start(5);
        return;
    }
    if (m_recNo >= 0 && !m_rows.holds(m_recNo))
        m_recNo = kUnknown; // its row stood where an older position index guessed, and gave way
    Q_EMIT rowsCounted();
}

bool Dataset::isEmpty()
{
    if (m_state == State::Insert)
        return false;
    // a record standing was read among the rows: the first ones need not be read for it
    if (m_recNo != -1 && !m_current.isEmpty())
        return false;
    return m_rows.isEmpty();
}

int Dataset::recNo()
{
    requireActive();
    readIfUnread();
    if (m_state == State::Insert)
        return m_recNo;
    if (m_recNo == kUnknown) {
        const int key = m_source.keyColumn;
        int pos = m_rows.positionOf(m_current);
        const QVariantList *there = nullptr;
        if (pos >= 0 && pos < m_rows.shownCount()) {
            if (!m_rows.holds(pos))
                m_rows.anchor(pos, m_current);
            there = m_rows.rowAt(pos);
            if (there && key >= 0 && !sameValue((*there)[key], m_current[key])) {
                // rows placed by a far jump stood at estimated places: the record's own place wins
                m_rows.forgetRows();
                m_rows.anchor(pos, m_current);
                there = m_rows.rowAt(pos);
            }
        }
        if (!there || key < 0 || !sameValue((*there)[key], m_current[key])) {
            // the record is not among the rows the filter lets through: stand on its neighbour
            m_rows.invalidate();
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
    const QVariantList *values = m_rows.rowAt(row);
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
    // a position index finds the end without counting every row
    const auto place = m_rows.lastPlace();
    if (place && *place >= 0)
        setCurrentFromRow(*place);
    if (!place || m_recNo < 0 || m_rows.rowAt(m_recNo + 1))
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
    if (!m_rows.rowAt(row + 1)) {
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
    const int count = m_rows.shownCount();
    if (count == 0)
        return;
    row = std::clamp(row, 0, count - 1);
    if (row == recNo())
        return;
    if (!m_rows.rowAt(row))
        row = recordCount() - 1; // the bound was above the last row
    if (row < 0 || row == recNo())
        return;
    setCurrentFromRow(row);
    m_bof = m_eof = false;
    Q_EMIT recordMoved();
}

// ---------------------------------------------------------------- values

QVariant Dataset::currentValue(const Field *field)
{
    requireActive();
    readIfUnread();
    if (m_current.isEmpty())
        return {};
    if (field->isLookup())
        return lookupValue(field, m_current);
    return field->normalize(m_current.value(field->m_column));
}

void Dataset::setCurrentValue(Field *field, const QVariant &value)
{
    requireActive();
    readIfUnread();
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
    readIfUnread();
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
    readIfUnread();
    if (m_source.readOnly)
        throw Error(QStringLiteral("Datu kopai «%1» nevar pievienot ierakstus.").arg(objectName()));
    checkBrowseMode();
    const int savedRecNo = m_recNo == kUnknown ? recNo() : m_recNo;
    const QVariantList savedCurrent = m_current;
    const int newRow = m_rows.shownCount();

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
    const Backend backend = m_db->backend();
    const bool sqlite = backend == Backend::SQLite;
    const auto bindable = [backend](const QVariant &v) { return dialect::bindable(backend, v); };
    const int key = m_source.keyColumn;
    const QString keySql = key >= 0 ? m_source.columnSql[key] : QString();
    std::optional<Transaction> transaction;
    const bool hiddenKey = key >= 0 && (m_source.columnNames[key] == u"rowid" || m_source.columnNames[key] == u"ctid");
    QStringList changedNames; // what an edit changed, for the datasets that follow it

    if (m_state == State::Insert) {
        QStringList columns;
        QVariantList values;
        for (int i = 0; i < m_source.ownColumns; ++i) {
            if (i == key && hiddenKey)
                continue;
            columns << m_source.columnSql[i];
            values << bindable(m_current[i]);
        }
        const QString sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                .arg(table, columns.join(QStringLiteral(", ")), dialect::placeholders(columns.size()));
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
        QList<int> changed;
        for (int i = 0; i < m_source.ownColumns; ++i) {
            if (sameValue(m_current[i], m_original.value(i)))
                continue;
            changed << i;
            changedNames << m_source.columnNames[i];
            sets << m_source.columnSql[i] + QStringLiteral(" = ?");
            values << bindable(m_current[i]);
        }
        if (!sets.isEmpty()) {
            // another desk may have stored the same fields since they were read:
            // the later store must not silently undo that change
            transaction.emplace(*m_db, Transaction::Lock::Now);
            const std::optional<QVariantList> stored = m_rows.rowOfKey(m_original[key], true);
            if (!stored)
                throw Error(QStringLiteral("Ieraksts vairs nav atrodams datubāzē; to, iespējams, izdzēsa cits lietotājs."),
                            Error::Kind::Deleted);
            checkNotChangedSince(*stored, changed);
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
            transaction->commit();
        }
    }
    // shown as stored (the database may round or complete a value)
    if (const auto stored = m_rows.rowOfKey(m_current.value(key)))
        m_current = *stored;

    // an edit names its row, by the key it had and has
    ChangedRows rows;
    if (m_state == State::Edit && key >= 0)
        rows.insert(m_source.columnNames[key].toLower(), {m_original.value(key), m_current.value(key)});
    m_db->noteWrite(table, this, m_state == State::Edit, changedNames, rows);
    m_changed = m_rowsCameOrWent = false; // read again below with the rest
    m_state = State::Browse;
    m_modified = false;
    m_original.clear();
    invalidate();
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
    if (m_changed)
        m_rereading->start();
}

void Dataset::remove()
{
    requireActive();
    readIfUnread();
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
    if (beforeDelete)
        beforeDelete(*this);
    int row = recNo();
    const int key = m_source.keyColumn;
    {
        // what is deleted is what the user saw, not a record another desk has changed since
        std::optional<QVariantList> stored;
        std::optional<Error> refused;
        {
            Transaction transaction(*m_db, Transaction::Lock::Now);
            stored = m_rows.rowOfKey(m_current[key], true);
            QList<int> all(m_current.size());
            std::iota(all.begin(), all.end(), 0);
            try {
                if (stored)
                    checkNotChangedSince(*stored, all);
            } catch (const Error &e) {
                refused = e;
            }
            if (stored && !refused) {
                m_db->execute(QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(tableName(), m_source.columnSql[key]),
                              {m_current[key]});
                transaction.commit();
            }
        }
        // shown as stored once the lock is let go
        if (!stored) {
            refresh();
            throw Error(QStringLiteral("Ieraksts jau ir izdzēsts citā darba vietā."), Error::Kind::Deleted);
        }
        if (refused) {
            m_current = *stored;
            Q_EMIT dataReset();
            Q_EMIT recordMoved();
            throw *refused;
        }
    }
    m_db->noteWrite(tableName(), this);
    invalidate();
    if (!m_rows.rowAt(row))
        row = recordCount() - 1;
    setCurrentFromRow(row);
    Q_EMIT dataReset();
    Q_EMIT recordMoved();
}

void Dataset::checkNotChangedSince(const QVariantList &stored, const QList<int> &columns)
{
    const QVariantList &read = m_state == State::Edit ? m_original : m_current;
    for (const int i : columns) {
        const Field *field = nullptr;
        for (const Field *f : std::as_const(m_fieldOrder))
            if (f->m_column == i && !f->isLookup())
                field = f;
        const QVariant was = field ? field->normalize(read.value(i)) : read.value(i);
        const QVariant now = field ? field->normalize(stored.value(i)) : stored.value(i);
        if (sameValue(was, now))
            continue;
        const QString name = field ? field->displayLabel() : m_source.columnNames.value(i);
        const QString text = now.typeId() == QMetaType::QDateTime ? shownMoment(now.toDateTime())
                                                                  : now.toString();
        const QString shown = now.isNull() ? QStringLiteral("tukšs") : QStringLiteral("«%1»").arg(text);
        if (m_state == State::Edit) {
            // Cancel now shows what is stored, and a second Post stores what the
            // user typed knowingly; fields the user left alone take the stored values
            for (int c = 0; c < m_current.size(); ++c)
                if (sameValue(m_current[c], m_original.value(c)))
                    m_current[c] = stored.value(c);
            m_original = stored;
            Q_EMIT fieldChanged(nullptr);
        }
        throw Error(QStringLiteral("Ierakstu pa to laiku mainīja cita darba vieta: laukā «%1» tagad ir %2. "
                                   "Saglabājot vēlreiz, tiks ierakstītas jūsu vērtības; atceļot būs redzamas saglabātās.")
                        .arg(name, shown),
                    Error::Kind::Conflict);
    }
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
    // typed or pasted apart (a letter, then its mark), it finds what is stored composed
    QString text = value.toString().normalized(QString::NormalizationForm_C);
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
    return m_rows.findFirst(condition, params, row, position, f->m_column == m_source.keyColumn);
}

bool Dataset::locateRead(const QVariant &key)
{
    requireActive();
    checkBrowseMode();
    if (m_source.keyColumn < 0)
        return false;
    const int place = m_changed || !m_rows.holdsAll() ? -1 : m_rows.heldPosition(key);
    if (place < 0)
        return locate(m_source.columnNames[m_source.keyColumn], key);
    setCurrentFromRow(place);
    m_bof = m_eof = false;
    Q_EMIT recordMoved();
    return true;
}

bool Dataset::readUpToDate() const
{
    return isActive() && m_state == State::Browse && !m_changed && !m_unread;
}

bool Dataset::holdStoredRow(const QHash<QString, QVariant> &values)
{
    if (!isActive() || m_state != State::Browse)
        return false;
    QVariantList row;
    for (const QString &column : std::as_const(m_source.columnNames)) {
        const auto it = values.constFind(column.toLower());
        if (it == values.cend())
            return false;
        row << *it;
    }
    if (!m_rows.insertHeld(row))
        return false;
    storedHere();
    return true;
}

bool Dataset::dropStoredRow(const QVariant &key)
{
    if (!isActive() || m_state != State::Browse || m_source.keyColumn < 0 || !m_rows.removeHeld(key))
        return false;
    if (!m_current.isEmpty() && sameValue(m_current[m_source.keyColumn], key)) {
        // its neighbour stands in, or the last row when it was the last
        const int place = std::max(0, std::min(m_recNo, m_rows.count() - 1));
        setCurrentFromRow(place);
    }
    storedHere();
    return true;
}

void Dataset::storedHere()
{
    // the store's own notice is what was just taken in
    m_changed = m_rowsCameOrWent = false;
    m_changedKeys.reset();
    m_changedColumns.reset();
    if (!m_current.isEmpty() && m_source.keyColumn >= 0) {
        const int place = m_rows.heldPosition(m_current[m_source.keyColumn]);
        m_recNo = place >= 0 ? place : m_recNo;
    }
    Q_EMIT dataReset();
    Q_EMIT recordMoved();
}

bool Dataset::changesReadBy(quint64 mark)
{
    // rows that changed their values here, each read again since: nothing is left to read
    if (!m_changed || m_rowsCameOrWent || !m_changedKeys || !placesStand())
        return false;
    for (const QVariant &key : std::as_const(*m_changedKeys))
        if (!m_rows.heldOnlySince(key, mark))
            return false;
    m_changed = false;
    m_changedKeys.reset();
    m_changedColumns.reset();
    m_lookups.clear();
    return true;
}

bool Dataset::locate(const QString &fieldName, const QVariant &value, LocateOptions options)
{
    requireActive();
    const Field *f = searchField(fieldName);
    checkBrowseMode();
    m_db->noteUserActed();
    QVariantList row;
    int position = kUnknown;
    const quint64 mark = m_rows.storeMark();
    if (!findRow(f, value, options, row, position))
        return false;
    m_current = row;
    m_recNo = position;
    m_unread = false;
    m_bof = m_eof = false;
    if (changesReadBy(mark))
        Q_EMIT dataReset();
    Q_EMIT recordMoved();
    return true;
}

int Dataset::rowOf(const QString &fieldName, const QVariant &value, LocateOptions options)
{
    requireActive();
    QVariantList row;
    int position = kUnknown;
    if (!findRow(searchField(fieldName), value, options, row, position))
        return -1;
    return position == kUnknown ? m_rows.positionOf(row) : position;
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
    return m_lookups.value(m_source, *key, *result, converted);
}

void Dataset::prefetchLookup(const QString &keyField, const QString &resultField, const QVariantList &keyValues)
{
    if (!isActive())
        return;
    const Field *key = findField(keyField);
    const Field *result = findField(resultField);
    if (!key || !result || key->isLookup() || result->isLookup())
        return;
    m_lookups.prefetch(m_source, *key, *result, keyValues);
}

void Dataset::prefetchLookups(const std::vector<QVariantList> &rows)
{
    if (rows.empty())
        return;
    for (const Field *f : std::as_const(m_fieldOrder)) {
        if (!f->isLookup() || f->m_column >= 0)
            continue;
        const Field *localKey = findField(f->keyFieldName());
        if (!localKey || localKey->isLookup())
            continue;
        QVariantList keys;
        QSet<QString> seen;
        for (const QVariantList &row : rows) {
            const QVariant k = localKey->normalize(row.value(localKey->m_column));
            if (!k.isNull() && !seen.contains(k.toString())) {
                seen.insert(k.toString());
                keys << k;
            }
        }
        f->lookupDataset()->prefetchLookup(f->lookupKeyFieldName(), f->lookupResultFieldName(), keys);
    }
}

QVariant Dataset::lookupValue(const Field *field, const QVariantList &row)
{
    QVariant value;
    if (field->m_column >= 0) {
        const Field *result = field->lookupDataset()->findField(field->lookupResultFieldName());
        value = result ? result->normalize(row.value(field->m_column)) : QVariant();
    } else {
        const Field *key = findField(field->keyFieldName());
        if (!key || key->isLookup())
            return {};
        const QVariant keyValue = key->normalize(row.value(key->m_column));
        if (keyValue.isNull() || !field->lookupDataset()->isActive())
            return {};
        try {
            value = field->lookupDataset()->lookup(field->lookupKeyFieldName(), keyValue, field->lookupResultFieldName());
        } catch (const Error &) {
            return {}; // a text on screen cannot fail; the lookup dataset reports its own errors
        }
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
    m_filterEquality = false;
    m_prefilter.clear();
    m_prefilterParams.clear();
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
    m_filterEquality = compiled.equality;
    m_prefilter = compiled.prefilter;
    m_prefilterParams = compiled.prefilterParams;
}

void Dataset::setFilter(const QString &text)
{
    // its values are compared with texts stored composed
    const QString filter = text.normalized(QString::NormalizationForm_C);
    if (filter == m_filterText)
        return;
    if (!isActive()) {
        m_filterText = filter;
        return;
    }
    m_db->noteUserActed();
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
    m_db->noteUserActed();
    m_filtered = on;
    if (!isActive())
        return;
    restartAtFirst();
}

} // namespace engine
