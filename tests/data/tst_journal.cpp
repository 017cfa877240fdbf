/*
 * Makes changes to a test registry, through the program's connection and through a second one that
 * plays another tool, then checks what the journal holds: the entries themselves, who made them,
 * that they resist alteration, and what anonymising takes out of them. init() refills the tables
 * before a case and then marks the highest entry number; since() reads past that mark, so entries
 * of the fixture and of earlier cases do not count. If no backend starts, the connection stays
 * null and init() skips the cases.
 */
#include "data/journal.h"
#include "data/journalrules.h"
#include "data/loans.h"
#include "data/privacy.h"
#include "engine/engine.h"
#include "tests/support/registry.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include <memory>

using namespace engine;

// The journal is written by the registry, whatever tool changes it, and
// nobody rewrites it; anonymising strips the reader and keeps the counts.
class TestJournal : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::TestBackend> m_backend;
    // Declared after the backend, so it is destroyed first and the program's connection is gone
    // before the backend is torn down.
    std::unique_ptr<Database> m_db;
    qlonglong m_mark = 0; // the last entry before the running case

    // Today's entries past m_mark, of one table when a name is given and of the whole journal
    // otherwise. The cases rely on the order being oldest first: entries[0] is the earliest
    // change, last() the newest.
    QList<journal::Entry> since(const QString &table = {})
    {
        QList<journal::Entry> out;
        for (const auto &e : journal::ofDay(*m_db, QDate::currentDate(), m_mark, 10000))
            if (table.isEmpty() || e.table == table)
                out << e;
        return out;
    }

    // The refusal message of a statement that must fail.
    QString refusalOf(const QString &sql)
    {
        // The transaction is not committed, so a statement that unexpectedly succeeds leaves
        // nothing behind for later checks. An empty result means the statement was accepted.
        try {
            Transaction transaction(*m_db);
            m_db->execute(sql);
        } catch (const Error &e) {
            return e.message();
        }
        return {};
    }

    // For queries that yield one number. A null converts to 0, so the queries select COUNT or
    // COALESCE, which give a real number even when no row matches.
    qlonglong count(const QString &sql)
    {
        return m_db->scalar(sql).toLongLong();
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_backend = testsupport::startRegistry();
        // Returning here is not a failure: m_db stays null, and init() turns that into a skip.
        if (!m_backend)
            return;
        m_db = testsupport::TestBackend::open(QStringLiteral("dbJournal"));
        // Has to come before the cases write: staffAndDesk() expects journal::deskName() on
        // entries made through this connection when the backend is a file.
        journal::nameDesk(*m_db);
    }

    void init()
    {
        if (!m_db)
            QSKIP("no database");
        // The fixture uses fixed keys, so the rows of the previous case must be gone before the
        // inserts below can take 1, 2 and 3 again.
        m_db->executeScript(testsupport::emptyingStatements());
        m_db->executeScript({
            QStringLiteral("INSERT INTO personas VALUES (1, 'Kalniņš', 'Andris', 'Rīga', NULL), (2, 'Ozola', 'Ilze', NULL, NULL), "
                           "(3, 'Bērziņa', 'Anna', NULL, NULL)"),
            QStringLiteral("INSERT INTO autori VALUES (1, 'Blaumanis', 'Rūdolfs')"),
            QStringLiteral("INSERT INTO gramatas VALUES (1, 'Dzejoļi', 1990, 1, TRUE), (2, 'Zeme', 2001, 1, TRUE), "
                           "(3, 'Atlants', 1999, NULL, TRUE)"),
        });
        // Read after the fixture is in, so its own inserts lie at or below the mark. COALESCE
        // covers an empty journal, where MAX gives null.
        m_mark = count(QStringLiteral("SELECT COALESCE(MAX(ieraksts_id), 0) FROM izmainu_zurnals"));
    }

    // Each kind of change, written as any tool writes it: one entry with the
    // record, the operation, the reader it concerns and the changed fields.
    void everyChangeIsJournaled_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<qlonglong>("code");
        QTest::addColumn<qlonglong>("reader"); // 0: none
        QTest::addColumn<QString>("changes");
        // An insert shows the new value of each filled field, without an arrow, and leaves out the
        // key, which is in the entry's code.
        QTest::newRow("author added") << "INSERT INTO autori VALUES (7, 'Skalbe', 'Kārlis')" << "autori" << "INSERT" << 7LL
                                      << 0LL << "Uzvārds: «Skalbe»; Vārds: «Kārlis»";
        QTest::newRow("title changed") << "UPDATE gramatas SET nosaukums = 'Dzeja' WHERE gramata_id = 1" << "gramatas"
                                       << "UPDATE" << 1LL << 0LL << "Nosaukums: «Dzejoļi» → «Dzeja»";
        // Both directions of null in one statement: the address goes from «Rīga» to a dash, the
        // telephone from a dash to «2911». Code and reader are both 1 because the record is the
        // reader.
        QTest::newRow("reader's address") << "UPDATE personas SET adrese = NULL, telefons = '2911' WHERE persona_id = 1"
                                          << "personas" << "UPDATE" << 1LL << 1LL
                                          << "Adrese: «Rīga» → —; Telefons: — → «2911»";
        // A delete keeps the old values. Reader 3 has neither address nor telephone in the
        // fixture, so only the two names appear.
        QTest::newRow("reader deleted") << "DELETE FROM personas WHERE persona_id = 3" << "personas" << "DELETE" << 3LL
                                        << 3LL << "Uzvārds: «Bērziņa»; Vārds: «Anna»";
        QTest::newRow("book away by hand") << "UPDATE gramatas SET irUzvietas = FALSE WHERE gramata_id = 3" << "gramatas"
                                           << "UPDATE" << 3LL << 0LL << "Uz vietas: jā → nē";
        // The expected text needs the setting to stand at 30 when the case starts; init() does not
        // set it with a statement of its own. The settings are a single record with code 1.
        QTest::newRow("settings") << "UPDATE iestatijumi SET aizdevuma_dienas = 21" << "iestatijumi" << "UPDATE" << 1LL
                                  << 0LL << "Aizdevuma termiņš (dienas): 30 → 21";
    }

    void everyChangeIsJournaled()
    {
        QFETCH(QString, sql);
        QFETCH(QString, table);
        QFETCH(QString, operation);
        QFETCH(qlonglong, code);
        QFETCH(qlonglong, reader);
        QFETCH(QString, changes);
        m_backend->exec(sql); // another connection: a tool of its own
        const auto entries = since(table);
        QCOMPARE(entries.size(), 1);
        const journal::Entry &e = entries.first();
        QCOMPARE(e.operation, operation);
        QCOMPARE(e.code.toLongLong(), code);
        // An entry that concerns no reader has a null here, which is mapped to the 0 the table of
        // cases uses.
        QCOMPARE(e.reader.isNull() ? 0LL : e.reader.toLongLong(), reader);
        QCOMPARE(journal::changesText(e), changes);
        // A minute allows for a slow run, yet a stamp read back in the wrong time zone would be
        // off by far more and fail.
        QVERIFY(qAbs(e.when.secsTo(QDateTime::currentDateTime())) < 60);
        // Looking the entry up by table and code must lead to the same entry as reading the day.
        QCOMPARE(journal::ofRecord(*m_db, table, code, 1).value(0).id, e.id);
        // nothing written that changes nothing
        m_backend->exec(QStringLiteral("UPDATE gramatas SET nosaukums = nosaukums"));
        // The update touches all three books but leaves their titles equal, so "title changed"
        // must still find just its own entry.
        QCOMPARE(since(table).size(), 1);
    }

    // Rows inserted by one statement (as an import does): an entry each, in order.
    void rowsOfOneStatement()
    {
        m_backend->exec(QStringLiteral("INSERT INTO personas (persona_id, uzvards, vards) "
                                       "VALUES (8, 'Ozola', 'Ilze'), (9, 'Liepa', NULL)"));
        const auto entries = since(QStringLiteral("personas"));
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries[0].code.toLongLong(), 8LL);
        QCOMPARE(entries[0].reader.toLongLong(), 8LL);
        QCOMPARE(journal::changesText(entries[0]), QStringLiteral("Uzvārds: «Ozola»; Vārds: «Ilze»"));
        QCOMPARE(entries[1].code.toLongLong(), 9LL);
        // Reader 9 came without a first name, and a null field is left out of the text instead of
        // being shown as a dash.
        QCOMPARE(journal::changesText(entries[1]), QStringLiteral("Uzvārds: «Liepa»"));
        QVERIFY(entries[0].id < entries[1].id);
    }

    // A loan, its return and a reservation are the reader's; the book's flag
    // that the rules turn is the book's.
    void lendingIsJournaledForTheReader()
    {
        // Reader 2 borrows book 1 and returns it; book 2 then goes to reader 1 and is reserved by
        // reader 2. Only the first loan and the reservation should turn up under reader 2.
        const loans::Loan loan = loans::lend(*m_db, 2, 1, QDateTime::currentDateTime());
        loans::giveBack(*m_db, 1, QDateTime::currentDateTime());
        m_db->execute(QStringLiteral("INSERT INTO uzskaite (persona_fk, gramata_fk, izdosanas_dat, pagarinats) "
                                     "VALUES (1, 2, ?, 0)"),
                      {loans::storedText(QDateTime::currentDateTime())});
        m_db->execute(QStringLiteral("INSERT INTO rezervacijas (persona_fk, gramata_fk) VALUES (2, 2)"));
        QStringList ops;
        // ofReader() gives the newest entry first, so prepending puts the operations in the order
        // they happened and ops.first() is the loan being added.
        for (const auto &e : journal::ofReader(*m_db, 2))
            if (e.id > m_mark)
                ops.prepend(journal::tableText(e.table) + u' ' + journal::operationText(e.operation));
        QVERIFY2(ops.first() == u"Aizdevumi pievienots" && ops.contains(u"Aizdevumi mainīts")
                     && ops.contains(u"Rezervācijas pievienots") && !ops.contains(u"Lasītāji mainīts"),
                 qPrintable(ops.join(u", ")));
        // Reader 2 has this one loan, so the entries found by its record must be as many as the
        // loan entries found by the reader.
        QCOMPARE(journal::ofRecord(*m_db, QStringLiteral("uzskaite"), loan.id).size(),
                 ops.count(u"Aizdevumi pievienots") + ops.count(u"Aizdevumi mainīts"));
        // The newest entry of book 1 is the return, which turns the flag from nē to jā; the
        // lending before it turned it the other way.
        QVERIFY(journal::changesText(journal::ofRecord(*m_db, QStringLiteral("gramatas"), 1).first())
                    .startsWith(u"Uz vietas: nē → jā"));
    }

    // Who: on a server the login and the desk's application name; on a file
    // the system user and the computer for this program, nobody for a tool.
    void staffAndDesk()
    {
        m_db->execute(QStringLiteral("UPDATE personas SET vards = 'Jānis' WHERE persona_id = 1"));
        // The name set here shows up on the change made by m_backend->exec() below, so both must
        // use the same session. It is reset at the end so that later cases do not run under it.
        QSqlDatabase tool = m_backend->checkConnection();
        if (m_backend->isPostgres())
            QSqlQuery(tool).exec(QStringLiteral("SET application_name = 'riks'"));
        m_backend->exec(QStringLiteral("UPDATE personas SET vards = 'Pēteris' WHERE persona_id = 1"));
        const auto entries = since(QStringLiteral("personas"));
        QCOMPARE(entries.size(), 2);
        if (m_backend->isPostgres()) {
            const QString login = m_db->scalar(QStringLiteral("SELECT session_user")).toString();
            QCOMPARE(entries[0].staff, login);
            QCOMPARE(entries[1].staff, login);
            QCOMPARE(entries[1].desk, QStringLiteral("riks"));
            QSqlQuery(tool).exec(QStringLiteral("RESET application_name"));
        } else {
            // On a file there is no login to record: the program's entry carries the system user
            // and the computer, while the tool's entry is shown as made by another tool.
            QCOMPARE(entries[0].staff, journal::systemStaff());
            QCOMPARE(entries[0].desk, journal::deskName());
            QCOMPARE(journal::staffText(entries[1]), QStringLiteral("cits rīks"));
        }
    }

    // Nobody changes or removes an entry, by any statement.
    void journalCannotBeChanged()
    {
        m_db->execute(QStringLiteral("UPDATE personas SET vards = 'Jānis' WHERE persona_id = 1"));
        const QString last = QString::number(since().last().id);
        const QStringList refused = {
            QStringLiteral("UPDATE izmainu_zurnals SET izmainas = '{}' WHERE ieraksts_id = ") + last,
            QStringLiteral("UPDATE izmainu_zurnals SET darbinieks = 'cits' WHERE ieraksts_id = ") + last,
            QStringLiteral("UPDATE izmainu_zurnals SET persona = NULL, laiks = laiks, kods = 99 WHERE ieraksts_id = ") + last,
            QStringLiteral("DELETE FROM izmainu_zurnals WHERE ieraksts_id = ") + last,
            m_backend->isPostgres() ? QStringLiteral("TRUNCATE izmainu_zurnals") : QStringLiteral("DELETE FROM izmainu_zurnals"),
        };
        // The statements go through the tool's connection, so the refusal has to come from the
        // registry itself and not from the program. On PostgreSQL the last one is TRUNCATE, which
        // does not fire row-level delete triggers and so needs its own refusal.
        for (const QString &sql : refused) {
            QSqlQuery tool(m_backend->checkConnection());
            QVERIFY2(!tool.exec(sql), qPrintable(sql));
            QVERIFY2(tool.lastError().text().contains(u"Izmaiņu žurnāla ierakstus mainīt vai dzēst nevar"),
                     qPrintable(sql + u' ' + tool.lastError().text()));
        }
    }

    // Old returned loans lose their reader, in the loans and in the journal;
    // open and recent ones keep it, and every book keeps its count of loans.
    void anonymiseKeepsCountsAndLeavesNoCode()
    {
        const QDateTime now = QDateTime::currentDateTime();
        // Times are given as days before now, so the ages stay the same whenever the test runs. A
        // negative back leaves the return date null, which makes the loan open.
        const auto loan = [&](qlonglong reader, qlonglong book, int daysAgo, int back) {
            m_db->execute(QStringLiteral("INSERT INTO uzskaite (persona_fk, gramata_fk, izdosanas_dat, nodosanas_dat, pagarinats) "
                                         "VALUES (?, ?, ?, ?, 0)"),
                          {reader, book, loans::storedText(now.addDays(-daysAgo)),
                           back < 0 ? QVariant() : QVariant(loans::storedText(now.addDays(-back)))});
        };
        loan(1, 1, 800, 790); // old
        loan(1, 2, 500, 480); // old
        loan(2, 1, 700, 690); // old, another reader
        loan(1, 3, 40, 30);   // recent
        loan(1, 1, 5, -1);    // open
        // Folds the number of loans and the sum of their books into one figure: five loans of
        // books 1, 2, 1, 3 and 1 give 508. Losing a loan of book 1 would give 407.
        const QString perBook = QStringLiteral("SELECT COUNT(*) * 100 + SUM(gramata_fk) FROM uzskaite");
        const qlonglong before = count(perBook);

        const QDateTime cutoff = privacy::cutoff(12, QDate::currentDate());
        QCOMPARE(cutoff, QDate::currentDate().addMonths(-12).startOfDay());
        // Zero months yields an invalid moment, not a cutoff of today.
        QVERIFY(!privacy::cutoff(0, QDate::currentDate()).isValid());
        // The loans returned 790, 480 and 690 days ago lie before the cutoff. The one returned 30
        // days ago and the open one keep reader 1, hence the 2 counted below.
        QCOMPARE(privacy::anonymise(*m_db, cutoff), 3);
        QCOMPARE(count(perBook), before);
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM uzskaite WHERE persona_fk IS NULL")), 3LL);
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM uzskaite WHERE persona_fk = 1")), 2LL);
        // the journal's entries of those loans name nobody; one entry tells how many
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM izmainu_zurnals z WHERE z.tabula = 'uzskaite' AND "
                                      "(z.persona IS NOT NULL OR z.izmainas LIKE '%persona_fk%') AND z.kods IN "
                                      "(SELECT rowid FROM uzskaite WHERE persona_fk IS NULL)")),
                 0LL);
        const auto last = since().last();
        QCOMPARE(journal::operationText(last.operation), QStringLiteral("anonimizēts"));
        QVERIFY2(journal::changesText(last).contains(u"Aizdevumu skaits: 3"), qPrintable(journal::changesText(last)));
        // A second run finds nothing, because loans that already lost their reader are not counted
        // again.
        QCOMPARE(privacy::anonymise(*m_db, cutoff), 0);
        QCOMPARE(privacy::loansText(3), QStringLiteral("3 aizdevumiem"));
        // Latvian uses the singular after 21, as after 1, so the ending differs from the one for
        // 3.
        QCOMPARE(privacy::loansText(21), QStringLiteral("21 aizdevumam"));

        // a returned loan without a reader may come in (an import); an open one may not
        loan(0, 2, 900, 899);
        m_db->execute(QStringLiteral("UPDATE uzskaite SET persona_fk = NULL WHERE persona_fk = 0"));
        // No reader and no return date: an open loan that nobody holds. Any refusal passes, as the
        // message is only checked for not being empty.
        QVERIFY(!refusalOf(QStringLiteral("INSERT INTO uzskaite (gramata_fk, izdosanas_dat, pagarinats) "
                                          "VALUES (3, '2026-01-01 10:00:00.000', 0)"))
                     .isEmpty());
    }

    // A part at a time, oldest first; loans returned at one moment go together.
    void anonymisingInParts()
    {
        const QDateTime at = QDateTime::currentDateTime().addDays(-800);
        // Both day counts are offsets from the moment 800 days ago, so the cutoff at offset 100
        // separates the first five loans from the last, returned at 790.
        const auto loan = [&](qlonglong book, int lentDays, int backDays) {
            m_db->execute(QStringLiteral("INSERT INTO uzskaite (persona_fk, gramata_fk, izdosanas_dat, nodosanas_dat, pagarinats) "
                                         "VALUES (1, ?, ?, ?, 0)"),
                          {book, loans::storedText(at.addDays(lentDays)), loans::storedText(at.addDays(backDays))});
        };
        loan(1, 0, 10); // three returned at one moment
        loan(2, 0, 10);
        loan(3, 0, 10);
        loan(1, 20, 30);
        loan(2, 20, 40);
        loan(3, 700, 790); // within the history kept
        const QDateTime cutoff = at.addDays(100);
        // The part size is 2, but the three loans returned at offset 10 share one moment and are
        // not split, so 3 go. The next part takes offsets 30 and 40, and the third finds nothing.
        QCOMPARE(privacy::anonymisePart(*m_db, cutoff, 2), 3);
        QCOMPARE(privacy::anonymisePart(*m_db, cutoff, 2), 2);
        QCOMPARE(privacy::anonymisePart(*m_db, cutoff, 2), 0);
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM uzskaite WHERE persona_fk IS NULL")), 5LL);
        // Two parts did work and wrote an entry each; the part that found nothing wrote none.
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM izmainu_zurnals WHERE darbiba = 'ANONIMIZET' AND ieraksts_id > %1")
                           .arg(m_mark)),
                 2LL);
        loan(1, 50, 60);
        QList<int> heard;
        // One more old loan is left, so the callback is heard once, with 1, and the total returned
        // is also 1.
        QCOMPARE(privacy::anonymiseInParts(*m_db, cutoff, [&](int done) { heard << done; }), 1);
        QCOMPARE(heard, QList<int>{1});
    }

    // Deleting a reader removes them from their returned loans and those
    // loans' journal entries, whoever deletes.
    void deletingReaderAnonymisesTheirLoans()
    {
        const QDateTime now = QDateTime::currentDateTime();
        loans::lend(*m_db, 2, 1, now.addDays(-3));
        loans::giveBack(*m_db, 1, now.addDays(-1));
        loans::lend(*m_db, 1, 2, now.addDays(-2));
        // Reader 2's loan came back only yesterday, so here the reader goes at once, without
        // regard to any cutoff. Reader 1's open loan must stay as it was.
        m_backend->exec(QStringLiteral("DELETE FROM personas WHERE persona_id = 2"));
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM uzskaite WHERE persona_fk IS NULL AND gramata_fk = 1")), 1LL);
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM izmainu_zurnals WHERE persona = 2 AND tabula = 'uzskaite'")), 0LL);
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM uzskaite WHERE persona_fk = 1")), 1LL);
        // the bin still holds the record, and the journal its delete
        QCOMPARE(journal::ofRecord(*m_db, QStringLiteral("personas"), 2).first().operation, schema::kDeleted);
    }
};

// Runs the slots without a GUI application. The moc file has to be included after it because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestJournal)
#include "tst_journal.moc"
