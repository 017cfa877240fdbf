#pragma once
#include <QString>
#include <QStringList>

#include <optional>

namespace engine {
class Database;
enum class Backend;
}

namespace schema {

// A reservation's states as the registry stores them.
namespace reservation {
inline const QString kWaiting = QStringLiteral("gaida");       // in the queue
inline const QString kOnShelf = QStringLiteral("plaukta");     // its book waits on the hold shelf
inline const QString kLent = QStringLiteral("izsniegta");      // fulfilled: the reader took the book
inline const QString kCancelled = QStringLiteral("atcelta");   // cancelled at the desk
inline const QString kExpired = QStringLiteral("nokaveta");    // not picked up in time, passed on
// The condition of a reservation still in force, as the indexes name it.
inline const QString kActive = QStringLiteral("stavoklis IN ('gaida', 'plaukta')");
} // namespace reservation

// The step to version 12: reservations kept by the registry. A reader
// reserves a book or a work (any book of that title and author); the queue
// is the order of placing; a reserved book that comes back goes to the hold
// shelf for the first in the queue, and only they may borrow it; lending
// fulfils; a hold that ends passes the book to the next; a renewal is refused
// while someone waits. Throws engine::Error.
void addReservations(engine::Database &db);

// May a reader reserve: the rules the desk and the registry keep, in order.
enum class ReserveRule { UnknownReader, UnknownBook, UnknownWork, Free, HasIt, AlreadyReserved, Limit };

// What the registry says when a placing breaks `rule`.
QString registryRefusal(ReserveRule rule);
// The placing rule whose refusal the registry gave in `message`.
std::optional<ReserveRule> reserveRuleOfRefusal(const QString &message);
// What the registry says to a renewal while someone waits.
QString renewalWaitedFor();

// SQL of the book `book` (an expression), as the registry's rules write it:
// it waits on the hold shelf; the number of the first reservation waiting for
// it or its work (null when none); the reservations `r` that wait for its work.
QString heldSql(const QString &book);
QString firstWaitingSql(const QString &book);
QString waitsForWorkSql(const QString &r, const QString &book);
// A copy of the work (`title`, `author`: SQL) on the premises and held for nobody.
QString freeCopySql(engine::Backend backend, const QString &title, const QString &author);

// A condition (an SQL expression of the book `book`) that the book's renewal
// is refused: a reader waits for that book, or for its work with no other
// copy free.
QString waitedForSql(engine::Backend backend, const QString &book);

} // namespace schema
