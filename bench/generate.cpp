// Fills the registry that the alias "Tovrel" points at with a large,
// deterministic, realistic data set, through the engine.

#include "bench/alias.h"
#include "bench/names.h"
#include "data/journalrules.h"
#include "data/reservationrules.h"
#include "data/reservations.h"
#include "data/schema.h"
#include "engine/database.h"
#include "engine/error.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

using engine::Backend;

namespace {

QTextStream out(stdout);

// Multi-row INSERTs of a fixed width through one prepared statement, in
// transactions of `rowsPerTransaction`.
class BulkInsert
{
public:
    BulkInsert(engine::Database &db, const QString &table, const QStringList &columns)
        : m_db(db)
        , m_columns(columns.size())
    {
        m_head = QStringLiteral("INSERT INTO %1 (%2) VALUES ").arg(table, columns.join(u','));
        m_table = table;
        m_params.reserve(kRowsPerStatement * m_columns);
    }
    ~BulkInsert() = default;

    void add(std::initializer_list<QVariant> row)
    {
        if (!m_transaction)
            m_transaction.emplace(m_db);
        m_params.append(row);
        if (++m_rows == kRowsPerStatement)
            flush();
    }
    // Stores what is pending and commits.
    void finish()
    {
        flush();
        if (m_transaction) {
            m_transaction->commit();
            m_transaction.reset();
        }
    }

private:
    static constexpr int kRowsPerStatement = 500;
    static constexpr int kRowsPerTransaction = 200000;

    QString sql(int rows) const
    {
        const QString one = u'(' + QStringLiteral("?,").repeated(m_columns - 1) + QStringLiteral("?)");
        QStringList all;
        for (int i = 0; i < rows; ++i)
            all << one;
        return m_head + all.join(u',');
    }
    void flush()
    {
        if (m_rows == 0)
            return;
        if (m_rows == kRowsPerStatement && m_fullSql.isEmpty())
            m_fullSql = sql(kRowsPerStatement);
        m_db.execute(m_rows == kRowsPerStatement ? m_fullSql : sql(m_rows), m_params);
        m_params.clear();
        m_written += m_rows;
        m_rows = 0;
        if (m_written >= kRowsPerTransaction && m_transaction) {
            m_transaction->commit();
            m_transaction.reset();
            m_committed += m_written;
            m_written = 0;
            // the registry's triggers were planned for the table as it was:
            // statistics of a table grown twice over make them plan again
            // (at 10,000,000 loans the last open ones went in at 14 a second)
            if (m_db.backend() == Backend::PostgreSQL && m_committed >= 2 * m_analyzed) {
                m_db.executeScript({QStringLiteral("ANALYZE ") + m_table}); // cannot be prepared
                m_analyzed = m_committed;
            }
        }
    }

    engine::Database &m_db;
    int m_columns;
    QString m_head;
    QString m_table;
    QString m_fullSql;
    QVariantList m_params;
    int m_rows = 0;
    int m_written = 0;
    qint64 m_committed = 0;
    qint64 m_analyzed = 0;
    std::optional<engine::Transaction> m_transaction;
};

struct Loan
{
    int reader;
    int book;
    int issuedMinute;  // minutes since the first day
    int returnedAfter; // minutes, or -1 when the book is still out
};

constexpr int kDays = 15 * 365; // loans from 2010 on

struct Sizes
{
    int authors, books, readers, loans;
};

Sizes sizesFor(double scale, int readers)
{
    const auto n = [scale](double full) { return int(full * scale + 0.5); };
    return {n(50000), n(1000000), readers >= 0 ? readers : n(100000), n(1000000)};
}

void timed(const QString &what, const std::function<void()> &work)
{
    QElapsedTimer t;
    t.start();
    work();
    out << QStringLiteral("  %1: %2 s\n").arg(what, -12).arg(t.elapsed() / 1000.0, 0, 'f', 1) << Qt::flush;
}

// Moments as the registry stores them, counted in minutes from the first day
// of the generated history (kDays is today).
class Clock
{
public:
    Clock()
    {
        const QDate first = QDate::currentDate().addDays(-kDays);
        m_days.resize(kDays + 100);
        for (int d = 0; d < int(m_days.size()); ++d)
            m_days[std::size_t(d)] = first.addDays(d).toString(Qt::ISODate);
    }
    QString stamp(int minute) const
    {
        return m_days[std::size_t(minute / (24 * 60))] + QString::asprintf(" %02d:%02d:00.000", minute / 60 % 24, minute % 60);
    }
    QString endOfDay(int day) const { return m_days[std::size_t(day)] + QStringLiteral(" 23:59:59.999"); }

private:
    std::vector<QString> m_days;
};

// A minute of the day `day` in opening hours.
int during(bench::Rng &rng, int day)
{
    return day * 24 * 60 + (9 + rng.below(10)) * 60 + rng.below(60);
}

// Reservations that keep every rule of the registry by construction: its
// triggers still check each row as it goes in, and brokenRules() the whole.
// History comes first (ids follow the time of placing), then the hold
// shelf, then the queues, so the first in a queue is the one held for.
class ReservationPlan
{
public:
    ReservationPlan(const Sizes &n, const std::vector<Loan> &loans, const std::vector<bool> &out, std::uint64_t seed)
        : m_n(n), m_loans(loans), m_out(out), m_rng(seed), m_keep(out), m_work(std::size_t(n.books) + 1, 0),
          m_author(std::size_t(n.books) + 1, 0), m_held(std::size_t(n.books) + 1, false),
          m_readers(std::size_t(n.readers) + 1)
    {
        if (n.readers > 0 && n.books > 0)
            pickHistoryAndShelf();
    }
    // Called for every book as the generator makes it.
    void book(int id, const QString &title, const QVariant &author)
    {
        const int a = author.isNull() ? 0 : author.toInt();
        m_author[std::size_t(id)] = a;
        m_work[std::size_t(id)] = std::uint64_t(qHash(title, 0)) * 1000003u ^ std::uint64_t(a);
        if (m_keep[std::size_t(id)])
            m_title.emplace(id, title);
    }
    void store(engine::Database &db, const Clock &clock)
    {
        if (m_n.readers == 0 || m_n.books == 0)
            return;
        for (const Loan &l : m_loans)
            if (l.returnedAfter < 0)
                m_readers[std::size_t(l.reader)].works.push_back(m_work[std::size_t(l.book)]);
        fillShelf();
        queue();
        BulkInsert insert(db, QStringLiteral("rezervacijas"),
                          {"persona_fk", "gramata_fk", "nosaukums", "autors_fk", "izveidota", "stavoklis",
                           "plaukta_gramata_fk", "plaukta_lidz", "beigusies"});
        const QVariant noInt(QMetaType::fromType<int>()), noText(QMetaType::fromType<QString>());
        for (const Row &r : m_rows) {
            const bool work = r.work && m_title.count(r.book);
            const int author = m_author[std::size_t(r.book)];
            insert.add({r.reader, work ? noInt : QVariant(r.book), work ? QVariant(m_title.at(r.book)) : noText,
                        work && author ? QVariant(author) : noInt, clock.stamp(r.placed), r.state,
                        r.heldBook ? QVariant(r.heldBook) : noInt, r.heldBook ? QVariant(clock.endOfDay(r.holdDay)) : noText,
                        r.ended >= 0 ? QVariant(clock.stamp(r.ended)) : noText});
        }
        insert.finish();
    }
    qsizetype size() const { return m_rows.size(); }

private:
    struct Row
    {
        int reader;
        int book; // the work's when `work`
        bool work;
        int placed;
        QString state;
        int heldBook = 0;
        int holdDay = 0;
        int ended = -1;
    };
    struct Reader
    {
        int inForce = 0;
        std::vector<std::uint64_t> works; // lent now or reserved
    };
    static constexpr int kHistoryEnds = kDays - 41; // history ends before the shelf's and queues' placings

    int anyBook() { return 1 + m_rng.below(m_n.books); }
    int anyReader() { return 1 + m_rng.skewed(m_n.readers, 1.2); }

    // Fulfilled ones from real loans (some came through the shelf), cancelled
    // and expired ones of any book; some of each for a whole work.
    void pickHistoryAndShelf()
    {
        const auto count = [this](double share) { return std::max(1, int(m_n.books * share)); };
        std::vector<Row> history;
        for (int i = count(0.002); i > 0 && !m_loans.empty(); --i) {
            const Loan &l = m_loans[std::size_t(m_rng.below(int(m_loans.size())))];
            const int issueDay = l.issuedMinute / (24 * 60);
            if (issueDay < 21 || issueDay >= kHistoryEnds)
                continue;
            Row r{l.reader, l.book, m_rng.chance(0.3), l.issuedMinute - (1 + m_rng.below(20)) * 24 * 60,
                  schema::reservation::kLent};
            if (m_rng.chance(0.7)) {
                r.heldBook = l.book;
                r.holdDay = issueDay + m_rng.below(5);
            }
            r.ended = l.issuedMinute;
            history.push_back(r);
        }
        for (int i = count(0.0012); i > 0; --i) {
            const int day = m_rng.below(kHistoryEnds - 40);
            Row r{anyReader(), anyBook(), m_rng.chance(0.3), during(m_rng, day), schema::reservation::kCancelled};
            r.ended = during(m_rng, day + 1 + m_rng.below(30));
            history.push_back(r);
        }
        for (int i = count(0.0008); i > 0; --i) {
            const int day = m_rng.below(kHistoryEnds - 40);
            Row r{anyReader(), anyBook(), m_rng.chance(0.3), during(m_rng, day), schema::reservation::kExpired};
            r.heldBook = r.book;
            r.holdDay = day + 5 + m_rng.below(20);
            r.ended = during(m_rng, r.holdDay + 1);
            history.push_back(r);
        }
        std::sort(history.begin(), history.end(), [](const Row &a, const Row &b) { return a.placed < b.placed; });
        for (const Row &r : history)
            m_keep[std::size_t(r.book)] = true;
        m_rows = std::move(history);
        // books come back to the shelf from among those on the premises
        for (int i = count(0.0015); i > 0; --i) {
            const int b = anyBook();
            if (!m_out[std::size_t(b)]) {
                m_shelf.push_back(b);
                m_keep[std::size_t(b)] = true;
            }
        }
    }

    // A reader who may reserve the work `work`: under the limit, without it
    // lent or reserved already. 0 when a few tries find nobody.
    int readerFor(std::uint64_t work)
    {
        for (int tries = 0; tries < 20; ++tries) {
            const int id = anyReader();
            Reader &r = m_readers[std::size_t(id)];
            if (r.inForce < 3 && std::find(r.works.begin(), r.works.end(), work) == r.works.end()) {
                ++r.inForce;
                r.works.push_back(work);
                return id;
            }
        }
        return 0;
    }

    // Holds placed 10 to 40 days ago; a few are past their pick-up day.
    void fillShelf()
    {
        for (int b : m_shelf) {
            if (m_held[std::size_t(b)])
                continue;
            const int reader = readerFor(m_work[std::size_t(b)]);
            if (!reader)
                continue;
            Row r{reader, b, m_rng.chance(0.3), during(m_rng, kDays - 10 - m_rng.below(30)), schema::reservation::kOnShelf};
            r.heldBook = b;
            r.holdDay = kDays - 2 + m_rng.below(9);
            m_rows.push_back(r);
            m_held[std::size_t(b)] = true;
        }
    }

    // Queues for books that are out, placed in the last nine days: for the
    // copy, sometimes two or three readers; for the work only while none of
    // its copies is free.
    void queue()
    {
        std::unordered_set<std::uint64_t> outWorks;
        for (int b = 1; b <= m_n.books; ++b)
            if (m_out[std::size_t(b)])
                outWorks.insert(m_work[std::size_t(b)]);
        std::unordered_map<std::uint64_t, int> free;
        for (int b = 1; b <= m_n.books; ++b)
            if (!m_out[std::size_t(b)] && !m_held[std::size_t(b)] && outWorks.count(m_work[std::size_t(b)]))
                ++free[m_work[std::size_t(b)]];
        std::vector<Row> waiting;
        for (int b = 1; b <= m_n.books; ++b) {
            if (!m_out[std::size_t(b)])
                continue;
            const std::uint64_t work = m_work[std::size_t(b)];
            const int copies = m_rng.chance(0.35) ? 1 + int(m_rng.chance(0.3)) + int(m_rng.chance(0.1)) : 0;
            const bool wholeWork = m_rng.chance(0.15) && !free.count(work);
            for (int k = 0; k < copies + int(wholeWork); ++k)
                if (const int reader = readerFor(work))
                    waiting.push_back({reader, b, k == copies, during(m_rng, kDays - 1 - m_rng.below(9)),
                                       schema::reservation::kWaiting});
        }
        std::sort(waiting.begin(), waiting.end(), [](const Row &a, const Row &b) { return a.placed < b.placed; });
        m_rows.insert(m_rows.end(), waiting.begin(), waiting.end());
    }

    const Sizes &m_n;
    const std::vector<Loan> &m_loans;
    const std::vector<bool> &m_out;
    bench::Rng m_rng;
    std::vector<bool> m_keep; // whose titles are kept: a work is named by one of its books
    std::vector<std::uint64_t> m_work;
    std::vector<int> m_author;
    std::vector<bool> m_held;
    std::vector<Reader> m_readers;
    std::unordered_map<int, QString> m_title;
    std::vector<int> m_shelf;
    std::vector<Row> m_rows;
};

void generate(engine::Database &db, const Sizes &n, std::uint64_t seed)
{
    const bool sqlite = db.backend() == Backend::SQLite;
    // separate streams, so a change in one table leaves the others as they were
    bench::Rng authorRng(seed), bookRng(seed + 1), readerRng(seed + 2), loanRng(seed + 3);

    timed(QStringLiteral("autori"), [&] {
        BulkInsert insert(db, QStringLiteral("autori"), {"autors_id", "uzvards", "vards"});
        for (int id = 1; id <= n.authors; ++id) {
            const bench::PersonName name = bench::personName(authorRng);
            insert.add({id, name.surname, name.first});
        }
        insert.finish();
    });

    timed(QStringLiteral("personas"), [&] {
        BulkInsert insert(db, QStringLiteral("personas"), {"persona_id", "uzvards", "vards", "adrese", "telefons"});
        for (int id = 1; id <= n.readers; ++id) {
            const bench::PersonName name = bench::personName(readerRng);
            insert.add({id, name.surname, name.first, bench::address(readerRng), bench::phone(readerRng)});
        }
        insert.finish();
    });

    // Loans first in memory: a book out on loan is not on the premises.
    std::vector<Loan> loans;
    std::vector<bool> out(std::size_t(n.books) + 1, false);
    if (n.readers > 0 && n.books > 0) {
        loans.reserve(std::size_t(n.loans));
        for (int i = 0; i < n.loans; ++i) {
            Loan l;
            l.reader = 1 + loanRng.skewed(n.readers, 1.3);
            l.book = 1 + loanRng.below(n.books);
            l.issuedMinute = loanRng.below(kDays) * 24 * 60 + (9 + loanRng.below(10)) * 60 + loanRng.below(60);
            const bool recent = l.issuedMinute > (kDays - 90) * 24 * 60;
            l.returnedAfter = recent && loanRng.chance(0.5) ? -1 : (1 + loanRng.below(60)) * 24 * 60 + loanRng.below(300);
            loans.push_back(l);
        }
        // the registry's rules: one open loan per book, at most five per reader
        std::vector<int> openOf(std::size_t(n.readers) + 1, 0);
        for (Loan &l : loans) {
            if (l.returnedAfter >= 0)
                continue;
            if (out[std::size_t(l.book)] || openOf[std::size_t(l.reader)] >= 5) {
                l.returnedAfter = (1 + loanRng.below(20)) * 24 * 60;
                continue;
            }
            out[std::size_t(l.book)] = true;
            ++openOf[std::size_t(l.reader)];
        }
        std::sort(loans.begin(), loans.end(), [](const Loan &a, const Loan &b) { return a.issuedMinute < b.issuedMinute; });
    }

    ReservationPlan plan(n, loans, out, seed + 4);
    timed(QStringLiteral("gramatas"), [&] {
        BulkInsert insert(db, QStringLiteral("gramatas"),
                          {"gramata_id", "nosaukums", "izdosanas_dat", "autors_fk", "irUzvietas"});
        for (int id = 1; id <= n.books; ++id) {
            const QString title = bench::bookTitle(bookRng);
            const QVariant year = bookRng.chance(0.01) ? QVariant(QMetaType::fromType<int>())
                                                       : QVariant(1920 + int(105 * std::sqrt(bookRng.unit())));
            QVariant author(QMetaType::fromType<int>()); // no author, as in older records
            const double kind = bookRng.unit();
            if (n.authors > 0 && kind >= 0.02)
                author = kind < 0.025 ? n.authors + 1 + bookRng.below(1000) // author since deleted
                                      : 1 + bookRng.skewed(n.authors, 1.5);
            // on the premises: each loan takes its book out as it is stored
            insert.add({id, title, year, author, sqlite ? QVariant(1) : QVariant(true)});
            plan.book(id, title, author);
        }
        insert.finish();
    });

    const Clock clock;
    timed(QStringLiteral("uzskaite"), [&] {
        // the newest loans are from the last days, so some are due and some overdue
        BulkInsert insert(db, QStringLiteral("uzskaite"),
                          {"persona_fk", "gramata_fk", "izdosanas_dat", "nodosanas_dat", "termins"});
        for (const Loan &l : loans) {
            const QVariant returned = l.returnedAfter < 0 ? QVariant(QMetaType::fromType<QString>())
                                                          : QVariant(clock.stamp(l.issuedMinute + l.returnedAfter));
            const QString due = clock.endOfDay(l.issuedMinute / (24 * 60) + 30);
            insert.add({l.reader, l.book, clock.stamp(l.issuedMinute), returned, due});
        }
        insert.finish();
    });
    timed(QStringLiteral("rezervacijas"), [&] { plan.store(db, clock); });
    QTextStream(stdout) << QStringLiteral("  %1 reservations\n").arg(plan.size());
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Fills the registry of the alias Tovrel (BIBLIOTEKA_ENGINE_CONFIG) with generated data:\n"
        "50,000 authors, 1,000,000 books, 100,000 readers and 1,000,000 loans at scale 1."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("scale"), QStringLiteral("Size factor; 0 makes an empty registry."), QStringLiteral("factor"), QStringLiteral("1")},
        {QStringLiteral("database"), QStringLiteral("Use this SQLite file instead of the configured alias."), QStringLiteral("file")},
        {QStringLiteral("readers"), QStringLiteral("Number of readers instead of 100,000 x scale."), QStringLiteral("n")},
        {QStringLiteral("seed"), QStringLiteral("Random seed."), QStringLiteral("number"), QStringLiteral("20240611")},
        {QStringLiteral("analyze"), QStringLiteral("SQLite: run ANALYZE after filling (PostgreSQL always gets VACUUM ANALYZE).")},
        {QStringLiteral("replace"), QStringLiteral("Replace a registry that already holds tables.")},
    });
    parser.process(app);

    bool ok = false;
    const double scale = parser.value(QStringLiteral("scale")).toDouble(&ok);
    if (!ok || scale < 0) {
        out << "--scale needs a number of at least 0\n";
        return 2;
    }
    int readers = -1;
    if (parser.isSet(QStringLiteral("readers"))) {
        readers = parser.value(QStringLiteral("readers")).toInt(&ok);
        if (!ok || readers < 0) {
            out << "--readers needs a whole number of at least 0\n";
            return 2;
        }
    }
    const std::uint64_t seed = parser.value(QStringLiteral("seed")).toULongLong();
    QTemporaryDir configDir;
    if (parser.isSet(QStringLiteral("database")))
        bench::pointAliasAtSqlite(configDir, parser.value(QStringLiteral("database")));
    const bool replace = parser.isSet(QStringLiteral("replace"));
    const bool analyze = parser.isSet(QStringLiteral("analyze"));

    try {
        const QString file = bench::sqliteFile();
        if (!file.isEmpty() && QFile::exists(file)) {
            if (!replace) {
                out << "The registry " << file << " exists; pass --replace to overwrite it.\n";
                return 2;
            }
            for (const char *suffix : {"", "-wal", "-shm", "-journal"})
                QFile::remove(file + QString::fromLatin1(suffix));
        }
        engine::Database db(QStringLiteral("Tovrel"), QStringLiteral("generate"));
        db.open();
        if (!schema::isEmpty(db) && !replace) {
            out << "The registry " << db.description() << " has tables; pass --replace to overwrite it.\n";
            return 2;
        }
        // every table the schema makes, also those of a registry left half made
        if (replace)
            db.executeScript(
                {QStringLiteral("DROP TABLE IF EXISTS rezervacijas"), QStringLiteral("DROP TABLE IF EXISTS uzskaite"), QStringLiteral("DROP TABLE IF EXISTS gramatas"),
                 QStringLiteral("DROP TABLE IF EXISTS personas"), QStringLiteral("DROP TABLE IF EXISTS autori"),
                 QStringLiteral("DROP TABLE IF EXISTS iestatijumi"),
                 QStringLiteral("DROP TABLE IF EXISTS shemas_versija"),
                 QStringLiteral("DROP TABLE IF EXISTS augstakie_kodi"), QStringLiteral("DROP TABLE IF EXISTS autori_dzestie"),
                 QStringLiteral("DROP TABLE IF EXISTS personas_dzestie"),
                 QStringLiteral("DROP TABLE IF EXISTS gramatas_dzestie"),
                 QStringLiteral("DROP TABLE IF EXISTS gramatu_pievienosana"), QStringLiteral("DROP TABLE IF EXISTS izmainu_zurnals"),
                 QStringLiteral("DROP TABLE IF EXISTS lasitaju_pin")});
        const Sizes n = sizesFor(scale, readers);
        if (db.backend() == Backend::SQLite) {
            // a lost file is simply generated again
            db.execute(QStringLiteral("PRAGMA synchronous=OFF"));
            // Room for the whole file (about 200 MB at scale 1): a cache that
            // overflows inside a transaction writes the same index pages to the
            // log again and again (tens of GB at scale 10).
            const qlonglong cacheKb = std::max<qlonglong>(262144, (qlonglong(n.books) + n.loans) / 8 + n.readers / 2);
            db.execute(QStringLiteral("PRAGMA cache_size=-%1").arg(cacheKb));
        }
        out << "Generating into " << db.description() << ": " << n.authors << " authors, " << n.books
            << " books, " << n.readers << " readers, " << n.loans << " loans\n" << Qt::flush;
        QElapsedTimer total;
        total.start();
        schema::create(db);
        // a registry's past comes before its journal, as when an older one is upgraded
        schema::pauseJournal(db);
        generate(db, n, seed);
        schema::resumeJournal(db);
        // A server registry in use has statistics and a visibility map from
        // autovacuum (index-only scans then skip the heap); a freshly filled
        // one not yet. An SQLite file has statistics only when someone runs
        // ANALYZE, which the program never does, and they change the planner's
        // choices: on request only.
        if (db.backend() == Backend::PostgreSQL) {
            timed(QStringLiteral("VACUUM ANALYZE"), [&] { db.executeScript({QStringLiteral("VACUUM ANALYZE")}); }); // cannot be prepared
        } else {
            if (analyze)
                timed(QStringLiteral("ANALYZE"), [&] { db.executeScript({QStringLiteral("ANALYZE")}); });
            db.scalar(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        }
        // the reservations were made to agree with the loans: proved here
        QStringList broken;
        timed(QStringLiteral("check"), [&] { broken = reservations::brokenRules(db); });
        if (!broken.isEmpty()) {
            out << "The generated registry breaks its rules:\n  " << broken.join(QStringLiteral("\n  ")) << '\n';
            return 1;
        }
        out << QStringLiteral("Done in %1 s\n").arg(total.elapsed() / 1000.0, 0, 'f', 1);
    } catch (const engine::Error &e) {
        out << "Error: " << e.message() << '\n';
        return 1;
    }
    return 0;
}
