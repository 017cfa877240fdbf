#pragma once
// The readers' privacy: returned loans keep their reader only as long as the
// library keeps reading history; the book's loans are still counted.

#include <QDate>
#include <QDateTime>

#include <functional>

namespace engine {
class Database;
}

namespace privacy {

// The first moment whose returns are kept when history is kept `months`
// months (counted from the start of `today`); null when `months` is 0 (all kept).
QDateTime cutoff(int months, const QDate &today);

// Removes the reader from every loan returned before `before`, and from the
// journal's entries of those loans, in one transaction; notes one journal
// entry of how many and returns that. On a server this takes the
// administrators' right. Throws engine::Error.
int anonymise(engine::Database &db, const QDateTime &before);

// anonymise() of the oldest part, about `part` loans, of those returned before
// `before`: a part is short enough not to keep a desk waiting. Returns how
// many lost their reader; 0 when none remain. Throws engine::Error.
constexpr int kPart = 2000;
int anonymisePart(engine::Database &db, const QDateTime &before, int part = kPart);

// anonymisePart() until none remain, each part its own transaction and
// journal entry; `progress` hears the loans done so far after each part.
// Throws engine::Error.
int anonymiseInParts(engine::Database &db, const QDateTime &before, const std::function<void(int)> &progress = {});

// anonymiseInParts() by the library's setting; 0 when it keeps all history.
int anonymiseByLibrarySetting(engine::Database &db, const QDate &today = QDate::currentDate());

// "1 aizdevumam", "5 aizdevumiem": how many loans lost their reader.
QString loansText(int count);

} // namespace privacy

// --- what the registry holds on one reader, for them to read ----------------

#include "data/circulation.h"
#include "data/journal.h"
#include "data/reservations.h"

namespace privacy {

struct ReaderRecord
{
    qlonglong reader = 0;
    bool known = false; // false: no such reader in the registry
    QString surname, name, address, telephone;
    QList<circulation::HistoryLoan> openLoans;     // soonest lent last, as the history shows them
    QList<circulation::HistoryLoan> returnedLoans; // newest first
    QList<reservations::Reservation> reservations; // every state, newest first
    QList<journal::Entry> journal;                 // newest first
};

// Everything the registry keeps that names `reader`. Throws engine::Error.
ReaderRecord readerRecord(engine::Database &db, qlonglong reader);

} // namespace privacy
