/*
 * Writes one record at a time to a table, and before an UPDATE or DELETE reads the row again under
 * a lock to compare it with what the user had read. The comparison and the statement share one
 * transaction, so another desk cannot slip a change in between. After an insert or update the
 * record is read back by key, so the key in the record must be current by then. Followers of the
 * table are told last.
 */
#include "engine/rowwriter.h"
#include "engine/database.h"
#include "engine/dialect.h"
#include "engine/field.h"
#include "engine/rowwindow.h"

#include <numeric>

namespace engine {

// Stops at the first differing column in the order of `columns`, so the message names one field
// even when several differ.
std::optional<Error> changedSinceRead(const QVariantList &read, const QVariantList &stored, const QList<int> &columns,
                                      const QList<Field *> &fields, const QStringList &names)
{
    for (const int i : columns) {
        const Field *field = nullptr;
        // Lookup fields are passed over even when they share the column. The loop does not break,
        // so the last matching field decides how values are normalized and which label is shown.
        for (const Field *f : fields)
            if (f->column() == i && !f->isLookup())
                field = f;
        const QVariant was = field ? field->normalize(read.value(i)) : read.value(i);
        const QVariant now = field ? field->normalize(stored.value(i)) : stored.value(i);
        if (sameValue(was, now))
            continue;
        const QString name = field ? field->displayLabel() : names.value(i);
        const QString text = now.typeId() == QMetaType::QDateTime ? shownMoment(now.toDateTime()) : now.toString();
        const QString shown = now.isNull() ? QStringLiteral("tukšs") : QStringLiteral("«%1»").arg(text);
        return Error(QStringLiteral("Ierakstu pa to laiku mainīja cita darba vieta: laukā «%1» tagad ir %2. "
                                    "Saglabājot vēlreiz, tiks ierakstītas jūsu vērtības; atceļot būs redzamas saglabātās.")
                         .arg(name, shown),
                     Error::Kind::Conflict);
    }
    return std::nullopt;
}

// The source, names and fields are kept as references, so the caller's objects must outlive the
// writer; only the table name is copied.
RowWriter::RowWriter(Database &db, RowWindow &rows, const QString &table, const RowSource &source,
                     const QStringList &names, int ownColumns, const QList<Field *> &fields, const QObject *by)
    : m_db(db)
    , m_rows(rows)
    , m_table(table)
    , m_source(source)
    , m_names(names)
    , m_ownColumns(ownColumns)
    , m_fields(fields)
    , m_by(by)
{
}

bool RowWriter::hiddenKey() const
{
    const int key = m_source.keyColumn;
    return key >= 0 && (m_names[key] == u"rowid" || m_names[key] == u"ctid");
}

QString RowWriter::keySql() const
{
    return m_source.keyColumn >= 0 ? m_source.columnSql[m_source.keyColumn] : QString();
}

// Never returns, which callers rely on: update() dereferences the stored row right after this
// check.
void RowWriter::gone()
{
    throw Error(QStringLiteral("Ieraksts vairs nav atrodams datubāzē; to, iespējams, izdzēsa cits lietotājs."),
                Error::Kind::Deleted);
}

// Looks the row up by the key now in `record`; when no row has it, the record stays as it is.
void RowWriter::takeStored(QVariantList &record)
{
    // shown as stored (the database may round or complete a value)
    if (const auto stored = m_rows.rowOfKey(record.value(m_source.keyColumn)))
        record = *stored;
}

void RowWriter::insert(QVariantList &record)
{
    const Backend backend = m_db.backend();
    const int key = m_source.keyColumn;
    const bool hidden = hiddenKey();
    QStringList columns;
    QVariantList values;
    for (int i = 0; i < m_ownColumns; ++i) {
        // A hidden key is given by the database, so it is left out of the column list and read
        // back below.
        if (i == key && hidden)
            continue;
        columns << m_source.columnSql[i];
        values << dialect::bindable(backend, record[i]);
    }
    const QString sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                            .arg(m_table, columns.join(QStringLiteral(", ")), dialect::placeholders(columns.size()));
    const QString returning = hidden ? dialect::returningHiddenKey(backend, keySql()) : QString();
    if (!returning.isEmpty()) {
        record[key] = m_db.scalar(sql + returning, values);
    } else {
        m_db.execute(sql, values);
        // The key has to be in the record before takeStored(), which finds the new row by it.
        if (hidden)
            record[key] = m_db.scalar(dialect::insertedHiddenKeySql(backend));
    }
    takeStored(record);
    m_db.noteWrite(m_table, m_by);
}

void RowWriter::update(QVariantList &record, QVariantList &original)
{
    const Backend backend = m_db.backend();
    const int key = m_source.keyColumn;
    QStringList sets;
    QVariantList values;
    QList<int> changed;
    QStringList changedNames; // what the edit changed, for the datasets that follow it
    for (int i = 0; i < m_ownColumns; ++i) {
        if (sameValue(record[i], original.value(i)))
            continue;
        changed << i;
        changedNames << m_names[i];
        sets << m_source.columnSql[i] + QStringLiteral(" = ?");
        values << dialect::bindable(backend, record[i]);
    }
    // With no column changed there is no lock, conflict check or UPDATE, but the row is still read
    // back and the write announced.
    if (!sets.isEmpty()) {
        // another desk may have stored the same fields since they were read:
        // the later store must not silently undo that change
        Transaction transaction(m_db, Transaction::Lock::Now);
        const std::optional<QVariantList> stored = m_rows.rowOfKey(original[key], true);
        if (!stored)
            gone();
        if (auto conflict = changedSinceRead(original, *stored, changed, m_fields, m_names)) {
            // Cancel now shows what is stored, and a second store writes what the
            // user typed knowingly; fields the user left alone take the stored values
            for (int c = 0; c < record.size(); ++c)
                if (sameValue(record[c], original.value(c)))
                    record[c] = stored->value(c);
            // Example: A=1, B=2 were read, the user typed A=5, and A=3, B=4 are stored. The record
            // becomes A=5, B=4 and `original` A=3, B=4, so a second store sets A alone and passes
            // the check unless A changes again.
            original = *stored;
            throw *conflict;
        }
        // Bound last, for the placeholder in WHERE after those of SET. It is the key as read,
        // since the edit may have changed the key column itself.
        values << original[key];
        const QString sql =
            QStringLiteral("UPDATE %1 SET %2 WHERE %3 = ?").arg(m_table, sets.join(QStringLiteral(", ")), keySql());
        // In PostgreSQL an UPDATE moves the row to a new ctid, so the old one would no longer find
        // it in takeStored().
        const QString returning = hiddenKey() ? dialect::returningHiddenKey(backend, keySql()) : QString();
        if (!returning.isEmpty()) {
            const ResultSet r = m_db.select(sql + returning, values);
            if (r.rows.isEmpty())
                gone();
            record[key] = r.rows.first().value(0);
        } else if (m_db.execute(sql, values) == 0) {
            gone();
        }
        transaction.commit();
    }
    takeStored(record);
    // an edit names its row, by the key it had and has
    ChangedRows rows;
    if (key >= 0)
        rows.insert(m_names[key].toLower(), {original.value(key), record.value(key)});
    m_db.noteWrite(m_table, m_by, true, changedNames, rows);
}

RowWriter::Removal RowWriter::remove(const QVariantList &record)
{
    const int key = m_source.keyColumn;
    // what is deleted is what the user saw, not a record another desk has changed since
    Removal removal;
    {
        Transaction transaction(m_db, Transaction::Lock::Now);
        removal.stored = m_rows.rowOfKey(record[key], true);
        if (!removal.stored)
            return removal;
        // A delete discards the whole row, so every column of the record is compared, unlike
        // update(), which checks only the edited ones; three columns give 0, 1, 2.
        QList<int> all(record.size());
        std::iota(all.begin(), all.end(), 0);
        removal.refused = changedSinceRead(record, *removal.stored, all, m_fields, m_names);
        if (removal.refused)
            return removal;
        m_db.execute(QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(m_table, keySql()), {record[key]});
        transaction.commit();
    }
    // Reached only after the commit; a missing or refused row returns earlier, with nothing
    // deleted or announced.
    m_db.noteWrite(m_table, m_by);
    return removal;
}

} // namespace engine
