/*
 * Builds the SQL that makes the database itself keep the lending rules, and the two upgrade steps
 * that install it. Each rule's refusal text is spliced into the triggers as a literal, and
 * ruleOfRefusal() finds the same text in an error message, so a failed statement can be traced
 * back to its LendRule. brokenRule() judges the same rules in memory, in the order the triggers
 * test them. addLoanRules() first looks for loans that already break a rule, then creates the
 * settings table, columns, indexes and triggers. addLibraryAndRenewalRule() alters that settings
 * table and reads the new loan columns, so it must run after it.
 */
#include "data/loanrules.h"

#include "engine/database.h"
#include "engine/dialect.h"
#include "engine/error.h"

#include <QRegularExpression>

using namespace engine::dialect;

namespace schema {

namespace {

// The texts the database itself refuses a broken loan with; the desk
// usually says it sooner and more exactly, these are for every other tool.
const QString kMissing = QStringLiteral("Aizdevumam jānorāda lasītājs, grāmata, izsniegšanas laiks un termiņš.");
// Raised for a return time before the lending time; an open loan has no return time, so the
// comparison gives NULL and the refusal stays away.
const QString kBackBeforeLent = QStringLiteral("Grāmatu nevar atgriezt agrāk, nekā tā izsniegta.");
const QString kDueBeforeLent = QStringLiteral("Atdošanas termiņš nevar būt agrāks par izsniegšanas laiku.");
// Raised when a book's flag is set to true while it has an open loan. The triggers that follow a
// loan work the flag out from the open loans themselves, so their own updates pass this rule.
const QString kFlag = QStringLiteral("Izsniegtu grāmatu nevar atzīmēt kā esošu uz vietas: to atzīmē, grāmatu atgriežot.");
const QString kReaderHasBooks = QStringLiteral("Lasītāju nevar izdzēst: viņam ir neatdotas grāmatas.");
const QString kBookIsOut = QStringLiteral("Grāmatu nevar izdzēst: tā ir izsniegta.");
// Belongs to the renewal trigger, which compares the due date before and after the update. An
// update that leaves the renewal count alone does not meet it.
const QString kRenewalNotLater = QStringLiteral("Termiņu nevar pagarināt: pagarinājums tiek skaitīts tikai tad, ja tas "
                                                "pārceļ atdošanas termiņu uz vēlāku laiku.");

// The registry's refusal of each lending rule.
const std::pair<LendRule, QString> kLendRefusals[] = {
    {LendRule::UnknownReader, QStringLiteral("Lasītājs ar šo kodu nav reģistrā.")},
    {LendRule::UnknownBook, QStringLiteral("Grāmata ar šo kodu nav reģistrā.")},
    {LendRule::AlreadyLent, QStringLiteral("Grāmata jau ir izsniegta.")},
    {LendRule::NotIn, QStringLiteral("Grāmata nav uz vietas.")},
    {LendRule::Limit, QStringLiteral("Lasītājam jau ir izsniegts lielākais atļautais grāmatu skaits.")},
    {LendRule::HeldForOther, QStringLiteral("Grāmata ir rezervēta citam lasītājam un gaida viņu plauktā.")},
};

// A subquery in brackets, so it can stand wherever SQL takes a value. It is read when a trigger
// runs: a changed loan period counts for the next loan, while due dates already stored stay as
// they are.
const QString kLoanDays = QStringLiteral("(SELECT aizdevuma_dienas FROM iestatijumi)");

} // namespace

// `lent` goes into the SQL as it is, so it must be an expression such as NEW.izdosanas_dat and not
// a value typed by someone.
QString dueSql(engine::Backend backend, const QString &lent)
{
    return endOfDayAfterSql(backend, lent, kLoanDays);
}

// Both ends of a range are allowed values: rangeCheck() writes them into BETWEEN and
// saveSettings() compares with < and >. A setting added here also needs its value in the table
// saveSettings() builds, or it is checked there as 0.
const QList<SettingRange> &settingRanges()
{
    // Built once, on the first call, and kept for the life of the program, so the reference handed
    // out stays good. The lower end 0 for pagarinajumu_skaits lets a library forbid renewals
    // altogether, since renew() refuses once the count reaches the limit.
    static const QList<SettingRange> all = {
        {QStringLiteral("aizdevuma_dienas"), 1, 3650, QStringLiteral("Aizdevuma termiņam dienās")},
        {QStringLiteral("pagarinajuma_dienas"), 1, 3650, QStringLiteral("Pagarinājuma termiņam dienās")},
        {QStringLiteral("pagarinajumu_skaits"), 0, 99, QStringLiteral("Lielākajam pagarinājumu skaitam")},
        {QStringLiteral("aizdevumu_skaits"), 1, 999, QStringLiteral("Lielākajam vienlaikus izsniegto grāmatu skaitam")},
        {QStringLiteral("atkritnes_dienas"), 1, 36500, QStringLiteral("Dzēsto ierakstu glabāšanas laikam dienās")},
        {QStringLiteral("rezervaciju_skaits"), 1, 99, QStringLiteral("Lielākajam vienlaikus spēkā esošo rezervāciju skaitam")},
        {QStringLiteral("rezervacijas_dienas"), 1, 365, QStringLiteral("Rezervētās grāmatas glabāšanas laikam plauktā dienās")},
        {QStringLiteral("vestures_menesi"), 0, 1200, QStringLiteral("Lasīšanas vēstures glabāšanas laikam mēnešos")},
    };
    return all;
}

// For aizdevuma_dienas this gives "CHECK (aizdevuma_dienas BETWEEN 1 AND 3650)". The text is fixed
// in the table when the table is created, so a range changed later in the program does not change
// a registry that already has the column.
QString rangeCheck(const QString &column)
{
    for (const SettingRange &r : settingRanges())
        if (r.column == column)
            return QStringLiteral("CHECK (%1 BETWEEN %2 AND %3)").arg(column).arg(r.low).arg(r.high);
    // A column without a range gets no constraint: the empty text simply adds nothing to the
    // column's definition.
    return {};
}

// The order decides which reason is given when several rules are broken at once, and it matches
// the order of the tests in the triggers. Changing it in one place makes the desk and the registry
// give different reasons for the same loan.
std::optional<LendRule> brokenRule(const LendState &state, const std::function<int()> &readerOpen)
{
    if (!state.readerKnown)
        return LendRule::UnknownReader;
    if (!state.bookKnown)
        return LendRule::UnknownBook;
    // Asked before bookIn, because a lent book is also away: the other way round, each lent book
    // would be reported as merely not on the premises.
    if (state.bookLent)
        return LendRule::AlreadyLent;
    if (!state.bookIn)
        return LendRule::NotIn;
    // The limit is the number of open loans a reader may reach: with a limit of 5, a reader with 4
    // may take one more and a reader with 5 may not. Without a limit the callback is not called,
    // which spares the count.
    if (state.limit && readerOpen() >= *state.limit)
        return LendRule::Limit;
    if (state.heldForOther)
        return LendRule::HeldForOther;
    return std::nullopt;
}

// The triggers below take their texts from here, so the wording in the database and the wording
// ruleOfRefusal() looks for have one source. They ask for five of the rules; HeldForOther is not
// among the ones they raise.
QString registryRefusal(LendRule rule)
{
    for (const auto &[r, text] : kLendRefusals)
        if (r == rule)
            return text;
    // Reached only by a rule that has no entry in the table. A new LendRule needs one, or its
    // trigger would refuse with an empty text that ruleOfRefusal() cannot recognise.
    return {};
}

// Looks for the text inside the message, since a database or its driver may wrap the refusal in
// words of its own. No text may therefore be part of another, as the first match wins. Triggers
// already created keep the wording they were created with, so a reworded text is recognised only
// after they are created anew.
std::optional<LendRule> ruleOfRefusal(const QString &message)
{
    for (const auto &[rule, text] : kLendRefusals)
        if (message.contains(text))
            return rule;
    return std::nullopt;
}

// A rule about the reader points at the reader's column and one about the book at the book's, so
// the librarian is sent to the field to correct. `readerOpen` is used for the limit alone.
ImportRefusal importRefusal(LendRule rule, qlonglong reader, qlonglong book, int readerOpen)
{
    const QString readerField = QStringLiteral("persona_fk");
    const QString bookField = QStringLiteral("gramata_fk");
    switch (rule) {
    case LendRule::UnknownReader:
        return {readerField, QStringLiteral("lasītājs %1 nav reģistrā").arg(reader)};
    case LendRule::UnknownBook:
        return {bookField, QStringLiteral("grāmata %1 nav reģistrā").arg(book)};
    case LendRule::AlreadyLent:
        return {bookField, QStringLiteral("grāmata %1 jau ir izsniegta").arg(book)};
    case LendRule::NotIn:
        // away without a loan: marked so by hand
        return {bookField, QStringLiteral("grāmata %1 atzīmēta kā neesoša bibliotēkā, tāpēc to nevar izsniegt (ja tā "
                                          "ir pie šī lasītāja, vispirms atzīmējiet to kā esošu uz vietas)")
                               .arg(book)};
    case LendRule::Limit:
        return {readerField, QStringLiteral("lasītājam %1 jau ir %2 neatdotas grāmatas, vairāk nedrīkst").arg(reader).arg(readerOpen)};
    case LendRule::HeldForOther:
        return {bookField, QStringLiteral("grāmata %1 ir rezervēta citam lasītājam un gaida viņu plauktā").arg(book)};
    }
    // The switch covers each LendRule, so this serves a value outside the enum; both texts are
    // then empty.
    return {};
}

namespace {

// A file's time `value` in the registry's one form; null when it is no time.
QString canonicalTimeSql(const QString &value)
{
    // The backend is fixed, because only the SQLite triggers compare times this way; the server's
    // function compares the columns directly.
    return engine::dialect::comparableMomentSql(engine::Backend::SQLite, value);
}

} // namespace

// Each entry is one whole CREATE TRIGGER statement, and dropSqliteLoanRules() reads the trigger's
// name from its beginning, so a new entry must start with the same words. BEFORE triggers refuse a
// bad row, AFTER triggers fill in the due date and set the book's flag.
QStringList sqliteLoanRules()
{
    // The SQLite form is a statement that takes a WHERE after it: the row is refused when the
    // condition holds, otherwise the statement finds nothing to raise and the trigger goes on.
    const auto raise = [](const QString &text) { return engine::dialect::raiseSql(engine::Backend::SQLite, text); };
    // The inner %1 is filled in later with the column naming the book, so one text serves NEW and
    // OLD, a loan's gramata_fk and a book's gramata_id.
    const QString openOf = QStringLiteral("(SELECT 1 FROM uzskaite WHERE gramata_fk = %1 AND nodosanas_dat IS NULL)");
    // a loan stored without a due date gets the library's loan period (filled in after the insert)
    // times compared in one form, whichever form a tool wrote them in
    const QString lent = canonicalTimeSql(QStringLiteral("NEW.izdosanas_dat"));
    // Checked on every insert and update, open loan or not. A missing reader is refused just while
    // the loan is open. A comparison with NULL is not true, so an open loan passes the second test
    // and a loan still without a due date the third; a loan lent on the 10th and due on the 9th is
    // refused.
    const QString checks = QStringLiteral(
        "%1 WHERE (NEW.persona_fk IS NULL AND NEW.nodosanas_dat IS NULL) OR NEW.gramata_fk IS NULL "
        "OR NEW.izdosanas_dat IS NULL OR NEW.pagarinats IS NULL OR NEW.pagarinats < 0; "
        "%2 WHERE %4 < %5; "
        "%3 WHERE %6 < %5; ")
                               .arg(raise(kMissing), raise(kBackBeforeLent), raise(kDueBeforeLent),
                                    canonicalTimeSql(QStringLiteral("NEW.nodosanas_dat")), lent,
                                    canonicalTimeSql(QStringLiteral("NEW.termins")));
    // an open loan: reader and book must exist, the book be in, the reader below the limit
    const QString opening = QStringLiteral(
        "%1 WHERE NOT EXISTS (SELECT 1 FROM personas WHERE persona_id = NEW.persona_fk); "
        "%2 WHERE NOT EXISTS (SELECT 1 FROM gramatas WHERE gramata_id = NEW.gramata_fk); "
        "%3 WHERE EXISTS (SELECT 1 FROM uzskaite WHERE gramata_fk = NEW.gramata_fk AND nodosanas_dat IS NULL "
        "AND rowid IS NOT NEW.rowid); "
        "%5 WHERE NOT (SELECT irUzvietas FROM gramatas WHERE gramata_id = NEW.gramata_fk); "
        "%4 WHERE (SELECT COUNT(*) FROM uzskaite WHERE persona_fk = NEW.persona_fk AND nodosanas_dat IS NULL "
        "AND rowid IS NOT NEW.rowid) >= (SELECT aizdevumu_skaits FROM iestatijumi); ")
                                .arg(raise(registryRefusal(LendRule::UnknownReader)), raise(registryRefusal(LendRule::UnknownBook)),
                                     raise(registryRefusal(LendRule::AlreadyLent)), raise(registryRefusal(LendRule::Limit)),
                                     raise(registryRefusal(LendRule::NotIn)));
    // a loan takes the book out, its return brings it back
    const QString flag = QStringLiteral("UPDATE gramatas SET irUzvietas = NOT EXISTS %1 WHERE gramata_id = %2; ");
    // The opening tests run on an insert of an open loan, and on an update that reopens a loan or
    // moves it to another reader or book. They leave out the row being written: with a limit of 5,
    // a reader holding 5 can still have one loan corrected to another book, as 4 others are
    // counted. A trigger here cannot assign to NEW, so the due date is set by an update after the
    // insert. After an update both books are set, so a loan moved from book 7 to book 9 frees 7
    // and takes 9.
    return {
        QStringLiteral("CREATE TRIGGER uzskaite_pirms_ieraksta BEFORE INSERT ON uzskaite BEGIN %1 END").arg(checks),
        QStringLiteral("CREATE TRIGGER uzskaite_pirms_ieraksta_atverts BEFORE INSERT ON uzskaite "
                       "WHEN NEW.nodosanas_dat IS NULL BEGIN %1 END")
            .arg(opening),
        QStringLiteral("CREATE TRIGGER uzskaite_pirms_maina BEFORE UPDATE ON uzskaite BEGIN %1 END").arg(checks),
        QStringLiteral("CREATE TRIGGER uzskaite_pirms_maina_atverts BEFORE UPDATE ON uzskaite "
                       "WHEN NEW.nodosanas_dat IS NULL AND (OLD.nodosanas_dat IS NOT NULL "
                       "OR NEW.persona_fk IS NOT OLD.persona_fk OR NEW.gramata_fk IS NOT OLD.gramata_fk) BEGIN %1 END")
            .arg(opening),
        QStringLiteral("CREATE TRIGGER uzskaite_pec_ieraksta AFTER INSERT ON uzskaite BEGIN "
                       "UPDATE uzskaite SET termins = %1 WHERE rowid = NEW.rowid AND termins IS NULL; %2 END")
            .arg(dueSql(engine::Backend::SQLite, QStringLiteral("NEW.izdosanas_dat")),
                 flag.arg(openOf.arg(QStringLiteral("NEW.gramata_fk")), QStringLiteral("NEW.gramata_fk"))),
        QStringLiteral("CREATE TRIGGER uzskaite_bez_termina BEFORE UPDATE OF termins ON uzskaite "
                       "WHEN NEW.termins IS NULL BEGIN %1; END")
            .arg(raise(kMissing)),
        QStringLiteral("CREATE TRIGGER uzskaite_pec_maina AFTER UPDATE ON uzskaite BEGIN %1 %2 END")
            .arg(flag.arg(openOf.arg(QStringLiteral("OLD.gramata_fk")), QStringLiteral("OLD.gramata_fk")),
                 flag.arg(openOf.arg(QStringLiteral("NEW.gramata_fk")), QStringLiteral("NEW.gramata_fk"))),
        QStringLiteral("CREATE TRIGGER uzskaite_pec_dzesana AFTER DELETE ON uzskaite BEGIN %1 END")
            .arg(flag.arg(openOf.arg(QStringLiteral("OLD.gramata_fk")), QStringLiteral("OLD.gramata_fk"))),
        QStringLiteral("CREATE TRIGGER gramatas_uz_vietas BEFORE UPDATE OF irUzvietas ON gramatas "
                       "WHEN NEW.irUzvietas AND EXISTS %1 BEGIN %2; END")
            .arg(openOf.arg(QStringLiteral("NEW.gramata_id")), raise(kFlag)),
        QStringLiteral("CREATE TRIGGER personas_dzesana BEFORE DELETE ON personas WHEN EXISTS "
                       "(SELECT 1 FROM uzskaite WHERE persona_fk = OLD.persona_id AND nodosanas_dat IS NULL) "
                       "BEGIN %1; END")
            .arg(raise(kReaderHasBooks)),
        QStringLiteral("CREATE TRIGGER gramatas_dzesana BEFORE DELETE ON gramatas WHEN EXISTS %1 BEGIN %2; END")
            .arg(openOf.arg(QStringLiteral("OLD.gramata_id")), raise(kBookIsOut)),
    };
}

// Takes the names from the CREATE statements, so the two lists cannot drift apart. A trigger
// renamed or removed there is no longer dropped here under its old name.
QStringList dropSqliteLoanRules()
{
    // Static, so the pattern is compiled once; the bracketed part captures the trigger's name.
    static const QRegularExpression name(QStringLiteral("^CREATE TRIGGER (\\w+)"));
    QStringList out;
    // IF EXISTS lets the statements run on a registry that has some of the triggers or none of
    // them.
    for (const QString &s : sqliteLoanRules())
        if (const auto m = name.match(s); m.hasMatch())
            out << QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(m.captured(1));
    return out;
}

namespace {

// The same rules on a server. Desks write at once there, so an opening loan
// first locks its reader and its book: a second loan of the book, a loan past
// the limit or a delete of either waits for the first and then sees it.
QStringList postgresRules()
{
    // Here the raise is a statement of the function's own language, placed after THEN, and needs
    // no WHERE as on SQLite.
    const auto raise = [](const QString &text) { return engine::dialect::raiseSql(engine::Backend::PostgreSQL, text); };
    // The same test as in the SQLite rules; it must keep to the condition of the index
    // uzskaite_neatdota, which also takes a loan without a return time as open.
    const QString openOf = QStringLiteral("(SELECT 1 FROM uzskaite WHERE gramata_fk = %1 AND nodosanas_dat IS NULL)");
    // A function must stand before the trigger that names it. The due date is assigned to NEW
    // before the checks, so it is stored with the row and needs no second update. IS DISTINCT FROM
    // treats two NULLs as equal, as IS NOT does on SQLite. The reader is locked before the book in
    // each opening loan, so two single loans cannot wait for each other in a circle. The deleting
    // branches return OLD, because a BEFORE trigger that returns NULL cancels the delete; the
    // result of the AFTER trigger is ignored.
    return {
        QStringLiteral(
            "CREATE OR REPLACE FUNCTION uzskaite_noteikumi() RETURNS trigger LANGUAGE plpgsql AS $$ "
            "BEGIN "
            "IF TG_OP = 'INSERT' AND NEW.termins IS NULL THEN NEW.termins := %9; END IF; "
            "IF (NEW.persona_fk IS NULL AND NEW.nodosanas_dat IS NULL) OR NEW.gramata_fk IS NULL "
            "OR NEW.izdosanas_dat IS NULL OR NEW.termins IS NULL "
            "OR NEW.pagarinats IS NULL OR NEW.pagarinats < 0 THEN %1; END IF; "
            "IF NEW.nodosanas_dat < NEW.izdosanas_dat THEN %2; END IF; "
            "IF NEW.termins < NEW.izdosanas_dat THEN %3; END IF; "
            "IF NEW.nodosanas_dat IS NULL AND (TG_OP = 'INSERT' OR OLD.nodosanas_dat IS NOT NULL "
            "OR NEW.persona_fk IS DISTINCT FROM OLD.persona_fk OR NEW.gramata_fk IS DISTINCT FROM OLD.gramata_fk) THEN "
            "PERFORM 1 FROM personas WHERE persona_id = NEW.persona_fk FOR UPDATE; "
            "IF NOT FOUND THEN %4; END IF; "
            "PERFORM 1 FROM gramatas WHERE gramata_id = NEW.gramata_fk FOR UPDATE; "
            "IF NOT FOUND THEN %5; END IF; "
            "IF EXISTS (SELECT 1 FROM uzskaite WHERE gramata_fk = NEW.gramata_fk AND nodosanas_dat IS NULL "
            "AND rowid <> NEW.rowid) THEN %6; END IF; "
            "IF NOT (SELECT iruzvietas FROM gramatas WHERE gramata_id = NEW.gramata_fk) THEN %8; END IF; "
            "IF (SELECT count(*) FROM uzskaite WHERE persona_fk = NEW.persona_fk AND nodosanas_dat IS NULL "
            "AND rowid <> NEW.rowid) >= (SELECT aizdevumu_skaits FROM iestatijumi) THEN %7; END IF; "
            "END IF; "
            "RETURN NEW; END $$")
            .arg(raise(kMissing), raise(kBackBeforeLent), raise(kDueBeforeLent), raise(registryRefusal(LendRule::UnknownReader)),
                 raise(registryRefusal(LendRule::UnknownBook)), raise(registryRefusal(LendRule::AlreadyLent)),
                 raise(registryRefusal(LendRule::Limit)), raise(registryRefusal(LendRule::NotIn)),
                 dueSql(engine::Backend::PostgreSQL, QStringLiteral("NEW.izdosanas_dat"))),
        QStringLiteral("CREATE TRIGGER uzskaite_noteikumi BEFORE INSERT OR UPDATE ON uzskaite "
                       "FOR EACH ROW EXECUTE FUNCTION uzskaite_noteikumi()"),
        QStringLiteral("CREATE OR REPLACE FUNCTION uzskaite_uz_vietas() RETURNS trigger LANGUAGE plpgsql AS $$ "
                       "BEGIN "
                       "IF TG_OP <> 'INSERT' THEN "
                       "UPDATE gramatas SET iruzvietas = NOT EXISTS %1 WHERE gramata_id = OLD.gramata_fk; END IF; "
                       "IF TG_OP <> 'DELETE' THEN "
                       "UPDATE gramatas SET iruzvietas = NOT EXISTS %2 WHERE gramata_id = NEW.gramata_fk; END IF; "
                       "RETURN NULL; END $$")
            .arg(openOf.arg(QStringLiteral("OLD.gramata_fk")), openOf.arg(QStringLiteral("NEW.gramata_fk"))),
        // only what moves a book: a renewal or anonymising leaves its flag be
        QStringLiteral("CREATE TRIGGER uzskaite_uz_vietas AFTER INSERT OR UPDATE OF gramata_fk, nodosanas_dat OR DELETE "
                       "ON uzskaite FOR EACH ROW EXECUTE FUNCTION uzskaite_uz_vietas()"),
        QStringLiteral("CREATE OR REPLACE FUNCTION gramatas_noteikumi() RETURNS trigger LANGUAGE plpgsql AS $$ "
                       "BEGIN "
                       "IF TG_OP = 'DELETE' THEN "
                       "IF EXISTS %1 THEN %2; END IF; RETURN OLD; END IF; "
                       "IF NEW.iruzvietas AND EXISTS %3 THEN %4; END IF; "
                       "RETURN NEW; END $$")
            .arg(openOf.arg(QStringLiteral("OLD.gramata_id")), raise(kBookIsOut),
                 openOf.arg(QStringLiteral("NEW.gramata_id")), raise(kFlag)),
        QStringLiteral("CREATE TRIGGER gramatas_noteikumi BEFORE INSERT OR UPDATE OF iruzvietas OR DELETE ON gramatas "
                       "FOR EACH ROW EXECUTE FUNCTION gramatas_noteikumi()"),
        QStringLiteral("CREATE OR REPLACE FUNCTION personas_noteikumi() RETURNS trigger LANGUAGE plpgsql AS $$ "
                       "BEGIN "
                       "IF EXISTS (SELECT 1 FROM uzskaite WHERE persona_fk = OLD.persona_id AND nodosanas_dat IS NULL) "
                       "THEN %1; END IF; RETURN OLD; END $$")
            .arg(raise(kReaderHasBooks)),
        QStringLiteral("CREATE TRIGGER personas_noteikumi BEFORE DELETE ON personas "
                       "FOR EACH ROW EXECUTE FUNCTION personas_noteikumi()"),
    };
}

// Loans that break a rule, described for the librarian; at most `limit`.
QStringList brokenLoans(engine::Database &db, int limit)
{
    // One list is filled by all the queries in turn, so `limit` holds for them together and the
    // kinds asked first are the ones shown when there are many.
    QStringList out;
    // The first three columns of a row become %1, %2 and %3 of `what`, so the order in each SELECT
    // must suit its sentence. Once the list is full a later query still runs, but adds nothing.
    const auto add = [&](const QString &sql, const QString &what) {
        for (const QVariantList &row : db.select(sql).rows) {
            if (out.size() >= limit)
                return;
            out << what.arg(row.value(0).toString(), row.value(1).toString(), row.value(2).toString());
        }
    };
    // Returned loans are looked at too, although the triggers let those go without a reader: on a
    // server this step sets the three columns NOT NULL, which one empty value would make fail.
    add(QStringLiteral("SELECT rowid, persona_fk, gramata_fk FROM uzskaite WHERE persona_fk IS NULL "
                       "OR gramata_fk IS NULL OR izdosanas_dat IS NULL ORDER BY rowid"),
        QStringLiteral("aizdevumam Nr. %1 (lasītājs «%2», grāmata «%3») nav norādīts lasītājs, grāmata vai "
                       "izsniegšanas laiks"));
    // Such a loan would be refused by the rules at its next update, and on a server the new CHECK
    // would not accept the table.
    add(QStringLiteral("SELECT rowid, persona_fk, gramata_fk FROM uzskaite WHERE nodosanas_dat < izdosanas_dat "
                       "ORDER BY rowid"),
        QStringLiteral("aizdevums Nr. %1 (lasītājs %2, grāmata %3) atdots agrāk, nekā izsniegts"));
    // These would stop the unique index on open loans from being created. Book 12 with open loans
    // 40 and 41 gives one line: book 12, lent 2 times, the first being 40.
    add(QStringLiteral("SELECT gramata_fk, COUNT(*), MIN(rowid) FROM uzskaite WHERE nodosanas_dat IS NULL "
                       "AND gramata_fk IS NOT NULL GROUP BY gramata_fk HAVING COUNT(*) > 1 ORDER BY gramata_fk"),
        QStringLiteral("grāmata %1 ir izsniegta %2 reizes vienlaikus (neatdoti aizdevumi, pirmais Nr. %3)"));
    // Only open loans need a known reader; a returned one may outlive its reader's record. A loan
    // with no reader at all is left out, as the first query has already named it.
    add(QStringLiteral("SELECT u.rowid, u.persona_fk, u.gramata_fk FROM uzskaite u WHERE u.nodosanas_dat IS NULL "
                       "AND u.persona_fk IS NOT NULL AND NOT EXISTS (SELECT 1 FROM personas p "
                       "WHERE p.persona_id = u.persona_fk) ORDER BY u.rowid"),
        QStringLiteral("neatdotā aizdevuma Nr. %1 lasītāja %2 reģistrā nav (grāmata %3)"));
    // The book now comes second and the reader third, because this sentence names the book first.
    add(QStringLiteral("SELECT u.rowid, u.gramata_fk, u.persona_fk FROM uzskaite u WHERE u.nodosanas_dat IS NULL "
                       "AND u.gramata_fk IS NOT NULL AND NOT EXISTS (SELECT 1 FROM gramatas g "
                       "WHERE g.gramata_id = u.gramata_fk) ORDER BY u.rowid"),
        QStringLiteral("neatdotā aizdevuma Nr. %1 grāmatas %2 reģistrā nav (lasītājs %3)"));
    return out;
}

} // namespace

// Callers outside get the statements through here. The functions may be replaced at any time, but
// the triggers are made with plain CREATE TRIGGER, so running the whole list over existing ones
// fails.
QStringList serverLoanRules()
{
    return postgresRules();
}

void addLoanRules(engine::Database &db)
{
    // One more than is shown is asked for, to learn whether there are others: 21 found gives 20
    // lines and the closing "and others", exactly 20 gives no such line.
    constexpr int kShown = 20;
    const QStringList broken = brokenLoans(db, kShown + 1);
    // Thrown before the script is built, so the registry is still unchanged when the librarian
    // reads the list.
    if (!broken.isEmpty()) {
        QStringList lines = broken.mid(0, kShown);
        if (broken.size() > kShown)
            lines << QStringLiteral("… un vēl citi");
        throw engine::Error(
            QStringLiteral("Tabulā uzskaite ir aizdevumi, kas pārkāpj izsniegšanas noteikumus:\n- %1\n"
                           "Tos vajag izlabot ar datubāzes rīku (piemēram, liekajiem neatdotajiem aizdevumiem "
                           "ierakstīt atdošanas laiku), pirms reģistru var atjaunināt.")
                .arg(lines.join(QStringLiteral("\n- "))));
    }
    const engine::Backend backend = db.backend();
    // Gives for example "aizdevuma_dienas INTEGER NOT NULL DEFAULT 30 CHECK (aizdevuma_dienas
    // BETWEEN 1 AND 3650)". The default must lie within the range, or the insert of the one
    // settings row, which relies on the defaults, would fail.
    const auto setting = [](const QString &column, int byDefault) {
        return QStringLiteral("%1 INTEGER NOT NULL DEFAULT %2 %3").arg(column).arg(byDefault).arg(rangeCheck(column));
    };
    // The order matters. The settings come first, since the rules read them; the primary key that
    // must equal 1 keeps them to one row. termins is added without NOT NULL, because old loans
    // have no due date until the update fills it; its 30 days equal the default just stored. The
    // old single-column indexes go after the new ones, which begin with the same columns and serve
    // the same searches.
    QStringList script = {
        // the library's rules, shared by every desk: one row
        QStringLiteral("CREATE TABLE iestatijumi (vienigais INTEGER NOT NULL DEFAULT 1 PRIMARY KEY CHECK (vienigais = 1), "
                       "%1, %2, %3, %4)")
            .arg(setting(QStringLiteral("aizdevuma_dienas"), 30), setting(QStringLiteral("pagarinajuma_dienas"), 30),
                 setting(QStringLiteral("pagarinajumu_skaits"), 2), setting(QStringLiteral("aizdevumu_skaits"), 5)),
        QStringLiteral("INSERT INTO iestatijumi (vienigais) VALUES (1)"),
        QStringLiteral("ALTER TABLE uzskaite ADD COLUMN termins TIMESTAMP"),
        QStringLiteral("ALTER TABLE uzskaite ADD COLUMN pagarinats INTEGER NOT NULL DEFAULT 0"),
        // loans recorded before due dates were: due a loan period after lending, at the end of that day
        QStringLiteral("UPDATE uzskaite SET termins = %1")
            .arg(endOfDayAfterSql(backend, QStringLiteral("izdosanas_dat"), QStringLiteral("30"))),
        // a book out on loan is not on the premises (one marked away by hand stays so)
        QStringLiteral("UPDATE gramatas SET irUzvietas = %1 WHERE EXISTS (SELECT 1 FROM uzskaite u "
                       "WHERE u.gramata_fk = gramatas.gramata_id AND u.nodosanas_dat IS NULL)")
            .arg(flagLiteral(backend, false)),
        // one open loan per book, kept by the database itself
        QStringLiteral("CREATE UNIQUE INDEX uzskaite_neatdota ON uzskaite (gramata_fk) WHERE nodosanas_dat IS NULL"),
        // the overdue list: open loans by due date
        QStringLiteral("CREATE INDEX uzskaite_termins ON uzskaite (termins) WHERE nodosanas_dat IS NULL"),
        // a reader's and a book's history, newest first
        QStringLiteral("CREATE INDEX uzskaite_lasitaja_vesture ON uzskaite (persona_fk, izdosanas_dat)"),
        QStringLiteral("CREATE INDEX uzskaite_gramatas_vesture ON uzskaite (gramata_fk, izdosanas_dat)"),
        QStringLiteral("DROP INDEX uzskaite_persona"),
        QStringLiteral("DROP INDEX uzskaite_gramata"),
    };
    // Done after the due dates are filled, or SET NOT NULL would fail on old loans. The CHECK lets
    // an open loan through, since NULL AND true is NULL, yet refuses one due before it was lent,
    // as NULL AND false is false. Where columns cannot be altered, the triggers alone keep these
    // rules.
    if (altersColumnConstraints(backend))
        script << QStringLiteral("ALTER TABLE uzskaite ALTER COLUMN persona_fk SET NOT NULL")
               << QStringLiteral("ALTER TABLE uzskaite ALTER COLUMN gramata_fk SET NOT NULL")
               << QStringLiteral("ALTER TABLE uzskaite ALTER COLUMN izdosanas_dat SET NOT NULL")
               << QStringLiteral("ALTER TABLE uzskaite ALTER COLUMN termins SET NOT NULL")
               << QStringLiteral("ALTER TABLE uzskaite ADD CONSTRAINT uzskaite_atdota_pec_izsniegsanas "
                                 "CHECK (nodosanas_dat >= izdosanas_dat AND termins >= izdosanas_dat)");
    // The rules go in last, so that the updates above, which fill due dates and clear flags, are
    // not themselves checked and followed by the new triggers.
    script << (rulesInTriggerFunctions(backend) ? postgresRules() : sqliteLoanRules());
    db.executeScript(script);
}

// A counted renewal is an update that raises pagarinats while the loan is open before and after.
// Raising it from 1 to 2 with the due date unchanged is refused; moving the due date earlier
// without touching the count is allowed, as is lowering the count.
void addLibraryAndRenewalRule(engine::Database &db)
{
    // a renewal of an open loan; a return or a correction of a due date by hand is not one
    const QString renewal = QStringLiteral("NEW.pagarinats > OLD.pagarinats AND OLD.nodosanas_dat IS NULL "
                                           "AND NEW.nodosanas_dat IS NULL");
    // The empty default gives the existing settings row a value at once; NOT NULL could not be
    // added without one.
    QStringList script = {
        QStringLiteral("ALTER TABLE iestatijumi ADD COLUMN bibliotekas_nosaukums VARCHAR(100) NOT NULL DEFAULT ''"),
        QStringLiteral("ALTER TABLE iestatijumi ADD COLUMN bibliotekas_adrese VARCHAR(150) NOT NULL DEFAULT ''"),
    };
    if (rulesInTriggerFunctions(db.backend()))
        script << QStringLiteral("CREATE OR REPLACE FUNCTION uzskaite_pagarinajums() RETURNS trigger LANGUAGE plpgsql AS $$ "
                                 "BEGIN IF NOT (NEW.termins > OLD.termins) THEN RAISE EXCEPTION %1; END IF; "
                                 "RETURN NEW; END $$")
                      .arg(engine::dialect::textLiteral(kRenewalNotLater))
               << QStringLiteral("CREATE TRIGGER uzskaite_pagarinajums BEFORE UPDATE OF pagarinats ON uzskaite "
                                 "FOR EACH ROW WHEN (%1) EXECUTE FUNCTION uzskaite_pagarinajums()")
                      .arg(renewal);
    else
        // times compared in one form, whichever form a tool wrote them in
        script << QStringLiteral("CREATE TRIGGER uzskaite_pagarinajums BEFORE UPDATE OF pagarinats ON uzskaite "
                                 "WHEN %1 AND NOT (%2 > %3) BEGIN SELECT RAISE(ABORT, %4); END")
                      .arg(renewal, canonicalTimeSql(QStringLiteral("NEW.termins")),
                           canonicalTimeSql(QStringLiteral("OLD.termins")), engine::dialect::textLiteral(kRenewalNotLater));
    // Both forms create a trigger of the same name. On a server its WHEN picks out the renewals
    // and the function compares the due dates; on a local file WHEN does both and the body just
    // refuses.
    db.executeScript(script);
}

} // namespace schema
