/*
 * Builds and runs the SQL that guards the identity and values of three registers: authors, readers
 * and books. The lists `registers()`, `nameColumns()` and `textColumns()` drive it: helpers turn
 * each entry into SQL conditions, and these become triggers, either with their bodies inline or
 * calling functions, as the backend needs. `addIdentityRules` runs it in a fixed order: tables and
 * marks first, then the rewriting of stored times and texts, and the new triggers last, so that
 * they don't fire on that rewriting. The marks table ties it together: triggers raise it, and
 * `largestKeySql` reads it.
 */
#include "data/identity.h"

#include "data/loanrules.h"

#include "engine/database.h"
#include "engine/dialect.h"
#include "engine/error.h"

#include <algorithm>

using engine::Backend;
using namespace engine::dialect;

namespace schema {

namespace {

// Holds one row per register, found by its table name in `tabula`; the triggers built here only
// ever raise its `kods`. The name is written into the trigger bodies, so changing this constant
// does not alter a database already set up.
const QString kMarks = QStringLiteral("augstakie_kodi");

} // namespace

// One list serves the triggers' blank check, the columns watched on update and `mustNotBeBlank`,
// so an entry added here reaches them all. Triggers already stored in a database keep the list
// they were built from.
const QList<NameColumn> &nameColumns()
{
    static const QList<NameColumn> all = {
        {QStringLiteral("autori"), QStringLiteral("uzvards"), QStringLiteral("Autora uzvārds nevar sastāvēt tikai no atstarpēm.")},
        {QStringLiteral("autori"), QStringLiteral("vards"), QStringLiteral("Autora vārds nevar sastāvēt tikai no atstarpēm.")},
        {QStringLiteral("personas"), QStringLiteral("uzvards"), QStringLiteral("Lasītāja uzvārds nevar sastāvēt tikai no atstarpēm.")},
        {QStringLiteral("personas"), QStringLiteral("vards"), QStringLiteral("Lasītāja vārds nevar sastāvēt tikai no atstarpēm.")},
        {QStringLiteral("gramatas"), QStringLiteral("nosaukums"), QStringLiteral("Grāmatas nosaukums nevar sastāvēt tikai no atstarpēm.")},
    };
    return all;
}

// Each column of `nameColumns()` is here too, along with the reader's address and telephone, which
// are kept composed but may consist of spaces alone.
const QList<QPair<QString, QString>> &textColumns()
{
    static const QList<QPair<QString, QString>> all = {
        {QStringLiteral("autori"), QStringLiteral("uzvards")},   {QStringLiteral("autori"), QStringLiteral("vards")},
        {QStringLiteral("personas"), QStringLiteral("uzvards")}, {QStringLiteral("personas"), QStringLiteral("vards")},
        {QStringLiteral("personas"), QStringLiteral("adrese")},  {QStringLiteral("personas"), QStringLiteral("telefons")},
        {QStringLiteral("gramatas"), QStringLiteral("nosaukums")},
    };
    return all;
}

namespace {

const QString kYear = QStringLiteral("Izdošanas gads nevar būt vēlāks par nākamo gadu.");
// Used by the file triggers, whose refusal is a fixed text; the function variant words its own, as
// it adds the number of books.
const QString kAuthorHasBooks = QStringLiteral("Autoru nevar izdzēst: reģistrā ir viņa grāmatas.");
const QString kBadTime = QStringLiteral("Aizdevuma laiks nav derīgs datums un laiks (jābūt, piemēram, 2026-03-11 10:00:00).");
const QString kDecomposed = QStringLiteral(
    "Teksts jāglabā saliktā Unicode formā (NFC): katram burtam ar garumzīmi, mīkstinājuma vai citu diakritisko zīmi "
    "jābūt vienai rakstzīmei.");

// Tables other than authors and readers fall through to the book's wording, so a fourth register
// would need a branch of its own here.
QString codeInUse(const Register &r)
{
    if (r.table == u"autori")
        return QStringLiteral("Autora kodu nevar mainīt: reģistrā ir viņa grāmatas.");
    if (r.table == u"personas")
        return QStringLiteral("Lasītāja kodu nevar mainīt: uz to atsaucas viņa aizdevumi.");
    return QStringLiteral("Grāmatas kodu nevar mainīt: uz to atsaucas tās aizdevumi.");
}

// `namedBy` must have the form table.column: "gramatas.autors_fk" gives "gramatas" here and
// "autors_fk" in `namingColumn`.
QString namingTable(const Register &r)
{
    return r.namedBy.section(u'.', 0, 0);
}

QString namingColumn(const Register &r)
{
    return r.namedBy.section(u'.', 1, 1);
}

// What names OLD's code.
QString namedSql(const Register &r)
{
    // For authors this gives EXISTS (SELECT 1 FROM gramatas WHERE autors_fk = OLD.autors_id). It
    // reads OLD, so it fits only triggers on update or delete.
    return QStringLiteral("EXISTS (SELECT 1 FROM %1 WHERE %2 = OLD.%3)").arg(namingTable(r), namingColumn(r), r.key);
}


// Combining diacritical marks: a letter and its mark stored apart.
const QString kMarksGlob = QStringLiteral("*[") + QChar(0x0300) + u'-' + QChar(0x036F) + QStringLiteral("]*");

} // namespace

// Whether `value` holds a Latin letter and a mark written apart where one
// composed letter exists ("a" and a macron for "ā"): such a text is never
// in the composed form. A mark with no composed letter (or after another
// script's letter) stays allowed, as the composed form keeps it too.
QString decomposedSql(const QString &value)
{
    // Each mark gets a pattern with just the letters it composes with. One set of letters followed
    // by one set of marks would also match pairs that have no composed form, and refuse texts that
    // are already in NFC.
    QStringList pairs;
    for (char16_t mark = 0x0300; mark <= 0x036F; ++mark) {
        QString letters;
        for (char16_t c : u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") {
            // A pair that normalizes to one character has a composed letter: "a" with U+0304
            // becomes "ā", size 1, so "a" joins that mark's set, while "b" with U+0304 stays at
            // size 2 and is left out. The test of `c` skips the terminating zero, which the loop
            // over the literal also visits.
            if (c && (QString(QChar(c)) + QChar(mark)).normalized(QString::NormalizationForm_C).size() == 1)
                letters += QChar(c);
        }
        // For U+0304 the pattern is a star, the set of letters that take a macron, the macron
        // itself and a star, so the pair is found anywhere in the text. A mark that composes with
        // no basic Latin letter adds no pattern.
        if (!letters.isEmpty())
            pairs << QStringLiteral("%1 GLOB %2").arg(value, engine::dialect::textLiteral(QStringLiteral("*[%1]").arg(letters) + QChar(mark) + u'*'));
    }
    // the first test is cheap and nearly always false
    return QStringLiteral("(%1 GLOB %2 AND (%3))").arg(value, engine::dialect::textLiteral(kMarksGlob), pairs.join(QStringLiteral(" OR ")));
}

// True for a text that is not empty but has nothing left once spaces, tabs, line feeds, carriage
// returns and no-break spaces (codes 9, 10, 13 and 160) are trimmed. An empty text fails the first
// half and so passes the rule; a null makes the condition null, not true. The result is a bare AND
// chain, so put it in parentheses before combining it with OR or NOT.
QString blankSql(Backend backend, const QString &value)
{
    const auto c = [backend](int code) { return charSql(backend, code); };
    return QStringLiteral("%1 <> '' AND %2 = ''")
        .arg(value,
             trimSql(backend, value, QStringLiteral("' ' || %1 || %2 || %3 || %4").arg(c(9), c(10), c(13), c(160))));
}

QString badTimeSql(const QString &value)
{
    // Null is let through; anything else must be stored as text, start with a date's shape, be
    // readable as a moment and name a real day. The last test is a round trip: '+0 days' makes
    // SQLite recompute the date, so 2026-02-30 comes back as 2026-03-02 and no longer equals its
    // own first ten characters.
    return QStringLiteral("(%1 IS NOT NULL AND (typeof(%1) <> 'text' "
                          "OR %1 NOT GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]*' "
                          "OR %2 IS NULL OR date(substr(%1, 1, 10), '+0 days') IS NOT substr(%1, 1, 10)))")
        .arg(value, engine::dialect::comparableMomentSql(engine::Backend::SQLite, value));
}

namespace {

// The columns a register's value rule watches on update.
QStringList watchedColumns(const Register &r)
{
    // Name columns come first, then the texts not yet listed, since most names are in both lists.
    // Readers give uzvards, vards, adrese, telefons; books give nosaukums and izdosanas_dat. A
    // column checked in `valueChecks` but absent here would not be checked when an update sets it
    // alone.
    QStringList out;
    for (const NameColumn &n : nameColumns())
        if (n.table == r.table)
            out << n.column;
    for (const auto &[table, column] : textColumns())
        if (table == r.table && !out.contains(column))
            out << column;
    if (r.table == u"gramatas")
        out << QStringLiteral("izdosanas_dat");
    return out;
}

// The checks of the values written into a register's row, in a trigger's
// body: `insert` where every value is new (a file's trigger of its own).
QString valueChecks(Backend backend, const Register &r, bool insert, bool composeHere)
{
    // a value is checked when it is written, not each time its row changes otherwise
    const auto changed = [&](const QString &column) {
        // Ends in AND so that it can be put straight before a condition. An insert gets an empty
        // prefix, because a file's insert trigger has no OLD row to compare with.
        return insert ? QString()
                      : differsSql(backend, QStringLiteral("NEW.") + column, QStringLiteral("OLD.") + column)
                            + QStringLiteral(" AND ");
    };
    // Composition comes first, so that the checks after it see the text as it will be stored. It
    // assigns to NEW, which works in a PL/pgSQL function run before the write but not in an SQLite
    // trigger.
    QString body;
    if (composeHere)
        for (const auto &[table, column] : textColumns())
            if (table == r.table)
                body += QStringLiteral(
                            "IF NEW.%1 IS NOT NFC NORMALIZED THEN NEW.%1 := normalize(NEW.%1, NFC); END IF; ")
                            .arg(column);
    for (const NameColumn &n : nameColumns())
        if (n.table == r.table)
            body += refuseWhen(backend, changed(n.column) + blankSql(backend, QStringLiteral("NEW.") + n.column),
                               n.refusal);
    // Where the backend has no normalization of its own, a decomposed text can't be mended in the
    // trigger, so it is refused and the writer has to compose it first.
    if (!composesTexts(backend))
        for (const auto &[table, column] : textColumns())
            if (table == r.table)
                body += refuseWhen(backend, changed(column) + decomposedSql(QStringLiteral("NEW.") + column),
                                   kDecomposed);
    // A book may have no year. Otherwise the limit moves with the clock: during 2026 the year 2027
    // passes and 2028 is refused. As only a changed year is checked, later edits to other columns
    // don't test it again.
    if (r.table == u"gramatas")
        body += refuseWhen(backend,
                           changed(QStringLiteral("izdosanas_dat"))
                               + QStringLiteral("NEW.izdosanas_dat IS NOT NULL AND %1 > %2")
                                     .arg(yearSql(backend, QStringLiteral("NEW.izdosanas_dat")), nextYearSql(backend)),
                           kYear);
    return body;
}

QStringList fileRegisterRules(Backend backend, const Register &r)
{
    // The comparison with `kods` lets the mark only rise: with the mark at 7, dropping code 9
    // makes it 9, and dropping code 4 afterwards leaves it at 9. It is an UPDATE, so it relies on
    // the row that `addIdentityRules` puts in for each register.
    const QString mark = QStringLiteral("UPDATE %1 SET kods = OLD.%2 WHERE tabula = '%3' AND kods < OLD.%2; ")
                             .arg(kMarks, r.key, r.table);
    const QString keyChanged = differsSql(backend, QStringLiteral("NEW.") + r.key, QStringLiteral("OLD.") + r.key);
    // A code may change only while nothing names it. When the change goes through, the trigger
    // after it records the old code in the marks, so that it counts as given even though no row
    // holds it.
    QStringList out = refusingTrigger(backend, r.table + QStringLiteral("_kods"), QStringLiteral("UPDATE OF ") + r.key,
                                      r.table, keyChanged + QStringLiteral(" AND ") + namedSql(r), codeInUse(r));
    out << QStringLiteral("CREATE TRIGGER %1_kods_mainits AFTER UPDATE OF %2 ON %1 WHEN %3 BEGIN %4 END")
               .arg(r.table, r.key, keyChanged, mark)
        << QStringLiteral("CREATE TRIGGER %1_uz_atkritni AFTER DELETE ON %1 BEGIN "
                          "INSERT INTO %2 (%3, dzests) VALUES (%4, %5); %6 END")
               .arg(r.table, r.bin, columnList(r), columnList(r, QStringLiteral("OLD.")), nowSql(backend), mark)
        << QStringLiteral("CREATE TRIGGER %1_vertibas BEFORE INSERT ON %1 BEGIN %2 END")
               .arg(r.table, valueChecks(backend, r, true, false))
        << QStringLiteral("CREATE TRIGGER %1_vertibu_maina BEFORE UPDATE OF %2 ON %1 BEGIN %3 END")
               .arg(r.table, watchedColumns(r).join(QStringLiteral(", ")), valueChecks(backend, r, false, false));
    // Only authors get a refusal on delete here; for readers and books this function adds none.
    if (r.table == u"autori")
        out << refusingTrigger(backend, QStringLiteral("autori_dzesana"), QStringLiteral("DELETE"), r.table,
                               namedSql(r), kAuthorHasBooks);
    return out;
}

QStringList functionRegisterRules(Backend backend, const Register &r, bool unicode)
{
    // one function checks an insert and an update: on an insert every value differs from OLD's none
    const QString keyChanged = differsSql(backend, QStringLiteral("NEW.") + r.key, QStringLiteral("OLD.") + r.key);
    // The function before the write returns NEW, so texts it has composed are what gets stored;
    // the one after the write returns NULL, as PostgreSQL ignores the result of a row trigger run
    // after it. UPDATE OF fires whenever the column is named in SET, even with the same value,
    // which is why the second function compares old and new code before touching the mark.
    QStringList out = {
        QStringLiteral("CREATE OR REPLACE FUNCTION %1_vertibas() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                       "%2%3RETURN NEW; END $$")
            .arg(r.table,
                 refuseWhen(backend, QStringLiteral("TG_OP = 'UPDATE' AND %1 AND %2").arg(keyChanged, namedSql(r)),
                            codeInUse(r)),
                 valueChecks(backend, r, false, unicode)),
        QStringLiteral("CREATE TRIGGER %1_vertibas BEFORE INSERT OR UPDATE OF %2, %3 ON %1 "
                       "FOR EACH ROW EXECUTE FUNCTION %1_vertibas()")
            .arg(r.table, r.key, watchedColumns(r).join(QStringLiteral(", "))),
        // a deleted record goes to the bin, and its code is never given again; nor a changed one's old code
        QStringLiteral("CREATE OR REPLACE FUNCTION %1_uz_atkritni() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                       "IF TG_OP = 'DELETE' THEN INSERT INTO %2 (%3, dzests) VALUES (%4, %7); "
                       "ELSIF NEW.%5 IS NOT DISTINCT FROM OLD.%5 THEN RETURN NULL; END IF; "
                       "UPDATE %6 SET kods = OLD.%5 WHERE tabula = '%1' AND kods < OLD.%5; "
                       "RETURN NULL; END $$")
            .arg(r.table, r.bin, columnList(r), columnList(r, QStringLiteral("OLD.")), r.key, kMarks, nowSql(backend)),
        QStringLiteral("CREATE TRIGGER %1_uz_atkritni AFTER DELETE OR UPDATE OF %2 ON %1 "
                       "FOR EACH ROW EXECUTE FUNCTION %1_uz_atkritni()")
            .arg(r.table, r.key),
    };
    // the count of the author's books in the refusal
    if (r.table == u"autori")
        out << QStringLiteral("CREATE OR REPLACE FUNCTION autori_dzesana() RETURNS trigger LANGUAGE plpgsql AS $$ "
                              "DECLARE n bigint; BEGIN "
                              "SELECT count(*) INTO n FROM gramatas WHERE autors_fk = OLD.autors_id; "
                              "IF n > 0 THEN RAISE EXCEPTION 'Autoru nevar izdzēst: reģistrā ir viņa grāmatas (%).', n; "
                              "END IF; RETURN OLD; END $$")
            << QStringLiteral("CREATE TRIGGER autori_dzesana BEFORE DELETE ON autori "
                              "FOR EACH ROW EXECUTE FUNCTION autori_dzesana()");
    return out;
}

// Loan times on a file: other tools write other ISO forms (a `T`, no
// seconds), which compare wrongly as text. Refused when not a time at all,
// turned into the registry's form when one.
QStringList untypedTimeRules(Backend backend)
{
    const QStringList columns = {QStringLiteral("izdosanas_dat"), QStringLiteral("nodosanas_dat"), QStringLiteral("termins")};
    // Four lists are filled side by side, one entry per time column: refusals on insert, refusals
    // on update (only for a column whose value changes), the test for a time not yet in the common
    // form, and the statement that rewrites it.
    QStringList badOnInsert, badOnUpdate, odd, mends;
    for (const QString &c : columns) {
        badOnInsert << badTimeSql(QStringLiteral("NEW.") + c);
        badOnUpdate << QStringLiteral("(%1 AND %2)")
                           .arg(differsSql(backend, QStringLiteral("NEW.") + c, QStringLiteral("OLD.") + c),
                                badTimeSql(QStringLiteral("NEW.") + c));
        // IS NOT compares nulls as ordinary values, so the trigger's WHEN gets true or false for
        // an empty column too, where <> would give null.
        odd << QStringLiteral("NEW.%1 IS NOT %2").arg(c, comparableMomentSql(backend, QStringLiteral("NEW.") + c));
        // one column at a time: a due date not filled in yet is left to its own rule
        mends << QStringLiteral("UPDATE uzskaite SET %1 = %2 WHERE rowid = NEW.rowid AND %1 IS NOT %2;")
                     .arg(c, comparableMomentSql(backend, c));
    }
    // Insert and update share this body. Each statement skips a column already in the common form,
    // so an update that the rewriting itself sets off finds less to do each time and comes to an
    // end.
    const QString mend = mends.join(u' ');
    const QString loans = QStringLiteral("uzskaite");
    return refusingTrigger(backend, QStringLiteral("uzskaite_laiks"), QStringLiteral("INSERT"), loans,
                           badOnInsert.join(QStringLiteral(" OR ")), kBadTime)
           + refusingTrigger(backend, QStringLiteral("uzskaite_laiks_maina"), QStringLiteral("UPDATE"), loans,
                             badOnUpdate.join(QStringLiteral(" OR ")), kBadTime)
           + QStringList{
               QStringLiteral("CREATE TRIGGER uzskaite_laika_forma AFTER INSERT ON uzskaite WHEN %1 BEGIN %2 END")
                   .arg(odd.join(QStringLiteral(" OR ")), mend),
               QStringLiteral("CREATE TRIGGER uzskaite_laika_forma_maina AFTER UPDATE ON uzskaite WHEN %1 BEGIN %2 END")
                   .arg(odd.join(QStringLiteral(" OR ")), mend),
           };
}

// Stored texts in the composed form. A file's are composed here (SQLite has
// no such function of its own); a server composes its own.
void composeTexts(engine::Database &db, bool unicodeServer)
{
    // Runs before this step's triggers exist, so rewriting a text sets none of them off.
    for (const auto &[table, column] : textColumns()) {
        if (composesTexts(db.backend())) {
            // PostgreSQL's normalize() works only when the server encoding is UTF8; with another
            // encoding the stored texts are left as they are.
            if (unicodeServer)
                db.execute(QStringLiteral("UPDATE %1 SET %2 = normalize(%2, NFC) WHERE %2 IS NOT NFC NORMALIZED").arg(table, column));
            continue;
        }
        const Register &r = registerOf(table);
        // GLOB narrows the read to rows holding a combining mark, as a text without one is not
        // what this pass has to mend. The rows are taken into a list before the first update, so
        // the table isn't changed while being read.
        const auto rows = db.select(QStringLiteral("SELECT %1, %2 FROM %3 WHERE %2 GLOB ?").arg(r.key, column, table),
                                    {kMarksGlob})
                              .rows;
        for (const QVariantList &row : rows) {
            const QString text = row.value(1).toString();
            const QString composed = text.normalized(QString::NormalizationForm_C);
            // A text may hold a mark that composes with nothing; it equals its normalized form and
            // is not written again.
            if (composed != text)
                db.execute(QStringLiteral("UPDATE %1 SET %2 = ? WHERE %3 = ?").arg(table, column, r.key),
                           {composed, row.value(0)});
        }
    }
}

} // namespace

// `columns` must match the columns of the register's bin table, created in `addIdentityRules`,
// because the delete trigger copies exactly these by name. A name missing from the bin makes that
// INSERT fail, and the deletion with it.
const QList<Register> &registers()
{
    static const QList<Register> all = {
        {QStringLiteral("autori"), QStringLiteral("autors_id"), {QStringLiteral("uzvards"), QStringLiteral("vards")},
         QStringLiteral("autori_dzestie"), QStringLiteral("gramatas.autors_fk")},
        {QStringLiteral("personas"), QStringLiteral("persona_id"),
         {QStringLiteral("uzvards"), QStringLiteral("vards"), QStringLiteral("adrese"), QStringLiteral("telefons")},
         QStringLiteral("personas_dzestie"), QStringLiteral("uzskaite.persona_fk")},
        {QStringLiteral("gramatas"), QStringLiteral("gramata_id"),
         {QStringLiteral("nosaukums"), QStringLiteral("izdosanas_dat"), QStringLiteral("autors_fk"), QStringLiteral("irUzvietas")},
         QStringLiteral("gramatas_dzestie"), QStringLiteral("uzskaite.gramata_fk")},
    };
    return all;
}

// Letter case is ignored, so callers may pass a table name as typed; the returned register carries
// the spelling used in the SQL and in the marks. An unknown table throws instead of returning an
// empty register.
const Register &registerOf(const QString &table)
{
    for (const Register &r : registers())
        if (r.table.compare(table, Qt::CaseInsensitive) == 0)
            return r;
    throw engine::Error(QStringLiteral("Tabula «%1» nav reģistrs ar kodiem.").arg(table));
}

// The key comes first and the order is fixed, so two calls with different prefixes line up as
// INSERT columns and their values. For authors with "OLD." the result is OLD.autors_id,
// OLD.uzvards, OLD.vards.
QString columnList(const Register &r, const QString &prefix)
{
    QStringList out{prefix + r.key};
    for (const QString &c : r.columns)
        out << prefix + c;
    return out.join(QStringLiteral(", "));
}

// Works from the same list as the triggers, so a check made before writing agrees with what the
// database will refuse.
bool mustNotBeBlank(const QString &table, const QString &column)
{
    return std::any_of(nameColumns().cbegin(), nameColumns().cend(), [&](const NameColumn &n) {
        return n.table.compare(table, Qt::CaseInsensitive) == 0 && n.column.compare(column, Qt::CaseInsensitive) == 0;
    });
}

QString marksTable()
{
    return kMarks;
}

// Takes the larger of the highest stored code and the mark: with codes 1, 2 and 5 stored and a
// mark of 8, the result is 8. Neither is enough alone, since the mark does not follow new records
// and the table forgets deleted ones. Once the marks have been seeded, an empty register gives 0.
// Throws for a table that is not a register.
QString largestKeySql(const QString &table)
{
    const Register &r = registerOf(table);
    return QStringLiteral("SELECT MAX(k) AS k FROM (SELECT MAX(%1) AS k FROM %2 UNION ALL "
                          "SELECT kods AS k FROM %3 WHERE tabula = '%2') x")
        .arg(r.key, r.table, kMarks);
}

// Meant to run once per database: the tables are created without IF NOT EXISTS, so a second run
// fails at the first of them.
void addIdentityRules(engine::Database &db)
{
    const Backend backend = db.backend();
    const QString serial = generatedKeyType(backend);
    // The bins declare no foreign keys, so a deleted book keeps its author's code in `autors_fk`
    // even after that author is gone.
    QStringList script = {
        // the largest code ever given that is no longer stored: deleted, or changed since
        QStringLiteral("CREATE TABLE %1 (tabula VARCHAR(30) NOT NULL PRIMARY KEY, kods INTEGER NOT NULL)").arg(kMarks),
        QStringLiteral("CREATE TABLE autori_dzestie (dzests_id %1, autors_id INTEGER NOT NULL, uzvards VARCHAR(50), "
                       "vards VARCHAR(50), dzests TIMESTAMP NOT NULL)")
            .arg(serial),
        QStringLiteral("CREATE TABLE personas_dzestie (dzests_id %1, persona_id INTEGER NOT NULL, uzvards VARCHAR(50), "
                       "vards VARCHAR(50), adrese VARCHAR(50), telefons VARCHAR(50), dzests TIMESTAMP NOT NULL)")
            .arg(serial),
        QStringLiteral("CREATE TABLE gramatas_dzestie (dzests_id %1, gramata_id INTEGER NOT NULL, nosaukums VARCHAR(50), "
                       "izdosanas_dat SMALLINT, autors_fk INTEGER, irUzvietas BOOLEAN NOT NULL, dzests TIMESTAMP NOT NULL)")
            .arg(serial),
        QStringLiteral("ALTER TABLE iestatijumi ADD COLUMN atkritnes_dienas INTEGER NOT NULL DEFAULT 365 %1")
            .arg(rangeCheck(QStringLiteral("atkritnes_dienas"))),
    };
    // Seeds the row that the triggers later raise; without it their UPDATE would match nothing and
    // dropped codes would be forgotten. If the highest stored code is 12 but a loan still names
    // 15, the mark starts at 15. COALESCE turns an empty register's null into 0, as `kods` can't
    // be null.
    for (const Register &r : registers()) {
        // newest first, and emptied from the oldest
        script << QStringLiteral("CREATE INDEX %1_laiks ON %1 (dzests)").arg(r.bin)
               << QStringLiteral("CREATE INDEX %1_kods ON %1 (%2)").arg(r.bin, r.key)
               // every code given so far: those stored and those still named by what refers to them
               << QStringLiteral("INSERT INTO %1 (tabula, kods) SELECT '%2', COALESCE(MAX(k), 0) FROM "
                                 "(SELECT MAX(%3) AS k FROM %2 UNION ALL SELECT MAX(%4) AS k FROM %5) x")
                      .arg(kMarks, r.table, r.key, namingColumn(r), namingTable(r));
    }
    db.executeScript(script);

    // Stays false on a file and on a server with another encoding; there neither `composeTexts`
    // nor the triggers call normalize().
    bool unicodeServer = false;
    if (composesTexts(backend))
        unicodeServer = db.scalar(QStringLiteral("SELECT current_setting('server_encoding')")).toString() == u"UTF8";
    QStringList rules;
    if (!typedColumns(backend)) {
        // the loan rules compare times in one form from now on; rewritten stored times keep their rules quiet meanwhile
        const QStringList loanRules = sqliteLoanRules();
        // The texts of these rules were taken just above and are put back at the end together with
        // the new time rules, so between here and the final script loans are written without them.
        db.executeScript(dropSqliteLoanRules());
        QStringList sets;
        for (const char *c : {"izdosanas_dat", "nodosanas_dat", "termins"}) {
            const QString column = QLatin1String(c);
            // The last condition spares a text that can't be read as a time: it stays as stored
            // instead of being overwritten with null.
            db.execute(QStringLiteral("UPDATE uzskaite SET %1 = %2 WHERE %1 IS NOT %2 AND %2 IS NOT NULL")
                           .arg(column, comparableMomentSql(backend, column)));
        }
        rules << loanRules << untypedTimeRules(backend);
    }
    // Must come before the rules are created: on a file they refuse decomposed texts, and the
    // stored ones should be mended by then.
    composeTexts(db, unicodeServer);
    for (const Register &r : registers())
        rules << (triggersRunFunctions(backend) ? functionRegisterRules(backend, r, unicodeServer)
                                                : fileRegisterRules(backend, r));
    // Loan rules come first in the list, then the time rules, then each register's own; all are
    // created only once the stored data has its final form.
    db.executeScript(rules);
}

} // namespace schema
