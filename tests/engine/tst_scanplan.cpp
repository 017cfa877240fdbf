#include "engine/scanplan.h"

#include <QTest>

#include <algorithm>

using namespace engine;
using scanplan::Plan;

Q_DECLARE_METATYPE(Backend)
Q_DECLARE_METATYPE(Plan)

// The choice between scanning the order and sorting the rows found through
// the condition, over a source of a given size where a given number of rows
// meets the condition, as each back end's costs weigh it.
class TestScanPlan : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void choose_data()
    {
        QTest::addColumn<Backend>("backend");
        QTest::addColumn<int>("size");     // the source's rows; 0: no cheap bound
        QTest::addColumn<int>("meeting");  // rows meeting the condition
        QTest::addColumn<int>("probed");   // of them among the first rows of the order
        QTest::addColumn<Plan>("plan");
        QTest::addColumn<int>("count");    // -1: not counted
        QTest::addColumn<bool>("probes");
        const auto S = Backend::SQLite;
        const auto P = Backend::PostgreSQL;
        QTest::newRow("few rows are sorted at once") << P << 1000000 << 50 << 0 << Plan::Sort << 50 << false;
        QTest::newRow("no bound: counted up to a few thousand")
            << S << 0 << 9000 << 0 << Plan::Sort << 9000 << false;
        QTest::newRow("no bound, many") << P << 0 << 20000 << 0 << Plan::Scan << -1 << false;
        QTest::newRow("SQLite counts where it is cheap, few") << S << 100000 << 5000 << 0 << Plan::Sort << 5000 << false;
        QTest::newRow("SQLite counts where it is cheap, many") << S << 100000 << 50000 << 0 << Plan::Scan << -1 << false;
        QTest::newRow("a probe that finds enough scans") << P << 1000000 << 500000 << 128 << Plan::Scan << -1 << true;
        QTest::newRow("PostgreSQL: none probed, no long count") << P << 1000000 << 500 << 0 << Plan::Sort << -1 << true;
        QTest::newRow("SQLite: none probed, counted") << S << 100000000 << 200 << 0 << Plan::Sort << 200 << true;
        QTest::newRow("SQLite: none probed, too many to sort")
            << S << 100000000 << 500000 << 1 << Plan::Scan << -1 << true;
        QTest::newRow("a rare share is sorted") << P << 20000 << 150 << 5 << Plan::Sort << -1 << true;
        QTest::newRow("a common share is scanned") << P << 1000000 << 10000 << 10 << Plan::Scan << -1 << true;
    }

    void choose()
    {
        QFETCH(Backend, backend);
        QFETCH(int, size);
        QFETCH(int, meeting);
        QFETCH(int, probed);
        QFETCH(Plan, plan);
        QFETCH(int, count);
        QFETCH(bool, probes);
        const int limit = 128;
        QList<int> counts;
        bool probedRows = false;
        scanplan::Reads reads;
        reads.countUpTo = [&](int upTo) {
            counts << upTo;
            return std::min(meeting, upTo);
        };
        reads.size = [&] { return size ? std::optional<int>(size) : std::nullopt; };
        reads.probe = [&](int wanted) {
            probedRows = true;
            return std::vector<QVariantList>(std::min(probed, wanted), QVariantList{1});
        };
        std::vector<QVariantList> rows;
        std::optional<int> counted;
        QCOMPARE(scanplan::choose(dialect::scanCosts(backend), limit, reads, rows, counted), plan);
        QCOMPARE(counted.value_or(-1), count);
        QCOMPARE(probedRows, probes);
        // rows probed stay for the reader unless the count chose to sort them anew
        QCOMPARE(int(rows.size()), probes && !(plan == Plan::Sort && counted) ? std::min(probed, limit) : 0);
        // the first count asks only whether there are more than wanted
        QCOMPARE(counts.value(0), limit + 1);
    }
};

QTEST_GUILESS_MAIN(TestScanPlan)
#include "tst_scanplan.moc"
