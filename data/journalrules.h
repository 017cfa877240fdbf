#pragma once
// The registry's change journal and the readers' privacy, kept by the
// registry itself so that a change made by any tool counts.

#include <QList>
#include <QString>
#include <QStringList>

namespace engine {
class Database;
enum class Backend;
} // namespace engine

namespace schema {

inline const QString kJournal = QStringLiteral("izmainu_zurnals");

// A table whose every change the journal records: its key, and the column
// naming the reader a change concerns (empty when none).
struct Journaled
{
    QString table;
    QString key;
    QString reader;
};
const QList<Journaled> &journaledTables();

// The journal's operations as it stores them; an anonymisation is one entry
// of its own, never an entry per loan.
inline const QString kInserted = QStringLiteral("INSERT");
inline const QString kUpdated = QStringLiteral("UPDATE");
inline const QString kDeleted = QStringLiteral("DELETE");
inline const QString kAnonymised = QStringLiteral("ANONIMIZET");

// The step to version 13: the journal (table, triggers on the journaled
// tables, nobody changes an entry but to strip a reader from it), the
// setting of how many months reading history is kept (0: all of it), loans
// whose reader is removed once returned, and a reader's delete removing them
// from their returned loans. Throws engine::Error.
void addJournalAndPrivacy(engine::Database &db);

// The step to version 14: a server's journal writes a statement's new rows
// in one go (a local file's triggers stay as they are) and its book flags
// follow only what moves a book; an index finds the oldest returned loans
// that still name a reader. Throws engine::Error.
void speedUpJournalAndHistory(engine::Database &db);

// The journal's triggers of a local file, written from the tables' present
// columns: a later step that adds a column drops and writes them again.
QStringList fileJournalTriggers(engine::Database &db);
QStringList dropFileJournalTriggers();

// A bulk load kept out of the journal (a generated registry): its
// triggers off, then on again. Throws engine::Error.
void pauseJournal(engine::Database &db);
void resumeJournal(engine::Database &db);

// Statements that strip the reader from returned loans of before `cutoff`
// (an SQL expression): first from the journal's entries of those loans, then
// from the loans. PostgreSQL runs them in anonimizet_vesturi().
QStringList anonymiseStatements(engine::Backend backend, const QString &cutoff);

// What the journal writes as the staff member and the desk on a server.
QString serverStaffSql();
QString serverDeskSql();

} // namespace schema
