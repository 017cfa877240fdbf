#pragma once
#include "engine/dialect.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace engine {
class Database;
}

namespace schema {

// A register whose records have codes: its table, its key, the columns a
// deleted record keeps in the bin, and what names its codes.
struct Register
{
    QString table;
    QString key;
    QStringList columns; // besides the key
    QString bin;         // the table of its deleted records
    QString namedBy;     // table.column naming its codes
};

// Authors, readers and books.
const QList<Register> &registers();
const Register &registerOf(const QString &table);

// The register's key and columns, each after `prefix`, joined by commas.
QString columnList(const Register &r, const QString &prefix = {});
// Whether `column` of `table` is a name or a title: it may be left empty,
// but the registry refuses it of spaces alone.
bool mustNotBeBlank(const QString &table, const QString &column);

// A text column that must not be only spaces, and what the refusal says.
struct NameColumn
{
    QString table;
    QString column;
    QString refusal;
};
const QList<NameColumn> &nameColumns();
// The texts kept in one Unicode form: table and column.
const QList<QPair<QString, QString>> &textColumns();

// Conditions on the SQL value `value`, as the registry's rules test them:
// a text of spaces alone; a Latin letter and its mark stored apart (a local
// file's test); a loan time that is no time (a local file's test).
QString blankSql(engine::Backend backend, const QString &value);
QString decomposedSql(const QString &value);
QString badTimeSql(const QString &value);

// The table of the largest codes given that are no longer stored.
QString marksTable();

// The statement of the largest code a register ever gave, whether still
// stored or deleted since (the registry keeps that mark); null when none.
QString largestKeySql(const QString &table);

// The step that gives records their identity: codes never given twice (the
// registry's marks), no code changed under what names it, no author deleted
// from under his books, a bin of every deleted record, one form for loan
// times on a file and for texts, no spaces-only name and no year of
// publication past the next. Throws engine::Error.
void addIdentityRules(engine::Database &db);

} // namespace schema
