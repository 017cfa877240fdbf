#include "data/exchange.h"

#include "data/bookdates.h"
#include "data/exchangeformat.h"
#include "data/identity.h"
#include "data/journalrules.h"
#include "data/portalrules.h"
#include "data/loans.h"
#include "data/refusals.h"
#include "data/schema.h"
#include "engine/database.h"
#include "engine/error.h"

#include <QHash>
#include <QSet>

using engine::Error;
using namespace exchange::format;

// A registry copied whole into another, empty one, and checked.

namespace exchange {
namespace {

// What a registry keeps of records no longer in it: the codes given and the
// bin. A copy without them would give a deleted record's code again.
void copyKept(engine::Database &from, engine::Database &to)
{
    const engine::Backend backend = to.backend();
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

// The journal as it was written, entry by entry under its own numbers (the
// copy's own triggers are paused meanwhile: its rows are no one's changes).
const Format &journalEntries()
{
    static const Format format{
        schema::kJournal,
        QStringLiteral("ieraksts_id"),
        {{QStringLiteral("ieraksts_id"), Type::Int},
         {QStringLiteral("laiks"), Type::Time},
         {QStringLiteral("tabula"), Type::Text},
         {QStringLiteral("kods"), Type::Int},
         {QStringLiteral("darbiba"), Type::Text},
         {QStringLiteral("persona"), Type::Int},
         {QStringLiteral("izmainas"), Type::Text},
         {QStringLiteral("darbinieks"), Type::Text},
         {QStringLiteral("galds"), Type::Text}},
        QStringLiteral("SELECT ieraksts_id, laiks, tabula, kods, darbiba, persona, izmainas, darbinieks, galds FROM %1 "
                       "WHERE ieraksts_id > ? ORDER BY ieraksts_id")
            .arg(schema::kJournal)};
    return format;
}

// Readers' PINs go with the registry to its new home, hashes as they are
// (a CSV file leaves the registry, so no export carries them).
const Format &readerPins()
{
    static const Format format{
        portal::kPinTable,
        QStringLiteral("persona_fk"),
        {{QStringLiteral("persona_fk"), Type::Int},
         {QStringLiteral("pin_hash"), Type::Text},
         {QStringLiteral("iestatits"), Type::Time},
         {QStringLiteral("kludas"), Type::Int},
         {QStringLiteral("slegts_lidz"), Type::Time}},
        QStringLiteral("SELECT persona_fk, pin_hash, iestatits, kludas, slegts_lidz FROM %1 WHERE persona_fk > ? "
                       "ORDER BY persona_fk")
            .arg(portal::kPinTable)};
    return format;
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
    out.append({QStringLiteral("lasītāju PIN"), db.scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(portal::kPinTable)).toString()});
    const QVariantList journal =
        db.select(QStringLiteral("SELECT COUNT(*), MAX(ieraksts_id) FROM %1").arg(schema::kJournal)).rows.value(0);
    out.append({QStringLiteral("izmaiņu žurnāla ieraksti"),
                QStringLiteral("%1 (pēdējais Nr. %2)").arg(journal.value(0).toLongLong()).arg(journal.value(1).toLongLong())});
    return out;
}

// Whether `from` can be copied into `to`: both of this version, `to` without
// rows, and nothing of `from` that `to`'s rules would refuse. Throws
// engine::Error saying why not; true when `to` has no tables yet.
bool copyable(engine::Database &from, engine::Database &to, const std::function<void(const QString &)> &say)
{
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
    return bare;
}

// One table's rows, a batch a statement; a book out on loan goes in on the
// premises (in `out`): its loan takes it out again.
void copyTable(engine::Database &from, engine::Database &to, const Format &format, const QSet<qlonglong> &out)
{
    const engine::Backend backend = to.backend();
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

// A key the registry generates goes on past the copied ones.
void resyncKey(engine::Database &to, const Format &format)
{
    if (const QString resync = engine::dialect::generatedKeyResyncSql(to.backend(), format.table, format.key);
        !resync.isEmpty())
        to.scalar(resync);
}

// The copy compared with its registry: every table's rows and what it keeps
// besides. Throws engine::Error naming what differs; the copy's checks.
QList<TableCheck> verified(engine::Database &from, engine::Database &to)
{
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
    return copy;
}

} // namespace

QList<TableCheck> copyRegistry(engine::Database &from, engine::Database &to, const std::function<void(const QString &)> &progress)
{
    const auto say = [&](const QString &text) {
        if (progress)
            progress(text);
    };
    if (copyable(from, to, say)) {
        say(QStringLiteral("Datubāzē %1 tiek izveidotas reģistra tabulas.").arg(to.description()));
        schema::create(to);
    }
    // a book out on loan goes in on the premises: its loan takes it out again
    QSet<qlonglong> out;
    for (const QVariantList &r : from.select(QStringLiteral("SELECT gramata_fk FROM uzskaite WHERE nodosanas_dat IS NULL")).rows)
        out.insert(r[0].toLongLong());
    try {
        engine::Transaction transaction(to, engine::Transaction::Lock::Now);
        schema::pauseJournal(to);
        // the library's own rules first: the target's triggers judge the loans by them
        say(QStringLiteral("Tiek kopēti bibliotēkas iestatījumi, izsniegtie kodi un dzēstie ieraksti…"));
        copySettings(from, to);
        copyKept(from, to);
        for (const Format &format : formats()) {
            say(QStringLiteral("Tiek kopēta tabula %1…").arg(format.table));
            copyTable(from, to, format, out);
            // a key the registry generates (not a register's code) goes on past the copied ones
            if (!format.key.isEmpty())
                resyncKey(to, format);
        }
        say(QStringLiteral("Tiek kopēti grāmatu pievienošanas datumi…"));
        copyBookDates(from, to);
        say(QStringLiteral("Tiek kopēts izmaiņu žurnāls…"));
        copyTable(from, to, journalEntries(), {});
        resyncKey(to, journalEntries());
        copyTable(from, to, readerPins(), {});
        schema::resumeJournal(to);
        transaction.commit();
    } catch (const Error &e) {
        throw Error(QStringLiteral("Reģistru neizdevās pārkopēt; datubāzē %1 nekas no tā nav saglabāts.\n%2")
                        .arg(to.description(), e.message()),
                    e.kind(), e.details());
    }
    say(QStringLiteral("Kopija tiek pārbaudīta…"));
    const QList<TableCheck> copy = verified(from, to);
    to.noteWrite(QString(), nullptr);
    return copy;
}

} // namespace exchange
