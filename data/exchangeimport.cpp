#include "data/exchange.h"

#include "data/counted.h"
#include "data/csv.h"
#include "data/exchangeformat.h"
#include "data/identity.h"
#include "data/loanrules.h"
#include "data/loans.h"
#include "engine/database.h"
#include "engine/dialect.h"
#include "engine/error.h"
#include "engine/field.h"

#include <QBuffer>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <map>
#include <numeric>

using engine::Error;
using namespace exchange::format;

// The import: a file read into a plan of what it would change, then stored.

namespace exchange {

namespace {

// A row of the file as the registry would store it.
struct Parsed
{
    QVariantList values; // in the format's column order
    int line;
};

void refuse(Plan &plan, const Parsed &row, const QString &field, const QString &why)
{
    plan.refused.append({row.line, field, why});
}

void add(Plan &plan, Plan::Kind kind, const Parsed &row)
{
    plan.rows.push_back({kind, row.values, row.line});
    (kind == Plan::Kind::New ? plan.added : kind == Plan::Kind::Changed ? plan.changed : plan.unchanged)++;
}

// Where in the file each of the format's columns is (-1: not there).
// Columns are found by name, in any order and case; one the table does
// not have is read past, and the plan says so.
QList<int> placesInHeader(const Format &format, const QStringList &header, Plan &plan)
{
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
                            .arg(c.name, format.table, columns(format.table).join(u';')));
        at << int(i);
    }
    return at;
}

// One line's fields as the registry would store them; false, with the
// first field refused in `plan`, when one cannot be.
bool parseRow(const Format &format, const QStringList &fields, const QList<int> &at, const csv::Decoding &decoding,
              Parsed &row, Plan &plan)
{
    for (int i = 0; i < format.columns.size(); ++i) {
        const Column &c = format.columns[i];
        const QString field = at[i] >= 0 ? fields[at[i]] : QString();
        QString why;
        QVariant value = parse(field, c, why);
        // a byte the encoding does not know is read as U+FFFD, which is never stored
        if (!decoding.clean && field.contains(QChar::ReplacementCharacter))
            why = QStringLiteral("baits, ko kodējumā %1 nevar nolasīt; izvēlieties citu kodējumu")
                      .arg(csv::encodingName(decoding.encoding));
        if (why.isEmpty() && schema::mustNotBeBlank(format.table, c.name) && engine::blankText(value.toString()))
            why = QStringLiteral("tikai atstarpes; atstājiet lauku tukšu vai ierakstiet tekstu");
        if (why.isEmpty() && c.required && value.isNull())
            why = QStringLiteral("jānorāda");
        if (!why.isEmpty()) {
            refuse(plan, row, c.name, why);
            return false;
        }
        row.values << value;
    }
    return true;
}

// The file's rows that can be stored; the others are refused in `plan`.
std::vector<Parsed> readRows(const Format &format, QIODevice &in, csv::Encoding encoding, Plan &plan)
{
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
    const QList<int> at = placesInHeader(format, header, plan);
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
        if (parseRow(format, fields, at, decoding, row, plan))
            parsed.push_back(std::move(row));
    }
    if (reader.broken())
        plan.refused.append({line, QString(), QStringLiteral("pēdiņas atvērtas līdz faila beigām")});
    return parsed;
}

// The books' columns that the import looks at.
struct BookColumns
{
    int author;
    int surname;
    int name;
    int flag;
};

// What the books of a file are checked against: the authors by name, and
// which of the books are out on loan.
struct BookFacts
{
    QHash<QString, qlonglong> authorByName;
    QSet<qlonglong> out;
};

BookFacts bookFacts(engine::Database &db, const QList<qlonglong> &keys)
{
    BookFacts facts;
    for (const QVariantList &r : db.select(QStringLiteral("SELECT autors_id, uzvards, vards FROM autori")).rows)
        facts.authorByName.insert(r.value(1).toString().trimmed() + u'\n' + r.value(2).toString().trimmed(),
                                  r.value(0).toLongLong());
    for (const QVariantList &r :
         rowsFor(db, QStringLiteral("SELECT gramata_fk FROM uzskaite WHERE nodosanas_dat IS NULL AND gramata_fk IN"), keys))
        facts.out.insert(r.value(0).toLongLong());
    return facts;
}

// A book's author by name where its key is missing; a book out on loan
// stays out. False, with the refusal in `plan`, when the row cannot be stored.
bool matchAuthor(const BookColumns &at, const BookFacts &facts, Parsed &row, Plan &plan)
{
    QVariantList &v = row.values;
    const QString surname = v[at.surname].toString().trimmed();
    const QString name = v[at.name].toString().trimmed();
    if (v[at.author].isNull() && !(surname.isEmpty() && name.isEmpty())) {
        const auto found = facts.authorByName.constFind(surname + u'\n' + name);
        if (found == facts.authorByName.cend()) {
            refuse(plan, row, QStringLiteral("autora_uzvards"),
                   QStringLiteral("autors «%1 %2» nav reģistrā").arg(surname, name).trimmed());
            return false;
        }
        v[at.author] = *found;
    }
    if (!v[0].isNull() && v[at.flag].toBool() && facts.out.contains(v[0].toLongLong())) {
        refuse(plan, row, QStringLiteral("irUzvietas"),
               QStringLiteral("grāmata ir izsniegta; par esošu uz vietas to atzīmē tās atgriešana"));
        return false;
    }
    return true;
}

// Rows of a table with a key: new, changed or unchanged by their key.
void planKeyed(engine::Database &db, const Format &format, std::vector<Parsed> &parsed, Plan &plan)
{
    // the stored rows with these keys
    QList<qlonglong> keys;
    for (const Parsed &row : parsed)
        if (!row.values[0].isNull())
            keys << row.values[0].toLongLong();
    const QList<int> stored = storedColumns(format);
    QHash<qlonglong, QStringList> existing;
    const QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3 IN")
                            .arg(namesOf(format, stored).join(QStringLiteral(", ")), format.table, format.key);
    for (const QVariantList &r : rowsFor(db, sql, keys)) {
        QStringList t;
        for (int k = 0; k < stored.size(); ++k)
            t << text(r.value(k), format.columns[stored[k]].type);
        existing.insert(r.value(0).toLongLong(), t);
    }
    const bool books = format.table == u"gramatas";
    const BookColumns bookAt{format.at(u"autors_fk"), format.at(u"autora_uzvards"), format.at(u"autora_vards"),
                             format.at(u"irUzvietas")};
    const BookFacts facts = books ? bookFacts(db, keys) : BookFacts();
    QSet<qlonglong> seen;
    for (Parsed &row : parsed) {
        if (books && !matchAuthor(bookAt, facts, row, plan))
            continue;
        if (row.values[0].isNull()) {
            add(plan, Plan::Kind::New, row);
            continue;
        }
        const qlonglong key = row.values[0].toLongLong();
        if (seen.contains(key)) {
            refuse(plan, row, format.key, QStringLiteral("atslēga %1 failā jau bija").arg(key));
            continue;
        }
        seen.insert(key);
        const auto was = existing.constFind(key);
        if (was == existing.cend()) {
            add(plan, Plan::Kind::New, row);
            continue;
        }
        QStringList now;
        for (int i : stored)
            now << text(row.values[i], format.columns[i].type);
        add(plan, now == *was ? Plan::Kind::Unchanged : Plan::Kind::Changed, row);
    }
}

// The loans' columns by name.
struct LoanColumns
{
    int reader;
    int book;
    int lent;
    int due;
    int back;
    int renewals;

    explicit LoanColumns(const Format &format)
        : reader(format.at(u"persona_fk"))
        , book(format.at(u"gramata_fk"))
        , lent(format.at(u"izdosanas_dat"))
        , due(format.at(u"termins"))
        , back(format.at(u"nodosanas_dat"))
        , renewals(format.at(u"pagarinats"))
    {
    }
};

QString loanIdentity(const QVariant &reader, const QVariant &book, const QVariant &lent)
{
    return text(reader, Type::Int) + u'|' + text(book, Type::Int) + u'|' + text(lent, Type::Time);
}

// What the loans of a file are checked against: the stored loans of their
// books, which of their readers and books the registry has, and which books
// are away.
struct LoanFacts
{
    std::map<QString, QVariantList> existing; // identity -> stored row (in the format's order, rowid last)
    QHash<qlonglong, QString> openBook;      // book -> identity of its open loan
    QSet<qlonglong> knownReaders;
    QSet<qlonglong> knownBooks;
    QSet<qlonglong> awayBooks; // not on the premises: lent, or marked away by hand
    QHash<qlonglong, qlonglong> heldFor; // book → the reader it waits for on the hold shelf
};

LoanFacts loanFacts(engine::Database &db, const Format &format, const LoanColumns &at, const std::vector<Parsed> &parsed)
{
    QList<qlonglong> books;
    QList<qlonglong> readers;
    for (const Parsed &row : parsed) {
        if (!row.values[at.reader].isNull())
            readers << row.values[at.reader].toLongLong();
        books << row.values[at.book].toLongLong();
    }
    LoanFacts facts;
    QList<int> all(format.columns.size());
    std::iota(all.begin(), all.end(), 0);
    const QString loans = QStringLiteral("SELECT %1, rowid FROM uzskaite WHERE gramata_fk IN")
                              .arg(namesOf(format, all).join(QStringLiteral(", ")));
    for (const QVariantList &r : rowsFor(db, loans, books)) {
        const QString id = loanIdentity(r[at.reader], r[at.book], r[at.lent]);
        facts.existing[id] = r;
        if (r[at.back].isNull())
            facts.openBook.insert(r[at.book].toLongLong(), id);
    }
    for (const QVariantList &r : rowsFor(db, QStringLiteral("SELECT persona_id FROM personas WHERE persona_id IN"), readers))
        facts.knownReaders.insert(r[0].toLongLong());
    for (const QVariantList &r :
         rowsFor(db, QStringLiteral("SELECT gramata_id, irUzvietas FROM gramatas WHERE gramata_id IN"), books)) {
        facts.knownBooks.insert(r[0].toLongLong());
        if (!r[1].toBool())
            facts.awayBooks.insert(r[0].toLongLong());
    }
    for (const QVariantList &r : rowsFor(db, QStringLiteral("SELECT plaukta_gramata_fk, persona_fk FROM rezervacijas "
                                                            "WHERE stavoklis = 'plaukta' AND plaukta_gramata_fk IN"),
                                         books))
        facts.heldFor.insert(r[0].toLongLong(), r[1].toLongLong());
    return facts;
}

// The import's loans: told apart by reader, book and lending time; an open
// one is refused by the desk's lending rules.
void planLoans(engine::Database &db, const Format &format, std::vector<Parsed> &parsed, Plan &plan)
{
    const LoanColumns at(format);
    LoanFacts facts = loanFacts(db, format, at, parsed);
    QHash<qlonglong, int> openOf; // open loans per reader, counted when first needed
    const int limit = loans::settings(db).maxLoans;
    QSet<QString> seen;
    for (Parsed &row : parsed) {
        const QVariantList &v = row.values;
        const qlonglong reader = v[at.reader].toLongLong();
        const qlonglong book = v[at.book].toLongLong();
        const QString id = loanIdentity(v[at.reader], v[at.book], v[at.lent]);
        if (seen.contains(id)) {
            refuse(plan, row, QString(), QStringLiteral("šis aizdevums failā jau bija"));
            continue;
        }
        seen.insert(id);
        if (!v[at.back].isNull() && v[at.back].toDateTime() < v[at.lent].toDateTime()) {
            refuse(plan, row, QStringLiteral("nodosanas_dat"), QStringLiteral("atdota agrāk, nekā izsniegta"));
            continue;
        }
        if (!v[at.due].isNull() && v[at.due].toDateTime() < v[at.lent].toDateTime()) {
            refuse(plan, row, QStringLiteral("termins"), QStringLiteral("termiņš agrāks par izsniegšanu"));
            continue;
        }
        if (v[at.back].isNull() && v[at.reader].isNull()) {
            refuse(plan, row, QStringLiteral("persona_fk"), QStringLiteral("neatdotam aizdevumam jānorāda lasītājs"));
            continue;
        }
        if (v[at.back].isNull()) {
            // a new open loan, or the book's open loan again
            const auto open = facts.openBook.constFind(book);
            const bool opening = open == facts.openBook.cend();
            schema::LendState state;
            state.readerKnown = facts.knownReaders.contains(reader);
            state.bookKnown = facts.knownBooks.contains(book);
            state.bookLent = !opening && *open != id;
            state.bookIn = !opening || !facts.awayBooks.contains(book);
            if (opening) {
                state.limit = limit;
                state.heldForOther = facts.heldFor.contains(book) && facts.heldFor.value(book) != reader;
            }
            const auto readerOpen = [&] {
                if (!openOf.contains(reader))
                    openOf.insert(reader, db.scalar(QStringLiteral("SELECT COUNT(*) FROM uzskaite WHERE persona_fk = ? "
                                                                   "AND nodosanas_dat IS NULL"),
                                                    {reader})
                                              .toInt());
                return openOf[reader];
            };
            if (const auto broken = schema::brokenRule(state, readerOpen)) {
                const schema::ImportRefusal why = schema::importRefusal(*broken, reader, book, openOf.value(reader));
                refuse(plan, row, why.field, why.reason);
                continue;
            }
            if (opening) {
                ++openOf[reader];
                facts.openBook.insert(book, id);
            }
        }
        const auto was = facts.existing.find(id);
        if (was == facts.existing.end()) {
            add(plan, Plan::Kind::New, row);
            continue;
        }
        QStringList before;
        QStringList now;
        for (int i : {at.due, at.back, at.renewals}) {
            before << text(was->second[i], format.columns[i].type);
            // a due date left out keeps the stored one
            now << (i == at.due && v[i].isNull() ? before.last() : text(v[i], format.columns[i].type));
        }
        row.values << was->second.last(); // the rowid: where to change it
        add(plan, now == before ? Plan::Kind::Unchanged : Plan::Kind::Changed, row);
    }
}

} // namespace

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
    std::vector<Parsed> parsed = readRows(format, in, encoding, plan);
    if (format.key.isEmpty())
        planLoans(db, format, parsed, plan);
    else
        planKeyed(db, format, parsed, plan);
    std::sort(plan.refused.begin(), plan.refused.end(), [](const Refusal &a, const Refusal &b) { return a.line < b.line; });
    return plan;
}

namespace {

// The largest key given: a register's mark, or another table's largest stored.
QString keyed(const QString &table, const QString &key)
{
    for (const schema::Register &r : schema::registers())
        if (r.table == table)
            return schema::largestKeySql(table);
    return QStringLiteral("SELECT COALESCE(MAX(%1), 0) FROM %2").arg(key, table);
}

} // namespace

void store(engine::Database &db, const Plan &plan)
{
    if (!plan.refused.isEmpty())
        throw Error(QStringLiteral("Nekas nav saglabāts: %1 rindas failā nevar saglabāt. Izlabojiet tās un importējiet "
                                   "vēlreiz.\n%2")
                        .arg(plan.refused.size())
                        .arg(plan.summary(20)));
    const Format &format = formatOf(plan.table);
    const engine::Backend backend = db.backend();
    const QList<int> storedAt = storedColumns(format);
    const QStringList names = namesOf(format, storedAt);
    const bool loansTable = format.key.isEmpty();
    const LoanColumns loan(format);
    try {
        engine::Transaction transaction(db, engine::Transaction::Lock::Now);
        qlonglong next = 0;
        if (!loansTable)
            next = db.scalar(keyed(plan.table, format.key)).toLongLong() + 1;
        // Loans go one at a time: each is checked against the ones before it.
        // On SQLite the registry's rules make every statement keep the pages
        // it changes, to undo it alone: a statement a row copied the same
        // index pages again and again (100,000 readers: 10-14 s). New rows
        // wait in a table of the connection's own, without rules or
        // indexes, and go in by one statement at the end (about 5 s).
        const bool staged = !loansTable && engine::dialect::stagesManyInserts(backend);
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
            if (loansTable && values[loan.renewals].isNull())
                values[loan.renewals] = 0;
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
                QVariantList set = {values[loan.due], values[loan.back], values[loan.renewals], row.values.last()};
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
        // a key the registry generates goes on past the imported ones
        if (const QString resync = engine::dialect::generatedKeyResyncSql(backend, plan.table, format.key);
            !loansTable && !resync.isEmpty())
            db.scalar(resync);
        transaction.commit();
    } catch (const Error &e) {
        throw Error(QStringLiteral("Imports neizdevās; nekas nav saglabāts.\n%1").arg(e.message()), e.kind(), e.details());
    }
    db.noteWrite(plan.table, nullptr);
    if (loansTable)
        db.noteWrite(QStringLiteral("gramatas"), nullptr, true, {QStringLiteral("irUzvietas")});
}

} // namespace exchange
