/*
 * Detaches readers from old returned loans, and separately gathers what the registry holds on one
 * reader. anonymiseByLibrarySetting() turns the library's setting into a moment with cutoff(), and
 * anonymiseInParts() then calls anonymisePart() until a part yields 0. A part works out its own
 * end moment and hands it to anonymise(), which opens and commits the transaction. Progress is
 * kept in the rows themselves: a loan without a reader drops out of the next part's query, so a
 * run that stopped midway can be started again.
 */
#include "data/privacy.h"

#include "data/journal.h"
#include "data/journalrules.h"
#include "data/loans.h"

#include "engine/database.h"
#include "engine/dialect.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace privacy {

QDateTime cutoff(int months, const QDate &today)
{
    // A null moment means that all history stays, so callers test isValid() before passing it on,
    // as anonymiseByLibrarySetting() does.
    if (months <= 0)
        return {};
    // addMonths() falls back to a shorter month's last day: 3 months before 2026-05-31 is
    // 2026-02-28, from 00:00.
    return today.addMonths(-months).startOfDay();
}

int anonymise(engine::Database &db, const QDateTime &before)
{
    const QString stored = loans::storedText(before);
    if (db.backend() == engine::Backend::PostgreSQL) {
        engine::Transaction transaction(db);
        const int count = db.scalar(QStringLiteral("SELECT anonimizet_vesturi(CAST(? AS TIMESTAMP))"), {stored}).toInt();
        transaction.commit();
        if (count > 0)
            db.noteWrite(QStringLiteral("uzskaite"), nullptr, true);
        return count;
    }
    engine::Transaction transaction(db, engine::Transaction::Lock::Now);
    const QStringList statements = schema::anonymiseStatements(db.backend(), QStringLiteral("?"));
    db.execute(statements.value(0), {stored});
    // The second statement's row count is the number of loans; the first one's is not used. When
    // it is 0, no journal entry is written and no write is noted.
    const int count = db.execute(statements.value(1), {stored});
    if (count > 0) {
        const QJsonObject noted{{QStringLiteral("lidz"), stored}, {QStringLiteral("skaits"), count}};
        db.execute(QStringLiteral("INSERT INTO %1 (laiks, tabula, darbiba, izmainas) VALUES (%2, 'uzskaite', ?, ?)")
                       .arg(schema::kJournal, engine::dialect::nowSql(db.backend())),
                   {schema::kAnonymised, QString::fromUtf8(QJsonDocument(noted).toJson(QJsonDocument::Compact))});
    }
    transaction.commit();
    if (count > 0)
        db.noteWrite(QStringLiteral("uzskaite"), nullptr, true);
    return count;
}

int anonymisePart(engine::Database &db, const QDateTime &before, int part)
{
    // where the part ends: the return after the oldest `part` ones
    const auto rows = db.select(QStringLiteral("SELECT nodosanas_dat FROM uzskaite WHERE persona_fk IS NOT NULL "
                                               "AND nodosanas_dat IS NOT NULL AND nodosanas_dat < ? "
                                               "ORDER BY nodosanas_dat LIMIT 1 OFFSET ?"),
                                {loans::storedText(before), part})
                          .rows;
    // With `part` 2000 the offset picks the 2001st oldest return, and anonymise() takes those
    // before it. No such row means at most 2000 remain, so the rest goes in one go.
    if (rows.isEmpty())
        return anonymise(db, before);
    const QDateTime end = loans::toDateTime(rows.first().value(0));
    const int count = anonymise(db, end);
    // more than a part returned at the same moment: those go together
    return count > 0 ? count : anonymise(db, std::min(end.addMSecs(1), before));
}

int anonymiseInParts(engine::Database &db, const QDateTime &before, const std::function<void(int)> &progress)
{
    // With 4500 loans returned at different moments the parts are 2000, 2000 and 500, `progress`
    // hears 2000, 4000 and 4500, and a last part of 0 ends the loop.
    int done = 0;
    while (const int count = anonymisePart(db, before)) {
        done += count;
        if (progress)
            progress(done);
    }
    return done;
}

int anonymiseByLibrarySetting(engine::Database &db, const QDate &today)
{
    const QDateTime before = cutoff(loans::settings(db).historyMonths, today);
    return before.isValid() ? anonymiseInParts(db, before) : 0;
}

// Latvian takes the singular after 1, 21 and 101, but the plural after 11 and 111, and after 0.
QString loansText(int count)
{
    return QStringLiteral("%1 %2").arg(count).arg(count % 10 == 1 && count % 100 != 11 ? QStringLiteral("aizdevumam")
                                                                                        : QStringLiteral("aizdevumiem"));
}

} // namespace privacy

// --- what the registry holds on one reader ----------------------------------

#include "data/circulation.h"
#include "data/reservations.h"

#include <limits>

namespace privacy {

ReaderRecord readerRecord(engine::Database &db, qlonglong reader)
{
    ReaderRecord out;
    out.reader = reader;
    const auto rows = db.select(QStringLiteral("SELECT uzvards, vards, adrese, telefons FROM personas WHERE persona_id = ?"),
                                {reader})
                          .rows;
    if (!rows.isEmpty()) {
        out.known = true;
        out.surname = rows.first().value(0).toString();
        out.name = rows.first().value(1).toString();
        out.address = rows.first().value(2).toString();
        out.telephone = rows.first().value(3).toString();
    }
    // the whole history, a page at a time as the history window reads it
    constexpr int kPage = 1000;
    circulation::LentPlace after;
    for (;;) {
        const QList<circulation::HistoryLoan> page = circulation::historyPage(db, circulation::Of::Reader, reader, after, kPage);
        for (const circulation::HistoryLoan &loan : page)
            (loan.returned.isValid() ? out.returnedLoans : out.openLoans) << loan;
        // A short page is the last one. Leaving here also keeps page.last() from being called on
        // an empty page, as when exactly 1000 loans make the second page empty.
        if (page.size() < kPage)
            break;
        after = {page.last().lentStored, page.last().row};
    }
    out.reservations = reservations::historyOfReader(db, reader);
    out.journal = journal::ofReader(db, reader, std::numeric_limits<int>::max());
    return out;
}

} // namespace privacy
