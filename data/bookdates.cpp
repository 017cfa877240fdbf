/*
 * Builds the SQL that records when each book was added, in one form for databases whose triggers
 * hold statements and another for those whose triggers run functions. addBookDates() creates the
 * table, fills in the books waiting in the bin and installs the triggers; from then on the
 * database fills the table itself. A row may hold a date or a null, and a book may have no row at
 * all. An insert into gramatas never overwrites an existing row, and the rest depends on that: it
 * is how a book put back keeps its date or stays undated.
 */
#include "data/bookdates.h"

#include "data/identity.h"
#include "data/loanrules.h"

#include "engine/database.h"

using engine::Backend;
using namespace engine::dialect;

namespace schema {

namespace {

// Also the start of the names of the index and of the triggers on this table.
const QString kTable = QStringLiteral("gramatu_pievienosana");
const QString kBadTime = QStringLiteral(
    "Grāmatas pievienošanas laiks nav derīgs datums un laiks (jābūt, piemēram, 2026-03-11 10:00:00).");

QStringList triggerRules(Backend backend)
{
    const QString now = nowSql(backend);
    // True when a stored time is not yet in its comparable form. It guards both mending triggers,
    // so a time already in that form is not written again.
    const QString odd = differsSql(backend, QStringLiteral("NEW.pievienota"),
                                   comparableMomentSql(backend, QStringLiteral("NEW.pievienota")));
    const QString mend = QStringLiteral("UPDATE %1 SET pievienota = %2 WHERE gramata_fk = NEW.gramata_fk;")
                             .arg(kTable, comparableMomentSql(backend, QStringLiteral("pievienota")));
    // a row already there is a book put back from the bin: its date stays
    const QString added = QStringLiteral("INSERT INTO %1 (gramata_fk, pievienota) SELECT %2.gramata_id, %3 "
                                         "WHERE NOT EXISTS (SELECT 1 FROM %1 WHERE gramata_fk = %2.gramata_id);");
    // Inserting a book dates it now; deleting one leaves a null row if it had none. When a code
    // changes, the row under the new code is removed first, as the primary key would refuse the
    // move: if book 7 becomes 12 while a binned book's row 12 is still there, that row goes and
    // row 7 becomes 12.
    QStringList out = {
        QStringLiteral("CREATE TRIGGER gramatas_pievienota AFTER INSERT ON gramatas BEGIN %1 END")
            .arg(added.arg(kTable, QStringLiteral("NEW"), now)),
        QStringLiteral("CREATE TRIGGER gramatas_pievienota_dzesta AFTER DELETE ON gramatas BEGIN %1 END")
            .arg(added.arg(kTable, QStringLiteral("OLD"), QStringLiteral("NULL"))),
        QStringLiteral("CREATE TRIGGER gramatas_pievienota_kods AFTER UPDATE OF gramata_id ON gramatas "
                       "WHEN NEW.gramata_id IS NOT OLD.gramata_id BEGIN "
                       "DELETE FROM %1 WHERE gramata_fk = NEW.gramata_id; "
                       "UPDATE %1 SET gramata_fk = NEW.gramata_id WHERE gramata_fk = OLD.gramata_id; END")
            .arg(kTable),
    };
    // other tools' ISO forms in the registry's one form, as the loans' times
    const QString bad = badTimeSql(QStringLiteral("NEW.pievienota"));
    // On update a bad time is refused only if it differs from the old one, so a statement that
    // writes the same value back still passes.
    out << refusingTrigger(backend, kTable + QStringLiteral("_laiks"), QStringLiteral("INSERT"), kTable, bad, kBadTime)
        << refusingTrigger(backend, kTable + QStringLiteral("_laiks_maina"), QStringLiteral("UPDATE OF pievienota"),
                           kTable,
                           differsSql(backend, QStringLiteral("NEW.pievienota"), QStringLiteral("OLD.pievienota"))
                               + QStringLiteral(" AND ") + bad,
                           kBadTime)
        << QStringLiteral("CREATE TRIGGER %1_laika_forma AFTER INSERT ON %1 WHEN %2 BEGIN %3 END").arg(kTable, odd, mend)
        << QStringLiteral("CREATE TRIGGER %1_laika_forma_maina AFTER UPDATE OF pievienota ON %1 WHEN %2 BEGIN %3 END")
               .arg(kTable, odd, mend);
    return out;
}

QStringList functionRules(Backend backend)
{
    // once per statement: an import of many books adds one statement, not one a book
    const auto added = [](const QString &trigger, const QString &op, const QString &rows, const QString &when) {
        // The function comes before the trigger that names it. Both get the transition table's
        // name from `rows`, so they can't drift apart, and ON CONFLICT does the work of NOT EXISTS
        // in the other form.
        return QStringList{
            QStringLiteral("CREATE OR REPLACE FUNCTION %1() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                           "INSERT INTO %2 (gramata_fk, pievienota) SELECT gramata_id, %3 FROM %4 "
                           "ON CONFLICT (gramata_fk) DO NOTHING; RETURN NULL; END $$")
                .arg(trigger, kTable, when, rows),
            QStringLiteral("CREATE TRIGGER %1 AFTER %2 ON gramatas REFERENCING %3 TABLE AS %4 "
                           "FOR EACH STATEMENT EXECUTE FUNCTION %1()")
                .arg(trigger, op, op == u"INSERT" ? QStringLiteral("NEW") : QStringLiteral("OLD"), rows),
        };
    };
    QStringList out = added(QStringLiteral("gramatas_pievienota"), QStringLiteral("INSERT"),
                            QStringLiteral("pievienotas"), nowSql(backend));
    // A deletion offers a null date, which lands only where the book has no row. The change of
    // code runs for each row instead, because it needs a book's old and new code together.
    out << added(QStringLiteral("gramatas_pievienota_dzesta"), QStringLiteral("DELETE"), QStringLiteral("dzestas"),
                 QStringLiteral("NULL"))
        << QStringLiteral(
               "CREATE OR REPLACE FUNCTION gramatas_pievienota_kods() RETURNS trigger LANGUAGE plpgsql AS $$ "
               "BEGIN DELETE FROM %1 WHERE gramata_fk = NEW.gramata_id; "
               "UPDATE %1 SET gramata_fk = NEW.gramata_id WHERE gramata_fk = OLD.gramata_id; "
               "RETURN NULL; END $$")
               .arg(kTable)
        << QStringLiteral("CREATE TRIGGER gramatas_pievienota_kods AFTER UPDATE OF gramata_id ON gramatas FOR EACH ROW "
                          "WHEN (NEW.gramata_id IS DISTINCT FROM OLD.gramata_id) "
                          "EXECUTE FUNCTION gramatas_pievienota_kods()");
    return out;
}

} // namespace

QString bookDatesTable()
{
    return kTable;
}

void addBookDates(engine::Database &db)
{
    const Backend backend = db.backend();
    // The table comes first, as all the rest refers to it. Without the rows for binned books,
    // putting one back would fire the insert trigger and date it today. DISTINCT is needed because
    // a book deleted twice has two entries but may have only one row here.
    QStringList script = {
        QStringLiteral("CREATE TABLE %1 (gramata_fk INTEGER NOT NULL PRIMARY KEY, pievienota TIMESTAMP)").arg(kTable),
        // the books added since a day, from that day on
        QStringLiteral("CREATE INDEX %1_laiks ON %1 (pievienota)").arg(kTable),
        // books waiting in the bin are as unknown as those in the registry: put back, they stay so
        QStringLiteral("INSERT INTO %1 (gramata_fk) SELECT DISTINCT b.gramata_id FROM %2 b "
                       "WHERE NOT EXISTS (SELECT 1 FROM gramatas g WHERE g.gramata_id = b.gramata_id)")
            .arg(kTable, registerOf(QStringLiteral("gramatas")).bin),
    };
    // a file's column holds any text: its triggers check and mend the times;
    // a server's statement trigger adds an import's books at once
    script << (triggersRunFunctions(backend) ? functionRules(backend) : triggerRules(backend));
    db.executeScript(script);
}

QString forgottenBookDatesSql(const QString &older)
{
    const QString bin = registerOf(QStringLiteral("gramatas")).bin;
    // A date goes when its book has an old entry, is not in the registry and has no younger entry.
    // A book binned in January and again in June keeps its date when only the January entry is
    // old. Once the old entries are gone the first subquery finds nothing, so the order of the two
    // deletions matters.
    return QStringLiteral("DELETE FROM %1 WHERE gramata_fk IN (SELECT gramata_id FROM %2 WHERE %3) "
                          "AND NOT EXISTS (SELECT 1 FROM gramatas g WHERE g.gramata_id = %1.gramata_fk) "
                          "AND NOT EXISTS (SELECT 1 FROM %2 d WHERE d.gramata_id = %1.gramata_fk AND NOT (%3))")
        .arg(kTable, bin, older);
}

} // namespace schema
