// Desks lending at the same moment, and a desk killed while it lends and
// takes back: whatever the timing, a book has at most one open loan, a
// reader never holds more than the limit, the loser is told why in Latvian,
// and every book's on-the-premises flag agrees with its loans.

#include "engine/error.h"
#include "tests/reliability/common.h"
#include "tests/support/registry.h"

#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include <memory>
#include <optional>

using reliability::text;
using reliability::Worker;

constexpr auto lend = reliability::lendCommand;
constexpr auto giveBack = reliability::giveBackCommand;

namespace {

constexpr int kBooks = 6;

} // namespace

class TestLoanRaces : public QObject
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
                                       "(2, 'Ozola', 'Līga', 'Cēsis', '2001'), (3, 'Ērgle', 'Māra', 'Talsi', '2002')"));
        for (int book = 1; book <= kBooks; ++book)
            m_backend->exec(QStringLiteral("INSERT INTO gramatas VALUES (%1, 'Grāmata %1', 2000, NULL, %2)")
                                .arg(book)
                                .arg(m_backend->isPostgres() ? QStringLiteral("TRUE") : QStringLiteral("1")));
    }

    // every book back on the premises, the library's usual limit
    void init()
    {
        if (!m_backend)
            QSKIP("no registry");
        m_backend->exec(QStringLiteral("UPDATE uzskaite SET nodosanas_dat = izdosanas_dat WHERE nodosanas_dat IS NULL"));
        m_backend->exec(QStringLiteral("UPDATE iestatijumi SET aizdevumu_skaits = 5"));
    }

    // Two desks lend book 1 at once to different readers: one loan is
    // stored, the other desk is told who has the book; the loser then
    // takes it back for the next round.
    void sameBookAtOnce()
    {
        const int rounds = reliability::trials("BIBLIOTEKA_RACES", 1000);
        Worker a, b;
        Worker *desks[2] = {&a, &b};
        const QString opened = reliability::openAll({&a, &b});
        QVERIFY2(opened.isEmpty(), qPrintable(opened));
        const qlonglong before = loanRows();
        int wins[2] = {0, 0};
        // the loser is told which reader has the book
        const QString told[2] = {QStringLiteral("jau ir izsniegta lasītājam Kalniņš"), QStringLiteral("jau ir izsniegta lasītājam Ozola")};
        for (int round = 0; round < rounds; ++round) {
            const QJsonObject commands[2] = {lend(1, 1), lend(2, 1)};
            int winner = -1;
            QString context;
            race(desks, commands, round, told, winner, context);
            if (QTest::currentTestFailed())
                return;
            ++wins[winner];
            QCOMPARE(openLoans(QStringLiteral("gramata_fk = 1")), 1);
            QCOMPARE(m_backend->value(QStringLiteral("SELECT persona_fk FROM uzskaite WHERE gramata_fk = 1 AND nodosanas_dat IS NULL"))
                         .toInt(),
                     winner + 1);
            checkFlags(context);
            if (QTest::currentTestFailed())
                return;
            const QJsonObject back = desks[1 - winner]->call(giveBack(1));
            QVERIFY2(back.value(QStringLiteral("ok")).toBool(), qPrintable(context + u' ' + text(back)));
        }
        qInfo("%d rounds, won by desk a %d and desk b %d times", rounds, wins[0], wins[1]);
        QCOMPARE(loanRows() - before, qlonglong(rounds));
        QCOMPARE(openLoans(QStringLiteral("1 = 1")), 0);
        checkFlags(QStringLiteral("at the end"));
    }

    // A reader one short of the limit asks for a book at two desks at once:
    // one is lent, the other refused with the limit's message.
    void lastFreePlace()
    {
        const int rounds = reliability::trials("BIBLIOTEKA_RACES", 1000);
        m_backend->exec(QStringLiteral("UPDATE iestatijumi SET aizdevumu_skaits = 2"));
        Worker a, b;
        Worker *desks[2] = {&a, &b};
        const QString opened = reliability::openAll({&a, &b});
        QVERIFY2(opened.isEmpty(), qPrintable(opened));
        // one place taken already
        QVERIFY(a.call(lend(1, kBooks)).value(QStringLiteral("ok")).toBool());
        const QString told[2] = {QStringLiteral("jau ir 2 neatdotas grāmatas"), QStringLiteral("jau ir 2 neatdotas grāmatas")};
        for (int round = 0; round < rounds; ++round) {
            const QJsonObject commands[2] = {lend(1, 1), lend(1, 2)};
            int winner = -1;
            QString context;
            race(desks, commands, round, told, winner, context);
            if (QTest::currentTestFailed())
                return;
            QCOMPARE(openLoans(QStringLiteral("persona_fk = 1")), 2);
            checkFlags(context);
            if (QTest::currentTestFailed())
                return;
            const QJsonObject back = desks[1 - winner]->call(giveBack(winner + 1));
            QVERIFY2(back.value(QStringLiteral("ok")).toBool(), qPrintable(context + u' ' + text(back)));
        }
        QCOMPARE(openLoans(QStringLiteral("persona_fk = 1")), 1);
    }

    // A desk lending and taking back books in a loop is killed (SIGKILL) at
    // random moments: every step it reported stands, the step it was amid is
    // all there or not at all, and flags and loans agree.
    void killWhileLending()
    {
        const int trials = reliability::trials("BIBLIOTEKA_TRIALS", 20);
        const quint32 seed = quint32(reliability::trials("BIBLIOTEKA_SEED", int(QRandomGenerator::global()->bounded(1 << 30))));
        qInfo("trials %d, seed %u (BIBLIOTEKA_SEED repeats a run)", trials, seed);
        QRandomGenerator random(seed);

        QHash<qlonglong, bool> lent; // book -> out, as the desk reported
        qlonglong rows = loanRows();
        int killsAmidStep = 0;
        int steps = 0;
        for (int trial = 0; trial < trials; ++trial) {
            QProcess desk;
            desk.start(reliability::workerPath(), {QStringLiteral("lending"), QString::number(kBooks)});
            QVERIFY(desk.waitForStarted());
            // every fourth kill may land in start-up, the rest amid lending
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

            // whole lines only: "L 3" / "R 3" announce a step, "ok" confirms it
            QList<QByteArray> lines = output.split('\n');
            lines.removeLast();
            std::optional<std::pair<char, qlonglong>> pending;
            for (const QByteArray &line : lines) {
                if (line == "ok") {
                    QVERIFY(pending);
                    lent[pending->second] = pending->first == 'L';
                    rows += pending->first == 'L' ? 1 : 0;
                    pending.reset();
                    ++steps;
                } else {
                    pending = std::make_pair(line.at(0), line.mid(2).toLongLong());
                }
            }
            if (pending)
                ++killsAmidStep;

            waitForOtherSessions();
            const QString context = QStringLiteral("trial %1").arg(trial);
            checkFlags(context);
            checkIntegrity(context);
            if (QTest::currentTestFailed())
                return;
            for (qlonglong book = 1; book <= kBooks; ++book) {
                const bool out = openLoans(QStringLiteral("gramata_fk = %1").arg(book)) == 1;
                if (out == lent.value(book))
                    continue;
                // only the step in doubt may have been stored unreported
                QVERIFY2(pending && pending->second == book && out == (pending->first == 'L'),
                         qPrintable(QStringLiteral("%1: book %2 is %3, but the desk reported otherwise")
                                        .arg(context).arg(book).arg(out ? u"out" : u"in")));
                lent[book] = out;
                rows += out ? 1 : 0;
            }
            QCOMPARE(loanRows(), rows);
        }
        qInfo("%d kills, %d of them amid a step, %d steps reported", trials, killsAmidStep, steps);
        QVERIFY2(killsAmidStep >= trials / 2, "too few kills landed amid lending or returning");
    }

private:
    // Both desks wait on their pipes: two writes set them off together, the
    // first one written by turns. Exactly one may succeed (`winner`); the
    // other is refused by a rule, its message holding told[winner].
    void race(Worker *const (&desks)[2], const QJsonObject (&commands)[2], int round, const QString (&told)[2], int &winner,
              QString &context)
    {
        const int first = round % 2;
        desks[first]->send(commands[first]);
        desks[1 - first]->send(commands[1 - first]);
        const QJsonObject answers[2] = {desks[0]->answer(), desks[1]->answer()};
        context = QStringLiteral("round %1: %2 / %3").arg(round).arg(text(answers[0]), text(answers[1]));
        const bool ok[2] = {answers[0].value(QStringLiteral("ok")).toBool(), answers[1].value(QStringLiteral("ok")).toBool()};
        QVERIFY2(ok[0] != ok[1], qPrintable(context));
        winner = ok[0] ? 0 : 1;
        const QJsonObject &lost = answers[1 - winner];
        QVERIFY2(lost.value(QStringLiteral("kind")).toInt() == int(engine::Error::Kind::Refused), qPrintable(context));
        QVERIFY2(lost.value(QStringLiteral("error")).toString().contains(told[winner]), qPrintable(context));
    }

    int openLoans(const QString &where)
    {
        return m_backend->value(QStringLiteral("SELECT COUNT(*) FROM uzskaite WHERE nodosanas_dat IS NULL AND ") + where).toInt();
    }

    qlonglong loanRows() { return m_backend->value(QStringLiteral("SELECT COUNT(*) FROM uzskaite")).toLongLong(); }

    // No book out and marked on the premises, none marked away without a loan
    // (the fixture marks none away by hand), none out twice.
    void checkFlags(const QString &context)
    {
        QSqlQuery q(m_backend->checkConnection());
        QVERIFY2(q.exec(QStringLiteral("SELECT g.gramata_id, g.irUzvietas, (SELECT COUNT(*) FROM uzskaite u "
                                       "WHERE u.gramata_fk = g.gramata_id AND u.nodosanas_dat IS NULL) FROM gramatas g")),
                 qPrintable(q.lastError().text()));
        int books = 0;
        while (q.next()) {
            ++books;
            const int open = q.value(2).toInt();
            QVERIFY2(open <= 1 && q.value(1).toBool() == (open == 0),
                     qPrintable(QStringLiteral("%1: book %2 has %3 open loans and is %4 marked on the premises")
                                    .arg(context, q.value(0).toString())
                                    .arg(open)
                                    .arg(q.value(1).toBool() ? QString() : QStringLiteral("not"))));
        }
        QCOMPARE(books, kBooks);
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

QTEST_GUILESS_MAIN(TestLoanRaces)
#include "tst_loanraces.moc"
