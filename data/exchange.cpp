#include "data/exchange.h"

#include "data/bookdates.h"
#include "data/counted.h"
#include "data/csv.h"
#include "data/identity.h"
#include "data/loans.h"
#include "data/refusals.h"
#include "data/schema.h"
#include "engine/database.h"
#include "engine/error.h"
#include "engine/field.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDate>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <map>

using engine::Backend;
using engine::Error;

namespace exchange {

namespace {

enum class Type { Int, Year, Text, Flag, Time };

struct Column
{
    QString name;
    Type type;
    bool required = false;
    bool stored = true; // false: in the file only (a book's author by name)
};

struct Format
{
    QString table;
    QString key;           // empty: rows told apart by their values (loans)
    QList<Column> columns; // the key first where there is one
    QString select;        // the rows in key order, from the key after `?`
};

constexpr int kTextSize = 50;
constexpr int kChunk = 20000;
constexpr int kBatch = 100; // rows per INSERT
constexpr int kLookup = 500; // keys per IN list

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
         {{QStringLiteral("persona_fk"), Type::Int, true},
          {QStringLiteral("gramata_fk"), Type::Int, true},
          {QStringLiteral("izdosanas_dat"), Type::Time, true},
          {QStringLiteral("termins"), Type::Time},
          {QStringLiteral("nodosanas_dat"), Type::Time},
          {QStringLiteral("pagarinats"), Type::Int}},
         QStringLiteral("SELECT persona_fk, gramata_fk, izdosanas_dat, termins, nodosanas_dat, pagarinats, rowid "
                        "FROM uzskaite WHERE rowid > ? ORDER BY rowid")},
    };
    return all;
}

const Format &formatOf(const QString &table)
{
    for (const Format &f : formats())
        if (f.table == table)
            return f;
    throw Error(QStringLiteral("Tabulu «%1» nevar ne eksportēt, ne importēt; der autori, gramatas, personas, uzskaite.")
                    .arg(table));
}

// A value as the file writes it.
QString text(const QVariant &v, Type type)
{
    if (v.isNull())
        return {};
    switch (type) {
    case Type::Flag:
        return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case Type::Time: {
        const QDateTime at = loans::toDateTime(v);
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
    const QString t = field.trimmed();
    switch (column.type) {
    case Type::Text: {
        // stored composed, as the program stores every text
        const QString text = csv::unshield(field).normalized(QString::NormalizationForm_C);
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

QVariant bound(const QVariant &v, Type type, Backend backend)
{
    if (v.isNull())
        return v;
    if (type == Type::Time)
        return loans::storedText(v.toDateTime());
    if (type == Type::Flag && backend == Backend::SQLite)
        return v.toBool() ? 1 : 0;
    return v;
}

QString placeholders(int n)
{
    QStringList marks;
    for (int i = 0; i < n; ++i)
        marks << QStringLiteral("?");
    return marks.join(QStringLiteral(", "));
}

// Rows of `sql` (ending in "... IN") for every key, a few hundred at a time.
QList<QVariantList> rowsFor(engine::Database &db, const QString &sql, const QList<qlonglong> &keys)
{
    QList<QVariantList> out;
    for (qsizetype at = 0; at < keys.size(); at += kLookup) {
        const qsizetype n = std::min<qsizetype>(kLookup, keys.size() - at);
        QVariantList params;
        for (qsizetype i = 0; i < n; ++i)
            params << keys[at + i];
        out += db.select(sql + QStringLiteral(" (%1)").arg(placeholders(int(n))), params).rows;
    }
    return out;
}

QString loanIdentity(const QVariant &reader, const QVariant &book, const QVariant &lent)
{
    return text(reader, Type::Int) + u'|' + text(book, Type::Int) + u'|' + text(lent, Type::Time);
}

// The places of the columns the table stores (a book's author by name is the file's only).
QList<int> storedColumns(const Format &format)
{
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
    QVariant after = -1;
    for (;;) {
        const QList<QVariantList> rows = db.select(format.select + QStringLiteral(" LIMIT %1").arg(kChunk), {after}).rows;
        take(rows);
        if (rows.size() < kChunk)
            return;
        after = rows.last().value(format.key.isEmpty() ? int(format.columns.size()) : 0);
    }
}

// Rows of `names` in one statement.
void insertRows(engine::Database &db, const QString &table, const QStringList &names, const std::vector<QVariantList> &rows)
{
    if (rows.empty())
        return;
    const QString row = u'(' + placeholders(int(names.size())) + u')';
    QStringList marks;
    QVariantList params;
    for (const QVariantList &r : rows) {
        marks << row;
        params += r;
    }
    db.execute(QStringLiteral("INSERT INTO %1 (%2) VALUES %3")
                   .arg(table, names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))),
               params);
}

} // namespace

QStringList tables()
{
    QStringList out;
    for (const Format &f : formats())
        out << f.table;
    return out;
}

QStringList columns(const QString &table)
{
    QStringList out;
    for (const Column &c : formatOf(table).columns)
        out << c.name;
    return out;
}

qint64 exportTable(engine::Database &db, const QString &table, QIODevice &out, const std::function<void(qint64)> &progress)
{
    const Format &format = formatOf(table);
    const auto write = [&out](const QByteArray &bytes) {
        if (out.write(bytes) != bytes.size())
            throw Error(QStringLiteral("Failā neizdevās ierakstīt: %1").arg(out.errorString()));
    };
    write(csv::bom() + csv::row(columns(table)));
    const int shown = int(format.columns.size());
    qint64 written = 0;
    forEachChunk(db, format, [&](const QList<QVariantList> &rows) {
        QByteArray chunk;
        for (const QVariantList &row : rows) {
            QStringList fields;
            for (int i = 0; i < shown; ++i) {
                const Type type = format.columns[i].type;
                const QString t = text(row.value(i), type);
                fields << (type == Type::Text ? csv::shield(t) : t);
            }
            chunk += csv::row(fields);
        }
        write(chunk);
        written += rows.size();
        if (progress)
            progress(written);
    });
    return written;
}

QString Plan::summary(int refusalsShown) const
{
    QString out = QStringLiteral("Tabula %1: %2 jauni, %3 mainīti, %4 nemainīti, %5 atteikti.")
                      .arg(table)
                      .arg(added)
                      .arg(changed)
                      .arg(unchanged)
                      .arg(refused.size());
    const QString notes = this->notes();
    if (!notes.isEmpty())
        out += u'\n' + notes;
    for (int i = 0; i < refused.size() && i < refusalsShown; ++i)
        out += refused[i].field.isEmpty()
                   ? QStringLiteral("\n%1. rinda: %2.").arg(refused[i].line).arg(refused[i].reason)
                   : QStringLiteral("\n%1. rinda, lauks «%2»: %3.").arg(refused[i].line).arg(refused[i].field, refused[i].reason);
    if (refused.size() > refusalsShown)
        out += QStringLiteral("\n… un vēl %1 atteiktas rindas.").arg(refused.size() - refusalsShown);
    return out;
}

QString Plan::notes() const
{
    QStringList out{QStringLiteral("Kodējums: %1.").arg(csv::encodingName(encoding))};
    if (separator == u',')
        out << QStringLiteral("Lauki atdalīti ar komatu.");
    if (!ignored.isEmpty())
        out << QStringLiteral("Nezināmas kolonnas izlaistas: %1.").arg(ignored.join(QStringLiteral(", ")));
    return out.join(u'\n');
}

Plan analyse(engine::Database &db, const QString &table, QIODevice &in, csv::Encoding encoding)
{
    const Format &format = formatOf(table);
    Plan plan;
    plan.table = table;
    // the encoding is told by the whole file, so a pipe is held to be read twice
    QBuffer held;
    QIODevice *source = &in;
    if (in.isSequential()) {
        held.setData(in.readAll());
        held.open(QIODevice::ReadOnly);
        source = &held;
    }
    const csv::Decoding decoding = csv::examine(*source, encoding);
    plan.encoding = decoding.encoding;
    csv::Reader reader(*source, decoding.encoding);
    QStringList header;
    int line = 0;
    if (!reader.next(header, line))
        throw Error(QStringLiteral("Fails ir tukšs: tajā nav pat virsraksta rindas."));
    plan.separator = reader.separator();
    // columns by name, in any order and case; one the table does not have is
    // read past, and the plan says so
    for (qsizetype i = 0; i < header.size(); ++i) {
        const QString name = header[i].trimmed();
        if (std::none_of(format.columns.cbegin(), format.columns.cend(),
                         [&](const Column &c) { return c.name.compare(name, Qt::CaseInsensitive) == 0; }))
            plan.ignored << (name.isEmpty() ? QStringLiteral("(bez nosaukuma)") : name);
        else if (std::any_of(header.cbegin(), header.cbegin() + i,
                             [&](const QString &before) { return before.trimmed().compare(name, Qt::CaseInsensitive) == 0; }))
            throw Error(QStringLiteral("Failā kolonna «%1» ir divreiz; nav zināms, kura no tām jāsaglabā.").arg(name));
    }
    QList<int> at;
    for (const Column &c : format.columns) {
        const auto found = std::find_if(header.cbegin(), header.cend(), [&](const QString &name) {
            return c.name.compare(name.trimmed(), Qt::CaseInsensitive) == 0;
        });
        const qsizetype i = found == header.cend() ? -1 : found - header.cbegin();
        if (i < 0 && c.stored)
            throw Error(QStringLiteral("Failā nav kolonnas «%1». Tabulas %2 failam vajag virsraksta rindu: %3")
                            .arg(c.name, table, columns(table).join(u';')));
        at << int(i);
    }

    struct Parsed
    {
        QVariantList values;
        int line;
    };
    std::vector<Parsed> parsed;
    QStringList fields;
    while (reader.next(fields, line)) {
        if (fields.size() == 1 && fields.first().isEmpty())
            continue; // an empty line
        if (fields.size() != header.size()) {
            const qsizetype n = fields.size();
            plan.refused.append({line, QString(),
                                 QStringLiteral("rindā ir %1, bet jābūt %2, kā virsrakstā")
                                     .arg(counted::text(n, QStringLiteral("lauks"), QStringLiteral("lauki")))
                                     .arg(header.size())});
            continue;
        }
        Parsed row{{}, line};
        bool ok = true;
        for (int i = 0; i < format.columns.size() && ok; ++i) {
            const Column &c = format.columns[i];
            const QString field = at[i] >= 0 ? fields[at[i]] : QString();
            QString why;
            QVariant value = parse(field, c, why);
            // a byte the encoding does not know is read as U+FFFD, which is never stored
            if (!decoding.clean && field.contains(QChar::ReplacementCharacter))
                why = QStringLiteral("baits, ko kodējumā %1 nevar nolasīt; izvēlieties citu kodējumu")
                          .arg(csv::encodingName(decoding.encoding));
            if (why.isEmpty() && schema::mustNotBeBlank(table, c.name) && engine::blankText(value.toString()))
                why = QStringLiteral("tikai atstarpes; atstājiet lauku tukšu vai ierakstiet tekstu");
            if (why.isEmpty() && c.required && value.isNull())
                why = QStringLiteral("jānorāda");
            if (!why.isEmpty()) {
                plan.refused.append({line, c.name, why});
                ok = false;
            }
            row.values << value;
        }
        if (ok)
            parsed.push_back(std::move(row));
    }
    if (reader.broken())
        plan.refused.append({line, QString(), QStringLiteral("pēdiņas atvērtas līdz faila beigām")});

    const auto refuse = [&plan](const Parsed &row, const QString &field, const QString &why) {
        plan.refused.append({row.line, field, why});
    };
    const auto add = [&plan](Plan::Kind kind, const Parsed &row) {
        plan.rows.push_back({kind, row.values, row.line});
        (kind == Plan::Kind::New ? plan.added : kind == Plan::Kind::Changed ? plan.changed : plan.unchanged)++;
    };

    if (!format.key.isEmpty()) {
        // the stored rows with these keys
        QList<qlonglong> keys;
        QSet<qlonglong> seen;
        for (const Parsed &row : parsed)
            if (!row.values[0].isNull())
                keys << row.values[0].toLongLong();
        const QList<int> stored = storedColumns(format);
        QHash<qlonglong, QStringList> existing;
        const QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3 IN")
                                .arg(namesOf(format, stored).join(QStringLiteral(", ")), table, format.key);
        for (const QVariantList &r : rowsFor(db, sql, keys)) {
            QStringList t;
            for (int k = 0; k < stored.size(); ++k)
                t << text(r.value(k), format.columns[stored[k]].type);
            existing.insert(r.value(0).toLongLong(), t);
        }
        // books: an author by name where the key is missing; a book out stays out
        QHash<QString, qlonglong> authorByName;
        QSet<qlonglong> out;
        if (table == u"gramatas") {
            for (const QVariantList &r : db.select(QStringLiteral("SELECT autors_id, uzvards, vards FROM autori")).rows)
                authorByName.insert(r.value(1).toString().trimmed() + u'\n' + r.value(2).toString().trimmed(), r.value(0).toLongLong());
            for (const QVariantList &r : rowsFor(db, QStringLiteral("SELECT gramata_fk FROM uzskaite WHERE nodosanas_dat IS NULL "
                                                                    "AND gramata_fk IN"),
                                                 keys))
                out.insert(r.value(0).toLongLong());
        }
        for (Parsed &row : parsed) {
            if (table == u"gramatas") {
                const QString surname = row.values[4].toString().trimmed();
                const QString name = row.values[5].toString().trimmed();
                if (row.values[3].isNull() && !(surname.isEmpty() && name.isEmpty())) {
                    const auto found = authorByName.constFind(surname + u'\n' + name);
                    if (found == authorByName.cend()) {
                        refuse(row, QStringLiteral("autora_uzvards"),
                               QStringLiteral("autors «%1 %2» nav reģistrā").arg(surname, name).trimmed());
                        continue;
                    }
                    row.values[3] = *found;
                }
                if (!row.values[0].isNull() && row.values[6].toBool() && out.contains(row.values[0].toLongLong())) {
                    refuse(row, QStringLiteral("irUzvietas"),
                           QStringLiteral("grāmata ir izsniegta; par esošu uz vietas to atzīmē tās atgriešana"));
                    continue;
                }
            }
            if (row.values[0].isNull()) {
                add(Plan::Kind::New, row);
                continue;
            }
            const qlonglong key = row.values[0].toLongLong();
            if (seen.contains(key)) {
                refuse(row, format.key, QStringLiteral("atslēga %1 failā jau bija").arg(key));
                continue;
            }
            seen.insert(key);
            const auto was = existing.constFind(key);
            if (was == existing.cend()) {
                add(Plan::Kind::New, row);
                continue;
            }
            QStringList now;
            for (int i : stored)
                now << text(row.values[i], format.columns[i].type);
            add(now == *was ? Plan::Kind::Unchanged : Plan::Kind::Changed, row);
        }
    } else {
        // loans: told apart by reader, book and lending time
        QList<qlonglong> books;
        QList<qlonglong> readers;
        for (const Parsed &row : parsed) {
            readers << row.values[0].toLongLong();
            books << row.values[1].toLongLong();
        }
        std::map<QString, QVariantList> existing; // identity -> stored row (with rowid last)
        QHash<qlonglong, QString> openBook;      // book -> identity of its open loan
        for (const QVariantList &r : rowsFor(db, QStringLiteral("SELECT persona_fk, gramata_fk, izdosanas_dat, termins, "
                                                                "nodosanas_dat, pagarinats, rowid FROM uzskaite WHERE gramata_fk IN"),
                                             books)) {
            const QString id = loanIdentity(r[0], r[1], r[2]);
            existing[id] = r;
            if (r[4].isNull())
                openBook.insert(r[1].toLongLong(), id);
        }
        QSet<qlonglong> knownReaders;
        QSet<qlonglong> knownBooks;
        QSet<qlonglong> awayBooks; // not on the premises: lent, or marked away by hand
        for (const QVariantList &r : rowsFor(db, QStringLiteral("SELECT persona_id FROM personas WHERE persona_id IN"), readers))
            knownReaders.insert(r[0].toLongLong());
        for (const QVariantList &r : rowsFor(db, QStringLiteral("SELECT gramata_id, irUzvietas FROM gramatas WHERE gramata_id IN"),
                                             books)) {
            knownBooks.insert(r[0].toLongLong());
            if (!r[1].toBool())
                awayBooks.insert(r[0].toLongLong());
        }
        QHash<qlonglong, int> openOf; // open loans per reader, counted when first needed
        const int limit = loans::settings(db).maxLoans;
        QSet<QString> seen;
        for (Parsed &row : parsed) {
            const QVariantList &v = row.values;
            const qlonglong reader = v[0].toLongLong();
            const qlonglong book = v[1].toLongLong();
            const QString id = loanIdentity(v[0], v[1], v[2]);
            if (seen.contains(id)) {
                refuse(row, QString(), QStringLiteral("šis aizdevums failā jau bija"));
                continue;
            }
            seen.insert(id);
            if (!v[4].isNull() && v[4].toDateTime() < v[2].toDateTime()) {
                refuse(row, QStringLiteral("nodosanas_dat"), QStringLiteral("atdota agrāk, nekā izsniegta"));
                continue;
            }
            if (!v[3].isNull() && v[3].toDateTime() < v[2].toDateTime()) {
                refuse(row, QStringLiteral("termins"), QStringLiteral("termiņš agrāks par izsniegšanu"));
                continue;
            }
            const auto was = existing.find(id);
            if (v[4].isNull()) {
                if (!knownReaders.contains(reader)) {
                    refuse(row, QStringLiteral("persona_fk"), QStringLiteral("lasītājs %1 nav reģistrā").arg(reader));
                    continue;
                }
                if (!knownBooks.contains(book)) {
                    refuse(row, QStringLiteral("gramata_fk"), QStringLiteral("grāmata %1 nav reģistrā").arg(book));
                    continue;
                }
                const auto open = openBook.constFind(book);
                if (open != openBook.cend() && *open != id) {
                    refuse(row, QStringLiteral("gramata_fk"), QStringLiteral("grāmata %1 jau ir izsniegta").arg(book));
                    continue;
                }
                if (open == openBook.cend()) {
                    // away without a loan: marked so by hand, and the desk would not lend it either
                    if (awayBooks.contains(book)) {
                        refuse(row, QStringLiteral("gramata_fk"),
                               QStringLiteral("grāmata %1 atzīmēta kā neesoša bibliotēkā, tāpēc to nevar izsniegt (ja tā "
                                              "ir pie šī lasītāja, vispirms atzīmējiet to kā esošu uz vietas)")
                                   .arg(book));
                        continue;
                    }
                    if (!openOf.contains(reader))
                        openOf.insert(reader, db.scalar(QStringLiteral("SELECT COUNT(*) FROM uzskaite WHERE persona_fk = ? "
                                                                       "AND nodosanas_dat IS NULL"),
                                                         {reader})
                                                  .toInt());
                    if (openOf[reader] >= limit) {
                        refuse(row, QStringLiteral("persona_fk"),
                               QStringLiteral("lasītājam %1 jau ir %2 neatdotas grāmatas, vairāk nedrīkst").arg(reader).arg(openOf[reader]));
                        continue;
                    }
                    ++openOf[reader];
                    openBook.insert(book, id);
                }
            }
            if (was == existing.end()) {
                add(Plan::Kind::New, row);
                continue;
            }
            QStringList before;
            QStringList now;
            for (int i = 3; i < 6; ++i) {
                before << text(was->second[i], format.columns[i].type);
                now << (i == 3 && v[i].isNull() ? before.last() : text(v[i], format.columns[i].type));
            }
            row.values << was->second[6]; // where to change it
            add(now == before ? Plan::Kind::Unchanged : Plan::Kind::Changed, row);
        }
    }
    std::sort(plan.refused.begin(), plan.refused.end(), [](const Refusal &a, const Refusal &b) { return a.line < b.line; });
    return plan;
}

void store(engine::Database &db, const Plan &plan)
{
    if (!plan.refused.isEmpty())
        throw Error(QStringLiteral("Nekas nav saglabāts: %1 rindas failā nevar saglabāt. Izlabojiet tās un importējiet "
                                   "vēlreiz.\n%2")
                        .arg(plan.refused.size())
                        .arg(plan.summary(20)));
    const Format &format = formatOf(plan.table);
    const Backend backend = db.backend();
    const QList<int> storedAt = storedColumns(format);
    const QStringList names = namesOf(format, storedAt);
    const bool loansTable = format.key.isEmpty();
    try {
        engine::Transaction transaction(db, engine::Transaction::Lock::Now);
        qlonglong next = 0;
        if (!loansTable)
            next = db.scalar(schema::largestKeySql(plan.table)).toLongLong() + 1;
        // Loans go one at a time: each is checked against the ones before it.
        // On SQLite the registry's rules make every statement keep the pages
        // it changes, to undo it alone: a statement a row copied the same
        // index pages again and again (100,000 readers: 10-14 s). New rows
        // wait in a table of the connection's own, without rules or
        // indexes, and go in by one statement at the end (about 5 s).
        const bool staged = !loansTable && backend == Backend::SQLite;
        const QString staging = QStringLiteral("temp.jauni_%1").arg(plan.table);
        if (staged)
            db.executeScript({QStringLiteral("DROP TABLE IF EXISTS %1").arg(staging),
                              QStringLiteral("CREATE TABLE %1 AS SELECT %2 FROM %3 WHERE 0")
                                  .arg(staging, names.join(QStringLiteral(", ")), plan.table)});
        const int batch = loansTable || staged ? 1 : kBatch;
        std::vector<QVariantList> inserts;
        const auto flush = [&] {
            insertRows(db, staged ? staging : plan.table, names, inserts);
            inserts.clear();
        };
        for (const Plan::Row &row : plan.rows) {
            if (row.kind == Plan::Kind::Unchanged)
                continue;
            QVariantList values;
            for (int i : storedAt)
                values << bound(row.values[i], format.columns[i].type, backend);
            if (loansTable && values[5].isNull())
                values[5] = 0;
            if (row.kind == Plan::Kind::New) {
                if (!loansTable && values[0].isNull())
                    values[0] = next++;
                else if (!loansTable)
                    next = std::max(next, values[0].toLongLong() + 1);
                inserts.push_back(values);
                if (int(inserts.size()) >= batch)
                    flush();
                continue;
            }
            flush();
            if (loansTable) {
                QVariantList set = {values[3], values[4], values[5], row.values.last()};
                if (set[0].isNull())
                    db.execute(QStringLiteral("UPDATE uzskaite SET nodosanas_dat = ?, pagarinats = ? WHERE rowid = ?"),
                               {set[1], set[2], set[3]});
                else
                    db.execute(QStringLiteral("UPDATE uzskaite SET termins = ?, nodosanas_dat = ?, pagarinats = ? WHERE rowid = ?"), set);
                continue;
            }
            QStringList sets;
            QVariantList params;
            for (int i = 1; i < names.size(); ++i) {
                sets << names[i] + QStringLiteral(" = ?");
                params << values[i];
            }
            params << values[0];
            db.execute(QStringLiteral("UPDATE %1 SET %2 WHERE %3 = ?").arg(plan.table, sets.join(QStringLiteral(", ")), format.key),
                       params);
        }
        flush();
        if (staged)
            db.executeScript({QStringLiteral("INSERT INTO %1 (%2) SELECT %2 FROM %3")
                                  .arg(plan.table, names.join(QStringLiteral(", ")), staging),
                              QStringLiteral("DROP TABLE %1").arg(staging)});
        transaction.commit();
    } catch (const Error &e) {
        throw Error(QStringLiteral("Imports neizdevās; nekas nav saglabāts.\n%1").arg(e.message()), e.kind(), e.details());
    }
    db.noteWrite(plan.table, nullptr);
    if (loansTable)
        db.noteWrite(QStringLiteral("gramatas"), nullptr, true, {QStringLiteral("irUzvietas")});
}

namespace {

// Swallows what is written, keeping only its hash.
class HashDevice : public QIODevice
{
public:
    HashDevice()
        : m_hash(QCryptographicHash::Sha256)
    {
        open(QIODevice::WriteOnly);
    }
    QByteArray result() const { return m_hash.result().toHex(); }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        m_hash.addData(QByteArrayView(data, size));
        return size;
    }

private:
    QCryptographicHash m_hash;
};

} // namespace

QList<TableCheck> checks(engine::Database &db)
{
    QList<TableCheck> out;
    for (const QString &table : tables()) {
        HashDevice hash;
        const qint64 rows = exportTable(db, table, hash);
        out.append({table, rows, hash.result()});
    }
    return out;
}

namespace {

// What a registry keeps of records no longer in it: the codes given and the
// bin. A copy without them would give a deleted record's code again.
void copyKept(engine::Database &from, engine::Database &to)
{
    const Backend backend = to.backend();
    for (const schema::Register &r : schema::registers()) {
        const QVariant mark = from.scalar(QStringLiteral("SELECT kods FROM %1 WHERE tabula = ?").arg(schema::marksTable()),
                                          {r.table});
        to.execute(QStringLiteral("UPDATE %1 SET kods = ? WHERE tabula = ?").arg(schema::marksTable()),
                   {mark.isNull() ? QVariant(0) : mark, r.table});
        QStringList names{r.key};
        names << r.columns << QStringLiteral("dzests");
        const qsizetype flag = names.indexOf(QStringLiteral("irUzvietas"));
        const QString select = QStringLiteral("SELECT dzests_id, %1 FROM %2 WHERE dzests_id > ? ORDER BY dzests_id LIMIT %3")
                                   .arg(names.join(QStringLiteral(", ")), r.bin)
                                   .arg(kChunk);
        QVariant after = -1;
        for (;;) {
            const QList<QVariantList> rows = from.select(select, {after}).rows;
            std::vector<QVariantList> batch;
            for (const QVariantList &row : rows) {
                QVariantList values = row.mid(1);
                values.last() = loans::storedText(loans::toDateTime(values.last()));
                if (flag >= 0)
                    values[flag] = bound(values[flag], Type::Flag, backend);
                batch.push_back(std::move(values));
                if (int(batch.size()) == kBatch) {
                    insertRows(to, r.bin, names, batch);
                    batch.clear();
                }
            }
            insertRows(to, r.bin, names, batch);
            if (rows.size() < kChunk)
                break;
            after = rows.last().value(0);
        }
        const auto count = [&r](engine::Database &db) {
            return db.scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(r.bin)).toLongLong();
        };
        if (count(from) != count(to))
            throw Error(QStringLiteral("Kopijā nav visu dzēsto ierakstu no %1 (%2 un %3). Pārbaudiet datubāzi %4.")
                            .arg(r.bin)
                            .arg(count(from))
                            .arg(count(to))
                            .arg(to.description()));
    }
}

// When each book came, read in code order.
const Format &bookDates()
{
    static const Format format{
        schema::bookDatesTable(),
        QStringLiteral("gramata_fk"),
        {{QStringLiteral("gramata_fk"), Type::Int}, {QStringLiteral("pievienota"), Type::Time}},
        QStringLiteral("SELECT gramata_fk, pievienota FROM %1 WHERE gramata_fk > ? ORDER BY gramata_fk")
            .arg(schema::bookDatesTable())};
    return format;
}

// After the books: the copy's own triggers dated each of them now, and
// know nothing of the dates kept for books in the bin.
void copyBookDates(engine::Database &from, engine::Database &to)
{
    const Format &format = bookDates();
    const QStringList names = namesOf(format, {0, 1});
    to.execute(QStringLiteral("DELETE FROM %1").arg(format.table));
    forEachChunk(from, format, [&](const QList<QVariantList> &rows) {
        std::vector<QVariantList> batch;
        for (const QVariantList &r : rows) {
            const QVariant at = r.value(1);
            batch.push_back({r.value(0), at.isNull() ? at : QVariant(loans::storedText(loans::toDateTime(at)))});
            if (int(batch.size()) == kBatch) {
                insertRows(to, format.table, names, batch);
                batch.clear();
            }
        }
        insertRows(to, format.table, names, batch);
    });
}

// The books' dates as a count and a checksum.
QString bookDatesCheck(engine::Database &db)
{
    const Format &format = bookDates();
    HashDevice hash;
    qint64 count = 0;
    forEachChunk(db, format, [&](const QList<QVariantList> &rows) {
        for (const QVariantList &r : rows)
            hash.write((text(r.value(0), Type::Int) + u';' + text(r.value(1), Type::Time) + u'\n').toUtf8());
        count += rows.size();
    });
    return QStringLiteral("%1 (kontrolsumma %2)").arg(count).arg(QString::fromLatin1(hash.result().left(16)));
}

// The library's rules, one row: every column as it is (a later version's too).
void copySettings(engine::Database &from, engine::Database &to)
{
    const engine::ResultSet settings = from.select(QStringLiteral("SELECT * FROM iestatijumi"));
    QStringList sets;
    QVariantList values;
    for (int i = 0; i < settings.columns.size(); ++i) {
        if (settings.columns[i].compare(QLatin1String("vienigais"), Qt::CaseInsensitive) == 0)
            continue;
        sets << settings.columns[i] + QStringLiteral(" = ?");
        values << settings.rows.value(0).value(i);
    }
    to.execute(QStringLiteral("UPDATE iestatijumi SET %1").arg(sets.join(QStringLiteral(", "))), values);
}

// What a registry keeps besides its tables' rows, named for the librarian:
// the settings, the largest codes given, the number of deleted records.
QList<QPair<QString, QString>> keptState(engine::Database &db)
{
    static const QHash<QString, QString> settingNames = {
        {QStringLiteral("aizdevuma_dienas"), QStringLiteral("aizdevuma termiņš dienās")},
        {QStringLiteral("pagarinajuma_dienas"), QStringLiteral("pagarinājuma termiņš dienās")},
        {QStringLiteral("pagarinajumu_skaits"), QStringLiteral("lielākais pagarinājumu skaits")},
        {QStringLiteral("aizdevumu_skaits"), QStringLiteral("lielākais vienlaikus izsniegto grāmatu skaits")},
        {QStringLiteral("atkritnes_dienas"), QStringLiteral("dzēsto ierakstu glabāšanas laiks dienās")},
    };
    QList<QPair<QString, QString>> out;
    const engine::ResultSet settings = db.select(QStringLiteral("SELECT * FROM iestatijumi"));
    for (int i = 0; i < settings.columns.size(); ++i) {
        const QString column = settings.columns[i].toLower();
        if (column != u"vienigais")
            out.append({QStringLiteral("iestatījums «%1»").arg(settingNames.value(column, column)),
                        settings.rows.value(0).value(i).toString()});
    }
    for (const schema::Register &r : schema::registers()) {
        out.append({QStringLiteral("lielākais izsniegtais kods tabulā %1").arg(r.table),
                    db.scalar(schema::largestKeySql(r.table)).toString()});
        out.append({QStringLiteral("dzēsto ierakstu skaits tabulā %1").arg(r.bin),
                    db.scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(r.bin)).toString()});
    }
    out.append({QStringLiteral("grāmatu pievienošanas datumi"), bookDatesCheck(db)});
    return out;
}

} // namespace

QList<TableCheck> copyRegistry(engine::Database &from, engine::Database &to, const std::function<void(const QString &)> &progress)
{
    const auto say = [&](const QString &text) {
        if (progress)
            progress(text);
    };
    const int version = schema::version(from);
    if (version != schema::currentVersion())
        throw Error(QStringLiteral("Reģistrs %1 ir versijā %2, bet kopēt var tikai versijas %3 reģistru; vispirms to "
                                   "atjauniniet (atverot programmā vai ar --upgrade).")
                        .arg(from.description())
                        .arg(version)
                        .arg(schema::currentVersion()));
    const bool bare = schema::isEmpty(to);
    if (!bare && schema::version(to) != schema::currentVersion())
        throw Error(QStringLiteral("Reģistrs %1 nav versijā %2; kopēt var tikai tukšā šīs versijas reģistrā.")
                        .arg(to.description())
                        .arg(schema::currentVersion()));
    if (!bare)
        for (const QString &table : tables())
            if (to.scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)).toLongLong() > 0)
                throw Error(QStringLiteral("Reģistrs %1 nav tukšs: tabulā %2 jau ir ieraksti. Kopēt var tikai tukšā reģistrā.")
                                .arg(to.description(), table));

    // what the target's rules would refuse is told whole, before the target is touched,
    // rather than as the first refused row's bare rule halfway through
    say(QStringLiteral("Tiek pārbaudīts, vai %1 pieņems visus reģistra ierakstus…").arg(to.description()));
    const QList<schema::Refusal> refused = schema::refusedRows(from, to.backend());
    if (!refused.isEmpty())
        throw Error(QStringLiteral("Reģistru nevar pārkopēt uz datubāzi %1: tā atteiktu šos ierakstus pēc reģistra "
                                   "noteikumiem. Nekas nav kopēts, un datubāze %1 nav mainīta.\n\n%2")
                        .arg(to.description(), schema::describe(refused)),
                    Error::Kind::Refused);
    if (bare) {
        say(QStringLiteral("Datubāzē %1 tiek izveidotas reģistra tabulas.").arg(to.description()));
        schema::create(to);
    }

    // a book out on loan goes in on the premises: its loan takes it out again
    QSet<qlonglong> out;
    for (const QVariantList &r : from.select(QStringLiteral("SELECT gramata_fk FROM uzskaite WHERE nodosanas_dat IS NULL")).rows)
        out.insert(r[0].toLongLong());
    const Backend backend = to.backend();
    try {
        engine::Transaction transaction(to, engine::Transaction::Lock::Now);
        // the library's own rules first: the target's triggers judge the loans by them
        say(QStringLiteral("Tiek kopēti bibliotēkas iestatījumi, izsniegtie kodi un dzēstie ieraksti…"));
        copySettings(from, to);
        copyKept(from, to);
        for (const Format &format : formats()) {
            say(QStringLiteral("Tiek kopēta tabula %1…").arg(format.table));
            const QList<int> at = storedColumns(format);
            const QStringList names = namesOf(format, at);
            forEachChunk(from, format, [&](const QList<QVariantList> &rows) {
                std::vector<QVariantList> batch;
                for (const QVariantList &r : rows) {
                    QVariantList values;
                    for (int i : at) {
                        QVariant v = r.value(i);
                        const Type type = format.columns[i].type;
                        if (type == Type::Time)
                            v = v.isNull() ? v : QVariant(loans::storedText(loans::toDateTime(v)));
                        else if (type == Type::Flag)
                            v = bound(v.toBool() || out.contains(r.value(0).toLongLong()), type, backend);
                        values << v;
                    }
                    batch.push_back(std::move(values));
                    if (int(batch.size()) == kBatch) {
                        insertRows(to, format.table, names, batch);
                        batch.clear();
                    }
                }
                insertRows(to, format.table, names, batch);
            });
        }
        say(QStringLiteral("Tiek kopēti grāmatu pievienošanas datumi…"));
        copyBookDates(from, to);
        transaction.commit();
    } catch (const Error &e) {
        throw Error(QStringLiteral("Reģistru neizdevās pārkopēt; datubāzē %1 nekas no tā nav saglabāts.\n%2")
                        .arg(to.description(), e.message()),
                    e.kind(), e.details());
    }
    say(QStringLiteral("Kopija tiek pārbaudīta…"));
    const QList<TableCheck> source = checks(from);
    const QList<TableCheck> copy = checks(to);
    for (int i = 0; i < source.size(); ++i)
        if (source[i].rows != copy[i].rows || source[i].checksum != copy[i].checksum)
            throw Error(QStringLiteral("Kopija nesakrīt ar reģistru tabulā %1 (%2 un %3 rindas). Pārbaudiet datubāzi %4.")
                            .arg(source[i].table)
                            .arg(source[i].rows)
                            .arg(copy[i].rows)
                            .arg(to.description()));
    const QList<QPair<QString, QString>> kept = keptState(from);
    const QList<QPair<QString, QString>> keptCopy = keptState(to);
    QStringList differ;
    for (qsizetype i = 0; i < kept.size(); ++i)
        if (kept[i] != keptCopy.value(i))
            differ << QStringLiteral("%1 reģistrā %2, kopijā %3").arg(kept[i].first, kept[i].second, keptCopy.value(i).second);
    if (!differ.isEmpty())
        throw Error(QStringLiteral("Kopija nesakrīt ar reģistru: %1. Pārbaudiet datubāzi %2.")
                        .arg(differ.join(QStringLiteral("; ")), to.description()));
    to.noteWrite(QString(), nullptr);
    return copy;
}

} // namespace exchange
