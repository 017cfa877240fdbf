#pragma once
// What the lending windows read from the registry, each question in one
// statement: who has a book, the overdue loans a page at a time, a reader's
// or a book's history, the receipt's heading.

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>

#include <optional>

namespace engine {
class Database;
}

namespace circulation {

// A reader as the lists and letters show them, texts without the spaces of fixed-width columns.
struct ReaderCard
{
    qlonglong key = 0;
    QString surname, name, address, phone;
};

// The reader with `key`; none when not in the registry.
std::optional<ReaderCard> readerCard(engine::Database &db, qlonglong key);
// The readers among `keys` that are in the registry, read a few dozen to a statement.
QHash<qlonglong, ReaderCard> readerCards(engine::Database &db, const QList<qlonglong> &keys);

struct BookCard
{
    QString title;
    QString author; // "Surname Name", empty without an author
};
std::optional<BookCard> bookCard(engine::Database &db, qlonglong key);

// Who has `book` now and until when; none while it is on the premises.
struct HeldBy
{
    QDateTime due;
    QString reader; // "Surname Name", empty when the reader is gone
};
std::optional<HeldBy> heldBy(engine::Database &db, qlonglong book);

// The receipt's heading: the library's name and address, and the reader.
struct SlipHead
{
    QString libraryName, libraryAddress;
    std::optional<ReaderCard> reader;
};
SlipHead slipHead(engine::Database &db, qlonglong reader);

// --- overdue loans, along the due-date index --------------------------------
qlonglong overdueCount(engine::Database &db, const QDateTime &now);
// Where a walk along the overdue loans stands: after the loan (due, row).
struct DuePlace
{
    QVariant due; // none: at the start
    qlonglong row = 0;
};
struct OverdueLoan
{
    QVariant due;
    qlonglong row = 0;
    qlonglong reader = 0;
};
// The next `limit` overdue loans after `after`, by due date then row.
QList<OverdueLoan> overdueAfter(engine::Database &db, const QDateTime &now, const DuePlace &after, int limit);
struct OverdueBook
{
    qlonglong reader = 0;
    qlonglong book = 0;
    QString title; // empty when the book is gone
    QString author;
    QDateTime due;
};
// The overdue loans of `readers`, by due date, read a few dozen readers to a statement.
QList<OverdueBook> overdueBooksOf(engine::Database &db, const QDateTime &now, const QList<qlonglong> &readers);

// --- history, newest first, a page at a time ---------------------------------
enum class Of {
    Reader,
    Book
};
struct LoanCounts
{
    qlonglong total = 0;
    qlonglong open = 0;
};
LoanCounts loanCounts(engine::Database &db, Of of, qlonglong key);
// Where a history page ended: before the loan (lent as stored, row).
struct LentPlace
{
    QVariant lent; // none: at the start
    qlonglong row = 0;
};
struct HistoryLoan
{
    QVariant lentStored; // where the next page goes on from
    qlonglong row = 0;
    QDateTime lent, due, returned;
    int renewed = 0;
    QVariant other;    // the book of a reader's loan, the reader of a book's
    bool gone = false; // that book or reader is no longer in the registry
    QString first;     // a book's title, or a reader's "Surname Name"
    QString second;    // the book's author, or the reader's telephone
};
QList<HistoryLoan> historyPage(engine::Database &db, Of of, qlonglong key, const LentPlace &after, int limit);

} // namespace circulation
