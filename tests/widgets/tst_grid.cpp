/*
 * Exercises a DbGrid, and a DbEdit beside it, with keys, clicks, focus changes and changes made
 * over a second connection, comparing what the view shows with the dataset's record and state and
 * with what is stored. An edit passes through three stages that the tests keep apart: text in the
 * cell editor, the value in the field once the editor commits, and the row in the database once
 * the record is posted, for instance by moving off it. Before a test, init() rebuilds the tables
 * and puts the grid on five authors in an active window. Tests that attach a local dataset to the
 * grid detach it before returning. For the table of 1000 rows the model holds only the rows on
 * screen, so a model row is the record number minus the scroll bar's value.
 */
#include "engine/engine.h"
#include "tests/support/testbackend.h"
#include "widgets/widgets.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPaintEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QVBoxLayout>
#include <functional>

#include <memory>

using namespace engine;
using widgets::Answer;
using widgets::DbEdit;
using widgets::DbGrid;

namespace {

// Dropped and made again before each test, so tests may change rows freely. The authors are five
// so that record n has id n + 1. The second book has no author, for the case of a lookup without a
// key. The recursive query numbers lieli from 1 to 1000, which makes the text of a row tell its
// record: record 699 is "Rinda 700".
const QStringList kFixture = {
    "DROP TABLE IF EXISTS autori",
    "DROP TABLE IF EXISTS gramatas",
    "DROP TABLE IF EXISTS lieli",
    "CREATE TABLE autori (autors_id INTEGER PRIMARY KEY, uzvards VARCHAR(50), vards VARCHAR(50))",
    "INSERT INTO autori VALUES (1, 'Bērziņš', 'Jānis'), (2, 'Ozoliņa', 'Anna'), (3, 'Āboliņš', 'Pēteris'), "
    "(4, 'Žubīte', 'Līga'), (5, 'Kalniņš', 'Andris')",
    "CREATE TABLE gramatas (gramata_id INTEGER PRIMARY KEY, nosaukums VARCHAR(50), autors_fk INTEGER)",
    "INSERT INTO gramatas VALUES (1, 'Zaļā grāmata', 2), (2, 'Bez autora', NULL)",
    "CREATE TABLE lieli (id INTEGER PRIMARY KEY, teksts VARCHAR(20))",
    "INSERT INTO lieli WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
    "SELECT i, 'Rinda ' || i FROM n",
};

} // namespace

class TestGrid : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::TestBackend> m_backend;
    std::unique_ptr<Database> m_db;
    // A second connection to the same database. Statements run on it bypass m_db, which makes it
    // stand for another desk.
    QSqlDatabase m_check;

    // Takes the place of real message boxes: a test puts its replies in `answers` beforehand and
    // reads `questions` and `errors` afterwards.
    std::unique_ptr<widgets::ScriptedDialogs> m_dialogs;
    std::unique_ptr<Table> m_authors;
    std::unique_ptr<DataSource> m_source;
    std::unique_ptr<QWidget> m_window;
    // Both widgets belong to m_window and are gone once cleanup() resets it.
    DbGrid *m_grid = nullptr;
    // Somewhere outside the grid for the focus to go.
    QLineEdit *m_other = nullptr;


    QAbstractItemModel *model() const { return m_grid->model(); }
    // `row` is a row of the view. On the large table it counts from the first row shown, not from
    // the start of the table.
    QString cell(int row, int column) const { return model()->index(row, column).data().toString(); }
    // The mark in the row's header: "▶" for the current record, "✎" while it is edited, "*" for a
    // new one and empty for the others.
    QString indicator(int row) const { return model()->headerData(row, Qt::Vertical).toString(); }

    void focusGrid()
    {
        m_grid->setFocus();
        // A failed check leaves only this helper, not the test that called it, though the test is
        // still marked as failed.
        QVERIFY(m_grid->hasFocus());
    }

    // Return in an editor commits on the next turn of the event loop; the
    // closed editor is gone after it, so the next lookup finds the new one.
    static void pressReturn(QWidget *editor)
    {
        QTest::keyClick(editor, Qt::Key_Return);
        QCoreApplication::processEvents();
        // processEvents() doesn't carry out a deleteLater() made outside an event loop, so without
        // this line findChild() could still return the closed editor.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Types into a cell and presses Return, as a librarian would.
    void typeIntoCell(int row, int column, const QString &text)
    {
        // F2 opens the editor on the current cell, so the cell is made current before the key is
        // sent.
        m_grid->setCurrentIndex(model()->index(row, column));
        focusGrid();
        QTest::keyClick(m_grid, Qt::Key_F2);
        auto *editor = m_grid->findChild<QLineEdit *>("cellEditor");
        QVERIFY(editor);
        // Typing then replaces the old text instead of adding to it.
        editor->selectAll();
        QTest::keyClicks(editor, text);
        pressReturn(editor);
    }

    // The grid on the table of 1000 rows.
    void showBigTable(Table &big, DataSource &source)
    {
        // No fields are added by hand, yet the tests reach id and teksts: open() takes them from
        // the table itself. `source` must already be bound to `big`, and the caller has to detach
        // the grid before either goes out of scope.
        big.setTableName("lieli");
        big.open();
        m_grid->setDataSource(&source);
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_backend = testsupport::TestBackend::start();
        // The test case is already failed or skipped, and Qt Test then runs no test functions, so
        // m_db is not needed.
        if (!m_backend)
            return;
        m_db = testsupport::TestBackend::open();
        m_check = m_backend->checkConnection();
    }

    void init()
    {
        m_db->executeScript(kFixture);
        m_dialogs = std::make_unique<widgets::ScriptedDialogs>();
        m_authors = std::make_unique<Table>(m_db.get());
        m_authors->setObjectName("tAutori");
        m_authors->setTableName("autori");
        // The only field given a label, so its title reads "Kods" while the others fall back on
        // their field names.
        m_authors->addField("autors_id", FieldType::Integer).setDisplayLabel("Kods");
        m_authors->addField("uzvards", FieldType::String, 50);
        // Narrower than the field's size of 50, so that a test can tell which of the two sets the
        // column's width.
        m_authors->addField("vards", FieldType::String, 50).setDisplayWidth(12);
        m_authors->open();
        m_source = std::make_unique<DataSource>(m_authors.get());

        m_window = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(m_window.get());
        m_grid = new DbGrid(m_window.get());
        m_grid->setObjectName("dbgAutori");
        m_grid->setDataSource(m_source.get());
        m_other = new QLineEdit(m_window.get());
        layout->addWidget(m_grid);
        layout->addWidget(m_other);
        m_window->resize(500, 300);
        m_window->show();
        m_window->activateWindow();
        // Without an active window no widget reports focus, and the focus checks in the tests
        // would fail.
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    }

    void cleanup()
    {
        // The grid goes first, with its window, then the source it listened to and last the table
        // behind them.
        m_window.reset();
        m_source.reset();
        m_authors.reset();
        m_dialogs.reset();
    }

    void cleanupTestCase()
    {
        // Both connections are let go before the backend whose database they use.
        m_db.reset();
        m_check = QSqlDatabase();
        m_backend.reset();
    }

    void showsRowsTitlesAndWidths()
    {
        QCOMPARE(model()->rowCount(), 5);
        QCOMPARE(model()->columnCount(), 3);
        QCOMPARE(model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Kods"));
        QCOMPARE(model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("uzvards"));
        QCOMPARE(cell(3, 1), QStringLiteral("Žubīte"));
        // Numbers are aligned to the right; the mask ignores the vertical alignment flags in the
        // same value.
        QCOMPARE(model()->index(3, 0).data(Qt::TextAlignmentRole).toInt() & Qt::AlignRight, int(Qt::AlignRight));

        // widths follow the display width in characters
        const int charWidth = m_grid->fontMetrics().averageCharWidth();
        QVERIFY(m_grid->columnWidth(1) >= 50 * charWidth);
        QVERIFY(m_grid->columnWidth(2) >= 12 * charWidth);
        // The upper bound is what shows that the display width of 12 was used: a column sized for
        // 50 characters would also pass the check above.
        QVERIFY(m_grid->columnWidth(2) < 20 * charWidth);

        // a width the user set survives the rows being read again
        m_grid->setColumnWidth(2, 77);
        m_authors->refresh();
        QCOMPARE(m_grid->columnWidth(2), 77);

        // Without a column list of its own, the grid follows the order of the dataset's fields, so
        // moving vards to the front makes it column 0.
        m_authors->fieldByName("vards")->setIndex(0);
        QCOMPARE(model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("vards"));
        QCOMPARE(cell(0, 0), QStringLiteral("Jānis"));

        // A column list chooses both the columns and their order, and its names match fields
        // without regard to case.
        m_grid->setColumns({"uzvards", "AUTORS_ID"});
        QCOMPARE(model()->columnCount(), 2);
        QCOMPARE(cell(1, 0), QStringLiteral("Ozoliņa"));
        QCOMPARE(cell(1, 1), QStringLiteral("2"));

        m_authors->close();
        QCOMPARE(model()->rowCount(), 0);
        m_authors->open();
        QCOMPARE(model()->rowCount(), 5);
    }

    void currentRowFollowsBothWays()
    {
        // First from the dataset to the grid, then from the grid to the dataset by setting the
        // current cell and by a key.
        m_authors->moveTo(3);
        QCOMPARE(m_grid->currentIndex().row(), 3);
        QCOMPARE(indicator(3), QStringLiteral("▶"));
        QCOMPARE(indicator(0), QString());

        m_grid->setCurrentIndex(model()->index(1, 2));
        QCOMPARE(m_authors->recNo(), 1);
        focusGrid();
        QTest::keyClick(m_grid, Qt::Key_Down);
        QCOMPARE(m_authors->recNo(), 2);
        QCOMPARE(indicator(2), QStringLiteral("▶"));
        QCOMPARE(indicator(1), QString());

        // Down on the last row adds nothing
        m_authors->last();
        QTest::keyClick(m_grid, Qt::Key_Down);
        QCOMPARE(m_authors->state(), State::Browse);
        QCOMPARE(model()->rowCount(), 5);

        // a record that cannot be stored keeps the grid on it
        m_authors->moveTo(1);
        m_authors->fieldByName("uzvards")->setRequired(true);
        m_authors->fieldByName("uzvards")->clear();
        QCOMPARE(indicator(1), QStringLiteral("✎"));
        // Leaving the row tries to store it, and the cleared required field refuses. The grid has
        // to go back to row 1, or it would mark one record while the dataset still edits another.
        m_grid->setCurrentIndex(model()->index(4, 0));
        QCOMPARE(m_dialogs->errors.size(), 1);
        QVERIFY(m_dialogs->errors[0].contains(QStringLiteral("jābūt aizpildītam")));
        QCOMPARE(m_authors->state(), State::Edit);
        QCOMPARE(m_authors->recNo(), 1);
        QCOMPARE(m_grid->currentIndex().row(), 1);
    }

    void editingCellEntersEditAndMovingStores()
    {
        m_grid->setCurrentIndex(model()->index(1, 1));
        focusGrid();
        QTest::keyClick(m_grid, Qt::Key_F2);
        auto *editor = m_grid->findChild<QLineEdit *>("cellEditor");
        QVERIFY(editor);
        // Taken from the size of the field, uzvards being 50 characters.
        QCOMPARE(editor->maxLength(), 50);
        editor->selectAll();
        QTest::keyClicks(editor, "Ozols");
        // the first keystroke starts editing, as the indicator shows
        QCOMPARE(m_authors->state(), State::Edit);
        QCOMPARE(indicator(1), QStringLiteral("✎"));
        // Return moves the text into the field and no further: the database still has the old name
        // in the next check but one.
        pressReturn(editor);
        QCOMPARE(m_authors->fieldByName("uzvards")->asString(), QStringLiteral("Ozols"));
        QCOMPARE(m_backend->value("SELECT uzvards FROM autori WHERE autors_id = 2").toString(), QStringLiteral("Ozoliņa"));

        // Moving to another row is what posts the record, after which the new name is read back
        // from the database.
        QTest::keyClick(m_grid, Qt::Key_Down);
        QCOMPARE(m_authors->state(), State::Browse);
        QCOMPARE(m_authors->recNo(), 2);
        QCOMPARE(m_backend->value("SELECT uzvards FROM autori WHERE autors_id = 2").toString(), QStringLiteral("Ozols"));
        QCOMPARE(cell(1, 1), QStringLiteral("Ozols"));
        QVERIFY(m_dialogs->errors.isEmpty());

        // an editor closed without a change leaves the record alone
        QTest::keyClick(m_grid, Qt::Key_F2);
        // Return commits here too, but with the text unchanged it must not put the record into
        // edit.
        pressReturn(m_grid->findChild<QLineEdit *>("cellEditor"));
        QCOMPARE(m_authors->state(), State::Browse);
    }

    void escapeCancelsTheRecord()
    {
        typeIntoCell(0, 2, "Peteris");
        QCOMPARE(m_authors->state(), State::Edit);
        // The editor is already closed, so the grid itself gets the key and cancels the whole
        // record, including the value that Return had put in the field.
        QTest::keyClick(m_grid, Qt::Key_Escape);
        QCOMPARE(m_authors->state(), State::Browse);
        QCOMPARE(cell(0, 2), QStringLiteral("Jānis"));

        // Escape in the editor of an untouched record leaves edit at once
        focusGrid();
        QTest::keyClick(m_grid, Qt::Key_F2);
        auto *editor = m_grid->findChild<QLineEdit *>("cellEditor");
        QTest::keyClicks(editor, "x");
        QCOMPARE(m_authors->state(), State::Edit);
        // This time the key goes to the open editor. The record was in Browse before the "x", so
        // one Escape is enough to undo both the text and the edit state.
        QTest::keyClick(editor, Qt::Key_Escape);
        QCOMPARE(m_authors->state(), State::Browse);
        QCOMPARE(cell(0, 2), QStringLiteral("Jānis"));
    }

    void refusedValueShowsErrorAndKeepsRecord_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letters in a whole number") << 0 << "abc" << "nav vesels skaitlis" << "2";
        // One character more than the field's 50. The value `shown` is what record 1, id 2, must
        // still display after the refusal.
        QTest::newRow("text longer than the field") << 1 << QString(51, u'ā') << "par garu" << "Ozoliņa";
    }

    void refusedValueShowsErrorAndKeepsRecord()
    {
        QFETCH(int, column);
        QFETCH(QString, text);
        QFETCH(QString, message);
        QFETCH(QString, shown);
        m_authors->moveTo(1);
        // Goes straight to the model, because the editor's length limit would cut the text before
        // it could be refused. The record was not being edited, and a refused value must not leave
        // it in Edit.
        QVERIFY(!model()->setData(model()->index(1, column), text));
        QCOMPARE(m_dialogs->errors.size(), 1);
        QVERIFY2(m_dialogs->errors[0].contains(message), qPrintable(m_dialogs->errors[0]));
        QCOMPARE(m_authors->state(), State::Browse);
        QCOMPARE(m_authors->recNo(), 1);
        QCOMPARE(cell(1, column), shown);
    }

    void typedLettersInNumberColumnStayInEdit()
    {
        // Unlike a refused setData() from Browse, the typing has already put the record into Edit,
        // so the refusal only keeps the old value 3 and the state stays.
        typeIntoCell(2, 0, "3x");
        QCOMPARE(m_dialogs->errors.size(), 1);
        QVERIFY(m_dialogs->errors[0].contains(QStringLiteral("«3x» nav vesels skaitlis")));
        // the record is still being edited, with the value it had
        QCOMPARE(m_authors->state(), State::Edit);
        QCOMPARE(m_authors->fieldByName("autors_id")->value().toInt(), 3);
        QCOMPARE(cell(2, 0), QStringLiteral("3"));
    }

    void editorLimitsTextToFieldSize()
    {
        // The editor stops at 50 of the 60 characters, so the value fits when it is committed and
        // there is nothing to refuse.
        typeIntoCell(0, 1, QString(60, u'z'));
        QCOMPARE(m_authors->fieldByName("uzvards")->asString(), QString(50, u'z'));
        QVERIFY(m_dialogs->errors.isEmpty());
    }

    // Right at the end of the text, Left at its start: on to the next cell,
    // with what was typed stored; elsewhere they move inside the text.
    void arrowsAtTheEdgesOfTheTextMoveBetweenCells()
    {
        m_grid->setCurrentIndex(model()->index(0, 1));
        focusGrid();
        QTest::keyClick(m_grid, Qt::Key_F2);
        auto *editor = m_grid->findChild<QLineEdit *>("cellEditor");
        QVERIFY(editor);
        editor->end(false);
        QTest::keyClicks(editor, "s");
        // The cursor is behind the "s", so Left moves inside the text and the editor stays open.
        // One Right returns to the end, and only the next one leaves the cell.
        QTest::keyClick(editor, Qt::Key_Left);
        QVERIFY(editor->isVisible());
        QCOMPARE(m_grid->currentIndex().column(), 1);
        QTest::keyClick(editor, Qt::Key_Right); // back to the end of the text
        QCOMPARE(m_grid->currentIndex().column(), 1);
        QTest::keyClick(editor, Qt::Key_Right);
        // Removes the editor closed by the last key, so the check that none is left doesn't find
        // one merely waiting for deletion.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(m_grid->currentIndex(), model()->index(0, 2));
        QVERIFY(!m_grid->findChild<QLineEdit *>("cellEditor"));
        QVERIFY(m_authors->fieldByName("uzvards")->asString().endsWith(u's'));

        QTest::keyClick(m_grid, Qt::Key_F2);
        editor = m_grid->findChild<QLineEdit *>("cellEditor");
        QVERIFY(editor);
        // The mirror case: with the cursor at the start, Left goes back from column 2 to column 1.
        editor->home(false);
        QTest::keyClick(editor, Qt::Key_Left);
        QCOMPARE(m_grid->currentIndex(), model()->index(0, 1));
        QVERIFY(m_dialogs->errors.isEmpty());
    }

    void cancelOnExit_data()
    {
        QTest::addColumn<bool>("option");
        QTest::addColumn<bool>("typed");
        // The state expected once the focus has left the grid; Insert means the new record is
        // still there.
        QTest::addColumn<State>("after");
        QTest::newRow("untouched new record is discarded") << true << false << State::Browse;
        QTest::newRow("changed new record is kept") << true << true << State::Insert;
        QTest::newRow("without the option nothing is discarded") << false << false << State::Insert;
    }

    void cancelOnExit()
    {
        QFETCH(bool, option);
        QFETCH(bool, typed);
        QFETCH(State, after);
        m_grid->setOption(DbGrid::Option::CancelOnExit, option);
        focusGrid();
        // Adds a sixth row at the end and makes it current, on index 5, without storing anything.
        m_authors->append();
        QCOMPARE(model()->rowCount(), 6);
        QCOMPARE(m_grid->currentIndex().row(), 5);
        QCOMPARE(indicator(5), QStringLiteral("*"));

        // focus moving inside the grid (its editor) is no exit
        m_grid->setCurrentIndex(model()->index(5, 1));
        QTest::keyClick(m_grid, Qt::Key_F2);
        auto *editor = m_grid->findChild<QLineEdit *>("cellEditor");
        QVERIFY(editor->hasFocus());
        QCOMPARE(m_authors->state(), State::Insert);
        // text left in the editor is stored as focus leaves, before the check
        if (typed)
            QTest::keyClicks(editor, "Jauns");

        // The order inside the grid matters here. The editor's text has to reach the field before
        // the grid decides whether the new record is untouched, or "Jauns" would be thrown away
        // with it.
        m_other->setFocus();
        QCOMPARE(m_authors->state(), after);
        QCOMPARE(model()->rowCount(), after == State::Insert ? 6 : 5);
        // Discarding the new record returns to record 0, which was current before append().
        if (after == State::Browse)
            QCOMPARE(m_grid->currentIndex().row(), 0);
        else
            QCOMPARE(m_authors->fieldByName("uzvards")->asString(), typed ? QStringLiteral("Jauns") : QString());
    }

    void tabMovesBetweenCellsOrLeaves_data()
    {
        QTest::addColumn<bool>("tabs");
        QTest::newRow("with Tabs") << true;
        QTest::newRow("without Tabs") << false;
    }

    void tabMovesBetweenCellsOrLeaves()
    {
        QFETCH(bool, tabs);
        m_grid->setOption(DbGrid::Option::Tabs, tabs);
        m_grid->setCurrentIndex(model()->index(0, 0));
        focusGrid();
        QTest::keyClick(m_grid, Qt::Key_Tab);
        // With Tabs the key stays in the grid and goes to the next cell; without it the key is
        // left to the window, which passes the focus on to the next field.
        QCOMPARE(m_other->hasFocus(), !tabs);
        if (tabs)
            QCOMPARE(m_grid->currentIndex().column(), 1);

        // from an open editor too
        m_grid->setCurrentIndex(model()->index(0, 1));
        focusGrid();
        QTest::keyClick(m_grid, Qt::Key_F2);
        QTest::keyClick(m_grid->findChild<QLineEdit *>("cellEditor"), Qt::Key_Tab);
        QCOMPARE(m_other->hasFocus(), !tabs);
        // Starting from column 1, Tab goes on to column 2 or, without the option, leaves the cell
        // where it was.
        QCOMPARE(m_grid->currentIndex().column(), tabs ? 2 : 1);
        QCOMPARE(m_authors->recNo(), 0);
    }

    void ctrlDeleteAsksFirst_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<QList<Answer>>("answers");
        QTest::addColumn<int>("left");
        QTest::newRow("answered No") << true << QList<Answer>{Answer::No} << 5;
        QTest::newRow("answered Yes") << true << QList<Answer>{Answer::Yes} << 4;
        // No answer is prepared because no question may be asked; the row is deleted at once.
        QTest::newRow("without the option") << false << QList<Answer>{} << 4;
    }

    void ctrlDeleteAsksFirst()
    {
        QFETCH(bool, confirm);
        QFETCH(QList<Answer>, answers);
        QFETCH(int, left);
        m_grid->setOption(DbGrid::Option::ConfirmDelete, confirm);
        // Has to be in place before the key, since the question is asked and answered while the
        // key is handled.
        m_dialogs->answers = answers;
        m_authors->moveTo(2);
        focusGrid();
        QTest::keyClick(m_grid, Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(m_dialogs->questions, confirm ? QStringList{QStringLiteral("Dzēst ierakstu?")} : QStringList{});
        QCOMPARE(m_backend->value("SELECT count(*) FROM autori").toInt(), left);
        // Record 2 is id 3. Five rows left means the answer was No and that row must still exist;
        // with four left it must be the one that went.
        QCOMPARE(m_backend->value("SELECT count(*) FROM autori WHERE autors_id = 3").toInt(), left == 5 ? 1 : 0);
        QCOMPARE(model()->rowCount(), left);
        // Holds in both cases: after a deletion the next author, id 4, moves up into row 2 and
        // becomes current.
        QCOMPARE(m_grid->currentIndex().row(), 2);
    }

    void lookupColumnChoosesKey()
    {
        Table books(m_db.get());
        books.setObjectName("tGramatas");
        books.setTableName("gramatas");
        books.addField("gramata_id", FieldType::Integer);
        books.addField("nosaukums", FieldType::String, 50);
        books.addField("autors_fk", FieldType::Integer);
        // Autors has no column in the database. It shows the uzvards of the author whose autors_id
        // equals autors_fk: book 1 has key 2 and shows "Ozoliņa", book 2 has NULL and shows
        // nothing.
        books.addLookupField("Autors", 30, "autors_fk", m_authors.get(), "autors_id", "uzvards");
        books.open();
        DataSource source(&books);
        m_grid->setDataSource(&source);
        m_grid->setColumns({"nosaukums", "Autors"});
        QCOMPARE(cell(0, 1), QStringLiteral("Ozoliņa"));
        QCOMPARE(cell(1, 1), QString());

        m_grid->setCurrentIndex(model()->index(0, 1));
        focusGrid();
        QTest::keyClick(m_grid, Qt::Key_F2);
        auto *combo = m_grid->findChild<QComboBox *>("lookupEditor");
        QVERIFY(combo);
        // The list offers all five rows of the author table and opens on the one the key points
        // to.
        QCOMPARE(combo->count(), 5);
        QCOMPARE(combo->currentText(), QStringLiteral("Ozoliņa"));
        combo->setCurrentIndex(combo->findText(QStringLiteral("Žubīte")));
        // Committing the choice writes the key, not the name: "Žubīte" is author 4, so autors_fk
        // becomes 4 and the shown name follows from it.
        pressReturn(combo);
        QCOMPARE(books.state(), State::Edit);
        QCOMPARE(books.fieldByName("autors_fk")->value().toInt(), 4);
        QCOMPARE(cell(0, 1), QStringLiteral("Žubīte"));

        // a row without a key opens the list with nothing chosen
        QTest::keyClick(m_grid, Qt::Key_Down);
        // The Down above left the row and so posted it, which is why the new key is already in the
        // database.
        QCOMPARE(m_backend->value("SELECT autors_fk FROM gramatas WHERE gramata_id = 1").toInt(), 4);
        QTest::keyClick(m_grid, Qt::Key_F2);
        combo = m_grid->findChild<QComboBox *>("lookupEditor");
        QVERIFY(combo);
        QCOMPARE(combo->currentIndex(), -1);
        // Closes the list without a choice, and the book must not be left in Edit.
        QTest::keyClick(combo, Qt::Key_Escape);
        QCOMPARE(books.state(), State::Browse);
        // The local source and table end here, before cleanup() destroys the grid.
        m_grid->setDataSource(nullptr);
    }

    void dbEditFollowsAndStartsEditing()
    {
        // Bound to the same source as the grid, so both follow one record and see each other's
        // changes. The field's size also limits what can be typed here.
        auto *edit = new DbEdit(m_source.get(), "vards", m_window.get());
        m_window->layout()->addWidget(edit);
        QCOMPARE(edit->text(), QStringLiteral("Jānis"));
        QCOMPARE(edit->maxLength(), 50);
        QVERIFY(!edit->isReadOnly());

        m_grid->setCurrentIndex(model()->index(3, 0));
        QCOMPARE(edit->text(), QStringLiteral("Līga"));

        edit->setFocus();
        // With the cursor in front, the typed letter gives "aLīga". Each keystroke goes to the
        // field at once, without waiting for Return, so the grid's cell changes too.
        edit->setCursorPosition(0);
        QTest::keyClick(edit, Qt::Key_A);
        QCOMPARE(m_authors->state(), State::Edit);
        QCOMPARE(m_authors->fieldByName("vards")->asString(), QStringLiteral("aLīga"));
        QCOMPARE(edit->cursorPosition(), 1); // typing is not disturbed by its own echo
        QCOMPARE(cell(3, 2), QStringLiteral("aLīga"));

        // a change through the grid shows in the edit
        model()->setData(model()->index(3, 2), "Ilze");
        QCOMPARE(edit->text(), QStringLiteral("Ilze"));
        // Undoes both changes together, the typed letter and the value set through the grid,
        // because they belong to one edit of the record.
        m_authors->cancel();
        QCOMPARE(edit->text(), QStringLiteral("Līga"));

        auto *number = new DbEdit(m_source.get(), "autors_id", m_window.get());
        number->setFocus();
        number->end(false);
        // Makes the text "4x", which an integer field refuses, so the edit shows the field's value
        // 4 again.
        QTest::keyClick(number, Qt::Key_X);
        QCOMPARE(m_dialogs->errors.size(), 1);
        QVERIFY(m_dialogs->errors[0].contains(QStringLiteral("nav vesels skaitlis")));
        QCOMPARE(number->text(), QStringLiteral("4"));

        // Without an open dataset there is nothing to edit: the field turns read-only and empty.
        m_authors->close();
        QVERIFY(edit->isReadOnly());
        QCOMPARE(edit->text(), QString());
    }

    // Another desk's change, addition and deletion appear by themselves
    // within a second; the record the user is on stays current, and the
    // record being edited keeps what was typed until Post or Cancel.
    void otherDesksChangesAppear()
    {
        // Run in each test that needs the notices, since init() drops the table and makes it
        // again.
        m_db->executeScript(Database::changeNoticeStatements(m_db->backend(), {"autori"}));
        m_authors->moveTo(1);
        QSqlQuery q(m_check);
        // Afterwards the ids are 1, 2, 3, 4 and 6: still five rows, with the new author in row 4
        // where the deleted one was.
        QVERIFY(q.exec("UPDATE autori SET vards = 'Cits' WHERE autors_id = 4"));
        QVERIFY(q.exec("INSERT INTO autori VALUES (6, 'Jauns', 'Autors')"));
        QVERIFY(q.exec("DELETE FROM autori WHERE autors_id = 5"));
        // The changes arrive through the event loop, so the check is repeated for up to a second
        // instead of being made once.
        QTRY_COMPARE_WITH_TIMEOUT(cell(3, 2), QStringLiteral("Cits"), 1000);
        QTRY_COMPARE_WITH_TIMEOUT(cell(4, 1), QStringLiteral("Jauns"), 1000);
        QTRY_COMPARE_WITH_TIMEOUT(model()->rowCount(), 5, 1000);
        // Reading the rows again must keep the record by its key, id 2, with the grid still on its
        // row.
        QCOMPARE(m_authors->fieldByName("autors_id")->value().toInt(), 2);
        QCOMPARE(m_grid->currentIndex().row(), 1);

        m_authors->edit();
        m_authors->fieldByName("uzvards")->setValue("Mans");
        // Changes another column of the very record being edited here.
        QVERIFY(q.exec("UPDATE autori SET vards = 'Citāda' WHERE autors_id = 2"));
        // Long enough for the notice to arrive, so the next checks show that it was held back and
        // not merely late.
        QTest::qWait(800);
        QCOMPARE(cell(1, 1), QStringLiteral("Mans"));
        QCOMPARE(cell(1, 2), QStringLiteral("Anna"));
        // Ends the edit, and the change held back may now show: the other desk's vards appears,
        // while uzvards returns to its stored value because "Mans" was never posted.
        m_authors->cancel();
        QTRY_COMPARE_WITH_TIMEOUT(cell(1, 2), QStringLiteral("Citāda"), 1000);
        QCOMPARE(cell(1, 1), QStringLiteral("Ozoliņa"));
    }

    // Another desk's change of one row repaints that row alone: the other
    // rows, the titles and the row marks are not painted again.
    void aChangedRowIsPaintedAlone()
    {
        m_db->executeScript(Database::changeNoticeStatements(m_db->backend(), {"autori"}));
        m_authors->moveTo(1);
        // Lets the painting caused by moveTo() finish before the filters start to count.
        QTest::qWait(100);
        // Adds up the areas of the paint events sent to one widget. Returning false lets each
        // event go on, so the grid still paints as usual.
        struct Paints : QObject
        {
            QRegion region;
            bool eventFilter(QObject *, QEvent *e) override
            {
                if (e->type() == QEvent::Paint)
                    region += static_cast<QPaintEvent *>(e)->region();
                return false;
            }
        } viewport, titles;
        // The cells and the titles are drawn on the viewports, not on the grid or header itself,
        // so that is where the paint events arrive.
        m_grid->viewport()->installEventFilter(&viewport);
        m_grid->horizontalHeader()->viewport()->installEventFilter(&titles);
        QSqlQuery q(m_check);
        QVERIFY(q.exec("UPDATE autori SET vards = 'Cits' WHERE autors_id = 4"));
        QTRY_COMPARE_WITH_TIMEOUT(cell(3, 2), QStringLiteral("Cits"), 1000);
        QTRY_VERIFY(!viewport.region.isEmpty());
        // The check above ends at the first paint; this leaves time for any further one, which
        // would be just as wrong outside the row.
        QTest::qWait(100);
        // the current cell may be painted again as the record is found again
        const QRect painted = (viewport.region - m_grid->visualRect(m_grid->currentIndex())).boundingRect();
        // Joining the first and the last cell of row 3 gives a rectangle over the whole row, and
        // all that was painted must lie inside it.
        const QRect row = m_grid->visualRect(model()->index(3, 0)) | m_grid->visualRect(model()->index(3, 2));
        QVERIFY2(row.contains(painted), qPrintable(QStringLiteral("painted %1,%2 %3x%4")
                                                       .arg(painted.x())
                                                       .arg(painted.y())
                                                       .arg(painted.width())
                                                       .arg(painted.height())));
        QVERIFY(titles.region.isEmpty());
        QCOMPARE(indicator(1), QStringLiteral("▶"));
    }

    // A closed window's rows wait for it to show again; rows that another
    // dataset looks up in, or that a detail follows, are read at once.
    void closedWindowReadsChangesWhenShownAgain_data()
    {
        // `use` says what besides the grid depends on the authors, and `waits` whether reading
        // them may be put off while the window is hidden.
        QTest::addColumn<QString>("use");
        QTest::addColumn<bool>("waits");
        QTest::newRow("shown only by the grid") << "" << true;
        QTest::newRow("looked up in") << "lookup" << false;
        QTest::newRow("master of a detail") << "master" << false;
    }

    void closedWindowReadsChangesWhenShownAgain()
    {
        QFETCH(QString, use);
        QFETCH(bool, waits);
        m_db->executeScript(Database::changeNoticeStatements(m_db->backend(), {"autori"}));
        Table books(m_db.get());
        books.setTableName("gramatas");
        // Both kinds of use hang on m_authors from outside the window: a lookup takes names from
        // it, and a detail follows its current record. With an empty `use`, books is opened
        // without any link to it.
        if (use == "lookup") {
            books.addField("gramata_id", FieldType::Integer);
            books.addField("autors_fk", FieldType::Integer);
            books.addLookupField("Autors", 50, "autors_fk", m_authors.get(), "autors_id", "uzvards");
        } else if (use == "master") {
            books.setMasterSource(m_source.get(), "autors_id", "autors_fk");
        }
        books.open();
        m_authors->moveTo(1);
        m_window->hide();
        // Created after the window is hidden, so it counts only the resets caused by the change
        // that follows.
        QSignalSpy read(m_authors.get(), &Dataset::dataReset);
        QSqlQuery q(m_check);
        QVERIFY(q.exec("UPDATE autori SET vards = 'Cita' WHERE autors_id = 2"));
        if (waits) {
            // Time enough for a notice to be acted on, so a count of 0 shows that the reading is
            // really put off. The field keeps its old value in the meantime.
            QTest::qWait(800);
            QCOMPARE(read.count(), 0);
            QCOMPARE(m_authors->fieldByName("vards")->asString(), QStringLiteral("Anna"));
            m_window->show();
            // read before the grid paints: nothing old is shown
            QCOMPARE(read.count(), 1);
        } else {
            // With another user of the rows, the hidden window is no reason to wait: they are read
            // while it is still closed, and once only.
            QTRY_COMPARE_WITH_TIMEOUT(read.count(), 1, 1000);
            m_window->show();
        }
        QCOMPARE(m_authors->fieldByName("vards")->asString(), QStringLiteral("Cita"));
        QCOMPARE(cell(1, 2), QStringLiteral("Cita"));
    }

    // A table of 1000 rows: the view holds only the rows on screen, and the
    // scroll bar counts the table's rows.
    void largeTableShowsOnlyItsWindow()
    {
        Table big(m_db.get());
        DataSource source(&big);
        showBigTable(big, source);
        QScrollBar *bar = m_grid->verticalScrollBar();
        const int shown = model()->rowCount();
        // Only rough bounds, as the row height depends on font and style. What matters is that the
        // model has a screenful of rows and not 1000.
        QVERIFY2(shown > 3 && shown < 40, qPrintable(QString::number(shown)));
        // The page step is the number of whole rows in view, so at the maximum the last row of the
        // table is the last whole row shown.
        QCOMPARE(bar->maximum(), 1000 - bar->pageStep());
        QVERIFY(bar->isVisible());
        // Paints at once, without waiting for the event loop, so that the first rows have been
        // read.
        m_grid->grab(); // paints the first rows
        QCOMPARE(cell(0, 1), QStringLiteral("Rinda 1"));

        // every scroll step shows the next row at the top, none twice or skipped
        for (int top = 0; top <= 40; ++top) {
            bar->setValue(top);
            QCOMPARE(cell(0, 1), QStringLiteral("Rinda %1").arg(top + 1));
            QCOMPARE(cell(1, 1), QStringLiteral("Rinda %1").arg(top + 2));
        }
        // scrolling leaves the record where it was, out of view
        QCOMPARE(big.recNo(), 0);
        // The record is above the rows in the model, so there is no index that could stand for it.
        QVERIFY(!m_grid->currentIndex().isValid());

        // rows changed behind the grid's back show their new text when first
        // scrolled to, so they had not been read before
        QSqlQuery q(m_check);
        // Begins far below the rows read so far, which reached little beyond the first forty.
        QVERIFY(q.exec("UPDATE lieli SET teksts = 'mainīts' WHERE id > 600"));
        m_grid->scrollToBottom();
        m_grid->grab();
        QCOMPARE(bar->value(), bar->maximum());
        QCOMPARE(cell(bar->pageStep() - 1, 1), QStringLiteral("mainīts"));
        // Row 699 is id 700, well inside the changed part of the table.
        bar->setValue(699);
        QCOMPARE(cell(0, 1), QStringLiteral("mainīts"));

        // a click on a row moves the record to it
        QTest::mouseClick(m_grid->viewport(), Qt::LeftButton, {}, m_grid->visualRect(model()->index(2, 1)).center());
        QCOMPARE(big.recNo(), 701);
        QCOMPARE(indicator(2), QStringLiteral("▶"));
        m_grid->setDataSource(nullptr);
    }

    // Whatever moves the window, its first row is shown whole at the top,
    // also when the viewport has room for part of one more row at the bottom.
    void theFirstRowShownIsNeverCut()
    {
        Table big(m_db.get());
        DataSource source(&big);
        showBigTable(big, source);
        // Leaves space for a third of another row at the bottom. A view that aligned the last row
        // with the lower edge would then push the first one partly out at the top.
        m_grid->resize(m_grid->width(), m_grid->height() + m_grid->rowHeight(0) / 3);
        QScrollBar *bar = m_grid->verticalScrollBar();
        focusGrid();
        // Different ways to move the window: by the dataset, by a key, by the scroll bar and by
        // the view itself. They run one after another on the same grid, so each starts where the
        // last one ended.
        const std::function<void()> moves[] = {
            [&] { QVERIFY(big.locate("id", 500)); },
            [&] { QTest::keyClick(m_grid, Qt::Key_End, Qt::ControlModifier); },
            [&] { bar->setValue(bar->maximum()); },
            [&] { QVERIFY(big.locate("id", 20)); },
            [&] { QTest::keyClick(m_grid, Qt::Key_PageDown); },
            [&] { m_grid->scrollToBottom(); },
        };
        for (const auto &move : moves) {
            move();
            // Lets any pending layout or scrolling finish, so that the position checked is the
            // final one.
            QApplication::processEvents();
            m_grid->grab();
            QCOMPARE(m_grid->rowViewportPosition(0), 0);
            // The pixel position alone could hide a wrong row. Id 500 is record 499, so wherever
            // the window stops, the first id has to be the bar's value plus one.
            QCOMPARE(cell(0, 0).toInt(), bar->value() + 1);
        }
        m_grid->setDataSource(nullptr);
    }

    // The keys move the record through the whole table; the window follows it.
    void keysMoveTheRecordAndTheWindowFollows()
    {
        Table big(m_db.get());
        DataSource source(&big);
        showBigTable(big, source);
        QScrollBar *bar = m_grid->verticalScrollBar();
        const int page = bar->pageStep();
        focusGrid();
        // Starts on the last whole row in view, so that the first Down has to scroll.
        m_grid->setCurrentIndex(model()->index(page - 1, 1));
        QCOMPARE(big.recNo(), page - 1);

        struct Step {
            Qt::Key key;
            Qt::KeyboardModifiers modifiers;
            int record; // where the record goes
            int top;    // and the first row shown
        };
        // Each step goes on from the one before. With a page of 8 they give record 8 at top 1, 16
        // at top 9, 15 still at top 9, 999 at top 992, no change at the end, 991 at top 991, then
        // 0 at top 0 and no change there.
        const Step steps[] = {
            {Qt::Key_Down, {}, page, 1},
            {Qt::Key_PageDown, {}, 2 * page, page + 1},
            {Qt::Key_Up, {}, 2 * page - 1, page + 1},
            {Qt::Key_End, Qt::ControlModifier, 999, 1000 - page},
            {Qt::Key_Down, {}, 999, 1000 - page},
            {Qt::Key_PageUp, {}, 999 - page, 1000 - page - 1},
            {Qt::Key_Home, Qt::ControlModifier, 0, 0},
            {Qt::Key_Up, {}, 0, 0},
        };
        for (const Step &step : steps) {
            QTest::keyClick(m_grid, step.key, step.modifiers);
            QCOMPARE(big.recNo(), step.record);
            QCOMPARE(bar->value(), step.top);
            // The view's row is counted from the top: record 15 with top 9 is row 6. The column
            // must stay at 1 through all the steps, Ctrl+Home and Ctrl+End included.
            QCOMPARE(m_grid->currentIndex().row(), step.record - step.top);
            QCOMPARE(m_grid->currentIndex().column(), 1);
            QCOMPARE(cell(m_grid->currentIndex().row(), 1), QStringLiteral("Rinda %1").arg(step.record + 1));
        }

        // a wheel away from the record and a key brings it back
        bar->setValue(500);
        // The key counts from the record, 0, and not from the rows in view. Record 1 lies above
        // the window, so the window moves back until it is the first row.
        QTest::keyClick(m_grid, Qt::Key_Down);
        QCOMPARE(big.recNo(), 1);
        QCOMPARE(bar->value(), 1);

        // scrolling away from a cell being typed in keeps what was typed
        QTest::keyClick(m_grid, Qt::Key_F2);
        auto *editor = m_grid->findChild<QLineEdit *>("cellEditor");
        QVERIFY(editor);
        editor->selectAll();
        QTest::keyClicks(editor, "Jauns");
        // Takes the edited cell out of the window. Its editor has to close, but the text goes to
        // the field first and the record stays in Edit out of sight.
        bar->setValue(300);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!m_grid->findChild<QLineEdit *>("cellEditor"));
        QCOMPARE(big.state(), State::Edit);
        QCOMPARE(big.fieldByName("teksts")->asString(), QStringLiteral("Jauns"));
        // With 300 at the top the first row is id 301; the typed text must not turn up in the row
        // that took the cell's place.
        QCOMPARE(cell(0, 1), QStringLiteral("Rinda 301"));
        // Cancels the record although it isn't in view, and record 1 gets its stored text "Rinda
        // 2" back.
        QTest::keyClick(m_grid, Qt::Key_Escape);
        QCOMPARE(big.state(), State::Browse);
        QCOMPARE(big.fieldByName("teksts")->asString(), QStringLiteral("Rinda 2"));
        m_grid->setDataSource(nullptr);
    }
};

// Supplies main() with a QApplication; the moc file follows because the Q_OBJECT class is defined
// in this source file.
QTEST_MAIN(TestGrid)
#include "tst_grid.moc"
