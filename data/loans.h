#pragma once
// Lending at the desk: a loan recorded, returned and renewed, each in one
// transaction, with the library's settings. The database keeps the rules
// (see loanrules.h) for every desk and tool: a loan and a return are single
// statements it checks, and when it refuses one (a broken rule, or another
// desk a moment faster) these functions look at why and tell the librarian
// exactly what stands in the way.

#include "data/loanrules.h"
#include "data/reservations.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace engine {
class Database;
}

namespace loans {

// The longest library name and address the registry keeps.
constexpr int kLibraryNameLength = 100;
constexpr int kLibraryAddressLength = 150;

// The library's rules, one set for every desk.
struct Settings
{
    int loanDays = 30;    // a new loan is due this many days after it is lent, at the day's end
    int renewalDays = 30; // a renewal adds this many days to the due date, or to the renewal's day once that is past
    int maxRenewals = 2;
    int maxLoans = 5;     // open loans a reader may have at once
    int binDays = 365;    // deleted records are kept this many days
    // what heads letters and receipts; empty until set (last: four values in braces still fill the rest)
    QString libraryName = {};
    QString libraryAddress = {};
    int maxReservations = 3; // reservations in force a reader may have at once
    int holdDays = 7;        // a returned reserved book waits this many days for its reader
    int historyMonths = 0;   // returned loans keep their reader this many months; 0: for ever
};

struct Loan
{
    qlonglong id = 0;
    qlonglong reader = 0;
    qlonglong book = 0;
    QDateTime lent;
    QDateTime due;
    QDateTime returned; // null while open
    int renewals = 0;
    QString readerName; // "Surname Name", where the return told it
    // where a return put the book: on the hold shelf for this reservation
    std::optional<reservations::Reservation> hold;
};

// Throw engine::Error with a Latvian message.
Settings settings(engine::Database &db);
void saveSettings(engine::Database &db, const Settings &settings);

// The end of the day `days` after `from`.
QDateTime dueAfter(const QDateTime &from, int days);
// A stored date and time, as a file (text) or a server gives it.
QDateTime toDateTime(const QVariant &stored);
// How a date and time is written to the registry.
QString storedText(const QDateTime &at);
// "«Title» (kods 12)", or the code alone for a book not in the registry;
// "Surname Name (kods 7)" likewise, as the desk's messages name them.
QString bookName(engine::Database &db, qlonglong book);
QString readerName(engine::Database &db, qlonglong reader);

// The book's open loan, if it is out.
std::optional<Loan> openLoanOf(engine::Database &db, qlonglong book);

// The lending rule that `reader` taking `book` now would break, if any: the
// one the desk tells the librarian. Throws engine::Error.
std::optional<schema::LendRule> brokenLendRule(engine::Database &db, qlonglong reader, qlonglong book);

// Lends `book` to `reader`; the loan. Throws
// engine::Error (Refused for a broken rule).
Loan lend(engine::Database &db, qlonglong reader, qlonglong book,
          const QDateTime &now = QDateTime::currentDateTime());
// Takes `book` back from whoever has it, or only from `reader` when one is
// named (a list a moment old may show a loan already returned); the loan
// returned. Throws engine::Error.
Loan giveBack(engine::Database &db, qlonglong book, const QDateTime &now = QDateTime::currentDateTime(),
              std::optional<qlonglong> reader = std::nullopt);
// Makes the open loan of `book` due a renewal period after its due date, or
// after `now` once that has passed, at the end of that day. Throws
// engine::Error (Refused when renewed as often as allowed, or when the date
// would not move: such a renewal is not counted).
Loan renew(engine::Database &db, qlonglong book, const QDateTime &now = QDateTime::currentDateTime());

// A reader's open loan with its book's title.
struct ReaderLoan
{
    qlonglong book = 0;
    QString title; // empty when the book is no longer in the registry
    QDateTime lent;
    QDateTime due;
};

// `reader`'s open loans, soonest due first, in one statement. Throws engine::Error.
QList<ReaderLoan> openLoansOfReader(engine::Database &db, qlonglong reader);


// What the desk shows of a reader as they come: their open loans, how many
// are overdue and by how many days the longest, and the library's limit.
struct ReaderState
{
    int open = 0;
    int overdue = 0;
    qint64 longestOverdueDays = 0;
    int limit = 0;
};
// One question to the registry. Throws engine::Error.
ReaderState readerState(engine::Database &db, qlonglong reader, const QDateTime &now = QDateTime::currentDateTime());
// "1 grāmata", "3 grāmatas", "nav grāmatu"
QString booksText(int count);

} // namespace loans
