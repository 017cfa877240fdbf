/*
 * Exercises a DbCtrlGrid of ten repeated panels against a real database, checking which rows the
 * panels show, which panel is marked and how scrolling, clicks and keys act on the dataset's
 * record. Before a test, init() rebuilds the tables and wires Table, DataSource and grid together
 * in a window that must become active, and cleanup() takes them apart from the window inwards.
 * Scrolling and moving the record are separate: the scroll bar changes only what is seen, while a
 * click or key changes the record and brings it into view. Record numbers start at 0 but ids and
 * texts at 1, so record 12 shows "Rinda 13".
 */
#include "engine/engine.h"
#include "tests/support/testbackend.h"
#include "widgets/widgets.h"

#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include <memory>

using namespace engine;
using widgets::DbCtrlGrid;

namespace {

// Fewer than the 25 rows of rindas, so the grid has to scroll: the last possible top row is 25 -
// 10 = 15.
constexpr int kPanels = 10;

// The tables are dropped first so that rows deleted or changed by one test don't reach the next.
// The recursive queries count up the ids. CASE has no ELSE, so odd ids get NULL in piezime: panel
// 0 (id 1) is blank there and panel 1 (id 2) shows "pāra".
const QStringList kFixture = {
    "DROP TABLE IF EXISTS rindas",
    "DROP TABLE IF EXISTS lieli",
    "CREATE TABLE rindas (id INTEGER PRIMARY KEY, teksts VARCHAR(20), piezime VARCHAR(20))",
    "INSERT INTO rindas WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 25) "
    "SELECT i, 'Rinda ' || i, CASE WHEN i % 2 = 0 THEN 'pāra' END FROM n",
    "CREATE TABLE lieli (id INTEGER PRIMARY KEY, teksts VARCHAR(20))",
    "INSERT INTO lieli WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
    "SELECT i, 'Rinda ' || i FROM n",
};

} // namespace

class TestCtrlGrid : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::TestBackend> m_backend;
    std::unique_ptr<Database> m_db;
    QSqlDatabase m_check;

    // Collects the error messages raised during a test; several tests end by checking that there
    // were none.
    std::unique_ptr<widgets::ScriptedDialogs> m_dialogs;
    std::unique_ptr<Table> m_rows;
    std::unique_ptr<DataSource> m_source;
    std::unique_ptr<QWidget> m_window;
    // Owned by m_window, so it is valid only from init() until cleanup() resets the window.
    DbCtrlGrid *m_grid = nullptr;
    int m_factoryCalls = 0;


    // The same object names occur in every panel, so the search starts at one panel and not at the
    // grid.
    QLineEdit *edit(int panel, const char *name) const
    {
        return m_grid->panel(panel)->findChild<QLineEdit *>(QString::fromLatin1(name));
    }
    QString text(int panel) const { return edit(panel, "teksts")->text(); }

    // What the panels show, top to bottom.
    QStringList texts() const
    {
        QStringList out;
        for (int i = 0; i < m_grid->rowCount(); ++i)
            out << text(i);
        return out;
    }

    // The expected texts for `count` rows; `from` is an id, not a record number. rinda(16, 10)
    // gives "Rinda 16" to "Rinda 25".
    static QStringList rinda(int from, int count)
    {
        QStringList out;
        for (int i = from; i < from + count; ++i)
            out << QStringLiteral("Rinda %1").arg(i);
        return out;
    }

    // Panels painted as the current record, by what the librarian sees.
    QList<int> marked() const
    {
        QList<int> out;
        // Read from the grid at each call, so the check still holds after a test gives the grid
        // another palette.
        const QColor highlight = m_grid->palette().color(QPalette::Highlight);
        for (int i = 0; i < m_grid->rowCount(); ++i)
            if (edit(i, "teksts")->palette().color(QPalette::Base) == highlight)
                out << i;
        return out;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_backend = testsupport::TestBackend::start();
        // The test case is already failed or skipped here, and Qt Test then runs none of the test
        // functions, so m_db may stay null.
        if (!m_backend)
            return;
        m_db = testsupport::TestBackend::open();
        m_check = m_backend->checkConnection();
    }

    void init()
    {
        // Comes before the Table is opened, which would otherwise read what the previous test
        // left.
        m_db->executeScript(kFixture);
        m_dialogs = std::make_unique<widgets::ScriptedDialogs>();
        m_rows = std::make_unique<Table>(m_db.get());
        m_rows->setTableName("rindas");
        m_rows->addField("id", FieldType::Integer);
        m_rows->addField("teksts", FieldType::String, 20);
        m_rows->addField("piezime", FieldType::String, 20);
        m_rows->open();
        m_source = std::make_unique<DataSource>(m_rows.get());

        m_window = std::make_unique<QWidget>();
        m_window->resize(500, 260);
        m_grid = new DbCtrlGrid(m_window.get());
        m_grid->setObjectName("ctrlGrid");
        m_grid->setGeometry(10, 10, 471, 200);
        m_grid->setRowCount(kPanels);
        // Ten panels of 20 pixels fill the grid's height of 200, and panel 3 begins at 3 * 20 =
        // 60.
        m_grid->setPanelSize(QSize(455, 20));
        // Set to zero before the factory is handed over, so that calls made while setting it are
        // counted too.
        m_factoryCalls = 0;
        m_grid->setPanelFactory([this](QWidget *panel) {
            ++m_factoryCalls;
            auto *a = new QLineEdit(panel);
            a->setObjectName("teksts");
            a->setProperty("dataField", "TEKSTS"); // names match without regard to case
            a->setGeometry(0, -1, 217, 21);
            auto *b = new QLineEdit(panel);
            b->setObjectName("piezime");
            b->setProperty("dataField", "piezime");
            b->setGeometry(216, -1, 121, 21);
            // Has no dataField property, to show that the grid leaves the text of such a child
            // alone.
            auto *plain = new QLineEdit(panel);
            plain->setObjectName("plain");
            plain->setText("mans");
            plain->setGeometry(336, -1, 121, 21);
        });
        m_grid->setDataSource(m_source.get());
        auto *other = new QLineEdit(m_window.get());
        other->setGeometry(10, 220, 100, 21);
        m_window->show();
        // Key clicks and focus checks depend on an active window, so the test waits for it to be
        // shown and then activated.
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        m_window->activateWindow();
        QApplication::setActiveWindow(m_window.get());
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    }

    void cleanup()
    {
        // The reverse of the order in init(): the grid goes with its window before the source and
        // the table it shows.
        m_window.reset();
        m_source.reset();
        m_rows.reset();
        m_dialogs.reset();
    }

    void cleanupTestCase()
    {
        // Lets go of the connection handle before the backend that supplied it is destroyed.
        m_check = QSqlDatabase();
        m_db.reset();
        m_backend.reset();
    }

    void panelsShowTheFirstRowsAndScroll()
    {
        QCOMPARE(m_factoryCalls, kPanels);
        QCOMPARE(m_grid->panel(3)->geometry(), QRect(0, 60, 455, 20));
        QVERIFY(edit(0, "teksts")->isReadOnly());
        QCOMPARE(edit(0, "plain")->text(), QStringLiteral("mans")); // no field: left alone
        QCOMPARE(texts(), rinda(1, kPanels));
        QCOMPARE(edit(0, "piezime")->text(), QString());
        QCOMPARE(edit(1, "piezime")->text(), QStringLiteral("pāra"));
        QCOMPARE(marked(), QList<int>{0});

        // The bar counts top rows, not rows: at its maximum of 15 the panels hold ids 16 to 25.
        QCOMPARE(m_grid->scrollBar()->maximum(), 25 - kPanels);
        m_grid->scrollBar()->setValue(m_grid->scrollBar()->maximum());
        QCOMPARE(texts(), rinda(16, kPanels));
        // scrolling only looks: the current record stays, off the panels
        QCOMPARE(m_rows->recNo(), 0);
        // Record 0 lies above the rows 15 to 24 now shown, so no panel is current and none is
        // marked.
        QCOMPARE(m_grid->currentPanel(), -1);
        QCOMPARE(marked(), QList<int>{});
        QVERIFY(m_dialogs->errors.isEmpty());
    }

    void aQueryResultShowsToo()
    {
        Query query(m_db.get());
        // Leaves ids 21 to 25: five filled panels, five blank ones and nothing to scroll.
        query.setSql({"SELECT teksts FROM rindas WHERE id > 20"});
        query.open();
        DataSource source(&query);
        m_grid->setDataSource(&source);
        QCOMPARE(texts().mid(0, 5), rinda(21, 5));
        QCOMPARE(texts().mid(5), QStringList(5, QString()));
        QCOMPARE(m_grid->scrollBar()->maximum(), 0);
        // Detaches the grid before the local source and query go out of scope, and shows that a
        // grid without a source is blank.
        m_grid->setDataSource(nullptr);
        QCOMPARE(texts(), QStringList(kPanels, QString()));
    }

    void clickingAPanelMovesTheRecord()
    {
        // A click on a field inside a panel counts as a click on the panel, and the focus goes to
        // the grid, not to the field.
        QTest::mouseClick(edit(3, "piezime"), Qt::LeftButton);
        QCOMPARE(m_rows->recNo(), 3);
        QCOMPARE(m_grid->currentPanel(), 3);
        QCOMPARE(marked(), QList<int>{3});
        QVERIFY(m_grid->hasFocus());

        m_grid->scrollBar()->setValue(10);
        // With row 10 at the top, panel 2 holds record 10 + 2 = 12.
        QTest::mouseClick(m_grid->panel(2), Qt::LeftButton, {}, QPoint(450, 10));
        QCOMPARE(m_rows->recNo(), 12);
        QCOMPARE(marked(), QList<int>{2});

        // the marked panel takes the grid's new colours
        QPalette other = m_grid->palette();
        // marked() compares with the grid's present highlight, so a panel still painted in the old
        // colour would be missed and the list would come out empty.
        other.setColor(QPalette::Highlight, Qt::darkGreen);
        m_grid->setPalette(other);
        QCOMPARE(marked(), QList<int>{2});

        // a panel without a row leads nowhere
        m_rows->setFilter("id <= 4");
        // Four rows remain, in panels 0 to 3, so panel 6 is disabled and a click on it must leave
        // the record among those four.
        m_rows->setFiltered(true);
        QVERIFY(!m_grid->panel(6)->isEnabled());
        QTest::mouseClick(m_grid->panel(6), Qt::LeftButton, {}, QPoint(450, 10));
        QVERIFY(m_rows->recNo() < 4);
        QVERIFY(m_dialogs->errors.isEmpty());
    }

    void keysMoveTheRecordAndScroll_data()
    {
        // `recNo` is the record after all the keys and `top` the first row then shown, both
        // counted from 0.
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<int>("recNo");
        QTest::addColumn<int>("top");
        const int up = Qt::Key_Up, down = Qt::Key_Down, pgUp = Qt::Key_PageUp, pgDn = Qt::Key_PageDown;
        QTest::newRow("down within the panels") << QList<int>{down, down} << 2 << 0;
        QTest::newRow("down past the last panel") << QList<int>(10, down) << 10 << 1;
        QTest::newRow("page down") << QList<int>{pgDn} << 10 << 1;
        // A page is ten records and the window scrolls no further than needed: 0, 10, 20, then 24
        // instead of 30, with the top at 24 - 9 = 15. Page up from there goes to 14, just above
        // the panels, so 14 becomes the top.
        QTest::newRow("page down stops at the last row") << QList<int>{pgDn, pgDn, pgDn} << 24 << 15;
        QTest::newRow("up at the first row stays") << QList<int>{up} << 0 << 0;
        QTest::newRow("page up from the end") << QList<int>{pgDn, pgDn, pgDn, pgUp} << 14 << 14;
        QTest::newRow("up above the first panel") << QList<int>{pgDn, pgDn, pgDn, pgUp, up} << 13 << 13;
    }

    void keysMoveTheRecordAndScroll()
    {
        QFETCH(QList<int>, keys);
        QFETCH(int, recNo);
        QFETCH(int, top);
        m_grid->setFocus();
        for (int key : keys)
            QTest::keyClick(m_grid, Qt::Key(key));
        QCOMPARE(m_rows->recNo(), recNo);
        QCOMPARE(m_grid->topRow(), top);
        // The record's panel is its distance from the top: record 10 with top 1 is in panel 9 and
        // shows "Rinda 11".
        QCOMPARE(text(recNo - top), QStringLiteral("Rinda %1").arg(recNo + 1));
        QCOMPARE(marked(), QList<int>{recNo - top});
    }

    void followsTheDataset()
    {
        // Scrolls just far enough to put the record on the last panel: 20 - 9 = 11.
        m_rows->moveTo(20);
        QCOMPARE(m_grid->topRow(), 11);
        QCOMPARE(m_grid->scrollBar()->value(), 11);
        QCOMPARE(marked(), QList<int>{9});
        m_rows->moveTo(15); // already on a panel: no scrolling
        QCOMPARE(m_grid->topRow(), 11);
        QCOMPARE(marked(), QList<int>{4});
        m_rows->first();
        QCOMPARE(m_grid->topRow(), 0);

        // rows gone behind its back: the panels shrink to what is left
        m_grid->scrollBar()->setValue(15);
        // Goes through another connection, so the table learns of it only from refresh(). Six rows
        // fit on ten panels, and the scroll position of 15 has to fall back to 0.
        m_backend->exec("DELETE FROM rindas WHERE id > 6");
        m_rows->refresh();
        QCOMPARE(m_grid->topRow(), 0);
        QCOMPARE(m_grid->scrollBar()->maximum(), 0);
        QCOMPARE(texts().mid(0, 6), rinda(1, 6));
        for (int i = 6; i < kPanels; ++i) {
            QCOMPARE(text(i), QString());
            QVERIFY(!m_grid->panel(i)->isEnabled());
        }

        // an edited value shows on its panel at once
        m_rows->moveTo(2);
        // The value is only in the dataset, not stored, so cancel() brings back the text of record
        // 2, which is id 3.
        m_rows->fieldByName("teksts")->setValue("Labota");
        QCOMPARE(text(2), QStringLiteral("Labota"));
        m_rows->cancel();
        QCOMPARE(text(2), QStringLiteral("Rinda 3"));
    }

    void emptyOrClosedShowsBlankPanels()
    {
        m_rows->setFilter("id > 100");
        m_rows->setFiltered(true);
        QCOMPARE(texts(), QStringList(kPanels, QString()));
        QCOMPARE(m_grid->currentPanel(), -1);
        QCOMPARE(marked(), QList<int>{});
        // With no row to go to, neither the key nor the click may raise an error; the list of
        // errors is checked at the end.
        QTest::keyClick(m_grid, Qt::Key_Down);
        QTest::mouseClick(m_grid->panel(0), Qt::LeftButton, {}, QPoint(450, 10));

        m_rows->setFiltered(false);
        QCOMPARE(texts(), rinda(1, kPanels));
        m_rows->close();
        QCOMPARE(texts(), QStringList(kPanels, QString()));
        QVERIFY(!m_grid->panel(0)->isEnabled());
        QCOMPARE(m_grid->scrollBar()->maximum(), 0);
        QVERIFY(m_dialogs->errors.isEmpty());
    }

    void readsOnlyTheRowsShown()
    {
        Table big(m_db.get());
        big.setTableName("lieli");
        big.addField("id", FieldType::Integer);
        big.addField("teksts", FieldType::String, 20);
        big.open();
        DataSource source(&big);
        m_grid->setDataSource(&source);
        QCOMPARE(texts(), rinda(1, kPanels));
        QCOMPARE(m_grid->scrollBar()->maximum(), 5000 - kPanels);

        // rows changed behind its back show their new text when scrolled to,
        // so the grid had not read them before
        m_backend->exec("UPDATE lieli SET teksts = 'mainīts' WHERE id > 10");
        m_grid->scrollBar()->setValue(m_grid->scrollBar()->maximum());
        QCOMPARE(texts(), QStringList(kPanels, QStringLiteral("mainīts")));
        // A jump to a far record has to fetch its rows anew too, so the changed text shows there
        // as well.
        big.moveTo(2500);
        QCOMPARE(text(m_grid->currentPanel()), QStringLiteral("mainīts"));
        // The local source and table end with this function, while the grid lives on until
        // cleanup().
        m_grid->setDataSource(nullptr);
    }
};

// Supplies main() with a QApplication. The moc file is included below because the Q_OBJECT class
// is defined in this source file and not in a header.
QTEST_MAIN(TestCtrlGrid)
#include "tst_ctrlgrid.moc"
