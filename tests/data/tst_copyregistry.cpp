/*
 * Checks that a registry copied into another database arrives whole, or is refused with nothing
 * written. For each test init() builds a SQLite source called Kilda with known loans and opens the
 * target, Tovrel, still without tables. Tests of a successful copy compare the target with the
 * source and then use it for lending. Tests of a refusal first spoil the source with plain SQL,
 * look for the spoilt row in the message and then make sure the target is still empty. The target
 * is SQLite or PostgreSQL, depending on the run, and a few spoilt rows are refused only by the
 * server.
 */
#include "data/exchange.h"
#include "data/loans.h"
#include "data/readerportal.h"
#include "data/schema.h"
#include "engine/engine.h"
#include "tests/support/testbackend.h"

#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <memory>

using namespace engine;

namespace {

// In order: days of a loan, days of a renewal, renewals, loans at one time, days in the bin. The
// limit of 10 leaves reader 1, who holds 7 books, room for exactly three more.
const loans::Settings kLibrary{14, 7, 1, 10, 90};

} // namespace

// A registry on a local file copied into an empty one on the tested back end
// (a server in the PostgreSQL run): the library's own settings go first and
// are checked with the rows; a row the target would refuse is named before
// anything is copied.
class TestCopyRegistry : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::TestBackend> m_backend;
    // The source. Both databases are declared after m_backend, so they are also destroyed before
    // it.
    std::unique_ptr<Database> m_from;
    std::unique_ptr<Database> m_to;

private Q_SLOTS:
    // A fresh, empty target, and a source with the library's settings and a
    // reader holding 7 books (more than the default limit of 5).
    void init()
    {
        m_to.reset();
        m_from.reset();
        m_backend = testsupport::TestBackend::start();
        if (!m_backend)
            return;
        // The source's section is added to the backend's own configuration, so both names are
        // found in one file. It has to be written and closed before the source is opened.
        QFile config(m_backend->configPath());
        QVERIFY(config.open(QIODevice::Append));
        config.write(QStringLiteral("\n[Kilda]\ndriver=sqlite\npath=%1\n")
                         .arg(QFileInfo(m_backend->configPath()).absolutePath() + QStringLiteral("/kilda.sqlite"))
                         .toUtf8());
        config.close();
        m_from = std::make_unique<Database>(QStringLiteral("Kilda"), QStringLiteral("dbKilda"));
        m_from->open();
        schema::create(*m_from);
        // Saved before any lending: with the default limit of 5 the sixth loan to reader 1 would
        // be refused.
        loans::saveSettings(*m_from, kLibrary);
        QStringList fixture = {
            QStringLiteral("INSERT INTO autori VALUES (1, 'Bērziņš', 'Jānis')"),
            QStringLiteral("INSERT INTO personas VALUES (1, 'Kalniņš', 'Andris', 'Rīga', '2000'), "
                           "(2, 'Ozola', 'Ilze', NULL, NULL), (3, 'Liepa', 'Rūta', NULL, NULL)"),
        };
        for (int book = 1; book <= 8; ++book)
            fixture << QStringLiteral("INSERT INTO gramatas VALUES (%1, 'Grāmata %1', 2001, 1, 1)").arg(book);
        // Reader 3 is added just to be deleted, which gives the copy a record in the bin to carry.
        fixture << QStringLiteral("DELETE FROM personas WHERE persona_id = 3");
        m_from->executeScript(fixture);
        const QDateTime at(QDate(2026, 3, 2), QTime(10, 0));
        // Books 1 to 7 stay with reader 1.
        for (int book = 1; book <= 7; ++book)
            loans::lend(*m_from, 1, book, at);
        // Book 8 goes to reader 2 and comes back after three days. That makes eight loans in all,
        // so a loan added later by a test is number 9, as the refusals below expect.
        loans::lend(*m_from, 2, 8, at);
        loans::giveBack(*m_from, 8, at.addDays(3));
        // The target is opened but gets no schema here; making the tables is left to the copy, or
        // to a test that needs them sooner.
        m_to = std::make_unique<Database>(QStringLiteral("Tovrel"), QStringLiteral("dbTovrel"));
        m_to->open();
    }

    // Both databases close before the backend they were opened through goes away.
    void cleanup()
    {
        m_to.reset();
        m_from.reset();
        m_backend.reset();
    }

    // Copies once and then looks at each kind of record in turn: settings, open loans, the bin,
    // dates of adding and a PIN. Last it lends from the copy, to see that the settings are also
    // obeyed there.
    void carriesTheLibrarysSettings()
    {
        // a book added long ago, and one from before the registry noted dates
        m_from->executeScript({QStringLiteral("UPDATE gramatu_pievienosana SET pievienota = '2025-01-02 03:04:05.000' "
                                              "WHERE gramata_fk = 2"),
                               QStringLiteral("DELETE FROM gramatu_pievienosana WHERE gramata_fk = 3")});
        portal::setPin(*m_from, 2, QStringLiteral("2468"));
        const QList<exchange::TableCheck> copied = exchange::copyRegistry(*m_from, *m_to);
        // The checks returned by the copy must equal those reckoned afresh from the source.
        QCOMPARE(copied, exchange::checks(*m_from));
        const loans::Settings s = loans::settings(*m_to);
        QCOMPARE(QList<int>({s.loanDays, s.renewalDays, s.maxRenewals, s.maxLoans, s.binDays}),
                 QList<int>({14, 7, 1, 10, 90}));
        // Books 1 to 7, still out to reader 1.
        QCOMPARE(m_to->scalar(QStringLiteral("SELECT COUNT(*) FROM uzskaite WHERE persona_fk = 1 AND nodosanas_dat IS NULL"))
                     .toInt(),
                 7);
        QCOMPARE(m_to->scalar(QStringLiteral("SELECT COUNT(*) FROM personas_dzestie WHERE persona_id = 3")).toInt(), 1);
        QCOMPARE(loans::toDateTime(m_to->scalar(QStringLiteral("SELECT pievienota FROM gramatu_pievienosana "
                                                               "WHERE gramata_fk = 2"))),
                 QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5)));
        // the copy's own triggers dated every book now: these are the registry's dates, book 3 still without one
        QCOMPARE(m_to->scalar(QStringLiteral("SELECT COUNT(*) FROM gramatu_pievienosana WHERE gramata_fk = 3")).toInt(),
                 0);
        // Eight books less book 3, whose date was deleted from the source.
        QCOMPARE(m_to->scalar(QStringLiteral("SELECT COUNT(*) FROM gramatu_pievienosana")).toInt(), 7);
        // a reader's PIN goes along, only its hash
        QCOMPARE(portal::verifyPin(*m_to, 2, QStringLiteral("2468")).check, portal::PinCheck::Accepted);
        // the copy lends by the library's rules: three more books to reader 1, then no more
        m_to->execute(QStringLiteral("INSERT INTO gramatas VALUES (9, 'Jauna', 2020, 1, TRUE), (10, 'Vēl', 2020, 1, TRUE), "
                                     "(11, 'Pēdējā', 2020, 1, TRUE), (12, 'Par daudz', 2020, 1, TRUE)"));
        const QDateTime now(QDate(2026, 3, 10), QTime(12, 0));
        // Seven loans and these three reach the limit of 10, so book 12 below must be refused.
        for (int book = 9; book <= 11; ++book)
            loans::lend(*m_to, 1, book, now);
        // The 14 days are the library's own setting, so the due date shows which settings the copy
        // lends by.
        QCOMPARE(loans::openLoanOf(*m_to, 9)->due, loans::dueAfter(now, 14));
        QVERIFY_THROWS_EXCEPTION(Error, loans::lend(*m_to, 1, 12, now));
    }

    // Settings that did not arrive (here a trigger puts its own value back)
    // make the copy fail its check, naming the setting.
    void differentSettingsAreNoCopy()
    {
        // The trigger needs a table to hang on, so the target gets its schema before the copy this
        // time.
        schema::create(*m_to);
        // In PostgreSQL a trigger can change the new row before it is stored. SQLite can't assign
        // to NEW, so there the trigger updates the table again afterwards; it does not set itself
        // off, as recursive triggers are off by default.
        if (m_backend->isPostgres())
            m_to->executeScript({QStringLiteral("CREATE FUNCTION tst_atpakal() RETURNS trigger LANGUAGE plpgsql AS $$ "
                                                "BEGIN NEW.aizdevuma_dienas := 30; RETURN NEW; END $$"),
                                 QStringLiteral("CREATE TRIGGER tst_atpakal BEFORE UPDATE ON iestatijumi "
                                                "FOR EACH ROW EXECUTE FUNCTION tst_atpakal()")});
        else
            m_to->executeScript({QStringLiteral("CREATE TRIGGER tst_atpakal AFTER UPDATE ON iestatijumi "
                                                "BEGIN UPDATE iestatijumi SET aizdevuma_dienas = 30; END")});
        try {
            exchange::copyRegistry(*m_from, *m_to);
            QFAIL("a copy with other settings was reported checked");
        } catch (const Error &e) {
            // The message has to name the setting with both values, 14 in the source and 30 in the
            // copy.
            QVERIFY2(e.message().contains(QStringLiteral("iestatījums «aizdevuma termiņš dienās» reģistrā 14, kopijā 30")),
                     qPrintable(e.message()));
        }
    }

    // Each row gives the SQL that spoils the source, pieces of text the refusal must contain, and
    // whether only a server refuses. The source guards its own rules, so most rows first drop the
    // trigger or index that would stop them.
    void refusedRowsNamedFirst_data()
    {
        QTest::addColumn<QStringList>("spoil");
        QTest::addColumn<QStringList>("told");
        QTest::addColumn<bool>("serverOnly"); // a local file takes these rows as they are

        // Reader 1 already holds 7 books, so lowering the limit to 5 is enough. The advice must
        // name 7, the least limit that fits.
        QTest::newRow("loans over a lowered limit")
            << QStringList{QStringLiteral("UPDATE iestatijumi SET aizdevumu_skaits = 5")}
            << QStringList{QStringLiteral("atļauj bibliotēkas iestatījumi (5):\n- lasītājs 1 (Kalniņš Andris): 7 grāmatas"),
                           QStringLiteral("palieliniet lielāko vienlaikus izsniegto grāmatu skaitu līdz vismaz 7")}
            << false;
        // Book 1 is already out to reader 1. An index and a trigger both forbid a second open
        // loan, so both have to go first.
        QTest::newRow("a book lent twice")
            << QStringList{QStringLiteral("DROP INDEX uzskaite_neatdota"), QStringLiteral("DROP TRIGGER uzskaite_pirms_ieraksta_atverts"),
                           QStringLiteral("INSERT INTO uzskaite (persona_fk, gramata_fk, izdosanas_dat, termins, pagarinats) "
                                          "VALUES (2, 1, '2026-03-03 10:00:00.000', '2026-03-17 23:59:59.999', 0)")}
            << QStringList{QStringLiteral("izsniegtas vairākas reizes vienlaikus:\n- grāmata 1 «Grāmata 1»: 2 neatdoti aizdevumi")}
            << false;
        // There is no reader 99. Book 8 was returned, so its being lent again is no fault here.
        QTest::newRow("an open loan of a reader not in the registry")
            << QStringList{QStringLiteral("DROP TRIGGER uzskaite_pirms_ieraksta_atverts"),
                           QStringLiteral("INSERT INTO uzskaite (persona_fk, gramata_fk, izdosanas_dat, termins, pagarinats) "
                                          "VALUES (99, 8, '2026-03-06 10:00:00.000', '2026-03-20 23:59:59.999', 0)")}
            << QStringList{QStringLiteral("lasītājiem, kuru reģistrā nav:\n- aizdevums Nr. 9 (lasītājs 99, grāmata 8)")}
            << false;
        // Lent on 6 March and returned on 1 March.
        QTest::newRow("returned before lent")
            << QStringList{QStringLiteral("DROP TRIGGER uzskaite_pirms_ieraksta"),
                           QStringLiteral("INSERT INTO uzskaite (persona_fk, gramata_fk, izdosanas_dat, termins, nodosanas_dat, "
                                          "pagarinats) VALUES (2, 8, '2026-03-06 10:00:00.000', '2026-03-20 23:59:59.999', "
                                          "'2026-03-01 10:00:00.000', 0)")}
            << QStringList{QStringLiteral("atdoti agrāk, nekā izsniegti:\n- aizdevums Nr. 9 (lasītājs 2, grāmata 8)")}
            << false;
        // Three spaces are not an empty text, so a plain test for emptiness would let this surname
        // through.
        QTest::newRow("a surname of spaces")
            << QStringList{QStringLiteral("DROP TRIGGER personas_vertibas"),
                           QStringLiteral("INSERT INTO personas VALUES (4, '   ', 'Anna', NULL, NULL)")}
            << QStringList{QStringLiteral("Lasītāja uzvārds nevar sastāvēt tikai no atstarpēm:\n- lasītājs 4\n")}
            << false;
        QTest::newRow("a year past the next")
            << QStringList{QStringLiteral("DROP TRIGGER gramatas_vertibas"),
                           QStringLiteral("INSERT INTO gramatas VALUES (9, 'Nākotne', 2999, 1, 1)")}
            << QStringList{QStringLiteral("vēlāks par nākamo gadu:\n- grāmata 9 «Nākotne»: 2999")}
            << false;
        // U+0327 is a combining mark: "n" followed by it looks like "ņ" but is stored as two
        // characters.
        QTest::newRow("a letter and its mark apart")
            << QStringList{QStringLiteral("DROP TRIGGER autori_vertibas"),
                           QStringLiteral("INSERT INTO autori VALUES (2, 'Ozolin") + QChar(0x0327) + QStringLiteral("a', NULL)")}
            << QStringList{QStringLiteral("(lauks autori.uzvards):\n- autors 2: «Ozolin")}
            << false;
        // Sixty times "ā", which is two bytes in UTF-8. The message must say 60, so characters are
        // counted and not bytes.
        QTest::newRow("an address over 50 characters")
            << QStringList{QStringLiteral("UPDATE personas SET adrese = '%1' WHERE persona_id = 2").arg(QString(60, u'ā'))}
            << QStringList{QStringLiteral("garāki par 50 zīmēm: serveris tos nepieņem (lauks personas.adrese):\n"
                                          "- lasītājs 2: 60 zīmes")}
            << true;
        // SQLite lets a text stand in a column of numbers, so "nav" is stored here; a server's
        // integer column would not take it.
        QTest::newRow("an author's code that is no number")
            << QStringList{QStringLiteral("UPDATE gramatas SET autors_fk = 'nav' WHERE gramata_id = 8")}
            << QStringList{QStringLiteral("(lauks gramatas.autors_fk):\n- grāmata 8: «nav»")}
            << true;
        // Without a settings row there are no rules to take along, so the copy stops even though
        // the other rows are in order.
        QTest::newRow("no settings")
            << QStringList{QStringLiteral("DELETE FROM iestatijumi")}
            << QStringList{QStringLiteral("Reģistrā nav bibliotēkas iestatījumu rindas.\nKo darīt:")}
            << false;
    }

    // Rows made by plain SQL past the source's own rules: each is named with
    // its rule and what to do, and nothing reaches the target.
    void refusedRowsNamedFirst()
    {
        QFETCH(QStringList, spoil);
        QFETCH(QStringList, told);
        QFETCH(bool, serverOnly);
        m_from->executeScript(spoil);
        // On a local target these rows are expected to copy; an Error thrown here is not caught
        // and would fail the test.
        if (serverOnly && !m_backend->isPostgres()) {
            exchange::copyRegistry(*m_from, *m_to);
            return;
        }
        try {
            exchange::copyRegistry(*m_from, *m_to);
            QFAIL("copied");
        } catch (const Error &e) {
            // The refusal has a fixed shape: its kind, the opening words, the assurance that
            // nothing was copied, the rows concerned and then what to do.
            QCOMPARE(e.kind(), Error::Kind::Refused);
            QVERIFY2(e.message().startsWith(QStringLiteral("Reģistru nevar pārkopēt uz datubāzi ")), qPrintable(e.message()));
            QVERIFY2(e.message().contains(QStringLiteral("Nekas nav kopēts")), qPrintable(e.message()));
            for (const QString &text : told)
                QVERIFY2(e.message().contains(text), qPrintable(e.message()));
            QVERIFY2(e.message().contains(QStringLiteral("\nKo darīt: ")), qPrintable(e.message()));
        }
        m_to->forgetSchema();
        // The target began without a schema, and after the refusal it must still count as empty.
        QVERIFY(schema::isEmpty(*m_to));
    }
};

// As a core application this needs no display, so it can run on a plain server.
QTEST_GUILESS_MAIN(TestCopyRegistry)
#include "tst_copyregistry.moc"
