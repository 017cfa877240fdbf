/*
 * Drives the book search window through its own widgets and checks what its panels, its query
 * texts and the scripted dialogs hold afterwards. One database backend serves the whole run, while
 * init() refills it with the same authors and books and builds the data module and the window anew
 * for each test. The helpers reach the window through the global fMekGram, so they work only
 * between init() and cleanup(). A typical test fills the three fields, presses the search button
 * and compares the titles on the panels with those the seeded rows should give.
 */
#include "data/datumodulis.h"
#include "data/schema.h"
#include "engine/engine.h"
#include "lending/mekgram.h"
#include "tests/support/registry.h"
#include "tests/support/screenshot.h"
#include "tests/support/widgetparts.h"
#include "widgets/dbctrlgrid.h"
#include "widgets/dialogs.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace engine;

// QTest runs the private slots as tests and takes the rows of a test from the slot of the same
// name with _data; the static helpers stand outside that section so that they are not run.
class TestMekGram : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::TestBackend> m_backend;
    std::unique_ptr<widgets::ScriptedDialogs> m_dialogs;


    // Looks the widget up at each call instead of keeping a pointer, since the window is a new
    // object in each test.
    template <typename T = QWidget>
    static T *part(const char *name) { return testsupport::part<T>(fMekGram, name); }

    static widgets::DbCtrlGrid *grid() { return part<widgets::DbCtrlGrid>("DBCtrlGrid1"); }

    // Titles on the panels, top to bottom, blank panels left out.
    static QStringList shownTitles()
    {
        QStringList titles;
        // The grid has ten panels, as windowAsDesigned() checks, so at most ten titles come back;
        // six found books leave four panels blank.
        for (int i = 0; i < grid()->rowCount(); ++i) {
            const QString title = grid()->panel(i)->findChild<QLineEdit *>("DBEdit1")->text();
            if (!title.isEmpty())
                titles << title;
        }
        return titles;
    }

    // Sets all three fields, the empty ones too, so no text of an earlier search stays behind. The
    // test slot search() without arguments calls this overload for its rows.
    static void search(const QString &uzvards, const QString &vards, const QString &nosaukums)
    {
        part<QLineEdit>("eUzvards")->setText(uzvards);
        part<QLineEdit>("eVards")->setText(vards);
        part<QLineEdit>("eNosaukums")->setText(nosaukums);
        QTest::mouseClick(part<QPushButton>("Button1"), Qt::LeftButton);
    }

    // Needed where a test reads the focus or waits for what activation does:
    // QApplication::focusWidget() is null while no window of the program is active.
    static void activate()
    {
        fMekGram->show();
        QVERIFY(QTest::qWaitForWindowExposed(fMekGram));
        fMekGram->activateWindow();
        QApplication::setActiveWindow(fMekGram);
        QVERIFY(QTest::qWaitForWindowActive(fMekGram));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The substitute supplies the letters and their widths, while font().family() still gives
        // the designed name. It has to be set before the window is made.
        QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"));
        m_backend = testsupport::startRegistry();
        if (!m_backend)
            return;
    }

    void init()
    {
        testsupport::emptyRegistry(*m_backend);
        // Two authors share the first name Jānis, so a search by it must bring books of both; the
        // doubled apostrophe is one apostrophe in the stored surname.
        m_backend->exec(QStringLiteral("INSERT INTO autori VALUES (1, 'Bērziņš', 'Jānis'), (2, 'Ozoliņa', 'Anna'), "
                            "(3, 'O''Brien', 'Jānis')"));
        // Book 6 points to author 99, who does not exist, so a join with the authors drops it:
        // seven books stored, six listed. Other titles carry apostrophes, a percent sign and a
        // common beginning for the LIKE cases.
        m_backend->exec(QStringLiteral("INSERT INTO gramatas VALUES (1, 'Dzejoļi', 1990, 1, TRUE), (2, 'Stāsti', 2001, 2, FALSE), "
                            "(3, 'Ābeļu dārzs', 1985, 1, TRUE), (4, 'Rūķu ''Lielā'' diena', 1999, 3, TRUE), "
                            "(5, '100% patiesība', 2010, 2, TRUE), (6, 'Bez autora', 2000, 99, TRUE), "
                            "(7, 'Dzejoļi bērniem', 1995, 2, TRUE)"));
        // Made before the data module and the window, and released after them in cleanup(), so the
        // scripted dialogs are there for the whole life of both.
        m_dialogs = std::make_unique<widgets::ScriptedDialogs>();
        DM = new TDM;
        fMekGram = new TfMekGram;
    }

    void cleanup()
    {
        // The reverse of the order in init(): the window goes before the data module it works on.
        delete fMekGram;
        fMekGram = nullptr;
        delete DM;
        DM = nullptr;
        m_dialogs.reset();
    }

    void cleanupTestCase()
    {
        m_backend.reset();
    }

    void windowAsDesigned()
    {
        QCOMPARE(fMekGram->objectName(), QStringLiteral("fMekGram"));
        QCOMPARE(fMekGram->windowTitle(), QStringLiteral("Meklēt grāmatu"));
        // Position is compared before activate() shows the window, since a window manager may
        // place a shown window elsewhere.
        QCOMPARE(fMekGram->pos(), QPoint(398, 186));
        QCOMPARE(fMekGram->minimumSize(), QSize(502, 379));
        QCOMPARE(fMekGram->maximumSize(), QSize(502, 379));
        QCOMPARE(fMekGram->font().family(), QStringLiteral("MS Sans Serif"));
        QCOMPARE(fMekGram->font().pointSize(), 8);
        QCOMPARE(part("Panel1")->geometry(), QRect(0, 0, 502, 379));
        QCOMPARE(part("eNosaukums")->geometry(), QRect(192, 88, 121, 21));
        QCOMPARE(part("Button1")->geometry(), QRect(360, 82, 97, 29));
        QVERIFY(!part<QPushButton>("Button1")->icon().isNull());
        QCOMPARE(grid()->geometry(), QRect(10, 160, 471, 200));
        QCOMPARE(grid()->rowCount(), 10);
        // Ten panels of 20 pixels fill the grid's height of 200, so the last one starts at 9 * 20
        // = 180.
        QCOMPARE(grid()->panel(9)->geometry(), QRect(0, 180, 455, 20));
        auto *surname = grid()->panel(0)->findChild<QLineEdit *>("DBEdit2");
        QCOMPARE(surname->geometry(), QRect(216, -1, 121, 21));
        QCOMPARE(surname->maxLength(), 50);
        QVERIFY(surname->isReadOnly());

        // no caption cut short in the font that stands in for the designed one
        for (QLabel *label : fMekGram->findChildren<QLabel *>())
            QVERIFY2(label->sizeHint().width() <= label->width(), qPrintable(label->objectName()));

        activate();
        part("eUzvards")->setFocus();
        QStringList order{QApplication::focusWidget()->objectName()};
        // Five Tab presses from the first field give six names. The grid is a single stop: after
        // it the focus goes to Button2, not into the edits on its panels.
        for (int i = 0; i < 5; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            order << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(order, QStringList({"eUzvards", "eVards", "eNosaukums", "Button1", "DBCtrlGrid1", "Button2"}));
    }

    void formActivateOpensTheTempQuery()
    {
        // A text the window would not set itself, so the comparison below proves that activation
        // replaced it.
        DM->qTemp->setSql({QStringLiteral("SELECT 1")});
        activate();
        QCOMPARE(DM->qTemp->sql(), QStringList{QStringLiteral("SELECT GRAMATA_ID,NOSAUKUMS,UZVARDS FROM GRAMATAS,AUTORI "
                                                              "WHERE AUTORI.AUTORS_ID=GRAMATAS.AUTORS_FK ")});
        QVERIFY(DM->qTemp->isActive());
        // Seven books less the one whose author does not exist.
        QCOMPARE(DM->qTemp->recordCount(), 6);
        QVERIFY(m_dialogs->errors.isEmpty());
    }

    void search_data()
    {
        QTest::addColumn<QString>("uzvards");
        QTest::addColumn<QString>("vards");
        QTest::addColumn<QString>("nosaukums");
        QTest::addColumn<QStringList>("titles");
        const QStringList all = {"Dzejoļi", "Stāsti", "Ābeļu dārzs", "Rūķu 'Lielā' diena", "100% patiesība",
                                 "Dzejoļi bērniem"};
        QTest::newRow("nothing typed lists every book with an author") << "" << "" << "" << all;
        QTest::newRow("exact title") << "" << "" << "Dzejoļi" << QStringList{"Dzejoļi"};
        // LIKE without a wildcard has to match the whole title, so a missing last letter finds
        // nothing.
        QTest::newRow("title one character short finds nothing") << "" << "" << "Dzejoļ" << QStringList{};
        QTest::newRow("typed % is a wildcard") << "" << "" << "Dzejoļi%" << QStringList{"Dzejoļi", "Dzejoļi bērniem"};
        QTest::newRow("typed _ is a wildcard") << "" << "" << "St_sti" << QStringList{"Stāsti"};
        // The conditions narrow together: the pattern fits books 1 and 7, the surname fits books 1
        // and 3, and only book 1 fits both.
        QTest::newRow("title and surname together") << "Bērziņš" << "" << "Dzejoļi%" << QStringList{"Dzejoļi"};
        QTest::newRow("first name") << "" << "Jānis" << "" << QStringList{"Dzejoļi", "Ābeļu dārzs", "Rūķu 'Lielā' diena"};
        QTest::newRow("all three") << "O'Brien" << "Jānis" << "Rūķu%" << QStringList{"Rūķu 'Lielā' diena"};
        QTest::newRow("surname is case-sensitive") << "bērziņš" << "" << "" << QStringList{};
        QTest::newRow("apostrophes in a title") << "" << "" << "Rūķu 'Lielā' diena" << QStringList{"Rūķu 'Lielā' diena"};
        QTest::newRow("a percent sign in a title") << "" << "" << "100% patiesība" << QStringList{"100% patiesība"};
        // Pasted into the statement, this text would close the quotation and make the condition
        // true for each row; as a bound value it is just a title nobody has.
        QTest::newRow("SQL typed as a title") << "" << "" << "' OR '1'='1" << QStringList{};
        QTest::newRow("SQL typed as a surname") << "x' OR 1=1 --" << "" << "" << QStringList{};
        // Three spaces are not treated as an empty field: they become a pattern that no first name
        // matches.
        QTest::newRow("spaces are a condition") << "" << "   " << "" << QStringList{};
        QTest::newRow("the book without an author") << "" << "" << "Bez autora" << QStringList{};
    }

    void search()
    {
        QFETCH(QString, uzvards);
        QFETCH(QString, vards);
        QFETCH(QString, nosaukums);
        QFETCH(QStringList, titles);
        search(uzvards, vards, nosaukums);
        QVERIFY2(m_dialogs->errors.isEmpty(), qPrintable(m_dialogs->errors.join(u'\n')));
        QVERIFY(DM->qGramatasFind->isActive());
        // The search has no ORDER BY, so the database may return rows in any order; both lists are
        // sorted before they are compared.
        QStringList shown = shownTitles();
        shown.sort();
        titles.sort();
        QCOMPARE(shown, titles);

        // the typed texts reach the database only as values
        const QString sql = DM->qGramatasFind->sql().join(u'\n');
        // Blank texts are passed over because an empty string is contained in any text and would
        // fail the check.
        for (const QString &typed : {uzvards, vards, nosaukums})
            if (!typed.trimmed().isEmpty())
                QVERIFY2(!sql.contains(typed), qPrintable(sql));
    }

    void enterInAnyFieldSearches_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("titles");
        QTest::newRow("title") << "eNosaukums" << "Stāsti" << QStringList{"Stāsti"};
        QTest::newRow("surname") << "eUzvards" << "O'Brien" << QStringList{"Rūķu 'Lielā' diena"};
        // Written in sorted order, because the test sorts only the shown titles and not these.
        QTest::newRow("first name") << "eVards" << "Anna" << QStringList{"100% patiesība", "Dzejoļi bērniem", "Stāsti"};
    }

    void enterInAnyFieldSearches()
    {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(QStringList, titles);
        activate();
        auto *edit = part<QLineEdit>(field.toLatin1().constData());
        edit->setFocus();
        edit->setText(typed);
        // Return goes to the edit itself, not to the button, so the search must come from the
        // field's own handling of the key.
        QTest::keyClick(edit, Qt::Key_Return);
        QVERIFY2(m_dialogs->errors.isEmpty(), qPrintable(m_dialogs->errors.join(u'\n')));
        QStringList shown = shownTitles();
        shown.sort();
        QCOMPARE(shown, titles);
    }

    // The statement is three fixed lines plus one condition for each filled field, in the order
    // title, surname, first name, whatever the order of the fields in the window.
    void searchTextAsWritten()
    {
        search("Ozoliņa", "Anna", "Stāsti");
        QCOMPARE(DM->qGramatasFind->sql(), QStringList({"SELECT GRAMATA_ID, NOSAUKUMS, UZVARDS, VARDS",
                                                         "FROM GRAMATAS, AUTORI",
                                                         "WHERE AUTORI.AUTORS_ID = GRAMATAS.AUTORS_FK",
                                                         "AND GRAMATAS.NOSAUKUMS LIKE :nosaukums",
                                                         "AND AUTORI.UZVARDS LIKE :uzvards", "AND AUTORI.VARDS LIKE :vards"}));
        QCOMPARE(shownTitles(), QStringList{"Stāsti"});
        testsupport::saveScreenshot(fMekGram, QStringLiteral("fMekGram"));

        // a search after it narrows no more than its own fields say
        search("", "", "Stāsti");
        // Three fixed lines and the title's condition: the surname and first name of the search
        // before must be gone.
        QCOMPARE(DM->qGramatasFind->sql().size(), 4);
        QCOMPARE(shownTitles(), QStringList{"Stāsti"});
    }

    void failedSearchShowsTheErrorAndLeavesTheListClosed()
    {
        // A search that succeeds first, so that the query is open and the panels are filled; the
        // failing one then has something to close and clear.
        search("", "", "");
        QVERIFY(DM->qGramatasFind->isActive());
        m_backend->exec(QStringLiteral("ALTER TABLE autori RENAME TO autori_x"));
        search("", "", "Dzejoļi");
        // Renamed back before the checks, since a failed QCOMPARE leaves the function at once and
        // the tests after it would find no authors table.
        m_backend->exec(QStringLiteral("ALTER TABLE autori_x RENAME TO autori"));
        QCOMPARE(m_dialogs->errors.size(), 1);
        QVERIFY(!DM->qGramatasFind->isActive());
        QCOMPARE(shownTitles(), QStringList{});
    }

    void button2PutsTheBooksTableOnTheChosenBook()
    {
        QPushButton *button2 = part<QPushButton>("Button2");
        const QVariant before = DM->tGramatas->fieldByName("gramata_id")->value();
        QTest::mouseClick(button2, Qt::LeftButton);
        QCOMPARE(m_dialogs->errors.size(), 1); // no search yet: nothing chosen
        QCOMPARE(DM->tGramatas->fieldByName("gramata_id")->value(), before);

        search("", "", "");
        // The place in the list is also the panel's number, as long as no blank panel stands
        // before the book.
        const int panel = int(shownTitles().indexOf("Stāsti"));
        QVERIFY(panel >= 0);
        // The click lands on an edit inside the panel, so choosing a book must work through the
        // panel's children too.
        QTest::mouseClick(grid()->panel(panel)->findChild<QLineEdit *>("DBEdit3"), Qt::LeftButton);
        QTest::mouseClick(button2, Qt::LeftButton);
        // Still the one error from the click before the search; the second click added none.
        QCOMPARE(m_dialogs->errors.size(), 1);
        QCOMPARE(DM->tGramatas->fieldByName("gramata_id")->value().toInt(), 2);
        QCOMPARE(DM->tGramatas->fieldByName("nosaukums")->value().toString(), QStringLiteral("Stāsti"));
    }

    void manyResultsScroll()
    {
        // Copies the six listed books, giving twelve. The old number added to the title, as in
        // "Dzejoļi 1", keeps the titles distinct, so a panel showing the wrong row cannot pass by
        // having the same text.
        m_backend->exec(QStringLiteral("INSERT INTO gramatas SELECT gramata_id + 100, nosaukums || ' ' || gramata_id, izdosanas_dat, "
                            "autors_fk, irUzvietas FROM gramatas WHERE autors_fk < 99"));
        search("", "", "");
        QCOMPARE(DM->qGramatasFind->recordCount(), 12);
        const Field *title = DM->qGramatasFind->fieldByName("NOSAUKUMS");
        QStringList first;
        for (int row = 0; row < 10; ++row)
            first << DM->qGramatasFind->rowValue(row, title).toString();
        QCOMPARE(shownTitles(), first);

        QScrollBar *bar = grid()->scrollBar();
        // Twelve rows on ten panels leave two steps to scroll; at the end the last panel shows row
        // 11, counted from 0.
        QCOMPARE(bar->maximum(), 2);
        bar->setValue(bar->maximum());
        QCOMPARE(shownTitles().last(), DM->qGramatasFind->rowValue(11, title).toString());

        // the keyboard walks to the last result and back to the top
        grid()->setFocus();
        // More presses than the rows need, so this also checks that the walk stops at the last
        // record.
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(grid(), Qt::Key_PageDown);
        QCOMPARE(DM->qGramatasFind->recNo(), 11);
        QTest::keyClick(grid(), Qt::Key_PageUp);
        QTest::keyClick(grid(), Qt::Key_PageUp);
        QCOMPARE(DM->qGramatasFind->recNo(), 0);
        QCOMPARE(grid()->topRow(), 0);
        QCOMPARE(grid()->currentPanel(), 0);
    }
};

// Supplies main() with the QApplication that widgets need. The moc file is included after it
// because a class with Q_OBJECT in a .cpp needs its generated code in the same unit.
QTEST_MAIN(TestMekGram)
#include "tst_mekgram.moc"
