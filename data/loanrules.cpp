#include "data/loanrules.h"

#include "engine/database.h"
#include "engine/error.h"

using engine::Backend;

namespace schema {

namespace {

// The texts the database itself refuses a broken loan with; the desk
// usually says it sooner and more exactly, these are for every other tool.
const QString kMissing = QStringLiteral("Aizdevumam jānorāda lasītājs, grāmata, izsniegšanas laiks un termiņš.");
const QString kBackBeforeLent = QStringLiteral("Grāmatu nevar atgriezt agrāk, nekā tā izsniegta.");
const QString kDueBeforeLent = QStringLiteral("Atdošanas termiņš nevar būt agrāks par izsniegšanas laiku.");
const QString kUnknownReader = QStringLiteral("Lasītājs ar šo kodu nav reģistrā.");
const QString kUnknownBook = QStringLiteral("Grāmata ar šo kodu nav reģistrā.");
const QString kAlreadyLent = QStringLiteral("Grāmata jau ir izsniegta.");
const QString kLimit = QStringLiteral("Lasītājam jau ir izsniegts lielākais atļautais grāmatu skaits.");
const QString kNotIn = QStringLiteral("Grāmata nav uz vietas.");
const QString kFlag = QStringLiteral("Izsniegtu grāmatu nevar atzīmēt kā esošu uz vietas: to atzīmē, grāmatu atgriežot.");
const QString kReaderHasBooks = QStringLiteral("Lasītāju nevar izdzēst: viņam ir neatdotas grāmatas.");
const QString kBookIsOut = QStringLiteral("Grāmatu nevar izdzēst: tā ir izsniegta.");
const QString kRenewalNotLater = QStringLiteral("Termiņu nevar pagarināt: pagarinājums tiek skaitīts tikai tad, ja tas "
                                                "pārceļ atdošanas termiņu uz vēlāku laiku.");

} // namespace

QString sqlLiteral(const QString &text)
{
    return u'\'' + QString(text).replace(u'\'', QStringLiteral("''")) + u'\'';
}

QString canonicalTimeSql(const QString &value)
{
    return QStringLiteral("strftime('%Y-%m-%d %H:%M:%f', %1)").arg(value);
}

QStringList sqliteLoanRules()
{
    const auto raise = [](const QString &text) { return QStringLiteral("SELECT RAISE(ABORT, %1)").arg(sqlLiteral(text)); };
    const QString openOf = QStringLiteral("(SELECT 1 FROM uzskaite WHERE gramata_fk = %1 AND nodosanas_dat IS NULL)");
    // a loan stored without a due date gets the library's loan period (filled in after the insert)
    // times compared in one form, whichever form a tool wrote them in
    const QString lent = canonicalTimeSql(QStringLiteral("NEW.izdosanas_dat"));
    const QString checks = QStringLiteral(
        "%1 WHERE NEW.persona_fk IS NULL OR NEW.gramata_fk IS NULL OR NEW.izdosanas_dat IS NULL "
        "OR NEW.pagarinats IS NULL OR NEW.pagarinats < 0; "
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
                                .arg(raise(kUnknownReader), raise(kUnknownBook), raise(kAlreadyLent), raise(kLimit),
                                     raise(kNotIn));
    // a loan takes the book out, its return brings it back
    const QString flag = QStringLiteral("UPDATE gramatas SET irUzvietas = NOT EXISTS %1 WHERE gramata_id = %2; ");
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
                       "UPDATE uzskaite SET termins = strftime('%Y-%m-%d 23:59:59.999', NEW.izdosanas_dat, "
                       "'+' || (SELECT aizdevuma_dienas FROM iestatijumi) || ' days') "
                       "WHERE rowid = NEW.rowid AND termins IS NULL; %1 END")
            .arg(flag.arg(openOf.arg(QStringLiteral("NEW.gramata_fk")), QStringLiteral("NEW.gramata_fk"))),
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

namespace {

// The same rules on a server. Desks write at once there, so an opening loan
// first locks its reader and its book: a second loan of the book, a loan past
// the limit or a delete of either waits for the first and then sees it.
QStringList postgresRules()
{
    const auto raise = [](const QString &text) { return QStringLiteral("RAISE EXCEPTION %1").arg(sqlLiteral(text)); };
    const QString openOf = QStringLiteral("(SELECT 1 FROM uzskaite WHERE gramata_fk = %1 AND nodosanas_dat IS NULL)");
    return {
        QStringLiteral(
            "CREATE OR REPLACE FUNCTION uzskaite_noteikumi() RETURNS trigger LANGUAGE plpgsql AS $$ "
            "BEGIN "
            "IF TG_OP = 'INSERT' AND NEW.termins IS NULL THEN "
            "NEW.termins := date_trunc('day', NEW.izdosanas_dat) "
            "+ ((SELECT aizdevuma_dienas FROM iestatijumi) + 1) * interval '1 day' - interval '1 millisecond'; "
            "END IF; "
            "IF NEW.persona_fk IS NULL OR NEW.gramata_fk IS NULL OR NEW.izdosanas_dat IS NULL OR NEW.termins IS NULL "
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
            .arg(raise(kMissing), raise(kBackBeforeLent), raise(kDueBeforeLent), raise(kUnknownReader),
                 raise(kUnknownBook), raise(kAlreadyLent), raise(kLimit), raise(kNotIn)),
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
        QStringLiteral("CREATE TRIGGER uzskaite_uz_vietas AFTER INSERT OR UPDATE OR DELETE ON uzskaite "
                       "FOR EACH ROW EXECUTE FUNCTION uzskaite_uz_vietas()"),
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
    QStringList out;
    const auto add = [&](const QString &sql, const QString &what) {
        for (const QVariantList &row : db.select(sql).rows) {
            if (out.size() >= limit)
                return;
            out << what.arg(row.value(0).toString(), row.value(1).toString(), row.value(2).toString());
        }
    };
    add(QStringLiteral("SELECT rowid, persona_fk, gramata_fk FROM uzskaite WHERE persona_fk IS NULL "
                       "OR gramata_fk IS NULL OR izdosanas_dat IS NULL ORDER BY rowid"),
        QStringLiteral("aizdevumam Nr. %1 (lasītājs «%2», grāmata «%3») nav norādīts lasītājs, grāmata vai "
                       "izsniegšanas laiks"));
    add(QStringLiteral("SELECT rowid, persona_fk, gramata_fk FROM uzskaite WHERE nodosanas_dat < izdosanas_dat "
                       "ORDER BY rowid"),
        QStringLiteral("aizdevums Nr. %1 (lasītājs %2, grāmata %3) atdots agrāk, nekā izsniegts"));
    add(QStringLiteral("SELECT gramata_fk, COUNT(*), MIN(rowid) FROM uzskaite WHERE nodosanas_dat IS NULL "
                       "AND gramata_fk IS NOT NULL GROUP BY gramata_fk HAVING COUNT(*) > 1 ORDER BY gramata_fk"),
        QStringLiteral("grāmata %1 ir izsniegta %2 reizes vienlaikus (neatdoti aizdevumi, pirmais Nr. %3)"));
    add(QStringLiteral("SELECT u.rowid, u.persona_fk, u.gramata_fk FROM uzskaite u WHERE u.nodosanas_dat IS NULL "
                       "AND u.persona_fk IS NOT NULL AND NOT EXISTS (SELECT 1 FROM personas p "
                       "WHERE p.persona_id = u.persona_fk) ORDER BY u.rowid"),
        QStringLiteral("neatdotā aizdevuma Nr. %1 lasītāja %2 reģistrā nav (grāmata %3)"));
    add(QStringLiteral("SELECT u.rowid, u.gramata_fk, u.persona_fk FROM uzskaite u WHERE u.nodosanas_dat IS NULL "
                       "AND u.gramata_fk IS NOT NULL AND NOT EXISTS (SELECT 1 FROM gramatas g "
                       "WHERE g.gramata_id = u.gramata_fk) ORDER BY u.rowid"),
        QStringLiteral("neatdotā aizdevuma Nr. %1 grāmatas %2 reģistrā nav (lasītājs %3)"));
    return out;
}

} // namespace

void addLoanRules(engine::Database &db)
{
    constexpr int kShown = 20;
    const QStringList broken = brokenLoans(db, kShown + 1);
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
    const bool pg = db.backend() == Backend::PostgreSQL;
    QStringList script = {
        // the library's rules, shared by every desk: one row
        QStringLiteral("CREATE TABLE iestatijumi ("
                       "vienigais INTEGER NOT NULL DEFAULT 1 PRIMARY KEY CHECK (vienigais = 1), "
                       "aizdevuma_dienas INTEGER NOT NULL DEFAULT 30 CHECK (aizdevuma_dienas BETWEEN 1 AND 3650), "
                       "pagarinajuma_dienas INTEGER NOT NULL DEFAULT 30 CHECK (pagarinajuma_dienas BETWEEN 1 AND 3650), "
                       "pagarinajumu_skaits INTEGER NOT NULL DEFAULT 2 CHECK (pagarinajumu_skaits BETWEEN 0 AND 99), "
                       "aizdevumu_skaits INTEGER NOT NULL DEFAULT 5 CHECK (aizdevumu_skaits BETWEEN 1 AND 999))"),
        QStringLiteral("INSERT INTO iestatijumi (vienigais) VALUES (1)"),
        QStringLiteral("ALTER TABLE uzskaite ADD COLUMN termins TIMESTAMP"),
        QStringLiteral("ALTER TABLE uzskaite ADD COLUMN pagarinats INTEGER NOT NULL DEFAULT 0"),
        // loans recorded before due dates were: due a loan period after lending, at the end of that day
        pg ? QStringLiteral("UPDATE uzskaite SET termins = date_trunc('day', izdosanas_dat) + interval '30 days' "
                            "+ interval '1 day' - interval '1 millisecond'")
           : QStringLiteral("UPDATE uzskaite SET termins = strftime('%Y-%m-%d 23:59:59.999', izdosanas_dat, '+30 days')"),
        // a book out on loan is not on the premises (one marked away by hand stays so)
        QStringLiteral("UPDATE gramatas SET irUzvietas = %1 WHERE EXISTS (SELECT 1 FROM uzskaite u "
                       "WHERE u.gramata_fk = gramatas.gramata_id AND u.nodosanas_dat IS NULL)")
            .arg(pg ? QStringLiteral("FALSE") : QStringLiteral("0")),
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
    if (pg)
        script << QStringLiteral("ALTER TABLE uzskaite ALTER COLUMN persona_fk SET NOT NULL")
               << QStringLiteral("ALTER TABLE uzskaite ALTER COLUMN gramata_fk SET NOT NULL")
               << QStringLiteral("ALTER TABLE uzskaite ALTER COLUMN izdosanas_dat SET NOT NULL")
               << QStringLiteral("ALTER TABLE uzskaite ALTER COLUMN termins SET NOT NULL")
               << QStringLiteral("ALTER TABLE uzskaite ADD CONSTRAINT uzskaite_atdota_pec_izsniegsanas "
                                 "CHECK (nodosanas_dat >= izdosanas_dat AND termins >= izdosanas_dat)");
    script << (pg ? postgresRules() : sqliteLoanRules());
    db.executeScript(script);
}

void addLibraryAndRenewalRule(engine::Database &db)
{
    const bool pg = db.backend() == Backend::PostgreSQL;
    // a renewal of an open loan; a return or a correction of a due date by hand is not one
    const QString renewal = QStringLiteral("NEW.pagarinats > OLD.pagarinats AND OLD.nodosanas_dat IS NULL "
                                           "AND NEW.nodosanas_dat IS NULL");
    QStringList script = {
        QStringLiteral("ALTER TABLE iestatijumi ADD COLUMN bibliotekas_nosaukums VARCHAR(100) NOT NULL DEFAULT ''"),
        QStringLiteral("ALTER TABLE iestatijumi ADD COLUMN bibliotekas_adrese VARCHAR(150) NOT NULL DEFAULT ''"),
    };
    if (pg)
        script << QStringLiteral("CREATE OR REPLACE FUNCTION uzskaite_pagarinajums() RETURNS trigger LANGUAGE plpgsql AS $$ "
                                 "BEGIN IF NOT (NEW.termins > OLD.termins) THEN RAISE EXCEPTION %1; END IF; "
                                 "RETURN NEW; END $$")
                      .arg(sqlLiteral(kRenewalNotLater))
               << QStringLiteral("CREATE TRIGGER uzskaite_pagarinajums BEFORE UPDATE OF pagarinats ON uzskaite "
                                 "FOR EACH ROW WHEN (%1) EXECUTE FUNCTION uzskaite_pagarinajums()")
                      .arg(renewal);
    else
        // times compared in one form, whichever form a tool wrote them in
        script << QStringLiteral("CREATE TRIGGER uzskaite_pagarinajums BEFORE UPDATE OF pagarinats ON uzskaite "
                                 "WHEN %1 AND NOT (%2 > %3) BEGIN SELECT RAISE(ABORT, %4); END")
                      .arg(renewal, canonicalTimeSql(QStringLiteral("NEW.termins")),
                           canonicalTimeSql(QStringLiteral("OLD.termins")), sqlLiteral(kRenewalNotLater));
    db.executeScript(script);
}

} // namespace schema
