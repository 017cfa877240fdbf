/*
 * Picks books or readers by code, from one register or the other as `Of` says. The list functions
 * add a range, a limit or a join to a shared SELECT, so its aliases and its column order (code,
 * then two texts) must stay in step with `keyOf` and `coded`. Nothing is kept between calls.
 */
#include "data/codes.h"

#include "data/bookdates.h"
#include "data/loans.h"
#include "engine/database.h"

#include <algorithm>

namespace codes {

namespace {

// The left join keeps a book without an author in the list, with a null second text.
const QString kBooks = QStringLiteral("SELECT g.gramata_id, g.nosaukums, a.uzvards FROM gramatas g "
                                      "LEFT JOIN autori a ON a.autors_id = g.autors_fk");
const QString kReaders = QStringLiteral("SELECT persona_id, uzvards, vards FROM personas");

QString selectOf(Of of)
{
    return of == Of::Books ? kBooks : kReaders;
}

QString keyOf(Of of)
{
    return of == Of::Books ? QStringLiteral("g.gramata_id") : QStringLiteral("persona_id");
}

QList<Coded> coded(const engine::ResultSet &rows)
{
    QList<Coded> out;
    out.reserve(rows.rows.size());
    for (const QVariantList &row : rows.rows)
        out << Coded{row.value(0).toLongLong(), row.value(1), row.value(2)};
    return out;
}

} // namespace

std::optional<qlonglong> largest(engine::Database &db, Of of)
{
    const QVariant value = db.scalar(of == Of::Books ? QStringLiteral("SELECT MAX(gramata_id) FROM gramatas")
                                                     : QStringLiteral("SELECT MAX(persona_id) FROM personas"));
    // MAX over an empty table is null, which is told apart here from a stored code.
    if (value.isNull())
        return std::nullopt;
    return value.toLongLong();
}

bool undatedBooks(engine::Database &db)
{
    // books come in rising codes: when the oldest one has a date, so have the rest
    return db.scalar(QStringLiteral("SELECT COUNT(*) FROM gramatas g WHERE g.gramata_id = "
                                    "(SELECT MIN(gramata_id) FROM gramatas) AND NOT EXISTS (SELECT 1 FROM %1 p "
                                    "WHERE p.gramata_fk = g.gramata_id AND p.pievienota IS NOT NULL)")
                         .arg(schema::bookDatesTable()))
               .toInt()
           > 0;
}

QList<Coded> inRange(engine::Database &db, Of of, qlonglong from, qlonglong to)
{
    // Both ends count: 5 to 7 gives codes 5, 6 and 7 where stored. With `from` above `to` the list
    // is empty.
    return coded(
        db.select(QStringLiteral("%1 WHERE %2 >= ? AND %2 <= ? ORDER BY %2").arg(selectOf(of), keyOf(of)), {from, to}));
}

QList<Coded> newest(engine::Database &db, Of of, int count)
{
    // Read from the top, then turned round: of codes 1 to 9 a count of 3 reads 9, 8, 7 and returns
    // 7, 8, 9.
    QList<Coded> out = coded(
        db.select(QStringLiteral("%1 ORDER BY %2 DESC LIMIT %3").arg(selectOf(of), keyOf(of)).arg(count)));
    std::reverse(out.begin(), out.end());
    return out;
}

QList<Coded> booksAddedSince(engine::Database &db, const QDate &day)
{
    // The inner join drops books with no row among the dates, and the comparison drops those with
    // a null date.
    return coded(db.select(QStringLiteral("%1 JOIN %2 p ON p.gramata_fk = g.gramata_id WHERE p.pievienota >= ? "
                                          "ORDER BY g.gramata_id")
                               .arg(kBooks, schema::bookDatesTable()),
                           {loans::storedText(day.startOfDay())}));
}

} // namespace codes
