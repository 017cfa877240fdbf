#pragma once
#include <QString>
#include <QStringList>

namespace engine {
class Database;
}

namespace schema {

// The step that makes the database keep the lending rules: a due date and a
// renewal count on every loan, the library's settings in the registry, one
// open loan per book, the limit per reader, a book's flag set by its loan and
// its return (a book out is never marked on the premises; one marked away by
// hand is not lent), and no delete of a reader or a book with an open loan. Refuses,
// listing them, loans that already break a rule. Throws engine::Error.
void addLoanRules(engine::Database &db);

// Loans and their books as the rules want them, on a local file: each
// statement is checked by a trigger, and writers take turns, so what a
// trigger counts nobody else changes meanwhile.
QStringList sqliteLoanRules();

// The step to version 10: the library's name and address among its settings
// (empty until set), and a renewal counted only when it moves the due date
// later, whichever tool writes it. Throws engine::Error.
void addLibraryAndRenewalRule(engine::Database &db);

// `text` as an SQL string literal.
QString sqlLiteral(const QString &text);
// A file's time `value` in the registry's one form; null when it is no time.
QString canonicalTimeSql(const QString &value);

} // namespace schema
