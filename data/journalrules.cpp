#include "data/journalrules.h"

#include "data/loanrules.h"

#include "engine/database.h"
#include "engine/dialect.h"

using engine::Backend;
using namespace engine::dialect;

namespace schema {

namespace {

const QString kUnchangeable = QStringLiteral("Izmaiņu žurnāla ierakstus mainīt vai dzēst nevar.");

bool server(Backend backend)
{
    return backend == Backend::PostgreSQL;
}

// A returned loan losing its reader: the anonymisation, noted once for all
// loans it strips, never per loan (that entry would name the reader again).
const QString kStripsReader = QStringLiteral("OLD.persona_fk IS NOT NULL AND NEW.persona_fk IS NULL "
                                             "AND NEW.nodosanas_dat IS NOT NULL");

// Loans' entries (`entries`: a condition on the entry) no longer name their
// reader: neither as the entry's reader nor among its changed fields.
QString stripJournalSql(Backend backend, const QString &entries)
{
    const QString without = server(backend) ? QStringLiteral("(izmainas::jsonb - 'persona_fk')::text")
                                            : QStringLiteral("json_remove(izmainas, '$.persona_fk')");
    return QStringLiteral("UPDATE %1 SET persona = NULL, izmainas = %2 WHERE tabula = 'uzskaite' "
                          "AND persona IS NOT NULL AND %3")
        .arg(kJournal, without, entries);
}

QString entriesOfLoans(const QString &loans)
{
    return QStringLiteral("kods IN (SELECT u.rowid FROM uzskaite u WHERE %1)").arg(loans);
}

// A deleted reader's loans: every entry, also of loans deleted before them.
const QString kEntriesOfDeletedReader = QStringLiteral("persona = OLD.persona_id");

QString stripLoansSql(const QString &loans)
{
    return QStringLiteral("UPDATE uzskaite SET persona_fk = NULL WHERE rowid IN (SELECT u.rowid FROM uzskaite u WHERE %1)")
        .arg(loans);
}

// The returned loans of before `cutoff`, still naming a reader.
QString oldLoans(const QString &cutoff)
{
    return QStringLiteral("u.persona_fk IS NOT NULL AND u.nodosanas_dat < %1").arg(cutoff);
}

// An entry may change only to gain the desk's names once (a local file's
// desk writes them after the registry), or to lose its reader.
QString changeAllowedSql(Backend backend)
{
    const auto same = [&](const char *column) {
        const QString c = QLatin1String(column);
        return QStringLiteral("NOT %1").arg(differsSql(backend, QStringLiteral("NEW.") + c, QStringLiteral("OLD.") + c));
    };
    const QString fixed = QStringList{same("ieraksts_id"), same("laiks"), same("tabula"), same("kods"), same("darbiba")}
                              .join(QStringLiteral(" AND "));
    return QStringLiteral("(%1 AND ((OLD.darbinieks IS NULL AND OLD.galds IS NULL AND %2 AND %3) "
                          "OR (OLD.persona IS NOT NULL AND NEW.persona IS NULL AND %4 AND %5)))")
        .arg(fixed, same("persona"), same("izmainas"), same("darbinieks"), same("galds"));
}

QStringList unchangeableJournal(Backend backend)
{
    QStringList out = refusingTrigger(backend, QStringLiteral("izmainu_zurnals_maina"), QStringLiteral("UPDATE"), kJournal,
                                      QStringLiteral("NOT ") + changeAllowedSql(backend), kUnchangeable);
    out << refusingTrigger(backend, QStringLiteral("izmainu_zurnals_dzesana"), QStringLiteral("DELETE"), kJournal,
                           server(backend) ? QStringLiteral("TRUE") : QStringLiteral("1"), kUnchangeable);
    if (server(backend))
        out << QStringLiteral("CREATE OR REPLACE FUNCTION izmainu_zurnals_tirisana() RETURNS trigger LANGUAGE plpgsql AS $$ "
                              "BEGIN %1; END $$")
                   .arg(raiseSql(backend, kUnchangeable))
            << QStringLiteral("CREATE TRIGGER izmainu_zurnals_tirisana BEFORE TRUNCATE ON %1 "
                              "FOR EACH STATEMENT EXECUTE FUNCTION izmainu_zurnals_tirisana()")
                   .arg(kJournal);
    return out;
}

QString schemaOf(engine::Database &db)
{
    return db.scalar(QStringLiteral("SELECT quote_ident(current_schema())")).toString();
}

// A server's functions that write what the caller may not: they run as the
// registry's owner, with a search path nobody else can put objects in front of.
QString definerClause(engine::Database &db)
{
    return QStringLiteral("SECURITY DEFINER SET search_path = %1, pg_temp").arg(schemaOf(db));
}

// A server's journal triggers: name, table, and what each is.
struct ServerTrigger
{
    QString name;
    QString table;
    QString definition;
};

QList<ServerTrigger> serverJournalTriggers()
{
    QList<ServerTrigger> out;
    for (const Journaled &t : journaledTables()) {
        const QString args = QStringLiteral("'%1', '%2'").arg(t.key, t.reader);
        const auto rowTrigger = [&](const QString &name, const QString &events, const QString &when) {
            out << ServerTrigger{name, t.table,
                                 QStringLiteral("AFTER %1 ON %2 FOR EACH ROW %3EXECUTE FUNCTION izmainu_zurnals_ieraksts(%4)")
                                     .arg(events, t.table, when, args)};
        };
        // A register an import fills a hundred rows a statement has its new
        // rows written in one go; a loan or reservation comes one at a time,
        // where a row's trigger costs less.
        const bool imported = t.table == u"autori" || t.table == u"gramatas" || t.table == u"personas";
        if (imported)
            out << ServerTrigger{QStringLiteral("zurnals_%1_jauni").arg(t.table), t.table,
                                 QStringLiteral("AFTER INSERT ON %1 REFERENCING NEW TABLE AS jaunie FOR EACH STATEMENT "
                                                "EXECUTE FUNCTION izmainu_zurnals_jauni(%2)")
                                     .arg(t.table, args)};
        if (t.table == u"uzskaite") {
            rowTrigger(QStringLiteral("zurnals_uzskaite"), QStringLiteral("INSERT OR DELETE"), {});
            rowTrigger(QStringLiteral("zurnals_uzskaite_maina"), QStringLiteral("UPDATE"),
                       QStringLiteral("WHEN (NOT (%1)) ").arg(kStripsReader));
        } else {
            rowTrigger(QStringLiteral("zurnals_%1").arg(t.table),
                       imported ? QStringLiteral("UPDATE OR DELETE") : QStringLiteral("INSERT OR UPDATE OR DELETE"), {});
        }
    }
    return out;
}

// The journal's functions and triggers on a server, written anew over what
// an earlier version had.
QStringList serverJournalTriggersScript(engine::Database &db)
{
    const QString journal = schemaOf(db) + u'.' + kJournal;
    QStringList out = {
        // One function for every table: the row's fields as JSON, the changed
        // ones kept. It runs on every change, so it fixes no search path (that
        // costs a lend more than all its rules): every name in it is
        // qualified, and no login may create objects in the registry's schema.
        QStringLiteral(
            "CREATE OR REPLACE FUNCTION izmainu_zurnals_ieraksts() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER AS $$ "
            "DECLARE vecais jsonb := '{}'; jaunais jsonb := '{}'; lauki jsonb; "
            "BEGIN "
            "IF TG_OP <> 'INSERT' THEN vecais := pg_catalog.to_jsonb(OLD); END IF; "
            "IF TG_OP <> 'DELETE' THEN jaunais := pg_catalog.to_jsonb(NEW); END IF; "
            "SELECT pg_catalog.jsonb_object_agg(k, pg_catalog.jsonb_build_array(vecais -> k, jaunais -> k)) INTO lauki "
            "FROM pg_catalog.jsonb_object_keys(vecais || jaunais) AS k "
            "WHERE COALESCE(vecais -> k, 'null') IS DISTINCT FROM COALESCE(jaunais -> k, 'null') "
            "AND (TG_OP = 'UPDATE' OR k <> TG_ARGV[0]); "
            "IF lauki IS NULL AND TG_OP = 'UPDATE' THEN RETURN NULL; END IF; "
            "INSERT INTO %1 (laiks, tabula, kods, darbiba, persona, izmainas, darbinieks, galds) VALUES "
            "(localtimestamp, TG_TABLE_NAME, COALESCE(jaunais ->> TG_ARGV[0], vecais ->> TG_ARGV[0])::bigint, TG_OP, "
            "CASE WHEN TG_ARGV[1] <> '' THEN COALESCE(jaunais ->> TG_ARGV[1], vecais ->> TG_ARGV[1])::bigint END, "
            "COALESCE(lauki, '{}')::text, %2, %3); "
            "RETURN NULL; END $$")
            .arg(journal, serverStaffSql(), serverDeskSql()),
        // A statement's new rows at once: each row's non-empty fields but its
        // key, as plain values (the journal reads a plain value as a new one;
        // pairs of nothing and the value cost an import of 100,000 readers 1.7 s).
        QStringLiteral(
            "CREATE OR REPLACE FUNCTION izmainu_zurnals_jauni() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER AS $$ "
            "BEGIN "
            "INSERT INTO %1 (laiks, tabula, kods, darbiba, persona, izmainas, darbinieks, galds) "
            "SELECT localtimestamp, TG_TABLE_NAME, (r.j ->> TG_ARGV[0])::bigint, 'INSERT', "
            "CASE WHEN TG_ARGV[1] <> '' THEN (r.j ->> TG_ARGV[1])::bigint END, "
            "(pg_catalog.jsonb_strip_nulls(r.j) - TG_ARGV[0])::text, %2, %3 "
            "FROM (SELECT pg_catalog.to_jsonb(n) AS j FROM jaunie AS n) AS r; "
            "RETURN NULL; END $$")
            .arg(journal, serverStaffSql(), serverDeskSql()),
    };
    for (const ServerTrigger &t : serverJournalTriggers())
        out << QStringLiteral("DROP TRIGGER IF EXISTS %1 ON %2").arg(t.name, t.table)
            << QStringLiteral("CREATE TRIGGER %1 %2").arg(t.name, t.definition);
    return out;
}

QStringList serverJournal(engine::Database &db)
{
    QStringList out = serverJournalTriggersScript(db);
    const QString loans = oldLoans(QStringLiteral("lidz"));
    out << QStringLiteral(
               "CREATE OR REPLACE FUNCTION anonimizet_vesturi(lidz TIMESTAMP) RETURNS integer LANGUAGE plpgsql %1 AS $$ "
               "DECLARE skaits integer; "
               "BEGIN %2; %3; GET DIAGNOSTICS skaits = ROW_COUNT; "
               "IF skaits > 0 THEN INSERT INTO %4 (laiks, tabula, darbiba, izmainas, darbinieks, galds) VALUES "
               "(localtimestamp, 'uzskaite', '%5', json_build_object('lidz', lidz, 'skaits', skaits)::text, %6, %7); END IF; "
               "RETURN skaits; END $$")
               .arg(definerClause(db), stripJournalSql(Backend::PostgreSQL, entriesOfLoans(loans)), stripLoansSql(loans), kJournal,
                    kAnonymised, serverStaffSql(), serverDeskSql())
        << QStringLiteral("REVOKE ALL ON FUNCTION anonimizet_vesturi(TIMESTAMP) FROM PUBLIC");
    // a deleted reader's returned loans no longer name them, whoever deletes
    const QString readers = QStringLiteral("u.persona_fk = OLD.persona_id AND u.nodosanas_dat IS NOT NULL");
    out << QStringLiteral("CREATE OR REPLACE FUNCTION personas_anonimizesana() RETURNS trigger LANGUAGE plpgsql %1 AS $$ "
                          "BEGIN %2; %3; RETURN NULL; END $$")
               .arg(definerClause(db), stripJournalSql(Backend::PostgreSQL, kEntriesOfDeletedReader), stripLoansSql(readers))
        << QStringLiteral("CREATE TRIGGER personas_anonimizesana AFTER DELETE ON personas "
                          "FOR EACH ROW EXECUTE FUNCTION personas_anonimizesana()");
    return out;
}

QStringList fileReaderDelete()
{
    const QString readers = QStringLiteral("u.persona_fk = OLD.persona_id AND u.nodosanas_dat IS NOT NULL");
    return {QStringLiteral("CREATE TRIGGER personas_anonimizesana AFTER DELETE ON personas BEGIN %1; %2; END")
                .arg(stripJournalSql(Backend::SQLite, kEntriesOfDeletedReader), stripLoansSql(readers))};
}

} // namespace

const QList<Journaled> &journaledTables()
{
    static const QList<Journaled> all = {
        {QStringLiteral("autori"), QStringLiteral("autors_id"), {}},
        {QStringLiteral("gramatas"), QStringLiteral("gramata_id"), {}},
        {QStringLiteral("personas"), QStringLiteral("persona_id"), QStringLiteral("persona_id")},
        {QStringLiteral("uzskaite"), QStringLiteral("rowid"), QStringLiteral("persona_fk")},
        {QStringLiteral("rezervacijas"), QStringLiteral("rezervacija_id"), QStringLiteral("persona_fk")},
        {QStringLiteral("iestatijumi"), QStringLiteral("vienigais"), {}},
    };
    return all;
}

QString serverStaffSql()
{
    // the login, not the owner a function runs as
    return QStringLiteral("session_user");
}

QString serverDeskSql()
{
    return QStringLiteral("COALESCE(NULLIF(pg_catalog.current_setting('application_name', true), ''), "
                          "pg_catalog.host(pg_catalog.inet_client_addr()), 'serveris')");
}

QStringList dropFileJournalTriggers()
{
    QStringList out;
    for (const Journaled &t : journaledTables())
        for (const char *op : {"i", "u", "d"})
            out << QStringLiteral("DROP TRIGGER IF EXISTS zurnals_%1_%2").arg(t.table, QLatin1String(op));
    return out;
}

QStringList fileJournalTriggers(engine::Database &db)
{
    QStringList out;
    for (const Journaled &t : journaledTables()) {
        db.forgetSchema();
        QStringList columns;
        for (const auto &c : db.columns(t.table))
            columns << c.name;
        // each field as (name, old, new); the changed ones are kept
        const auto fields = [&](const QString &oldRow, const QString &newRow, bool withKey) {
            QStringList rows;
            for (const QString &c : columns) {
                if (!withKey && c.compare(t.key, Qt::CaseInsensitive) == 0)
                    continue;
                rows << QStringLiteral("SELECT '%1' AS k, %2 AS o, %3 AS n")
                            .arg(c, oldRow.isEmpty() ? QStringLiteral("NULL") : oldRow + c,
                                 newRow.isEmpty() ? QStringLiteral("NULL") : newRow + c);
            }
            return rows.join(QStringLiteral(" UNION ALL "));
        };
        const auto entry = [&](const QString &op, const QString &row, const QString &oldRow, const QString &newRow,
                               const QString &when) {
            const QString reader = t.reader.isEmpty() ? QStringLiteral("NULL") : row + t.reader;
            return QStringLiteral("CREATE TRIGGER zurnals_%1_%2 AFTER %3 ON %1 %4BEGIN "
                                  "INSERT INTO %5 (laiks, tabula, kods, darbiba, persona, izmainas) "
                                  "SELECT %6, '%1', %7, '%3', %8, json_group_object(k, json_array(o, n)) "
                                  "FROM (%9) WHERE o IS NOT n%10; END")
                .arg(t.table, op.left(1).toLower(), op, when, kJournal, nowSql(Backend::SQLite), row + t.key, reader,
                     fields(oldRow, newRow, op == kUpdated))
                .arg(op == kUpdated ? QStringLiteral(" HAVING count(*) > 0") : QString());
        };
        const QString when = t.table == u"uzskaite" ? QStringLiteral("WHEN NOT (%1) ").arg(kStripsReader) : QString();
        out << entry(kInserted, QStringLiteral("NEW."), {}, QStringLiteral("NEW."), {})
            << entry(kUpdated, QStringLiteral("NEW."), QStringLiteral("OLD."), QStringLiteral("NEW."), when)
            << entry(kDeleted, QStringLiteral("OLD."), QStringLiteral("OLD."), {}, {});
    }
    return out;
}

namespace {

QStringList serverJournalSwitch(const QString &how)
{
    QStringList out;
    for (const ServerTrigger &t : serverJournalTriggers())
        out << QStringLiteral("ALTER TABLE %1 %2 TRIGGER %3").arg(t.table, how, t.name);
    return out;
}

} // namespace

void pauseJournal(engine::Database &db)
{
    // a local file's desk would also sign the entries it copies
    db.executeScript(server(db.backend()) ? serverJournalSwitch(QStringLiteral("DISABLE"))
                                          : dropFileJournalTriggers()
                                                << QStringLiteral("DROP TRIGGER IF EXISTS temp.izmainu_zurnals_darba_vieta"));
}

void resumeJournal(engine::Database &db)
{
    db.executeScript(server(db.backend()) ? serverJournalSwitch(QStringLiteral("ENABLE")) : fileJournalTriggers(db));
}

QStringList anonymiseStatements(Backend backend, const QString &cutoff)
{
    const QString loans = oldLoans(cutoff);
    return {stripJournalSql(backend, entriesOfLoans(loans)), stripLoansSql(loans)};
}

void addJournalAndPrivacy(engine::Database &db)
{
    const Backend backend = db.backend();
    QStringList script = {
        QStringLiteral("CREATE TABLE %1 (ieraksts_id %2, laiks TIMESTAMP NOT NULL, tabula VARCHAR(30) NOT NULL, "
                       "kods BIGINT, darbiba VARCHAR(10) NOT NULL, persona BIGINT, izmainas TEXT NOT NULL, "
                       "darbinieks VARCHAR(100), galds VARCHAR(100))")
            .arg(kJournal, generatedKeyType(backend)),
        // a record's changes, a reader's, a day's
        QStringLiteral("CREATE INDEX izmainu_zurnals_ieraksts ON %1 (tabula, kods, ieraksts_id)").arg(kJournal),
        QStringLiteral("CREATE INDEX izmainu_zurnals_persona ON %1 (persona, ieraksts_id) WHERE persona IS NOT NULL")
            .arg(kJournal),
        QStringLiteral("CREATE INDEX izmainu_zurnals_laiks ON %1 (laiks)").arg(kJournal),
        QStringLiteral("ALTER TABLE iestatijumi ADD COLUMN vestures_menesi INTEGER NOT NULL DEFAULT 0 %1")
            .arg(rangeCheck(QStringLiteral("vestures_menesi"))),
    };
    // a returned loan may lose its reader; an open one may not
    if (server(backend))
        script << QStringLiteral("ALTER TABLE uzskaite ALTER COLUMN persona_fk DROP NOT NULL");
    else
        script << dropSqliteLoanRules() << sqliteLoanRules();
    script << unchangeableJournal(backend);
    db.executeScript(script);
    // the loans' rules on a server are one function: written again with the reader optional once returned
    if (server(backend))
        db.executeScript({serverLoanRules().value(0)});
    db.executeScript(server(backend) ? serverJournal(db) : fileJournalTriggers(db) + fileReaderDelete());
}

void speedUpJournalAndHistory(engine::Database &db)
{
    // the returned loans that still name a reader, oldest first: what anonymising looks for
    db.executeScript({QStringLiteral("CREATE INDEX uzskaite_vesture_ar_lasitaju ON uzskaite (nodosanas_dat) "
                                     "WHERE persona_fk IS NOT NULL AND nodosanas_dat IS NOT NULL")});
    if (!server(db.backend()))
        return;
    QStringList script = serverJournalTriggersScript(db);
    // the book's flag follows what moves a book only (was: every change of a loan)
    for (const QString &rule : serverLoanRules())
        if (rule.startsWith(QStringLiteral("CREATE TRIGGER uzskaite_uz_vietas ")))
            script << QStringLiteral("DROP TRIGGER uzskaite_uz_vietas ON uzskaite") << rule;
    db.executeScript(script);
}

} // namespace schema
