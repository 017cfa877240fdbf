/*
 * Drives the reader search dialog fMekPers and the lending window fUzskaite through their widgets
 * and checks the tables behind them. Text entered in the dialog filters DM->tPersLook, while the
 * lending window shows DM->tPersonas; closing the dialog moves the second table to the reader
 * current in the first. Several tests therefore act on one table and read the key from the other.
 * init() puts the same seven readers into the registry before each test, and messages that the
 * program would show are collected in m_dialogs->errors.
 */
#include "data/datumodulis.h"
#include "data/schema.h"
#include "editors/autori.h"
#include "editors/gramatas.h"
#include "editors/personas.h"
#include "engine/engine.h"
#include "lending/mekpers.h"
#include "lending/uzskaite.h"
#include "shell/windows.h"
#include "shell/startup.h"
#include "tests/support/program.h"
#include "tests/support/registry.h"
#include "tests/support/screenshot.h"
#include "tests/support/widgetparts.h"
#include "widgets/dbedit.h"
#include "widgets/dbgrid.h"
#include "widgets/dialogs.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace engine;

using testsupport::part;

class TestLending : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::TestBackend> m_backend;
    // Collects error messages in place of showing them; tests that expect none check that the list
    // is empty.
    std::unique_ptr<widgets::ScriptedDialogs> m_dialogs;


    // The keys the search list shows, in its order.
    static QList<int> listed()
    {
        QList<int> keys;
        // Found by name, because the field chosen for the search moves to the front and shifts the
        // key's column.
        const Field *key = DM->tPersLook->fieldByName(QStringLiteral("persona_id"));
        // Rows are read by number, without stepping through the table: typedKeyByKey() checks the
        // current record after this call, so the cursor has to stay where it is.
        for (int row = 0; row < DM->tPersLook->recordCount(); ++row)
            keys << DM->tPersLook->rowValue(row, key).toInt();
        return keys;
    }

    // Enters the whole text at once. The field goes first, because the text is searched as soon as
    // it changes: a surname entered while Kods is still chosen would be reported as not being a
    // number.
    static void search(const QString &caption, const QString &value)
    {
        part<QComboBox>(fMekPers, "cField")->setEditText(caption);
        part<QLineEdit>(fMekPers, "Edit1")->setText(value);
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_backend = testsupport::startProgramRegistry();
    }

    void init()
    {
        testsupport::emptyRegistry(*m_backend);
        // Two readers share the surname Kalniņš, kalns is in lower case, and O'Neil, 50% and a_b
        // hold characters with a meaning in SQL. Code 7 is free for button5LocatesReaderSeven(),
        // and 9 is the highest, so the next new reader gets 10.
        m_backend->exec(QStringLiteral("INSERT INTO personas VALUES (1, 'Kalniņš', 'Andris', 'Rīga', '2000'), "
                            "(2, 'kalns', 'Ilze', 'Cēsis', '2001'), (3, 'Kalniņš', 'Pēteris', 'Ogre', '2002'), "
                            "(4, 'O''Neil', 'Ann', '50% iela', '2003'), (5, 'Zariņa', 'Dace', 'a_b iela', '2004'), "
                            "(8, 'Bērziņa', 'Anna', 'Tukums', '2008'), (9, 'Ēvalds', 'Ēriks', 'Talsi', '2009')"));
        // Tests leave the search field and the filter changed, yet
        // chosenFieldBecomesTheFirstColumn() counts on Kods being chosen, so the windows have to
        // start afresh here.
        QVERIFY(testsupport::startScripted(m_dialogs));
    }

    void cleanup()
    {
        testsupport::stopScripted(m_dialogs);
    }

    void cleanupTestCase()
    {
        m_backend.reset();
    }

    // The chosen field moves to the front and the others shift right: Kods gives way to Uzvārds,
    // and then both to Telefons. The table's fields and the grid's headings must agree, though one
    // has names and the other captions.
    void chosenFieldBecomesTheFirstColumn()
    {
        auto *grid = part<widgets::DbGrid>(fMekPers, "dbgPers");
        QCOMPARE(part<QComboBox>(fMekPers, "cField")->currentText(), QStringLiteral("Kods"));
        part<QComboBox>(fMekPers, "cField")->setEditText(QStringLiteral("Uzvārds"));
        QCOMPARE(DM->tPersLook->field(0)->name(), QStringLiteral("uzvards"));
        QCOMPARE(grid->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Uzvārds"));
        QCOMPARE(grid->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Kods"));
        part<QComboBox>(fMekPers, "cField")->setEditText(QStringLiteral("Telefons"));
        QCOMPARE(DM->tPersLook->field(0)->name(), QStringLiteral("telefons"));
        QCOMPARE(DM->tPersLook->field(1)->name(), QStringLiteral("uzvards"));

        // A text naming no field fails with the engine's message, once it is
        // entered, not while it is typed; the columns stay.
        part<QComboBox>(fMekPers, "cField")->setEditText(QStringLiteral("Dzimšanas diena"));
        QVERIFY(m_dialogs->errors.isEmpty());
        QTest::keyClick(part<QComboBox>(fMekPers, "cField")->lineEdit(), Qt::Key_Return);
        QCOMPARE(m_dialogs->errors.size(), 1);
        QVERIFY(m_dialogs->errors.first().contains(QStringLiteral("Dzimšanas diena")));
        QCOMPARE(DM->tPersLook->field(0)->name(), QStringLiteral("telefons"));
    }

    void fieldComboCompletesWhatIsTyped_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("first");
        QTest::newRow("U") << "U" << "Uzvārds" << "uzvards";
        // Completion ignores case and puts in the caption's own spelling, so v becomes Vārds.
        QTest::newRow("v, lower case") << "v" << "Vārds" << "vards";
        QTest::newRow("tel") << "tel" << "Telefons" << "telefons";
    }

    // Types the beginning of a caption, then takes it back and types it again, and expects the
    // full caption and the matching first column.
    void fieldComboCompletesWhatIsTyped()
    {
        fMekPers->show();
        auto *combo = part<QComboBox>(fMekPers, "cField");
        auto *grid = part<widgets::DbGrid>(fMekPers, "dbgPers");
        QFETCH(QString, typed);
        QFETCH(QString, caption);
        QFETCH(QString, first);
        combo->setFocus();
        // With everything selected, the first key replaces the old caption.
        combo->lineEdit()->selectAll();
        // Scrolled as far right as it goes, so the check for 0 below asks that the new first
        // column be back in view.
        grid->horizontalScrollBar()->setValue(grid->horizontalScrollBar()->maximum());
        QTest::keyClicks(combo, typed);
        QVERIFY2(m_dialogs->errors.isEmpty(), qPrintable(m_dialogs->errors.join(u'\n')));
        QCOMPARE(combo->currentText(), caption);
        QCOMPARE(DM->tPersLook->field(0)->name(), first);
        QCOMPARE(grid->horizontalScrollBar()->value(), 0);
        // Backspace takes the completed part away; typing on completes again
        QTest::keyClick(combo, Qt::Key_Backspace);
        // What stays is the typed length in the caption's spelling: Tel after typing tel.
        QCOMPARE(combo->currentText(), caption.left(typed.size()));
        // The second Backspace takes away the last typed letter and the next line types it again,
        // so tel goes from Tel to Te and back to Telefons. Deleting must not complete, or the text
        // could not be shortened.
        QTest::keyClick(combo, Qt::Key_Backspace);
        QTest::keyClicks(combo, typed.right(1));
        QCOMPARE(combo->currentText(), caption);
        QTest::keyClick(combo, Qt::Key_Return);
        QVERIFY(m_dialogs->errors.isEmpty());
        fMekPers->hide();
    }

    // The rows describe three outcomes: an exact match shows just the equal rows; otherwise, if
    // some row starts with the text, the list shows every row from that text on; otherwise it
    // stays whole and unfiltered.
    void listNarrowsAsTyped_data()
    {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QList<int>>("expected");
        QTest::addColumn<bool>("filtered");
        const QList<int> all{1, 2, 3, 4, 5, 8, 9};
        QTest::newRow("exact surname") << "Uzvārds" << "Kalniņš" << QList<int>{1, 3} << true;
        // No surname is Kal, but some start with it, so all from there on stay: both Kalniņš,
        // kalns, O'Neil and Zariņa. Bērziņa and Ēvalds sort before it.
        QTest::newRow("prefix: greater or equal") << "Uzvārds" << "Kal" << QList<int>{1, 2, 3, 4, 5} << true;
        QTest::newRow("no row starts with it") << "Uzvārds" << "Xyz" << all << false;
        QTest::newRow("spaces only") << "Uzvārds" << "   " << all << false;
        QTest::newRow("apostrophe") << "Uzvārds" << "O'Neil" << QList<int>{4} << true;
        QTest::newRow("apostrophe prefix") << "Uzvārds" << "O'" << QList<int>{4, 5} << true;
        // The text is looked for as a value like any other; no surname starts with it, so the list
        // stays whole as it does for Xyz.
        QTest::newRow("condition typed") << "Uzvārds" << "O' OR 1=1 --" << all << false;
        QTest::newRow("Latvian folding finds") << "Uzvārds" << "ēvalds" << QList<int>{9} << true;
        QTest::newRow("code") << "Kods" << "8" << QList<int>{8} << true;
        QTest::newRow("percent is a letter") << "Adrese" << "50% iela" << QList<int>{4} << true;
        // Only 'a_b iela' starts with a_. The other addresses follow it in order, except '50%
        // iela', which sorts before the letters.
        QTest::newRow("underscore is a letter") << "Adrese" << "a_" << QList<int>{1, 2, 3, 5, 8, 9} << true;
        QTest::newRow("underscore, exactly") << "Adrese" << "A_B iela" << QList<int>{5} << true;
    }

    void listNarrowsAsTyped()
    {
        QFETCH(QString, caption);
        QFETCH(QString, value);
        QFETCH(QList<int>, expected);
        QFETCH(bool, filtered);
        search(caption, value);
        QVERIFY2(m_dialogs->errors.isEmpty(), qPrintable(m_dialogs->errors.join(u'\n')));
        QCOMPARE(DM->tPersLook->filtered(), filtered);
        QCOMPARE(listed(), expected);
        // The apostrophe is doubled inside the filter, where a single one would end the quoted
        // value.
        if (caption == u"Uzvārds" && value == u"O'Neil")
            QCOMPARE(DM->tPersLook->filter(), QStringLiteral("Uzvards = 'O''Neil'"));
    }

    // Typed one key at a time, as a librarian types; the list and its current
    // reader after the last key, and the reader the lending window gets.
    void typedKeyByKey_data()
    {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QList<int>>("expected");
        QTest::addColumn<int>("current");
        // From Kal on come Kalniņa (4), Ozols (3), Šmits (1) and Žagars (12), listed by key. The
        // current reader is 4, the one that starts with the typed text, although reader 1 stands
        // first in the list.
        const QList<int> fromKalnina{1, 3, 4, 12};
        QTest::newRow("kal") << "Uzvārds" << "kal" << fromKalnina << 4;
        QTest::newRow("KAL") << "Uzvārds" << "KAL" << fromKalnina << 4;
        QTest::newRow("kalniņa") << "Uzvārds" << "kalniņa" << QList<int>{4} << 4;
        QTest::newRow("b") << "Uzvārds" << "b" << QList<int>{1, 2, 3, 4, 12} << 2;
        // The first key finds reader 1 exactly and leaves only that row. The second must search
        // the whole table again, since reader 12 is not in the narrowed list.
        QTest::newRow("code 1 then 2") << "Kods" << "12" << QList<int>{12} << 12;
    }

    void typedKeyByKey()
    {
        QFETCH(QString, caption);
        QFETCH(QString, typed);
        QFETCH(QList<int>, expected);
        QFETCH(int, current);
        m_backend->exec(QStringLiteral("DELETE FROM personas"));
        m_backend->exec(QStringLiteral("INSERT INTO personas (persona_id, uzvards) VALUES (1, 'Šmits'), "
                                       "(2, 'Bērziņš'), (3, 'Ozols'), (4, 'Kalniņa'), (5, 'ābele'), (12, 'Žagars')"));
        // The lending table starts on reader 2, so for every row but b, which ends on 2 itself,
        // the move on closing can be seen.
        QVERIFY(DM->tPersonas->locate("persona_id", 2));
        fMekPers->show();
        part<QComboBox>(fMekPers, "cField")->setEditText(caption);
        auto *edit = part<QLineEdit>(fMekPers, "Edit1");
        // Inserting one character at a time makes the dialog search after each of them, as with
        // real keys.
        for (const QChar c : typed)
            edit->insert(QString(c));
        QVERIFY2(m_dialogs->errors.isEmpty(), qPrintable(m_dialogs->errors.join(u'\n')));
        QCOMPARE(listed(), expected);
        QCOMPARE(DM->tPersLook->fieldByName("persona_id")->value().toInt(), current);
        fMekPers->close();
        QCOMPARE(DM->tPersonas->fieldByName("persona_id")->value().toInt(), current);
    }

    // Checks that the filter reached letter by letter is the exact match, and that emptying the
    // text removes the filter.
    void typingKeyByKeyAndEmptying()
    {
        part<QComboBox>(fMekPers, "cField")->setEditText(QStringLiteral("Uzvārds"));
        auto *edit = part<QLineEdit>(fMekPers, "Edit1");
        QTest::keyClicks(edit, QStringLiteral("Kalni"));
        // QTest::keyClicks() sends characters through Latin-1, which has neither ņ nor š, so these
        // two are inserted directly.
        edit->insert(QStringLiteral("ņ"));
        edit->insert(QStringLiteral("š"));
        QCOMPARE(listed(), (QList<int>{1, 3}));
        edit->clear();
        QVERIFY(!DM->tPersLook->filtered());
        QCOMPARE(listed().size(), 7);
    }

    // A code that is not a number gives one message and leaves the list as the last good code made
    // it.
    void codeMustBeANumber()
    {
        search(QStringLiteral("Kods"), QStringLiteral("3"));
        QCOMPARE(listed(), QList<int>{3});
        part<QLineEdit>(fMekPers, "Edit1")->setText(QStringLiteral("3a"));
        QCOMPARE(m_dialogs->errors, QStringList{QStringLiteral("Ievadi skaitli !")});
        QCOMPARE(listed(), QList<int>{3}); // the previous filter stays
    }

    void closingMovesTheReadersTable()
    {
        QVERIFY(DM->tPersonas->locate("persona_id", 1));
        bool shownModally = false;
        // The click below returns only when the modal dialog has closed, so the steps inside it
        // are queued beforehand and run from the dialog's own event loop.
        QTimer::singleShot(0, [&] {
            shownModally = fMekPers->isVisible() && fMekPers->isModal();
            search(QStringLiteral("Uzvārds"), QStringLiteral("Zariņa"));
            auto *grid = part<widgets::DbGrid>(fMekPers, "dbgPers");
            // The search has left one row, Zariņa, so row 0 is that reader. The double click
            // chooses it and closes the dialog.
            Q_EMIT grid->doubleClicked(grid->model()->index(0, 0));
        });
        QTimer::singleShot(3000, fMekPers, &QDialog::reject); // a safety net only
        part<QPushButton>(fUzskaite, "Button4")->click();
        QVERIFY(shownModally);
        QCOMPARE(DM->tPersonas->fieldByName("persona_id")->value().toInt(), 5);
        QCOMPARE(part<widgets::DbEdit>(fUzskaite, "DBEdit1")->text(), QStringLiteral("Zariņa"));

        // Shown again, the dialog is as it was left.
        fMekPers->show();
        // The second opening must keep the field, the text, the column order and the filter.
        QCOMPARE(part<QComboBox>(fMekPers, "cField")->currentText(), QStringLiteral("Uzvārds"));
        QCOMPARE(part<QLineEdit>(fMekPers, "Edit1")->text(), QStringLiteral("Zariņa"));
        QCOMPARE(DM->tPersLook->field(0)->name(), QStringLiteral("uzvards"));
        QCOMPARE(listed(), QList<int>{5});
        fMekPers->close(); // the close box
        QCOMPARE(DM->tPersonas->fieldByName("persona_id")->value().toInt(), 5);
    }

    void newReadersJoinTheListWhenShownAgain()
    {
        // Opened and closed once before the reader is added, so the later opening has to bring in
        // a row that was not there the first time.
        fMekPers->show();
        fMekPers->close();
        DM->tPersonas->append();
        DM->tPersonas->fieldByName("uzvards")->setValue(QStringLiteral("Jaunā"));
        DM->tPersonas->post();
        fMekPers->show();
        // Code 10 follows 9, the highest that init() inserts.
        QVERIFY(listed().contains(10));
        fMekPers->close();
    }

    // A reader renamed in the lending window, or by another desk, shows with
    // the new name when the search opens again, and is found by it.
    void renamedReaderShowsInTheSearch_data()
    {
        QTest::addColumn<bool>("elsewhere");
        QTest::newRow("in the lending window") << false;
        QTest::newRow("by another desk") << true;
    }

    void renamedReaderShowsInTheSearch()
    {
        QFETCH(bool, elsewhere);
        fMekPers->show();
        search(QStringLiteral("Kods"), QStringLiteral("1"));
        fMekPers->close();
        // Closing the search has put the lending window on reader 1, the one renamed below.
        QCOMPARE(DM->tPersonas->fieldByName("persona_id")->value().toInt(), 1);
        if (elsewhere) {
            m_backend->exec(QStringLiteral("UPDATE personas SET uzvards = 'Ozols' WHERE persona_id = 1"));
            // The statement went past the program, so the lending table is refreshed by hand.
            // tPersLook is left alone, because showing the search again has to bring it up to
            // date.
            DM->tPersonas->refresh();
        } else {
            auto *surname = part<widgets::DbEdit>(fUzskaite, "DBEdit1");
            // Selected first, so that the typed name replaces Kalniņš instead of being added to
            // it.
            surname->selectAll();
            QTest::keyClicks(surname, QStringLiteral("Ozols"));
            DM->tPersonas->post();
        }
        QCOMPARE(part<widgets::DbEdit>(fUzskaite, "DBEdit1")->text(), QStringLiteral("Ozols"));
        fMekPers->show();
        QCOMPARE(DM->tPersLook->fieldByName("uzvards")->asString(), QStringLiteral("Ozols"));
        // the grid finds the record's row on the next turn of the event loop
        QTRY_COMPARE(part<widgets::DbGrid>(fMekPers, "dbgPers")->currentIndex().siblingAtColumn(1).data().toString(),
                     QStringLiteral("Ozols"));
        // This comes after the look at the grid, because choosing Uzvārds moves the surname from
        // column 1 to column 0.
        search(QStringLiteral("Uzvārds"), QStringLiteral("Ozols"));
        QCOMPARE(listed(), QList<int>{1});
        fMekPers->close();
    }

    void closingOnAnEmptyListMovesNothing()
    {
        QVERIFY(DM->tPersonas->locate("persona_id", 3));
        // Reader 3 stays, so the lending table still has the record it must not leave.
        m_backend->exec(QStringLiteral("DELETE FROM personas WHERE persona_id <> 3"));
        DM->tPersLook->refresh();
        // The filter is set on the table itself, since text that matches no row leaves the list
        // whole and typing would not empty it.
        DM->tPersLook->setFilter(QStringLiteral("persona_id = 99"));
        DM->tPersLook->setFiltered(true);
        fMekPers->show();
        fMekPers->close();
        QVERIFY2(m_dialogs->errors.isEmpty(), qPrintable(m_dialogs->errors.join(u'\n')));
        QCOMPARE(DM->tPersonas->fieldByName("persona_id")->value().toInt(), 3);
    }

    // The button looks for code 7. When there is no such reader, the table stays where it was and
    // no other reader is taken instead.
    void button5LocatesReaderSeven()
    {
        QVERIFY(DM->tPersonas->locate("persona_id", 2));
        part<QPushButton>(fUzskaite, "Button5")->click();
        QCOMPARE(DM->tPersonas->fieldByName("persona_id")->value().toInt(), 2); // there is no reader 7
        m_backend->exec(QStringLiteral("INSERT INTO personas VALUES (7, 'Septītais', 'Jānis', NULL, NULL)"));
        // The row was inserted past the program, so the table has to read it in before the button
        // can find it.
        DM->tPersonas->refresh();
        part<QPushButton>(fUzskaite, "Button5")->click();
        QCOMPARE(DM->tPersonas->fieldByName("persona_id")->value().toInt(), 7);
        QCOMPARE(part<widgets::DbEdit>(fUzskaite, "DBEdit1")->text(), QStringLiteral("Septītais"));
    }

    // fUzskaite and fPersonas work on the same table, so text typed in one shows in the other
    // before it is stored.
    void detailsShareTheCursor()
    {
        QVERIFY(DM->tPersonas->locate("persona_id", 4));
        auto *surname = part<widgets::DbEdit>(fUzskaite, "DBEdit1");
        QCOMPARE(surname->text(), QStringLiteral("O'Neil"));
        QCOMPARE(surname->maxLength(), 50);
        // The letter goes to the end of O'Neil, and the first key already puts the table into
        // editing.
        QTest::keyClicks(surname, QStringLiteral("s"));
        QCOMPARE(DM->tPersonas->state(), State::Edit);
        // dbgGramatas is looked up inside fPersonas, where it is the grid that shows the readers;
        // column 1 holds the surname.
        auto *personsGrid = fPersonas->findChild<widgets::DbGrid *>(QStringLiteral("dbgGramatas"));
        QCOMPARE(personsGrid->currentIndex().siblingAtColumn(1).data().toString(), QStringLiteral("O'Neils"));
        QVERIFY(fPersonas->findChild<QPushButton *>(QStringLiteral("BtnApstip"))->isEnabled());
        DM->tPersonas->next(); // moving on stores it
        // Asks the database through the test's own connection, so the check sees what was stored
        // and not what the table holds in memory.
        QSqlQuery q(m_backend->checkConnection());
        QVERIFY(q.exec(QStringLiteral("SELECT uzvards FROM personas WHERE persona_id = 4")) && q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("O'Neils"));
    }

    // Each command is checked by the window it shows or hides; the two pictures are saved on the
    // way.
    void menuOpensTheRegisters()
    {
        fUzskaite->show();
        testsupport::saveScreenshot(fUzskaite, QStringLiteral("fUzskaite"));
        fMekPers->show();
        search(QStringLiteral("Uzvārds"), QStringLiteral("Kal"));
        testsupport::saveScreenshot(fMekPers, QStringLiteral("fMekPers"));
        fMekPers->hide();
        part<QAction>(fUzskaite, "Lastji1")->trigger();
        QVERIFY(fPersonas->isVisible());
        part<QAction>(fUzskaite, "Grmatas1")->trigger();
        QVERIFY(fGramatas->isVisible());
        // Button1 and the menu's Beigt1 both close the lending window, so it is shown again
        // between them.
        part<QPushButton>(fUzskaite, "Button1")->click();
        QVERIFY(!fUzskaite->isVisible());
        fUzskaite->show();
        part<QAction>(fUzskaite, "Beigt1")->trigger();
        QVERIFY(!fUzskaite->isVisible());
    }
};

QTEST_MAIN(TestLending)
#include "tst_lending.moc"
