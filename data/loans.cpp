/*
 * Lends, takes back and renews books, and reads loans, settings and a reader's standing for the
 * desk. lend() and giveBack() each write with one statement and leave the judging to the
 * database's rules; only when that fails do they query again, to say exactly what stood in the
 * way. renew() checks first and writes afterwards, so it holds a transaction throughout. After a
 * write that succeeded, told() passes the changed rows on to the program's datasets. Refusals are
 * thrown as Error of kind Refused, with a text meant for the librarian.
 */
#include "data/person.h"
#include "engine/field.h"
#include "data/loans.h"

#include "data/counted.h"
#include "data/loanrules.h"
#include "data/reservationrules.h"
#include "engine/database.h"
#include "engine/error.h"

#include <QLocale>

using engine::Error;
using schema::LendRule;

namespace loans {

namespace {

// loanFrom() reads these by position, so a change of order or number must be made in both.
// giveBack() adds one more column after the seven and reads it at index 7.
const QString kLoanColumns = QStringLiteral("rowid, persona_fk, gramata_fk, izdosanas_dat, termins, nodosanas_dat, pagarinats");

// An empty column gives 0 for a number and an invalid time for a moment; an invalid `returned`
// therefore marks an open loan, and reader 0 a loan without a reader.
Loan loanFrom(const QVariantList &row)
{
    Loan loan;
    loan.id = row.value(0).toLongLong();
    loan.reader = row.value(1).toLongLong();
    loan.book = row.value(2).toLongLong();
    loan.lent = toDateTime(row.value(3));
    loan.due = toDateTime(row.value(4));
    loan.returned = toDateTime(row.value(5));
    loan.renewals = row.value(6).toInt();
    return loan;
}

// The kind is what lets a caller tell a rule that was broken from a failure of the database;
// lend() makes that difference in its own catch.
Error refused(const QString &message)
{
    return Error(message, Error::Kind::Refused);
}

// On a server the rows a loan depends on are locked first, so what is
// checked here stays true until the loan is stored (a local file is
// locked whole by the transaction).
QString lockSuffix(engine::Database &db)
{
    // Goes at the very end of a SELECT. The locks last until the transaction ends, so it serves
    // callers that hold one open, as renew() does.
    return engine::dialect::lockRowsClause(db.backend());
}

// How `reader` and `book` stand for a loan now, with what the desk tells of it.
struct DeskState
{
    // The part that schema::brokenRule() judges. Of the other fields only `has` takes part, as the
    // count for the limit; the rest supply names and dates for the refusal.
    schema::LendState rules;
    std::optional<Loan> open; // the book's loan, when it is out
    int has = 0;              // the reader's open loans
    std::optional<reservations::Reservation> hold; // waiting on the shelf for someone
};

// Reads with several queries and takes no locks, so the answer is how things stood at that moment.
// The decision remains with the database when the loan is inserted.
DeskState deskState(engine::Database &db, qlonglong reader, qlonglong book)
{
    DeskState out;
    schema::LendState &state = out.rules;
    state.readerKnown = !db.select(QStringLiteral("SELECT 1 FROM personas WHERE persona_id = ?"), {reader}).rows.isEmpty();
    const auto bookRows = db.select(QStringLiteral("SELECT irUzvietas FROM gramatas WHERE gramata_id = ?"), {book}).rows;
    state.bookKnown = !bookRows.isEmpty();
    // The first half guards first(), which must not be called on an empty list when the book is
    // unknown.
    state.bookIn = state.bookKnown && bookRows.first().value(0).toBool();
    // a book on the premises has no open loan: only one away is looked for
    if (state.bookKnown && !state.bookIn)
        out.open = openLoanOf(db, book);
    // Set from the loan actually found, so a book marked away by hand has bookLent and bookIn both
    // false and ends at the NotIn rule.
    state.bookLent = out.open.has_value();
    const QVariantList rule = db.select(QStringLiteral("SELECT (SELECT aizdevumu_skaits FROM iestatijumi), COUNT(*) "
                                                       "FROM uzskaite WHERE persona_fk = ? AND nodosanas_dat IS NULL"),
                                        {reader})
                                  .rows.value(0);
    // A COUNT without GROUP BY gives one row even for a reader with no loans, so the limit arrives
    // with it. Should the settings row be missing, the limit comes back NULL and the program's
    // default is used.
    state.limit = rule.value(0).isNull() ? Settings().maxLoans : rule.value(0).toInt();
    out.has = rule.value(1).toInt();
    // A hold is looked for only when the book is on the premises; for a book that is away an
    // earlier rule decides already. A hold for this same reader is no obstacle.
    if (state.bookIn) {
        out.hold = reservations::holdOf(db, book);
        state.heldForOther = out.hold && out.hold->reader != reader;
    }
    return out;
}

// The reader's loans have been counted with the limit, so the callback just hands the number over
// instead of asking the database.
std::optional<LendRule> brokenRuleOf(const DeskState &state)
{
    return schema::brokenRule(state.rules, [&state] { return state.has; });
}

// Why `reader` may not take `book` now; none when nothing stands in the way.
std::optional<Error> whyNotLend(engine::Database &db, qlonglong reader, qlonglong book)
{
    // The rule and the wording come from one reading, so the message cannot name a loan or a hold
    // other than the one that was judged.
    const DeskState state = deskState(db, reader, book);
    const std::optional<LendRule> broken = brokenRuleOf(state);
    if (!broken)
        return std::nullopt;
    const std::optional<Loan> &open = state.open;
    const int has = state.has;
    switch (*broken) {
    case LendRule::UnknownReader:
        return refused(QStringLiteral("Lasītājs ar kodu %1 nav reģistrā.").arg(reader));
    case LendRule::UnknownBook:
        return refused(QStringLiteral("Grāmata ar kodu %1 nav reģistrā.").arg(book));
    case LendRule::AlreadyLent:
        // `open` is set whenever this rule is the broken one, since bookLent is taken from it. The
        // reader's own loan gets a sentence of its own, as the remedy differs: nobody else has the
        // book.
        if (open->reader == reader)
            return refused(QStringLiteral("Grāmata %1 jau ir izsniegta šim lasītājam; jāatdod līdz %2.")
                               .arg(bookName(db, book), engine::shownDay(open->due)));
        return refused(QStringLiteral("Grāmata %1 jau ir izsniegta lasītājam %2; jāatdod līdz %3.")
                           .arg(bookName(db, book), readerName(db, open->reader), engine::shownDay(open->due)));
    case LendRule::NotIn:
        return refused(QStringLiteral("Grāmata %1 nav uz vietas (tā atzīmēta kā neesoša bibliotēkā), "
                                      "tāpēc to nevar izsniegt.")
                           .arg(bookName(db, book)));
    case LendRule::Limit:
        return refused(QStringLiteral("Lasītājam %1 jau ir %2 neatdotas grāmatas, un vairāk vienlaikus nedrīkst "
                                      "(to nosaka bibliotēkas iestatījumi). Vispirms jāatdod kāda no tām.")
                           .arg(readerName(db, reader))
                           .arg(has));
    case LendRule::HeldForOther:
        // `hold` is present here because heldForOther is true only with a hold found.
        return refused(QStringLiteral("Grāmata %1 ir rezervēta un gaida plauktā lasītāju %2 (līdz %3); "
                                      "izsniegt to var tikai viņam.")
                           .arg(bookName(db, book), state.hold->readerName, engine::shownDay(state.hold->holdUntil)));
    }
    return std::nullopt;
}

// At most one row can match, because the unique index uzskaite_neatdota allows one open loan per
// book. With `lock` the row is held on a server, so its renewal count and due date cannot change
// before the caller writes.
std::optional<Loan> openLoan(engine::Database &db, qlonglong book, bool lock)
{
    const auto rows = db.select(QStringLiteral("SELECT %1 FROM uzskaite WHERE gramata_fk = ? AND nodosanas_dat IS NULL")
                                        .arg(kLoanColumns)
                                    + (lock ? lockSuffix(db) : QString()),
                                {book})
                          .rows;
    if (rows.isEmpty())
        return std::nullopt;
    return loanFrom(rows.first());
}

// The book's open loan, locked; or why there is none.
Loan lentOrRefused(engine::Database &db, qlonglong book)
{
    if (const auto open = openLoan(db, book, true))
        return *open;
    // No open loan leaves three explanations, told apart by the book's row: no such book, a book
    // marked away by hand, or a book on the premises. Each path from here throws, so a caller that
    // gets a value has an open loan.
    const auto rows = db.select(QStringLiteral("SELECT irUzvietas FROM gramatas WHERE gramata_id = ?"), {book}).rows;
    if (rows.isEmpty())
        throw refused(QStringLiteral("Grāmata ar kodu %1 nav reģistrā.").arg(book));
    if (!rows.first().value(0).toBool())
        throw refused(QStringLiteral("Grāmata %1 nav izsniegta: tā atzīmēta kā neesoša bibliotēkā, un to neviens "
                                     "lasītājs nav paņēmis.")
                          .arg(bookName(db, book)));
    throw refused(QStringLiteral("Grāmata %1 nav izsniegta: tā ir uz vietas.").arg(bookName(db, book)));
}

// Tells the datasets of this program; other desks hear it from the database.
// A renewal leaves the book where it is.
void told(engine::Database &db, const Loan &loan, bool bookMoved = true)
{
    // the rows named: the lists that hold them read those alone again
    const engine::ChangedRows rows{{QStringLiteral("rowid"), {loan.id}},
                                   {QStringLiteral("gramata_fk"), {loan.book}},
                                   {QStringLiteral("persona_fk"), {loan.reader}}};
    // A renewal names the two columns it wrote, and says nothing of the book, whose flag did not
    // change.
    if (!bookMoved) {
        db.noteWrite(QStringLiteral("uzskaite"), nullptr, true, {QStringLiteral("termins"), QStringLiteral("pagarinats")},
                     rows);
        return;
    }
    // A loan or a return also changes the book's flag, but a trigger does that and not a statement
    // of this program, so the second note has to be given by hand.
    db.noteWrite(QStringLiteral("uzskaite"), nullptr, false, {}, rows);
    db.noteWrite(QStringLiteral("gramatas"), nullptr, true, {QStringLiteral("irUzvietas")},
                 {{QStringLiteral("gramata_id"), {loan.book}}});
}

} // namespace

// The program's counterpart of schema::dueSql(), and the two must reckon alike. Here it gives the
// due date of a renewal; the first due date of a loan comes from the database.
QDateTime dueAfter(const QDateTime &from, int days)
{
    return engine::dialect::endOfDayAfter(from, days);
}

// Takes what either database hands over: a ready moment, or text. Anything that cannot be read as
// a date gives an invalid time rather than an error, so callers test isValid() where it matters.
QDateTime toDateTime(const QVariant &stored)
{
    if (stored.isNull())
        return {};
    if (stored.typeId() == QMetaType::QDateTime)
        return stored.toDateTime();
    QString text = stored.toString().trimmed();
    // Position 10 is just past the ten characters of a date written yyyy-MM-dd. A space there
    // becomes the T of the ISO form before parsing.
    if (text.size() > 10 && text.at(10) == u' ')
        text[10] = u'T';
    QDateTime at = QDateTime::fromString(text, Qt::ISODateWithMs);
    // When the time of day cannot be read the date is still kept, taken as midnight.
    if (!at.isValid())
        at = QDateTime(QDate::fromString(text.left(10), Qt::ISODate), QTime(0, 0));
    return at;
}

// lend(), giveBack() and renew() write their times through this, so that stored moments share one
// form and can be compared.
QString storedText(const QDateTime &at)
{
    return engine::dialect::storedMoment(at);
}

// The result is fitted into a sentence after the word for a book, so an unknown book gives "ar
// kodu 12", which reads on, and not an empty name.
QString bookName(engine::Database &db, qlonglong book)
{
    const auto rows = db.select(QStringLiteral("SELECT nosaukums FROM gramatas WHERE gramata_id = ?"), {book}).rows;
    if (rows.isEmpty())
        return QStringLiteral("ar kodu %1").arg(book);
    return QStringLiteral("«%1» (kods %2)").arg(rows.first().value(0).toString().trimmed()).arg(book);
}

// Follows the same pattern for a reader. The surname is selected first and is also the first
// argument of person::name().
QString readerName(engine::Database &db, qlonglong reader)
{
    const auto rows = db.select(QStringLiteral("SELECT uzvards, vards FROM personas WHERE persona_id = ?"), {reader}).rows;
    if (rows.isEmpty())
        return QStringLiteral("ar kodu %1").arg(reader);
    const QString name = person::name(rows.first().value(0), rows.first().value(1));
    return QStringLiteral("%1 (kods %2)").arg(name).arg(reader);
}


Settings settings(engine::Database &db)
{
    const auto rows = db.select(QStringLiteral("SELECT aizdevuma_dienas, pagarinajuma_dienas, pagarinajumu_skaits, "
                                               "aizdevumu_skaits, atkritnes_dienas, bibliotekas_nosaukums, "
                                               "bibliotekas_adrese, rezervaciju_skaits, rezervacijas_dienas, vestures_menesi "
                                               "FROM iestatijumi"))
                          .rows;
    Settings s;
    // With no settings row the program's own defaults stand, so callers need not treat that as an
    // error.
    if (rows.isEmpty())
        return s;
    const QVariantList &r = rows.first();
    // The positions follow the SELECT above, and not the order of saveSettings(); a new column is
    // best added at the end of both lists here.
    s.loanDays = r.value(0).toInt();
    s.renewalDays = r.value(1).toInt();
    s.maxRenewals = r.value(2).toInt();
    s.maxLoans = r.value(3).toInt();
    s.binDays = r.value(4).toInt();
    s.libraryName = r.value(5).toString();
    s.libraryAddress = r.value(6).toString();
    s.maxReservations = r.value(7).toInt();
    s.holdDays = r.value(8).toInt();
    s.historyMonths = r.value(9).toInt();
    return s;
}

void saveSettings(engine::Database &db, const Settings &s)
{
    // Keyed by column name, to be matched with the ranges the registry's CHECK uses. A range whose
    // column is missing here is checked as 0, which fails for a lower end of 1 but passes for a
    // lower end of 0.
    const QHash<QString, int> values = {
        {QStringLiteral("aizdevuma_dienas"), s.loanDays},    {QStringLiteral("pagarinajuma_dienas"), s.renewalDays},
        {QStringLiteral("pagarinajumu_skaits"), s.maxRenewals}, {QStringLiteral("aizdevumu_skaits"), s.maxLoans},
        {QStringLiteral("atkritnes_dienas"), s.binDays},
        {QStringLiteral("rezervaciju_skaits"), s.maxReservations}, {QStringLiteral("rezervacijas_dienas"), s.holdDays},
        {QStringLiteral("vestures_menesi"), s.historyMonths},
    };
    // The first value out of range is reported and nothing has been written yet, so the settings
    // change all together or not at all.
    for (const schema::SettingRange &r : schema::settingRanges()) {
        const int value = values.value(r.column);
        // Both ends are allowed, as in the registry's BETWEEN: a loan period of 0 days is refused,
        // while 0 renewals is accepted.
        if (value < r.low || value > r.high)
            throw Error(QStringLiteral("%1 jābūt no %2 līdz %3.").arg(r.what).arg(r.low).arg(r.high));
    }
    // one line each, in the registry's one form of texts
    const auto text = [](const QString &value, int most, const QString &where) {
        // Runs of blanks and line breaks become one space. The length is measured after composing,
        // so an ā written as a letter and a separate macron counts as 1 and not 2.
        const QString out = value.simplified().normalized(QString::NormalizationForm_C);
        if (out.size() > most)
            throw Error(QStringLiteral("%1 var būt ne vairāk kā %2 rakstzīmes.").arg(where).arg(most));
        return out.isNull() ? QStringLiteral("") : out; // stored empty, never null
    };
    const QString name = text(s.libraryName, kLibraryNameLength, QStringLiteral("Bibliotēkas nosaukumā"));
    const QString address = text(s.libraryAddress, kLibraryAddressLength, QStringLiteral("Bibliotēkas adresē"));
    // No WHERE is needed: the table's key must equal 1, so it holds one row. The values are bound
    // in the order of the columns named in the text.
    db.execute(QStringLiteral("UPDATE iestatijumi SET aizdevuma_dienas = ?, pagarinajuma_dienas = ?, "
                              "pagarinajumu_skaits = ?, aizdevumu_skaits = ?, atkritnes_dienas = ?, "
                              "bibliotekas_nosaukums = ?, bibliotekas_adrese = ?, rezervaciju_skaits = ?, "
                              "rezervacijas_dienas = ?, vestures_menesi = ?"),
               {s.loanDays, s.renewalDays, s.maxRenewals, s.maxLoans, s.binDays, name, address, s.maxReservations,
                s.holdDays, s.historyMonths});
    db.noteWrite(QStringLiteral("iestatijumi"), nullptr, true);
}

// For looking only: the loan is not locked, and another desk may return the book right after.
std::optional<Loan> openLoanOf(engine::Database &db, qlonglong book)
{
    return openLoan(db, book, false);
}

// The judgement without its sentence, for a caller that words the refusal itself. Nothing is
// locked or written, so a lend() that follows may still be refused.
std::optional<LendRule> brokenLendRule(engine::Database &db, qlonglong reader, qlonglong book)
{
    return brokenRuleOf(deskState(db, reader, book));
}

Loan lend(engine::Database &db, qlonglong reader, qlonglong book, const QDateTime &now)
{
    Loan loan;
    loan.reader = reader;
    loan.book = book;
    loan.lent = now;
    // One statement, in a transaction of its own: the database's rules check
    // it, give it the library's loan period and take the book out. Only a
    // refusal costs more, to tell exactly what stands in the way.
    QVariantList stored;
    // Nothing is checked beforehand. Another desk could take the book between a check and the
    // insert, and the usual loan would pay for queries it does not need.
    try {
        // The due date is left out on purpose: the database fills an empty one from the library's
        // loan period.
        stored = db.select(QStringLiteral("INSERT INTO uzskaite (persona_fk, gramata_fk, izdosanas_dat, pagarinats) "
                                          "VALUES (?, ?, ?, 0) RETURNING rowid, termins"),
                           {reader, book, storedText(now)})
                     .rows.value(0);
    } catch (const Error &e) {
        // A duplicate key can come from the unique index on open loans, when two desks lend one
        // book at the same time. If the obstacle has gone by the time it is looked for,
        // whyNotLend() finds nothing and the database's own error goes on unchanged. Other kinds
        // of error are passed on at once.
        if (e.kind() == Error::Kind::DuplicateKey || e.kind() == Error::Kind::Refused) {
            if (auto why = whyNotLend(db, reader, book))
                throw *why;
        }
        throw;
    }
    loan.id = stored.value(0).toLongLong();
    // a file fills the due date in after the row is written, where RETURNING does not see it
    QVariant due = stored.value(1);
    // On a server the due date is assigned before the row is stored, so RETURNING already has it
    // and the second query is spared.
    if (due.isNull())
        due = db.scalar(QStringLiteral("SELECT termins FROM uzskaite WHERE rowid = ?"), {loan.id});
    loan.due = toDateTime(due);
    // Told after the due date is known and only for a loan that was stored; a refusal leaves
    // before this point.
    told(db, loan);
    return loan;
}

Loan giveBack(engine::Database &db, qlonglong book, const QDateTime &now, std::optional<qlonglong> reader)
{
    // One statement too; a loan never comes back before it went out, though
    // another desk's clock may run behind the one that lent it.
    QString sql = QStringLiteral("UPDATE uzskaite SET nodosanas_dat = CASE WHEN izdosanas_dat > ? THEN izdosanas_dat "
                                 "ELSE ? END WHERE gramata_fk = ? AND nodosanas_dat IS NULL");
    // The moment is bound twice, for the comparison and for the value. With a book lent at 10:05
    // and this desk's clock at 10:03, the return is stored as 10:05, which the registry's rule
    // against returns before lending accepts.
    QVariantList params = {storedText(now), storedText(now), book};
    // A caller that names the reader wants that reader's loan closed and no other: if the book has
    // meanwhile gone to someone else, no row matches and the new loan stays open.
    if (reader) {
        sql += QStringLiteral(" AND persona_fk = ?");
        params << *reader;
    }
    // who had it, for the desk to say, in the same round trip
    sql += QStringLiteral(" RETURNING ") + kLoanColumns
           + QStringLiteral(", (SELECT TRIM(COALESCE(uzvards, '') || ' ' || COALESCE(vards, '')) FROM personas "
                            "WHERE persona_id = uzskaite.persona_fk)");
    // Two attempts at most. The second is for a book that was not out when the update ran but had
    // been lent by the time the reason was looked for.
    for (int attempt = 0;; ++attempt) {
        const auto rows = db.select(sql, params).rows;
        if (!rows.isEmpty()) {
            Loan loan = loanFrom(rows.first());
            // The extra column after the seven of kLoanColumns. It stays empty for a loan whose
            // reader has no record.
            loan.readerName = rows.first().value(7).toString();
            // the registry puts a reserved book on the hold shelf as it comes back
            loan.hold = reservations::holdOf(db, book);
            told(db, loan);
            return loan;
        }
        // No second attempt with a reader named: their loan is closed already, and a newer loan of
        // the book is not the one meant.
        if (reader)
            throw refused(QStringLiteral("Grāmata %1 šim lasītājam vairs nav izsniegta: tā jau ir atdota.")
                              .arg(bookName(db, book)));
        // says why it is not out, unless another desk has just lent it
        lentOrRefused(db, book);
        // Coming here means that an open loan was found after all, as lentOrRefused() throws
        // otherwise. The first time the update is tried again; the second time the librarian is
        // asked to.
        if (attempt > 0)
            throw refused(QStringLiteral("Grāmatu %1 tikko izsniedza citā darba vietā; mēģiniet vēlreiz.")
                              .arg(bookName(db, book)));
    }
}

Loan renew(engine::Database &db, qlonglong book, const QDateTime &now)
{
    // The lock is taken before the first read, because the new count and due date are worked out
    // from what is read: two desks renewing at once could otherwise both start from the same
    // count. A refusal below leaves before the commit, with nothing written.
    engine::Transaction transaction(db, engine::Transaction::Lock::Now);
    Loan loan = lentOrRefused(db, book);
    const Settings s = settings(db);
    // With a limit of 2, loans renewed 0 or 1 times pass and one renewed twice is refused. A limit
    // of 0 refuses the first renewal too.
    if (loan.renewals >= s.maxRenewals)
        throw refused(QStringLiteral("Grāmatas %1 termiņu vairs nevar pagarināt: tas pagarināts jau %2 reizes, "
                                     "un vairāk nedrīkst. Grāmata jāatdod līdz %3.")
                          .arg(bookName(db, book))
                          .arg(loan.renewals)
                          .arg(engine::shownDay(loan.due)));
    // from the due date, or from today once that has passed: a renewal on
    // the day of the loan adds to the loan period, not replaces it
    const QDateTime due = dueAfter(std::max(loan.due, now), s.renewalDays);
    // With 30 renewal days, a loan due in 5 days becomes due 35 days from now, and one 3 days
    // overdue becomes due 30 days from now. A result no later than the present due date is refused
    // here, as the registry's renewal trigger would refuse it.
    if (due <= loan.due)
        throw refused(QStringLiteral("Termiņu nevar pagarināt: tas jau ir «%1», un pagarinājums to nepārceltu.")
                          .arg(engine::shownDay(loan.due)));
    // the registry's own condition, so the desk says what it would refuse
    if (db.scalar(QStringLiteral("SELECT CASE WHEN %1 THEN 1 ELSE 0 END FROM (SELECT CAST(? AS INTEGER) AS b) x")
                      .arg(schema::waitedForSql(db.backend(), QStringLiteral("x.b"))),
                  {book})
            .toInt())
        throw refused(QStringLiteral("Grāmatas %1 termiņu nevar pagarināt: to gaida cits lasītājs, kas to rezervējis. "
                                     "Grāmata jāatdod līdz %2.")
                          .arg(bookName(db, book), engine::shownDay(loan.due)));
    // Changed in the loan itself, so that what is written and what the caller gets back are the
    // same.
    loan.due = due;
    ++loan.renewals;
    // Both columns go in one statement: the trigger on pagarinats compares the new due date with
    // the old, so raising the count before moving the date would be refused.
    db.execute(QStringLiteral("UPDATE uzskaite SET termins = ?, pagarinats = ? WHERE rowid = ?"),
               {storedText(loan.due), loan.renewals, loan.id});
    // Committed before anyone is told, so a list that reads the loan again finds the new due date.
    transaction.commit();
    told(db, loan, false);
    return loan;
}

// The loans due first come first; the book's code settles ties, so the order is the same at each
// reading. The LEFT JOIN keeps a loan whose book has no record, with an empty title.
QList<ReaderLoan> openLoansOfReader(engine::Database &db, qlonglong reader)
{
    QList<ReaderLoan> out;
    for (const QVariantList &row :
         db.select(QStringLiteral("SELECT u.gramata_fk, g.nosaukums, u.izdosanas_dat, u.termins FROM uzskaite u "
                                  "LEFT JOIN gramatas g ON g.gramata_id = u.gramata_fk "
                                  "WHERE u.persona_fk = ? AND u.nodosanas_dat IS NULL "
                                  "ORDER BY u.termins, u.izdosanas_dat, u.gramata_fk"),
                   {reader})
             .rows) {
        ReaderLoan loan;
        loan.book = row.value(0).toLongLong();
        loan.title = row.value(1).toString().trimmed();
        loan.lent = toDateTime(row.value(2));
        loan.due = toDateTime(row.value(3));
        out << loan;
    }
    return out;
}


// One query gathers everything about the reader's open loans. It has no GROUP BY, so a reader
// without loans still gets a row, with a count of 0.
ReaderState readerState(engine::Database &db, qlonglong reader, const QDateTime &now)
{
    const auto rows = db.select(QStringLiteral("SELECT COUNT(*), SUM(CASE WHEN termins < ? THEN 1 ELSE 0 END), MIN(termins), "
                                               "(SELECT aizdevumu_skaits FROM iestatijumi) "
                                               "FROM uzskaite WHERE persona_fk = ? AND nodosanas_dat IS NULL"),
                                {now, reader})
                          .rows;
    ReaderState state;
    if (rows.isEmpty())
        return state;
    const QVariantList &r = rows.first();
    state.open = r.value(0).toInt();
    // The sum over no loans is NULL, which toInt() turns into 0.
    state.overdue = r.value(1).toInt();
    state.limit = r.value(3).toInt();
    // The earliest due date among the open loans, so if anything is overdue this is the loan that
    // has been so the longest.
    const QDateTime oldest = toDateTime(r.value(2));
    // Whole calendar days are counted, and a loan due earlier today would give 0 although it is
    // overdue; it is raised to 1. One due three days ago gives 3. With nothing overdue the field
    // keeps its default.
    if (state.overdue > 0 && oldest.isValid())
        state.longestOverdueDays = std::max<qint64>(1, oldest.date().daysTo(now.date()));
    return state;
}

QString booksText(int count)
{
    // Zero has a wording of its own; other counts get the number with the form of the word that
    // counted::text() picks from the two given.
    if (count == 0)
        return QStringLiteral("nav grāmatu");
    return counted::text(count, QStringLiteral("grāmata"), QStringLiteral("grāmatas"));
}

} // namespace loans
