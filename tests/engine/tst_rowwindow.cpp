#include "engine/engine.h"
#include "engine/rowwindow.h"
#include "tests/support/testbackend.h"

#include <QTest>

#include <algorithm>
#include <memory>

using namespace engine;

namespace {

constexpr int kRows = 3600; // more than two entries of the position index

} // namespace

// The row window against the order that plain SQL gives, on tables whose
// order column has long runs of nulls and duplicates, with and without a
// condition: every row read in every way lands where the database puts it.
class TestRowWindow : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::TestBackend> m_backend;
    std::unique_ptr<Database> m_db;

    // Keys in the order the database gives to a plain statement.
    QList<int> expectedKeys(bool ordered, const QString &where)
    {
        const QString order = ordered ? QStringLiteral("o NULLS FIRST, k") : QStringLiteral("k");
        const ResultSet r = m_db->select(QStringLiteral("SELECT k FROM rindas %1 ORDER BY %2")
                                             .arg(where.isEmpty() ? QString() : QStringLiteral("WHERE ") + where, order));
        QList<int> keys;
        for (const QVariantList &row : r.rows)
            keys << row.value(0).toInt();
        return keys;
    }

    std::unique_ptr<RowWindow> window(bool ordered, const QString &where)
    {
        RowSource source;
        source.from = QStringLiteral("rindas");
        source.columnSql = {QStringLiteral("k"), QStringLiteral("o"), QStringLiteral("t")};
        source.columnIsText = {false, false, true};
        source.keyColumn = 0;
        source.orderColumn = ordered ? 1 : -1;
        auto w = std::make_unique<RowWindow>(m_db.get());
        w->setSource(source, where, {});
        return w;
    }

    static int keyAt(RowWindow &w, int row)
    {
        const QVariantList *values = w.rowAt(row);
        return values ? values->at(0).toInt() : -1;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_backend = testsupport::TestBackend::start();
        if (!m_backend)
            return;
        m_db = testsupport::TestBackend::open();
    }

    void cleanupTestCase()
    {
        m_db.reset();
        m_backend.reset();
    }

    void rowsLandWhereTheDatabasePutsThem_data()
    {
        QTest::addColumn<int>("nullEvery");
        QTest::addColumn<bool>("ordered");
        QTest::addColumn<QString>("where");
        QTest::addColumn<bool>("wideKeys");
        QTest::newRow("by key") << 7 << false << QString() << false;
        QTest::newRow("by key, gaps") << 7 << false << QStringLiteral("k % 3 <> 0") << false;
        QTest::newRow("order with a few nulls") << 7 << true << QString() << false;
        QTest::newRow("nulls longer than an entry") << 2 << true << QString() << false;
        QTest::newRow("order and a condition") << 2 << true << QStringLiteral("k % 5 <> 1") << false;
        // met seldom by the first rows and often after them: the rows are read
        // by scanning on from the first ones found, or through the condition
        // sorted, whichever the back end finds cheaper
        QTest::newRow("sparse first rows, then dense") << 7 << false << QStringLiteral("(k <= 1024 AND k % 10 = 0) OR k > 1024") << false;
        QTest::newRow("sparser first rows, then dense") << 7 << false << QStringLiteral("(k <= 4096 AND k % 40 = 0) OR k > 4096") << false;
        QTest::newRow("order, sparser first rows") << 2 << true << QStringLiteral("(k <= 4096 AND k % 40 = 0) OR k > 4096") << false;
        // one key far beyond the rest: the table looks large, and its share
        // is judged by scanning the first rows instead of by counting
        QTest::newRow("wide keys, sparse first rows") << 7 << false << QStringLiteral("(k <= 1024 AND k % 10 = 0) OR k > 1024") << true;
        QTest::newRow("wide keys, none in the first rows") << 7 << false << QStringLiteral("k > 3000") << true;
        QTest::newRow("wide keys, order, few in the first rows") << 2 << true << QStringLiteral("(k <= 4096 AND k % 400 = 0) OR k > 4096") << true;
    }

    void rowsLandWhereTheDatabasePutsThem()
    {
        QFETCH(int, nullEvery);
        QFETCH(bool, ordered);
        QFETCH(QString, where);
        QFETCH(bool, wideKeys);
        // keys with gaps (deleted rows), order values repeating and often missing
        QStringList script{QStringLiteral("DROP TABLE IF EXISTS rindas"),
                           QStringLiteral("CREATE TABLE rindas (k INTEGER PRIMARY KEY, o INTEGER, t VARCHAR(20))")};
        QStringList values;
        for (int i = 1; i <= kRows; ++i)
            values << QStringLiteral("(%1, %2, 'r%1')").arg(i * 2).arg(i % nullEvery == 0 ? QStringLiteral("NULL") : QString::number(i % 37));
        if (wideKeys)
            values << QStringLiteral("(100000000, 5, 'tālu')");
        script << QStringLiteral("INSERT INTO rindas VALUES ") + values.join(u',');
        script << QStringLiteral("CREATE INDEX rindas_o ON rindas (%1, k)").arg(dialect::orderIndexColumn(m_db->backend(), "o"));
        m_db->executeScript(script);
        const QList<int> expected = expectedKeys(ordered, where);
        const int n = int(expected.size());
        QVERIFY(n > 1024);

        // the first row meeting a further condition, found however the window reads
        {
            auto w = window(ordered, where);
            QVariantList found;
            int position = 0;
            for (const int rest : {3, 5}) {
                const auto first = std::find_if(expected.cbegin(), expected.cend(), [rest](int k) { return k % 7 == rest; });
                QVERIFY(w->findFirst(QStringLiteral("k % 7 = ?"), {rest}, found, position));
                QCOMPARE(found.value(0).toInt(), *first);
            }
            QVERIFY(!w->findFirst(QStringLiteral("k < 0"), {}, found, position));
        }

        // read front to back: the end is found without counting
        auto w = window(ordered, where);
        QVERIFY(w->shownCount() >= n);
        for (int row = 0; row < n; ++row)
            QCOMPARE(keyAt(*w, row), expected[row]);
        QCOMPARE(keyAt(*w, n), -1);
        QCOMPARE(w->knownCount().value_or(-1), n);

        QList<int> places{n / 2, 0, 1, 1023, 1024, 1025, 2047, 2048, n - 1, n - 129, 700};
        places.removeIf([n](int place) { return place >= n; });
        for (bool withIndex : {false, true}) {
            w = window(ordered, where);
            if (withIndex) {
                while (!w->buildPositionIndex(1000)) {
                }
                QCOMPARE(w->knownCount().value_or(-1), n);
            }
            // far jumps, then scrolling back and on from each
            for (int place : places) {
                QCOMPARE(keyAt(*w, place), expected[place]);
                for (int row = place; row > place - 200 && row >= 0; --row)
                    QCOMPARE(keyAt(*w, row), expected[row]);
                for (int row = place; row < place + 200 && row < n; ++row)
                    QCOMPARE(keyAt(*w, row), expected[row]);
            }
            for (int place : places) {
                const ResultSet r = m_db->select(QStringLiteral("SELECT k, o, t FROM rindas WHERE k = ?"), {expected[place]});
                QCOMPARE(w->positionOf(r.rows.value(0)), place);
            }
            // a position index begun by finding places is finished as if built alone
            while (!w->buildPositionIndex(1000)) {
            }
            QCOMPARE(w->knownCount().value_or(-1), n);
            QCOMPARE(keyAt(*w, n - 1), expected[n - 1]);
        }

        // a row found by its key comes with its place and the rows around
        // it wherever the key alone orders the rows and a position index stands
        w = window(ordered, where);
        while (!w->buildPositionIndex(1000)) {
        }
        for (int place : places) {
            QVariantList found;
            int position = 0;
            QVERIFY(w->findFirst(QStringLiteral("k = ?"), {expected[place]}, found, position, true));
            QCOMPARE(found.value(0).toInt(), expected[place]);
            QCOMPARE(position, ordered || !where.isEmpty() ? RowWindow::kUnknownPosition : place);
            for (int row = std::max(0, place - 200); row < std::min(n, place + 200); ++row)
                QCOMPARE(keyAt(*w, row), expected[row]);
        }
    }

    // A condition that had few rows is read again the short way; when it
    // has many now, they are still all read, in order.
    void fewRowsThatBecameManyAreAllRead()
    {
        m_db->executeScript({QStringLiteral("DROP TABLE IF EXISTS rindas"),
                             QStringLiteral("CREATE TABLE rindas (k INTEGER PRIMARY KEY, o INTEGER, t VARCHAR(20))"),
                             QStringLiteral("CREATE INDEX rindas_o ON rindas (o)"),
                             QStringLiteral("INSERT INTO rindas VALUES (1, 5, 'a'), (2, 6, 'b'), (3, 5, 'c')")});
        auto w = window(false, QStringLiteral("o = 5"));
        w->readFirst();
        QCOMPARE(w->knownCount().value_or(-1), 2);
        QStringList values;
        for (int k = 10; k < 10 + 2 * RowWindow::kChunkRows; ++k)
            values << QStringLiteral("(%1, 5, 'n')").arg(k);
        m_db->execute(QStringLiteral("INSERT INTO rindas VALUES ") + values.join(u','));
        w->invalidate();
        w->readFirst();
        const QList<int> expected = expectedKeys(false, QStringLiteral("o = 5"));
        QCOMPARE(w->count(), int(expected.size()));
        for (int row = 0; row < expected.size(); ++row)
            QCOMPARE(keyAt(*w, row), expected[row]);
    }

    // After other desks changed the rows, an older position index places far jumps
    // only roughly; reading on from them must still give every row once.
    void anOlderPositionIndexNeverRepeatsOrSkipsRows()
    {
        QStringList script{QStringLiteral("DROP TABLE IF EXISTS rindas"),
                           QStringLiteral("CREATE TABLE rindas (k INTEGER PRIMARY KEY, o INTEGER, t VARCHAR(20))")};
        QStringList values;
        for (int i = 1; i <= kRows; ++i)
            values << QStringLiteral("(%1, %2, 'r')").arg(i * 2).arg(i % 11 == 0 ? QStringLiteral("NULL") : QString::number(i % 37));
        script << QStringLiteral("INSERT INTO rindas VALUES ") + values.join(u',');
        m_db->executeScript(script);
        auto w = window(true, QString());
        while (!w->buildPositionIndex(1000)) {
        }
        // rows come and go at the front, so every later place moves
        values.clear();
        for (int i = 0; i < 150; ++i)
            values << QStringLiteral("(%1, 0, 'new')").arg(2 * i + 1);
        m_db->executeScript({QStringLiteral("INSERT INTO rindas VALUES ") + values.join(u','),
                             QStringLiteral("DELETE FROM rindas WHERE k BETWEEN 100 AND 140")});
        w->invalidate();
        const QList<int> expected = expectedKeys(true, QString());
        const int far = 2100;
        const int further = far + 3 * RowWindow::kChunkRows;
        QVERIFY(keyAt(*w, far) > 0);
        QVERIFY(keyAt(*w, further) > 0);
        QList<int> seen;
        for (int row = far; row < further + RowWindow::kChunkRows; ++row)
            seen << keyAt(*w, row);
        const qsizetype from = expected.indexOf(seen.front());
        QVERIFY(from >= 0);
        QCOMPARE(seen, expected.mid(from, seen.size()));
        // the last row is found from the older position index's last entry, without a count
        const auto last = w->lastPlace();
        QVERIFY(last.has_value());
        QCOMPARE(keyAt(*w, *last), expected.last());
        QCOMPARE(keyAt(*w, *last + 1), -1);
        QVERIFY(!w->knownCount());
        // counted again, places are exact once more
        while (!w->buildPositionIndex(1000)) {
        }
        QCOMPARE(w->knownCount().value_or(-1), int(expected.size()));
        QCOMPARE(keyAt(*w, far), expected[far]);
    }

    // A filter's prefilter turns rows away by their first letter before the
    // filter folds their text: whether the rows are walked, probed or found
    // through the index, they are exactly the filter's own.
    void prefilteredRowsAreTheFiltersOwn()
    {
        const QStringList names = {QStringLiteral("Ābele"),    QStringLiteral("abele"),     QStringLiteral("Bērziņš"),
                                   QStringLiteral("Čakste"),   QStringLiteral("Zariņš"),    QStringLiteral("Žagars"),
                                   QStringLiteral("zvaigzne"), QStringLiteral("Zvirbulis"), QStringLiteral("ozols"),
                                   QStringLiteral("ķēniņš"),   QStringLiteral("123"),       QString(),
                                   QStringLiteral("Émile"),    QStringLiteral("Ōzola"),     QStringLiteral("~tilde")};
        const QString key = dialect::orderKeySql(m_db->backend(), QStringLiteral("t"));
        for (const bool wideKeys : {false, true}) {
            QStringList script{QStringLiteral("DROP TABLE IF EXISTS rindas"),
                               QStringLiteral("CREATE TABLE rindas (k INTEGER PRIMARY KEY, o INTEGER, t VARCHAR(20))")};
            QStringList values;
            for (int i = 1; i <= kRows; ++i)
                values << (i % 13 == 0 ? QStringLiteral("(%1, 1, NULL)").arg(i)
                                       : QStringLiteral("(%1, 1, '%2')").arg(i).arg(names[i % names.size()]));
            if (wideKeys) // the table looks large: the first rows are probed
                values << QStringLiteral("(100000000, 1, 'Zvaigzne')");
            script << QStringLiteral("INSERT INTO rindas VALUES ") + values.join(u',');
            script << QStringLiteral("CREATE INDEX rindas_t ON rindas (%1)")
                          .arg(m_db->backend() == Backend::PostgreSQL ? u'(' + key + u')' : key);
            m_db->executeScript(script);
            for (const QString &typed :
                 {QStringLiteral("Zv"), QStringLiteral("ž"), QStringLiteral("Č"), QStringLiteral("a"),
                  QStringLiteral("É"), QStringLiteral("1"), QStringLiteral("~")}) {
                const QString k = dialect::orderKeyText(typed);
                const QString where = key + QStringLiteral(" >= ?");
                const ResultSet plain = m_db->select(
                    QStringLiteral("SELECT k FROM rindas WHERE %1 ORDER BY k").arg(where), {k});
                QList<int> expected;
                for (const QVariantList &row : plain.rows)
                    expected << row.value(0).toInt();
                QVariantList prefilterParams;
                const QString prefilter = dialect::orderKeyReachesSql(m_db->backend(), QStringLiteral("t"), k,
                                                                      prefilterParams);
                RowSource source;
                source.from = QStringLiteral("rindas");
                source.columnSql = {QStringLiteral("k"), QStringLiteral("o"), QStringLiteral("t")};
                source.columnIsText = {false, false, true};
                source.keyColumn = 0;
                RowWindow w(m_db.get());
                w.setSource(source, where, {k}, false, prefilter, prefilterParams);
                const QString context = QStringLiteral("«%1», wide keys %2").arg(typed).arg(wideKeys);
                for (int row = 0; row < expected.size(); ++row)
                    QVERIFY2(keyAt(w, row) == expected[row], qPrintable(context));
                QVERIFY2(keyAt(w, int(expected.size())) == -1, qPrintable(context));
                QVariantList found;
                int position = 0;
                const auto first = std::find_if(expected.cbegin(), expected.cend(), [](int v) { return v % 7 == 3; });
                QCOMPARE(w.findFirst(QStringLiteral("k % 7 = ?"), {3}, found, position), first != expected.cend());
                if (first != expected.cend())
                    QCOMPARE(found.value(0).toInt(), *first);
            }
        }
    }

    // Rows that only changed their values are read again where they stood:
    // a far chunk and those beside it, in both directions, twice over.
    void rowsWhoseValuesChangedStayInPlace()
    {
        QStringList script{QStringLiteral("DROP TABLE IF EXISTS rindas"),
                           QStringLiteral("CREATE TABLE rindas (k INTEGER PRIMARY KEY, o INTEGER, t VARCHAR(20))")};
        QStringList values;
        for (int i = 1; i <= kRows; ++i)
            values << QStringLiteral("(%1, %2, 'r')").arg(i * 2).arg(i % 37);
        script << QStringLiteral("INSERT INTO rindas VALUES ") + values.join(u',');
        m_db->executeScript(script);
        for (const bool ordered : {false, true}) {
            auto w = window(ordered, QString());
            const QList<int> expected = expectedKeys(ordered, QString());
            const int far = 2500;
            QCOMPARE(keyAt(*w, far), expected[far]);
            for (const QString &value : {QStringLiteral("x"), QStringLiteral("y")}) {
                m_db->execute(QStringLiteral("UPDATE rindas SET t = ?"), {value});
                w->forgetRows();
                for (const int row : {far, far + RowWindow::kChunkRows, far - RowWindow::kChunkRows, 0, kRows - 1}) {
                    const QVariantList *values = w->rowAt(row);
                    QVERIFY(values);
                    QCOMPARE(values->at(0).toInt(), expected[row]);
                    QCOMPARE(values->at(2).toString(), value);
                }
            }
            // read from its own first row, not counted to from the top: a
            // row taken out before it, whose notice has not come yet, does
            // not move it
            const int moved = expected[far - RowWindow::kChunkRows - 1];
            m_db->execute(QStringLiteral("DELETE FROM rindas WHERE k = ?"), {moved});
            w->forgetRows();
            QCOMPARE(keyAt(*w, far), expected[far]);
            m_db->execute(QStringLiteral("INSERT INTO rindas VALUES (?, ?, 'r')"), {moved, (moved / 2) % 37});
        }
    }

    void aBoundShownBeforeCountingNeverFallsShort()
    {
        m_db->executeScript({QStringLiteral("DROP TABLE IF EXISTS rindas"),
                             QStringLiteral("CREATE TABLE rindas (k INTEGER PRIMARY KEY, o INTEGER, t VARCHAR(20))"),
                             QStringLiteral("INSERT INTO rindas VALUES (5, 1, 'a'), (6, 1, 'b'), (400, 2, 'c')")});
        auto w = window(true, QString());
        QCOMPARE(w->shownCount(), 400 - 5 + 1); // keys 5 … 400: an upper bound
        QCOMPARE(keyAt(*w, 0), 5);
        QCOMPARE(w->shownCount(), 3); // a short first chunk is the count
        QStringList values;
        for (int i = 1; i <= 300; ++i)
            values << QStringLiteral("(%1, %2, 'x')").arg(1000 + i * 3).arg(i % 4);
        m_db->executeScript({QStringLiteral("INSERT INTO rindas VALUES ") + values.join(u',')});
        w = window(true, QString());
        QCOMPARE(w->shownCount(), 1900 - 5 + 1); // keys 5 … 1900: an upper bound
        QVERIFY(keyAt(*w, 302) > 0);
        QCOMPARE(keyAt(*w, 303), -1); // reading on finds the end
        QCOMPARE(w->count(), 303);
        QCOMPARE(w->shownCount(), 303);
    }
};

QTEST_GUILESS_MAIN(TestRowWindow)
#include "tst_rowwindow.moc"
