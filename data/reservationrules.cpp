/*
 * Builds the SQL that lets the registry itself keep book reservations: a table with its indexes
 * and settings, the triggers that enforce the rules, and the conditions those triggers share.
 * addReservations assembles the statements and runs them as one script; the other functions return
 * text, each small condition nested into larger ones through QString::arg. In the database a
 * reservation enters as 'gaida', moves to 'plaukta' when a book comes free for it, and ends as
 * 'izsniegta', 'atcelta' or 'nokaveta'. Triggers on gramatas, uzskaite and rezervacijas set one
 * another off to pass a book along the queue. Placing refusals carry fixed texts, by which
 * reserveRuleOfRefusal finds the broken rule again.
 */
#include "data/reservationrules.h"

#include "data/loanrules.h"

#include "engine/database.h"
#include "engine/dialect.h"

using engine::Backend;
using namespace engine::dialect;

namespace schema {

namespace {

const QString kTable = QStringLiteral("rezervacijas");
// A subquery rather than a number, so the setting is read when a book goes on hold. Changing it
// later affects new holds, while a plaukta_lidz already written stays as it was.
const QString kHoldDays = QStringLiteral("(SELECT rezervacijas_dienas FROM iestatijumi)");

// The registry's refusal of each placing rule, in the order they are checked.
const std::pair<ReserveRule, QString> kRefusals[] = {
    {ReserveRule::UnknownReader, QStringLiteral("Rezervācijas lasītājs nav reģistrā.")},
    {ReserveRule::UnknownBook, QStringLiteral("Rezervējamā grāmata nav reģistrā.")},
    {ReserveRule::UnknownWork, QStringLiteral("Reģistrā nav nevienas grāmatas ar šo nosaukumu un autoru.")},
    {ReserveRule::Free, QStringLiteral("Grāmata ir uz vietas: to var izsniegt uzreiz, rezervēt nevajag.")},
    {ReserveRule::HasIt, QStringLiteral("Lasītājam šī grāmata jau ir izsniegta.")},
    {ReserveRule::AlreadyReserved, QStringLiteral("Lasītājs šo grāmatu jau ir rezervējis.")},
    {ReserveRule::Limit, QStringLiteral("Lasītājam jau ir lielākais atļautais rezervāciju skaits.")},
};

const QString kWaitedFor = QStringLiteral("Termiņu nevar pagarināt: grāmatu gaida lasītājs, kas to rezervējis.");
const QString kEnded = QStringLiteral("Beigušās rezervācijas stāvokli mainīt nevar.");
// Raised on both ways into 'plaukta': a row inserted in that state and a row updated to it.
const QString kShelfNeedsBook = QStringLiteral(
    "Rezervāciju var nolikt plauktā tikai ar grāmatu, kas ir bibliotēkā un nav izsniegta.");
const QString kOnlyHoldsExpire = QStringLiteral("Nokavēta var būt tikai rezervācija, kuras grāmata gaida plauktā.");
const QString kReaderReserved = QStringLiteral("Lasītāju nevar izdzēst: viņam ir spēkā esošas rezervācijas. "
                                               "Vispirms tās jāatceļ.");
// Also covers a copy held for a work reservation. Such a row has no gramata_fk, so the delete
// trigger looks for it through heldSql as well.
const QString kBookReserved = QStringLiteral("Grāmatu nevar izdzēst: tā ir rezervēta. Vispirms rezervācijas jāatceļ.");
// Stricter than the delete rule, which looks only at reservations matching kActive: here a
// reservation in any state blocks the change, because ended rows still carry the code too.
const QString kReaderCode = QStringLiteral("Lasītāja kodu nevar mainīt: uz to atsaucas viņa rezervācijas.");
const QString kBookCode = QStringLiteral("Grāmatas kodu nevar mainīt: uz to atsaucas tās rezervācijas.");

// The title and the author (0 for none) of the book `book`.
QString titleOf(const QString &book)
{
    // Gives NULL when there is no such book, and a comparison with NULL is never true, so an
    // unknown code matches no work.
    return QStringLiteral("(SELECT t.nosaukums FROM gramatas t WHERE t.gramata_id = %1)").arg(book);
}
QString authorOf(const QString &book)
{
    // COALESCE stands inside the subquery on purpose: a book without an author gives 0, but a
    // missing book still gives NULL and so cannot pass for an authorless one.
    return QStringLiteral("(SELECT COALESCE(t.autors_fk, 0) FROM gramatas t WHERE t.gramata_id = %1)").arg(book);
}

// The book `book`, come back or set free, goes to the hold shelf for the
// first reader waiting for it or its work; nothing when nobody waits or the
// book is not free. Two desks may look at once: only a waiting one is held.
QString holdNextSql(Backend backend, const QString &book)
{
    // With an empty queue firstWaitingSql gives NULL, no row matches and nothing changes. The test
    // for an open loan matters when a reader borrows the very book held for them: the loan ends
    // the hold, the ended hold runs this statement, and without the test a book just lent could go
    // to the next reader. It also means that a loan must be closed before irUzvietas turns true,
    // or that change holds the book for nobody.
    return QStringLiteral(
               "UPDATE rezervacijas SET stavoklis = 'plaukta', plaukta_gramata_fk = %1, plaukta_lidz = %2 "
               "WHERE stavoklis = 'gaida' AND rezervacija_id = %3 "
               "AND EXISTS (SELECT 1 FROM gramatas b WHERE b.gramata_id = %1 AND b.irUzvietas) "
               "AND NOT EXISTS (SELECT 1 FROM uzskaite o WHERE o.gramata_fk = %1 AND o.nodosanas_dat IS NULL) "
               "AND NOT %4;")
        .arg(book, endOfDayAfterSql(backend, nowSql(backend), kHoldDays), firstWaitingSql(book), heldSql(book));
}

// A reservation's work: its book's, or its own for a work.
QString newTitle()
{
    // The checks run before the insert, when a reservation by book may still lack its title;
    // rezervacijas_darbs fills that in afterwards. The title is therefore looked up through the
    // book here.
    return QStringLiteral("CASE WHEN NEW.gramata_fk IS NULL THEN NEW.nosaukums ELSE %1 END")
        .arg(titleOf(QStringLiteral("NEW.gramata_fk")));
}
QString newAuthor()
{
    // Both branches turn a missing author into 0, since NULL = NULL is not true in SQL and two
    // authorless works would otherwise never match.
    return QStringLiteral("CASE WHEN NEW.gramata_fk IS NULL THEN COALESCE(NEW.autors_fk, 0) ELSE %1 END")
        .arg(authorOf(QStringLiteral("NEW.gramata_fk")));
}

QString refusal(ReserveRule rule)
{
    return registryRefusal(rule);
}

// The placing rules, in their order, as one trigger body.
QString placingChecks(Backend backend)
{
    // The prefix qualifies just the first name in kActive, so that text has to stay a test of a
    // single column.
    const QString active = QStringLiteral("r.") + reservation::kActive;
    // The checks are joined in order, and the first one broken decides which text the desk sees.
    // The locks make the count at the end reliable: with a limit of 3 and 2 reservations in force,
    // two placings at once could both count 2, but the second waits for the reader's row. PERFORM
    // exists only inside PL/pgSQL bodies, hence the condition on the backend.
    QString out;
    // on a server the reader and the book or its copies are locked first: a
    // second placing, or a return at another desk, waits and then is seen
    if (rulesInTriggerFunctions(backend))
        out += QStringLiteral("PERFORM 1 FROM personas WHERE persona_id = NEW.persona_fk FOR UPDATE; "
                              "PERFORM 1 FROM gramatas WHERE gramata_id = NEW.gramata_fk FOR UPDATE; "
                              "PERFORM 1 FROM gramatas g WHERE NEW.gramata_fk IS NULL AND %1 = NEW.nosaukums "
                              "AND COALESCE(g.autors_fk, 0) = COALESCE(NEW.autors_fk, 0) FOR UPDATE; ")
                   .arg(bytewise(backend, QStringLiteral("g.nosaukums")));
    // An unknown reader has no loans or reservations, so the later rules about the reader would
    // find nothing to object to. A NULL persona_fk matches no reader and is refused here too.
    out += refuseWhen(backend, QStringLiteral("NOT EXISTS (SELECT 1 FROM personas WHERE persona_id = NEW.persona_fk)"),
                      refusal(ReserveRule::UnknownReader));
    // Past this check a given gramata_fk names a real book, so newTitle and newAuthor can rely on
    // finding its row.
    out += refuseWhen(backend,
                      QStringLiteral("NEW.gramata_fk IS NOT NULL AND NOT EXISTS (SELECT 1 FROM gramatas "
                                     "WHERE gramata_id = NEW.gramata_fk)"),
                      refusal(ReserveRule::UnknownBook));
    // A work exists only through its copies, so at least one book must carry this title and
    // author. A row with neither book nor title matches nothing and is also refused here.
    out += refuseWhen(backend,
                      QStringLiteral("NEW.gramata_fk IS NULL AND NOT EXISTS (SELECT 1 FROM gramatas g WHERE %1 = NEW.nosaukums "
                                     "AND COALESCE(g.autors_fk, 0) = COALESCE(NEW.autors_fk, 0))")
                          .arg(bytewise(backend, QStringLiteral("g.nosaukums"))),
                      refusal(ReserveRule::UnknownWork));
    // A book on the premises but held for someone can still be reserved; the new reader then
    // queues behind the hold.
    out += refuseWhen(backend,
                      QStringLiteral("NEW.gramata_fk IS NOT NULL AND EXISTS (SELECT 1 FROM gramatas WHERE gramata_id = "
                                     "NEW.gramata_fk AND irUzvietas) AND NOT %1")
                          .arg(heldSql(QStringLiteral("NEW.gramata_fk"))),
                      refusal(ReserveRule::Free));
    // For a work, one free copy is enough to refuse. With two copies, one lent and one held, there
    // is none and the reservation goes on to the next rules.
    out += refuseWhen(backend,
                      QStringLiteral("NEW.gramata_fk IS NULL AND %1")
                          .arg(freeCopySql(backend, QStringLiteral("NEW.nosaukums"), QStringLiteral("COALESCE(NEW.autors_fk, 0)"))),
                      refusal(ReserveRule::Free));
    // Having another copy of the same work counts as well: a reader with copy 5 cannot reserve
    // copy 9 of the same title and author.
    out += refuseWhen(backend,
                      QStringLiteral("EXISTS (SELECT 1 FROM uzskaite u JOIN gramatas g ON g.gramata_id = u.gramata_fk "
                                     "WHERE u.persona_fk = NEW.persona_fk AND u.nodosanas_dat IS NULL AND "
                                     "(u.gramata_fk = NEW.gramata_fk OR (g.nosaukums = %1 AND COALESCE(g.autors_fk, 0) = %2)))")
                          .arg(newTitle(), newAuthor()),
                      refusal(ReserveRule::HasIt));
    // Compares by book, by the copy on hold and by work, so a reservation of a copy and one of its
    // work exclude each other. This works because rezervacijas_darbs writes the title and author
    // into reservations placed by book. When NEW.gramata_fk is NULL the first two comparisons are
    // not true and the work decides.
    out += refuseWhen(backend,
                      QStringLiteral("EXISTS (SELECT 1 FROM rezervacijas r WHERE r.persona_fk = NEW.persona_fk AND %1 AND "
                                     "(r.gramata_fk = NEW.gramata_fk OR r.plaukta_gramata_fk = NEW.gramata_fk "
                                     "OR (r.nosaukums = %2 AND COALESCE(r.autors_fk, 0) = %3)))")
                          .arg(active, newTitle(), newAuthor()),
                      refusal(ReserveRule::AlreadyReserved));
    // The new row is not in the table yet, so the test is >=. With a limit of 3, a reader with 2
    // passes and gets a third, and a reader with 3 is refused.
    out += refuseWhen(backend,
                      QStringLiteral("(SELECT COUNT(*) FROM rezervacijas r WHERE r.persona_fk = NEW.persona_fk AND %1) "
                                     ">= (SELECT rezervaciju_skaits FROM iestatijumi)")
                          .arg(active),
                      refusal(ReserveRule::Limit));
    return out;
}

// Lending a book held for another reader: refused only where no earlier
// lending rule is broken, so every desk and tool hears the same first rule.
QString heldForOtherSql(const QString &otherOpen, const QString &readerOpen)
{
    // The conditions after the first repeat the other lending rules in the positive: reader known,
    // book here, no open loan on it, reader below the limit. If one fails, the whole is false and
    // this refusal stays silent; with a limit of 5 and 5 open loans, 5 < 5 is false. The two
    // arguments are extra conditions on the loans counted, empty when the loan is not in the table
    // yet.
    return QStringLiteral(
               "EXISTS (SELECT 1 FROM rezervacijas h WHERE h.plaukta_gramata_fk = NEW.gramata_fk "
               "AND h.stavoklis = 'plaukta' AND h.persona_fk <> NEW.persona_fk) "
               "AND EXISTS (SELECT 1 FROM personas WHERE persona_id = NEW.persona_fk) "
               "AND EXISTS (SELECT 1 FROM gramatas WHERE gramata_id = NEW.gramata_fk AND irUzvietas) "
               "AND NOT EXISTS (SELECT 1 FROM uzskaite o WHERE o.gramata_fk = NEW.gramata_fk AND o.nodosanas_dat IS NULL%1) "
               "AND (SELECT COUNT(*) FROM uzskaite o WHERE o.persona_fk = NEW.persona_fk AND o.nodosanas_dat IS NULL%2) "
               "< (SELECT aizdevumu_skaits FROM iestatijumi)")
        .arg(otherOpen, readerOpen);
}

// The loan side of reservations: two triggers guard a held book against lending to others, one
// ends the reservations a new loan fulfils, and one refuses a renewal while somebody waits.
QStringList lendingRules(Backend backend)
{
    // On an update the loan itself is already in uzskaite. Without this exclusion, moving an open
    // loan to another reader would find its own row as an open loan of the book and silence the
    // refusal.
    const QString other = QStringLiteral(" AND o.rowid <> NEW.rowid");
    // A renewal is a rise of pagarinats, say from 0 to 1, on a loan open before and after the
    // update. Returning a book or lowering the number is not stopped by this rule.
    const QString renewal = QStringLiteral("NEW.pagarinats > OLD.pagarinats AND OLD.nodosanas_dat IS NULL "
                                           "AND NEW.nodosanas_dat IS NULL");
    // the reader's reservations that a loan of the book fulfils: of the book, held with it, or of its work
    const QString fulfilled = QStringLiteral(
        "UPDATE rezervacijas SET stavoklis = 'izsniegta', beigusies = NEW.izdosanas_dat "
        "WHERE persona_fk = NEW.persona_fk AND %1 AND (gramata_fk = NEW.gramata_fk "
        "OR plaukta_gramata_fk = NEW.gramata_fk OR (gramata_fk IS NULL AND nosaukums = %2 "
        "AND COALESCE(autors_fk, 0) = %3));")
                                  .arg(reservation::kActive, titleOf(QStringLiteral("NEW.gramata_fk")),
                                       authorOf(QStringLiteral("NEW.gramata_fk")));
    const QString held = registryRefusal(LendRule::HeldForOther);
    QStringList out;
    // Loans entered as already returned pass, and an update is checked only when it reopens a loan
    // or changes its reader or book. The AFTER trigger can end a hold on a different copy: if copy
    // 5 is held for a work reservation and the reader takes copy 9 of that work, the reservation
    // becomes 'izsniegta' and rezervacijas_nodot_talak offers copy 5 to the next in line. A
    // reservation of copy 5 itself is not fulfilled by copy 9 unless copy 9 is held for it.
    out << actingTrigger(backend, QStringLiteral("uzskaite_rezervets_ieraksts"), QStringLiteral("BEFORE"),
                         QStringLiteral("INSERT"), QStringLiteral("uzskaite"),
                         QStringLiteral("NEW.nodosanas_dat IS NULL"),
                         refuseWhen(backend, heldForOtherSql(QString(), QString()), held))
        << actingTrigger(backend, QStringLiteral("uzskaite_rezervets_maina"), QStringLiteral("BEFORE"),
                         QStringLiteral("UPDATE"), QStringLiteral("uzskaite"),
                         QStringLiteral("NEW.nodosanas_dat IS NULL AND (OLD.nodosanas_dat IS NOT NULL "
                                        "OR NEW.persona_fk <> OLD.persona_fk OR NEW.gramata_fk <> OLD.gramata_fk)"),
                         refuseWhen(backend, heldForOtherSql(other, other), held))
        << actingTrigger(backend, QStringLiteral("uzskaite_rezervacija_izpildita"), QStringLiteral("AFTER"),
                         QStringLiteral("INSERT"), QStringLiteral("uzskaite"),
                         QStringLiteral("NEW.nodosanas_dat IS NULL"), fulfilled)
        << refusingTrigger(backend, QStringLiteral("uzskaite_rezervets_pagarinajums"), QStringLiteral("UPDATE OF pagarinats"),
                           QStringLiteral("uzskaite"),
                           renewal + QStringLiteral(" AND ") + waitedForSql(backend, QStringLiteral("NEW.gramata_fk")), kWaitedFor);
    return out;
}

// Keeps the states of a reservation in order and hands books on. Since the rules sit in triggers
// on the tables, they apply to whichever program writes there.
QStringList reservationTriggers(Backend backend)
{
    // A NULL plaukta_gramata_fk finds no book, so it too counts as a shelf without a book. The
    // update trigger adds a test of the old state, so a row already on hold is not checked again.
    const QString shelfWithoutBook = QStringLiteral(
        "NEW.stavoklis = 'plaukta' AND (NOT EXISTS (SELECT 1 FROM gramatas b WHERE b.gramata_id = NEW.plaukta_gramata_fk "
        "AND b.irUzvietas) OR EXISTS (SELECT 1 FROM uzskaite o WHERE o.gramata_fk = NEW.plaukta_gramata_fk "
        "AND o.nodosanas_dat IS NULL))");
    // The placing rules apply only to rows inserted as 'gaida'. Rows entered in an ended state
    // skip them, and rows entered as 'plaukta' meet just the shelf check.
    QStringList out;
    // a book's work, and the time of placing when a tool leaves it out
    out << actingTrigger(backend, QStringLiteral("rezervacijas_darbs"), QStringLiteral("AFTER"), QStringLiteral("INSERT"),
                         kTable, QStringLiteral("NEW.gramata_fk IS NOT NULL OR NEW.izveidota IS NULL"),
                         QStringLiteral("UPDATE rezervacijas SET nosaukums = CASE WHEN NEW.gramata_fk IS NULL THEN nosaukums "
                                        "ELSE %1 END, autors_fk = CASE WHEN NEW.gramata_fk IS NULL THEN autors_fk "
                                        "ELSE (SELECT t.autors_fk FROM gramatas t WHERE t.gramata_id = NEW.gramata_fk) END, "
                                        "izveidota = COALESCE(izveidota, %2) WHERE rezervacija_id = NEW.rezervacija_id;")
                             .arg(titleOf(QStringLiteral("NEW.gramata_fk")), nowSql(backend)))
        << actingTrigger(backend, QStringLiteral("rezervacijas_pieteikums"), QStringLiteral("BEFORE"),
                         QStringLiteral("INSERT"), kTable, QStringLiteral("NEW.stavoklis = 'gaida'"),
                         placingChecks(backend))
        // what ended stays ended; the shelf holds a book that is here; only a hold expires
        << refusingTrigger(backend, QStringLiteral("rezervacijas_beigusies"), QStringLiteral("UPDATE OF stavoklis"), kTable,
                           QStringLiteral("OLD.stavoklis NOT IN ('gaida', 'plaukta') AND NEW.stavoklis <> OLD.stavoklis"),
                           kEnded)
        << refusingTrigger(backend, QStringLiteral("rezervacijas_plaukta"), QStringLiteral("UPDATE OF stavoklis"), kTable,
                           QStringLiteral("OLD.stavoklis <> 'plaukta' AND ") + shelfWithoutBook, kShelfNeedsBook)
        << refusingTrigger(backend, QStringLiteral("rezervacijas_plaukta_ieraksts"), QStringLiteral("INSERT"), kTable,
                           shelfWithoutBook, kShelfNeedsBook)
        << refusingTrigger(backend, QStringLiteral("rezervacijas_nokavesana"), QStringLiteral("UPDATE OF stavoklis"), kTable,
                           QStringLiteral("NEW.stavoklis = 'nokaveta' AND OLD.stavoklis <> 'plaukta'"), kOnlyHoldsExpire)
        // a hold that ends (picked up with another copy, cancelled, expired) passes its book on
        << actingTrigger(backend, QStringLiteral("rezervacijas_nodot_talak"), QStringLiteral("AFTER"),
                         QStringLiteral("UPDATE OF stavoklis"), kTable,
                         QStringLiteral("OLD.stavoklis = 'plaukta' AND NEW.stavoklis <> 'plaukta'"),
                         holdNextSql(backend, QStringLiteral("OLD.plaukta_gramata_fk")))
        // a book back on the premises, by any path, goes to whoever waits
        << actingTrigger(backend, QStringLiteral("gramatas_rezervacijai"), QStringLiteral("AFTER"),
                         QStringLiteral("UPDATE OF irUzvietas"), QStringLiteral("gramatas"),
                         QStringLiteral("NEW.irUzvietas AND NOT OLD.irUzvietas"),
                         holdNextSql(backend, QStringLiteral("NEW.gramata_id")))
        // what a reservation names stays: no delete under it, no code changed
        << refusingTrigger(backend, QStringLiteral("personas_rezervacijas"), QStringLiteral("DELETE"),
                           QStringLiteral("personas"),
                           QStringLiteral("EXISTS (SELECT 1 FROM rezervacijas r WHERE r.persona_fk = OLD.persona_id AND r.%1)")
                               .arg(reservation::kActive),
                           kReaderReserved)
        << refusingTrigger(backend, QStringLiteral("gramatas_rezervacijas"), QStringLiteral("DELETE"),
                           QStringLiteral("gramatas"),
                           QStringLiteral("EXISTS (SELECT 1 FROM rezervacijas r WHERE r.gramata_fk = OLD.gramata_id AND r.%1) "
                                          "OR %2")
                               .arg(reservation::kActive, heldSql(QStringLiteral("OLD.gramata_id"))),
                           kBookReserved)
        << refusingTrigger(backend, QStringLiteral("personas_kods_rezervacijas"), QStringLiteral("UPDATE OF persona_id"),
                           QStringLiteral("personas"),
                           QStringLiteral("NEW.persona_id <> OLD.persona_id AND EXISTS (SELECT 1 FROM rezervacijas r "
                                          "WHERE r.persona_fk = OLD.persona_id)"),
                           kReaderCode)
        << refusingTrigger(backend, QStringLiteral("gramatas_kods_rezervacijas"), QStringLiteral("UPDATE OF gramata_id"),
                           QStringLiteral("gramatas"),
                           QStringLiteral("NEW.gramata_id <> OLD.gramata_id AND (EXISTS (SELECT 1 FROM rezervacijas r "
                                          "WHERE r.gramata_fk = OLD.gramata_id) OR EXISTS (SELECT 1 FROM rezervacijas r "
                                          "WHERE r.plaukta_gramata_fk = OLD.gramata_id))"),
                           kBookCode);
    return out;
}

} // namespace

// A rule without an entry in kRefusals gives an empty text, so a new rule needs its line in that
// table.
QString registryRefusal(ReserveRule rule)
{
    for (const auto &[r, text] : kRefusals)
        if (r == rule)
            return text;
    return {};
}

// Searches inside the message, so a text is found even when the database wraps words around it.
// The first match wins, so no refusal may be contained in another. The texts are also written into
// the triggers of databases already set up: rewording one here without rebuilding those triggers
// makes their refusals unrecognised. Any other message gives nullopt.
std::optional<ReserveRule> reserveRuleOfRefusal(const QString &message)
{
    for (const auto &[rule, text] : kRefusals)
        if (message.contains(text))
            return rule;
    return std::nullopt;
}

// The state alone decides: a hold past its plaukta_lidz still counts until its stavoklis changes.
// The book expression is read inside the subquery, so pass it qualified and not with the alias h;
// a bare gramata_fk would mean the reservation's own column.
QString heldSql(const QString &book)
{
    return QStringLiteral("EXISTS (SELECT 1 FROM rezervacijas h WHERE h.plaukta_gramata_fk = %1 AND h.stavoklis = 'plaukta')")
        .arg(book);
}

// The title and author are SQL expressions, and the author must already have 0 for none, as
// authorOf gives it. A NULL title finds no copy.
QString freeCopySql(Backend backend, const QString &title, const QString &author)
{
    return QStringLiteral("EXISTS (SELECT 1 FROM gramatas g WHERE %1 = %2 AND COALESCE(g.autors_fk, 0) = %3 "
                          "AND g.irUzvietas AND NOT %4)")
        .arg(bytewise(backend, QStringLiteral("g.nosaukums")), title, author, heldSql(QStringLiteral("g.gramata_id")));
}

// The argument r is the alias of a rezervacijas row in the caller's query. The tests on gramata_fk
// and stavoklis and the COALESCE repeat the definition of the index rezervacijas_darbs; worded
// differently, they may no longer be able to use it.
QString waitsForWorkSql(const QString &r, const QString &book)
{
    return QStringLiteral("%1.gramata_fk IS NULL AND %1.stavoklis = 'gaida' AND %1.nosaukums = %2 "
                          "AND COALESCE(%1.autors_fk, 0) = %3")
        .arg(r, titleOf(book), authorOf(book));
}

// The lower key is taken as the earlier placing, across both queues: if the copy's queue starts at
// 12 and the work's at 9, the result is 9. MIN skips the NULL of an empty queue, and two empty
// queues give NULL.
QString firstWaitingSql(const QString &book)
{
    // each part along its own index: the copy's queue, the work's queue
    return QStringLiteral("(SELECT MIN(k) FROM (SELECT MIN(c.rezervacija_id) AS k FROM rezervacijas c "
                          "WHERE c.gramata_fk = %1 AND c.stavoklis = 'gaida' "
                          "UNION ALL SELECT MIN(w.rezervacija_id) AS k FROM rezervacijas w WHERE %2) nakamie)")
        .arg(book, waitsForWorkSql(QStringLiteral("w"), book));
}

// The same constant the renewal trigger raises, so a caller's text and the registry's cannot drift
// apart.
QString renewalWaitedFor()
{
    return kWaitedFor;
}

// A reader waiting for this very copy blocks the renewal in any case. One waiting for the work
// blocks it only if no other copy is free to serve them. Readers whose book is already on hold no
// longer count as waiting. The outer brackets keep the OR together when the trigger puts AND in
// front.
QString waitedForSql(Backend backend, const QString &book)
{
    // a free copy's title is compared as the title index holds it
    return QStringLiteral("(EXISTS (SELECT 1 FROM rezervacijas c WHERE c.gramata_fk = %1 AND c.stavoklis = 'gaida') "
                          "OR (EXISTS (SELECT 1 FROM rezervacijas w WHERE %2) AND NOT %3))")
        .arg(book, waitsForWorkSql(QStringLiteral("w"), book),
             freeCopySql(backend, titleOf(book), authorOf(book)));
}

// Expects iestatijumi, personas, gramatas and uzskaite to exist, and is meant for a database
// without reservations: adding the columns or creating the table a second time fails.
void addReservations(engine::Database &db)
{
    const Backend backend = db.backend();
    // The default is needed because a NOT NULL column is added to a table that may already have
    // its settings row, which then takes the values 3 and 7.
    const auto setting = [](const QString &column, int byDefault) {
        return QStringLiteral("ALTER TABLE iestatijumi ADD COLUMN %1 INTEGER NOT NULL DEFAULT %2 %3")
            .arg(column)
            .arg(byDefault)
            .arg(rangeCheck(column));
    };
    // The table declares no foreign keys; the triggers on personas and gramatas guard its
    // references instead. The unique index covers only 'plaukta' rows because an ended hold keeps
    // its plaukta_gramata_fk: one book may have many past holds but a single current one.
    QStringList script = {
        setting(QStringLiteral("rezervaciju_skaits"), 3),
        setting(QStringLiteral("rezervacijas_dienas"), 7),
        QStringLiteral("CREATE TABLE rezervacijas (rezervacija_id %1, persona_fk INTEGER, gramata_fk INTEGER, "
                       "nosaukums VARCHAR(50), autors_fk INTEGER, izveidota TIMESTAMP, "
                       "stavoklis VARCHAR(10) NOT NULL DEFAULT 'gaida', plaukta_gramata_fk INTEGER, "
                       "plaukta_lidz TIMESTAMP, beigusies TIMESTAMP, "
                       "CHECK (stavoklis IN ('gaida', 'plaukta', 'izsniegta', 'atcelta', 'nokaveta')), "
                       "CHECK (gramata_fk IS NOT NULL OR nosaukums IS NOT NULL), "
                       "CHECK (stavoklis <> 'plaukta' OR (plaukta_gramata_fk IS NOT NULL AND plaukta_lidz IS NOT NULL)))")
            .arg(generatedKeyType(backend)),
        // a reader's reservations; a book's queue and history
        QStringLiteral("CREATE INDEX rezervacijas_lasitajs ON rezervacijas (persona_fk, rezervacija_id)"),
        QStringLiteral("CREATE INDEX rezervacijas_gramata ON rezervacijas (gramata_fk, rezervacija_id)"),
        // a work's queue
        QStringLiteral("CREATE INDEX rezervacijas_darbs ON rezervacijas (nosaukums, (COALESCE(autors_fk, 0)), rezervacija_id) "
                       "WHERE stavoklis = 'gaida' AND gramata_fk IS NULL"),
        // one hold per book, kept by the registry; a book's holds in its history
        QStringLiteral("CREATE UNIQUE INDEX rezervacijas_plaukta ON rezervacijas (plaukta_gramata_fk) "
                       "WHERE stavoklis = 'plaukta'"),
        QStringLiteral("CREATE INDEX rezervacijas_plaukta_vesture ON rezervacijas (plaukta_gramata_fk)"),
        // the list: the shelf by pick-up date, the queue by placing
        QStringLiteral("CREATE INDEX rezervacijas_plaukta_lidz ON rezervacijas (plaukta_lidz, rezervacija_id) "
                       "WHERE stavoklis = 'plaukta'"),
        QStringLiteral("CREATE INDEX rezervacijas_gaida ON rezervacijas (rezervacija_id) WHERE stavoklis = 'gaida'"),
    };
    // The triggers come after the columns, table and indexes because their bodies name the new
    // settings and rezervacijas.
    script << reservationTriggers(backend) << lendingRules(backend)
           << engine::Database::changeNoticeStatements(backend, {kTable});
    db.executeScript(script);
}

} // namespace schema
