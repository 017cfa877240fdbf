#pragma once
// Reading the registry's change journal: who changed what, when, at which
// desk. The registry writes it (triggers); nobody here writes an entry.

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>

namespace engine {
class Database;
}

namespace journal {

struct Change
{
    QString field;
    QVariant before; // null: none (an added record)
    QVariant after;  // null: none (a deleted record)
};

struct Entry
{
    qlonglong id = 0;
    QDateTime when;
    QString table;
    QVariant code; // the record's code (a loan's number); null for an anonymisation
    QString operation;
    QVariant reader; // the reader the change concerns, while the registry keeps it
    QList<Change> changes;
    QString staff; // empty: written by another tool on a local file
    QString desk;
};

// A record's entries, newest first (at most `limit`).
QList<Entry> ofRecord(engine::Database &db, const QString &table, qlonglong code, int limit = 1000);
// The entries that name reader `reader`: their record, their loans and
// reservations while these keep their reader; newest first.
QList<Entry> ofReader(engine::Database &db, qlonglong reader, int limit = 1000);
// A day's entries in the order written, from the one after entry `after`.
QList<Entry> ofDay(engine::Database &db, const QDate &day, qlonglong after = 0, int limit = 500);
int countOfDay(engine::Database &db, const QDate &day);

// Latvian words for what an entry holds.
QString tableText(const QString &table);        // "Grāmatas", "Aizdevumi", ...
QString operationText(const QString &operation); // "pievienots", "mainīts", "dzēsts", "anonimizēts"
QString fieldText(const QString &table, const QString &field);
QString valueText(const QVariant &value);        // "—" for none; dates as dd.MM.yyyy HH:mm; jā/nē
// "Nosaukums: «Vecais» → «Jaunais»; Gads: 1999 → 2001"
QString changesText(const Entry &entry);
QString staffText(const Entry &entry);           // "cits rīks" when unknown

// On a local file the registry cannot know who writes: this connection
// names its staff member (the system user) and desk (the computer) in every
// entry it causes. Does nothing on a server, where the login is the name.
void nameDesk(engine::Database &db);
QString systemStaff();
QString deskName();

} // namespace journal
