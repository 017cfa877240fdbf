/*
 * Describes each exchanged table as data and moves values between file text, memory and SQL. On
 * the way in, a field goes through parse, then bound, then insertRows; on the way out,
 * forEachChunk pages through a table and text writes each value. The import also compares stored
 * and incoming rows by their text form, so a change in how text writes a value changes which rows
 * count as changed. Rows are addressed by position throughout, which ties the column lists, the
 * SELECT statements and the index lists to one order.
 */
#include "data/exchangeformat.h"

#include "data/csv.h"
#include "data/loans.h"
#include "engine/database.h"
#include "engine/dialect.h"
#include "engine/error.h"
#include "engine/field.h"

#include <QDate>

#include <algorithm>

using engine::Error;

namespace exchange::format {

namespace {
// Counted in UTF-16 units of the composed text.
constexpr int kTextSize = 50;
constexpr int kLookup = 500; // keys per IN list
} // namespace

// The match is exact and case-sensitive, unlike the import's matching of header names. Callers
// index rows with the result, so a -1 must not reach a row: the import looks up the book columns
// for every keyed table but uses them for gramatas alone.
int Format::at(QStringView name) const
{
    for (int i = 0; i < columns.size(); ++i)
        if (columns[i].name == name)
            return i;
    return -1;
}

// Each SELECT must list its columns in the order of the column list beside it, with the key at
// place 0. The loans have no key, so their SELECT adds rowid after the six columns, at place 6,
// where forEachChunk looks for it.
const QList<Format> &formats()
{
    static const QList<Format> all = {
        {QStringLiteral("autori"), QStringLiteral("autors_id"),
         {{QStringLiteral("autors_id"), Type::Int}, {QStringLiteral("uzvards"), Type::Text}, {QStringLiteral("vards"), Type::Text}},
         QStringLiteral("SELECT autors_id, uzvards, vards FROM autori WHERE autors_id > ? ORDER BY autors_id")},
        {QStringLiteral("personas"), QStringLiteral("persona_id"),
         {{QStringLiteral("persona_id"), Type::Int},
          {QStringLiteral("uzvards"), Type::Text},
          {QStringLiteral("vards"), Type::Text},
          {QStringLiteral("adrese"), Type::Text},
          {QStringLiteral("telefons"), Type::Text}},
         QStringLiteral("SELECT persona_id, uzvards, vards, adrese, telefons FROM personas WHERE persona_id > ? "
                        "ORDER BY persona_id")},
        {QStringLiteral("gramatas"), QStringLiteral("gramata_id"),
         {{QStringLiteral("gramata_id"), Type::Int},
          {QStringLiteral("nosaukums"), Type::Text},
          {QStringLiteral("izdosanas_dat"), Type::Year},
          {QStringLiteral("autors_fk"), Type::Int},
          {QStringLiteral("autora_uzvards"), Type::Text, false, false},
          {QStringLiteral("autora_vards"), Type::Text, false, false},
          {QStringLiteral("irUzvietas"), Type::Flag}},
         QStringLiteral("SELECT g.gramata_id, g.nosaukums, g.izdosanas_dat, g.autors_fk, a.uzvards, a.vards, g.irUzvietas "
                        "FROM gramatas g LEFT JOIN autori a ON a.autors_id = g.autors_fk WHERE g.gramata_id > ? "
                        "ORDER BY g.gramata_id")},
        {QStringLiteral("uzskaite"), QString(),
         // a returned loan may have lost its reader (anonymised); an open one never has: the import says so
         {{QStringLiteral("persona_fk"), Type::Int},
          {QStringLiteral("gramata_fk"), Type::Int, true},
          {QStringLiteral("izdosanas_dat"), Type::Time, true},
          {QStringLiteral("termins"), Type::Time},
          {QStringLiteral("nodosanas_dat"), Type::Time},
          {QStringLiteral("pagarinats"), Type::Int}},
         QStringLiteral("SELECT persona_fk, gramata_fk, izdosanas_dat, termins, nodosanas_dat, pagarinats, rowid "
                        "FROM uzskaite WHERE rowid > ? ORDER BY rowid")},
        // after the loans: a copy's rules judge a waiting reservation by its book being out
        {QStringLiteral("rezervacijas"), QStringLiteral("rezervacija_id"),
         {{QStringLiteral("rezervacija_id"), Type::Int},
          {QStringLiteral("persona_fk"), Type::Int},
          {QStringLiteral("gramata_fk"), Type::Int},
          {QStringLiteral("nosaukums"), Type::Text},
          {QStringLiteral("autors_fk"), Type::Int},
          {QStringLiteral("izveidota"), Type::Time},
          {QStringLiteral("stavoklis"), Type::Text},
          {QStringLiteral("plaukta_gramata_fk"), Type::Int},
          {QStringLiteral("plaukta_lidz"), Type::Time},
          {QStringLiteral("beigusies"), Type::Time}},
         QStringLiteral("SELECT rezervacija_id, persona_fk, gramata_fk, nosaukums, autors_fk, izveidota, stavoklis, "
                        "plaukta_gramata_fk, plaukta_lidz, beigusies FROM rezervacijas WHERE rezervacija_id > ? "
                        "ORDER BY rezervacija_id")},
    };
    return all;
}

// The reference points into the static list and stays valid while the program runs. Table names
// are put into SQL as plain text, so this lookup also limits them to the listed ones.
const Format &formatOf(const QString &table)
{
    for (const Format &f : formats())
        if (f.table == table)
            return f;
    throw Error(QStringLiteral("Tabulu «%1» nevar ne eksportēt, ne importēt; der autori, gramatas, personas, uzskaite, rezervacijas.")
                    .arg(table));
}

// A value as the file writes it.
QString text(const QVariant &v, Type type)
{
    // Null and empty text both come out as an empty field, matching parse, which turns an empty
    // text field into null.
    if (v.isNull())
        return {};
    switch (type) {
    case Type::Flag:
        return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case Type::Time: {
        const QDateTime at = loans::toDateTime(v);
        // Milliseconds appear only when they are not zero: 10:15:00.000 gives 10:15:00, while
        // 10:15:00.250 keeps .250. The import builds a loan's identity from this text, so dropping
        // them would merge loans lent within the same second.
        return at.toString(at.time().msec() ? QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz") : QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    case Type::Int:
    case Type::Year:
        return QString::number(v.toLongLong());
    case Type::Text:
        return v.toString();
    }
    return v.toString();
}

// A field of the file as the registry stores it, or why it cannot be.
QVariant parse(const QString &field, const Column &column, QString &why)
{
    // Trimmed for numbers, flags and times; the text case works on the untrimmed field, so its
    // outer spaces are kept.
    const QString t = field.trimmed();
    switch (column.type) {
    case Type::Text: {
        // stored composed, as the program stores every text
        const QString text = csv::unshield(field).normalized(QString::NormalizationForm_C);
        // Measured after composing, so a letter typed as "a" plus a combining macron counts as
        // one. Fifty units pass and 51 are refused. A value is returned even then, so the caller
        // must look at why first.
        if (text.size() > kTextSize)
            why = QStringLiteral("teksts ir garāks par %1 zīmēm (%2)").arg(kTextSize).arg(text.size());
        else if (!engine::storableText(text))
            why = QStringLiteral("tekstā ir rakstzīme, ko nevar saglabāt (piemēram, nulles baits)");
        return text.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(text);
    }
    case Type::Int:
    case Type::Year: {
        if (t.isEmpty())
            return QVariant(QMetaType::fromType<qlonglong>());
        bool ok = false;
        // Fails for anything outside 64 bits as well as for non-digits. Years must then fit 16
        // bits and be no later than next year: during 2030, 2031 passes and 2032 is refused.
        const qlonglong n = t.toLongLong(&ok);
        if (!ok)
            why = QStringLiteral("«%1» nav vesels skaitlis").arg(t);
        else if (column.type == Type::Year && (n < -32768 || n > 32767))
            why = QStringLiteral("gads %1 nav iespējams").arg(n);
        else if (column.type == Type::Year && n > QDate::currentDate().year() + 1)
            why = QStringLiteral("gads %1 ir vēlāks par nākamo gadu").arg(n);
        else if (column.type == Type::Int && (n < 0 || n > 2147483647))
            why = QStringLiteral("skaitlis %1 ir ārpus pieļaujamā (0–2147483647)").arg(n);
        return n;
    }
    case Type::Flag: {
        // An empty flag counts as 1.
        const QString l = t.toLower();
        if (l.isEmpty() || l == u"1" || l == u"jā" || l == u"ja" || l == u"true")
            return true;
        if (l == u"0" || l == u"nē" || l == u"ne" || l == u"false")
            return false;
        why = QStringLiteral("«%1» nav ne 1, ne 0").arg(t);
        return {};
    }
    case Type::Time: {
        if (t.isEmpty())
            return QVariant(QMetaType::fromType<QDateTime>());
        // ISO parsing expects a T between date and time, so "2030-03-05 14:30:00" gets one at
        // index 10. A bare ten-character date that does not parse as a full time is taken as
        // midnight.
        QString iso = t;
        if (iso.size() > 10 && iso.at(10) == u' ')
            iso[10] = u'T';
        QDateTime at = QDateTime::fromString(iso, Qt::ISODateWithMs);
        if (!at.isValid() && iso.size() == 10)
            at = QDateTime(QDate::fromString(iso, Qt::ISODate), QTime(0, 0));
        if (!at.isValid())
            why = QStringLiteral("«%1» nav datums un laiks (gggg-mm-dd hh:mm:ss)").arg(t);
        return at;
    }
    }
    return {};
}

QVariant bound(const QVariant &v, Type type, engine::Backend backend)
{
    // Must come first: a null flag would otherwise be bound as false.
    if (v.isNull())
        return v;
    if (type == Type::Time)
        return loans::storedText(v.toDateTime());
    if (type == Type::Flag)
        return engine::dialect::bindable(backend, v.toBool());
    return v;
}

// Rows of `sql` (ending in "... IN") for every key, a few hundred at a time.
QList<QVariantList> rowsFor(engine::Database &db, const QString &sql, const QList<qlonglong> &keys)
{
    QList<QVariantList> out;
    // 1200 keys make three statements of 500, 500 and 200; no keys make none, so an empty IN list
    // is never sent. A key repeated in different chunks returns its rows twice, so callers should
    // collect the results by key.
    for (qsizetype at = 0; at < keys.size(); at += kLookup) {
        const qsizetype n = std::min<qsizetype>(kLookup, keys.size() - at);
        QVariantList params;
        for (qsizetype i = 0; i < n; ++i)
            params << keys[at + i];
        out += db.select(sql + QStringLiteral(" (%1)").arg(engine::dialect::placeholders(n)), params).rows;
    }
    return out;
}

// The places of the columns the table stores (a book's author by name is the file's only).
QList<int> storedColumns(const Format &format)
{
    // For gramatas this gives 0, 1, 2, 3, 6, so a value's place among the stored columns can
    // differ from its place in the format.
    QList<int> out;
    for (int i = 0; i < format.columns.size(); ++i)
        if (format.columns[i].stored)
            out << i;
    return out;
}

QStringList namesOf(const Format &format, const QList<int> &columns)
{
    QStringList out;
    for (int i : columns)
        out << format.columns[i].name;
    return out;
}

// Every row of the table in key order, a chunk at a time.
void forEachChunk(engine::Database &db, const Format &format, const std::function<void(const QList<QVariantList> &)> &take)
{
    // Paging continues from the last key seen, and the comparison is strict, so starting at -1
    // includes key 0.
    QVariant after = -1;
    for (;;) {
        const QList<QVariantList> rows = db.select(format.select + QStringLiteral(" LIMIT %1").arg(kChunk), {after}).rows;
        // Called even with no rows: an empty table gives one empty chunk, and 40000 rows give
        // 20000, 20000 and 0.
        take(rows);
        if (rows.size() < kChunk)
            return;
        after = rows.last().value(format.key.isEmpty() ? int(format.columns.size()) : 0);
    }
}

// Rows of `names` in one statement.
void insertRows(engine::Database &db, const QString &table, const QStringList &names, const std::vector<QVariantList> &rows)
{
    // Lets the import flush before each update and at the end without checking whether rows are
    // waiting.
    if (rows.empty())
        return;
    const QString row = u'(' + engine::dialect::placeholders(names.size()) + u')';
    QStringList marks;
    QVariantList params;
    // Values are flattened into one list, so each row needs exactly one value per name, in the
    // same order; a short row would shift those after it.
    for (const QVariantList &r : rows) {
        marks << row;
        params += r;
    }
    db.execute(QStringLiteral("INSERT INTO %1 (%2) VALUES %3")
                   .arg(table, names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))),
               params);
}

HashDevice::HashDevice()
    : m_hash(QCryptographicHash::Sha256)
{
    // Opened here so that a writer can use the device at once.
    open(QIODevice::WriteOnly);
}

QByteArray HashDevice::result() const
{
    return m_hash.result().toHex();
}

qint64 HashDevice::readData(char *, qint64)
{
    return -1;
}

// Returning the full size reports everything as written. The hash depends on the bytes and their
// order, not on how writes are split.
qint64 HashDevice::writeData(const char *data, qint64 size)
{
    m_hash.addData(QByteArrayView(data, size));
    return size;
}

} // namespace exchange::format
