/*
 * Answers the lending desk's questions about readers, books and loans with plain SELECTs; it
 * writes nothing and keeps no state between calls. A loan is open while its nodosanas_dat is null,
 * and every query here about open loans rests on that. Results are read by column position, so a
 * SELECT and the row.value() calls after it must change together. Sets of keys are asked for in
 * steps of kInList, and long lists are paged by the time and rowid of the last row seen.
 */
#include "data/circulation.h"

#include "data/loans.h"
#include "data/person.h"
#include "engine/database.h"

namespace circulation {

namespace {

constexpr int kInList = 50; // keys asked for in one statement: one statement text for every step

QString inList()
{
    QStringList marks(kInList, QStringLiteral("?"));
    return marks.join(u',');
}

// `keys` padded to kInList with the first key, so every step binds the same statement.
QVariantList padded(const QList<qlonglong> &keys)
{
    // Needs at least one key, because first() has nothing to give on an empty list; the callers'
    // loops don't run for one. Repeating a key inside IN adds no rows: 4, 8, 9 become 4, 8, 9 and
    // then 4 another 47 times.
    QVariantList out;
    for (int i = 0; i < kInList; ++i)
        out << (i < keys.size() ? keys[i] : keys.first());
    return out;
}

// Reads the five columns of kCardColumns in their order, starting at `at`: 0 when they stand
// alone, 2 in slipHead(), where two settings columns come before them.
ReaderCard cardOf(const QVariantList &row, int at)
{
    ReaderCard c;
    c.key = row.value(at).toLongLong();
    c.surname = row.value(at + 1).toString().trimmed();
    c.name = row.value(at + 2).toString().trimmed();
    c.address = row.value(at + 3).toString().trimmed();
    c.phone = row.value(at + 4).toString().trimmed();
    return c;
}

// The first row a question gives; none when it gives none.
std::optional<QVariantList> firstRow(engine::Database &db, const QString &sql, qlonglong key)
{
    // Not const, so that the row can be moved out below instead of copied.
    auto rows = db.select(sql, {key}).rows;
    if (rows.isEmpty())
        return std::nullopt;
    return std::move(rows.first());
}

// The order is the one cardOf() reads, and the prefix obliges each query using it to call personas
// p.
const QString kCardColumns = QStringLiteral("p.persona_id, p.uzvards, p.vards, p.adrese, p.telefons");

} // namespace

std::optional<ReaderCard> readerCard(engine::Database &db, qlonglong key)
{
    const auto row = firstRow(db, QStringLiteral("SELECT %1 FROM personas p WHERE p.persona_id = ?").arg(kCardColumns),
                              key);
    if (!row)
        return std::nullopt;
    return cardOf(*row, 0);
}

QHash<qlonglong, ReaderCard> readerCards(engine::Database &db, const QList<qlonglong> &keys)
{
    // A key without a reader is simply absent from the result, and a key given twice yields one
    // card.
    QHash<qlonglong, ReaderCard> found;
    // 120 keys take three statements: 50, 50 and the last 20 filled up to 50.
    for (qsizetype at = 0; at < keys.size(); at += kInList) {
        const auto rows =
            db.select(QStringLiteral("SELECT %1 FROM personas p WHERE p.persona_id IN (%2)").arg(kCardColumns, inList()),
                      padded(keys.mid(at, kInList)))
                .rows;
        for (const QVariantList &row : rows) {
            const ReaderCard c = cardOf(row, 0);
            found.insert(c.key, c);
        }
    }
    return found;
}

std::optional<BookCard> bookCard(engine::Database &db, qlonglong key)
{
    // The outer join keeps a book that has no author, so an empty answer means that the book
    // itself is not there.
    const auto r = firstRow(db,
                            QStringLiteral("SELECT g.nosaukums, a.uzvards, a.vards FROM gramatas g "
                                           "LEFT JOIN autori a ON a.autors_id = g.autors_fk WHERE g.gramata_id = ?"),
                            key);
    if (!r)
        return std::nullopt;
    return BookCard{r->value(0).toString().trimmed(), person::name(r->value(1), r->value(2))};
}

std::optional<HeldBy> heldBy(engine::Database &db, qlonglong book)
{
    // A loan whose reader is no longer in the registry is still found, so an empty answer means no
    // open loan and not a missing reader.
    const auto r = firstRow(db,
                            QStringLiteral("SELECT u.termins, p.uzvards, p.vards FROM uzskaite u "
                                           "LEFT JOIN personas p ON p.persona_id = u.persona_fk "
                                           "WHERE u.gramata_fk = ? AND u.nodosanas_dat IS NULL"),
                            book);
    if (!r)
        return std::nullopt;
    return HeldBy{loans::toDateTime(r->value(0)), person::name(r->value(1), r->value(2))};
}

SlipHead slipHead(engine::Database &db, qlonglong reader)
{
    // the library's one settings row, and the reader beside it when there is one
    const QVariantList row = db.select(QStringLiteral("SELECT s.bibliotekas_nosaukums, s.bibliotekas_adrese, %1 "
                                                      "FROM iestatijumi s LEFT JOIN personas p ON p.persona_id = ?")
                                           .arg(kCardColumns),
                                       {reader})
                                 .rows.value(0);
    // With no settings row, value(0) gives an empty list, and both texts are then empty rather
    // than an error.
    SlipHead head{row.value(0).toString(), row.value(1).toString(), std::nullopt};
    // The reader's key is null only when the outer join found nobody; the other card columns can't
    // tell that, since they may be empty for a real reader.
    if (!row.value(2).isNull())
        head.reader = cardOf(row, 2);
    return head;
}

qlonglong overdueCount(engine::Database &db, const QDateTime &now)
{
    // The same test as in overdueAfter(), so for one `now` the count fits the pages. A loan due
    // exactly at `now` is not overdue yet, and one without a due time isn't counted.
    return db.scalar(QStringLiteral("SELECT COUNT(*) FROM uzskaite WHERE nodosanas_dat IS NULL AND termins < ?"), {now})
        .toLongLong();
}

QList<OverdueLoan> overdueAfter(engine::Database &db, const QDateTime &now, const DuePlace &after, int limit)
{
    // A place without a due time asks for the first page.
    const bool started = after.due.isValid();
    // Many loans can share one due time, so the rowid decides between them. After a place of 10
    // May 10:00 and row 7, rows up to 7 with that time are skipped and row 8 with the same time
    // comes next. Rows returned meanwhile don't shift the next page, as they would with an offset.
    const engine::ResultSet step =
        started ? db.select(QStringLiteral("SELECT termins, rowid, persona_fk FROM uzskaite "
                                           "WHERE nodosanas_dat IS NULL AND termins < ? AND termins >= ? "
                                           "AND NOT (termins = ? AND rowid <= ?) ORDER BY termins, rowid LIMIT %1")
                                .arg(limit),
                            {now, after.due, after.due, after.row})
                : db.select(QStringLiteral("SELECT termins, rowid, persona_fk FROM uzskaite "
                                           "WHERE nodosanas_dat IS NULL AND termins < ? "
                                           "ORDER BY termins, rowid LIMIT %1")
                                .arg(limit),
                            {now});
    QList<OverdueLoan> out;
    out.reserve(step.rows.size());
    // The due time stays as the database gave it, unlike the parsed times elsewhere, because the
    // next page compares it for equality.
    for (const QVariantList &row : step.rows)
        out << OverdueLoan{row.value(0), row.value(1).toLongLong(), row.value(2).toLongLong()};
    return out;
}

QList<OverdueBook> overdueBooksOf(engine::Database &db, const QDateTime &now, const QList<qlonglong> &readers)
{
    QList<OverdueBook> out;
    // The order by due time holds within one step of 50 readers, not across steps. A reader listed
    // twice in different steps gets the same books twice.
    for (qsizetype at = 0; at < readers.size(); at += kInList) {
        // Bound first because its mark stands before those of the IN list.
        QVariantList params{now};
        params << padded(readers.mid(at, kInList));
        const auto rows = db.select(QStringLiteral(
                                        "SELECT u.persona_fk, u.gramata_fk, g.nosaukums, a.uzvards, a.vards, u.termins "
                                        "FROM uzskaite u LEFT JOIN gramatas g ON g.gramata_id = u.gramata_fk "
                                        "LEFT JOIN autori a ON a.autors_id = g.autors_fk "
                                        "WHERE u.nodosanas_dat IS NULL AND u.termins < ? AND u.persona_fk IN (%1) "
                                        "ORDER BY u.termins, u.rowid")
                                        .arg(inList()),
                                    params)
                              .rows;
        // A loan whose book is gone is kept, with an empty title.
        for (const QVariantList &row : rows)
            out << OverdueBook{row.value(0).toLongLong(), row.value(1).toLongLong(), row.value(2).toString().trimmed(),
                               person::name(row.value(3), row.value(4)), loans::toDateTime(row.value(5))};
    }
    return out;
}

LoanCounts loanCounts(engine::Database &db, Of of, qlonglong key)
{
    // The column name comes from the enum and not from a caller's text, so it can go straight into
    // the statement.
    const QString column = of == Of::Reader ? QStringLiteral("persona_fk") : QStringLiteral("gramata_fk");
    // COUNT of a column passes over nulls, so the difference is the loans not yet returned: 12
    // loans of which 10 have a return time give 12 and 2.
    const auto row = db.select(QStringLiteral("SELECT COUNT(*), COUNT(*) - COUNT(nodosanas_dat) FROM uzskaite "
                                              "WHERE %1 = ?")
                                   .arg(column),
                               {key})
                         .rows.value(0);
    return {row.value(0).toLongLong(), row.value(1).toLongLong()};
}

QList<HistoryLoan> historyPage(engine::Database &db, Of of, qlonglong key, const LentPlace &after, int limit)
{
    // Both statements start with the same five loan columns, followed by the other side's code as
    // the loan has it and then its key as the join found it. The loop below reads positions 0 to 6
    // alike for both.
    static const QString kReaderLoans = QStringLiteral(
        "SELECT u.izdosanas_dat, u.rowid, u.termins, u.nodosanas_dat, u.pagarinats, "
        "u.gramata_fk, g.gramata_id, g.nosaukums, a.uzvards, a.vards "
        "FROM uzskaite u LEFT JOIN gramatas g ON g.gramata_id = u.gramata_fk "
        "LEFT JOIN autori a ON a.autors_id = g.autors_fk WHERE u.persona_fk = ? %1"
        "ORDER BY u.izdosanas_dat DESC, u.rowid DESC LIMIT %2");
    static const QString kBookLoans = QStringLiteral(
        "SELECT u.izdosanas_dat, u.rowid, u.termins, u.nodosanas_dat, u.pagarinats, "
        "u.persona_fk, p.persona_id, p.uzvards, p.vards, p.telefons "
        "FROM uzskaite u LEFT JOIN personas p ON p.persona_id = u.persona_fk WHERE u.gramata_fk = ? %1"
        "ORDER BY u.izdosanas_dat DESC, u.rowid DESC LIMIT %2");
    // The page runs from the newest, so the tests are turned round from those in overdueAfter():
    // after row 7 of some moment comes row 6 of that moment. The space at the end keeps the text
    // apart from ORDER BY, which follows it directly.
    static const QString kAfter = QStringLiteral(
        "AND u.izdosanas_dat <= ? AND NOT (u.izdosanas_dat = ? AND u.rowid >= ?) ");
    const bool started = after.lent.isValid();
    // Follows the order of the marks: the key, then the place's time twice and its row.
    QVariantList params{key};
    if (started)
        params << after.lent << after.lent << after.row;
    const QString &sql = of == Of::Reader ? kReaderLoans : kBookLoans;
    const auto rows = db.select(sql.arg(started ? kAfter : QString()).arg(limit), params).rows;
    QList<HistoryLoan> out;
    out.reserve(rows.size());
    for (const QVariantList &row : rows) {
        HistoryLoan h;
        // Kept as stored beside the parsed `lent`, since kAfter tests this time for equality.
        h.lentStored = row.value(0);
        h.row = row.value(1).toLongLong();
        h.lent = loans::toDateTime(row.value(0));
        h.due = loans::toDateTime(row.value(2));
        h.returned = loans::toDateTime(row.value(3));
        h.renewed = row.value(4).toInt();
        // Taken from the loan, so the code is known even when the book or reader it points to is
        // gone.
        h.other = row.value(5);
        // Null here means that the join found no record; `first` and `second` then stay empty.
        h.gone = row.value(6).isNull();
        // A reader's history shows title and author, a book's history the reader's name and phone.
        if (!h.gone && of == Of::Reader) {
            h.first = row.value(7).toString().trimmed();
            h.second = person::name(row.value(8), row.value(9));
        } else if (!h.gone) {
            h.first = person::name(row.value(7), row.value(8));
            h.second = row.value(9).toString().trimmed();
        }
        out << h;
    }
    return out;
}

} // namespace circulation
