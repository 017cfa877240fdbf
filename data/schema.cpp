#include "data/schema.h"

#include "data/backups.h"

#include "data/bookdates.h"
#include "data/identity.h"
#include "data/journalrules.h"
#include "data/loanrules.h"
#include "data/portalrules.h"
#include "data/reservationrules.h"

#include "engine/database.h"
#include "engine/error.h"

#include <QDir>

using engine::Backend;
using namespace engine::dialect;

namespace schema {

namespace {

const QString kVersionTable = QStringLiteral("shemas_versija");
// Keeps two administrators from upgrading one server at once.
constexpr qlonglong kUpgradeLock = 0x62696231; // "bib1"

const QStringList kTables = {
    QStringLiteral("autori"),
    QStringLiteral("personas"),
    QStringLiteral("gramatas"),
    QStringLiteral("uzskaite"),
};

// The reader search's columns.
const QStringList kReaderSearchColumns = {
    QStringLiteral("uzvards"),
    QStringLiteral("vards"),
    QStringLiteral("adrese"),
    QStringLiteral("telefons"),
};

} // namespace

QStringList statements(Backend backend)
{
    QStringList out = {
        QStringLiteral("CREATE TABLE autori (autors_id INTEGER NOT NULL PRIMARY KEY, "
                       "uzvards VARCHAR(50), vards VARCHAR(50))"),
        QStringLiteral("CREATE TABLE personas (persona_id INTEGER NOT NULL PRIMARY KEY, "
                       "uzvards VARCHAR(50), vards VARCHAR(50), adrese VARCHAR(50), telefons VARCHAR(50))"),
        QStringLiteral("CREATE TABLE gramatas (gramata_id INTEGER NOT NULL PRIMARY KEY, nosaukums VARCHAR(50), "
                       "izdosanas_dat SMALLINT, autors_fk INTEGER, irUzvietas BOOLEAN NOT NULL)"),
        // Loans have no key of their own. SQLite keeps a hidden rowid; PostgreSQL
        // gets the same, or reading the loans in order would sort the whole table.
        QStringLiteral("CREATE TABLE uzskaite (persona_fk INTEGER, gramata_fk INTEGER, "
                       "izdosanas_dat TIMESTAMP, nodosanas_dat TIMESTAMP%1)")
            .arg(rowidColumn(backend)),
        // The books' order (author, then key) and the author's books.
        QStringLiteral("CREATE INDEX gramatas_autors ON gramatas (%1, gramata_id)")
            .arg(orderIndexColumn(backend, QStringLiteral("autors_fk"))),
        // The book search compares title and surname as written.
        QStringLiteral("CREATE INDEX gramatas_nosaukums ON gramatas (%1)")
            .arg(indexedExpression(backend, bytewise(backend, QStringLiteral("nosaukums")), QStringLiteral("nosaukums"))),
        QStringLiteral("CREATE INDEX autori_uzvards ON autori (%1)")
            .arg(indexedExpression(backend, bytewise(backend, QStringLiteral("uzvards")), QStringLiteral("uzvards"))),
        QStringLiteral("CREATE INDEX uzskaite_persona ON uzskaite (persona_fk)"),
        QStringLiteral("CREATE INDEX uzskaite_gramata ON uzskaite (gramata_fk)"),
    };
    // The reader search: a folded key for Locate and the filter's equality.
    for (const QString &column : kReaderSearchColumns)
        out << QStringLiteral("CREATE INDEX personas_%1_folded ON personas (%2)")
                   .arg(column, indexedExpression(backend, foldSql(backend, column), column));
    return out;
}

QStringList latvianOrderStatements(Backend backend)
{
    QStringList out;
    for (const QString &column : kReaderSearchColumns)
        out << QStringLiteral("DROP INDEX IF EXISTS personas_%1").arg(column)
            << QStringLiteral("CREATE INDEX IF NOT EXISTS personas_%1_order ON personas (%2)")
                   .arg(column, indexedExpression(backend, orderKeySql(backend, column), column));
    return out;
}

bool hasLatvianOrder(engine::Database &db)
{
    const QString sql = indexExistsSql(db.backend());
    for (const QString &column : kReaderSearchColumns)
        if (db.select(sql, {QStringLiteral("personas_%1_order").arg(column)}).rows.isEmpty())
            return false;
    return true;
}

bool isEmpty(engine::Database &db)
{
    for (const QString &table : kTables) {
        if (db.hasTable(table))
            return false;
    }
    return true;
}

const QList<Step> &steps()
{
    static const QList<Step> all = {
        // The reader search in Latvian alphabetical order in place of the code
        // point indexes (about half a minute at a million readers); a registry
        // that already has these indexes only gets its version recorded.
        {2, QStringLiteral("lasītāju meklēšanas indeksi latviešu alfabēta secībā"),
         [](engine::Database &db) { db.executeScript(latvianOrderStatements(db.backend())); }},
        // A server tells every desk of each change, by any program (a local
        // file's data version tells without any change of the schema).
        {3, QStringLiteral("paziņojumi citām darba vietām par izmaiņām"),
         [](engine::Database &db) { db.executeScript(engine::Database::changeNoticeStatements(db.backend(), kTables)); }},
        // Lending: the database keeps its rules, whichever desk or tool writes.
        {4, QStringLiteral("izsniegšanas noteikumi, termiņi un bibliotēkas iestatījumi"), addLoanRules},
        // The lending desk finds a book by the start of its title, whatever its
        // case: without this index a start that no title has reads every book.
        {5, QStringLiteral("grāmatu meklēšana pēc nosaukuma sākuma"),
         [](engine::Database &db) {
             db.executeScript(
                 {QStringLiteral("CREATE INDEX gramatas_nosaukums_folded ON gramatas (%1)")
                      .arg(indexedExpression(db.backend(), foldSql(db.backend(), QStringLiteral("nosaukums")),
                                             QStringLiteral("nosaukums")))});
         }},
        // The reader search's equality filter lists its readers in key order:
        // PostgreSQL finds them in that order only when the key is in the
        // folded index (SQLite's indexes end with the row's key already).
        {6, QStringLiteral("lasītāju meklēšana pēc precīzas vērtības koda secībā"),
         [](engine::Database &db) {
             if (!searchIndexesNeedKey(db.backend()))
                 return;
             QStringList script;
             for (const QString &column : kReaderSearchColumns)
                 script << QStringLiteral("CREATE INDEX personas_%1_folded_key ON personas (%2, persona_id)")
                               .arg(column, indexedExpression(db.backend(), foldSql(db.backend(), column), column))
                        << QStringLiteral("DROP INDEX personas_%1_folded").arg(column);
             // the planner's statistics of a folded text belong to its index
             script << QStringLiteral("ANALYZE personas");
             db.executeScript(script);
         }},
        // A reader's open loans: listed on every change of reader and counted
        // by every loan against the limit. A reader's history index walks
        // every loan the reader ever had, and PostgreSQL mixed it with the
        // index of all open loans (a millisecond and more per loan).
        {7, QStringLiteral("lasītāja neatdoto grāmatu indekss"),
         [](engine::Database &db) {
             db.executeScript({QStringLiteral("CREATE INDEX uzskaite_lasitaja_neatdotas ON uzskaite (persona_fk, gramata_fk) "
                                              "WHERE nodosanas_dat IS NULL")});
         }},
        // The reader search lists the readers from the typed text on in key
        // order: PostgreSQL walked the key's index folding each reader's text
        // (about 2 us a reader, 7,000 readers for "zv" at a million); with the
        // folded texts beside the key it compares them in the index. One
        // index for the four columns: four cost an import twice as much time.
        // SQLite's walk stops at the rows it shows and stays as it is.
        {8, QStringLiteral("lasītāju meklēšana no ierakstītā teksta koda secībā"),
         [](engine::Database &db) {
             if (!searchIndexesNeedKey(db.backend()))
                 return;
             QStringList keys;
             for (const QString &column : kReaderSearchColumns)
                 keys << indexedExpression(db.backend(), orderKeySql(db.backend(), column), column);
             db.executeScript({QStringLiteral("CREATE INDEX personas_key_search_order ON personas (persona_id, %1)")
                                   .arg(keys.join(QStringLiteral(", "))),
                               QStringLiteral("ANALYZE personas")});
         }},
        // A code names one record forever; what is deleted waits in a bin; one
        // form for times and texts, whoever writes them.
        {9, QStringLiteral("ierakstu kodi, dzēsto ierakstu atkritne, vienota datumu un tekstu forma"), addIdentityRules},
        // The library's name and address head what is printed; a renewal
        // that leaves the due date where it was is not counted.
        {10, QStringLiteral("bibliotēkas nosaukums un adrese, termiņa pagarināšanas noteikums"),
         addLibraryAndRenewalRule},
        // The labels of the books added since a day: the registry notes when
        // each book comes, whoever adds it; books already there stay unknown.
        {11, QStringLiteral("grāmatu pievienošanas datumi"), addBookDates},
        // Reservations: a queue per book and per work, the hold shelf, and
        // the lending and renewal rules that respect them.
        {12, QStringLiteral("rezervācijas un rezervēto grāmatu plaukts"), addReservations},
        // Who changed what, by any tool; returned loans that may lose their
        // reader after the months the library keeps reading history.
        {13, QStringLiteral("izmaiņu žurnāls un lasītāju privātums"), addJournalAndPrivacy},
        // A server's journal writes an import's new rows a statement at a time;
        // anonymising finds the old loans without reading every loan.
        {14, QStringLiteral("ātrāks izmaiņu žurnāls un vēstures anonimizēšana"), speedUpJournalAndHistory},
        // Readers' PINs for the public catalogue, and on a server the only
        // ways the catalogue's login reaches a reader's data.
        {15, QStringLiteral("lasītāju PIN un kataloga lasītāja lapa"), portal::addReaderPortal},
    };
    return all;
}

int currentVersion(const QList<Step> &steps)
{
    return steps.isEmpty() ? 1 : steps.last().to;
}

int version(engine::Database &db)
{
    if (!db.hasTable(kVersionTable))
        return 1;
    const QVariant recorded = db.scalar(QStringLiteral("SELECT MAX(versija) FROM %1").arg(kVersionTable));
    bool ok = false;
    const int v = recorded.toInt(&ok);
    if (!ok || v < 1)
        throw engine::Error(QStringLiteral("Reģistra shēmas versija nav nolasāma: tabulā %1 nav derīgas versijas.")
                                .arg(kVersionTable));
    return v;
}

namespace {

engine::Error newerThanProgram(engine::Database &db, int found, int known)
{
    return engine::Error(QStringLiteral("Reģistrs %1 ir jaunākas versijas (%2), nekā šī programma pazīst (%3). "
                                        "Tas jāatver ar jaunāku programmas versiju; reģistrs nav mainīts.")
                             .arg(db.description())
                             .arg(found)
                             .arg(known));
}

void runSteps(engine::Database &db, int from, const Progress &progress, const QList<Step> &steps)
{
    // "does not exist, skipping" and the like are for nobody: the driver would print them in English
    if (const QStringList quiet = quietSchemaNotices(db.backend()); !quiet.isEmpty())
        db.executeScript(quiet);
    for (const Step &step : steps) {
        if (step.to <= from)
            continue;
        if (progress)
            progress(QStringLiteral("Reģistrs tiek atjaunināts uz versiju %1: %2. Lūdzu, uzgaidiet…")
                         .arg(step.to)
                         .arg(step.what));
        step.run(db);
    }
}

void record(engine::Database &db, int from, int to)
{
    if (from == 1 && !db.hasTable(kVersionTable)) {
        db.executeScript({QStringLiteral("CREATE TABLE %1 (versija INTEGER NOT NULL)").arg(kVersionTable)});
        db.execute(QStringLiteral("INSERT INTO %1 (versija) VALUES (?)").arg(kVersionTable), {to});
    } else {
        db.execute(QStringLiteral("UPDATE %1 SET versija = ?").arg(kVersionTable), {to});
    }
}

} // namespace

void create(engine::Database &db)
{
    engine::Transaction transaction(db);
    db.executeScript(statements(db.backend()));
    runSteps(db, 1, {}, steps());
    record(db, 1, currentVersion());
    transaction.commit();
    db.forgetSchema();
}

void upgrade(engine::Database &db, const Progress &progress, const QList<Step> &steps)
{
    const int target = currentVersion(steps);
    {
        engine::Transaction transaction(db, engine::Transaction::Lock::Now);
        if (const QString lock = transactionLockSql(db.backend()); !lock.isEmpty())
            db.scalar(lock, {kUpgradeLock});
        // read again under the lock: another desk may have upgraded meanwhile
        db.forgetSchema();
        const int from = version(db);
        if (from > target)
            throw newerThanProgram(db, from, target);
        if (from == target)
            return;
        runSteps(db, from, progress, steps);
        record(db, from, target);
        transaction.commit();
    }
    db.forgetSchema();
}

QString backupAndUpgrade(engine::Database &db, const Progress &progress, const QList<Step> &steps)
{
    const int from = version(db);
    const int target = currentVersion(steps);
    if (from > target)
        throw newerThanProgram(db, from, target);
    if (from == target)
        return {};
    QString copy;
    // a local file is copied first; a server's copies are its administrator's
    if (!db.sqlitePath().isEmpty()) {
        if (progress)
            progress(QStringLiteral("Pirms reģistra atjaunināšanas tiek veidota tā rezerves kopija. Lūdzu, uzgaidiet…"));
        try {
            copy = db.backupCopy(QStringLiteral("v%1").arg(from));
            // every attempt leaves a copy of the whole registry: the newest few are enough
            backups::rotateUpgradeCopies(db.sqlitePath());
        } catch (const engine::Error &e) {
            throw engine::Error(QStringLiteral("Reģistru vajag atjaunināt no versijas %1 uz %2, bet pirms tam "
                                               "neizdevās izveidot tā rezerves kopiju. Reģistrs nav mainīts.\n%3")
                                    .arg(from)
                                    .arg(target)
                                    .arg(e.message()),
                                e.kind(), e.details());
        }
    }
    try {
        upgrade(db, progress, steps);
    } catch (const engine::Error &e) {
        const QString kept = copy.isEmpty() ? QString()
                                            : QStringLiteral(" Rezerves kopija: %1.").arg(QDir::toNativeSeparators(copy));
        throw engine::Error(QStringLiteral("Reģistru neizdevās atjaunināt no versijas %1 uz %2; tas nav mainīts.%3\n%4")
                                .arg(from)
                                .arg(target)
                                .arg(kept, e.message()),
                            e.kind(), e.details());
    }
    return copy;
}

void prepare(engine::Database &db, const Progress &progress, const QList<Step> &steps)
{
    const bool server = db.sqlitePath().isEmpty();
    if (isEmpty(db)) {
        // a shared server's schema is the administrator's to make, not a workstation's
        if (server)
            throw engine::Error(QStringLiteral("Datubāzē %1 vēl nav reģistra tabulu. Administrators tās izveido ar "
                                               "komandu «biblioteka-admin --create-schema».")
                                    .arg(db.description()));
        create(db);
        return;
    }
    const int found = version(db);
    const int target = currentVersion(steps);
    if (found > target)
        throw newerThanProgram(db, found, target);
    if (found == target)
        return;
    if (server)
        throw engine::Error(QStringLiteral("Reģistrs %1 ir vecākas versijas (%2), nekā vajag šai programmai (%3). "
                                           "Administrators to atjaunina ar komandu «biblioteka-admin --upgrade»; "
                                           "šī darba vieta servera reģistru nemaina.")
                                .arg(db.description())
                                .arg(found)
                                .arg(target));
    backupAndUpgrade(db, progress, steps);
}

} // namespace schema
