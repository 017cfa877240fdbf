#pragma once
// The public web catalogue: an HTTP server over the registry that serves
// Latvian pages to the library's readers. It uses the data layer and the
// engine, never widgets. This header: what the pages ask of the registry,
// each answer one or two indexed statements.

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace engine {
class Database;
}

namespace catalog {

// A book as a reader sees it in a list.
struct Book
{
    qlonglong code = 0;
    QString title;
    QString author; // "Name Surname", empty without one
    int year = 0;   // 0: not known
    QDateTime due;  // the open loan's due date; null when not lent
    bool onPremises = false;
    bool reserved = false; // on the hold shelf, or waited for
};

// "uz vietas", "izsniegta līdz 24.12.2026", "rezervēta", …
QString availabilityText(const Book &book);

// One page of a search: the books whose title starts with the text, by
// title, and those of the authors whose surname does, by author (the order
// each index gives at once, however many books match).
struct SearchPage
{
    QList<Book> byTitle;
    QList<Book> byAuthor; // none whose title is in byTitle's half too
    bool more = false;    // a next page exists in either half
};

constexpr int kPageSize = 20;
// Pages beyond this are not offered: each page skips the rows before it.
constexpr int kLastPage = 100;
// The longest search text taken; more is cut off.
constexpr int kLongestSearch = 50;

// Books whose title, or whose author's surname, starts with `typed`, folded
// as the desk folds Latvian letters. An empty text or one that no stored
// text can hold finds nothing. Throws engine::Error.
SearchPage search(engine::Database &db, const QString &typed, int page = 0);

// The book with `code`, none when there is no such book. Throws engine::Error.
std::optional<Book> book(engine::Database &db, qlonglong code);
// Every copy of `book`'s work (same title and author), by code. Throws engine::Error.
QList<Book> copiesOfWork(engine::Database &db, qlonglong book);

// The library as its settings describe it.
struct Library
{
    QString name;
    QString address;
};
// Throws engine::Error.
Library library(engine::Database &db);

} // namespace catalog
