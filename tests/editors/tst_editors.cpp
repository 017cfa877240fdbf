/*
 * Drives the authors, books and readers windows as a user would, with button clicks, grid edits
 * and key presses, then checks the result in the dataset's state, the recorded questions and
 * errors, and the rows in the database. One backend serves the whole run, while init empties and
 * reseeds the registry and starts the scripted dialogs before each test or data row. Expected keys
 * and counts rest on those seed rows: two authors, two books and one reader, so the next author or
 * book gets key 3. A test queues its answers before the action that asks, because the question
 * comes up inside that call.
 */
#include "data/datumodulis.h"
#include "data/reservations.h"
#include "data/schema.h"
#include "editors/autori.h"
#include "editors/gramatas.h"
#include "editors/personas.h"
#include "shell/windows.h"
#include "shell/startup.h"
#include "engine/engine.h"
#include "tests/support/program.h"
#include "tests/support/registry.h"
#include "tests/support/screenshot.h"
#include "widgets/dbgrid.h"
#include "widgets/dialogs.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QScopeGuard>
#include <QPushButton>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include <memory>

using namespace engine;

namespace {

// The enabled state of the four editing buttons as one value, so that a single QCOMPARE checks
// them together and a failure prints the full set.
struct Buttons
{
    bool add, remove, confirm, cancel;
    bool operator==(const Buttons &) const = default;
};

// Finds a button by object name at any depth below the window. The result is null when there is
// none, which windowsAsDesigned uses to check that a button is absent.
QPushButton *button(QWidget *window, const char *name)
{
    return window->findChild<QPushButton *>(QString::fromLatin1(name));
}

// Dereferences each button unchecked, so the window must have all four.
Buttons buttonsOf(QWidget *window)
{
    return {button(window, "BtnPievienot")->isEnabled(), button(window, "BtnDzest")->isEnabled(),
            button(window, "BtnApstip")->isEnabled(), button(window, "BtnAtcelt")->isEnabled()};
}

// The two sets for an open table: add and delete while browsing, confirm and cancel while a record
// is being edited or inserted. A closed table matches neither, as all four are then disabled.
const Buttons kBrowse{true, true, false, false};
const Buttons kEditing{false, false, true, true};

// What QCOMPARE prints for a pair of button sets that differ.
char *toString(const Buttons &b)
{
    // QTest frees the returned text with delete[], and the temporary byte array dies with this
    // statement, so the text has to be copied with qstrdup.
    return qstrdup(QStringLiteral("Pievienot=%1 Dzēst=%2 Apstiprināt=%3 Atcelt=%4")
                       .arg(b.add)
                       .arg(b.remove)
                       .arg(b.confirm)
                       .arg(b.cancel)
                       .toUtf8()
                       .constData());
}

// Answers from the script, but first takes the focus into a window of its
// own, as a real question box does; notes the record's state at that moment.
class FocusTakingDialogs : public widgets::ScriptedDialogs
{
public:
    // Not owned. Must be set before the first question, as confirm dereferences it without a
    // check.
    engine::Dataset *watched = nullptr;
    // Gets one entry for each question, in the order asked.
    QList<State> statesWhenAsked;

    // The state is read after the box has taken the focus. Had the loss of focus dropped the
    // record, the entry would be Browse instead of Insert. The box lives only until the scripted
    // answer is returned.
    widgets::Answer confirm(QWidget *parent, const QString &text) override
    {
        QLineEdit box;
        box.show();
        QApplication::setActiveWindow(&box);
        box.setFocus();
        statesWhenAsked << watched->state();
        return ScriptedDialogs::confirm(parent, text);
    }
};

} // namespace

class TestEditors : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::TestBackend> m_backend;
    // Questions, errors and notices add up over a test, so a later size check in the same test
    // includes what came earlier. The tests compare absolute sizes and so rely on empty lists at
    // the start of each test or data row.
    std::unique_ptr<widgets::ScriptedDialogs> m_dialogs;



    static widgets::DbGrid *gridOf(QWidget *window)
    {
        return window->findChild<widgets::DbGrid *>();
    }

    // Looks the column up by field name, since the header may show another title, as in the
    // readers' grid. Columns without a field are skipped, and -1 means that no column matches.
    static int column(widgets::DbGrid *grid, const QString &field)
    {
        for (int c = 0; c < grid->model()->columnCount(); ++c) {
            if (grid->columnField(c) && grid->columnField(c)->name() == field)
                return c;
        }
        return -1;
    }

    // Types a value into a cell of the current row, as the grid's editor would.
    static bool typeInto(widgets::DbGrid *grid, const QString &field, const QVariant &value)
    {
        // Writes to the grid's current row, so the wanted record must be current first. After a
        // click on BtnPievienot that is the new record.
        const QModelIndex cell = grid->model()->index(grid->currentIndex().row(), column(grid, field));
        return grid->model()->setData(cell, value, Qt::EditRole);
    }

    // Waits until the window is active before giving the grid the focus, because a widget in an
    // inactive window does not report hasFocus. Tests about keys or focus start here, while the
    // others can work on a hidden window.
    static void showAndFocus(QWidget *window)
    {
        window->show();
        QApplication::setActiveWindow(window);
        QVERIFY(QTest::qWaitForWindowActive(window));
        gridOf(window)->setFocus();
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_backend = testsupport::startProgramRegistry();
    }

    // Seeds the tables through the backend before startScripted. Author 1 wrote book 1 and author
    // 2 wrote book 2. The delete test depends on that link, and the closing and typing tests
    // depend on the counts.
    void init()
    {
        testsupport::emptyRegistry(*m_backend);
        m_backend->exec(QStringLiteral("INSERT INTO autori VALUES (1, 'Bērziņš', 'Jānis'), (2, 'Ozoliņa', 'Anna')"));
        m_backend->exec(QStringLiteral("INSERT INTO gramatas VALUES (1, 'Dzejoļi', 1990, 1, TRUE), (2, 'Stāsti', 2001, 2, FALSE)"));
        m_backend->exec(QStringLiteral("INSERT INTO personas VALUES (1, 'Kalniņš', 'Andris', 'Rīga, Brīvības iela 1', '67000000')"));
        QVERIFY(testsupport::startScripted(m_dialogs));
    }

    // Qt Test runs this after a failed test too, so a test that returns early with a record still
    // open needs no tidying of its own here.
    void cleanup()
    {
        testsupport::stopScripted(m_dialogs);
    }

    void cleanupTestCase()
    {
        m_backend.reset();
    }

    void windowsAsDesigned()
    {
        struct Expect
        {
            QWidget *window;
            const char *caption;
            const char *grid;
            QStringList titles;
        };
        // The grid of the readers' window is also named dbgGramatas, so a grid has to be looked up
        // inside its own window.
        const QList<Expect> expected = {
            {fAutori, "Autori", "dbgAutori", {"autors_id", "uzvards", "vards"}},
            {fGramatas, "Grāmatas", "dbgGramatas", {"gramata_id", "nosaukums", "Autors", "izdosanas_dat"}},
            {fPersonas, "Personas", "dbgGramatas", {"Kods", "Uzvārds", "Vārds", "Adrese", "Tālruņa nr"}},
        };
        for (const Expect &e : expected) {
            // Captions hold Latvian letters and are decoded as UTF-8, while the object names are
            // plain ASCII and can go through fromLatin1.
            QCOMPARE(e.window->windowTitle(), QString::fromUtf8(e.caption));
            auto *grid = e.window->findChild<widgets::DbGrid *>(QString::fromLatin1(e.grid));
            QVERIFY(grid);
            QStringList titles;
            for (int c = 0; c < grid->model()->columnCount(); ++c)
                titles << grid->model()->headerData(c, Qt::Horizontal).toString();
            QCOMPARE(titles, e.titles);
            QCOMPARE(buttonsOf(e.window), kBrowse);
            QCOMPARE(button(e.window, "BtnApstip")->toolTip(), QStringLiteral("Apstiprināt"));
            QCOMPARE(button(e.window, "BtnDzest")->geometry(), QRect(112, 10, 97, 29));
            // Shown only for the screenshot and hidden again, so no window stays open into the
            // next round.
            e.window->show();
            testsupport::saveScreenshot(e.window, e.window->objectName());
            e.window->hide();
        }
        QVERIFY(button(fAutori, "bFind"));
        QVERIFY(!button(fGramatas, "bFind"));
        QVERIFY(fGramatas->findChild<QAction *>("Autori1"));
    }

    // Takes the authors table through insert, cancel, edit, store, close and reopen, and compares
    // the buttons after each change.
    void buttonsFollowTheState()
    {
        QCOMPARE(buttonsOf(fAutori), kBrowse);
        button(fAutori, "BtnPievienot")->click();
        QCOMPARE(DM->tAutori->state(), State::Insert);
        QCOMPARE(buttonsOf(fAutori), kEditing);
        button(fAutori, "BtnAtcelt")->click();
        QCOMPARE(buttonsOf(fAutori), kBrowse);
        // Typing into a cell is enough to move the table from Browse to Edit, with no button
        // pressed.
        QVERIFY(typeInto(gridOf(fAutori), "vards", QStringLiteral("Jānis Pēteris")));
        QCOMPARE(DM->tAutori->state(), State::Edit);
        QCOMPARE(buttonsOf(fAutori), kEditing);
        button(fAutori, "BtnApstip")->click();
        QCOMPARE(buttonsOf(fAutori), kBrowse);
        // Asks the database instead of the dataset, so that the check proves the value was stored
        // and not merely kept in memory.
        QCOMPARE(m_backend->value("SELECT vards FROM autori WHERE autors_id = 1").toString(), QStringLiteral("Jānis Pēteris"));
        DM->tAutori->close();
        QCOMPARE(buttonsOf(fAutori), (Buttons{false, false, false, false}));
        DM->tAutori->open();
        QCOMPARE(buttonsOf(fAutori), kBrowse);
        // The readers' window watches the data module's own source.
        DM->tPersonas->append();
        QCOMPARE(buttonsOf(fPersonas), kEditing);
        DM->tPersonas->cancel();
    }

    void addStoreDiscardDelete()
    {
        button(fGramatas, "BtnPievienot")->click();
        auto *grid = gridOf(fGramatas);
        // The key and the present flag are there before anything is typed.
        QCOMPARE(grid->model()->index(grid->currentIndex().row(), column(grid, "gramata_id")).data().toInt(), 3);
        QCOMPARE(DM->tGramatas->fieldByName("irUzvietas")->value().toBool(), true);
        QCOMPARE(grid->model()->index(grid->currentIndex().row(), column(grid, "Autors")).data().toString(), QString());
        QVERIFY(typeInto(grid, "nosaukums", QStringLiteral("Jauna grāmata")));
        QVERIFY(typeInto(grid, "izdosanas_dat", QStringLiteral("2024")));
        // Stores the book without an author: only the title and the year were typed, and an empty
        // author is accepted.
        button(fGramatas, "BtnApstip")->click();
        QCOMPARE(m_backend->value("SELECT nosaukums FROM gramatas WHERE gramata_id = 3").toString(), QStringLiteral("Jauna grāmata"));

        button(fGramatas, "BtnPievienot")->click();
        QVERIFY(typeInto(grid, "nosaukums", QStringLiteral("Atmesta")));
        button(fGramatas, "BtnAtcelt")->click();
        // Two seeded books plus the one stored above make 3. The cancelled one must not add a
        // fourth.
        QCOMPARE(m_backend->value("SELECT count(*) FROM gramatas").toInt(), 3);

        QVERIFY(DM->tGramatas->locate("gramata_id", 2));
        button(fGramatas, "BtnDzest")->click(); // no question
        // The delete button removes the book without asking, unlike Ctrl+Delete in the authors
        // grid, which gridDeleteKeyAsksFirst covers.
        QVERIFY(m_dialogs->questions.isEmpty());
        QCOMPARE(m_backend->value("SELECT count(*) FROM gramatas WHERE gramata_id = 2").toInt(), 0);
        QVERIFY(m_dialogs->errors.isEmpty());
    }

    // Two kinds of refusal: with refusedAtOnce the cell rejects the value while it is typed,
    // otherwise the value gets into the record and the store fails.
    void badInputKeepsTheRecord_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("refusedAtOnce");
        QTest::newRow("text in the year") << "izdosanas_dat" << QVariant(QStringLiteral("divtūkstoši")) << true;
        QTest::newRow("key already taken") << "gramata_id" << QVariant(QStringLiteral("1")) << false;
        // 51 letters, one more than the limit of 50.
        QTest::newRow("title over 50") << "nosaukums" << QVariant(QString(51, QChar(u'ā'))) << true;
    }

    void badInputKeepsTheRecord()
    {
        QFETCH(QString, field);
        QFETCH(QVariant, value);
        QFETCH(bool, refusedAtOnce);
        auto *grid = gridOf(fGramatas);
        button(fGramatas, "BtnPievienot")->click();
        QVERIFY(typeInto(grid, "nosaukums", QStringLiteral("Derīgs")));
        // The result is not checked, because some rows expect the value to be refused and one
        // expects it to be taken.
        typeInto(grid, field, value);
        if (refusedAtOnce) {
            QCOMPARE(m_dialogs->errors.size(), 1);
            QVERIFY(m_dialogs->errors.first().contains(field));
            // In the title row this is the very field typed into, so the old text shows that the
            // long title was refused whole and not cut to fit.
            QCOMPARE(DM->tGramatas->fieldByName("nosaukums")->asString(), QStringLiteral("Derīgs"));
        }
        button(fGramatas, "BtnApstip")->click();
        // Still one error in either case: a value refused at once adds no second error on storing,
        // and a taken key raises its first error only now.
        QCOMPARE(m_dialogs->errors.size(), 1);
        if (refusedAtOnce) { // the good values store, the bad one never reached the record
            QCOMPARE(DM->tGramatas->state(), State::Browse);
            QCOMPARE(m_backend->value("SELECT count(*) FROM gramatas").toInt(), 3);
        } else {
            // A failed store keeps the new record open with what was typed, and book 1, which owns
            // the key, is unchanged. The record then has to be cancelled by hand.
            QCOMPARE(DM->tGramatas->state(), State::Insert);
            QCOMPARE(DM->tGramatas->fieldByName("nosaukums")->asString(), QStringLiteral("Derīgs"));
            QCOMPARE(m_backend->value("SELECT nosaukums FROM gramatas WHERE gramata_id = 1").toString(), QStringLiteral("Dzejoļi"));
            button(fGramatas, "BtnAtcelt")->click();
        }
    }

    // A new book starts with the flag set, so it is cleared on purpose to make the store fail. The
    // record must stay in Insert.
    void requiredFlagAndEmptyTable()
    {
        button(fGramatas, "BtnPievienot")->click();
        DM->tGramatas->fieldByName("irUzvietas")->clear();
        button(fGramatas, "BtnApstip")->click();
        QCOMPARE(m_dialogs->errors.size(), 1);
        QCOMPARE(DM->tGramatas->state(), State::Insert);
        button(fGramatas, "BtnAtcelt")->click();

        m_backend->exec(QStringLiteral("DELETE FROM personas"));
        // The reader was deleted behind the dataset's back, so the dataset must be reread before
        // it knows it is empty.
        DM->tPersonas->refresh();
        button(fPersonas, "BtnDzest")->click();
        // Counts the error from the missing flag as well: the delete on an empty table adds the
        // second one and leaves the table in Browse.
        QCOMPARE(m_dialogs->errors.size(), 2);
        QCOMPARE(DM->tPersonas->state(), State::Browse);
    }

    // The authors column is the expected row count after closing: 2 seeded, and 3 only when the
    // new one was stored.
    void closeGuard_data()
    {
        QTest::addColumn<widgets::Answer>("answer");
        QTest::addColumn<bool>("duplicate");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<int>("authors");
        QTest::newRow("yes stores") << widgets::Answer::Yes << false << true << 3;
        QTest::newRow("no discards") << widgets::Answer::No << false << true << 2;
        QTest::newRow("cancel stays") << widgets::Answer::Cancel << false << false << 2;
        QTest::newRow("failing store stays") << widgets::Answer::Yes << true << false << 2;
    }

    // Closes the window on a new author with a typed surname. For the duplicate row key 2 is
    // typed, which is already taken, so a Yes leads to a failed store, one error and a window that
    // stays open.
    void closeGuard()
    {
        QFETCH(widgets::Answer, answer);
        QFETCH(bool, duplicate);
        QFETCH(bool, closes);
        QFETCH(int, authors);
        fAutori->show();
        button(fAutori, "BtnPievienot")->click();
        if (duplicate)
            QVERIFY(typeInto(gridOf(fAutori), "autors_id", 2));
        QVERIFY(typeInto(gridOf(fAutori), "uzvards", QStringLiteral("Zālīte")));
        m_dialogs->answers = {answer};
        fAutori->close();
        QCOMPARE(m_dialogs->questions, QStringList{QStringLiteral("Vai saglabāt izmaiņas ?")});
        QCOMPARE(fAutori->isVisible(), !closes);
        QCOMPARE(m_backend->value("SELECT count(*) FROM autori").toInt(), authors);
        QCOMPARE(m_dialogs->errors.size(), duplicate ? 1 : 0);
        if (!closes)
            QCOMPARE(DM->tAutori->state(), State::Insert);
    }

    // A new record nobody typed into is dropped as soon as the focus leaves the grid, so BtnApstip
    // finds nothing to store: the count stays 2 and no question is asked.
    void untouchedNewRecordLeavesWithTheFocus()
    {
        showAndFocus(fAutori);
        // A simulated mouse click moves the focus as a real one does. Calling click() would leave
        // it where it was, and the record would not be dropped.
        QTest::mouseClick(button(fAutori, "BtnPievienot"), Qt::LeftButton);
        QCOMPARE(DM->tAutori->state(), State::Insert);
        QVERIFY(gridOf(fAutori)->hasFocus());
        QTest::mouseClick(button(fAutori, "BtnApstip"), Qt::LeftButton);
        QCOMPARE(DM->tAutori->state(), State::Browse);
        QCOMPARE(m_backend->value("SELECT count(*) FROM autori").toInt(), 2);
        QVERIFY(m_dialogs->questions.isEmpty());

        // The close box does not move the focus: the record stays and the question comes.
        QTest::mouseClick(button(fAutori, "BtnPievienot"), Qt::LeftButton);
        m_dialogs->answers = {widgets::Answer::Cancel};
        fAutori->close();
        QCOMPARE(m_dialogs->questions.size(), 1);
        QCOMPARE(DM->tAutori->state(), State::Insert);
        DM->tAutori->cancel();
    }

    // The close box on a new record nobody typed into: the question's own box
    // takes the focus, and the record must still be there for each answer.
    void closingAnUntouchedNewRecord_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<widgets::Answer>("answer");
        QTest::addColumn<bool>("closes");
        // A difference and not a total, because the seeds differ: two authors but one reader.
        QTest::addColumn<int>("added");
        // Two windows with three answers each give six rows, and the window's name in the row
        // title tells them apart.
        for (const char *window : {"fAutori", "fPersonas"}) {
            QTest::addRow("%s: yes stores", window) << window << widgets::Answer::Yes << true << 1;
            QTest::addRow("%s: no discards", window) << window << widgets::Answer::No << true << 0;
            QTest::addRow("%s: cancel stays", window) << window << widgets::Answer::Cancel << false << 0;
        }
    }

    void closingAnUntouchedNewRecord()
    {
        QFETCH(QString, window);
        QFETCH(widgets::Answer, answer);
        QFETCH(bool, closes);
        QFETCH(int, added);
        // The two windows are of different classes, so one side is cast to the common base to give
        // the conditional expression a type.
        QMainWindow *editor = window == u"fAutori" ? static_cast<QMainWindow *>(fAutori) : fPersonas;
        engine::Dataset *table = window == u"fAutori" ? static_cast<engine::Dataset *>(DM->tAutori) : DM->tPersonas;
        const QString count = window == u"fAutori" ? QStringLiteral("SELECT count(*) FROM autori")
                                                   : QStringLiteral("SELECT count(*) FROM personas");
        const int before = m_backend->value(count).toInt();
        // Declared before boxes, so it runs after boxes is destroyed and puts the test's own
        // dialogs back last. It also runs when a failed check returns early.
        const auto restore = qScopeGuard([this] { widgets::setDialogs(m_dialogs.get()); });
        FocusTakingDialogs boxes;
        boxes.watched = table;
        boxes.answers = {answer};
        showAndFocus(editor);
        QTest::mouseClick(button(editor, "BtnPievienot"), Qt::LeftButton);
        QVERIFY(gridOf(editor)->hasFocus());
        editor->close();
        QCOMPARE(boxes.questions, QStringList{QStringLiteral("Vai saglabāt izmaiņas ?")});
        // Must still be Insert even though the question's box already holds the focus, although
        // leaving the grid for a button drops such a record.
        QCOMPARE(boxes.statesWhenAsked, QList<State>{State::Insert});
        QCOMPARE(editor->isVisible(), !closes);
        QCOMPARE(m_backend->value(count).toInt(), before + added);
        QCOMPARE(table->state(), closes ? State::Browse : State::Insert);
        if (!closes)
            table->cancel();
    }

    // Qt reports the main Return key and the keypad Enter as different keys, so each is tried
    // once: Return on the add button, Enter on the cancel button.
    void enterPressesTheFocusedButton()
    {
        showAndFocus(fAutori);
        button(fAutori, "BtnPievienot")->setFocus();
        QTest::keyClick(button(fAutori, "BtnPievienot"), Qt::Key_Return);
        QCOMPARE(DM->tAutori->state(), State::Insert);
        button(fAutori, "BtnAtcelt")->setFocus();
        QTest::keyClick(button(fAutori, "BtnAtcelt"), Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(DM->tAutori->state(), State::Browse);
    }

    // The Autors cell of a new book, typed into as a librarian types.
    void typingAnAuthor_data()
    {
        // The author column holds the key expected in the book: 1 is Bērziņš from the seeds, 3 is
        // Blaumanis, whom the test adds. An invalid value means that no author matches.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QVariant>("author");
        QTest::newRow("Bl: every letter counts") << "Bl" << QVariant(3);
        QTest::newRow("bl: case folded") << "bl" << QVariant(3);
        // Both Bērziņš and Blaumanis begin with B and the first one wins. The row Bl therefore
        // reaches 3 only if the second letter is added to the first.
        QTest::newRow("B: the first of several") << "B" << QVariant(1);
        QTest::newRow("bē: Latvian letters folded") << "BĒ" << QVariant(1);
        QTest::newRow("Xy: none, and the book stays") << "Xy" << QVariant();
    }

    void typingAnAuthor()
    {
        QFETCH(QString, typed);
        QFETCH(QVariant, author);
        m_backend->exec(QStringLiteral("INSERT INTO autori VALUES (3, 'Blaumanis', 'Rūdolfs')"));
        // The author was inserted directly into the database, so the query behind the lookup has
        // to be reread before he can be found.
        DM->qAutors->refresh();
        showAndFocus(fGramatas);
        auto *grid = gridOf(fGramatas);
        QTest::mouseClick(button(fGramatas, "BtnPievienot"), Qt::LeftButton);
        // Moves to the Autors column but keeps the row, which is that of the new book.
        grid->setCurrentIndex(grid->model()->index(grid->currentIndex().row(), column(grid, "Autors")));
        // This overload takes a single char, so each typed text in the table must begin with a
        // Latin-1 letter. The rest go as key events carrying their text.
        QTest::keyClick(grid, typed.at(0).toLatin1()); // the first key opens the editor
        auto *editor = grid->findChild<QComboBox *>("lookupEditor");
        QVERIFY(editor);
        for (const QChar c : typed.mid(1)) {
            // what a keyboard sends for a letter beyond Latin-1
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(editor, &press);
        }
        const bool accepted = author.isValid();
        // Red text marks input that matches no author, already before Return is pressed.
        QCOMPARE(editor->lineEdit()->palette().color(QPalette::Text) == Qt::red, !accepted);
        QTest::keyClick(editor, Qt::Key_Return);
        // Lets anything the Return key has queued run before the record is read.
        QCoreApplication::processEvents();
        QCOMPARE(m_dialogs->errors.size(), accepted ? 0 : 1);
        QCOMPARE(DM->tGramatas->fieldByName("autors_fk")->value(), author.isValid() ? QVariant(author.toLongLong()) : QVariant());
        QTest::mouseClick(button(fGramatas, "BtnApstip"), Qt::LeftButton);
        // Three books in every row: when no author matches, the book is still stored, only without
        // an author.
        QCOMPARE(m_backend->value("SELECT count(*) FROM gramatas").toInt(), 3);
        if (accepted)
            QCOMPARE(m_backend->value("SELECT autors_fk FROM gramatas WHERE gramata_id = 3").toInt(), author.toInt());
    }

    // A stored record's code is named by its loans and labels: read-only in
    // the grid; a new record's code may be typed.
    void storedCodeIsReadOnly()
    {
        showAndFocus(fPersonas);
        QAbstractItemModel *model = gridOf(fPersonas)->model();
        const auto editable = [model](int row, int column) {
            return bool(model->flags(model->index(row, column)) & Qt::ItemIsEditable);
        };
        // Row 0 is the stored reader and column 0 the code. Whether the code can be typed depends
        // on the row and not on the column alone.
        QVERIFY(!editable(0, 0));
        QVERIFY(editable(0, 1));
        button(fPersonas, "BtnPievienot")->click(); // after the one stored reader
        // recNo counts from 0, so 1 is the second record.
        QCOMPARE(DM->tPersonas->recNo(), 1);
        QVERIFY(editable(1, 0));
        QVERIFY(!editable(0, 0));
        button(fPersonas, "BtnAtcelt")->click();
        QVERIFY(!editable(0, 0));
    }

    void gridDeleteKeyAsksFirst()
    {
        showAndFocus(fAutori);
        QVERIFY(DM->tAutori->locate("autors_id", 2));
        // The first key press uses No and deletes nothing. The second uses Yes, but the deletion
        // is then refused because book 2 still names author 2.
        m_dialogs->answers = {widgets::Answer::No, widgets::Answer::Yes};
        QTest::keyClick(gridOf(fAutori), Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(m_backend->value("SELECT count(*) FROM autori").toInt(), 2);
        QTest::keyClick(gridOf(fAutori), Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(m_dialogs->questions.size(), 2);
        // her book keeps her: told how many, nothing deleted
        QCOMPARE(m_dialogs->errors.size(), 1);
        QVERIFY2(m_dialogs->errors[0].contains(QStringLiteral("Autoru «Ozoliņa Anna» (kods 2) nevar izdzēst: reģistrā ir 1 viņa grāmata")),
                 qPrintable(m_dialogs->errors[0]));
        QCOMPARE(m_backend->value("SELECT count(*) FROM autori WHERE autors_id = 2").toInt(), 1);
        // Hands the book to author 1, so nothing names author 2 any more and the third attempt can
        // succeed.
        m_backend->exec(QStringLiteral("UPDATE gramatas SET autors_fk = 1 WHERE autors_fk = 2"));
        m_dialogs->answers = {widgets::Answer::Yes};
        QTest::keyClick(gridOf(fAutori), Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(m_backend->value("SELECT count(*) FROM autori WHERE autors_id = 2").toInt(), 0);
        // Deleting an author also leaves a row with the same key in autori_dzestie.
        QCOMPARE(m_backend->value("SELECT count(*) FROM autori_dzestie WHERE autors_id = 2").toInt(), 1);
    }

    void authorDropDownSetsTheKey()
    {
        // A new author is offered at once, without reopening the books window.
        button(fAutori, "BtnPievienot")->click();
        QVERIFY(typeInto(gridOf(fAutori), "uzvards", QStringLiteral("Ūdre")));
        QVERIFY(typeInto(gridOf(fAutori), "vards", QStringLiteral("Ēva")));
        button(fAutori, "BtnApstip")->click();

        showAndFocus(fGramatas);
        auto *grid = gridOf(fGramatas);
        QVERIFY(DM->tGramatas->locate("gramata_id", 1));
        const QModelIndex cell = grid->model()->index(grid->currentIndex().row(), column(grid, "Autors"));
        grid->setCurrentIndex(cell);
        grid->edit(cell);
        auto *combo = grid->findChild<QComboBox *>();
        QVERIFY(combo);
        // The list joins surname and first name without a space.
        const int choice = combo->findText(QStringLiteral("ŪdreĒva"));
        QVERIFY(choice >= 0);
        combo->setCurrentIndex(choice);
        // setCurrentIndex from code does not emit activated, so the signal is sent by hand, as if
        // the user had picked the entry.
        Q_EMIT combo->activated(choice);
        // The new author follows keys 1 and 2, so the book must now hold 3.
        QCOMPARE(DM->tGramatas->fieldByName("autors_fk")->value().toInt(), 3);
        button(fGramatas, "BtnApstip")->click();
        QCOMPARE(m_backend->value("SELECT autors_fk FROM gramatas WHERE gramata_id = 1").toInt(), 3);
    }

    void booksMenuShowsTheAuthors()
    {
        fGramatas->findChild<QAction *>("Autori1")->trigger();
        QVERIFY(fAutori->isVisible());
        fGramatas->show();
        fGramatas->findChild<QAction *>("Beigt1")->trigger();
        QVERIFY(!fGramatas->isVisible());
    }

    // The line under the grid: the current book's hold and queue, also after
    // another desk's return put the book on the hold shelf.
    void reservationStateFollowsTheBook()
    {
        addReservationFixture();
        const QDateTime now = QDateTime::currentDateTime();
        // Reader 2 waits for copy 1 alone, reader 3 for any copy of the work. Book 1 therefore
        // counts two readers and book 3, the other copy, only one.
        reservations::place(*DM->db, 2, 1, false, now);
        reservations::place(*DM->db, 3, 1, true, now);
        auto *line = fGramatas->findChild<QLabel *>("LblRezervacija");
        QVERIFY(line);
        fGramatas->show();
        QVERIFY(DM->tGramatas->locate("gramata_id", 1));
        // The line may change a little later than the record does, so the check is repeated until
        // the text fits or the time runs out.
        QTRY_COMPARE(line->text(), QStringLiteral("gaida 2 lasītāji"));
        QVERIFY(DM->tGramatas->locate("gramata_id", 2));
        QTRY_COMPARE(line->text(), QString());
        QVERIFY(DM->tGramatas->locate("gramata_id", 3)); // the other copy: only the work's reader waits
        QTRY_COMPARE(line->text(), QStringLiteral("gaida 1 lasītājs"));

        QVERIFY(DM->tGramatas->locate("gramata_id", 1));
        // Marks the loan of book 1 as returned directly in the database. The dataset is not moved
        // or refreshed afterwards, so the window has to notice the change by itself.
        m_backend->exec(QStringLiteral("UPDATE uzskaite SET nodosanas_dat = '%1' WHERE gramata_fk = 1")
                            .arg(now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))));
        const auto hold = reservations::holdOf(*DM->db, 1);
        QVERIFY(hold);
        // The returned copy is held for reader 2, which leaves reader 3 as the one still waiting.
        // The expected text is built with heldText, so the next check pins the reader's name and
        // the opening words literally.
        QTRY_COMPARE(line->text(), reservations::heldText(*hold) + QStringLiteral("; pēc tam gaida 1 lasītājs"));
        QVERIFY(line->text().startsWith(QStringLiteral("rezervēta Ozola Ilze līdz ")));
        testsupport::saveScreenshot(fGramatas, QStringLiteral("gramatas-rezervacija"));
        fGramatas->close();
    }

    // Books 1 and 3 are copies of one work and book 2 stands alone, so the answers differ in
    // meaning. For book 2, Yes reserves and No gives up; for book 1, Yes means any copy, No means
    // this copy, and Cancel gives up.
    void reserveFromTheBooksWindow_data()
    {
        QTest::addColumn<qlonglong>("reader");
        QTest::addColumn<qlonglong>("book");
        QTest::addColumn<QList<widgets::Answer>>("answers");
        QTest::addColumn<QVariant>("stored"); // the reservation's book; null: any copy; invalid: none
        QTest::addColumn<bool>("refused");
        using A = widgets::Answer;
        const QVariant none;
        QTest::newRow("one copy, yes") << 2LL << 2LL << QList<A>{A::Yes} << QVariant(2) << false;
        QTest::newRow("one copy, no") << 2LL << 2LL << QList<A>{A::No} << none << false;
        QTest::newRow("several copies, no: this copy") << 2LL << 1LL << QList<A>{A::No} << QVariant(1) << false;
        QTest::newRow("several copies, yes: any copy")
            << 2LL << 1LL << QList<A>{A::Yes} << QVariant(QMetaType(QMetaType::LongLong)) << false;
        QTest::newRow("several copies, cancel") << 2LL << 1LL << QList<A>{A::Cancel} << none << false;
        // Reader 1 already has book 1 on loan, so the question is asked first and the reservation
        // is then refused with an error.
        QTest::newRow("the reader has it") << 1LL << 1LL << QList<A>{A::No} << none << true;
    }

    void reserveFromTheBooksWindow()
    {
        QFETCH(qlonglong, reader);
        QFETCH(qlonglong, book);
        QFETCH(QList<widgets::Answer>, answers);
        QFETCH(QVariant, stored);
        QFETCH(bool, refused);
        addReservationFixture();
        const auto chooser = fGramatas->chooseReader;
        // The window's own chooser is put back even when a check fails. The replacement below
        // refers to this row's reader and must not outlive it.
        const auto restore = qScopeGuard([&] { fGramatas->chooseReader = chooser; });
        fGramatas->chooseReader = [reader] { return reader; };
        QVERIFY(DM->tGramatas->locate("gramata_id", book));
        m_dialogs->answers = answers;
        fGramatas->findChild<QAction *>("Rezervet1")->trigger();

        QCOMPARE(m_dialogs->questions.size(), 1);
        QCOMPARE(m_dialogs->errors.size(), refused ? 1 : 0);
        // A notice appears exactly when a reservation was stored.
        QCOMPARE(m_dialogs->notices.size(), stored.isValid() ? 1 : 0);
        const QVariant count = m_backend->value(QStringLiteral("SELECT COUNT(*) FROM rezervacijas"));
        QCOMPARE(count.toInt(), stored.isValid() ? 1 : 0);
        if (stored.isValid()) {
            const QVariant got = m_backend->value(QStringLiteral("SELECT gramata_fk FROM rezervacijas"));
            // A valid but null value stands for any copy, so null is compared first and the number
            // only when there is one.
            QCOMPARE(got.isNull(), stored.isNull());
            if (!stored.isNull())
                QCOMPARE(got.toLongLong(), stored.toLongLong());
            QCOMPARE(m_backend->value(QStringLiteral("SELECT persona_fk FROM rezervacijas")).toLongLong(), reader);
        }
        if (refused)
            QVERIFY2(m_dialogs->errors.first().contains(QStringLiteral("jau ir izsniegta")),
                     qPrintable(m_dialogs->errors.first()));
    }

private:
    // Two copies of one work (1, 3), both lent to reader 1; two more readers.
    void addReservationFixture()
    {
        m_backend->exec(QStringLiteral("INSERT INTO gramatas VALUES (3, 'Dzejoļi', 1990, 1, TRUE)"));
        m_backend->exec(QStringLiteral("INSERT INTO personas VALUES (2, 'Ozola', 'Ilze', NULL, NULL), "
                                       "(3, 'Bērziņa', 'Anna', NULL, NULL)"));
        // The loans leave nodosanas_dat unset, so both copies count as still out. Setting that
        // date is how a test returns one.
        m_backend->exec(QStringLiteral("INSERT INTO uzskaite (persona_fk, gramata_fk, izdosanas_dat, pagarinats) VALUES "
                                       "(1, 1, '2026-05-01 09:00:00.000', 0), (1, 3, '2026-05-01 09:00:00.000', 0)"));
        // The new book went in through the backend, so the dataset needs rereading before locate
        // can find it.
        DM->tGramatas->refresh();
    }
};

QTEST_MAIN(TestEditors)
#include "tst_editors.moc"
