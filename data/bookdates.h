#pragma once
// When each book came into the registry, for the labels of the books added
// since a day. A small table of its own, one row a book, filled by the
// registry whoever inserts the book (gramatas keeps its columns: tools fill
// it by position). Books from before the registry kept this have no row:
// their date is not known. A deleted book's row stays while it waits in the
// bin, so a book put back keeps its date (a book deleted without one gets a
// row with none, so it stays unknown); a book whose code changes takes its
// row along.

#include <QString>

namespace engine {
class Database;
}

namespace schema {

// gramatu_pievienosana (gramata_fk, pievienota): pievienota in the registry's
// one time form, null when unknown.
QString bookDatesTable();

// The step to version 11: the table, its index by time, and the triggers
// that fill it and carry it along. Throws engine::Error.
void addBookDates(engine::Database &db);

// A statement that forgets the dates of books neither in the registry nor
// in the bin except entries deleted by the condition `older` (on the bin's
// `dzests`, with one parameter): run before those entries are removed, with
// that parameter twice.
QString forgottenBookDatesSql(const QString &older);

} // namespace schema
