/*
 * Drives the reservations window over a registry that is emptied and refilled before each test.
 * The setup lends books, queues readers for them and takes three books back, so every test starts
 * with holds on the shelf, one expired hold and readers still waiting. The tests then act through
 * the window's radio buttons, push buttons, keys and menu actions, and check the outcome in three
 * places: the rows in the list, the states stored in the database, and the questions and notices
 * that the scripted dialogs recorded. Reservations go by short names such as "anna1", which m_ids
 * turns into database ids.
 */
#include "data/datumodulis.h"
#include "data/loans.h"
#include "data/reservations.h"
#include "engine/engine.h"
#include "lending/rezervacijas.h"
#include "lending/uzskaite.h"
#include "shell/fstart.h"
#include "shell/windows.h"
#include "tests/support/program.h"
#include "tests/support/registry.h"
#include "tests/support/widgetparts.h"
#include "widgets/dialogs.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTextDocument>
#include <QTest>
#include <QTreeWidget>

#include <memory>
#include <utility>

using testsupport::part;
using testsupport::poppler;
using widgets::Answer;

// The reservations list over a small registry: readers with books out,
// reservations placed and books returned as the desk does it.
class TestRezervacijas : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::TestBackend> m_backend;
    // Holds the answers given to the next questions and keeps what was asked, told or reported as
    // an error. init() starts it and cleanup() stops it, so counts such as questions.size() belong
    // to one test.
    std::unique_ptr<widgets::ScriptedDialogs> m_dialogs;
    QTemporaryDir m_dir;
    QHash<QString, qlonglong> m_ids; // reservations by name, see init()

    static QString day(int days) { return QDate::currentDate().addDays(days).toString(u"dd.MM.yyyy"); }
    // A pick-up deadline as the database keeps it: the last millisecond of the day. stored(-1) is
    // therefore past at any hour of today, while stored(2) still has two full days after today.
    static QString stored(int days)
    {
        return QDate::currentDate().addDays(days).toString(Qt::ISODate) + QStringLiteral(" 23:59:59.999");
    }

    // PostgreSQL takes no bare 1 for a boolean column in an INSERT, so the literal depends on the
    // backend.
    QString yes() const { return m_backend->isPostgres() ? QStringLiteral("TRUE") : QStringLiteral("1"); }

    // Reads the database and not the window, so a test can tell a change that was really stored
    // from one that is only displayed.
    QString stateOf(const char *name)
    {
        return m_backend
            ->value(QStringLiteral("SELECT stavoklis FROM rezervacijas WHERE rezervacija_id = %1")
                        .arg(m_ids.value(QString::fromLatin1(name))))
            .toString()
            .trimmed();
    }

    // Each row as "reader|what|pick up by|next".
    static QStringList shown(QTreeWidget *tree)
    {
        QStringList out;
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            const QTreeWidgetItem *row = tree->topLevelItem(i);
            // Column 2 is left out. Empty cells keep their bars, so a row with neither deadline
            // nor next reader ends in "||".
            out << QStringList{row->text(0), row->text(1), row->text(3), row->text(4)}.join(u'|');
        }
        return out;
    }

    // Every choice fills the same tree widget. A pointer kept from an earlier call stays good, but
    // its rows change with the next choice.
    QTreeWidget *view(const char *choice)
    {
        part<QRadioButton>(fRezervacijas, choice)->click();
        return part<QTreeWidget>(fRezervacijas, "tvRezervacijas");
    }

    // Finds the row by the reservation id in its first cell's user data, since one reader can have
    // several rows. A name that is not listed fails the test with that name as the message.
    void choose(QTreeWidget *tree, const char *name)
    {
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            if (tree->topLevelItem(i)->data(0, Qt::UserRole).toLongLong() == m_ids.value(QString::fromLatin1(name))) {
                tree->setCurrentItem(tree->topLevelItem(i));
                return;
            }
        QFAIL(name);
    }

    void click(const char *button) { QTest::mouseClick(part<QPushButton>(fRezervacijas, button), Qt::LeftButton); }

private Q_SLOTS:
    void initTestCase() { m_backend = testsupport::startProgramRegistry(); }

    void init()
    {
        // Comes first because the inserts below use fixed ids, which would collide with the rows
        // of the test before.
        testsupport::emptyRegistry(*m_backend);
        m_backend->exec(QStringLiteral("UPDATE iestatijumi SET aizdevumu_skaits = 5, rezervaciju_skaits = 3, "
                                       "rezervacijas_dienas = 7, bibliotekas_nosaukums = 'Ķeguma bērnu bibliotēka', "
                                       "bibliotekas_adrese = 'Skolas iela 3, Ķegums'"));
        m_backend->exec(QStringLiteral("INSERT INTO autori VALUES (1, 'Rainis', 'Jānis'), (2, 'Skalbe', 'Kārlis')"));
        m_backend->exec(QStringLiteral("INSERT INTO personas VALUES (1, 'Kalniņš', 'Andris', 'Rīga', '2000'), "
                                       "(2, 'Bērziņa', 'Anna', 'Cēsis, Lielā iela 2', '2001'), (3, 'Ozols', 'Jānis', "
                                       "'Ogre, Meža iela 5', '2002'), (4, 'Liepa', 'Ilze', 'Sigulda', '2003')"));
        // One arg() call replaces all four %1 marks with the same literal.
        m_backend->exec(QStringLiteral("INSERT INTO gramatas VALUES (1, 'Zelta zirgs', 1910, 1, %1), "
                                       "(2, 'Kaķīša dzirnavas', 1911, 2, %1), (3, 'Uguns un nakts', 1905, 1, %1), "
                                       "(4, 'Mazā dzīvē', 1912, 2, %1)")
                            .arg(yes()));
        QVERIFY(testsupport::startScripted(m_dialogs));
        engine::Database &db = *DM->db;
        // Reader 1 takes books 1 to 3 and reader 4 takes book 4, so each book is out when readers
        // queue for it.
        for (const auto &[reader, book] : std::initializer_list<std::pair<int, int>>{{1, 1}, {1, 2}, {1, 3}, {4, 4}})
            loans::lend(db, reader, book);
        const auto place = [&](const char *name, qlonglong reader, qlonglong book) {
            m_ids.insert(QString::fromLatin1(name), reservations::place(db, reader, book, false).id);
        };
        // The order of these calls is the order of the queues: anna1 stands before ozols1 for book
        // 1, and ozols3 before liepa3 for book 3.
        place("anna1", 2, 1);
        place("ozols1", 3, 1);
        place("anna2", 2, 2);
        place("ozols3", 3, 3);
        place("liepa3", 4, 3);
        place("kalnins4", 1, 4);
        // Each return puts the first reservation for that book on the shelf: anna1, anna2 and
        // ozols3. Book 4 stays out, which keeps kalnins4 waiting.
        for (qlonglong book : {1, 2, 3})
            loans::giveBack(db, book);
        // Anna's second book must be picked up sooner; Ozols let his hold run out
        m_backend->exec(QStringLiteral("UPDATE rezervacijas SET plaukta_lidz = '%1' WHERE rezervacija_id = %2")
                            .arg(stored(2))
                            .arg(m_ids.value(QStringLiteral("anna2"))));
        // Only the deadline moves; the stored state remains "plaukta" until the hold is passed on.
        m_backend->exec(QStringLiteral("UPDATE rezervacijas SET plaukta_lidz = '%1' WHERE rezervacija_id = %2")
                            .arg(stored(-1))
                            .arg(m_ids.value(QStringLiteral("ozols3"))));
        fRezervacijas->show();
    }

    // The window outlives the test, so it is hidden here for the next init() to show it afresh
    // over new rows.
    void cleanup()
    {
        fRezervacijas->hide();
        testsupport::stopScripted(m_dialogs);
    }

    void viewsListTheirRowsInOrder()
    {
        // The nearest deadline comes first: anna2 with day(2) stands above anna1 with day(7),
        // though anna1 was placed earlier. Only book 1 has a next reader.
        QCOMPARE(shown(view("rbPlaukta")),
                 (QStringList{QStringLiteral("Bērziņa Anna (kods 2)|«Kaķīša dzirnavas» (Skalbe Kārlis), kods 2|%1|").arg(day(2)),
                              QStringLiteral("Bērziņa Anna (kods 2)|«Zelta zirgs» (Rainis Jānis), kods 1|%1|Ozols Jānis (kods 3)")
                                  .arg(day(7))}));
        QVERIFY(part<QLabel>(fRezervacijas, "LblKopa")->text().startsWith(QStringLiteral("Plauktā gaida: 2 ")));
        QCOMPARE(shown(view("rbNokavetas")),
                 QStringList{QStringLiteral("Ozols Jānis (kods 3)|«Uguns un nakts» (Rainis Jānis), kods 3|%1|Liepa Ilze (kods 4)")
                                 .arg(day(-1))});
        QCOMPARE(shown(view("rbGaida")),
                 (QStringList{QStringLiteral("Ozols Jānis (kods 3)|«Zelta zirgs» (Rainis Jānis), kods 1||"),
                              QStringLiteral("Liepa Ilze (kods 4)|«Uguns un nakts» (Rainis Jānis), kods 3||"),
                              QStringLiteral("Kalniņš Andris (kods 1)|«Mazā dzīvē» (Skalbe Kārlis), kods 4||")}));
        // only an expired hold is passed on
        QVERIFY(!part<QPushButton>(fRezervacijas, "BtnNodot")->isEnabled());
        QVERIFY(!part<QPushButton>(fRezervacijas, "BtnNodotVisas")->isEnabled());
        QVERIFY(m_dialogs->errors.isEmpty());
    }

    // One expired hold to the next reader, then all the rest at once:
    // one goes to the next in the queue, one leaves its book free.
    void expiredHoldsPassOn()
    {
        QTreeWidget *tree = view("rbNokavetas");
        choose(tree, "ozols3");
        click("BtnNodot");
        QCOMPARE(stateOf("ozols3"), QStringLiteral("nokaveta"));
        QCOMPARE(stateOf("liepa3"), QStringLiteral("plaukta"));
        // value(0) gives an empty string when no notice came, so the comparison fails instead of
        // reading past the list. day(7) shows that the new hold gets the full seven days set in
        // init().
        QCOMPARE(m_dialogs->notices.value(0),
                 QStringLiteral("Grāmata «Uguns un nakts» (kods 3) tagad gaida plauktā lasītāju Liepa Ilze (kods 4) līdz %1.")
                     .arg(day(7)));
        QCOMPARE(tree->topLevelItemCount(), 0);

        // Two expired holds with different ends: ozols1 waits behind anna1, while nobody waits
        // behind liepa3.
        for (const char *name : {"liepa3", "anna1"})
            m_backend->exec(QStringLiteral("UPDATE rezervacijas SET plaukta_lidz = '%1' WHERE rezervacija_id = %2")
                                .arg(stored(-3))
                                .arg(m_ids.value(QString::fromLatin1(name))));
        // The deadlines were changed directly in the database, so the list is reloaded before its
        // rows are counted.
        click("BtnAtjaunot");
        QCOMPARE(tree->topLevelItemCount(), 2);
        m_dialogs->answers = {Answer::No};
        click("BtnNodotVisas");
        // After a No the hold keeps its state, although its deadline passed three days ago.
        QCOMPARE(stateOf("anna1"), QStringLiteral("plaukta"));
        m_dialogs->answers = {Answer::Yes};
        click("BtnNodotVisas");
        // Both questions come from BtnNodotVisas; passing on the single hold earlier asked
        // nothing.
        QCOMPARE(m_dialogs->questions.size(), 2);
        QVERIFY(m_dialogs->questions.last().contains(QStringLiteral("(2)")));
        for (const char *name : {"liepa3", "anna1"})
            QCOMPARE(stateOf(name), QStringLiteral("nokaveta"));
        QCOMPARE(stateOf("ozols1"), QStringLiteral("plaukta"));
        QCOMPARE(m_dialogs->notices.last(), QStringLiteral("Nodotas tālāk nokavētās rezervācijas: 2. Grāmatas, kas "
                                                           "tagad gaida nākamos lasītājus: 1; brīvas: 1."));
        // Book 3 had no more readers in its queue, so no hold may still claim it.
        QCOMPARE(m_backend->value(QStringLiteral("SELECT COUNT(*) FROM rezervacijas WHERE stavoklis = 'plaukta' "
                                                 "AND plaukta_gramata_fk = 3")).toInt(),
                 0);
        QCOMPARE(tree->topLevelItemCount(), 0);
        QVERIFY(m_dialogs->errors.isEmpty());
    }

    // Cancelling asks first; a cancelled hold's book goes to the next reader.
    void cancel()
    {
        QTreeWidget *tree = view("rbGaida");
        choose(tree, "kalnins4");
        m_dialogs->answers = {Answer::No};
        click("BtnAtcelt");
        QCOMPARE(stateOf("kalnins4"), QStringLiteral("gaida"));
        m_dialogs->answers = {Answer::Yes};
        // The Delete key is taken by the focused list, so the window is made active and the list
        // focused first.
        QVERIFY(testsupport::showActive(fRezervacijas));
        tree->setFocus();
        QTest::keyClick(tree, Qt::Key_Delete);
        // Index 1 is the second question; the first came from the button and was answered No.
        QCOMPARE(m_dialogs->questions.value(1),
                 QStringLiteral("Atcelt lasītāja Kalniņš Andris (kods 1) rezervāciju: «Mazā dzīvē» (Skalbe Kārlis), kods 4?"));
        QCOMPARE(stateOf("kalnins4"), QStringLiteral("atcelta"));
        QCOMPARE(tree->topLevelItemCount(), 2);

        tree = view("rbPlaukta");
        choose(tree, "anna1");
        m_dialogs->answers = {Answer::Yes};
        click("BtnAtcelt");
        QCOMPARE(stateOf("anna1"), QStringLiteral("atcelta"));
        QCOMPARE(stateOf("ozols1"), QStringLiteral("plaukta"));
        QVERIFY(m_dialogs->notices.last().contains(QStringLiteral("Ozols Jānis (kods 3)")));
        // The book passes to ozols1, whose later deadline sorts him below anna2, hence the last
        // row.
        QVERIFY(shown(tree).last().startsWith(QStringLiteral("Ozols Jānis (kods 3)|«Zelta zirgs»")));
        QVERIFY(m_dialogs->errors.isEmpty());
    }

    // One page per reader with books on the shelf in time; an expired hold asks nobody.
    void noticesOnePagePerReader()
    {
        // Gives book 3 to Ilze, so two readers have holds in time: Anna with two books and Ilze
        // with one. Two holds on one page are what tells pages per reader from pages per book.
        reservations::passOn(*DM->db, m_ids.value(QStringLiteral("ozols3")));
        const QString pdf = m_dir.filePath(QStringLiteral("pazinojumi.pdf"));
        QCOMPARE(fRezervacijas->savePdf(pdf), 2);
        // pdftotext ends each page with a form feed, so the split leaves an empty last part, which
        // is skipped.
        const QStringList pages = poppler("pdftotext", {pdf, QStringLiteral("-")}).split(u'\f', Qt::SkipEmptyParts);
        QCOMPARE(pages.size(), 2);
        for (const QString &page : pages)
            QVERIFY2(page.startsWith(QStringLiteral("Ķeguma bērnu bibliotēka\nSkolas iela 3, Ķegums\n")), qPrintable(page));
        // In page order. Anna's letter names day(2), the nearer of her two deadlines, and Ilze's
        // page must not mention Ozols, whose hold ran out.
        const struct
        {
            QStringList has;
            QStringList hasNot;
        } expected[] = {
            {{QStringLiteral("Anna Bērziņa\nCēsis, Lielā iela 2"), QStringLiteral("Labdien, Anna Bērziņa!"),
              QStringLiteral("Kaķīša dzirnavas"), QStringLiteral("Zelta zirgs"),
              QStringLiteral("Lūdzam saņemt līdz %1.").arg(day(2))},
             {QStringLiteral("Uguns un nakts")}},
            {{QStringLiteral("Labdien, Ilze Liepa!"), QStringLiteral("Uguns un nakts"),
              QStringLiteral("Lūdzam saņemt līdz %1.").arg(day(7))},
             {QStringLiteral("Zelta zirgs"), QStringLiteral("Ozols")}},
        };
        for (int i = 0; i < 2; ++i) {
            for (const QString &text : expected[i].has)
                QVERIFY2(pages[i].contains(text), qPrintable(text + u'\n' + pages[i]));
            for (const QString &text : expected[i].hasNot)
                QVERIFY2(!pages[i].contains(text), qPrintable(text + u'\n' + pages[i]));
        }
        // each book by its code, title and author
        const QString text = TfRezervacijas::notices(fRezervacijas->noticesFor(), QDate(2026, 3, 5))->toPlainText();
        // Plain text puts each table cell on a line of its own, so a row reads as code, title,
        // author and deadline.
        for (const QString &row : {QStringLiteral("2\nKaķīša dzirnavas\nSkalbe Kārlis\n%1").arg(day(2)),
                                   QStringLiteral("1\nZelta zirgs\nRainis Jānis\n%1").arg(day(7))})
            QVERIFY2(text.contains(row), qPrintable(text));

        // nothing on the shelf: nothing to send, and said so
        m_backend->exec(QStringLiteral("UPDATE rezervacijas SET plaukta_lidz = '%1' WHERE stavoklis = 'plaukta'").arg(stored(-1)));
        QVERIFY_THROWS_EXCEPTION(engine::Error, fRezervacijas->savePdf(pdf));
    }

    // Another desk's change shows without a click; the menus open the window.
    void followsOtherDesksAndMenus()
    {
        QTreeWidget *tree = view("rbGaida");
        QCOMPARE(tree->topLevelItemCount(), 3);
        m_backend->exec(QStringLiteral("UPDATE rezervacijas SET stavoklis = 'atcelta' WHERE rezervacija_id = %1")
                            .arg(m_ids.value(QStringLiteral("liepa3"))));
        // Runs the event loop while it waits, which lets the window pick up the change; liepa3 was
        // one of the three waiting rows.
        QTRY_COMPARE_WITH_TIMEOUT(tree->topLevelItemCount(), 2, 3000);

        // Hidden before each menu action, or isVisible() would hold without the action doing
        // anything. The main window and the lending window each have an action of this name.
        fRezervacijas->hide();
        part<QAction>(start, "Rezervacijas1")->trigger();
        QVERIFY(fRezervacijas->isVisible());
        fRezervacijas->hide();
        part<QAction>(fUzskaite, "Rezervacijas1")->trigger();
        QVERIFY(fRezervacijas->isVisible());
        QVERIFY(m_dialogs->errors.isEmpty());
    }
};

QTEST_MAIN(TestRezervacijas)
#include "tst_rezervacijas.moc"
