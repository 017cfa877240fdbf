/*
 * Describes one database table to Dataset as a Source: which columns to read, which of them is the
 * key, and which one orders the rows. The table name and order field are set while the table is
 * closed, and describe() turns them into SQL names checked against the database's own column list.
 * For a detail table, initNewRecord() links new rows to the master.
 */
#include "engine/table.h"
#include "engine/database.h"
#include "engine/error.h"

namespace engine {

namespace {

QString sqlName(const QString &name)
{
    // A quote inside the name is doubled: a"b becomes "a""b".
    return dialect::isPlainIdentifier(name) ? name : u'"' + QString(name).replace(u'"', QStringLiteral("\"\"")) + u'"';
}

} // namespace

Table::Table(Database *db, QObject *parent)
    : Dataset(db, parent)
{
}

void Table::setTableName(const QString &name)
{
    // The name goes into the Source built by describe(), so a change on an open table would no
    // longer agree with what is being read. The order field below is held to the same rule.
    if (isActive())
        throw Error(QStringLiteral("Atvērtai tabulai «%1» nevar mainīt nosaukumu.").arg(m_tableName));
    m_tableName = name;
}

void Table::setIndexFieldNames(const QString &field)
{
    if (isActive())
        throw Error(QStringLiteral("Atvērtai tabulai «%1» nevar mainīt kārtību.").arg(m_tableName));
    m_indexField = field;
}

Dataset::Source Table::describe()
{
    if (m_tableName.isEmpty())
        throw Error(QStringLiteral("Tabulai «%1» nav norādīts nosaukums.").arg(objectName()));
    Database *db = database();
    const QList<Database::Column> &columns = db->columns(m_tableName);
    const auto find = [&columns](const QString &name) -> int {
        for (int i = 0; i < columns.size(); ++i)
            if (columns[i].name.compare(name, Qt::CaseInsensitive) == 0)
                return i;
        return -1;
    };

    Source s;
    s.from = sqlName(m_tableName);
    const auto addColumn = [&s, &columns, db](int i) {
        s.columnNames << columns[i].name;
        s.columnSql << sqlName(columns[i].name);
        // Date and time columns get an expression that reads them as text in the back end's way;
        // for others the entry is empty.
        s.columnReadSql << (columns[i].type.id() == QMetaType::QDateTime
                                ? dialect::timestampAsText(db->backend(), sqlName(columns[i].name))
                                : QString());
        s.columnIsText << columns[i].text;
        s.columnTypes << columns[i].type;
    };
    // Returns the column's position in the Source and adds it only when it is not there yet,
    // ignoring case. The key, order and detail fields may thus repeat a declared field without
    // being read twice.
    const auto addNamed = [&](const QString &name) -> int {
        for (int i = 0; i < s.columnNames.size(); ++i)
            if (s.columnNames[i].compare(name, Qt::CaseInsensitive) == 0)
                return i;
        const int c = find(name);
        if (c < 0)
            throw Error(QStringLiteral("Tabulā «%1» nav lauka «%2».").arg(m_tableName, name));
        addColumn(c);
        return int(s.columnNames.size()) - 1;
    };

    bool declared = false;
    for (const Field *f : fields())
        if (!f->isLookup()) {
            addNamed(f->name());
            declared = true;
        }
    // With no declared field other than lookups, the whole table is read in its own column order.
    if (!declared)
        for (int i = 0; i < columns.size(); ++i)
            addColumn(i);

    const QString key = db->rowKeyColumn(m_tableName);
    // These are the back ends' built-in row identifiers and not declared columns, so they are
    // added directly without a search in the column list.
    if (key == u"rowid" || key == u"ctid") {
        s.columnNames << key;
        s.columnSql << key;
        s.columnIsText << false;
        s.columnTypes << QMetaType();
        s.keyColumn = int(s.columnNames.size()) - 1;
    } else {
        s.keyColumn = addNamed(key);
    }
    if (!m_indexField.isEmpty())
        s.orderColumn = addNamed(m_indexField);
    // The link to the master needs this column even when no field declares it.
    if (masterSource())
        addNamed(detailField());
    return s;
}

void Table::initNewRecord()
{
    if (!masterSource())
        return;
    // A new row starts with the master's key, so it belongs to the master it was added under.
    // Without a field for that column nothing is preset.
    if (Field *f = findField(detailField()))
        setInitialValue(f, linkedKey());
}

} // namespace engine
