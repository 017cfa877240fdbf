/*
 * Places, ends and lists the rows of rezervacijas and words them for the librarian. Whole
 * reservations are read through one SELECT, kColumns, to which each query adds its own WHERE, and
 * from() turns the rows into values. A change runs in a transaction with one INSERT or UPDATE; the
 * hold that may follow is read back, not worked out here. The program's lists are told once the
 * commit is through. A placing that the registry refuses is matched to its rule by the message and
 * told again with names.
 */
#include "data/reservations.h"

#include "data/loans.h"
#include "data/person.h"
#include "data/reservationrules.h"

#include "engine/database.h"
#include "engine/dialect.h"
#include "engine/error.h"
#include "engine/field.h"

using engine::Error;
using schema::ReserveRule;

namespace reservations {

namespace {

// from() reads these columns by position, so a column added or moved here must be moved there too.
// The LEFT JOINs keep a reservation whose author or reader has no row; its names then come back
// null. The closing space lets a WHERE follow directly.
const QString kColumns = QStringLiteral(
    "SELECT r.rezervacija_id, r.persona_fk, r.gramata_fk, r.nosaukums, a.uzvards, a.vards, r.izveidota, r.stavoklis, "
    "r.plaukta_gramata_fk, r.plaukta_lidz, r.beigusies, p.uzvards, p.vards FROM rezervacijas r "
    "LEFT JOIN autori a ON a.autors_id = r.autors_fk LEFT JOIN personas p ON p.persona_id = r.persona_fk ");

// The book bound once, as `x.b`, for the registry's own conditions of a book.
const QString kBook = QStringLiteral("FROM (SELECT CAST(? AS INTEGER) AS b) x");

// Turns the stored word into a State; a word that matches none of the four tested here, kWaiting
// among them, comes out as Waiting.
State stateOf(const QString &stored)
{
    namespace s = schema::reservation;
    if (stored == s::kOnShelf)
        return State::OnShelf;
    if (stored == s::kLent)
        return State::Lent;
    if (stored == s::kCancelled)
        return State::Cancelled;
    if (stored == s::kExpired)
        return State::Expired;
    return State::Waiting;
}

// Expects a row in the order of kColumns. A null number becomes 0, which is how a reservation of a
// whole work gets book 0 and one without a hold gets heldBook 0.
Reservation from(const QVariantList &row)
{
    Reservation r;
    r.id = row.value(0).toLongLong();
    r.reader = row.value(1).toLongLong();
    r.book = row.value(2).toLongLong();
    r.title = row.value(3).toString().trimmed();
    r.author = person::name(row.value(4), row.value(5));
    r.placed = loans::toDateTime(row.value(6));
    r.state = stateOf(row.value(7).toString().trimmed());
    r.heldBook = row.value(8).toLongLong();
    r.holdUntil = loans::toDateTime(row.value(9));
    r.ended = loans::toDateTime(row.value(10));
    r.readerName = person::name(row.value(11), row.value(12));
    return r;
}

// `where` is pasted in after the joins, so it may use the aliases r, a and p, and may carry ORDER
// BY and LIMIT as well. Its question marks are filled from `params` in order.
QList<Reservation> read(engine::Database &db, const QString &where, const QVariantList &params)
{
    QList<Reservation> out;
    for (const QVariantList &row : db.select(kColumns + where, params).rows)
        out << from(row);
    return out;
}

// Takes the first row when several match, so `where` should name a single reservation by its id or
// its hold.
std::optional<Reservation> one(engine::Database &db, const QString &where, const QVariantList &params)
{
    const QList<Reservation> found = read(db, where, params);
    if (found.isEmpty())
        return std::nullopt;
    return found.first();
}

// The kind matters: place() looks for a broken rule only in errors marked Refused.
Error refused(const QString &message)
{
    return Error(message, Error::Kind::Refused);
}

// The registry's refusal of a placing, told with the names.
using loans::bookName;
using loans::readerName;

// Builds the error and leaves the throwing to the caller. `book` is a book's number even for a
// whole work, since the work is named through one of its books.
Error whyNotPlaced(engine::Database &db, ReserveRule rule, qlonglong reader, qlonglong book, bool wholeWork)
{
    const QString what = wholeWork ? QStringLiteral("Grāmatu %1 (jebkuru eksemplāru)").arg(bookName(db, book))
                                   : QStringLiteral("Grāmatu %1").arg(bookName(db, book));
    switch (rule) {
    case ReserveRule::UnknownReader:
        return refused(QStringLiteral("Lasītājs ar kodu %1 nav reģistrā.").arg(reader));
    // Both rules share one text: whichever of the two the registry names, what the reader of the
    // message can check is the book number that was given.
    case ReserveRule::UnknownBook:
    case ReserveRule::UnknownWork:
        return refused(QStringLiteral("Grāmata ar kodu %1 nav reģistrā.").arg(book));
    case ReserveRule::Free:
        return refused(QStringLiteral("%1 rezervēt nevajag: %2 ir uz vietas, to var izsniegt uzreiz.")
                           .arg(what, wholeWork ? QStringLiteral("kāds tās eksemplārs") : QStringLiteral("tā")));
    case ReserveRule::HasIt:
        return refused(QStringLiteral("%1 lasītājam %2 rezervēt nevajag: viņam tā jau ir izsniegta.")
                           .arg(what, readerName(db, reader)));
    case ReserveRule::AlreadyReserved:
        return refused(QStringLiteral("Lasītājs %1 grāmatu %2 jau ir rezervējis.").arg(readerName(db, reader), bookName(db, book)));
    case ReserveRule::Limit:
        return refused(QStringLiteral("Lasītājam %1 jau ir %2 spēkā esošas rezervācijas, un vairāk vienlaikus nedrīkst "
                                      "(to nosaka bibliotēkas iestatījumi).")
                           .arg(readerName(db, reader))
                           .arg(loans::settings(db).maxReservations));
    }
    // Each rule above returns, so this is reached only by a value outside the enumeration, which
    // then gets the registry's own words.
    return refused(schema::registryRefusal(rule));
}

// Tells this program's lists; other desks hear it from the registry.
void told(engine::Database &db, const QList<qlonglong> &books)
{
    // The callers come here after their commit, so a list that reads again finds the change
    // already in place.
    db.noteWrite(QStringLiteral("rezervacijas"), nullptr, false);
    QVariantList keys;
    for (qlonglong book : books)
        keys << book;
    // Names the books whose shelf state may have changed. With none given, as after a placing,
    // nothing is noted for gramatas.
    if (!keys.isEmpty())
        db.noteWrite(QStringLiteral("gramatas"), nullptr, true, {}, {{QStringLiteral("gramata_id"), keys}});
}

// Ends a reservation in force as `state`; the row as it was, or none when
// it was not in force (or, for an expiry, not an expired hold).
std::optional<Reservation> end(engine::Database &db, qlonglong id, const QString &state, const QDateTime &now)
{
    // Read before the update, because the caller needs the row as it was, above all the book it
    // held. An unknown number throws, while a reservation that has already ended gives none
    // further down.
    const std::optional<Reservation> before = one(db, QStringLiteral("WHERE r.rezervacija_id = ?"), {id});
    if (!before)
        throw refused(QStringLiteral("Rezervācija Nr. %1 nav reģistrā.").arg(id));
    // The condition of being in force stands in the UPDATE itself, so a reservation ended already
    // is left untouched and keeps its first end time.
    QString sql = QStringLiteral("UPDATE rezervacijas SET stavoklis = ?, beigusies = ? WHERE rezervacija_id = ? AND %1")
                      .arg(schema::reservation::kActive);
    QVariantList params = {state, loans::storedText(now), id};
    // An expiry asks for more: the book must be on the shelf and its time over. The comparison is
    // strict, as in Reservation::expired(): a hold whose limit equals `now` is still in time.
    if (state == schema::reservation::kExpired) {
        sql += QStringLiteral(" AND stavoklis = 'plaukta' AND plaukta_lidz < ?");
        // The same moment a second time, for the question mark just added at the end of the
        // statement.
        params << loans::storedText(now);
    }
    // No row changed means that the conditions did not hold; the callers turn this into their own
    // refusal.
    if (db.execute(sql, params) == 0)
        return std::nullopt;
    return before;
}

} // namespace

Reservation place(engine::Database &db, qlonglong reader, qlonglong book, bool wholeWork, const QDateTime &now)
{
    // a work is named by one of its books; the registry fills a copy's work in
    QString sql;
    QVariantList params;
    if (wholeWork) {
        // Leaves gramata_fk empty, which marks a reservation of any copy. The title and author are
        // copied from the named book; if there is no such book, the SELECT yields nothing and no
        // row is inserted, without an error.
        sql = QStringLiteral("INSERT INTO rezervacijas (persona_fk, nosaukums, autors_fk, izveidota) "
                             "SELECT ?, nosaukums, autors_fk, ? FROM gramatas WHERE gramata_id = ?");
        params = {reader, loans::storedText(now), book};
    } else {
        sql = QStringLiteral("INSERT INTO rezervacijas (persona_fk, gramata_fk, izveidota) VALUES (?, ?, ?)");
        // The order differs from the branch above: here the book comes before the time, there
        // after it.
        params = {reader, book, loans::storedText(now)};
    }
    try {
        // Declared inside the try, so it has already ended, uncommitted, when the handler below
        // looks up names for the message.
        engine::Transaction transaction(db, engine::Transaction::Lock::Now);
        const auto rows = db.select(sql + QStringLiteral(" RETURNING rezervacija_id"), params).rows;
        // Only the INSERT … SELECT of a whole work can come back empty like this; it means that
        // the book number is unknown.
        if (rows.isEmpty())
            throw whyNotPlaced(db, ReserveRule::UnknownBook, reader, book, wholeWork);
        // Read back in the same transaction, so the caller gets the row as the registry completed
        // it, with title, author and reader's name, and not just what was sent.
        const std::optional<Reservation> placed = one(db, QStringLiteral("WHERE r.rezervacija_id = ?"), {rows.first().value(0)});
        transaction.commit();
        told(db, {});
        return *placed;
    } catch (const Error &e) {
        // Only a refusal whose text is recognised as a placing rule is told anew. Other errors,
        // such as a failed connection, go on unchanged through the bare throw.
        if (e.kind() == Error::Kind::Refused)
            if (const auto rule = schema::reserveRuleOfRefusal(e.message()))
                throw whyNotPlaced(db, *rule, reader, book, wholeWork);
        throw;
    }
}

Reservation cancel(engine::Database &db, qlonglong id, const QDateTime &now)
{
    engine::Transaction transaction(db, engine::Transaction::Lock::Now);
    const std::optional<Reservation> was = end(db, id, schema::reservation::kCancelled, now);
    // The number exists, or end() would have thrown; the reservation was lent, cancelled or passed
    // on earlier. Throwing here leaves the transaction uncommitted.
    if (!was)
        throw refused(QStringLiteral("Rezervācija Nr. %1 vairs nav spēkā: tā jau ir beigusies.").arg(id));
    transaction.commit();
    // A heldBook of 0 means that no book was on the shelf for it, so no book is named as changed.
    told(db, was->heldBook ? QList<qlonglong>{was->heldBook} : QList<qlonglong>{});
    // The answer is the row from before the update with the new state and time set by hand;
    // heldBook still tells which book was released.
    Reservation out = *was;
    out.state = State::Cancelled;
    out.ended = now;
    return out;
}

std::optional<Reservation> passOn(engine::Database &db, qlonglong id, const QDateTime &now)
{
    engine::Transaction transaction(db, engine::Transaction::Lock::Now);
    const std::optional<Reservation> was = end(db, id, schema::reservation::kExpired, now);
    // end() gives none both for a reservation that is not on the shelf and for a hold still in
    // time, so the message names both reasons.
    if (!was)
        throw refused(QStringLiteral("Rezervācija Nr. %1 nav nokavēta: tās grāmata plauktā vairs negaida, vai arī "
                                     "saņemšanas termiņš vēl nav beidzies.")
                          .arg(id));
    // No statement here creates the next hold: the registry does so when the old one ends, and
    // this reads the result before the commit. The old reservation cannot be found again, as its
    // state is no longer 'plaukta'.
    const std::optional<Reservation> next = holdOf(db, was->heldBook);
    transaction.commit();
    told(db, {was->heldBook});
    return next;
}

std::optional<Reservation> holdOf(engine::Database &db, qlonglong book)
{
    // The state must be tested too, because a reservation that has ended can still carry the
    // number of the book once held for it.
    return one(db, QStringLiteral("WHERE r.plaukta_gramata_fk = ? AND r.stavoklis = 'plaukta'"), {book});
}

int waitingFor(engine::Database &db, qlonglong book)
{
    // Adds two separate counts: reservations of this very copy and those of its work. With 2
    // waiting for the copy and 1 for any copy, the answer is 3. A reader whose hold is on the
    // shelf is not counted.
    return db.scalar(QStringLiteral("SELECT (SELECT COUNT(*) FROM rezervacijas c WHERE c.gramata_fk = x.b AND c.stavoklis = 'gaida') "
                                    "+ (SELECT COUNT(*) FROM rezervacijas w WHERE %1) %2")
                         .arg(schema::waitsForWorkSql(QStringLiteral("w"), QStringLiteral("x.b")), kBook),
                     {book})
        .toInt();
}

// When nobody waits, the inner SELECT gives null, which equals no number, so no row is found and
// the answer is none.
std::optional<Reservation> nextFor(engine::Database &db, qlonglong book)
{
    // the queue's head as the registry takes it for the hold shelf
    return one(db,
               QStringLiteral("WHERE r.rezervacija_id = (SELECT %1 %2)")
                   .arg(schema::firstWaitingSql(QStringLiteral("x.b")), kBook),
               {book});
}

QList<Reservation> ofReader(engine::Database &db, qlonglong reader)
{
    // The "r." before %1 joins with the start of kActive to make r.stavoklis IN (…). Holds sort as
    // 0 and the rest as 1, so a hold numbered 9 comes before a waiting reservation numbered 4.
    return read(db,
                QStringLiteral("WHERE r.persona_fk = ? AND r.%1 ORDER BY CASE WHEN r.stavoklis = 'plaukta' THEN 0 ELSE 1 END, "
                               "r.rezervacija_id")
                    .arg(schema::reservation::kActive),
                {reader});
}

// Pages by position, not by offset, so rows that leave the list between two pages do not make the
// next one skip any. The sort order and the condition on `after` must use the same columns.
QList<Reservation> listPage(engine::Database &db, Listing which, const QDateTime &now, const ListPlace &after, int limit)
{
    const QString stamp = loans::storedText(now);
    QString where;
    QVariantList params;
    if (which == Listing::Waiting) {
        where = QStringLiteral("WHERE r.stavoklis = 'gaida' AND r.rezervacija_id > ? ORDER BY r.rezervacija_id");
        // Numbers alone give the order here, so the key is not used; the default id 0 starts at
        // the beginning.
        params = {after.id};
    } else {
        // on the shelf by pick-up date: those still in time, or those past it
        where = QStringLiteral("WHERE r.stavoklis = 'plaukta' AND r.plaukta_lidz %1 ?")
                    .arg(which == Listing::OnShelf ? QStringLiteral(">=") : QStringLiteral("<"));
        params = {stamp};
        // A null key means the first page. Otherwise a page that ended at 24.12. with number 7
        // goes on with number 8 or higher of that date, then with later dates.
        if (!after.key.isNull()) {
            where += QStringLiteral(" AND (r.plaukta_lidz > ? OR (r.plaukta_lidz = ? AND r.rezervacija_id > ?))");
            params << after.key << after.key << after.id;
        }
        where += QStringLiteral(" ORDER BY r.plaukta_lidz, r.rezervacija_id");
    }
    where += QStringLiteral(" LIMIT %1").arg(limit);
    return read(db, where, params);
}

// Counts by the same conditions as listPage(), and the two must change together. For the same
// `now`, >= and < put a dated hold into exactly one of the two shelf lists.
qlonglong listCount(engine::Database &db, Listing which, const QDateTime &now)
{
    if (which == Listing::Waiting)
        return db.scalar(QStringLiteral("SELECT COUNT(*) FROM rezervacijas WHERE stavoklis = 'gaida'")).toLongLong();
    return db.scalar(QStringLiteral("SELECT COUNT(*) FROM rezervacijas WHERE stavoklis = 'plaukta' AND plaukta_lidz %1 ?")
                         .arg(which == Listing::OnShelf ? QStringLiteral(">=") : QStringLiteral("<")),
                     {loans::storedText(now)})
        .toLongLong();
}

ListPlace placeAfter(const Reservation &last, Listing which)
{
    if (which == Listing::Waiting)
        return {QVariant(), last.id};
    // The key is written in the stored form, since listPage() compares it directly with the column
    // plaukta_lidz.
    return {loans::storedText(last.holdUntil), last.id};
}

QList<Reservation> historyOfReader(engine::Database &db, qlonglong reader)
{
    return read(db, QStringLiteral("WHERE r.persona_fk = ? ORDER BY r.rezervacija_id DESC"), {reader});
}

QList<Reservation> historyOfBook(engine::Database &db, qlonglong book)
{
    // Finds the book both as the one reserved and as the one held, hence bound twice. UNION drops
    // repeats, so a reservation of copy 12 that was also held with copy 12 is listed once.
    return read(db,
                QStringLiteral("WHERE r.rezervacija_id IN (SELECT rezervacija_id FROM rezervacijas WHERE gramata_fk = ? "
                               "UNION SELECT rezervacija_id FROM rezervacijas WHERE plaukta_gramata_fk = ?) "
                               "ORDER BY r.rezervacija_id DESC"),
                {book, book});
}

QString heldText(const Reservation &hold)
{
    return QStringLiteral("rezervēta %1 līdz %2").arg(hold.readerName, engine::shownDay(hold.holdUntil));
}

QString stateText(const Reservation &r, const QDateTime &now)
{
    switch (r.state) {
    case State::Waiting:
        return QStringLiteral("gaida");
    case State::OnShelf:
        // An overdue hold stays OnShelf in the registry until passOn() ends it; whether it is
        // overdue is worked out from `now` each time it is shown.
        return r.expired(now) ? QStringLiteral("plauktā, nokavēta (līdz %1)").arg(engine::shownDay(r.holdUntil))
                              : QStringLiteral("plauktā līdz %1").arg(engine::shownDay(r.holdUntil));
    case State::Lent:
        return QStringLiteral("izsniegta %1").arg(engine::shownDay(r.ended));
    case State::Cancelled:
        return QStringLiteral("atcelta %1").arg(engine::shownDay(r.ended));
    case State::Expired:
        return QStringLiteral("nokavēta, nodota tālāk %1").arg(engine::shownDay(r.ended));
    }
    return {};
}

QString whatText(const Reservation &r)
{
    const QString work = r.author.isEmpty() ? QStringLiteral("«%1»").arg(r.title)
                                            : QStringLiteral("«%1» (%2)").arg(r.title, r.author);
    if (r.book == 0)
        return work + QStringLiteral(", jebkurš eksemplārs");
    return work + QStringLiteral(", kods %1").arg(r.book);
}

// For the books window and the desk

int copiesOfWork(engine::Database &db, qlonglong book)
{
    // compared as the title index holds it, so the server finds the copies through it
    const auto title = [&db](const QString &column) { return engine::dialect::bytewise(db.backend(), column); };
    // g is the given book and c runs over the books of its work, itself included. COALESCE makes
    // two books without an author match, which NULL = NULL would not. An unknown number leaves g
    // empty, so the count is 0.
    return db.scalar(QStringLiteral("SELECT COUNT(*) FROM gramatas c, gramatas g WHERE g.gramata_id = ? AND %1 = %2 "
                                    "AND COALESCE(c.autors_fk, 0) = COALESCE(g.autors_fk, 0)")
                         .arg(title(QStringLiteral("c.nosaukums")), title(QStringLiteral("g.nosaukums"))),
                     {book})
        .toInt();
}

// --- the registry's agreement between reservations, loans and books (checks for tools and tests)

QStringList brokenRules(engine::Database &db)
{
    // A template: each rule puts its own expression for the book in place of %1 and gets the test
    // for a loan not yet returned.
    const QString open = QStringLiteral("EXISTS (SELECT 1 FROM uzskaite o WHERE o.gramata_fk = %1 AND o.nodosanas_dat IS NULL)");
    // Filled in two steps: %1, the title of g, is set here, and both %2 are set where the rule is
    // built, with the alias of the reservation.
    const QString sameWork = QStringLiteral("%1 = %2.nosaukums AND COALESCE(g.autors_fk, 0) = COALESCE(%2.autors_fk, 0)")
                                 .arg(engine::dialect::bytewise(db.backend(), QStringLiteral("g.nosaukums")));
    // Each pair holds a message and a query that counts the rows breaking it, so 0 means
    // agreement. The last rule looks for equality: a book marked present (1) with an open loan (1)
    // is wrong, and so is one marked away (0) without a loan (0).
    const std::pair<QString, QString> rules[] = {
        {QStringLiteral("plauktā gaidoša grāmata nav bibliotēkā vai ir izsniegta"),
         QStringLiteral("SELECT COUNT(*) FROM rezervacijas r WHERE r.stavoklis = 'plaukta' AND (NOT EXISTS (SELECT 1 FROM "
                        "gramatas b WHERE b.gramata_id = r.plaukta_gramata_fk AND b.irUzvietas) OR %1)")
             .arg(open.arg(QStringLiteral("r.plaukta_gramata_fk")))},
        {QStringLiteral("grāmata plauktā vairāk nekā vienam lasītājam"),
         QStringLiteral("SELECT COUNT(*) FROM (SELECT plaukta_gramata_fk FROM rezervacijas WHERE stavoklis = 'plaukta' "
                        "GROUP BY plaukta_gramata_fk HAVING COUNT(*) > 1) d")},
        {QStringLiteral("rezervēta grāmata ir bibliotēkā, bet plauktā nevienam"),
         QStringLiteral("SELECT COUNT(*) FROM rezervacijas r JOIN gramatas b ON b.gramata_id = r.gramata_fk "
                        "WHERE r.stavoklis = 'gaida' AND b.irUzvietas AND NOT %1")
             .arg(schema::heldSql(QStringLiteral("b.gramata_id")))},
        {QStringLiteral("rezervēta darba eksemplārs ir bibliotēkā, bet plauktā nevienam"),
         QStringLiteral("SELECT COUNT(*) FROM rezervacijas r WHERE r.stavoklis = 'gaida' AND r.gramata_fk IS NULL AND %1")
             .arg(schema::freeCopySql(db.backend(), QStringLiteral("r.nosaukums"), QStringLiteral("COALESCE(r.autors_fk, 0)")))},
        {QStringLiteral("izpildītas rezervācijas lasītājam šī grāmata nav bijusi izsniegta"),
         QStringLiteral("SELECT COUNT(*) FROM rezervacijas r WHERE r.stavoklis = 'izsniegta' AND NOT EXISTS (SELECT 1 "
                        "FROM uzskaite u JOIN gramatas g ON g.gramata_id = u.gramata_fk WHERE u.persona_fk = r.persona_fk "
                        "AND (u.gramata_fk = r.gramata_fk OR u.gramata_fk = r.plaukta_gramata_fk "
                        "OR (r.gramata_fk IS NULL AND %1)))")
             .arg(sameWork.arg(QStringLiteral("r")))},
        {QStringLiteral("grāmatas atzīme \"uz vietas\" neatbilst tās aizdevumiem"),
         QStringLiteral("SELECT COUNT(*) FROM gramatas b WHERE (CASE WHEN b.irUzvietas THEN 1 ELSE 0 END) = "
                        "(CASE WHEN %1 THEN 1 ELSE 0 END)")
             .arg(open.arg(QStringLiteral("b.gramata_id")))},
    };
    QStringList out;
    // Rules with a count of 0 are left out; a count of 2 gives a line beginning "2: ".
    for (const auto &[rule, sql] : rules)
        if (const qlonglong n = db.scalar(sql).toLongLong())
            out << QStringLiteral("%1: %2").arg(n).arg(rule);
    return out;
}

} // namespace reservations
