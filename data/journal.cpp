/*
 * Reads change journal rows back into Entry values and turns their tables, operations, fields and
 * values into Latvian text. The record, reader and day queries each hand a condition and an order
 * to one shared function, which runs the SELECT and unpacks the JSON of changed fields. For
 * display, changesText joins an entry's changes into one line, taking labels from fieldText and
 * values from valueText. Only nameDesk affects what gets written: on a SQLite file it sets up a
 * trigger that signs new entries with the user and computer names.
 */
#include "data/journal.h"

#include "data/journalrules.h"
#include "data/loans.h"

#include "engine/database.h"
#include "engine/dialect.h"
#include "engine/field.h"

#include <QHash>
#include <QSysInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <pwd.h>
#include <unistd.h>

using engine::Backend;

namespace journal {

namespace {

// The order is fixed: entries() reads these nine columns by position, 0 to 8, so a column added or
// moved here must move there too.
const QString kColumns = QStringLiteral("ieraksts_id, laiks, tabula, kods, darbiba, persona, izmainas, darbinieks, galds");

// `where` and `order` go into the SQL as they stand, so callers pass fixed text and put values in
// `params`, one for each `?`.
QList<Entry> entries(engine::Database &db, const QString &where, const QVariantList &params, const QString &order,
                     int limit)
{
    QVariantList bound = params;
    // The limit's `?` is the last in the statement, so its value must be bound after those of the
    // condition.
    bound << limit;
    QList<Entry> out;
    for (const QVariantList &row : db.select(QStringLiteral("SELECT %1 FROM %2 WHERE %3 ORDER BY %4 LIMIT ?")
                                                 .arg(kColumns, schema::kJournal, where, order),
                                             bound)
                                       .rows) {
        Entry e;
        e.id = row.value(0).toLongLong();
        e.when = loans::toDateTime(row.value(1));
        e.table = row.value(2).toString();
        // Kept as a variant so that a null code, as an anonymisation has, stays distinct from code
        // 0.
        e.code = row.value(3);
        e.operation = row.value(4).toString();
        e.reader = row.value(5);
        // Text that is not a JSON object gives an empty one, so the entry is still listed, without
        // changes. QJsonObject iterates by key, so changes come sorted by field name, not in the
        // table's column order.
        const QJsonObject fields = QJsonDocument::fromJson(row.value(6).toString().toUtf8()).object();
        for (auto it = fields.begin(); it != fields.end(); ++it) {
            const QJsonArray pair = it.value().toArray();
            // an anonymisation, and a server's new author, book or reader,
            // note plain values, not pairs
            if (it.value().isArray())
                e.changes << Change{it.key(), pair.at(0).toVariant(), pair.at(1).toVariant()};
            else
                e.changes << Change{it.key(), {}, it.value().toVariant()};
        }
        e.staff = row.value(7).toString();
        e.desk = row.value(8).toString();
        out << e;
    }
    return out;
}

// Guillemets mark stored text only. «Vecais» comes back from valueText unchanged and is quoted; a
// moment comes back reformatted, so it differs from the raw string and stays bare, as do numbers
// and jā/nē.
QString quoted(const QVariant &value)
{
    const QString text = valueText(value);
    return value.typeId() == QMetaType::QString && text == value.toString() ? QStringLiteral("«%1»").arg(text) : text;
}

} // namespace

QList<Entry> ofRecord(engine::Database &db, const QString &table, qlonglong code, int limit)
{
    // The journal stores table names in lower case. Ordering by the generated id rather than by
    // time keeps entries of the same moment in a definite order.
    return entries(db, QStringLiteral("tabula = ? AND kods = ?"), {table.toLower(), code},
                   QStringLiteral("ieraksts_id DESC"), limit);
}

QList<Entry> ofReader(engine::Database &db, qlonglong reader, int limit)
{
    // Anonymising sets persona to NULL in loan entries, so those no longer turn up here.
    return entries(db, QStringLiteral("persona = ?"), {reader}, QStringLiteral("ieraksts_id DESC"), limit);
}

// Pages through a day by id: pass 0 first, then the last id received. With 1200 entries and a
// limit of 500, three calls give 500, 500 and 200. The day runs from its start up to, not
// including, the next day's start, which also fits the 23 and 25 hour days of a clock change.
QList<Entry> ofDay(engine::Database &db, const QDate &day, qlonglong after, int limit)
{
    return entries(db, QStringLiteral("laiks >= ? AND laiks < ? AND ieraksts_id > ?"),
                   {loans::storedText(day.startOfDay()), loans::storedText(day.addDays(1).startOfDay()), after},
                   QStringLiteral("ieraksts_id"), limit);
}

// Uses the same day bounds as ofDay() but no `after` or limit, so it counts the whole day whatever
// page is shown. Change the bounds in both together.
int countOfDay(engine::Database &db, const QDate &day)
{
    return db
        .scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE laiks >= ? AND laiks < ?").arg(schema::kJournal),
                {loans::storedText(day.startOfDay()), loans::storedText(day.addDays(1).startOfDay())})
        .toInt();
}

QString tableText(const QString &table)
{
    static const QHash<QString, QString> names = {
        {QStringLiteral("autori"), QStringLiteral("Autori")},
        {QStringLiteral("gramatas"), QStringLiteral("Grāmatas")},
        {QStringLiteral("personas"), QStringLiteral("Lasītāji")},
        {QStringLiteral("uzskaite"), QStringLiteral("Aizdevumi")},
        {QStringLiteral("rezervacijas"), QStringLiteral("Rezervācijas")},
        {QStringLiteral("iestatijumi"), QStringLiteral("Iestatījumi")},
    };
    // A table without a label is shown under the name given.
    return names.value(table.toLower(), table);
}

QString operationText(const QString &operation)
{
    static const QHash<QString, QString> names = {
        {schema::kInserted, QStringLiteral("pievienots")},
        {schema::kUpdated, QStringLiteral("mainīts")},
        {schema::kDeleted, QStringLiteral("dzēsts")},
        {schema::kAnonymised, QStringLiteral("anonimizēts")},
    };
    return names.value(operation, operation);
}

QString fieldText(const QString &table, const QString &field)
{
    // fields named alike in several tables, then each table's own
    static const QHash<QString, QString> common = {
        {QStringLiteral("uzvards"), QStringLiteral("Uzvārds")},
        {QStringLiteral("vards"), QStringLiteral("Vārds")},
        {QStringLiteral("adrese"), QStringLiteral("Adrese")},
        {QStringLiteral("telefons"), QStringLiteral("Telefons")},
        {QStringLiteral("nosaukums"), QStringLiteral("Nosaukums")},
        {QStringLiteral("autors_fk"), QStringLiteral("Autors")},
        {QStringLiteral("persona_fk"), QStringLiteral("Lasītājs")},
        {QStringLiteral("gramata_fk"), QStringLiteral("Grāmata")},
        {QStringLiteral("autors_id"), QStringLiteral("Kods")},
        {QStringLiteral("gramata_id"), QStringLiteral("Kods")},
        {QStringLiteral("persona_id"), QStringLiteral("Kods")},
        {QStringLiteral("iruzvietas"), QStringLiteral("Uz vietas")},
        {QStringLiteral("pievienota"), QStringLiteral("Pievienota")},
        {QStringLiteral("termins"), QStringLiteral("Termiņš")},
        {QStringLiteral("pagarinats"), QStringLiteral("Pagarināta (reizes)")},
        {QStringLiteral("nodosanas_dat"), QStringLiteral("Atdota")},
        {QStringLiteral("izveidota"), QStringLiteral("Pieteikta")},
        {QStringLiteral("stavoklis"), QStringLiteral("Stāvoklis")},
        {QStringLiteral("plaukta_gramata_fk"), QStringLiteral("Plauktā grāmata")},
        {QStringLiteral("plaukta_lidz"), QStringLiteral("Plauktā līdz")},
        {QStringLiteral("beigusies"), QStringLiteral("Beigusies")},
        {QStringLiteral("aizdevuma_dienas"), QStringLiteral("Aizdevuma termiņš (dienas)")},
        {QStringLiteral("pagarinajuma_dienas"), QStringLiteral("Pagarinājuma termiņš (dienas)")},
        {QStringLiteral("pagarinajumu_skaits"), QStringLiteral("Pagarinājumu skaits")},
        {QStringLiteral("aizdevumu_skaits"), QStringLiteral("Grāmatu skaits lasītājam")},
        {QStringLiteral("atkritnes_dienas"), QStringLiteral("Dzēsto ierakstu glabāšana (dienas)")},
        {QStringLiteral("bibliotekas_nosaukums"), QStringLiteral("Bibliotēkas nosaukums")},
        {QStringLiteral("bibliotekas_adrese"), QStringLiteral("Bibliotēkas adrese")},
        {QStringLiteral("rezervaciju_skaits"), QStringLiteral("Rezervāciju skaits")},
        {QStringLiteral("rezervacijas_dienas"), QStringLiteral("Rezervācijas glabāšana plauktā (dienas)")},
        {QStringLiteral("vestures_menesi"), QStringLiteral("Lasīšanas vēstures glabāšana (mēneši)")},
        {QStringLiteral("lidz"), QStringLiteral("Atdoti pirms")},
        {QStringLiteral("skaits"), QStringLiteral("Aizdevumu skaits")},
    };
    const QString f = field.toLower();
    // One column name with two meanings: a loan's date of issue in uzskaite, a year of publication
    // elsewhere. It is settled before the shared labels, which know nothing of the table.
    if (f == u"izdosanas_dat")
        return table.toLower() == u"uzskaite" ? QStringLiteral("Izsniegta") : QStringLiteral("Izdošanas gads");
    return common.value(f, field);
}

QString valueText(const QVariant &value)
{
    // Covers JSON null too, which is how a pair notes a missing old or new value.
    if (value.isNull() || !value.isValid())
        return QStringLiteral("—");
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("jā") : QStringLiteral("nē");
    if (value.typeId() == QMetaType::QString) {
        // Anchored at the start only, so seconds or fractions may follow. A date without a time
        // does not match and is shown as stored.
        static const QRegularExpression moment(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}[ T]\\d{2}:\\d{2}"));
        const QString text = value.toString();
        if (moment.match(text).hasMatch()) {
            // PostgreSQL's JSON puts a T between date and time; it becomes a space before parsing.
            // If the result is no valid moment, the text is returned untouched.
            const QDateTime at = loans::toDateTime(QString(text).replace(u'T', u' '));
            if (at.isValid())
                return engine::shownMoment(at);
        }
        return text;
    }
    // Whole doubles print as integers: 14.0 equals its integer form and gives 14, while 2.5 does
    // not and falls through to the plain conversion.
    if (value.typeId() == QMetaType::Double && value.toDouble() == double(value.toLongLong()))
        return QString::number(value.toLongLong());
    return value.toString();
}

QString changesText(const Entry &entry)
{
    QStringList parts;
    for (const Change &c : entry.changes) {
        const QString name = fieldText(entry.table, c.field);
        // This flag may be stored as a number, which valueText would show as 1 or 0; it is made a
        // boolean first, so a change from 1 to 0 reads "Uz vietas: jā → nē". Null is left out of
        // that, since it would turn into "nē" instead of "—".
        const bool flag = c.field.compare(QStringLiteral("iruzvietas"), Qt::CaseInsensitive) == 0;
        const auto shown = [&](const QVariant &v) {
            return flag && !v.isNull() ? valueText(QVariant(v.toBool())) : quoted(v);
        };
        // Added and anonymised entries carry their values in `after`, deleted ones in `before`;
        // showing both sides would only add a dash.
        if (entry.operation == schema::kInserted || entry.operation == schema::kAnonymised)
            parts << QStringLiteral("%1: %2").arg(name, shown(c.after));
        else if (entry.operation == schema::kDeleted)
            parts << QStringLiteral("%1: %2").arg(name, shown(c.before));
        else
            parts << QStringLiteral("%1: %2 → %3").arg(name, shown(c.before), shown(c.after));
    }
    return parts.join(QStringLiteral("; "));
}

QString staffText(const Entry &entry)
{
    return entry.staff.isEmpty() ? QStringLiteral("cits rīks") : entry.staff;
}

QString systemStaff()
{
    // getpwuid returns storage that a later call may overwrite, so the name is copied at once. It
    // gives null for a user id without an account entry; the USER variable then serves, and may be
    // empty.
    if (const passwd *pw = ::getpwuid(::getuid()); pw && pw->pw_name)
        return QString::fromLocal8Bit(pw->pw_name);
    return qEnvironmentVariable("USER");
}

QString deskName()
{
    return QSysInfo::machineHostName();
}

void nameDesk(engine::Database &db)
{
    // The trigger needs the journal table to exist, so a file without one is left alone.
    if (db.backend() != Backend::SQLite || !db.hasTable(schema::kJournal))
        return;
    using engine::dialect::textLiteral;
    // A temporary trigger belongs to one connection, so each desk signs only its own entries. The
    // registry's triggers insert with both names NULL, and this fills them in straight after, the
    // one time the journal's update rule allows it. The names are written in as literals because a
    // trigger body cannot hold bound parameters. IF NOT EXISTS makes a repeat harmless but also
    // keeps the names of the first one.
    db.setSessionSetup({QStringLiteral("CREATE TEMP TRIGGER IF NOT EXISTS izmainu_zurnals_darba_vieta AFTER INSERT ON "
                                       "main.%1 BEGIN UPDATE %1 SET darbinieks = %2, galds = %3 "
                                       "WHERE ieraksts_id = NEW.ieraksts_id; END")
                            .arg(schema::kJournal, textLiteral(systemStaff()), textLiteral(deskName()))});
}

} // namespace journal
