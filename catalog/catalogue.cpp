#include "catalog/catalogue.h"

#include "data/loans.h"
#include "engine/database.h"
#include "engine/dialect.h"
#include "engine/field.h"

using engine::Backend;
using namespace engine::dialect;

namespace catalog {

namespace {

// What every list reads of a book: its own columns, its author, whether it
// is out (the open loan's unique index), held or waited for (the
// reservations' indexes by book and by work).
QString bookColumns(Backend backend)
{
    return QStringLiteral(
               "g.gramata_id, g.nosaukums, a.vards, a.uzvards, g.izdosanas_dat, g.irUzvietas, "
               "(SELECT u.termins FROM uzskaite u WHERE u.gramata_fk = g.gramata_id AND u.nodosanas_dat IS NULL) AS termins, "
               "(CASE WHEN EXISTS (SELECT 1 FROM rezervacijas h WHERE h.plaukta_gramata_fk = g.gramata_id "
               "AND h.stavoklis = 'plaukta') "
               "OR EXISTS (SELECT 1 FROM rezervacijas c WHERE c.gramata_fk = g.gramata_id AND c.stavoklis = 'gaida') "
               "OR EXISTS (SELECT 1 FROM rezervacijas w WHERE w.gramata_fk IS NULL AND w.stavoklis = 'gaida' "
               "AND w.nosaukums = g.nosaukums AND COALESCE(w.autors_fk, 0) = COALESCE(g.autors_fk, 0)) "
               "THEN 1 ELSE 0 END) AS rezerveta, %1 AS atslega")
        .arg(foldSql(backend, QStringLiteral("g.nosaukums")));
}

const QString kFrom = QStringLiteral(" FROM gramatas g LEFT JOIN autori a ON a.autors_id = g.autors_fk ");

Book toBook(const QVariantList &r)
{
    Book b;
    b.code = r.value(0).toLongLong();
    b.title = r.value(1).toString();
    const QString name = r.value(2).toString().trimmed();
    const QString surname = r.value(3).toString().trimmed();
    b.author = name.isEmpty() || surname.isEmpty() ? surname + name : surname + QStringLiteral(", ") + name;
    b.year = r.value(4).toInt();
    b.onPremises = r.value(5).toBool();
    if (!r.value(6).isNull())
        b.due = loans::toDateTime(r.value(6));
    b.reserved = r.value(7).toInt() != 0;
    return b;
}

// Each way the first `count` characters of a folded text may be written:
// as folded or as the capital that folds to it. The surname's index holds
// texts as written, so each is a range of its own.
QStringList writtenStarts(const QString &folded, int count)
{
    QStringList starts{QString()};
    for (const QChar c : folded.left(count)) {
        QStringList next;
        const QChar upper = c.toUpper();
        for (const QString &s : std::as_const(starts)) {
            next << s + c;
            if (upper != c && foldText(QString(upper)) == QString(c))
                next << s + upper;
        }
        starts = next;
    }
    return starts;
}

} // namespace

QString availabilityText(const Book &book)
{
    if (book.due.isValid()) {
        const QString lent = QStringLiteral("izsniegta līdz %1").arg(book.due.toString(QStringLiteral("dd.MM.yyyy")));
        return book.reserved ? lent + QStringLiteral(", rezervēta") : lent;
    }
    if (book.reserved)
        return QStringLiteral("rezervēta");
    return book.onPremises ? QStringLiteral("uz vietas") : QStringLiteral("nav pieejama");
}

SearchPage search(engine::Database &db, const QString &typed, int page)
{
    const QString folded = foldText(typed.normalized(QString::NormalizationForm_C).simplified().left(kLongestSearch));
    if (folded.isEmpty() || !engine::storableText(folded) || page < 0 || page >= kLastPage)
        return {};
    const QString upper = prefixUpperBound(folded);
    const Backend backend = db.backend();
    // one row past the page tells whether another follows
    const QString window = QStringLiteral(" LIMIT %1 OFFSET %2").arg(kPageSize + 1).arg(page * kPageSize);
    const QString title = foldSql(backend, QStringLiteral("g.nosaukums"));
    const QString byTitle = QStringLiteral("SELECT %1%2WHERE %3 >= ? AND %3 < ? ORDER BY atslega, g.gramata_id")
                                .arg(bookColumns(backend), kFrom, title);
    const QList<QVariantList> titleRows = db.select(byTitle + window, {folded, upper}).rows;

    // the surname's index holds it as written: a range per way its start may
    // be written, which are the whole condition for a start of a few letters
    constexpr int kWrittenLetters = 3;
    QStringList ranges;
    QVariantList params;
    const QString surname = bytewise(backend, QStringLiteral("s.uzvards"));
    for (const QString &start : writtenStarts(folded, kWrittenLetters)) {
        ranges << QStringLiteral("(%1 >= ? AND %1 < ?)").arg(surname);
        params << start << prefixUpperBound(start);
    }
    QString authors = QStringLiteral("(%1)").arg(ranges.join(QStringLiteral(" OR ")));
    if (folded.size() > kWrittenLetters) {
        authors += QStringLiteral(" AND %1 >= ? AND %1 < ?").arg(foldSql(backend, QStringLiteral("s.uzvards")));
        params << folded << upper;
    }
    params << folded << upper;
    // in the order of the authors' books' index, so a page reads only its own rows
    const QString byAuthor = QStringLiteral("SELECT %1%2WHERE g.autors_fk IN (SELECT s.autors_id FROM autori s WHERE %3) "
                                            "AND NOT (%4 >= ? AND %4 < ?) ORDER BY g.autors_fk, g.gramata_id")
                                 .arg(bookColumns(backend), kFrom, authors, title);
    const QList<QVariantList> authorRows = db.select(byAuthor + window, params).rows;

    SearchPage out;
    for (qsizetype i = 0; i < qMin(titleRows.size(), qsizetype(kPageSize)); ++i)
        out.byTitle << toBook(titleRows[i]);
    for (qsizetype i = 0; i < qMin(authorRows.size(), qsizetype(kPageSize)); ++i)
        out.byAuthor << toBook(authorRows[i]);
    out.more = (titleRows.size() > kPageSize || authorRows.size() > kPageSize) && page + 1 < kLastPage;
    return out;
}

std::optional<Book> book(engine::Database &db, qlonglong code)
{
    const auto rows =
        db.select(QStringLiteral("SELECT %1%2WHERE g.gramata_id = ?").arg(bookColumns(db.backend()), kFrom), {code}).rows;
    if (rows.isEmpty())
        return std::nullopt;
    return toBook(rows.first());
}

QList<Book> copiesOfWork(engine::Database &db, qlonglong book)
{
    // compared as the title index holds it, as the desk finds a work's copies
    const Backend backend = db.backend();
    const QString sql = QStringLiteral("SELECT %1%2, gramatas d WHERE d.gramata_id = ? AND %3 = %4 "
                                       "AND COALESCE(g.autors_fk, 0) = COALESCE(d.autors_fk, 0) ORDER BY g.gramata_id")
                            .arg(bookColumns(backend), kFrom, bytewise(backend, QStringLiteral("g.nosaukums")),
                                 bytewise(backend, QStringLiteral("d.nosaukums")));
    QList<Book> out;
    for (const QVariantList &r : db.select(sql, {book}).rows)
        out << toBook(r);
    return out;
}

Library library(engine::Database &db)
{
    const loans::Settings s = loans::settings(db);
    return {s.libraryName, s.libraryAddress};
}

} // namespace catalog
