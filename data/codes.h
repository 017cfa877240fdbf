#pragma once
// Which books and readers a run of labels or cards is for, by code.

#include <QDate>
#include <QList>
#include <QVariant>

#include <optional>

namespace engine {
class Database;
}

namespace codes {

enum class Of {
    Books,
    Readers
};

// A book's code, title and author's surname, or a reader's code, surname and name.
struct Coded
{
    qlonglong code = 0;
    QVariant first, second;
};

// The largest code stored; none in an empty register.
std::optional<qlonglong> largest(engine::Database &db, Of of);
// Whether some books were stored before the registry kept the day each was added.
bool undatedBooks(engine::Database &db);
// Codes from `from` to `to`, rising.
QList<Coded> inRange(engine::Database &db, Of of, qlonglong from, qlonglong to);
// The `count` largest codes, rising.
QList<Coded> newest(engine::Database &db, Of of, int count);
// Books added on `day` or later, by code.
QList<Coded> booksAddedSince(engine::Database &db, const QDate &day);

} // namespace codes
