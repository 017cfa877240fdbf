#include "data/loans.h"
#include "data/reservationrules.h"
#include "data/reservations.h"
#include "engine/engine.h"
#include "tests/support/registry.h"

#include <QTest>

#include <memory>

using namespace engine;
using reservations::Reservation;
using RState = reservations::State;
using schema::ReserveRule;

namespace {
constexpr int kNone = -1;
const QDateTime kNow = QDateTime::currentDateTime();
} // namespace

// Reservations are kept by the registry: each rule is checked through plain
// SQL as any tool writes it, and through the desk's functions, on both back ends.
class TestReservations : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::TestBackend> m_backend;
    std::unique_ptr<Database> m_db;

    // The registry's answer to a placing written as plain SQL (not kept).
    int registrySays(const QString &insert)
    {
        Transaction transaction(*m_db);
        try {
            m_db->execute(insert);
        } catch (const Error &e) {
            const auto rule = schema::reserveRuleOfRefusal(e.message());
            if (!rule)
                qWarning() << "not a placing rule:" << e.message();
            return rule ? int(*rule) : -2;
        }
        return kNone;
    }

    QString stateOf(qlonglong id)
    {
        return m_db->scalar(QStringLiteral("SELECT stavoklis FROM rezervacijas WHERE rezervacija_id = ?"), {id}).toString();
    }

    // The refusal message of a statement that must fail.
    QString refusalOf(const QString &sql, const QVariantList &params = {})
    {
        try {
            Transaction transaction(*m_db);
            m_db->execute(sql, params);
        } catch (const Error &e) {
            return e.message();
        }
        return {};
    }

    void returnBook(qlonglong book)
    {
        m_db->execute(QStringLiteral("UPDATE uzskaite SET nodosanas_dat = ? WHERE gramata_fk = ? AND nodosanas_dat IS NULL"),
                      {loans::storedText(kNow), book});
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_backend = testsupport::startRegistry();
        if (!m_backend)
            return;
        m_db = testsupport::TestBackend::open(QStringLiteral("dbReservations"));
    }

    void init()
    {
        if (!m_db)
            QSKIP("no database");
        m_db->executeScript(testsupport::emptyingStatements());
        m_db->executeScript({
            QStringLiteral("INSERT INTO personas VALUES (1, 'Kalniņš', 'Andris', NULL, NULL), (2, 'Ozola', 'Ilze', NULL, NULL), "
                           "(3, 'Bērziņa', 'Anna', NULL, NULL)"),
            QStringLiteral("INSERT INTO autori VALUES (1, 'Blaumanis', 'Rūdolfs')"),
            // two copies of one work (1, 2), a book without an author, one in, one away
            QStringLiteral("INSERT INTO gramatas VALUES (1, 'Dzejoļi', 1990, 1, TRUE), (2, 'Dzejoļi', 1990, 1, TRUE), "
                           "(3, 'Romāns', 1975, NULL, TRUE), (4, 'Atlants', 1999, NULL, TRUE), (5, 'Zeme', 2001, 1, TRUE)"),
            QStringLiteral("UPDATE iestatijumi SET aizdevumu_skaits = 5, rezervaciju_skaits = 2, rezervacijas_dienas = 7"),
            // reader 2 has both copies of the work, book 3 and book 5
            QStringLiteral("INSERT INTO uzskaite (persona_fk, gramata_fk, izdosanas_dat, pagarinats) VALUES "
                           "(2, 1, '2026-05-01 09:00:00.000', 0), (2, 2, '2026-05-01 09:00:00.000', 0), "
                           "(2, 3, '2026-05-01 09:00:00.000', 0), (2, 5, '2026-05-01 09:00:00.000', 0)"),
        });
    }

    // Each placing rule: the registry's first refusal, as plain SQL and at the desk.
    void placingRules_data()
    {
        QTest::addColumn<qlonglong>("reader");
        QTest::addColumn<qlonglong>("book");
        QTest::addColumn<bool>("work");
        QTest::addColumn<int>("rule");
        QTest::newRow("a book that is out") << 1LL << 3LL << false << kNone;
        QTest::newRow("a work all out") << 1LL << 1LL << true << kNone;
        QTest::newRow("unknown reader") << 99LL << 3LL << false << int(ReserveRule::UnknownReader);
        QTest::newRow("unknown book") << 1LL << 999LL << false << int(ReserveRule::UnknownBook);
        QTest::newRow("on the premises") << 1LL << 4LL << false << int(ReserveRule::Free);
        QTest::newRow("reader has it") << 2LL << 3LL << false << int(ReserveRule::HasIt);
        QTest::newRow("reader has a copy of the work") << 2LL << 1LL << true << int(ReserveRule::HasIt);
        QTest::newRow("reserved the work, now a copy") << 3LL << 2LL << false << int(ReserveRule::AlreadyReserved);
        QTest::newRow("at the limit") << 3LL << 5LL << false << int(ReserveRule::Limit);
    }

    void placingRules()
    {
        QFETCH(qlonglong, reader);
        QFETCH(qlonglong, book);
        QFETCH(bool, work);
        QFETCH(int, rule);
        // reader 3 is at the limit of 2: the work of books 1 and 2, and book 3
        m_db->executeScript({QStringLiteral("INSERT INTO rezervacijas (persona_fk, nosaukums, autors_fk) VALUES (3, 'Dzejoļi', 1)"),
                             QStringLiteral("INSERT INTO rezervacijas (persona_fk, gramata_fk) VALUES (3, 3)")});
        const QString insert = work ? QStringLiteral("INSERT INTO rezervacijas (persona_fk, nosaukums, autors_fk) "
                                                     "SELECT %1, nosaukums, autors_fk FROM gramatas WHERE gramata_id = %2")
                                    : QStringLiteral("INSERT INTO rezervacijas (persona_fk, gramata_fk) VALUES (%1, %2)");
        QCOMPARE(registrySays(insert.arg(reader).arg(book)), rule);
        try {
            const Reservation placed = reservations::place(*m_db, reader, book, work, kNow);
            QCOMPARE(kNone, rule);
            QCOMPARE(placed.state, RState::Waiting);
            QCOMPARE(placed.book, work ? 0 : book);
            QCOMPARE(placed.title, m_db->scalar(QStringLiteral("SELECT nosaukums FROM gramatas WHERE gramata_id = ?"), {book}).toString());
        } catch (const Error &e) {
            QVERIFY2(rule != kNone, qPrintable(e.message()));
            QCOMPARE(e.kind(), Error::Kind::Refused);
        }
    }

    // The queue in placing order; a return by plain SQL holds the book for
    // the first; only they may borrow it, and that fulfils the reservation.
    void aReturnedBookWaitsForTheFirstInTheQueue()
    {
        const Reservation first = reservations::place(*m_db, 3, 3, false, kNow);
        const Reservation second = reservations::place(*m_db, 1, 3, false, kNow);
        returnBook(3);
        const auto hold = reservations::holdOf(*m_db, 3);
        QVERIFY(hold);
        QCOMPARE(hold->id, first.id);
        QCOMPARE(hold->holdUntil, loans::dueAfter(QDateTime::currentDateTime(), 7));
        QCOMPARE(reservations::heldText(*hold),
                 QStringLiteral("rezervēta Bērziņa Anna līdz %1").arg(engine::shownDay(hold->holdUntil)));
        QCOMPARE(stateOf(second.id), QStringLiteral("gaida"));

        // anyone else is refused, by the registry and at the desk
        QVERIFY(refusalOf(QStringLiteral("INSERT INTO uzskaite (persona_fk, gramata_fk, izdosanas_dat, pagarinats) "
                                         "VALUES (1, 3, ?, 0)"),
                          {loans::storedText(kNow)})
                    .contains(schema::registryRefusal(schema::LendRule::HeldForOther)));
        try {
            loans::lend(*m_db, 1, 3, kNow);
            QFAIL("lent a book held for another reader");
        } catch (const Error &e) {
            QVERIFY2(e.message().contains(QStringLiteral("Bērziņa Anna")), qPrintable(e.message()));
        }
        loans::lend(*m_db, 3, 3, kNow);
        QCOMPARE(stateOf(first.id), QStringLiteral("izsniegta"));
        QVERIFY(!reservations::holdOf(*m_db, 3));

        // the desk's return tells the hold of the next
        const loans::Loan back = loans::giveBack(*m_db, 3, kNow);
        QVERIFY(back.hold);
        QCOMPARE(back.hold->id, second.id);
        QCOMPARE(back.hold->readerName, QStringLiteral("Kalniņš Andris"));
    }

    // A work's reservation takes whichever copy comes first; a renewal is
    // refused while someone waits and no copy is free; an expired hold and a
    // cancelled one pass the book on, and a free book is no longer reserved.
    void aWorkWaitsForAnyCopy()
    {
        const Reservation anna = reservations::place(*m_db, 3, 1, true, kNow);
        const QString renewal = QStringLiteral("UPDATE uzskaite SET pagarinats = pagarinats + 1, termins = ? "
                                               "WHERE gramata_fk = ? AND nodosanas_dat IS NULL");
        const QVariantList renewOne = {loans::storedText(kNow.addDays(90)), 1LL};
        QCOMPARE(refusalOf(renewal, renewOne).contains(schema::renewalWaitedFor()), true);
        QVERIFY_THROWS_EXCEPTION(Error, loans::renew(*m_db, 1, kNow));

        returnBook(2);
        QCOMPARE(reservations::holdOf(*m_db, 2)->id, anna.id);
        // nobody waits now: copy 1 renews
        QCOMPARE(refusalOf(renewal, renewOne), QString());
        const Reservation andris = reservations::place(*m_db, 1, 1, true, kNow);
        QCOMPARE(reservations::waitingFor(*m_db, 1), 1);
        QCOMPARE(reservations::nextFor(*m_db, 2)->id, andris.id);

        // not yet expired: refused; once past the day, passed to the next
        QVERIFY_THROWS_EXCEPTION(Error, reservations::passOn(*m_db, anna.id, kNow));
        const auto next = reservations::passOn(*m_db, anna.id, kNow.addDays(8));
        QVERIFY(next);
        QCOMPARE(next->id, andris.id);
        QCOMPARE(next->heldBook, 2LL);
        QCOMPARE(stateOf(anna.id), QStringLiteral("nokaveta"));
        QCOMPARE(reservations::listCount(*m_db, reservations::Listing::OnShelf, kNow), 1);

        reservations::cancel(*m_db, andris.id, kNow);
        QVERIFY(!reservations::holdOf(*m_db, 2));
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT irUzvietas FROM gramatas WHERE gramata_id = 2")).toBool(), true);
        QVERIFY_THROWS_EXCEPTION(Error, reservations::place(*m_db, 1, 1, true, kNow));
        // what ended stays ended
        QVERIFY(!refusalOf(QStringLiteral("UPDATE rezervacijas SET stavoklis = 'gaida' WHERE rezervacija_id = ?"), {anna.id})
                     .isEmpty());
    }

    // What a reservation names stays: no delete under it, no code changed,
    // and the shelf holds only a book that is here.
    void whatAReservationNamesStays()
    {
        const Reservation r = reservations::place(*m_db, 1, 3, false, kNow);
        for (const QString &sql : {QStringLiteral("DELETE FROM personas WHERE persona_id = 1"),
                                   QStringLiteral("UPDATE personas SET persona_id = 10 WHERE persona_id = 1"),
                                   QStringLiteral("UPDATE gramatas SET gramata_id = 30 WHERE gramata_id = 3"),
                                   QStringLiteral("UPDATE rezervacijas SET stavoklis = 'plaukta', plaukta_gramata_fk = 3, "
                                                  "plaukta_lidz = '2030-01-01 00:00:00.000'")})
            QVERIFY2(!refusalOf(sql).isEmpty(), qPrintable(sql));
        returnBook(3);
        QVERIFY(!refusalOf(QStringLiteral("DELETE FROM gramatas WHERE gramata_id = 3")).isEmpty());
        reservations::cancel(*m_db, r.id, kNow);
        QCOMPARE(refusalOf(QStringLiteral("DELETE FROM personas WHERE persona_id = 1")), QString());
    }

    // The list, a page at a time, along its indexes.
    void theListPages()
    {
        m_db->execute(QStringLiteral("UPDATE iestatijumi SET rezervaciju_skaits = 5"));
        QList<qlonglong> placed;
        for (const qlonglong book : {1, 3, 5})
            for (const qlonglong reader : {1, 3})
                placed << reservations::place(*m_db, reader, book, false, kNow).id;
        QList<qlonglong> seen;
        reservations::ListPlace after;
        for (;;) {
            const auto page = reservations::listPage(*m_db, reservations::Listing::Waiting, kNow, after, 3);
            if (page.isEmpty())
                break;
            for (const Reservation &r : page)
                seen << r.id;
            after = reservations::placeAfter(page.last(), reservations::Listing::Waiting);
        }
        QCOMPARE(seen, placed);
    }
};

QTEST_GUILESS_MAIN(TestReservations)
#include "tst_reservations.moc"
