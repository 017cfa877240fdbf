// The dataset's editing: edit, append, post, cancel and delete, the values written by the row writer.
#include "engine/dataset.h"
#include "engine/database.h"
#include "engine/error.h"
#include "engine/rowwriter.h"

namespace engine {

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
        // Editing an empty dataset starts a new record, so the state after edit() can be Insert
        // and not Edit.
        append();
        return;
    }
    recNo(); // pin the position before the values change
    // post() hands this copy to the writer beside the changed values, and cancel() puts it back.
    m_original = m_current;
    m_modified = false;
    setState(State::Edit);
}

// The old position and record stay in locals until onNewRecord has succeeded. A failure there can
// then restore them without touching the members that cancel() uses.
void Dataset::append()
{
    requireActive();
    readIfUnread();
    if (m_source.readOnly)
        throw Error(QStringLiteral("Datu kopai «%1» nevar pievienot ierakstus.").arg(objectName()));
    checkBrowseMode();
    // checkBrowseMode() may just have posted a record, which leaves the position unknown. It is
    // worked out here, while m_current is still the old record.
    const int savedRecNo = m_recNo == kUnknown ? recNo() : m_recNo;
    const QVariantList savedCurrent = m_current;
    const int newRow = m_rows.shownCount();

    m_current = QVariantList(m_source.columnNames.size());
    // Set without a signal: controls hear of the insert only at the end, so a failed onNewRecord
    // shows them nothing.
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
    // Values filled in by initNewRecord() and onNewRecord do not count as the user's changes.
    m_modified = false;
    m_savedRecNo = savedRecNo;
    m_savedCurrent = savedCurrent;
    m_bof = m_eof = false;
    Q_EMIT stateChanged();
    Q_EMIT recordMoved();
}

// Nothing in the dataset's state changes until the writer has returned, so an exception from the
// required check or the store leaves the user still editing.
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
    // The stored values may sort the record elsewhere, so its old position no longer holds.
    m_recNo = kUnknown;
    Q_EMIT stateChanged();
    Q_EMIT dataReset();
    Q_EMIT recordMoved();
    // Runs after the record is stored and the state is browse; an exception from here does not
    // undo the store.
    if (afterPost)
        afterPost(*this);
}

void Dataset::checkRequired() const
{
    // A column outside the record reads as null too, and so counts as left empty.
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
    // Dropping the edit first puts the stored values back into m_current, which the writer is
    // given below.
    if (m_state == State::Edit)
        cancel();
    if (isEmpty())
        throw Error(QStringLiteral("Nav ieraksta, ko dzēst: saraksts ir tukšs."));
    if (beforeDelete)
        beforeDelete(*this);
    // Taken before the delete, while the record still has a place among the rows.
    int row = recNo();
    const RowWriter::Removal removal = writer().remove(m_current);
    // shown as stored once the lock is let go
    if (!removal.stored) {
        // The rows are read again before the throw, so the caller handles the error with the
        // vanished record already gone from view.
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
    // The next row moves up into the deleted one's place. Deleting row 4 of five leaves no row 4,
    // so row 4 - 1 = 3 becomes current; deleting the only row gives -1, no record.
    if (!m_rows.rowAt(row))
        row = recordCount() - 1;
    setCurrentFromRow(row);
    Q_EMIT dataReset();
    Q_EMIT recordMoved();
}

} // namespace engine
