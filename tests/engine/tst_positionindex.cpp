#include "engine/positionindex.h"

#include <QTest>

#include <algorithm>

using namespace engine;

namespace {

constexpr int kStep = PositionIndex::kStep;

// Rows ordered by a number key alone, read as the index reads them; it
// notes the farthest any one read had to go.
class KeyRows : public PositionIndex::Rows
{
public:
    std::vector<int> keys;
    int farthest = 0;

    std::optional<QVariantList> keyAt(int n) override
    {
        farthest = std::max(farthest, n);
        return n < int(keys.size()) ? std::optional<QVariantList>(QVariantList{keys[n]}) : std::nullopt;
    }
    std::optional<QVariantList> skip(const QVariantList &from, int n, int &missing) override
    {
        farthest = std::max(farthest, n);
        const int after = int(std::upper_bound(keys.begin(), keys.end(), from[0].toInt()) - keys.begin());
        if (after + n - 1 < int(keys.size()))
            return QVariantList{keys[after + n - 1]};
        missing = n - (int(keys.size()) - after);
        return std::nullopt;
    }
    std::vector<QVariantList> keysBefore(const QVariantList &at, int limit) override
    {
        farthest = std::max(farthest, limit);
        const int before = int(std::lower_bound(keys.begin(), keys.end(), at[0].toInt()) - keys.begin());
        std::vector<QVariantList> rows;
        for (int i = std::max(0, before - limit); i < before; ++i)
            rows.push_back({keys[i]});
        return rows;
    }
};

KeyRows evenKeys(int rows)
{
    KeyRows r;
    for (int i = 1; i <= rows; ++i)
        r.keys.push_back(2 * i);
    return r;
}

int build(PositionIndex &index, KeyRows &rows)
{
    for (;;)
        if (const auto count = index.addEntry(rows))
            return *count;
}

} // namespace

// The position index over rows in memory: built in steps it counts the
// rows, places any row and starts any far jump within one step of an entry;
// once the rows change its places are estimates, while a new one is built.
class TestPositionIndex : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void countsAndPlacesWithinAStep_data()
    {
        QTest::addColumn<int>("rows");
        QTest::newRow("none") << 0;
        QTest::newRow("one") << 1;
        QTest::newRow("one entry exactly") << kStep;
        QTest::newRow("one past an entry") << kStep + 1;
        QTest::newRow("several entries") << 3 * kStep + 517;
    }

    void countsAndPlacesWithinAStep()
    {
        QFETCH(int, rows);
        KeyRows keys = evenKeys(rows);
        PositionIndex index;
        QCOMPARE(build(index, keys), rows);
        QVERIFY(index.fresh());
        keys.farthest = 0;
        for (const int place : {0, 1, kStep - 1, kStep, kStep + 1, 2 * kStep + 100, rows - 1}) {
            if (place < 0 || place >= rows)
                continue;
            bool exact = false;
            QCOMPARE(index.keyOfRow(place, keys, exact), QVariantList{keys.keys[place]});
            QVERIFY(exact);
            QCOMPARE(index.placeOf({keys.keys[place]}, keys), place);
        }
        QVERIFY(keys.farthest <= kStep);
        bool exact = false;
        QVERIFY(!index.keyOfRow(rows, keys, exact)); // past the end
        if (rows > 0) {
            QCOMPARE(index.lastPlace(keys), rows - 1);
            QCOMPARE(index.entryBelow(keys.keys.back())->first, (rows - 1) / kStep);
            QVERIFY(!index.entryBelow(keys.keys.front() - 1));
        }
    }

    // After a change the old index still starts far jumps, marked as
    // estimates, except where the index being built already reaches.
    void aStaleIndexGivesEstimates()
    {
        KeyRows keys = evenKeys(3 * kStep);
        PositionIndex index;
        build(index, keys);
        // rows come at the front: every later place moves
        for (int k = 1; k < 200; k += 2)
            keys.keys.push_back(k);
        std::sort(keys.keys.begin(), keys.keys.end());
        index.markStale();
        QVERIFY(!index.fresh());
        QVERIFY(!index.entryBelow(keys.keys.back()));
        bool exact = true;
        QCOMPARE(index.keyOfRow(2 * kStep, keys, exact), QVariantList{2 * (2 * kStep + 1)});
        QVERIFY(!exact);
        QVERIFY(!index.addEntry(keys));
        QVERIFY(!index.addEntry(keys)); // the new index reaches row kStep
        QCOMPARE(index.keyOfRow(kStep + 5, keys, exact), QVariantList{keys.keys[kStep + 5]});
        QVERIFY(exact);
        QCOMPARE(index.keyOfRow(2 * kStep + 5, keys, exact), QVariantList{2 * (2 * kStep + 6)});
        QVERIFY(!exact);
        QCOMPARE(build(index, keys), 3 * kStep + 100);
        QCOMPARE(index.keyOfRow(2 * kStep + 5, keys, exact), QVariantList{keys.keys[2 * kStep + 5]});
        QVERIFY(exact);
    }
};

QTEST_GUILESS_MAIN(TestPositionIndex)
#include "tst_positionindex.moc"
