// Two desks lending from one shelf: two program processes, each with its own
// lending window and scanner, on one registry, scan the same books for
// different readers at the same time. Each book goes out once; the other desk
// is told in its status line who has it, with no box to click; then both
// take the books back and each comes back once.

#include "engine/field.h"
#include "tests/reliability/common.h"
#include "tests/support/registry.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QThread>

#include <memory>

using reliability::Worker;

namespace {

constexpr int kBooks = 20;
const QString kNames[2] = {QStringLiteral("Kalniņš Andris"), QStringLiteral("Ozola Līga")};

QString text(const QJsonObject &answer)
{
    return QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact));
}

QJsonObject scan(const char *what, int code = 0)
{
    return {{QStringLiteral("do"), QString::fromLatin1(what)}, {QStringLiteral("code"), code}};
}

} // namespace

class TestDesks : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::TestBackend> m_backend;

    // Both desks scan at once, a scan every 40 ms each, not waiting for
    // answers; then every answer is read, each checked to be the scan's own
    // and to come with no box.
    void scanAtOnce(Worker *const (&desks)[2], const QList<QJsonObject> (&scans)[2], QList<QJsonObject> (&answers)[2])
    {
        for (int i = 0; i < std::max(scans[0].size(), scans[1].size()); ++i) {
            for (int d = 0; d < 2; ++d)
                if (i < scans[d].size())
                    desks[d]->send(scans[d][i]);
            QThread::msleep(40);
        }
        for (int d = 0; d < 2; ++d) {
            answers[d].clear();
            for (const QJsonObject &sent : scans[d]) {
                const QJsonObject got = desks[d]->answer(20000);
                QVERIFY2(got.value(QStringLiteral("scan")).toObject() == sent,
                         qPrintable(QStringLiteral("desk %1 answered %2 to %3: %4")
                                        .arg(d)
                                        .arg(text(got), text(sent), desks[d]->errors())));
                QVERIFY2(got.value(QStringLiteral("errors")).toArray().isEmpty(), qPrintable(text(got)));
                answers[d] << got;
            }
        }
    }

    // No book out twice, none out and marked on the premises or in and marked away.
    void checkFlags()
    {
        QSqlQuery q(m_backend->checkConnection());
        QVERIFY2(
            q.exec(QStringLiteral("SELECT g.gramata_id, g.irUzvietas, (SELECT COUNT(*) FROM uzskaite u "
                                  "WHERE u.gramata_fk = g.gramata_id AND u.nodosanas_dat IS NULL) FROM gramatas g")),
            qPrintable(q.lastError().text()));
        while (q.next()) {
            const int open = q.value(2).toInt();
            QVERIFY2(open <= 1 && q.value(1).toBool() == (open == 0),
                     qPrintable(QStringLiteral("book %1 has %2 open loans, on the premises: %3")
                                    .arg(q.value(0).toInt())
                                    .arg(open)
                                    .arg(q.value(1).toBool())));
        }
    }

    // The status line a desk showed after scanning `book`.
    static QString told(const QList<QJsonObject> &answers, int book)
    {
        for (const QJsonObject &a : answers) {
            const QJsonObject sent = a.value(QStringLiteral("scan")).toObject();
            if (sent.value(QStringLiteral("do")).toString() == u"book"
                && sent.value(QStringLiteral("code")).toInt() == book)
                return a.value(QStringLiteral("status")).toString();
        }
        return {};
    }

    QString due(int book)
    {
        const QString stored =
            m_backend->value(QStringLiteral("SELECT termins FROM uzskaite WHERE gramata_fk = %1").arg(book)).toString();
        return engine::shownDay(QDate::fromString(stored.left(10), Qt::ISODate));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(QFile::exists(reliability::workerPath()));
        m_backend = testsupport::startRegistry();
        if (!m_backend)
            return;
        m_backend->exec(QStringLiteral("UPDATE iestatijumi SET aizdevumu_skaits = %1").arg(kBooks));
        m_backend->exec(QStringLiteral("INSERT INTO personas VALUES (1, 'Kalniņš', 'Andris', 'Rīga', '2000'), "
                                       "(2, 'Ozola', 'Līga', 'Cēsis', '2001')"));
        for (int book = 1; book <= kBooks; ++book)
            m_backend->exec(
                QStringLiteral("INSERT INTO gramatas VALUES (%1, 'Grāmata %1', 2000, NULL, TRUE)").arg(book));
    }

    void sameBooksAtTwoDesks()
    {
        if (!m_backend)
            QSKIP("no registry");
        Worker a({}, {}, QStringLiteral("desk")), b({}, {}, QStringLiteral("desk"));
        Worker *desks[2] = {&a, &b};
        for (Worker *w : desks)
            QVERIFY2(w->started(), qPrintable(w->startError()));

        // reader 1 at desk a, reader 2 at desk b; desk a from the first book,
        // desk b from the last: each wins some, and loses the rest to the other
        QList<QJsonObject> scans[2], answers[2];
        for (int d = 0; d < 2; ++d) {
            scans[d] << scan("card", d + 1);
            for (int i = 1; i <= kBooks; ++i)
                scans[d] << scan("book", d == 0 ? i : kBooks + 1 - i);
        }
        scanAtOnce(desks, scans, answers);
        if (QTest::currentTestFailed())
            return;
        for (int d = 0; d < 2; ++d) {
            const QJsonObject &card = answers[d].first();
            QVERIFY2(card.value(QStringLiteral("reader"))
                             .toString()
                             .startsWith(QStringLiteral("%1 (kods %2): ").arg(kNames[d]).arg(d + 1))
                         && card.value(QStringLiteral("focus")).toString() == u"DBGrid3",
                     qPrintable(text(card)));
        }
        QHash<int, int> lentTo;
        int won[2] = {0, 0};
        for (int book = 1; book <= kBooks; ++book) {
            const int reader =
                m_backend
                    ->value(QStringLiteral(
                                "SELECT persona_fk FROM uzskaite WHERE gramata_fk = %1 AND nodosanas_dat IS NULL")
                                .arg(book))
                    .toInt();
            QVERIFY2(reader == 1 || reader == 2, qPrintable(QStringLiteral("book %1 lent to %2").arg(book).arg(reader)));
            lentTo[book] = reader;
            const int winner = reader - 1;
            ++won[winner];
            const QString lent =
                QStringLiteral("Izsniegta: %1 «Grāmata %1» — %2 līdz %3.").arg(book).arg(kNames[winner], due(book));
            const QString refused = QStringLiteral(
                                        "Grāmata «Grāmata %1» (kods %1) jau ir izsniegta lasītājam %2 (kods %3); "
                                        "jāatdod līdz %4.")
                                        .arg(book)
                                        .arg(kNames[winner])
                                        .arg(reader)
                                        .arg(due(book));
            QCOMPARE(told(answers[winner], book), lent);
            QCOMPARE(told(answers[1 - winner], book), refused);
        }
        qInfo("lent by desk a %d and desk b %d times", won[0], won[1]);
        QCOMPARE(m_backend->value(QStringLiteral("SELECT COUNT(*) FROM uzskaite")).toInt(), kBooks);
        checkFlags();

        // return mode at both, the same books in the same order: head-on
        for (int d = 0; d < 2; ++d) {
            scans[d] = {scan("f9")};
            for (int book = 1; book <= kBooks; ++book)
                scans[d] << scan("book", book);
        }
        scanAtOnce(desks, scans, answers);
        if (QTest::currentTestFailed())
            return;
        int taken[2] = {0, 0};
        for (int d = 0; d < 2; ++d)
            QVERIFY2(answers[d].first().value(QStringLiteral("returnMode")).toBool(),
                     qPrintable(text(answers[d].first())));
        for (int book = 1; book <= kBooks; ++book) {
            const QString back =
                QStringLiteral("Pieņemta: %1 «Grāmata %1» no %2 — laikā.").arg(book).arg(kNames[lentTo[book] - 1]);
            const QString here =
                QStringLiteral("Grāmata «Grāmata %1» (kods %1) nav izsniegta: tā ir uz vietas.").arg(book);
            const QString at[2] = {told(answers[0], book), told(answers[1], book)};
            const int by = at[0] == back ? 0 : 1;
            ++taken[by];
            QVERIFY2(at[by] == back && at[1 - by] == here,
                     qPrintable(QStringLiteral("book %1: «%2» / «%3»").arg(book).arg(at[0], at[1])));
        }
        qInfo("taken back by desk a %d and desk b %d times", taken[0], taken[1]);
        QCOMPARE(m_backend->value(QStringLiteral("SELECT COUNT(*) FROM uzskaite WHERE nodosanas_dat IS NULL")).toInt(),
                 0);
        QCOMPARE(m_backend->value(QStringLiteral("SELECT COUNT(*) FROM uzskaite")).toInt(), kBooks);
        checkFlags();
    }
};

QTEST_GUILESS_MAIN(TestDesks)
#include "tst_desks.moc"
