#pragma once
// The row writer: stores a dataset's record in its table (one INSERT, one
// UPDATE of the columns changed, one DELETE), refuses to overwrite or delete
// a row another desk changed since it was read (the conflict check), takes in
// the row as stored and tells the datasets following the table.
#include "engine/error.h"

#include <QList>
#include <QStringList>
#include <QVariant>
#include <optional>

namespace engine {

class Database;
class Field;
class RowWindow;
struct RowSource;

// The conflict check: the first of `columns` whose value `stored` differs
// from the one `read`, each compared as its field reads it (back ends differ
// in types), as an Error::Kind::Conflict naming the field (or the column of
// `names` without one) and showing the stored value; none when all agree.
std::optional<Error> changedSinceRead(const QVariantList &read, const QVariantList &stored, const QList<int> &columns,
                                      const QList<Field *> &fields, const QStringList &names);

class RowWriter
{
public:
    // `source` and `names`: the rows' columns and key, as `rows` reads them;
    // the first `ownColumns` of them are the table's own. `by`: who tells the store.
    RowWriter(Database &db, RowWindow &rows, const QString &table, const RowSource &source, const QStringList &names,
              int ownColumns, const QList<Field *> &fields, const QObject *by);

    // Stores `record` as a new row and takes it in as stored (a hidden key,
    // rowid or ctid, as the database chose it).
    void insert(QVariantList &record);
    // Stores the columns of `record` that differ from `original`, the row
    // read, and takes it in as stored. Throws Error::Kind::Deleted when the
    // row is gone; Error::Kind::Conflict when a column changed is stored with
    // another value than read, and then sets the two for a knowing second
    // store: `original` as stored, and the columns the user left alone too.
    void update(QVariantList &record, QVariantList &original);
    // A delete of the row of `record` as it was read.
    struct Removal
    {
        std::optional<QVariantList> stored; // the row as stored before; none when already gone
        std::optional<Error> refused;       // changed since read: not deleted
    };
    Removal remove(const QVariantList &record);

private:
    bool hiddenKey() const;
    QString keySql() const;
    // The row as stored now, when one is.
    void takeStored(QVariantList &record);
    [[noreturn]] static void gone();

    Database &m_db;
    RowWindow &m_rows;
    QString m_table;
    const RowSource &m_source;
    const QStringList &m_names;
    int m_ownColumns;
    const QList<Field *> &m_fields;
    const QObject *m_by;
};

} // namespace engine
