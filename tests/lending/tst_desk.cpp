// Lending at the desk through the lending window: the lists, the keys and the
// messages a librarian meets.
#include "data/datumodulis.h"
#include "data/loans.h"
#include "engine/engine.h"
#include "lending/mekpers.h"
#include "lending/uzskaite.h"
#include "shell/startup.h"
#include "tests/support/program.h"
#include "tests/support/registry.h"
#include "tests/support/screenshot.h"
#include "tests/support/widgetparts.h"
#include "widgets/dbgrid.h"
#include "widgets/dialogs.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace engine;

// Drives the lending window through keys, clicks and triggered actions, then compares what it
// shows with what the registry database holds. Before each test the tables are refilled and the
// window is opened under scripted dialogs; one backend serves the whole run. Tests look controls
// up by object name to read grids, labels and the status line, and use plain SQL where they need
// the stored truth or a change made by another desk. Such a change reaches the window with a
// delay, so checks that depend on it wait with the QTRY macros.
class TestDesk : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::TestBackend> m_backend;
    // Set up by startScripted() in init() and passed to stopScripted() in cleanup(). It collects
    // the errors, notices and questions of one test, so an empty errors list stands for "no error
    // box was raised".
    std::unique_ptr<widgets::ScriptedDialogs> m_dialogs;

    // Nothing is cached: each call searches from whatever fUzskaite points to at that moment. The
    // type must match the control's class as well as its name.
    template <typename T>
    static T *part(const char *name) { return testsupport::part<T>(fUzskaite, name); }
    static widgets::DbGrid *grid(const char *name) { return part<widgets::DbGrid>(name); }

    // The text of a grid's cell in the row of the dataset's current record
    // (the grid finds the row of a located record on the next turn of the event loop).
    static QString current(const char *gridName, int column)
    {
        // Columns count from 0 in the model. In DBGrid3, 1 is the title and 2 the state of the
        // book; in DBGrid2, 0 is the code, 1 the title, 2 the due date and 4 the author.
        widgets::DbGrid *g = grid(gridName);
        return g->model()->index(g->currentIndex().row(), column).data().toString();
    }
    // Typed as a keyboard sends Latvian letters (QTest's own knows ASCII only).
    static void type(QWidget *widget, const QString &text)
    {
        // Each character becomes one press event with Key_unknown, so a widget can recognise it by
        // the event's text alone, not by a key code. sendEvent() delivers at once, so the effect
        // may be checked on the next line.
        for (const QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(widget, &press);
        }
    }
    // Reads the dataset, not the grid, so the answer is right immediately after a search and needs
    // no turn of the event loop, unlike current().
    static int bookChosen() { return DM->tGramatuSaraksts->fieldByName(QStringLiteral("gramata_id"))->value().toInt(); }

    // A loan is open while nodosanas_dat is NULL; returned loans stay in the table and must be
    // filtered out. The count comes from the database, so it holds even when the window's lists
    // lag behind.
    int openLoans(int reader)
    {
        return m_backend
            ->value(QStringLiteral("SELECT count(*) FROM uzskaite WHERE persona_fk = %1 AND nodosanas_dat IS NULL")
                        .arg(reader))
            .toInt();
    }

    // The flag is stored with the book and can be false without a loan: book 15 is away by hand. A
    // return is therefore checked by both this flag and openLoans().
    bool onPremises(int book)
    {
        return m_backend->value(QStringLiteral("SELECT irUzvietas FROM gramatas WHERE gramata_id = %1").arg(book))
            .toBool();
    }

    // Everything a refused action must leave as it was.
    QString loansStored()
    {
        // Condenses the state into one string: loans, returned loans, renewals in total, books on
        // the premises. With the data of init() and no loans it gives "0/0/0/4", as four of the
        // five books are in. coalesce() is needed because sum() over no rows is NULL, and one NULL
        // would turn the whole concatenation into NULL.
        return m_backend
            ->value(
                QStringLiteral("SELECT count(*) || '/' || count(nodosanas_dat) || '/' || coalesce(sum(pagarinats), 0) "
                               "|| '/' || (SELECT count(*) FROM gramatas WHERE irUzvietas) FROM uzskaite"))
            .toString();
    }

    // Moves the dataset directly, without the search field. The grid follows a turn later, so
    // callers read its cells through QTRY_COMPARE. A failed QVERIFY here leaves just this helper;
    // the calling test is marked as failed but runs on.
    static void chooseBook(int book) { QVERIFY(DM->tGramatuSaraksts->locate(QStringLiteral("gramata_id"), book)); }

    // The reader's card scanned: the code and Enter into "Lasītāja karte".
    static void chooseReader(int reader)
    {
        // setText() replaces any rest of an earlier card; the Enter after it is what makes the
        // window look the reader up. Two things are then checked: that the dataset stands on the
        // reader, and that the window itself counts a reader as chosen, without which it refuses
        // to lend.
        auto *card = part<QLineEdit>("eKarte");
        card->setText(QString::number(reader));
        QTest::keyClick(card, Qt::Key_Return);
        QCOMPARE(DM->tPersonas->fieldByName(QStringLiteral("persona_id"))->value().toInt(), reader);
        QVERIFY(fUzskaite->readerChosen());
    }

    // Successes and refusals share this one line and each action overwrites the last text, so a
    // test that makes several scans has to read it after each.
    static QString status() { return part<QLabel>("LblStatuss")->text(); }

    // "<=" pressed for a reader and a book on the premises, as at the desk.
    void lendHere(int reader, int book)
    {
        // The book must be on the premises, or the wait below times out. Waiting for "uz vietas"
        // also lets the grid reach the located row before the button is pressed.
        chooseReader(reader);
        chooseBook(book);
        QTRY_COMPARE(current("DBGrid3", 2), QStringLiteral("uz vietas"));
        part<QPushButton>("Button3")->click();
        QVERIFY2(m_dialogs->errors.isEmpty(), qPrintable(m_dialogs->errors.join(u'\n')));
    }

    // A loan stored by another desk: straight into the database.
    void lentElsewhere(int reader, int book, const QString &due = QStringLiteral("2030-01-31 23:59:59.999"))
    {
        // Goes round loans::lend(), so none of the program's own steps run in this process.
        // Leaving nodosanas_dat out makes the loan an open one. The default due date shows as
        // 31.01.2030 in the lists; a past date gives an overdue loan.
        m_backend->exec(
            QStringLiteral("INSERT INTO uzskaite (persona_fk, gramata_fk, izdosanas_dat, termins, pagarinats) "
                           "VALUES (%1, %2, '2026-01-02 10:00:00.000', '%3', 0)")
                .arg(reader)
                .arg(book)
                .arg(due));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Started once for the run; init() empties and refills its tables for each test instead of
        // starting another.
        m_backend = testsupport::startProgramRegistry();
    }

    void init()
    {
        // Emptying comes first because the rows below use fixed codes, which would clash with
        // those of the previous test. All data is in place before the window opens.
        testsupport::emptyRegistry(*m_backend);
        // An UPDATE, so it counts on the settings row surviving emptyRegistry(). A limit of five
        // loans leaves room for the three that several tests make; the refusal tests lower the
        // values themselves.
        m_backend->exec(QStringLiteral("UPDATE iestatijumi SET aizdevumu_skaits = 5, pagarinajumu_skaits = 2"));
        // Authors go in before the books, whose fourth value refers to them: book 12 has author 2,
        // which the loans' list shows as "Ezera Regīna". Book 14 has none.
        m_backend->exec(QStringLiteral("INSERT INTO autori VALUES (1, 'Zālīte', 'Māra'), (2, 'Ezera', 'Regīna')"));
        // 15 is away, marked by hand
        m_backend->exec(QStringLiteral("INSERT INTO gramatas VALUES (11, 'Dzejoļi', 1990, 1, TRUE), "
                                       "(12, 'Stāsti', 2001, 2, TRUE), (13, 'Romāns', 1975, 1, TRUE), "
                                       "(14, 'Ābeles zied', 1980, NULL, TRUE), (15, 'Prom', 1980, 2, FALSE)"));
        m_backend->exec(QStringLiteral("INSERT INTO personas VALUES (1, 'Kalniņš', 'Andris', 'Rīga', '2000'), "
                                       "(2, 'Ozola', 'Ilze', 'Cēsis', '2001')"));
        // fUzskaite is used from here on, so the program has to be started first; if that fails,
        // QVERIFY leaves init() before the window is touched.
        QVERIFY(testsupport::startScripted(m_dialogs));
        QVERIFY(testsupport::showActive(fUzskaite));
    }

    void cleanup()
    {
        // Runs after a failed test as well, so a window or dialog script left by it does not reach
        // the next one.
        testsupport::stopScripted(m_dialogs);
    }

    // Dropped after the last cleanup(), since the window works on this database until then.
    void cleanupTestCase() { m_backend.reset(); }

    // Meklēt, three books lent by code, one returned, one renewed: keys only.
    void keyboardOnly()
    {
        // Queued before Space is pressed, because the callback has to run while the search window
        // is open: it types the code 2 and closes the window with Escape. With fMekPers as the
        // context object, the call is dropped if that window is gone.
        QTimer::singleShot(0, fMekPers, [] {
            QTest::keyClicks(fMekPers->findChild<QLineEdit *>(QStringLiteral("Edit1")), QStringLiteral("2"));
            QTest::keyClick(fMekPers, Qt::Key_Escape);
        });
        auto *search = part<QPushButton>("Button4");
        search->setFocus();
        QTest::keyClick(search, Qt::Key_Space);
        QCOMPARE(DM->tPersonas->fieldByName(QStringLiteral("persona_id"))->value().toInt(), 2);
        QApplication::setActiveWindow(fUzskaite); // no window manager gives it back here
        QTRY_COMPARE(QApplication::focusWidget(), grid("DBGrid3"));

        // The code "013" carries a leading zero and must still mean book 13, which the loans' list
        // confirms further down. The search field has to be empty after each Enter, or the next
        // code would be appended to the last.
        for (const char *code : {"11", "013", "14"}) {
            QTest::keyClicks(grid("DBGrid3"), QString::fromLatin1(code));
            QCOMPARE(part<QLineEdit>("eMeklet")->text(), QString::fromLatin1(code));
            QTest::keyClick(grid("DBGrid3"), Qt::Key_Return); // the scanner's Enter lends it
            QCOMPARE(part<QLineEdit>("eMeklet")->text(), QString());
            QVERIFY2(status().startsWith(QStringLiteral("Izsniegta: ")), qPrintable(status()));
        }
        QVERIFY2(m_dialogs->errors.isEmpty(), qPrintable(m_dialogs->errors.join(u'\n')));
        QCOMPARE(openLoans(2), 3);

        QTest::keyClick(grid("DBGrid3"), Qt::Key_F2);
        QCOMPARE(QApplication::focusWidget(), grid("DBGrid2"));
        QTRY_COMPARE(grid("DBGrid2")->model()->rowCount(), 3);
        QCOMPARE(current("DBGrid2", 0), QStringLiteral("14")); // the loan just made is the one chosen
        // The three loans stand as 11, 13, 14, so one step up from 14 reaches 13, and Enter in
        // this list returns the chosen loan.
        QTest::keyClick(grid("DBGrid2"), Qt::Key_Up);
        QCOMPARE(current("DBGrid2", 0), QStringLiteral("13"));
        QTest::keyClick(grid("DBGrid2"), Qt::Key_Return);
        QCOMPARE(openLoans(2), 2);
        QVERIFY(onPremises(13));
        QTRY_COMPARE(grid("DBGrid2")->model()->rowCount(), 2);
        // Which of the two remaining loans becomes current after the return is left open: its code
        // is noted here, and the renewal must then be stored for exactly that book.
        const QString renewed = current("DBGrid2", 0);
        QTest::keyClick(grid("DBGrid2"), Qt::Key_T, Qt::ControlModifier);
        QVERIFY2(m_dialogs->errors.isEmpty(), qPrintable(m_dialogs->errors.join(u'\n')));
        QCOMPARE(m_backend->value(QStringLiteral("SELECT gramata_fk FROM uzskaite WHERE pagarinats = 1")).toString(),
                 renewed);
        QVERIFY2(status().contains(QStringLiteral("1. pagarinājums")), qPrintable(status()));
        QVERIFY(m_dialogs->notices.isEmpty());
        testsupport::saveScreenshot(fUzskaite, QStringLiteral("fUzskaite-izsniegsana"));
    }

    // Titles are found by their start as they are typed; Backspace and Escape edit what was typed.
    void typedTitleStart()
    {
        widgets::DbGrid *books = grid("DBGrid3");
        books->setFocus();
        // Lower-case "st" has to find "Stāsti", so the search ignores case.
        QTest::keyClicks(books, QStringLiteral("st"));
        QCOMPARE(bookChosen(), 12);
        QTRY_COMPARE(current("DBGrid3", 1), QStringLiteral("Stāsti"));
        QTest::keyClick(books, Qt::Key_Backspace);
        // Backspace left "s" in the field, so these letters give "sĀBE": the text is kept in the
        // case it was typed in. After Escape, "ābe" finds "Ābeles zied", which shows that case is
        // ignored for Latvian letters too.
        type(books, QStringLiteral("ĀBE"));
        QCOMPARE(part<QLineEdit>("eMeklet")->text(), QStringLiteral("sĀBE"));
        QTest::keyClick(books, Qt::Key_Escape);
        QCOMPARE(part<QLineEdit>("eMeklet")->text(), QString());
        type(books, QStringLiteral("ābe"));
        QCOMPARE(bookChosen(), 14);
        QTest::keyClick(books, Qt::Key_Return); // ends the search, lends nothing
        QCOMPARE(openLoans(1), 0);
        QVERIFY(m_dialogs->errors.isEmpty());
    }

    void lendAndReturnShowInBothLists()
    {
        lendHere(1, 12);
        QVERIFY(!onPremises(12));
        // The expected date is computed with loans::dueAfter(), the program's own rule, for the
        // loan term of 30 days, and written in the format of the lists. The state column then
        // reads "līdz " followed by the same date.
        const QString due = loans::dueAfter(QDateTime::currentDateTime(), 30).toString(QStringLiteral("dd.MM.yyyy"));
        QTRY_COMPARE(grid("DBGrid2")->model()->rowCount(), 1);
        QCOMPARE(current("DBGrid2", 0), QStringLiteral("12"));
        QCOMPARE(current("DBGrid2", 1), QStringLiteral("Stāsti"));
        QCOMPARE(current("DBGrid2", 2), due);
        QCOMPARE(current("DBGrid2", 4), QStringLiteral("Ezera Regīna"));
        QTRY_COMPARE(current("DBGrid3", 2), QStringLiteral("līdz ") + due);

        // another reader has nothing; coming back shows the loan again
        chooseReader(2);
        // A plain QCOMPARE, with no wait: changing the reader has to refill the loans' list before
        // chooseReader() returns.
        QCOMPARE(grid("DBGrid2")->model()->rowCount(), 0);
        chooseReader(1);
        QCOMPARE(grid("DBGrid2")->model()->rowCount(), 1);

        // Takes back the loan that is current in DBGrid2, which is the single one here. Both lists
        // must then follow: the loan's row goes and the book reads "uz vietas" again.
        part<QPushButton>("Button2")->click();
        QVERIFY2(m_dialogs->errors.isEmpty(), qPrintable(m_dialogs->errors.join(u'\n')));
        QVERIFY(onPremises(12));
        QCOMPARE(openLoans(1), 0);
        QTRY_COMPARE(grid("DBGrid2")->model()->rowCount(), 0);
        QTRY_COMPARE(current("DBGrid3", 2), QStringLiteral("uz vietas"));
    }

    // The book just lent is the one chosen among the reader's loans, wherever
    // it falls in the list: "=>" right after takes it back.
    void theBookJustLentIsChosen()
    {
        // The codes are out of number order on purpose of the check: in a list kept by code, 13
        // stands alone, 11 comes first and 12 falls in the middle, so picking a fixed row would
        // not pass.
        for (const int book : {13, 11, 12}) {
            lendHere(1, book);
            QTRY_COMPARE(current("DBGrid2", 0), QString::number(book));
        }
        QCOMPARE(grid("DBGrid2")->model()->rowCount(), 3);
    }

    // The label names whoever has the chosen book: after a loan here, and
    // after another desk took it back and lent it to somebody else.
    void labelNamesWhoeverHasTheBookNow()
    {
        lendHere(1, 12);
        // The tooltip is read because it carries the whole line with title, reader and date.
        const auto label = [this] { return part<QLabel>("LblGramata")->toolTip(); };
        const auto named = [this](int reader) {
            return m_backend
                ->value(QStringLiteral("SELECT uzvards || ' ' || vards FROM personas WHERE persona_id = %1").arg(reader))
                .toString();
        };
        const QString due = loans::dueAfter(QDateTime::currentDateTime(), 30).toString(QStringLiteral("dd.MM.yyyy"));
        QTRY_COMPARE(label(), QStringLiteral("12: «Stāsti» — %1 līdz %2").arg(named(1), due));
        // Closes the first loan before the next is stored, so that book 12 has one open loan at a
        // time. The return date just has to be set; the due date serves as a ready value.
        m_backend->exec(QStringLiteral(
            "UPDATE uzskaite SET nodosanas_dat = termins WHERE gramata_fk = 12 AND nodosanas_dat IS NULL"));
        lentElsewhere(2, 12);
        // No key is pressed after the change, so the window has to notice it unprompted, within 3
        // seconds instead of the 5 that QTRY_COMPARE allows by default.
        QTRY_COMPARE_WITH_TIMEOUT(label(), QStringLiteral("12: «Stāsti» — %1 līdz 31.01.2030").arg(named(2)), 3000);
    }

    void overdueAndAwayAreShown()
    {
        lentElsewhere(1, 11, QStringLiteral("2026-01-05 23:59:59.999"));
        // Switching to another reader and back makes the window read the loans after the insert,
        // so the checks below need no wait.
        chooseReader(2);
        chooseReader(1);
        QCOMPARE(current("DBGrid2", 2), QStringLiteral("05.01.2026"));
        // The overdue mark belongs to the due date's cell: red and bold in column 2, while the
        // title in column 1 of the same row has no colour of its own.
        const QModelIndex due = grid("DBGrid2")->model()->index(0, 2);
        QCOMPARE(due.data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));
        QVERIFY(due.data(Qt::FontRole).value<QFont>().bold());
        QVERIFY(!grid("DBGrid2")->model()->index(0, 1).data(Qt::ForegroundRole).isValid());
        // Book 15 has no loan, hence no due date to show: its state reads "nav uz vietas" instead
        // of "līdz" and a day.
        chooseBook(15);
        QTRY_COMPARE(current("DBGrid3", 2), QStringLiteral("nav uz vietas"));
        // read-only: Ctrl+Del deletes no book
        grid("DBGrid3")->setFocus();
        // The key is refused without a question, so both the five books of init() and the empty
        // questions list are checked.
        QTest::keyClick(grid("DBGrid3"), Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(m_backend->value(QStringLiteral("SELECT count(*) FROM gramatas")).toInt(), 5);
        QVERIFY(m_dialogs->questions.isEmpty());
    }

    // A renewal moves the due date in both lists: the loan's row and the book's.
    void renewalShowsInBothLists()
    {
        lentElsewhere(1, 11, QStringLiteral("2026-01-05 23:59:59.999"));
        chooseReader(2);
        chooseReader(1);
        chooseBook(11);
        QTRY_COMPARE_WITH_TIMEOUT(current("DBGrid3", 2), QStringLiteral("līdz 05.01.2026"), 2000);
        QCOMPARE(current("DBGrid2", 2), QStringLiteral("05.01.2026"));
        part<QAction>("Pagarinat1")->trigger();
        QVERIFY2(m_dialogs->errors.isEmpty(), qPrintable(m_dialogs->errors.join(u'\n')));
        // The number of days is read from the settings, as init() does not fix it. The new due
        // date counts from today, not from the old one: dueAfter(now, days), however long ago
        // 05.01.2026 was.
        const int days = m_backend->value(QStringLiteral("SELECT pagarinajuma_dienas FROM iestatijumi")).toInt();
        const QString due = loans::dueAfter(QDateTime::currentDateTime(), days).toString(QStringLiteral("dd.MM.yyyy"));
        QTRY_COMPARE(current("DBGrid3", 2), QStringLiteral("līdz ") + due);
        QTRY_COMPARE(current("DBGrid2", 2), due);
    }

    void returnByTheBookAloneFindsTheReader()
    {
        // Reader 2 has the book while reader 1 is chosen, so the return cannot work from the
        // chosen reader's loans. Ctrl+R goes by the book, and the window moves to the reader who
        // had it.
        lentElsewhere(2, 13);
        chooseReader(1);
        chooseBook(13);
        // the whole title and who has it, beside the narrow list
        QTRY_COMPARE(part<QLabel>("LblGramata")->toolTip(),
                     QStringLiteral("13: «Romāns» — Ozola Ilze līdz 31.01.2030"));
        grid("DBGrid3")->setFocus();
        QTest::keyClick(grid("DBGrid3"), Qt::Key_R, Qt::ControlModifier);
        QVERIFY2(m_dialogs->errors.isEmpty(), qPrintable(m_dialogs->errors.join(u'\n')));
        QCOMPARE(openLoans(2), 0);
        QVERIFY(onPremises(13));
        QCOMPARE(DM->tPersonas->fieldByName(QStringLiteral("persona_id"))->value().toInt(), 2);
        QTRY_COMPARE(current("DBGrid1", 1), QStringLiteral("Ozola"));
    }

    void anotherDesksLoanShowsByItself()
    {
        // Reader and book are chosen before the loan is stored, and nothing is pressed after it.
        // Both lists have 2 seconds each to show it.
        chooseReader(1);
        chooseBook(11);
        lentElsewhere(1, 11);
        QTRY_COMPARE_WITH_TIMEOUT(grid("DBGrid2")->model()->rowCount(), 1, 2000);
        QTRY_COMPARE_WITH_TIMEOUT(current("DBGrid3", 2), QStringLiteral("līdz 31.01.2030"), 2000);
    }

    // As a scanner types: a card, then book codes each ended by one Enter,
    // back to back. One scan, one loan; a refusal between them swallows
    // nothing; in return mode each scan brings a book back.
    void scannerLendsAndReturns()
    {
        // Keys go to whichever widget has the focus, not to a named one, so the test also proves
        // that the focus moves from the card to the books and stays where the next scan is taken.
        QCOMPARE(QApplication::focusWidget(), part<QLineEdit>("eKarte")); // no reader yet: the card comes first
        QVERIFY(!fUzskaite->readerChosen());
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("2"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QVERIFY(fUzskaite->readerChosen());
        QCOMPARE(QApplication::focusWidget(), grid("DBGrid3"));
        QStringList told;
        // Five scans, three loans: 15 is away by hand and 999 does not exist. The code after each
        // refusal must still be lent, so told[2] and told[4] show that no scan was lost.
        for (const char *code : {"11", "15", "12", "999", "13"}) {
            QTest::keyClicks(QApplication::focusWidget(), QString::fromLatin1(code));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            told << status();
        }
        QVERIFY2(m_dialogs->errors.isEmpty(), qPrintable(m_dialogs->errors.join(u'\n')));
        QCOMPARE(openLoans(2), 3);
        QVERIFY2(told[0].startsWith(QStringLiteral("Izsniegta: 11 «Dzejoļi» — Ozola Ilze līdz ")), qPrintable(told[0]));
        QVERIFY2(told[1].contains(QStringLiteral("nav uz vietas")), qPrintable(told[1]));
        QVERIFY2(told[2].startsWith(QStringLiteral("Izsniegta: 12")), qPrintable(told[2]));
        QCOMPARE(told[3], QStringLiteral("Grāmata ar kodu 999 nav reģistrā."));
        QVERIFY2(told[4].startsWith(QStringLiteral("Izsniegta: 13")), qPrintable(told[4]));
        QVERIFY2(part<QLabel>("LblLasitajs")->text().startsWith(QStringLiteral("Ozola Ilze (kods 2): 3 grāmatas")),
                 qPrintable(part<QLabel>("LblLasitajs")->text()));
        // the loans the desk took in as it stored them are the registry's, cell for cell
        const auto cells = [this] {
            // Collects the loans' list row by row as shown text, so two states of it can be
            // compared as one list.
            QStringList all;
            const QAbstractItemModel *m = grid("DBGrid2")->model();
            for (int r = 0; r < m->rowCount(); ++r)
                for (int c = 0; c < m->columnCount(); ++c)
                    all << m->index(r, c).data().toString();
            return all;
        };
        // Taken before the refresh below, which reads the rows again from the database. If a row
        // added at lending time differed from the stored one in a single cell, the comparison
        // after it would fail.
        const QStringList held = cells();
        QCOMPARE(held.size(), 3 * grid("DBGrid2")->model()->columnCount());
        DM->qPanemtasGram->refresh();
        QCOMPARE(cells(), held);

        // return mode: whoever has it, the days late told
        m_backend->exec(QStringLiteral("UPDATE uzskaite SET izdosanas_dat = '2026-01-02 10:00:00.000', termins = "
                                       "'2026-01-05 23:59:59.999' WHERE gramata_fk = 12"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F9);
        QVERIFY(fUzskaite->returnMode());
        QVERIFY2(part<QLabel>("LblRezims")->text().startsWith(QStringLiteral("PIEŅEMŠANA")),
                 qPrintable(part<QLabel>("LblRezims")->text()));
        told.clear();
        // One code for each outcome: 12 was made overdue just above, 14 was not lent at all, 11 is
        // within its term. Two returns from three loans leave one open, that of 13.
        for (const char *code : {"12", "14", "11"}) {
            QTest::keyClicks(QApplication::focusWidget(), QString::fromLatin1(code));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            told << status();
        }
        QCOMPARE(openLoans(2), 1);
        QVERIFY2(told[0].startsWith(QStringLiteral("Pieņemta: 12 «Stāsti» no Ozola Ilze — "))
                     && told[0].contains(QStringLiteral("par vēlu")),
                 qPrintable(told[0]));
        QVERIFY2(told[1].contains(QStringLiteral("nav izsniegta")), qPrintable(told[1]));
        QVERIFY2(told[2].endsWith(QStringLiteral("— laikā.")), qPrintable(told[2]));
        // counted at the desk, as the registry has it
        QCOMPARE(part<QLabel>("LblLasitajs")->text(), QStringLiteral("Ozola Ilze (kods 2): 1 grāmata."));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F9);
        QVERIFY(!fUzskaite->returnMode());
        testsupport::saveScreenshot(fUzskaite, QStringLiteral("fUzskaite-skeneris"));
    }

    // A book lent here, back and out again at another desk before this desk
    // heard of it: scanned in return mode, it is told from whom it came now.
    void returnToldFromWhoeverHadIt()
    {
        lendHere(1, 12);
        // Ends the loan made here and lets reader 2 have the book, with no wait afterwards: the
        // scan may meet a window that still knows reader 1 as the borrower. The message must name
        // Ozola Ilze all the same.
        m_backend->exec(QStringLiteral(
            "UPDATE uzskaite SET nodosanas_dat = izdosanas_dat WHERE gramata_fk = 12 AND nodosanas_dat IS NULL"));
        lentElsewhere(2, 12);
        grid("DBGrid3")->setFocus();
        QTest::keyClick(grid("DBGrid3"), Qt::Key_F9);
        QTest::keyClicks(grid("DBGrid3"), QStringLiteral("12"));
        QTest::keyClick(grid("DBGrid3"), Qt::Key_Return);
        QCOMPARE(openLoans(2), 0);
        QVERIFY2(status().startsWith(QStringLiteral("Pieņemta: 12 «Stāsti» no Ozola Ilze — ")), qPrintable(status()));
    }

    // Nothing changes behind the librarian's back: no reader at opening, Tab
    // leaves the readers' list, a scan into the reader's fields is no loan's to store.
    void nothingBehindTheLibrariansBack()
    {
        // No reader has been chosen yet. The click has to be refused, and openLoans(1) shows that
        // the first reader of the list was not taken in place of a choice.
        chooseBook(11);
        part<QPushButton>("Button3")->click();
        QVERIFY2(status().contains(QStringLiteral("Nav izvēlēts lasītājs")), qPrintable(status()));
        QCOMPARE(openLoans(1), 0);

        chooseReader(1);
        widgets::DbGrid *readers = grid("DBGrid1");
        readers->setFocus();
        // A table that uses Tab to step through its cells would arrive at the next row, and so at
        // another reader. Eight presses must leave the dataset on reader 1.
        for (int i = 0; i < 8; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(DM->tPersonas->fieldByName(QStringLiteral("persona_id"))->value().toInt(), 1);

        // Imitates a book code scanned into the surname field: "12" and Enter replace the text but
        // must not store it. Lending is then refused because of the unsaved reader, and the
        // database still has "Kalniņš".
        auto *surname = part<QLineEdit>("DBEdit1");
        surname->setFocus();
        surname->selectAll();
        QTest::keyClicks(surname, QStringLiteral("12"));
        QTest::keyClick(surname, Qt::Key_Return);
        chooseBook(12);
        part<QPushButton>("Button3")->click();
        QVERIFY2(status().contains(QStringLiteral("nav saglabāti")), qPrintable(status()));
        QCOMPARE(openLoans(1), 0);
        QCOMPARE(m_backend->value(QStringLiteral("SELECT uzvards FROM personas WHERE persona_id = 1")).toString(),
                 QStringLiteral("Kalniņš"));
    }

    // Enlarged, the window grows its lists; the designed controls keep their order.
    void windowGrowsItsLists()
    {
        const QRect books = grid("DBGrid3")->geometry();
        const QRect search = part<QLineEdit>("eMeklet")->geometry();
        const QSize designed = fUzskaite->size();
        fUzskaite->resize(fUzskaite->width() + 400, fUzskaite->height() + 300);
        // Of the 400 by 300 pixels added, the list must gain more than 150 each way; the rest may
        // go to other controls. Going back to the designed size has to restore the exact geometry.
        QTRY_VERIFY(grid("DBGrid3")->width() > books.width() + 150);
        QVERIFY(grid("DBGrid3")->height() > books.height() + 150);
        QVERIFY(part<QLineEdit>("eMeklet")->y() > grid("DBGrid3")->geometry().bottom());
        QVERIFY(part<QLineEdit>("eMeklet")->y() > search.y());
        fUzskaite->resize(designed);
        QTRY_COMPARE(grid("DBGrid3")->geometry(), books);
    }

    // The first column selects the branches in the test body and must match its strings exactly;
    // the second is a fragment that the status line has to contain.
    void refusalIsToldAndNothingStored_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("told");
        QTest::newRow("double press") << "double press"
                                      << "jau ir izsniegta šim lasītājam";
        QTest::newRow("lent to another a moment ago")
            << "another desk"
            << "jau ir izsniegta lasītājam Ozola Ilze (kods 2); jāatdod līdz 31.01.2030";
        QTest::newRow("reader at the limit") << "limit"
                                             << "jau ir 1 neatdotas";
        QTest::newRow("unknown code") << "unknown code"
                                      << "Grāmata ar kodu 999 nav reģistrā.";
        QTest::newRow("away by hand") << "away"
                                      << "nav uz vietas";
        QTest::newRow("return of a book not lent") << "not lent"
                                                   << "nav izsniegta";
        QTest::newRow("return of a book away by hand") << "not lent, away"
                                                       << "atzīmēta kā neesoša";
        QTest::newRow("no reader") << "no reader"
                                   << "Nav izvēlēts lasītājs";
        QTest::newRow("renewals used up") << "renewals"
                                          << "vairs nevar pagarināt";
        QTest::newRow("returned at another desk") << "returned"
                                                  << "jau ir atdota";
    }

    // Each row passes three stages: the registry is brought into the state that calls for a
    // refusal, that state is noted, and the refused action is carried out. The order matters,
    // since some preparations make loans of their own.
    void refusalIsToldAndNothingStored()
    {
        QFETCH(QString, action);
        QFETCH(QString, told);
        chooseReader(1);
        chooseBook(11);
        auto *lend = part<QPushButton>("Button3");
        if (action == u"double press") {
            // The first press succeeds and belongs to the preparation; the second one, further
            // down, is refused.
            lend->click();
        } else if (action == u"another desk") {
            lentElsewhere(2, 11);
        } else if (action == u"limit") {
            // One loan is allowed and book 12 uses it up, so lending the chosen book 11 goes over
            // the limit.
            m_backend->exec(QStringLiteral("UPDATE iestatijumi SET aizdevumu_skaits = 1"));
            loans::lend(*DM->db, 1, 12);
        } else if (action == u"away" || action == u"not lent, away") {
            chooseBook(15);
        } else if (action == u"no reader") {
            m_backend->exec(QStringLiteral("DELETE FROM personas"));
            DM->tPersonas->refresh();
        } else if (action == u"renewals" || action == u"returned") {
            // Both cases need an open loan of book 11 in the list. With no renewals allowed the
            // first attempt is already refused; the returned case is not affected by that setting.
            m_backend->exec(QStringLiteral("UPDATE iestatijumi SET pagarinajumu_skaits = 0"));
            loans::lend(*DM->db, 1, 11);
            QTRY_COMPARE(grid("DBGrid2")->model()->rowCount(), 1);
            if (action == u"returned")
                m_backend->exec(QStringLiteral("UPDATE uzskaite SET nodosanas_dat = '2099-01-01 10:00:00.000'"));
        }
        // Noted after all preparation, so loans made above count as given and anything the refused
        // action stores would show as a difference.
        const QString before = loansStored();
        if (action == u"unknown code") {
            grid("DBGrid3")->setFocus();
            QTest::keyClicks(grid("DBGrid3"), QStringLiteral("999"));
            QTest::keyClick(grid("DBGrid3"), Qt::Key_Return);
        } else if (action.startsWith(u"not lent")) {
            part<QAction>("Pienemt1")->trigger();
        } else if (action == u"renewals") {
            part<QAction>("Pagarinat1")->trigger();
        } else if (action == u"returned") {
            part<QPushButton>("Button2")->click();
        } else {
            // The remaining cases, among them the second press, the limit and the missing reader,
            // all press the lending button.
            lend->click();
        }
        // told in the status line, no box: the next scan is a scan of its own
        QVERIFY2(m_dialogs->errors.isEmpty(), qPrintable(m_dialogs->errors.join(u'\n')));
        QVERIFY2(status().contains(told), qPrintable(status()));
        QCOMPARE(loansStored(), before);
        // the lists show what is stored, at once
        if (action == u"another desk")
            QCOMPARE(DM->tGramatuSaraksts->fieldByName(QStringLiteral("irUzvietas"))->value().toBool(), false);
        if (action == u"returned")
            QCOMPARE(grid("DBGrid2")->model()->rowCount(), 0);
    }
};

// Creates a QApplication, which widgets need, before running the tests.
QTEST_MAIN(TestDesk)
#include "tst_desk.moc"
