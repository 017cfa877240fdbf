/*
 * Lists the deleted records of a register, puts one back and clears out old ones, with the same
 * code for authors, readers and books. schema::registerOf supplies the tables, key and columns,
 * and wordsOf the Latvian wording. list() only sets up a query. putBack() and emptyOlderThan()
 * each write inside one transaction and tell the datasets after the commit, so a refusal thrown
 * halfway leaves nothing committed and nothing announced. The entry key that list() selects as
 * dzests_id is the one putBack() takes.
 */
#include "data/person.h"
#include "data/bin.h"

#include "data/bookdates.h"
#include "data/counted.h"
#include "data/identity.h"

#include "engine/database.h"
#include "engine/error.h"
#include "engine/query.h"

using engine::Error;
using engine::FieldType;

namespace bin {

namespace {

// How the texts name a register's record.
struct Words
{
    // Compared with schema::registerOf(...).table, so it must be spelled as the schema spells it.
    QString table;
    QString one;    // nominative: "Autors"
    QString whom;   // accusative: "Autoru"
    QString window; // where the record shows again
    // Picks "atjaunota" and "tā" over "atjaunots" and "tas" in putBack's notice; the gender is
    // that of `one`.
    bool feminine;
};

// The list is static, so the returned reference stays good after the call. A register missing here
// makes putBack() throw before it has opened its transaction.
const Words &wordsOf(const QString &table)
{
    static const QList<Words> all = {
        {QStringLiteral("autori"), QStringLiteral("Autors"), QStringLiteral("Autoru"), QStringLiteral("Autori"), false},
        {QStringLiteral("personas"), QStringLiteral("Lasītājs"), QStringLiteral("Lasītāju"), QStringLiteral("Personas"), false},
        {QStringLiteral("gramatas"), QStringLiteral("Grāmata"), QStringLiteral("Grāmatu"), QStringLiteral("Grāmatas"), true},
    };
    const QString name = schema::registerOf(table).table;
    for (const Words &w : all)
        if (w.table == name)
            return w;
    throw Error(QStringLiteral("Tabula «%1» nav reģistrs ar kodiem.").arg(table));
}

// A record as the texts name it: a person by name, a book by title.
QString recordName(const schema::Register &r, const QVariantList &values)
{
    // values: key, then the register's columns
    return r.table == u"gramatas" ? values.value(1).toString().trimmed() : person::name(values.value(1), values.value(2));
}

// Sets the kind that marks a rule saying no, apart from the Deleted kind putBack() uses when the
// entry itself is gone.
Error refused(const QString &text)
{
    return Error(text, Error::Kind::Refused);
}

// Refuses a book whose author is not in the registry, naming him from the bin when he is there.
void requireAuthor(engine::Database &db, const QString &title, const QVariant &author)
{
    // A book with no author passes without a query; the registry is asked only when there is a
    // code to look up.
    if (author.isNull() || !db.select(QStringLiteral("SELECT 1 FROM autori WHERE autors_id = ?"), {author}).rows.isEmpty())
        return;
    // One author code can be in the bin several times. The latest deletion gives the name, and of
    // two entries deleted at the same moment, say 4 and 9, the higher key 9 wins.
    const auto binned = db.select(QStringLiteral("SELECT uzvards, vards FROM autori_dzestie WHERE autors_id = ? "
                                                 "ORDER BY dzests DESC, dzests_id DESC LIMIT 1"),
                                  {author})
                            .rows;
    if (binned.isEmpty())
        throw refused(QStringLiteral("Grāmatu «%1» nevar atjaunot: tās autora (kods %2) nav ne reģistrā, ne atkritnē.")
                          .arg(title, author.toString()));
    throw refused(QStringLiteral("Vispirms jāatjauno grāmatas autors «%1» (kods %2): viņš ir atkritnē, sarakstā «Autori».")
                      .arg(person::name(binned.first().value(0), binned.first().value(1)), author.toString()));
}

} // namespace

void list(engine::Query &query, const QString &table)
{
    const schema::Register &r = schema::registerOf(table);
    // Checked before the query is touched: fields declared earlier would stand among those added
    // below and no longer fit the SELECT.
    if (query.fieldCount() != 0)
        throw Error(QStringLiteral("Vaicājumam «%1» jau ir lauki.").arg(query.objectName()));
    // no key field: a key would page the rows in its own rising order; the
    // text's order walks the deletion time's index from the newest, and the
    // bin's own key keeps entries deleted at one moment in order
    const QString order = QStringLiteral("ORDER BY b.dzests DESC, b.dzests_id DESC");
    const auto text = [&query](const QString &name, int size, const QString &title, int width) {
        query.addField(name, FieldType::String, size).setDisplayLabel(title).setDisplayWidth(width);
    };
    // Has no title because shownFields() leaves it out, yet it must be selected: it identifies the
    // entry when one record was deleted more than once.
    query.addField(QStringLiteral("dzests_id"), FieldType::Integer);
    query.addField(QStringLiteral("dzests"), FieldType::DateTime).setDisplayLabel(QStringLiteral("Dzēsts")).setDisplayWidth(16);
    query.addField(r.key, FieldType::Integer).setDisplayLabel(QStringLiteral("Kods")).setDisplayWidth(7);
    if (r.table == u"gramatas") {
        // The author column has three outcomes. An author in the registry gives his name; one who
        // is gone gives the name from his highest dzests_id with " (dzēsts)" after it, or
        // "(dzēsts)" alone when the bin has no name either; a book with no author gives null, as
        // the CASE has no ELSE.
        query.setSql({QStringLiteral("SELECT b.dzests_id, b.dzests, b.gramata_id, b.nosaukums, b.izdosanas_dat,"),
                      // an author no longer in the registry is named from the bin, marked so
                      QStringLiteral("CASE WHEN a.autors_id IS NOT NULL "
                                     "THEN TRIM(COALESCE(a.uzvards, '') + ' ' + COALESCE(a.vards, '')) "
                                     "WHEN b.autors_fk IS NOT NULL THEN TRIM(COALESCE((SELECT TRIM(COALESCE(d.uzvards, '') + "
                                     "' ' + COALESCE(d.vards, '')) FROM autori_dzestie d WHERE d.dzests_id = "
                                     "(SELECT MAX(e.dzests_id) FROM autori_dzestie e WHERE e.autors_id = b.autors_fk)), "
                                     "'') + ' (dzēsts)') END AS autors"),
                      QStringLiteral("FROM gramatas_dzestie b LEFT JOIN autori a ON a.autors_id = b.autors_fk"), order});
        text(QStringLiteral("nosaukums"), 50, QStringLiteral("Nosaukums"), 24);
        query.addField(QStringLiteral("izdosanas_dat"), FieldType::SmallInt).setDisplayLabel(QStringLiteral("Izdošanas gads")).setDisplayWidth(8);
        text(QStringLiteral("autors"), 120, QStringLiteral("Autors"), 22);
        return;
    }
    // The SELECT follows r.columns, but the fields below are declared by hand. A column added to
    // authors or readers reaches this text and shownFields() by itself, and needs its own field
    // here too.
    QStringList columns{QStringLiteral("b.dzests_id"), QStringLiteral("b.dzests"), QStringLiteral("b.") + r.key};
    for (const QString &c : r.columns)
        columns << QStringLiteral("b.") + c;
    query.setSql({QStringLiteral("SELECT ") + columns.join(QStringLiteral(", ")), QStringLiteral("FROM %1 b").arg(r.bin), order});
    text(QStringLiteral("uzvards"), 50, QStringLiteral("Uzvārds"), 15);
    text(QStringLiteral("vards"), 50, QStringLiteral("Vārds"), 15);
    if (r.table == u"personas") {
        text(QStringLiteral("adrese"), 50, QStringLiteral("Adrese"), 25);
        text(QStringLiteral("telefons"), 50, QStringLiteral("Tālruņa nr"), 12);
    }
}

QStringList shownFields(const QString &table)
{
    const schema::Register &r = schema::registerOf(table);
    // Books show the computed author name where the register itself has only autors_fk, so their
    // list can't be built from r.columns.
    if (r.table == u"gramatas")
        return {QStringLiteral("dzests"), QStringLiteral("gramata_id"), QStringLiteral("nosaukums"),
                QStringLiteral("izdosanas_dat"), QStringLiteral("autors")};
    return QStringList{QStringLiteral("dzests"), r.key} + r.columns;
}

QString putBack(engine::Database &db, const QString &table, qlonglong entry)
{
    const schema::Register &r = schema::registerOf(table);
    const Words &w = wordsOf(r.table);
    engine::Transaction transaction(db, engine::Transaction::Lock::Now);
    // Read before the delete because these values feed the INSERT below. Finding no row and
    // deleting none both mean the entry is gone, and end in the same error.
    const auto rows = db.select(QStringLiteral("SELECT %1 FROM %2 WHERE dzests_id = ?").arg(schema::columnList(r), r.bin), {entry}).rows;
    // removed first: a second desk putting back the same entry waits here, then finds it gone
    if (rows.isEmpty() || db.execute(QStringLiteral("DELETE FROM %1 WHERE dzests_id = ?").arg(r.bin), {entry}) != 1)
        throw Error(QStringLiteral("Šī ieraksta atkritnē vairs nav: to jau atjaunoja vai no atkritnes izmeta cita darba vieta."),
                    Error::Kind::Deleted);
    const QVariantList values = rows.first();
    const QVariant code = values.value(0);
    const QString name = recordName(r, values);
    // The INSERT would also fail on a taken code, but only this query can tell the user whose
    // record holds it.
    const auto taken = db.select(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?").arg(schema::columnList(r), r.table, r.key), {code}).rows;
    if (!taken.isEmpty())
        throw refused(QStringLiteral("%1 «%2» nevar atjaunot: kods %3 jau ir aizņemts — reģistrā ar šo kodu ir «%4» "
                                     "(to, piemēram, ievietojis kāds rīks).")
                          .arg(w.whom, name, code.toString(), recordName(r, taken.first())));
    // The values start with the key, so a column's value is one place further than its index:
    // autors_fk at index 2 of the columns is value 3.
    if (r.table == u"gramatas")
        requireAuthor(db, name, values.value(1 + int(r.columns.indexOf(QStringLiteral("autors_fk")))));
    // One mark for the key and each column: four values give "?, ?, ?, ?".
    QStringList marks;
    for (qsizetype i = 0; i < values.size(); ++i)
        marks << QStringLiteral("?");
    try {
        db.execute(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(r.table, schema::columnList(r), marks.join(QStringLiteral(", "))),
                   values);
    } catch (const Error &e) {
        // another desk or tool took the code a moment ago
        if (e.kind() == Error::Kind::DuplicateKey)
            throw refused(QStringLiteral("%1 «%2» nevar atjaunot: kods %3 tikko aizņemts.").arg(w.whom, name, code.toString()));
        // Other failures, such as a rule of the registry, go on unchanged with their own kind and
        // text.
        throw;
    }
    // The datasets hear of the change only once it is final. Both tables are named, since one
    // gained the row and the other lost it.
    transaction.commit();
    db.noteWrite(r.table, nullptr);
    db.noteWrite(r.bin, nullptr);
    // All six texts go in with one arg call, so a title that itself contains "%4" is shown as it
    // is and not filled in.
    return QStringLiteral("%1 «%2» %3 reģistrā ar savu kodu %4; %5 atkal ir logā «%6».")
        .arg(w.one, name, w.feminine ? QStringLiteral("atjaunota") : QStringLiteral("atjaunots"), code.toString(),
             w.feminine ? QStringLiteral("tā") : QStringLiteral("tas"), w.window);
}

int emptyOlderThan(engine::Database &db, int days)
{
    // Zero or a negative number is refused before anything is deleted; it would otherwise reach
    // entries deleted just now.
    if (days < 1 || days > 36500)
        throw Error(QStringLiteral("Dzēsto ierakstu glabāšanas laikam dienās jābūt no 1 līdz 36500."));
    // the database's clock wrote the deletion times: the same clock judges their age
    const engine::dialect::Bound before = engine::dialect::daysBeforeNow(db.backend(), days);
    // One condition with one parameter serves both the bins and the book dates. The book dates
    // statement contains it twice, hence the age bound twice there. An entry deleted exactly at
    // the limit stays, as the comparison is strict.
    const QString older = QStringLiteral("dzests < ") + before.sql;
    const QVariant &age = before.value;
    engine::Transaction transaction(db);
    // a book's date waits with it in the bin, and goes with it
    db.execute(schema::forgottenBookDatesSql(older), {age, age});
    // Counts bin entries only; book dates removed by the statement above are not in the total.
    int removed = 0;
    // Remembers which bins lost rows, so that after the commit only those are announced.
    QStringList bins;
    for (const schema::Register &r : schema::registers()) {
        const int n = db.execute(QStringLiteral("DELETE FROM %1 WHERE %2").arg(r.bin, older), {age});
        removed += n;
        if (n > 0)
            bins << r.bin;
    }
    transaction.commit();
    for (const QString &b : bins)
        db.noteWrite(b, nullptr);
    return removed;
}

QString entriesText(int count)
{
    return counted::text(count, QStringLiteral("ieraksts"), QStringLiteral("ieraksti"));
}

} // namespace bin
