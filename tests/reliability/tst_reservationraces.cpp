// Reservations with several desks and crashes: a book given back while
// another desk lends it goes to the reader who waits, never to another; a
// return at one desk shows the hold at another within a second; a desk
// killed amid placing, lending, returning and cancelling leaves
// reservations, loans and flags agreeing.

#include "data/reservations.h"
#include "engine/database.h"
#include "engine/error.h"
#include "tests/reliability/common.h"
#include "tests/support/registry.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <memory>

using reliability::text;
using reliability::Worker;

constexpr auto lend = reliability::lendCommand;
constexpr auto giveBack = reliability::giveBackCommand;

namespace {

constexpr int kBooks = 6;

QJsonObject reserve(qlonglong reader, qlonglong book, bool work)
{
    return {{QStringLiteral("do"), QStringLiteral("reserve")},
            {QStringLiteral("reader"), reader},
            {QStringLiteral("book"), book},
            {QStringLiteral("work"), work}};
}

bool ok(const QJsonObject &answer)
{
    return answer.value(QStringLiteral("ok")).toBool();
}

} // namespace

class TestReservationRaces : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::TestBackend> m_backend;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(QFile::exists(reliability::workerPath()));
        m_backend = testsupport::startRegistry();
        if (!m_backend)
            return;
        m_backend->exec(QStringLiteral("INSERT INTO personas VALUES (1, 'Kalniņš', 'Andris', 'Rīga', '2000'), "
                                       "(2, 'Ozola', 'Līga', 'Cēsis', '2001'), (3, 'Ērgle', 'Māra', 'Talsi', '2002'), "
                                       "(4, 'Bērziņš', 'Jānis', 'Ogre', '2003')"));
        m_backend->exec(QStringLiteral("INSERT INTO autori VALUES (1, 'Zariņa', 'Ilze')"));
        // two works of two copies each (one without an author), two single books
        m_backend->exec(QStringLiteral("INSERT INTO gramatas VALUES (1, 'Vējš pār ezeru', 2000, 1, %1), "
                                       "(2, 'Vējš pār ezeru', 2001, 1, %1), (3, 'Pelēkā māja', 1990, NULL, %1), "
                                       "(4, 'Pelēkā māja', 1990, NULL, %1), (5, 'Grāmata 5', 2000, 1, %1), "
                                       "(6, 'Grāmata 6', 2000, NULL, %1)")
                            .arg(m_backend->isPostgres() ? QStringLiteral("TRUE") : QStringLiteral("1")));
    }

    // no loans, no reservations in force
    void init()
    {
        if (!m_backend)
            QSKIP("no registry");
        // a hold cancelled passes its book on: again until none is left
        for (int pass = 0; pass < 3; ++pass)
            m_backend->exec(QStringLiteral("UPDATE rezervacijas SET stavoklis = 'atcelta' WHERE stavoklis IN ('gaida', 'plaukta')"));
        m_backend->exec(QStringLiteral("UPDATE uzskaite SET nodosanas_dat = izdosanas_dat WHERE nodosanas_dat IS NULL"));
    }

    // Book 1 is the last copy of its work still out (book 2 stays with
    // reader 4); a reader waits for the work. Desk a gives book 1 back while
    // desk b lends it: to another reader (refused, whichever comes first) or,
    // every third round, to the one who waits. Afterwards the book is held
    // for the waiting reader or lent to them, never to another.
    void returnWhileAnotherDeskLends()
    {
        const int rounds = reliability::trials("BIBLIOTEKA_RACES", 300);
        Worker a, b;
        const QString opened = reliability::openAll({&a, &b});
        QVERIFY2(opened.isEmpty(), qPrintable(opened));
        QVERIFY(ok(a.call(lend(4, 2))));
        QVERIFY(ok(a.call(lend(1, 1))));
        const int fulfilledBefore = fulfilled();
        std::unique_ptr<engine::Database> rules;
        try {
            rules = testsupport::TestBackend::open(QStringLiteral("rules"));
        } catch (const engine::Error &e) {
            QFAIL(qPrintable(e.message()));
        }
        int held = 0, lentToWaiting = 0;
        for (int round = 0; round < rounds; ++round) {
            // the book goes round readers 1-3: who has it, who waits, who tries
            const qlonglong holder = round % 3 + 1, waiting = (round + 1) % 3 + 1, other = (round + 2) % 3 + 1;
            const QJsonObject placed = a.call(reserve(waiting, 2, true));
            QVERIFY2(ok(placed), qPrintable(text(placed)));
            const qlonglong taker = round % 3 == 2 ? waiting : other;
            Worker *first = round % 2 ? &a : &b;
            first->send(first == &a ? giveBack(1) : lend(taker, 1));
            (first == &a ? b : a).send(first == &a ? lend(taker, 1) : giveBack(1));
            const QJsonObject returned = a.answer(), lent = b.answer();
            const QString context = QStringLiteral("round %1 (holder %2, waiting %3, lending to %4): %5 / %6")
                                        .arg(round).arg(holder).arg(waiting).arg(taker).arg(text(returned), text(lent));
            QVERIFY2(ok(returned), qPrintable(context));
            QVERIFY2(ok(lent) ? taker == waiting
                              : lent.value(QStringLiteral("kind")).toInt() == int(engine::Error::Kind::Refused),
                     qPrintable(context));
            const qlonglong borrower = m_backend->value(QStringLiteral("SELECT persona_fk FROM uzskaite WHERE gramata_fk = 1 "
                                                                       "AND nodosanas_dat IS NULL")).toLongLong();
            const qlonglong heldFor = m_backend->value(QStringLiteral("SELECT persona_fk FROM rezervacijas WHERE "
                                                                      "plaukta_gramata_fk = 1 AND stavoklis = 'plaukta'")).toLongLong();
            QVERIFY2((borrower == waiting && heldFor == 0) || (borrower == 0 && heldFor == waiting), qPrintable(context));
            checkRules(*rules, context);
            if (QTest::currentTestFailed())
                return;
            // the waiting reader takes the book: the next round's holder
            if (borrower == 0) {
                ++held;
                const QJsonObject taken = a.call(lend(waiting, 1));
                QVERIFY2(ok(taken), qPrintable(context + u' ' + text(taken)));
            } else {
                ++lentToWaiting;
            }
        }
        qInfo("%d rounds: held %d times, lent to the waiting reader at once %d times", rounds, held, lentToWaiting);
        QCOMPARE(fulfilled() - fulfilledBefore, rounds);
    }

    // Desk b watches as it does when idle; desk a takes back a reserved
    // book. Desk b hears of it and reads the hold within a second.
    void holdShownAtAnotherDesk()
    {
        Worker a, b;
        const QString opened = reliability::openAll({&a, &b});
        QVERIFY2(opened.isEmpty(), qPrintable(opened));
        qint64 slowest = 0;
        for (int round = 0; round < 5; ++round) {
            QVERIFY(ok(a.call(lend(1, 5))));
            QVERIFY(ok(a.call(reserve(2, 5, false))));
            // what desk b had yet to hear of the above is heard now
            b.call({{QStringLiteral("do"), QStringLiteral("awaithold")}, {QStringLiteral("book"), 0}, {QStringLiteral("ms"), 300}});
            b.send({{QStringLiteral("do"), QStringLiteral("awaithold")}, {QStringLiteral("book"), 5}, {QStringLiteral("ms"), 3000}});
            QElapsedTimer sinceReturn;
            sinceReturn.start();
            const QJsonObject back = a.call(giveBack(5));
            const QJsonObject seen = b.answer();
            const qint64 ms = sinceReturn.elapsed();
            const QString context = QStringLiteral("round %1, %2 ms: %3 / %4").arg(round).arg(ms).arg(text(back), text(seen));
            QVERIFY2(ok(back) && ok(seen), qPrintable(context));
            QVERIFY2(seen.value(QStringLiteral("held")).toString().startsWith(QStringLiteral("rezervēta Ozola Līga līdz ")),
                     qPrintable(context));
            QVERIFY2(ms <= 1000, qPrintable(context));
            slowest = std::max(slowest, ms);
            QVERIFY(ok(a.call(lend(2, 5))));
            QVERIFY(ok(a.call(giveBack(5))));
        }
        qInfo("the hold seen at the other desk at most %lld ms after the return", slowest);
    }

    // A desk placing, lending, returning and cancelling at random is killed
    // (SIGKILL) at random moments; afterwards, every time, reservations,
    // loans and flags agree.
    void killWhileReserving()
    {
        const int trials = reliability::trials("BIBLIOTEKA_TRIALS", 16);
        const quint32 seed = quint32(reliability::trials("BIBLIOTEKA_SEED", int(QRandomGenerator::global()->bounded(1 << 30))));
        qInfo("trials %d, seed %u (BIBLIOTEKA_SEED repeats a run)", trials, seed);
        QRandomGenerator random(seed);
        int killsAmidStep = 0, steps = 0;
        for (int trial = 0; trial < trials; ++trial) {
            QProcess desk;
            desk.start(reliability::workerPath(),
                       {QStringLiteral("reserving"), QString::number(kBooks), QString::number(seed + quint32(trial))});
            QVERIFY(desk.waitForStarted());
            // every fourth kill may land in start-up, the rest amid the steps
            QByteArray output;
            if (trial % 4 != 0) {
                while (!output.contains("ok\n") && desk.waitForReadyRead(20000))
                    output += desk.readAllStandardOutput();
            }
            QTest::qWait(int(random.bounded(300)));
            desk.kill();
            QVERIFY(desk.waitForFinished(10000));
            output += desk.readAllStandardOutput();
            QVERIFY2(desk.exitStatus() == QProcess::CrashExit,
                     qPrintable(QStringLiteral("the desk ended by itself: %1").arg(QString::fromLocal8Bit(desk.readAllStandardError()))));
            steps += int(output.count("ok\n"));
            if (output.count("S ") > output.count("ok\n"))
                ++killsAmidStep;
            waitForOtherSessions();
            try {
                checkRules(*testsupport::TestBackend::open(QStringLiteral("rules")), QStringLiteral("trial %1").arg(trial));
            } catch (const engine::Error &e) {
                QFAIL(qPrintable(e.message()));
            }
            if (QTest::currentTestFailed())
                return;
        }
        const int reservationsMade = m_backend->value(QStringLiteral("SELECT COUNT(*) FROM rezervacijas")).toInt();
        qInfo("%d kills, %d of them amid a step; %d steps, %d reservations made", trials, killsAmidStep, steps, reservationsMade);
        QVERIFY2(killsAmidStep >= trials / 2, "too few kills landed amid a step");
        QVERIFY2(reservationsMade > 0, "the desk never placed a reservation");
    }

private:
    int fulfilled()
    {
        return m_backend->value(QStringLiteral("SELECT COUNT(*) FROM rezervacijas WHERE stavoklis = 'izsniegta'")).toInt();
    }

    // The registry's agreement between reservations, loans and flags, and
    // on SQLite an intact file.
    void checkRules(engine::Database &db, const QString &context)
    {
        QStringList broken;
        try {
            broken = reservations::brokenRules(db);
        } catch (const engine::Error &e) {
            QFAIL(qPrintable(context + u' ' + e.message()));
        }
        QVERIFY2(broken.isEmpty(), qPrintable(context + u' ' + broken.join(QStringLiteral("; "))));
        checkIntegrity(context);
    }

    void checkIntegrity(const QString &context)
    {
        if (m_backend->isPostgres())
            return; // a killed client cannot harm the server's files
        const QStringList result = reliability::integrity(m_backend->checkConnection());
        QVERIFY2(result == QStringList{QStringLiteral("ok")}, qPrintable(context + u' ' + result.join(u'\n')));
    }

    void waitForOtherSessions()
    {
        if (m_backend->isPostgres())
            QVERIFY2(reliability::otherSessionsEnded(m_backend->checkConnection()), "the killed desk's session did not end");
    }
};

QTEST_GUILESS_MAIN(TestReservationRaces)
#include "tst_reservationraces.moc"
