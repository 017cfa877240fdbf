/*
 * Builds the SQL behind a reader's own page: checking the PIN, showing loans, history and
 * reservations, and renewing, reserving or cancelling. An Operation ties a server function's name,
 * parameters and result columns to a builder that writes the statement for a backend, with named
 * placeholders such as {lasitajs} and {tagad}. On PostgreSQL the same text is wrapped into a
 * function with numbered parameters. addReaderPortal creates the PIN table, its triggers and, on
 * PostgreSQL, those functions. A PIN check takes two calls in order: pinAttempt, then pinAccepted
 * once the PIN proves right.
 */
#include "data/portalrules.h"

#include "data/reservationrules.h"

#include "engine/database.h"
#include "engine/dialect.h"


using engine::Backend;
using namespace engine::dialect;

namespace portal {

namespace {

// The other branch is written with SQLite's functions (two-argument MAX, strftime), so a further
// backend would need its own forms.
bool server(Backend backend)
{
    return backend == Backend::PostgreSQL;
}

// The later of two moments, `a` a stored column compared in one form.
QString laterSql(Backend backend, const QString &a, const QString &b)
{
    // Only `a` is converted, so `b` must already be in the comparable form.
    return QStringLiteral("%1(%2, %3)")
        .arg(server(backend) ? QStringLiteral("GREATEST") : QStringLiteral("MAX"), comparableMomentSql(backend, a), b);
}

// A renewal's due date, as the desk reckons it: a renewal period after the
// due date, or after now once that has passed, at the end of that day.
QString renewedDueSql(Backend backend, const QString &due)
{
    // With a period of 30 days and now 15 March, a due date of 10 March becomes the end of 14
    // April, and one of 20 March the end of 19 April. The period is read inside the statement, so
    // a changed setting counts at once.
    return endOfDayAfterSql(backend, laterSql(backend, due, QStringLiteral("{tagad}")),
                            QStringLiteral("(SELECT pagarinajuma_dienas FROM iestatijumi)"));
}

QString lockEndSql(Backend backend)
{
    // arg() fills only %1; %Y, %m and the rest reach strftime untouched.
    return server(backend) ? QStringLiteral("{tagad} + interval '%1 minutes'").arg(kLockMinutes)
                           : QStringLiteral("strftime('%Y-%m-%d %H:%M:%f', {tagad}, '+%1 minutes')").arg(kLockMinutes);
}

// Each attempt counts as wrong until the program finds it right; a lock
// that has run out starts the count again. While locked the count still
// grows, which tells a locked card from the attempt that locks it.
QString pinAttemptSql(Backend backend)
{
    // With no lock set, slegts_lidz is null, the comparison is not true, and the count simply
    // grows.
    const QString count = QStringLiteral("CASE WHEN slegts_lidz <= {tagad} THEN 1 ELSE kludas + 1 END");
    // The right-hand sides read the old row, RETURNING the new one. Were the maximum 3, the third
    // attempt would set the lock yet still get the hash, since it may be right; a fourth would
    // count 4, keep the same lock end and get null instead. Once the lock has run out, the next
    // attempt counts 1 and clears it. Counting and reading in one statement keeps simultaneous
    // attempts from sharing a count.
    return QStringLiteral("UPDATE lasitaju_pin SET kludas = %1, slegts_lidz = CASE WHEN slegts_lidz > {tagad} "
                          "THEN slegts_lidz WHEN %1 >= %2 THEN %3 END WHERE persona_fk = {lasitajs} "
                          "RETURNING CAST(CASE WHEN kludas <= %2 THEN pin_hash END AS TEXT), slegts_lidz")
        .arg(count)
        .arg(kMaxWrongPins)
        .arg(lockEndSql(backend));
}

QString pinAcceptedSql(Backend)
{
    // Clears even a lock the last attempt has just set. Matching the hash as well means a PIN
    // changed since the attempt yields no row.
    return QStringLiteral("UPDATE lasitaju_pin SET kludas = 0, slegts_lidz = NULL WHERE persona_fk = {lasitajs} "
                          "AND pin_hash = {hash} RETURNING CAST(persona_fk AS BIGINT)");
}

QString readerSql(Backend)
{
    return QStringLiteral("SELECT CAST(uzvards AS TEXT), CAST(vards AS TEXT) FROM personas WHERE persona_id = {lasitajs}");
}

// The order must match kLoanReturns, because a PostgreSQL function's columns are matched by
// position; the casts give the types declared there. The trailing comma lets each query add its
// own columns.
const QString kLoanColumns = QStringLiteral(
    "CAST(u.rowid AS BIGINT), CAST(u.gramata_fk AS BIGINT), CAST(g.nosaukums AS TEXT), CAST(a.uzvards AS TEXT), "
    "CAST(a.vards AS TEXT), u.izdosanas_dat, u.termins, ");
// Left joins keep a loan in the list when its book or author is gone. The WHERE is left open for a
// further AND.
const QString kLoanSource = QStringLiteral("FROM uzskaite u LEFT JOIN gramatas g ON g.gramata_id = u.gramata_fk "
                                           "LEFT JOIN autori a ON a.autors_id = g.autors_fk WHERE u.persona_fk = {lasitajs} ");

// The reason is null when nothing stands in the way. The last case arises when the date would not
// move: with a period of 0 days, a due date still ahead at its day's end renews to itself.
QString loansSql(Backend backend)
{
    // in the order the desk's renewal checks them
    const QString why = QStringLiteral("CASE WHEN u.pagarinats >= (SELECT pagarinajumu_skaits FROM iestatijumi) THEN '%1' "
                                       "WHEN %2 THEN '%3' WHEN NOT (%4 > %5) THEN '%6' END")
                            .arg(kRenewLimit, schema::waitedForSql(backend, QStringLiteral("u.gramata_fk")), kRenewWaited,
                                 renewedDueSql(backend, QStringLiteral("u.termins")),
                                 comparableMomentSql(backend, QStringLiteral("u.termins")), kRenewNotLater);
    // All three pieces go into one arg() call, so a percent sign inside inserted SQL is never
    // taken for a placeholder.
    return QStringLiteral("SELECT %1CAST(u.pagarinats AS INTEGER), CAST(%2 AS TEXT) %3AND u.nodosanas_dat IS NULL "
                          "ORDER BY u.termins, u.rowid")
        .arg(kLoanColumns, why, kLoanSource);
}

QString historySql(Backend)
{
    // Finds returned loans only while they still carry the reader's number.
    return QStringLiteral("SELECT %1u.nodosanas_dat %2AND u.nodosanas_dat IS NOT NULL "
                          "ORDER BY u.izdosanas_dat DESC, u.rowid DESC")
        .arg(kLoanColumns, kLoanSource);
}

QString reservationsSql(Backend)
{
    // The "r." before %1 qualifies just the first name in kActive, so that condition must start
    // with a column. Books waiting on the shelf come first.
    return QStringLiteral("SELECT CAST(r.rezervacija_id AS BIGINT), CAST(r.gramata_fk AS BIGINT), CAST(r.nosaukums AS TEXT), "
                          "CAST(a.uzvards AS TEXT), CAST(a.vards AS TEXT), r.izveidota, CAST(r.stavoklis AS TEXT), "
                          "CAST(r.plaukta_gramata_fk AS BIGINT), r.plaukta_lidz FROM rezervacijas r "
                          "LEFT JOIN autori a ON a.autors_id = r.autors_fk WHERE r.persona_fk = {lasitajs} AND r.%1 "
                          "ORDER BY CASE WHEN r.stavoklis = 'plaukta' THEN 0 ELSE 1 END, r.rezervacija_id")
        .arg(schema::reservation::kActive);
}

// The reader's own open loan only; the limit and the queue as the desk
// checks them (the registry's triggers refuse the rest).
QString renewSql(Backend backend)
{
    // The conditions sit in the UPDATE itself, so a loan returned or renewed a moment earlier
    // gives no row: with a limit of 2, a loan renewed twice fails 2 < 2. The book column is
    // qualified by its table because rezervacijas has a gramata_fk too.
    return QStringLiteral("UPDATE uzskaite SET termins = %1, pagarinats = pagarinats + 1 WHERE rowid = {aizdevums} "
                          "AND persona_fk = {lasitajs} AND nodosanas_dat IS NULL "
                          "AND pagarinats < (SELECT pagarinajumu_skaits FROM iestatijumi) AND NOT %2 "
                          "RETURNING CAST(gramata_fk AS BIGINT), termins, CAST(pagarinats AS INTEGER)")
        .arg(renewedDueSql(backend, QStringLiteral("termins")),
             schema::waitedForSql(backend, QStringLiteral("uzskaite.gramata_fk")));
}

// A copy, or any copy of its work; the registry's rules judge the placing.
QString reserveSql(Backend)
{
    // Book 12 alone is stored as gramata_fk 12 with null title and author; for the whole work
    // gramata_fk is null and the title and author are copied from book 12. An unknown book inserts
    // nothing and returns no row.
    return QStringLiteral("INSERT INTO rezervacijas (persona_fk, gramata_fk, nosaukums, autors_fk, izveidota) "
                          "SELECT {lasitajs}, CASE WHEN {viss_darbs} THEN NULL ELSE gramata_id END, "
                          "CASE WHEN {viss_darbs} THEN nosaukums END, CASE WHEN {viss_darbs} THEN autors_fk END, {tagad} "
                          "FROM gramatas WHERE gramata_id = {gramata} RETURNING CAST(rezervacija_id AS BIGINT)");
}

QString cancelSql(Backend)
{
    // Returns the copy held on the shelf for this reservation, or null if none was. Another
    // reader's reservation, or one no longer in force, gives no row.
    return QStringLiteral("UPDATE rezervacijas SET stavoklis = 'atcelta', beigusies = {tagad} "
                          "WHERE rezervacija_id = {rezervacija} AND persona_fk = {lasitajs} AND %1 "
                          "RETURNING CAST(rezervacija_id AS BIGINT), CAST(plaukta_gramata_fk AS BIGINT)")
        .arg(schema::reservation::kActive);
}

// Parameters are written "name type"; the name must equal the placeholder in the SQL.
const QString kReader = QStringLiteral("lasitajs BIGINT");
const QString kLoanReturns = QStringLiteral("aizdevums BIGINT, gramata BIGINT, nosaukums TEXT, autora_uzvards TEXT, "
                                            "autora_vards TEXT, izsniegta TIMESTAMP, termins TIMESTAMP, ");

// The server's function of `op`: its values by number, now by the server's clock.
QStringList serverFunction(const Operation &op, const QString &schemaName)
{
    // {tagad} is no parameter, so it is replaced before the numbered ones; localtimestamp stays
    // the same throughout a transaction.
    QString body = op.sql(Backend::PostgreSQL).replace(QStringLiteral("{tagad}"), QStringLiteral("localtimestamp"));
    QStringList params;
    for (int i = 0; i < op.params.size(); ++i) {
        // For cancelOp, {rezervacija} becomes $2 and the parameter p_rezervacija BIGINT.
        const QString name = op.params[i].section(u' ', 0, 0);
        body.replace(u'{' + name + u'}', QStringLiteral("$%1").arg(i + 1));
        params << QStringLiteral("p_") + op.params[i];
    }
    // The p_ and r_ prefixes keep inputs and results apart: PostgreSQL refuses a name used for
    // both, as lasitajs would be in pinAccepted.
    QStringList returns;
    for (const QString &column : op.returns.split(QStringLiteral(", ")))
        returns << QStringLiteral("r_") + column;
    // called once a page, not once a row: the fixed search path costs nothing here
    return {QStringLiteral("CREATE OR REPLACE FUNCTION %1(%2) RETURNS TABLE (%3) LANGUAGE sql SECURITY DEFINER "
                           "SET search_path = %4, pg_temp AS $$ %5 $$")
                .arg(op.function, params.join(QStringLiteral(", ")), returns.join(QStringLiteral(", ")), schemaName, body),
            QStringLiteral("REVOKE ALL ON FUNCTION %1 FROM PUBLIC").arg(signature(op))};
}

} // namespace

// No row means the reader has no PIN; a null pin means the card is locked until slegts_lidz.
const Operation &pinAttempt()
{
    static const Operation op{QStringLiteral("katalogs_pin_meginajums"), {kReader},
                              QStringLiteral("pin TEXT, slegts_lidz TIMESTAMP"), pinAttemptSql};
    return op;
}

const Operation &pinAccepted()
{
    static const Operation op{QStringLiteral("katalogs_pin_pareizs"), {kReader, QStringLiteral("hash TEXT")},
                              QStringLiteral("lasitajs BIGINT"), pinAcceptedSql};
    return op;
}

const Operation &readerOp()
{
    static const Operation op{QStringLiteral("katalogs_lasitajs"), {kReader}, QStringLiteral("uzvards TEXT, vards TEXT"),
                              readerSql};
    return op;
}

// A null nevar means the loan can be renewed.
const Operation &loansOp()
{
    static const Operation op{QStringLiteral("katalogs_aizdevumi"), {kReader},
                              kLoanReturns + QStringLiteral("pagarinats INTEGER, nevar TEXT"), loansSql};
    return op;
}

const Operation &historyOp()
{
    static const Operation op{QStringLiteral("katalogs_vesture"), {kReader}, kLoanReturns + QStringLiteral("atdota TIMESTAMP"),
                              historySql};
    return op;
}

const Operation &reservationsOp()
{
    static const Operation op{QStringLiteral("katalogs_rezervacijas"), {kReader},
                              QStringLiteral("rezervacija BIGINT, gramata BIGINT, nosaukums TEXT, autora_uzvards TEXT, "
                                             "autora_vards TEXT, izveidota TIMESTAMP, stavoklis TEXT, plaukta_gramata BIGINT, "
                                             "plaukta_lidz TIMESTAMP"),
                              reservationsSql};
    return op;
}

const Operation &renewOp()
{
    static const Operation op{QStringLiteral("katalogs_pagarinat"), {kReader, QStringLiteral("aizdevums BIGINT")},
                              QStringLiteral("gramata BIGINT, termins TIMESTAMP, pagarinats INTEGER"), renewSql};
    return op;
}

const Operation &reserveOp()
{
    static const Operation op{QStringLiteral("katalogs_rezervet"),
                              {kReader, QStringLiteral("gramata BIGINT"), QStringLiteral("viss_darbs BOOLEAN")},
                              QStringLiteral("rezervacija BIGINT"), reserveSql};
    return op;
}

const Operation &cancelOp()
{
    static const Operation op{QStringLiteral("katalogs_atcelt"), {kReader, QStringLiteral("rezervacija BIGINT")},
                              QStringLiteral("rezervacija BIGINT, plaukta_gramata BIGINT"), cancelSql};
    return op;
}

// An operation left out of this list gets no function on the server.
const QList<const Operation *> &operations()
{
    static const QList<const Operation *> all = {&pinAttempt(), &pinAccepted(), &readerOp(),  &loansOp(), &historyOp(),
                                                 &reservationsOp(), &renewOp(), &reserveOp(), &cancelOp()};
    return all;
}

// PostgreSQL tells functions apart by name and argument types, as in katalogs_atcelt(BIGINT,
// BIGINT). All text after the first space is the type, so a type of several words stays whole.
QString signature(const Operation &op)
{
    QStringList types;
    for (const QString &p : op.params)
        types << p.section(u' ', 1);
    return QStringLiteral("%1(%2)").arg(op.function, types.join(QStringLiteral(", ")));
}

// Meant to run once for a registry, since CREATE TABLE fails where the table exists. The table
// comes first because the triggers and functions refer to it.
void addReaderPortal(engine::Database &db)
{
    const Backend backend = db.backend();
    QStringList script = {
        QStringLiteral("CREATE TABLE %1 (persona_fk INTEGER NOT NULL PRIMARY KEY, pin_hash VARCHAR(128) NOT NULL, "
                       "iestatits TIMESTAMP NOT NULL, kludas INTEGER NOT NULL DEFAULT 0 CHECK (kludas >= 0), "
                       "slegts_lidz TIMESTAMP)")
            .arg(kPinTable),
    };
    // the PIN goes with its reader, whoever deletes them; a new code takes it along
    script << actingTrigger(backend, QStringLiteral("personas_pin_dzesana"), QStringLiteral("AFTER"), QStringLiteral("DELETE"),
                            QStringLiteral("personas"), {},
                            QStringLiteral("DELETE FROM %1 WHERE persona_fk = OLD.persona_id;").arg(kPinTable))
           << actingTrigger(backend, QStringLiteral("personas_pin_kods"), QStringLiteral("AFTER"),
                            QStringLiteral("UPDATE OF persona_id"), QStringLiteral("personas"),
                            QStringLiteral("NEW.persona_id <> OLD.persona_id"),
                            QStringLiteral("UPDATE %1 SET persona_fk = NEW.persona_id WHERE persona_fk = OLD.persona_id;")
                                .arg(kPinTable));
    if (server(backend)) {
        // Quoted by the server because the name goes into each function's search_path as it
        // stands. The functions run with their owner's rights, and that path fixes which schema's
        // tables they reach.
        const QString schemaName = db.scalar(QStringLiteral("SELECT quote_ident(current_schema())")).toString();
        for (const Operation *op : operations())
            script << serverFunction(*op, schemaName);
    }
    db.executeScript(script);
}

} // namespace portal
