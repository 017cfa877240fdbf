#pragma once
// Reservations at the desk: a reader waits for a book that is out (one copy,
// or any copy of a work: the same title and author), and the book that comes
// back waits on the hold shelf for them. The registry keeps the rules (see
// reservationrules.h) for every desk and tool; these functions place, cancel
// and pass on in one statement each and tell the librarian exactly why not.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>

#include <optional>

namespace engine {
class Database;
}

namespace reservations {

enum class State { Waiting, OnShelf, Lent, Cancelled, Expired };

struct Reservation
{
    qlonglong id = 0;
    qlonglong reader = 0;
    qlonglong book = 0; // 0: any copy of the work
    QString title;      // the work's
    QString author;     // "Surname Name", empty without one
    QDateTime placed;
    State state = State::Waiting;
    qlonglong heldBook = 0; // the book on the hold shelf for it
    QDateTime holdUntil;    // picked up by the end of this
    QDateTime ended;
    QString readerName; // "Surname Name", empty when the reader is gone

    bool inForce() const { return state == State::Waiting || state == State::OnShelf; }
    // on the shelf past its pick-up day
    bool expired(const QDateTime &now) const { return state == State::OnShelf && holdUntil < now; }
};

// Reserves `book` for `reader`, or any copy of its work when `wholeWork`.
// Throws engine::Error (Refused with the reason: the book is on the
// premises, the reader has it or reserved it, the limit is reached).
Reservation place(engine::Database &db, qlonglong reader, qlonglong book, bool wholeWork,
                  const QDateTime &now = QDateTime::currentDateTime());
// Cancels a reservation in force; a book held for it passes to the next
// reader. Throws engine::Error (Refused when it has ended meanwhile).
Reservation cancel(engine::Database &db, qlonglong id, const QDateTime &now = QDateTime::currentDateTime());
// Ends an expired hold: its book passes to the next reader waiting, whose
// new hold is returned (none when nobody waits: the book is free).
// Throws engine::Error (Refused when it is no hold, or not yet expired).
std::optional<Reservation> passOn(engine::Database &db, qlonglong id, const QDateTime &now = QDateTime::currentDateTime());

// The reservation whose hold `book` is, while it waits on the shelf.
std::optional<Reservation> holdOf(engine::Database &db, qlonglong book);
// How many wait for `book`: for it, or for its work.
int waitingFor(engine::Database &db, qlonglong book);
// `reader`'s reservations in force: holds first, then in queue order.
QList<Reservation> ofReader(engine::Database &db, qlonglong reader);
// The next reader waiting for `book` (or its work) after its hold; none when nobody.
std::optional<Reservation> nextFor(engine::Database &db, qlonglong book);

// The reservations list, a page at a time.
enum class Listing { OnShelf, Expired, Waiting };
// Where a page ended: after (key, id); key is the pick-up date on the shelf.
struct ListPlace
{
    QVariant key; // none: at the start
    qlonglong id = 0;
};
QList<Reservation> listPage(engine::Database &db, Listing which, const QDateTime &now, const ListPlace &after, int limit);
qlonglong listCount(engine::Database &db, Listing which, const QDateTime &now);
ListPlace placeAfter(const Reservation &last, Listing which);

// Every reservation of a reader or of a book (by copy or held with it), newest first.
QList<Reservation> historyOfReader(engine::Database &db, qlonglong reader);
QList<Reservation> historyOfBook(engine::Database &db, qlonglong book);

// "rezervēta Bērziņa Anna līdz 24.12.2026": a held book's state as shown.
QString heldText(const Reservation &hold);
// "gaida", "plauktā līdz 24.12.2026", "izsniegta 20.12.2026", …
QString stateText(const Reservation &r, const QDateTime &now = QDateTime::currentDateTime());
// "«Title» (kods 12)" or "«Title», jebkurš eksemplārs"
QString whatText(const Reservation &r);

// For the books window and the desk
// How many books share `book`'s work (itself included); 0 for no such book.
int copiesOfWork(engine::Database &db, qlonglong book);

// --- the registry's agreement between reservations, loans and books (checks for tools and tests)

// Each rule that reservations, loans and books break, with how many rows
// break it ("2 …"); empty when they all agree. A book marked away by hand,
// without a loan, counts as breaking the flags' rule. Throws engine::Error.
QStringList brokenRules(engine::Database &db);

} // namespace reservations
