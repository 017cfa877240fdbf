#include "engine/chunkcache.h"

#include <QTest>

using namespace engine;

namespace {

// Rows of (key, text): the key first, as a table's rows are read.
std::vector<QVariantList> rowsWithKeys(const QVariantList &keys)
{
    std::vector<QVariantList> rows;
    for (const QVariant &key : keys)
        rows.push_back({key, QStringLiteral("r") + key.toString()});
    return rows;
}

QVariantList keysOf(const ChunkCache &cache, int chunk)
{
    QVariantList keys;
    if (const ChunkCache::Chunk *c = cache.find(chunk))
        for (const QVariantList &row : c->rows)
            keys << row[0];
    return keys;
}

} // namespace

// The row window's chunks as bookkeeping alone: which chunks stay, where a
// row with a key is held, and rows taken in or let go in their key's order.
class TestChunkCache : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The least recently used chunk goes first; reading a row or storing a
    // chunk again counts as use.
    void theLeastRecentlyUsedChunkGoes()
    {
        ChunkCache cache;
        cache.setKeyColumn(0);
        for (int chunk = 0; chunk < ChunkCache::kMaxChunks; ++chunk)
            cache.store(chunk, rowsWithKeys({chunk}));
        QVERIFY(cache.use(0, 0));
        cache.store(1, rowsWithKeys({1}));
        cache.store(100, rowsWithKeys({100}));
        QVERIFY(cache.contains(0));
        QVERIFY(cache.contains(1));
        QVERIFY(!cache.contains(2));
        cache.store(101, rowsWithKeys({101}));
        QVERIFY(!cache.contains(3));
        QVERIFY(cache.contains(100));
        QVERIFY(!cache.use(0, 1)); // past the chunk's rows
    }

    // A row is placed only from chunks at their true positions, found by
    // number keys and by text keys alike, and never by a null key.
    void heldPositionCountsOnlyExactChunks_data()
    {
        QTest::addColumn<QVariantList>("keys");
        QTest::addColumn<QVariant>("wanted");
        QTest::newRow("number keys") << QVariantList{5, 7, 9} << QVariant(qlonglong(9));
        QTest::newRow("int and long long are one key") << QVariantList{qlonglong(5), qlonglong(7), qlonglong(9)}
                                                       << QVariant(9);
        QTest::newRow("text keys") << QVariantList{"a", "b", "c"} << QVariant("c");
        QTest::newRow("a null key among numbers") << QVariantList{5, QVariant(), 9} << QVariant(9);
    }

    void heldPositionCountsOnlyExactChunks()
    {
        QFETCH(QVariantList, keys);
        QFETCH(QVariant, wanted);
        ChunkCache cache;
        cache.setKeyColumn(0);
        cache.store(3, rowsWithKeys(keys));
        QCOMPARE(cache.heldPosition(wanted), 3 * ChunkCache::kRows + 2);
        QVERIFY(cache.holdsKey(wanted));
        QCOMPARE(cache.heldPosition(QVariant()), -1);
        QVERIFY(!cache.holdsKey(QVariant()));
        QVERIFY(!cache.holdsKey(QVariant("zz")));
        cache.store(3, rowsWithKeys(keys), false); // placed by an older position index
        QCOMPARE(cache.heldPosition(wanted), -1);
        QVERIFY(cache.holdsKey(wanted));
        QVERIFY(!cache.holdsAll(3));
    }

    // Rows taken in or let go keep the first chunk in key order, refuse a
    // key held already, and pass through onStore like rows read.
    void rowsTakenInAndLetGoKeepKeyOrder_data()
    {
        QTest::addColumn<QVariantList>("held");
        QTest::addColumn<QVariant>("inserted");
        QTest::addColumn<QVariantList>("afterInsert");
        QTest::addColumn<QVariant>("removed");
        QTest::addColumn<QVariantList>("afterRemove");
        QTest::newRow("into none") << QVariantList{} << QVariant(4) << QVariantList{4} << QVariant(4)
                                   << QVariantList{};
        QTest::newRow("first") << QVariantList{2, 4, 6} << QVariant(1) << QVariantList{1, 2, 4, 6} << QVariant(4)
                               << QVariantList{1, 2, 6};
        QTest::newRow("between") << QVariantList{2, 4, 6} << QVariant(5) << QVariantList{2, 4, 5, 6} << QVariant(2)
                                 << QVariantList{4, 5, 6};
        QTest::newRow("last") << QVariantList{2, 4, 6} << QVariant(70) << QVariantList{2, 4, 6, 70} << QVariant(70)
                              << QVariantList{2, 4, 6};
        QTest::newRow("held already, none to remove")
            << QVariantList{2, 4, 6} << QVariant(4) << QVariantList{2, 4, 6} << QVariant(3) << QVariantList{2, 4, 6};
    }

    void rowsTakenInAndLetGoKeepKeyOrder()
    {
        QFETCH(QVariantList, held);
        QFETCH(QVariant, inserted);
        QFETCH(QVariantList, afterInsert);
        QFETCH(QVariant, removed);
        QFETCH(QVariantList, afterRemove);
        ChunkCache cache;
        cache.setKeyColumn(0);
        cache.store(0, rowsWithKeys(held));
        int stored = 0;
        cache.onStore = [&](const std::vector<QVariantList> &) { ++stored; };
        QCOMPARE(cache.insertHeld(rowsWithKeys({inserted}).front()), afterInsert != held);
        QCOMPARE(keysOf(cache, 0), afterInsert);
        QCOMPARE(cache.removeHeld(removed), afterRemove != afterInsert);
        QCOMPARE(keysOf(cache, 0), afterRemove);
        QCOMPARE(stored, int(afterInsert != held) + int(afterRemove != afterInsert));
        QCOMPARE(cache.heldPosition(afterRemove.value(0, -1)), afterRemove.isEmpty() ? -1 : 0);
        QCOMPARE(cache.countBelow(5), int(std::count_if(afterRemove.cbegin(), afterRemove.cend(),
                                                        [](const QVariant &k) { return k.toInt() < 5; })));
    }

    // A row stored again replaces every copy held; a mark tells whether
    // every copy of a row was read after it.
    void replacedRowsAndStoreMarks()
    {
        ChunkCache cache;
        cache.setKeyColumn(0);
        cache.store(0, rowsWithKeys({1, 2, 3}));
        const quint64 mark = cache.storeMark();
        cache.store(1, rowsWithKeys({3, 4}), false); // row 3 again, read later at a guessed place
        QVERIFY(!cache.heldOnlySince(3, mark));
        QVERIFY(cache.heldOnlySince(4, mark));
        QVERIFY(cache.heldOnlySince(9, mark));
        QVERIFY(cache.replaceRow({3, QStringLiteral("new")}));
        QCOMPARE(cache.find(0)->rows[2][1].toString(), QStringLiteral("new"));
        QCOMPARE(cache.find(1)->rows[0][1].toString(), QStringLiteral("new"));
        QVERIFY(!cache.replaceRow({9, QStringLiteral("none")}));
        QVERIFY(!cache.replaceRow({QVariant(), QStringLiteral("null")}));
    }

    // Forgetting keeps where each keyed chunk began (and whether it stood
    // exactly); clearing forgets that too. Dropping beyond a chunk and
    // dropping guessed places leave the rest.
    void startsAndDrops()
    {
        ChunkCache cache;
        cache.setKeyColumn(0);
        cache.store(0, rowsWithKeys({1, 2}));
        cache.store(5, rowsWithKeys({50, 51}), false);
        cache.store(6, {});
        cache.forget([](const QVariantList &row) { return QVariantList{row[0]}; });
        QVERIFY(!cache.contains(0));
        QCOMPARE(cache.start(5)->at, QVariantList{50});
        QVERIFY(!cache.start(5)->exact);
        QCOMPARE(cache.start(0)->at, QVariantList{1});
        QVERIFY(!cache.start(6)); // an empty chunk has no first row
        cache.clear();
        QVERIFY(!cache.start(0));

        ChunkCache unkeyed;
        unkeyed.store(0, rowsWithKeys({1}));
        unkeyed.forget([](const QVariantList &row) { return row; });
        QVERIFY(!unkeyed.start(0));

        for (int chunk = 0; chunk < 6; ++chunk)
            cache.store(chunk, rowsWithKeys({chunk}), chunk != 1);
        cache.dropBeyond(4, true);
        QVERIFY(cache.contains(4) && !cache.contains(5));
        cache.dropBeyond(2, false);
        QVERIFY(!cache.contains(1) && cache.contains(2));
        cache.store(1, rowsWithKeys({1}), false);
        cache.dropInexact();
        QVERIFY(!cache.contains(1));
        QVERIFY(cache.holdsAll(0));
        QVERIFY(!cache.holdsAll(3 * ChunkCache::kRows)); // the first chunks are gone
    }
};

QTEST_GUILESS_MAIN(TestChunkCache)
#include "tst_chunkcache.moc"
