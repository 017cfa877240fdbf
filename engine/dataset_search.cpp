// The dataset's searching: Locate, rows this program stored taken in without
// reading, lookups and the filter.
#include "engine/dataset.h"
#include "engine/database.h"
#include "engine/error.h"
#include "engine/filter.h"

namespace engine {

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
    // The value cannot match any row, so the database is not asked.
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
    // The held rows answer only when no change is waiting and all of them are held. This comes
    // after checkBrowseMode(), which may post and so forget the rows. A key not found among them
    // goes to the database through locate().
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
    // The row is put together in column order, and a single missing column gives up before the
    // held rows are touched.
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
    // removeHeld() stands last in the condition, so no row is removed unless the other checks have
    // passed.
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
        // A row taken in or dropped ahead of the current record shifts it, for example from 3 to
        // 4, so its place is found again by key. If the key is not held, the old number stays.
        const int place = m_rows.heldPosition(m_current[m_source.keyColumn]);
        m_recNo = place >= 0 ? place : m_recNo;
    }
    Q_EMIT dataReset();
    Q_EMIT recordMoved();
}

bool Dataset::locate(const QString &fieldName, const QVariant &value, LocateOptions options)
{
    requireActive();
    // Looked up before checkBrowseMode(), so a wrong field name throws before an edited record is
    // stored.
    const Field *f = searchField(fieldName);
    checkBrowseMode();
    m_db->noteUserActed();
    QVariantList row;
    int position = kUnknown;
    // Taken before the search, so the mark is never newer than the row found.
    const quint64 mark = m_rows.storeMark();
    if (!findRow(f, value, options, row, position))
        return false;
    m_current = row;
    // May still be kUnknown: finding the row does not require counting those before it, and
    // recNo() can do that when asked.
    m_recNo = position;
    m_unread = false;
    m_bof = m_eof = false;
    if (m_follower.readBy(mark))
        Q_EMIT dataReset();
    Q_EMIT recordMoved();
    return true;
}

// Unlike locate(), this leaves the current record and any edit under way alone.
int Dataset::rowOf(const QString &fieldName, const QVariant &value, LocateOptions options)
{
    requireActive();
    QVariantList row;
    int position = kUnknown;
    if (!findRow(searchField(fieldName), value, options, row, position))
        return -1;
    // Only a position the search did not supply is worked out separately.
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
        // A value the key field cannot take matches no row, so the answer is null and not an
        // error. Unknown field names above still throw.
        return {};
    }
    if (converted.typeId() == QMetaType::QString && !storableText(converted.toString()))
        return {};
    return m_lookups.value(m_source, *key, *result, converted);
}

void Dataset::prefetchLookup(const QString &keyField, const QString &resultField, const QVariantList &keyValues)
{
    // Reading ahead is optional, so a closed dataset or an unsuitable field is passed over
    // quietly; lookup() throws for a closed dataset or an unknown name.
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
    // Emptied first, so a blank text means no condition. A text that fails to compile also leaves
    // it empty, which is why setFilter() compiles the previous text again.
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
        // Kept without parsing while closed, so a faulty text raises no error from this call.
        m_filterText = filter;
        return;
    }
    m_db->noteUserActed();
    const QString previous = m_filterText;
    // compileFilter() reads the member, so the new text must be in place before it is tried.
    m_filterText = filter;
    try {
        compileFilter();
    } catch (...) {
        m_filterText = previous;
        compileFilter();
        throw;
    }
    // With filtering off, the compiled filter just waits and the current record stays where it is.
    if (m_filtered) {
        checkBrowseMode();
        restartAtFirst();
    }
}

void Dataset::setFiltered(bool on)
{
    if (on == m_filtered)
        return;
    // An edited record is stored before the switch changes; if that throws, filtering stays as it
    // was.
    if (isActive())
        checkBrowseMode();
    m_db->noteUserActed();
    m_filtered = on;
    if (!isActive())
        return;
    // The set of rows is now another, so the cursor goes to its first row and does not look for
    // the old record.
    restartAtFirst();
}

} // namespace engine
