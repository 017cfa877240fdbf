#include "engine/dataset.h"
#include "engine/dialect.h"
#include "engine/database.h"
#include "engine/datasource.h"
#include "engine/error.h"
#include "engine/changefollower.h"
#include "engine/filter.h"
#include "engine/lookupfield.h"
#include "engine/rowwriter.h"

#include <QDateTime>
#include <QSet>
#include <algorithm>
#include <optional>

namespace engine {

Dataset::Dataset(Database *db, QObject *parent)
    : QObject(parent)
    , m_db(db)
    , m_rows(db)
    , m_lookups(db)
    , m_counting(*this, m_rows, [this] { rowsCountedNow(); })
    , m_follower(*this)
{
    m_rows.onRowsRead = [this](const std::vector<QVariantList> &rows) { prefetchLookupTexts(*this, rows); };
}

void Dataset::setShownBy(const QObject *source, bool seen)
{
    m_follower.setShownBy(source, seen);
}

void Dataset::forgetViewer(const QObject *source)
{
    m_follower.forgetViewer(source);
}

void Dataset::lookedUpTextsChanged()
{
    m_lookups.clear();
    Q_EMIT dataReset();
}

void Dataset::readRowsAgain(const std::optional<QVariantList> &keys)
{
    // a few rows named by key are read again alone, where they are held;
    // otherwise every chunk is, from its own first row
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
        const QVariantList *there = m_recNo >= 0 && m_follower.onScreen() ? m_rows.rowAt(m_recNo) : nullptr;
        if (there && sameValue((*there)[m_source.keyColumn], key))
            m_current = *there;
        else if (auto stored = m_rows.rowOfKey(key))
            m_current = std::move(*stored);
    }
    Q_EMIT dataReset();
    Q_EMIT recordMoved();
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
    lookupDataset->m_follower.addLookupUser();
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
            const FieldType type = fieldTypeFor(m_source.columnTypes.value(i));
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
        m_source.columnSql << lookupSubquery(there, result->m_column, otherKey->m_column, m_source.from,
                                             m_source.columnSql[key]);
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
    m_follower.allRead(); // every change so far is read now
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
    if (m_filtered && !m_filter.sql.isEmpty()) {
        where << u'(' + m_filter.sql + u')';
        params += m_filter.params;
    }
    const bool equality = m_source.linkSql.isEmpty() && m_filtered && m_filter.equality;
    m_rows.setSource(m_source, where.join(QStringLiteral(" AND ")), params, equality,
                     m_filtered ? m_filter.prefilter : QString(), m_filtered ? m_filter.prefilterParams : QVariantList());
}

void Dataset::readFirstRows()
{
    resetRows();
    if (m_follower.unseen()) {
        // nobody shows the rows: read when asked for, or when shown
        m_current = QVariantList(m_source.columnNames.size());
        m_recNo = -1;
        m_unread = true;
        m_follower.noneRead();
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
    m_counting.start();
}

void Dataset::rowsCountedNow()
{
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
        return lookupText(*this, *field, *values);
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
        return lookupText(*this, *field, m_current);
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
    checkRequired();
    if (m_state == State::Insert) {
        writer().insert(m_current);
    } else {
        try {
            writer().update(m_current, m_original);
        } catch (const Error &e) {
            if (e.kind() == Error::Kind::Conflict)
                Q_EMIT fieldChanged(nullptr); // the record now holds the stored values the user left alone
            throw;
        }
    }
    m_follower.allRead(); // read again below with the rest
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

void Dataset::checkRequired() const
{
    for (const Field *f : std::as_const(m_fieldOrder))
        if (f->required() && !f->isLookup() && m_current.value(f->m_column).isNull())
            throw Error(QStringLiteral("Laukam «%1» jābūt aizpildītam.").arg(f->displayLabel()));
}

RowWriter Dataset::writer()
{
    return RowWriter(*m_db, m_rows, tableName(), m_source, m_source.columnNames, m_source.ownColumns, m_fieldOrder,
                     this);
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
    m_follower.readSoon();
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
    const RowWriter::Removal removal = writer().remove(m_current);
    // shown as stored once the lock is let go
    if (!removal.stored) {
        refresh();
        throw Error(QStringLiteral("Ieraksts jau ir izdzēsts citā darba vietā."), Error::Kind::Deleted);
    }
    if (removal.refused) {
        m_current = *removal.stored;
        Q_EMIT dataReset();
        Q_EMIT recordMoved();
        throw *removal.refused;
    }
    invalidate();
    if (!m_rows.rowAt(row))
        row = recordCount() - 1;
    setCurrentFromRow(row);
    Q_EMIT dataReset();
    Q_EMIT recordMoved();
}

// ---------------------------------------------------------------- searching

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
    const QString condition =
        locateCondition(m_db->backend(), m_source.columnSql[f->m_column], *f, value, options, params, impossible);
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
    const int place = m_follower.pending() || !m_rows.holdsAll() ? -1 : m_rows.heldPosition(key);
    if (place < 0)
        return locate(m_source.columnNames[m_source.keyColumn], key);
    setCurrentFromRow(place);
    m_bof = m_eof = false;
    Q_EMIT recordMoved();
    return true;
}

bool Dataset::readUpToDate() const
{
    return isActive() && m_state == State::Browse && !m_follower.pending() && !m_unread;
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
    m_follower.storedHere();
    if (!m_current.isEmpty() && m_source.keyColumn >= 0) {
        const int place = m_rows.heldPosition(m_current[m_source.keyColumn]);
        m_recNo = place >= 0 ? place : m_recNo;
    }
    Q_EMIT dataReset();
    Q_EMIT recordMoved();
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
    if (m_follower.readBy(mark))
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

// ---------------------------------------------------------------- filter

void Dataset::compileFilter()
{
    m_filter = {};
    if (m_filterText.trimmed().isEmpty())
        return;
    m_filter = engine::compileFilter(m_filterText, m_db->backend(), [this](const QString &name) -> FilterColumn {
        const Field *f = findField(name);
        if (!f || f->isLookup())
            throw Error(QStringLiteral("Filtrā minētais lauks «%1» nav atrodams datu kopā «%2».").arg(name, objectName()));
        return {m_source.columnSql[f->m_column], f};
    });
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
