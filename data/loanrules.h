#pragma once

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

} // namespace schema
