// The dataset's fields: declared or taken from the columns, found by name, and the columns they read.
#include "engine/dataset.h"
#include "engine/error.h"
#include "engine/lookupfield.h"

namespace engine {

// ---------------------------------------------------------------- fields

Field &Dataset::addField(const QString &name, FieldType type, int size)
{
    if (isActive())
        throw Error(QStringLiteral("Lauku «%1» nevar pievienot atvērtai datu kopai.").arg(name));
    // The first declared field replaces those taken from the columns. They are destroyed here, so
    // pointers to them must not be kept.
    if (m_derivedFields) {
        m_fields.clear();
        m_fieldOrder.clear();
        m_derivedFields = false;
    }
    // m_fields owns the field and m_fieldOrder only points to it. The returned reference stays
    // valid as the vector grows, because each field is allocated on its own.
    m_fields.emplace_back(new Field(this, name, type, size));
    m_fieldOrder.append(m_fields.back().get());
    return *m_fields.back();
}

// The lookup dataset must not be null. Its fields are only named here and not checked, so they may
// be declared later.
Field &Dataset::addLookupField(const QString &name, int size, const QString &keyField, Dataset *lookupDataset,
                               const QString &lookupKeyField, const QString &resultField)
{
    Field &f = addField(name, FieldType::String, size);
    f.m_keyField = keyField;
    f.m_lookupDataset = lookupDataset;
    f.m_lookupKeyField = lookupKeyField;
    f.m_lookupResultField = resultField;
    // Several lookup fields on one dataset share a single connection, so one reset there calls the
    // slot once. addLookupUser() below still runs for every field.
    connect(lookupDataset, &Dataset::dataReset, this, &Dataset::lookedUpRowsReset, Qt::UniqueConnection);
    lookupDataset->m_follower.addLookupUser();
    return f;
}

Field *Dataset::field(int index) const
{
    // The index is a place in the present field order, which moveField() changes; it is not a
    // column number.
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
    // A place past either end means that end: with four fields, 9 becomes 3 and -2 becomes 0.
    index = std::clamp(index, 0, int(m_fieldOrder.size()) - 1);
    if (from == index)
        return;
    // Only the order changes. Each field keeps its m_column, so it goes on reading the same value.
    m_fieldOrder.move(from, index);
    Q_EMIT fieldsReordered();
}

// ---------------------------------------------------------------- columns

int Dataset::sourceColumn(const QString &name) const
{
    for (int i = 0; i < m_source.columnNames.size(); ++i)
        if (m_source.columnNames[i].compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

void Dataset::resolveColumns()
{
    // Derived fields are built anew on each call, since the columns may differ from last time;
    // declared fields are kept.
    if (m_fields.empty() || m_derivedFields) {
        m_fields.clear();
        m_fieldOrder.clear();
        for (int i = 0; i < m_source.columnNames.size(); ++i) {
            // The internal row id of SQLite or PostgreSQL serves as the key of writable rows but
            // gets no field. It still takes up a column: with rowid, name and city, the two fields
            // read columns 1 and 2.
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
            // Called only for its exception; the lookup's own column is settled in
            // readLookupsWithRows().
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
    // Counted before any lookup column is added, so it marks where the written columns end. With
    // five columns and two lookups it stays 5, and the lookups take columns 5 and 6.
    m_source.ownColumns = int(m_source.columnNames.size());
    const QString table = tableName();
    for (const auto &f : m_fields) {
        if (!f->isLookup())
            continue;
        // Clears a column left from an earlier run. A field that fails the conditions below keeps
        // -1, meaning the rows do not carry its text.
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
        // The column lists run in parallel, so each gets exactly one entry here; skipping one
        // would shift every later column.
        m_source.columnNames << QString(); // never found by a name of its own
        m_source.columnSql << lookupSubquery(there, result->m_column, otherKey->m_column, m_source.from,
                                             m_source.columnSql[key]);
        m_source.columnReadSql << QString();
        m_source.columnIsText << false;
        m_source.columnTypes << QMetaType();
        f->m_column = int(m_source.columnNames.size()) - 1;
    }
}

} // namespace engine
