/*
 * Looks for rows in a registry that a copy into the `target` backend would refuse, and words them
 * for a librarian. refusedRows() runs the checks in a fixed order, settings, loans, registers and
 * then the server's types, and they append to one shared list. Most checks are an SQL text given
 * to find(), which runs it and adds a Refusal only when rows come back. describe() turns the
 * finished list into one message. An empty list means that none of these checks found anything.
 */
#include "data/person.h"
#include "data/refusals.h"

#include "data/identity.h"
#include "data/loanrules.h"

#include "engine/database.h"

#include <algorithm>
#include <functional>

using engine::Backend;
using namespace engine::dialect;

namespace schema {

namespace {

// Caps the examples listed under a rule; the full number is kept beside them in Refusal::count.
constexpr int kShown = 10;

// The rows of `sql` (its last column COUNT(*) OVER (), the count of them all),
// the first kShown described; nothing when there are none.
void find(engine::Database &db, QList<Refusal> &out, const QString &rule, const QString &sql,
          const std::function<QString(const QVariantList &)> &row, const QString &remedy)
{
    // The LIMIT is appended, so `sql` must end where one may follow, after its ORDER BY. The
    // window count is worked out before the LIMIT applies: of 37 bad rows 10 are described and the
    // last column still says 37.
    const QList<QVariantList> rows = db.select(sql + QStringLiteral(" LIMIT %1").arg(kShown)).rows;
    if (rows.isEmpty())
        return;
    Refusal found{rule, {}, rows.first().last().toLongLong(), remedy};
    for (const QVariantList &r : rows)
        found.rows << row(r);
    out << found;
}

QString quoted(const QVariant &text)
{
    return QStringLiteral("«%1»").arg(text.toString());
}

// "lasītājs 12" and the like, for a register's table or its bin.
QString recordName(const QString &table, const QVariant &key)
{
    static const QList<QPair<QString, QString>> names = {
        {QStringLiteral("autori"), QStringLiteral("autors %1")},
        {QStringLiteral("personas"), QStringLiteral("lasītājs %1")},
        {QStringLiteral("gramatas"), QStringLiteral("grāmata %1")},
        {QStringLiteral("autori_dzestie"), QStringLiteral("dzēstais autors %1 (atkritnē)")},
        {QStringLiteral("personas_dzestie"), QStringLiteral("dzēstais lasītājs %1 (atkritnē)")},
        {QStringLiteral("gramatas_dzestie"), QStringLiteral("dzēstā grāmata %1 (atkritnē)")},
        {QStringLiteral("uzskaite"), QStringLiteral("aizdevums Nr. %1")},
        {marksTable(), QStringLiteral("izsniegto kodu atzīme tabulai %1")},
    };
    // A table outside the list gets its plain name and key, so a new register still gives a
    // readable line. In the marks' table the key is itself a table's name.
    for (const auto &[t, name] : names)
        if (t == table)
            return name.arg(key.toString());
    return QStringLiteral("%1 %2").arg(table, key.toString());
}

// Relies on the loan queries giving the loan, the reader and the book as their first three
// columns. A null among them shows as empty text, as in the check for missing values.
QString loanName(const QVariantList &row)
{
    return QStringLiteral("aizdevums Nr. %1 (lasītājs %2, grāmata %3)")
        .arg(row.value(0).toString(), row.value(1).toString(), row.value(2).toString());
}

void loanRefusals(engine::Database &db, QList<Refusal> &out)
{
    const Backend backend = db.backend();
    const QString loans = QStringLiteral("SELECT rowid, persona_fk, gramata_fk, COUNT(*) OVER () FROM uzskaite WHERE %1 "
                                         "ORDER BY rowid");
    // A missing reader is refused only on an open loan, since a returned one may have lost its
    // reader by anonymising.
    find(db, out, QStringLiteral("Aizdevumi bez grāmatas vai izsniegšanas laika, neatdoti bez lasītāja vai ar nederīgu pagarinājumu skaitu"),
         loans.arg(QStringLiteral("(persona_fk IS NULL AND nodosanas_dat IS NULL) OR gramata_fk IS NULL OR izdosanas_dat IS NULL "
                                  "OR pagarinats IS NULL OR pagarinats < 0")),
         loanName, QStringLiteral("Ierakstiet trūkstošās vērtības ar datubāzes rīku vai izdzēsiet šos aizdevumus."));
    if (!typedColumns(backend)) {
        // a server's column holds times only; a file's may hold any text a tool wrote
        QStringList bad;
        // The three conditions are joined with OR, so a loan with several bad times is listed
        // once.
        for (const char *c : {"izdosanas_dat", "termins", "nodosanas_dat"})
            bad << badTimeSql(QLatin1String(c));
        find(db, out, QStringLiteral("Aizdevumi, kuros laiks nav derīgs datums un laiks"),
             loans.arg(bad.join(QStringLiteral(" OR "))), loanName,
             QStringLiteral("Ierakstiet laiku formā 2026-03-11 10:00:00."));
    }
    // a loan time as its rules compare it
    const auto timeOf = [backend](const char *column) { return comparableMomentSql(backend, QLatin1String(column)); };
    // The times go through comparableMomentSql() rather than being compared as stored. The
    // comparisons are strict, so a loan returned or due at the very moment it was lent passes.
    const QString lent = timeOf("izdosanas_dat");
    find(db, out, QStringLiteral("Aizdevumi, kas atdoti agrāk, nekā izsniegti"),
         loans.arg(QStringLiteral("%1 < %2").arg(timeOf("nodosanas_dat"), lent)), loanName,
         QStringLiteral("Izlabojiet izsniegšanas vai atdošanas laiku."));
    find(db, out, QStringLiteral("Aizdevumi, kuru atdošanas termiņš ir agrāks par izsniegšanas laiku"),
         loans.arg(QStringLiteral("%1 < %2").arg(timeOf("termins"), lent)), loanName,
         QStringLiteral("Izlabojiet termiņu vai izsniegšanas laiku."));
    // Returned loans of readers who are gone are left alone; only open ones need the reader. A
    // null reader is excluded here because the first check already reports it. The next check does
    // the same for books.
    find(db, out, QStringLiteral("Neatdoti aizdevumi lasītājiem, kuru reģistrā nav"),
         loans.arg(QStringLiteral("nodosanas_dat IS NULL AND persona_fk IS NOT NULL AND NOT EXISTS "
                                  "(SELECT 1 FROM personas WHERE persona_id = uzskaite.persona_fk)")),
         loanName, QStringLiteral("Atjaunojiet lasītāju no atkritnes vai ierakstiet aizdevumam atdošanas laiku."));
    find(db, out, QStringLiteral("Neatdoti aizdevumi grāmatām, kuru reģistrā nav"),
         loans.arg(QStringLiteral("nodosanas_dat IS NULL AND gramata_fk IS NOT NULL AND NOT EXISTS "
                                  "(SELECT 1 FROM gramatas WHERE gramata_id = uzskaite.gramata_fk)")),
         loanName, QStringLiteral("Atjaunojiet grāmatu no atkritnes vai ierakstiet aizdevumam atdošanas laiku."));
    // Grouping makes the two counts differ: COUNT(*) is the open loans of one book, and COUNT(*)
    // OVER () the number of such books. Two books with 2 and 3 open loans give a total of 2. The
    // LEFT JOIN keeps books that are no longer in the registry, with an empty title.
    find(db, out, QStringLiteral("Grāmatas, kas izsniegtas vairākas reizes vienlaikus"),
         QStringLiteral("SELECT u.gramata_fk, g.nosaukums, COUNT(*), COUNT(*) OVER () FROM uzskaite u "
                        "LEFT JOIN gramatas g ON g.gramata_id = u.gramata_fk "
                        "WHERE u.nodosanas_dat IS NULL AND u.gramata_fk IS NOT NULL "
                        "GROUP BY u.gramata_fk, g.nosaukums HAVING COUNT(*) > 1 ORDER BY u.gramata_fk"),
         [](const QVariantList &r) {
             return QStringLiteral("grāmata %1 %2: %3 neatdoti aizdevumi")
                 .arg(r.value(0).toString(), quoted(r.value(1)), r.value(2).toString());
         },
         QStringLiteral("Liekajiem neatdotajiem aizdevumiem ierakstiet atdošanas laiku."));

    // the limit the copy will carry; the most books first, so the first row says how far it must go
    const QVariant limit = db.scalar(QStringLiteral("SELECT aizdevumu_skaits FROM iestatijumi"));
    // Without a limit there is nothing to compare with. A missing settings row is reported by
    // refusedRows() itself.
    if (limit.isNull())
        return;
    // Done without find(), because the limit is bound as a value and the remedy quotes a number
    // from the first row. With a limit of 5 and readers holding 9 and 7 books, the remedy says to
    // raise it to at least 9. A reader with exactly 5 is not listed.
    const QList<QVariantList> over =
        db.select(QStringLiteral("SELECT u.persona_fk, p.uzvards, p.vards, COUNT(*) AS n, COUNT(*) OVER () FROM uzskaite u "
                                 "LEFT JOIN personas p ON p.persona_id = u.persona_fk "
                                 "WHERE u.nodosanas_dat IS NULL AND u.persona_fk IS NOT NULL "
                                 "GROUP BY u.persona_fk, p.uzvards, p.vards HAVING COUNT(*) > ? "
                                 "ORDER BY n DESC, u.persona_fk LIMIT %1")
                      .arg(kShown),
                  {limit})
            .rows;
    if (over.isEmpty())
        return;
    Refusal found{QStringLiteral("Lasītāji, kuriem izsniegts vairāk grāmatu, nekā atļauj bibliotēkas iestatījumi (%1)")
                      .arg(limit.toString()),
                  {},
                  over.first().last().toLongLong(),
                  QStringLiteral("Reģistrējiet liekās grāmatas kā atdotas vai bibliotēkas iestatījumos palieliniet "
                                 "lielāko vienlaikus izsniegto grāmatu skaitu līdz vismaz %1.")
                      .arg(over.first().value(3).toString())};
    for (const QVariantList &r : over) {
        const QString name = person::name(r.value(1), r.value(2));
        found.rows << QStringLiteral("lasītājs %1 (%2): %3 grāmatas")
                          .arg(r.value(0).toString(), name.isEmpty() ? QStringLiteral("bez vārda") : name,
                               r.value(3).toString());
    }
    out << found;
}

void registerRefusals(engine::Database &db, QList<Refusal> &out)
{
    const Backend backend = db.backend();
    for (const NameColumn &n : nameColumns()) {
        const Register &r = registerOf(n.table);
        // The last character of the rule's text is cut off because describe() puts its own full
        // stop or colon there.
        find(db, out, n.refusal.chopped(1),
             QStringLiteral("SELECT %1, COUNT(*) OVER () FROM %2 WHERE %3 ORDER BY %1")
                 .arg(r.key, r.table, blankSql(backend, n.column)),
             [&](const QVariantList &row) { return recordName(r.table, row.value(0)); },
             QStringLiteral("Ierakstiet īsto tekstu vai atstājiet lauku tukšu."));
    }
    // Next year itself is accepted: in 2026 a book dated 2027 passes and one dated 2028 is listed.
    find(
        db, out, QStringLiteral("Grāmatas, kuru izdošanas gads ir vēlāks par nākamo gadu"),
        QStringLiteral("SELECT gramata_id, nosaukums, izdosanas_dat, COUNT(*) OVER () FROM gramatas "
                       "WHERE %1 > %2 ORDER BY gramata_id")
            .arg(yearSql(backend, QStringLiteral("izdosanas_dat")), nextYearSql(backend)),
        [](const QVariantList &r) {
            return QStringLiteral("grāmata %1 %2: %3")
                .arg(r.value(0).toString(), quoted(r.value(1)), r.value(2).toString());
        },
        QStringLiteral("Izlabojiet izdošanas gadu."));
    // a server composes texts itself; a file refuses them
    if (composesTexts(backend))
        return;
    // Reached only when the registry being read does not compose texts itself. A check that should
    // run on every backend belongs above the return.
    for (const auto &[table, column] : textColumns()) {
        const Register &r = registerOf(table);
        find(db, out,
             QStringLiteral("Teksti, kuros burts un tā diakritiskā zīme glabājas atsevišķi, nevis saliktā Unicode "
                            "formā (NFC) (lauks %1.%2)")
                 .arg(table, column),
             QStringLiteral("SELECT %1, %2, COUNT(*) OVER () FROM %3 WHERE %4 ORDER BY %1")
                 .arg(r.key, column, table, decomposedSql(column)),
             [&](const QVariantList &row) {
                 return QStringLiteral("%1: %2").arg(recordName(table, row.value(0)), quoted(row.value(1)));
             },
             QStringLiteral("Ierakstiet šos tekstus programmā no jauna."));
    }
}

// A file's typeless columns against a server's types: texts of at most 50
// characters, whole numbers of the column's size.
void serverTypeRefusals(engine::Database &db, QList<Refusal> &out)
{
    // One table to check: the key that names its rows, the columns held to the text length, and
    // those held to a whole number's range.
    struct Place
    {
        QString table;
        QString key;
        QStringList texts;
        QStringList numbers;
    };
    // The list is built from the registers' own description, so a column added there is checked
    // without a change here. It counts as a number unless textColumns() names it, so a new column
    // of another kind needs an exception like the one for irUzvietas.
    QList<Place> places;
    for (const Register &r : registers()) {
        QStringList texts, numbers{r.key};
        for (const QString &c : r.columns) {
            const bool text = std::any_of(textColumns().cbegin(), textColumns().cend(),
                                          [&](const auto &t) { return t.first == r.table && t.second == c; });
            if (text)
                texts << c;
            else if (c != u"irUzvietas")
                numbers << c;
        }
        // The bin is checked with the same key and columns as its register, so deleted records
        // must fit the server's types as well.
        places << Place{r.table, r.key, texts, numbers} << Place{r.bin, r.key, texts, numbers};
    }
    places << Place{QStringLiteral("uzskaite"), QStringLiteral("rowid"), {},
                    {QStringLiteral("persona_fk"), QStringLiteral("gramata_fk"), QStringLiteral("pagarinats")}}
           << Place{marksTable(), QStringLiteral("tabula"), {}, {QStringLiteral("kods")}};
    // The length is counted in characters, not bytes, so Latvian letters count once. A text of 50
    // passes and one of 51 is listed.
    constexpr int kTextSize = 50;
    for (const Place &p : places) {
        for (const QString &c : p.texts)
            find(db, out, QStringLiteral("Teksti, kas garāki par %1 zīmēm: serveris tos nepieņem (lauks %2.%3)").arg(kTextSize).arg(p.table, c),
                 QStringLiteral("SELECT %1, length(%2), COUNT(*) OVER () FROM %3 WHERE length(%2) > %4 ORDER BY %1")
                     .arg(p.key, c, p.table)
                     .arg(kTextSize),
                 [&](const QVariantList &row) {
                     return QStringLiteral("%1: %2 zīmes").arg(recordName(p.table, row.value(0)), row.value(1).toString());
                 },
                 QStringLiteral("Saīsiniet tekstus līdz %1 zīmēm.").arg(kTextSize));
        for (const QString &c : p.numbers) {
            // Told by the column's name alone. The loans' table has a column of the same name that
            // holds a time; it is not among the numbers listed for that table, and adding it would
            // apply the year's range to it.
            const bool year = c == u"izdosanas_dat";
            // The same text serves the SQL and the message: split at spaces, its parts 0 and 2 are
            // the two bounds, both of them allowed.
            const QString range = year ? QStringLiteral("-32768 AND 32767") : QStringLiteral("-2147483648 AND 2147483647");
            find(db, out,
                 QStringLiteral("Vērtības, kas nav vesels skaitlis no %1 līdz %2: serveris tās nepieņem (lauks %3.%4)")
                     .arg(range.section(u' ', 0, 0), range.section(u' ', 2, 2), p.table, c),
                 QStringLiteral("SELECT %1, %2, COUNT(*) OVER () FROM %3 WHERE %2 IS NOT NULL AND "
                                "(typeof(%2) <> 'integer' OR %2 NOT BETWEEN %4) ORDER BY %1")
                     .arg(p.key, c, p.table, range),
                 [&](const QVariantList &row) {
                     // The typeof() test comes on top of the range because a typeless column may
                     // hold the text '12' or the real 12.0, which are listed too. The value is
                     // shown in quotes so that stray spaces can be seen.
                     return QStringLiteral("%1: %2").arg(recordName(p.table, row.value(0)), quoted(row.value(1)));
                 },
                 year ? QStringLiteral("Izlabojiet izdošanas gadu.") : QStringLiteral("Ierakstiet pareizo skaitli."));
        }
    }
}

} // namespace

QList<Refusal> refusedRows(engine::Database &db, Backend target)
{
    QList<Refusal> out;
    // Checked first because the loan limit is read from this row. The entry has no example rows,
    // so describe() ends its rule with a full stop.
    if (db.scalar(QStringLiteral("SELECT COUNT(*) FROM iestatijumi")).toLongLong() != 1)
        out << Refusal{QStringLiteral("Reģistrā nav bibliotēkas iestatījumu rindas"),
                       {},
                       0,
                       QStringLiteral("Ierakstiet to ar datubāzes rīku (INSERT INTO iestatijumi (vienigais) VALUES (1)) un "
                                      "pārbaudiet iestatījumus programmā.")};
    loanRefusals(db, out);
    registerRefusals(db, out);
    // Needed only when a file with typeless columns goes to a backend with typed ones. Between two
    // files, or from a server, these limits are not tested.
    if (!typedColumns(db.backend()) && typedColumns(target))
        serverTypeRefusals(db, out);
    return out;
}

// Each refusal becomes one block: the rule, its examples, how many more there are, and the remedy.
// With 37 rows found and 10 described, the extra line says 27. Blocks are separated by an empty
// line, and an empty list gives an empty text.
QString describe(const QList<Refusal> &found)
{
    QStringList blocks;
    for (const Refusal &r : found) {
        QString block = r.rule + (r.rows.isEmpty() ? u'.' : u':');
        for (const QString &row : r.rows)
            block += QStringLiteral("\n- ") + row;
        if (r.count > r.rows.size())
            block += QStringLiteral("\n- … un vēl %1").arg(r.count - r.rows.size());
        block += QStringLiteral("\nKo darīt: ") + r.remedy;
        blocks << block;
    }
    return blocks.join(QStringLiteral("\n\n"));
}

} // namespace schema
