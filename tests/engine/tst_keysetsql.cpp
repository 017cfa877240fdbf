/*
 * Builds statements with KeysetSql from small hand-made sources and compares their text and bound
 * values with what is expected, without opening a database. Three tests are table driven: Qt Test
 * runs the slot ending in _data first, then calls the test slot once for each row, which fetches
 * the columns by name. Exact comparisons go through one helper that folds a statement and its
 * values into a line, so a change in spacing, clause order or value order fails them. A broader
 * test only counts placeholders against values, over many combinations of source and call.
 */
#include "engine/keysetsql.h"

#include <QTest>

using namespace engine;

// Lets the enum travel through a QVariant, which addColumn and QFETCH need. It must stand outside
// any namespace, because the macro specialises a template of Qt's own.
Q_DECLARE_METATYPE(KeysetSql::Side)

namespace {

// Describes three columns, of which only t is text. Columns are given by index: the key is k at 0,
// the order column is o at 1, and -1 stands for no order column.
RowSource rindas(bool ordered, const QString &from = QStringLiteral("rindas"))
{
    RowSource source;
    source.from = from;
    source.columnSql = {QStringLiteral("k"), QStringLiteral("o"), QStringLiteral("t")};
    source.columnIsText = {false, false, true};
    source.keyColumn = 0;
    source.orderColumn = ordered ? 1 : -1;
    return source;
}

// A condition or statement as one line: its text and its values.
QString shown(const BoundSql &s)
{
    QStringList values;
    // A null QVariant would turn into an empty string and look like an empty text value, so it is
    // spelled out.
    for (const QVariant &v : s.params)
        values << (v.isNull() ? QStringLiteral("null") : v.toString());
    return s.sql + QStringLiteral(" [") + values.join(u',') + u']';
}

} // namespace

// The statements a row window sends, as text: the keyset ranges that put
// nulls of the order column first, and every statement binding as many
// values as it has placeholders, in their order.
class TestKeysetSql : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void keysetRangesPutNullsFirst_data()
    {
        QTest::addColumn<bool>("ordered");
        // The position holds one value for each ordering column, the key last: {10} by key alone,
        // {3, 10} for o = 3 and k = 10.
        QTest::addColumn<QVariantList>("at");
        QTest::addColumn<KeysetSql::Side>("side");
        QTest::addColumn<QStringList>("ranges");
        using S = KeysetSql::Side;
        QTest::newRow("key, before") << false << QVariantList{10} << S::Before << QStringList{"k < ? [10]"};
        QTest::newRow("key, from") << false << QVariantList{10} << S::From << QStringList{"k >= ? [10]"};
        QTest::newRow("value, after") << true << QVariantList{3, 10} << S::After
                                      << QStringList{"(o, k) > (?, ?) [3,10]"};
        // Comparing a row value whose o is null gives null, not true, so (o, k) < (3, 10) alone
        // would lose the null rows that sort before it. They need a range of their own.
        QTest::newRow("value, before: the nulls, then lesser values")
            << true << QVariantList{3, 10} << S::Before << QStringList{"o IS NULL []", "(o, k) < (?, ?) [3,10]"};
        QTest::newRow("null, after: the later nulls, then every value")
            << true << QVariantList{QVariant(), 10} << S::After
            << QStringList{"o IS NULL AND k > ? [10]", "o IS NOT NULL []"};
        QTest::newRow("null, from") << true << QVariantList{QVariant(), 10} << S::From
                                    << QStringList{"o IS NULL AND k >= ? [10]", "o IS NOT NULL []"};
        // Nothing but nulls can precede a null, so there is no second range here.
        QTest::newRow("null, before: only nulls") << true << QVariantList{QVariant(), 10} << S::Before
                                                  << QStringList{"o IS NULL AND k < ? [10]"};
    }

    void keysetRangesPutNullsFirst()
    {
        QFETCH(bool, ordered);
        QFETCH(QVariantList, at);
        QFETCH(KeysetSql::Side, side);
        QFETCH(QStringList, ranges);
        const KeysetSql sql(Backend::SQLite, rindas(ordered), {}, {}, {}, {}, false);
        QStringList got;
        for (const BoundSql &range : sql.keyset(at, side))
            got << shown(range);
        // Comparing whole lists also checks how many ranges there are and their order.
        QCOMPARE(got, ranges);
    }

    // The prefilter goes only into reads that scan a table's order; reads
    // through the condition's index hide the order's index behind a unary
    // plus (numbers only), unless the server plans the condition itself.
    void rowsAreReadByScanOrThroughTheCondition_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<bool>("byCondition");
        QTest::addColumn<bool>("planned");
        QTest::addColumn<QString>("statement");
        // The values follow the placeholders from left to right: p for the inner prefilter, 2 for
        // the source's condition, 7 for the condition passed to rows, then limit 128 and offset 0.
        QTest::newRow("scan")
            << "rindas" << false << false
            << "SELECT k, o, t FROM (SELECT * FROM rindas WHERE t >= ?) rindas WHERE (k % ? = 0) AND (o > ?) "
               "ORDER BY o NULLS FIRST, k LIMIT ? OFFSET ? [p,2,7,128,0]";
        // The prefilter goes together with its value, so the list starts at 2 instead of p.
        QTest::newRow("through the condition")
            << "rindas" << true << false
            << "SELECT k, o, t FROM rindas WHERE (k % ? = 0) AND (o > ?) ORDER BY +o NULLS FIRST, +k "
               "LIMIT ? OFFSET ? [2,7,128,0]";
        QTest::newRow("planned by the server")
            << "rindas" << true << true
            << "SELECT k, o, t FROM rindas WHERE (k % ? = 0) AND (o > ?) ORDER BY o NULLS FIRST, k "
               "LIMIT ? OFFSET ? [2,7,128,0]";
        QTest::newRow("a query is never prefiltered")
            << "(SELECT * FROM rindas) q" << false << false
            << "SELECT k, o, t FROM (SELECT * FROM rindas) q WHERE (k % ? = 0) AND (o > ?) "
               "ORDER BY o NULLS FIRST, k LIMIT ? OFFSET ? [2,7,128,0]";
    }

    void rowsAreReadByScanOrThroughTheCondition()
    {
        QFETCH(QString, from);
        QFETCH(bool, byCondition);
        QFETCH(bool, planned);
        QFETCH(QString, statement);
        const KeysetSql sql(Backend::SQLite, rindas(true, from), QStringLiteral("k % ? = 0"), {2},
                            QStringLiteral("t >= ?"), {QStringLiteral("p")}, planned);
        QCOMPARE(shown(sql.rows(QStringLiteral("o > ?"), {7}, false, 128, 0, byCondition, false)), statement);
    }

    // Every statement binds one value for each placeholder, whatever the
    // source: a value out of step would compare the wrong column.
    void everyPlaceholderHasItsValue_data()
    {
        QTest::addColumn<bool>("ordered");
        QTest::addColumn<bool>("keyed");
        QTest::addColumn<bool>("prefiltered");
        for (const bool ordered : {false, true})
            for (const bool prefiltered : {false, true})
                QTest::addRow("%s, %s", ordered ? "ordered" : "by key", prefiltered ? "prefiltered" : "plain")
                    << ordered << true << prefiltered;
        // The loop covers four keyed sources; this row adds one with neither key nor order column.
        QTest::newRow("without a key") << false << false << false;
    }

    void everyPlaceholderHasItsValue()
    {
        QFETCH(bool, ordered);
        QFETCH(bool, keyed);
        QFETCH(bool, prefiltered);
        // a prefilter serves a table; a query brings values of its own
        RowSource source = rindas(ordered, prefiltered ? QStringLiteral("rindas")
                                                       : QStringLiteral("(SELECT * FROM rindas WHERE o <> ?) rindas"));
        // The query above has one placeholder inside its own text, so the source must carry one
        // value for it.
        if (!prefiltered)
            source.fromParams = {-1};
        if (!keyed)
            source.keyColumn = -1;
        const QString prefilter = prefiltered ? QStringLiteral("t >= ?") : QString();
        const KeysetSql sql(Backend::PostgreSQL, source, QStringLiteral("o < ?"), {30}, prefilter,
                            prefiltered ? QVariantList{QStringLiteral("p")} : QVariantList{}, false);
        const QString condition = QStringLiteral("k <> ?");
        const QVariantList params{4};
        // These three, and the rows read below, are also built for the source without a key. The
        // calls that work by key stay inside the keyed branch.
        std::vector<BoundSql> statements{sql.count(), sql.countUpTo(condition, params, 10),
                                         sql.firstNumbered(condition, params)};
        for (const bool byCondition : {false, true})
            for (const bool descending : {false, true})
                statements.push_back(sql.rows(condition, params, descending, 10, 5, byCondition, false));
        if (keyed) {
            // A null order value gives ranges with different numbers of values: in the first
            // test's table, o IS NULL AND k > ? binds one and o IS NOT NULL binds none. Both kinds
            // then pass through the counts and the read.
            const QVariantList at = ordered ? QVariantList{QVariant(), 8} : QVariantList{8};
            for (const auto side : {KeysetSql::Side::Before, KeysetSql::Side::After})
                for (const BoundSql &range : sql.keyset(at, side)) {
                    statements.push_back(sql.count(range));
                    statements.push_back(sql.countUpToBound(range, 12));
                    statements.push_back(sql.rows(range.sql, range.params, false, 1, 0, false, true));
                }
            for (const bool upToLastKey : {false, true})
                statements.push_back(sql.probe(condition, params, 1024, 1, upToLastKey));
            statements.push_back(sql.keyEnd(true));
            statements.push_back(sql.rowOfKey(8, true));
            if (source.fromParams.isEmpty())
                statements.push_back(sql.keyWithRows(1, 8, 159));
        }
        // This counts every question mark in the text, so a literal one in a test condition would
        // break the sum. It proves the number of values, not their order, which the exact
        // comparisons in the other tests cover. The first mismatch ends the row and prints the
        // statement.
        for (const BoundSql &s : statements)
            QVERIFY2(s.sql.count(u'?') == s.params.size(), qPrintable(shown(s)));
    }

    // A probe up to the first rows' last key tests the conditions hidden in
    // a CASE; with an order column before the key it probes the plain way.
    void probesUpToTheLastKeyOnlyByKey()
    {
        const auto probe = [](bool ordered) {
            const KeysetSql sql(Backend::SQLite, rindas(ordered), QStringLiteral("o = ?"), {1}, {}, {}, false);
            return sql.probe(QString(), {}, 1024, 128, true);
        };
        // The inner select finds the greatest key among the first 1024 rows, and the outer one
        // stops there. CASE without ELSE gives null when the condition does not hold, so such rows
        // drop out. The condition comes first in the text, hence 1 before 1024.
        QCOMPARE(shown(probe(false)),
                 QStringLiteral("SELECT k, o, t FROM rindas WHERE CASE WHEN (o = ?) THEN 1 END = 1 AND k <= "
                                "(SELECT max(k) FROM (SELECT k FROM rindas ORDER BY k LIMIT ?) f) ORDER BY k "
                                "LIMIT ? [1,1024,128]"));
        // Ordered by o, the first 1024 rows need not be those with the smallest keys, so a
        // greatest key cannot bound them. The window is cut first and filtered afterwards, which
        // puts 1024 ahead of the condition's 1.
        QCOMPARE(shown(probe(true)),
                 QStringLiteral("SELECT * FROM (SELECT k, o, t FROM rindas ORDER BY o NULLS FIRST, k LIMIT ?) w "
                                "WHERE (o = ?) ORDER BY o NULLS FIRST, k LIMIT ? [1024,1,128]"));
    }
};

// Building text needs no display, so the GUI-less main is enough. The class is declared in a
// source file, so moc's output has to be included after it.
QTEST_GUILESS_MAIN(TestKeysetSql)
#include "tst_keysetsql.moc"
