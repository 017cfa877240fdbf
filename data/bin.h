#pragma once
// The registry's bin: every deleted author, book and reader waits there (a
// trigger copies it, whoever deletes) until it is put back under its own
// code or the bin is emptied of entries older than the library keeps them.

#include <QString>
#include <QStringList>

namespace engine {
class Database;
class Query;
} // namespace engine

namespace bin {

// Sets a new `query` (no fields declared yet) to list the bin of register
// `table`, newest first, with Latvian titles; paged as any query a grid
// shows. Throws engine::Error for a table that is not a register.
void list(engine::Query &query, const QString &table);
// The fields of list() a window shows, in order (the entry's own key is not among them).
QStringList shownFields(const QString &table);

// Puts bin entry `entry` (its dzests_id) of register `table` back under its
// own code, in one transaction, and tells the datasets; returns a notice of
// where it went. Throws engine::Error with a Latvian refusal: the code is
// taken, a book's author is not in the registry, or a rule of the registry.
QString putBack(engine::Database &db, const QString &table, qlonglong entry);

// Removes, in one transaction, every entry of every bin deleted more than
// `days` days ago by the database's clock; returns how many. Throws engine::Error.
int emptyOlderThan(engine::Database &db, int days);

// "1 ieraksts", "5 ieraksti": a count of entries in Latvian.
QString entriesText(int count);

} // namespace bin
