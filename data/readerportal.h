#pragma once
// The reader's own page of the public catalogue, as the registry answers
// it: the PIN a librarian sets at the desk (kept only as an Argon2id hash),
// its check with wrong attempts counted per card by the registry, and the
// reader's loans, reservations and history, renewing and reserving within
// the desk's rules. Every function takes the reader's code and touches only
// that reader's rows, in the statement itself. On a server they call the
// registry's functions (see portalrules.h), which the catalogue's login is
// limited to, and the server's clock stands for `now`; on a local file they
// run the same statements at the `now` given.

#include "data/reservations.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace engine {
class Database;
}

namespace portal {

// --- the PIN, at the desk

constexpr int kPinShortest = 4;
constexpr int kPinLongest = 8;

// Whether `pin` is 4 to 8 digits; the Latvian reason when not.
std::optional<QString> pinProblem(const QString &pin);
// A random PIN of `digits` digits, for the librarian to hand to the reader.
QString randomPin(int digits = 6);
// The Argon2id hash of `pin` as the registry keeps it (salt and limits included). Throws engine::Error.
QString hashPin(const QString &pin);
// The Argon2id limits the hash is made with: about 50-100 ms on a desk.
struct HashCost
{
    unsigned long long operations;
    size_t memoryBytes;
};
HashCost hashCost();

// The reader's PIN state as the desk shows it.
struct PinState
{
    bool set = false;
    QDateTime setAt;
    int wrongInARow = 0;
    QDateTime lockedUntil; // null when not locked (or the lock has run out)
};
PinState pinState(engine::Database &db, qlonglong reader, const QDateTime &now = QDateTime::currentDateTime());
// Sets or replaces the reader's PIN (a locked card is unlocked). Throws
// engine::Error (Refused for a PIN that is no 4-8 digits or a reader not in the registry).
void setPin(engine::Database &db, qlonglong reader, const QString &pin, const QDateTime &now = QDateTime::currentDateTime());
// Removes the reader's PIN; false when there was none. Throws engine::Error.
bool removePin(engine::Database &db, qlonglong reader);

// --- the PIN, on the reader's page

enum class PinCheck {
    Accepted,
    Refused, // a wrong PIN, or no such card, or a card without a PIN: told alike
    Locked,  // too many wrong PINs in a row: the card waits until lockedUntil
};
struct PinResult
{
    PinCheck check = PinCheck::Refused;
    QDateTime lockedUntil;
};
// Checks the reader's PIN. Every attempt is counted by the registry before
// the hash is compared, so several catalogue processes agree; a missing
// card costs the same work as a wrong PIN. `now` counts on a local file; a
// server uses its own clock. Throws engine::Error for a database failure only.
PinResult verifyPin(engine::Database &db, qlonglong reader, const QString &pin,
                    const QDateTime &now = QDateTime::currentDateTime());

// --- the reader's data

// "Surname Name"; none for a code not in the registry. Throws engine::Error.
std::optional<QString> readerName(engine::Database &db, qlonglong reader);

struct PortalLoan
{
    qlonglong id = 0; // the loan, as renew() takes it
    qlonglong book = 0;
    QString title;  // empty when the book is gone from the registry
    QString author; // "Surname Name", empty without one
    QDateTime lent;
    QDateTime due;
    QDateTime returned; // history only
    int renewals = 0;
    bool canRenew = false;
    QString whyNot; // the Latvian reason, when it cannot be renewed
};

// Open loans, soonest due first. Throws engine::Error.
QList<PortalLoan> loansOf(engine::Database &db, qlonglong reader, const QDateTime &now = QDateTime::currentDateTime());
// Reservations in force: on the hold shelf first, then in queue order. Throws engine::Error.
QList<reservations::Reservation> reservationsOf(engine::Database &db, qlonglong reader);
// Returned loans the registry still keeps with the reader (none after
// anonymising), newest first. Throws engine::Error.
QList<PortalLoan> historyOf(engine::Database &db, qlonglong reader);

// Renews the reader's own open loan; the loan as renewed. Throws
// engine::Error (Refused with the reason: not the reader's or returned,
// renewed as often as allowed, someone waits for it).
PortalLoan renew(engine::Database &db, qlonglong reader, qlonglong loan, const QDateTime &now = QDateTime::currentDateTime());
// Reserves `book` (or any copy of its work) for the reader; the reservation's
// number. Throws engine::Error (Refused with the registry's reason).
qlonglong reserve(engine::Database &db, qlonglong reader, qlonglong book, bool wholeWork,
                  const QDateTime &now = QDateTime::currentDateTime());
// Cancels the reader's own reservation in force; a book held for it passes
// on. Throws engine::Error (Refused when it is not theirs or has ended).
void cancelReservation(engine::Database &db, qlonglong reader, qlonglong reservation,
                       const QDateTime &now = QDateTime::currentDateTime());

} // namespace portal
