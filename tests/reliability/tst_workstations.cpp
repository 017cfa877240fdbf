// Two workstations on one PostgreSQL registry add readers at the same moment.
// Both take the next key as MAX+1, so they often pick the same one: the
// database keeps keys unique, and the loser is told so and keeps its record.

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
        QVERIFY(m_backend->isPostgres());
        testsupport::createRegistry(*m_backend);
        engine::Database setup(QStringLiteral("Tovrel"), QStringLiteral("dbTovrel"));
        setup.open();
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

        QHash<qint64, QStringList> expected{{1, {"Kalniņš", "Andris", "Rīga", "2000"}}};
        int collisions = 0;
        for (int round = 0; round < rounds; ++round) {
            const QStringList values[2] = {reliability::readerValues(round, QStringLiteral("A ")),
                                           reliability::readerValues(round, QStringLiteral("B "))};
            Worker *workers[2] = {&a, &b};
            // both are blocked reading their pipe: two writes release them together
            for (int i = 0; i < 2; ++i)
                workers[i]->send({{QStringLiteral("do"), QStringLiteral("race")},
                                  {QStringLiteral("values"), QJsonArray::fromStringList(values[i])}});
            for (int i = 0; i < 2; ++i) {
                const QJsonObject r = workers[i]->answer();
                const qint64 key = r.value(QStringLiteral("key")).toInteger(-1);
                QVERIFY2(key > 0, qPrintable(QStringLiteral("round %1: %2").arg(round).arg(
                                      QString::fromUtf8(QJsonDocument(r).toJson(QJsonDocument::Compact)))));
                if (r.value(QStringLiteral("losses")).toInt() > 0) {
                    ++collisions;
                    QVERIFY2(r.value(QStringLiteral("kind")).toInt() == int(engine::Error::Kind::DuplicateKey),
                             qPrintable(r.value(QStringLiteral("error")).toString()));
                    QVERIFY2(r.value(QStringLiteral("kept")).toBool(), "the loser's typed record was not kept in insert state");
                }
                QVERIFY2(!expected.contains(key), qPrintable(QStringLiteral("round %1: key %2 reported twice").arg(round).arg(key)));
                expected.insert(key, values[i]);
            }
        }
        qInfo("%d rounds, %d lost a race for the key", rounds, collisions);
        QVERIFY2(collisions > 0, "the workstations never chose the same key: the race was not exercised");

        QSqlQuery q(m_backend->checkConnection());
        QVERIFY(q.exec(QStringLiteral("SELECT persona_id FROM personas GROUP BY persona_id HAVING count(*) > 1")));
        QVERIFY2(!q.next(), "a key is stored twice");
        QVERIFY(q.exec(QStringLiteral("SELECT persona_id, uzvards, vards, adrese, telefons FROM personas")));
        QHash<qint64, QStringList> stored;
        while (q.next())
            stored.insert(q.value(0).toLongLong(), {q.value(1).toString(), q.value(2).toString(), q.value(3).toString(),
                                                    q.value(4).toString()});
        QCOMPARE(stored.size(), expected.size());
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            QCOMPARE(stored.value(it.key()), it.value());
    }
};

QTEST_GUILESS_MAIN(TestWorkstations)
#include "tst_workstations.moc"
