#pragma once
#include "engine/dialect.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace engine {
class Database;
}

namespace schema {

// Rows of a registry that another registry's rules would refuse, by one rule.
struct Refusal
{
    QString rule;     // what is wrong with them
    QStringList rows; // the first few, each described
    qint64 count = 0; // how many in all
    QString remedy;   // what to do about them
};

// What a registry on `target` would refuse of `db`'s rows under its own rules
// (its triggers, its types on a server, the limit in `db`'s settings): found
// by a statement per rule, never row by row. Throws engine::Error.
QList<Refusal> refusedRows(engine::Database &db, engine::Backend target);
// The list for the librarian: each rule, its rows and the remedy.
QString describe(const QList<Refusal> &found);

} // namespace schema
