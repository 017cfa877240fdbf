// The dataset's life, state, rows and navigation, and its master-detail link.
#include "engine/dataset.h"
#include "engine/database.h"
#include "engine/datasource.h"
#include "engine/error.h"
#include "engine/lookupfield.h"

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

} // namespace engine
