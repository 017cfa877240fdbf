// Two workstations on one registry add readers at the same moment, and edit
// one reader at the same moment. Both take the next key as MAX+1, so they
// often pick the same one: the database keeps keys unique, and the loser is
// told so and keeps its record. Edits of one field: the later store is
// refused with a message and the typed values kept; of different fields: both
// are stored.

#include "data/schema.h"
#include "engine/engine.h"
#include "tests/reliability/common.h"
#include "tests/support/registry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include <memory>

using reliability::Worker;

// Sends JSON requests to two Workers, then checks their answers against the rows the database
// holds, read through the test's own backend. Requests sent to both before either answer is read
// make the two compete; a call that waits for its answer sets up state in a fixed order. The slots
// share one registry and run in the order declared: the append test expects reader 1 as seeded,
// while the edit test overwrites that reader's names, so it must come second.
class TestWorkstations : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::TestBackend> m_backend;

private Q_SLOTS:
    void initTestCase()
    {
        m_backend = testsupport::TestBackend::start();
        if (!m_backend)
            return;
        testsupport::createRegistry(*m_backend);
        engine::Database setup(QStringLiteral("Tovrel"), QStringLiteral("dbTovrel"));
        setup.open();
        // Both tests lean on this row: it makes 2 the first key MAX+1 can give, its values are
        // repeated in the append test's expected map, and the edit test works on key 1.
        setup.execute(QStringLiteral("INSERT INTO personas VALUES (1, 'Kalniņš', 'Andris', 'Rīga', '2000')"));
    }

    void simultaneousAppends()
    {
        const int rounds = reliability::trials("BIBLIOTEKA_RACES", 200);
        Worker a, b;
        QVERIFY2(a.started() && b.started(), qPrintable(a.startError() + b.startError()));
        for (Worker *w : {&a, &b}) {
            const QJsonObject opened = w->call({{QStringLiteral("do"), QStringLiteral("open")}});
            QVERIFY2(opened.value(QStringLiteral("ok")).toBool(), qPrintable(opened.value(QStringLiteral("error")).toString()));
        }

        // Starts with the seeded reader, so a worker reporting key 1 counts as a duplicate and the
        // final size check covers the whole table.
        QHash<qint64, QStringList> expected{{1, {"Kalniņš", "Andris", "Rīga", "2000"}}};
        int collisions = 0;
        for (int round = 0; round < rounds; ++round) {
            // The A and B texts keep the two records of a round apart, so a stored row shows whose
            // record it is.
            const QStringList values[2] = {reliability::readerValues(round, QStringLiteral("A ")),
                                           reliability::readerValues(round, QStringLiteral("B "))};
            Worker *workers[2] = {&a, &b};
            // both are blocked reading their pipe: two writes release them together
            for (int i = 0; i < 2; ++i)
                workers[i]->send({{QStringLiteral("do"), QStringLiteral("race")},
                                  {QStringLiteral("values"), QJsonArray::fromStringList(values[i])}});
            // Answers are read only after both requests are out. Using call() here would let the
            // first append finish before the second began, and there would be no race.
            for (int i = 0; i < 2; ++i) {
                const QJsonObject r = workers[i]->answer();
                // An answer without a numeric key gives -1 and fails the check, which prints the
                // whole answer.
                const qint64 key = r.value(QStringLiteral("key")).toInteger(-1);
                QVERIFY2(key > 0, qPrintable(QStringLiteral("round %1: %2").arg(round).arg(
                                      QString::fromUtf8(QJsonDocument(r).toJson(QJsonDocument::Compact)))));
                // A loser must still end with a key of its own. If the highest key is 7 and both
                // choose 8, one stores 8 and the other reports a loss, then a later key such as 9.
                // An answer counts once, however many losses it reports.
                if (r.value(QStringLiteral("losses")).toInt() > 0) {
                    ++collisions;
                    QVERIFY2(r.value(QStringLiteral("kind")).toInt() == int(engine::Error::Kind::DuplicateKey),
                             qPrintable(r.value(QStringLiteral("error")).toString()));
                    QVERIFY2(r.value(QStringLiteral("kept")).toBool(), "the loser's typed record was not kept in insert state");
                }
                // Checked before the insert, which would silently replace the first record under
                // that key.
                QVERIFY2(!expected.contains(key), qPrintable(QStringLiteral("round %1: key %2 reported twice").arg(round).arg(key)));
                expected.insert(key, values[i]);
            }
        }
        qInfo("%d rounds, %d lost a race for the key", rounds, collisions);
        QVERIFY2(collisions > 0, "the workstations never chose the same key: the race was not exercised");

        QSqlQuery q(m_backend->checkConnection());
        // Asked of the database itself, since the hash filled below would fold two rows with one
        // key into a single entry.
        QVERIFY(q.exec(QStringLiteral("SELECT persona_id FROM personas GROUP BY persona_id HAVING count(*) > 1")));
        QVERIFY2(!q.next(), "a key is stored twice");
        QVERIFY(q.exec(QStringLiteral("SELECT persona_id, uzvards, vards, adrese, telefons FROM personas")));
        QHash<qint64, QStringList> stored;
        while (q.next())
            stored.insert(q.value(0).toLongLong(), {q.value(1).toString(), q.value(2).toString(), q.value(3).toString(),
                                                    q.value(4).toString()});
        // Equal sizes rule out surplus rows, and the loop finds lost or altered ones: a missing
        // key yields an empty list, which differs from the expected values. 200 rounds give 1 + 2
        // * 200 = 401 rows.
        QCOMPARE(stored.size(), expected.size());
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            QCOMPARE(stored.value(it.key()), it.value());
    }

    void simultaneousEdits()
    {
        const int rounds = reliability::trials("BIBLIOTEKA_RACES", 200);
        Worker a, b;
        QVERIFY2(a.started() && b.started(), qPrintable(a.startError() + b.startError()));
        Worker *workers[2] = {&a, &b};
        for (Worker *w : workers)
            QVERIFY(w->call({{QStringLiteral("do"), QStringLiteral("open")}}).value(QStringLiteral("ok")).toBool());
        // The field name goes into the SQL text because a column name can't be bound as a
        // parameter; pass only fixed names.
        const auto stored = [this](const QString &field) {
            return m_backend->value(QStringLiteral("SELECT %1 FROM personas WHERE persona_id = 1").arg(field)).toString();
        };
        int refused = 0;
        for (int round = 0; round < rounds; ++round) {
            // Even rounds aim both workers at uzvards; odd rounds give the second one vards.
            const bool sameField = round % 2 == 0;
            const QString fields[2] = {QStringLiteral("uzvards"), sameField ? QStringLiteral("uzvards") : QStringLiteral("vards")};
            const QString values[2] = {QStringLiteral("A-%1").arg(round), QStringLiteral("B-%1").arg(round)};
            // Both workers must be editing, with their values set, before either posts. If one
            // began its edit after the other's store, it would start from the new row and meet no
            // conflict.
            for (int i = 0; i < 2; ++i) {
                QVERIFY(workers[i]->call({{QStringLiteral("do"), QStringLiteral("edit")}, {QStringLiteral("key"), 1}})
                            .value(QStringLiteral("ok")).toBool());
                QVERIFY(workers[i]->call({{QStringLiteral("do"), QStringLiteral("set")}, {QStringLiteral("field"), fields[i]},
                                          {QStringLiteral("value"), values[i]}})
                            .value(QStringLiteral("ok")).toBool());
            }
            for (Worker *w : workers)
                w->send({{QStringLiteral("do"), QStringLiteral("post")}});
            // Both answers are taken before any check, so a failure message shows the two side by
            // side.
            QJsonObject answers[2];
            for (int i = 0; i < 2; ++i)
                answers[i] = workers[i]->answer();
            const QString context = QStringLiteral("round %1: %2 / %3").arg(round).arg(
                QString::fromUtf8(QJsonDocument(answers[0]).toJson(QJsonDocument::Compact)),
                QString::fromUtf8(QJsonDocument(answers[1]).toJson(QJsonDocument::Compact)));
            const bool ok[2] = {answers[0].value(QStringLiteral("ok")).toBool(), answers[1].value(QStringLiteral("ok")).toBool()};
            if (!sameField) {
                // different fields merge
                QVERIFY2(ok[0] && ok[1], qPrintable(context));
                // In round 1 the row must hold A-1 and B-1 together; a post that wrote back every
                // field as first read would undo the other worker's change.
                QCOMPARE(stored("uzvards"), values[0]);
                QCOMPARE(stored("vards"), values[1]);
                continue;
            }
            // the same field: one is stored, the other refused with a message
            QVERIFY2(ok[0] != ok[1], qPrintable(context));
            // Exactly one post succeeded, so the other index is the loser and 1 - loser the
            // winner.
            const int loser = ok[0] ? 1 : 0;
            ++refused;
            QVERIFY2(answers[loser].value(QStringLiteral("kind")).toInt() == int(engine::Error::Kind::Conflict), qPrintable(context));
            // The refusal has to quote the value that won, so the user learns what is now stored.
            QVERIFY2(answers[loser].value(QStringLiteral("error")).toString().contains(values[1 - loser]), qPrintable(context));
            QCOMPARE(stored("uzvards"), values[1 - loser]);
            // the loser keeps what was typed; Cancel shows what is stored
            const QJsonObject kept = workers[loser]->call({{QStringLiteral("do"), QStringLiteral("show")}});
            QCOMPARE(kept.value(QStringLiteral("state")).toString(), QStringLiteral("edit"));
            QCOMPARE(kept.value(QStringLiteral("values")).toObject().value(QStringLiteral("uzvards")).toString(), values[loser]);
            // Also takes the loser out of its edit, so that the next round begins with neither
            // worker holding a pending record.
            workers[loser]->call({{QStringLiteral("do"), QStringLiteral("cancel")}});
            const QJsonObject shown = workers[loser]->call({{QStringLiteral("do"), QStringLiteral("show")}});
            // The winner's value is required, not the one read when the edit began. If the second
            // worker loses round 4, it read A-3, typed B-4 and must now show A-4.
            QCOMPARE(shown.value(QStringLiteral("values")).toObject().value(QStringLiteral("uzvards")).toString(), values[1 - loser]);
        }
        // One refusal for each even round: 100 of 200.
        qInfo("%d rounds, %d edits of one field refused", rounds, refused);
    }
};

QTEST_GUILESS_MAIN(TestWorkstations)
#include "tst_workstations.moc"
