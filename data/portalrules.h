#pragma once
// The registry's side of the readers' own page in the public catalogue:
// readers' PINs in a table of their own (never journaled, never in the
// readers' table), and each thing the page does as one statement of the
// registry. On a server each statement is also a function that runs as the
// registry's owner, so the catalogue's login reaches a reader's data only
// through them, one reader at a time.

#include <QString>
#include <QStringList>

namespace engine {
class Database;
enum class Backend;
} // namespace engine

namespace portal {

inline const QString kPinTable = QStringLiteral("lasitaju_pin");

// Wrong PINs in a row that lock a card, and for how long.
constexpr int kMaxWrongPins = 10;
constexpr int kLockMinutes = 15;

// One thing the reader's page asks or does. Its statement names its values
// in braces ("{lasitajs}"); "{tagad}" is now: bound by the program on a
// local file, the server's own clock in the server's function (the
// catalogue's login cannot move it).
struct Operation
{
    QString function;       // the server's function
    QStringList params;     // "name TYPE", in the function's order
    QString returns;        // the function's result columns, "name TYPE, …"
    QString (*sql)(engine::Backend);
};

// The operations, each a statement of the reader's values.
const Operation &pinAttempt();    // counts an attempt; the hash while not locked, the lock's end
const Operation &pinAccepted();   // a right PIN clears the count (while the hash is the one checked)
const Operation &readerOp();      // the reader's name
const Operation &loansOp();       // open loans, with why each may not be renewed
const Operation &historyOp();     // returned loans the registry still keeps with the reader
const Operation &reservationsOp();// reservations in force
const Operation &renewOp();       // renews the reader's own loan within the rules
const Operation &reserveOp();     // places a reservation (the registry's rules check it)
const Operation &cancelOp();      // cancels the reader's own reservation
const QList<const Operation *> &operations();

// Why a loan may not be renewed, as the loans' statement names it.
inline const QString kRenewLimit = QStringLiteral("skaits");
inline const QString kRenewWaited = QStringLiteral("gaida");
inline const QString kRenewNotLater = QStringLiteral("termins");

// The server function's signature, "katalogs_x(bigint, …)".
QString signature(const Operation &op);

// The step that adds the PIN table (a reader's removal or new code takes
// their PIN along) and, on a server, the operations' functions, which
// nobody may run until granted. Throws engine::Error.
void addReaderPortal(engine::Database &db);

} // namespace portal
