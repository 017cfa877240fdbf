/*
 * Drives the program's real windows and data calls and compares what they show, print or store
 * with exact expected text. One registry serves the whole run; before each test it is emptied,
 * filled with the same small set of readers, books and loans, and only then is the program started
 * over it with its dialogs scripted. Tests change rows by plain SQL, as another desk would, then
 * open a window, press its buttons or call it directly. Dates are counted from the current day, so
 * the same loans are overdue whenever the tests run. PDF output is read back through the poppler
 * tools.
 */
#include "data/datumodulis.h"
#include "data/loans.h"
#include "data/reservations.h"
#include "engine/engine.h"
#include "lending/iestatijumi.h"
#include "lending/kavetaji.h"
#include "lending/kvits.h"
#include "lending/uzskaite.h"
#include "lending/vesture.h"
#include "shell/fstart.h"
#include "shell/startup.h"
#include "shell/windows.h"
#include "tests/support/program.h"
#include "tests/support/registry.h"
#include "tests/support/screenshot.h"
#include "tests/support/widgetparts.h"
#include "widgets/dialogs.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QTreeWidget>

#include <memory>
#include <optional>

using testsupport::part;
using testsupport::poppler;

// The overdue list, its letters, a reader's receipt, a reader's and a book's
// history, and the library's settings, over a registry filled with plain SQL.
class TestLists : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::TestBackend> m_backend;
    // Filled by startScripted() in init() and handed to stopScripted() in cleanup(), so the list
    // of error messages that tests read from it starts anew with each test. A test that expects no
    // refusal checks that the list is empty.
    std::unique_ptr<widgets::ScriptedDialogs> m_dialogs;
    // Holds the PDF and PNG files the tests write; Qt removes the directory when the object is
    // destroyed. Names such as kvits.pdf are reused from one data row to the next, so each run
    // overwrites the file before reading it.
    QTemporaryDir m_dir;

    // A stored date and time `days` from today, at `time`.
    static QString at(int days, const char *time = "10:00:00.000")
    {
        // Gives text such as "2026-03-05 10:00:00.000", year first, which both databases take as a
        // literal. The default hour matters to callers: the history test expects a return to be
        // shown with " 10:00".
        return QDate::currentDate().addDays(days).toString(Qt::ISODate) + u' ' + QString::fromLatin1(time);
    }

    // PostgreSQL does not take the integer 1 for a boolean column in an INSERT, so the literal has
    // to follow the backend in use.
    QString yes() const { return m_backend->isPostgres() ? QStringLiteral("TRUE") : QStringLiteral("1"); }

    // A loan: reader, book, lent and due `days` from today, returned or open.
    void loan(int reader, int book, int lent, int due, std::optional<int> returned = std::nullopt)
    {
        // The two dates are quoted in the template, but %5 is not, because it must be able to
        // become a bare NULL; a return date therefore brings its own quotes. The due time is the
        // last millisecond of its day, so a loan due today is still in time throughout today.
        m_backend->exec(QStringLiteral("INSERT INTO uzskaite (persona_fk, gramata_fk, izdosanas_dat, termins, "
                                       "nodosanas_dat, pagarinats) VALUES (%1, %2, '%3', '%4', %5, 0)")
                            .arg(reader)
                            .arg(book)
                            .arg(at(lent), at(due, "23:59:59.999"),
                                 returned ? u'\'' + at(*returned) + u'\'' : QStringLiteral("NULL")));
    }

    // The tree as text: a reader's line, then "code|days" of each of its books.
    static QStringList shown(QTreeWidget *tree)
    {
        // The reader's line is cut at the first dash, so "Bērziņa Anna (kods 2) — Cēsis, …"
        // becomes "Bērziņa Anna (kods 2)", and her book 3, twenty days over, follows as "3|20".
        // The flat list lets one comparison check the grouping, the order and the days together.
        QStringList out;
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            const QTreeWidgetItem *reader = tree->topLevelItem(i);
            out << reader->text(0).section(QStringLiteral(" — "), 0, 0);
            for (int j = 0; j < reader->childCount(); ++j)
                out << reader->child(j)->text(0) + u'|' + reader->child(j)->text(4);
        }
        return out;
    }

    // One column of the top-level rows, from top to bottom; child rows are not visited. A blank
    // cell stays in the list as an empty string, so the positions still match the rows.
    static QStringList column(QTreeWidget *tree, int col)
    {
        QStringList out;
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            out << tree->topLevelItem(i)->text(col);
        return out;
    }

    // The dash makes pdftotext write to standard output instead of a file. Pages in that output
    // are separated by form feeds, which lettersOnePagePerReader() uses to split the letters.
    static QString pdfText(const QString &path)
    {
        return poppler("pdftotext", {path, QStringLiteral("-")});
    }

    // Counts the page objects in the raw bytes of the file, independently of what the program says
    // it wrote.
    static int pdfPages(const QString &path)
    {
        QFile file(path);
        // No document has -1 pages, so a file that cannot be opened fails the caller's comparison
        // instead of passing for an empty one.
        if (!file.open(QIODevice::ReadOnly))
            return -1;
        // The character after "/Page" must not be an "s", or the "/Pages" node that holds the page
        // tree would be counted too and a two-page file would give three. Latin-1 maps each byte
        // to one character, so binary streams in the file do no harm to the search.
        return int(QString::fromLatin1(file.readAll()).count(QRegularExpression(QStringLiteral("/Type\\s*/Page[^s]"))));
    }

private Q_SLOTS:
    // Runs once before all tests. Setting up the registry is shared, and init() is what keeps one
    // test's rows from reaching the next.
    void initTestCase()
    {
        m_backend = testsupport::startProgramRegistry();
    }

    // Runs before each test and before each data row. The order matters: rows first, the program
    // last, so that its windows start over a filled registry.
    void init()
    {
        testsupport::emptyRegistry(*m_backend);
        // An UPDATE, not an INSERT: the settings row is expected to be there after the registry is
        // emptied. Setting the values again undoes what settingsStored() or a letter test saved.
        // The blank library name is what lets other tests expect a receipt without a heading.
        m_backend->exec(QStringLiteral("UPDATE iestatijumi SET aizdevuma_dienas = 30, pagarinajuma_dienas = 30, "
                                       "pagarinajumu_skaits = 2, aizdevumu_skaits = 5, bibliotekas_nosaukums = '', "
                                       "bibliotekas_adrese = '', rezervaciju_skaits = 3, rezervacijas_dienas = 7"));
        m_backend->exec(QStringLiteral("INSERT INTO autori VALUES (1, 'Rainis', 'Jānis'), (2, 'Skalbe', 'Kārlis')"));
        m_backend->exec(QStringLiteral("INSERT INTO personas VALUES (1, 'Kalniņš', 'Andris', 'Rīga, Brīvības iela 1', "
                                       "'2000'), (2, 'Bērziņa', 'Anna', 'Cēsis, Lielā iela 2', '2001'), "
                                       "(3, 'Ozols', 'Jānis', 'Ogre', '2002')"));
        // Books 1, 3, 4 and 5 belong to author 1 and books 2 and 6 to author 2. The placeholder %1
        // appears in every row and a single arg() fills them all with the backend's literal for
        // true.
        m_backend->exec(QStringLiteral("INSERT INTO gramatas VALUES (1, 'Zelta zirgs', 1910, 1, %1), "
                                       "(2, 'Kaķīša dzirnavas', 1911, 2, %1), (3, 'Uguns un nakts', 1905, 1, %1), "
                                       "(4, 'Jāzeps un viņa brāļi', 1919, 1, %1), (5, 'Pūt, vējiņi!', 1913, 1, %1), "
                                       "(6, 'Mazā dzīvē', 1912, 2, %1)")
                            .arg(yes()));
        loan(1, 1, -40, -10);           // ten days over
        loan(1, 2, -35, -3);            // three days over
        loan(2, 3, -60, -20);           // twenty days over: Anna comes first
        loan(2, 4, -2, 28);             // not yet due
        loan(3, 5, -90, -60, -50);      // returned
        // The edge case of the overdue list: the due date is today but the due time is
        // 23:59:59.999, so reader 3 must not appear among the overdue.
        loan(3, 6, -30, 0);             // due at the end of today
        // Every window pointer used in the tests, such as fKavetaji or fVesture, is used only
        // after this call has succeeded.
        QVERIFY(testsupport::startScripted(m_dialogs));
    }

    void cleanup()
    {
        testsupport::stopScripted(m_dialogs);
    }

    // Checks the order on both levels. Readers come by their longest delay, so Anna with 20 days
    // precedes Andris with 10, and Andris's own books run 10, then 3. The loan due in 28 days, the
    // returned one and the one due today are absent.
    void overdueGroupedByReader()
    {
        fKavetaji->show();
        auto *tree = part<QTreeWidget>(fKavetaji, "tvKavetaji");
        QCOMPARE(shown(tree), (QStringList{QStringLiteral("Bērziņa Anna (kods 2)"), QStringLiteral("3|20"),
                                           QStringLiteral("Kalniņš Andris (kods 1)"), QStringLiteral("1|10"),
                                           QStringLiteral("2|3")}));
        const QTreeWidgetItem *anna = tree->topLevelItem(0);
        // A reader's line carries name, code, address and telephone. The columns of a book under
        // it are code, title, author, due date and days over, which is why shown() reads columns 0
        // and 4.
        QCOMPARE(anna->text(0), QStringLiteral("Bērziņa Anna (kods 2) — Cēsis, Lielā iela 2 — tālr. 2001"));
        QCOMPARE(anna->child(0)->text(1), QStringLiteral("Uguns un nakts"));
        QCOMPARE(anna->child(0)->text(2), QStringLiteral("Rainis Jānis"));
        QCOMPARE(anna->child(0)->text(3), QDate::currentDate().addDays(-20).toString(u"dd.MM.yyyy"));
        // The space after the 3 is part of the check; without it a total of 30 would match as
        // well.
        QVERIFY(part<QLabel>(fKavetaji, "LblKopa")->text().startsWith(QStringLiteral("Kavēto aizdevumu kopā: 3 ")));

        // a return at another desk shows on "Atjaunot"
        m_backend->exec(QStringLiteral("UPDATE uzskaite SET nodosanas_dat = '%1' WHERE gramata_fk = 3").arg(at(0)));
        // Book 3 was Anna's only overdue loan, so her whole line has to go, not just the book
        // beneath it. The tree pointer taken before the click is still used, so the refresh has to
        // refill the same widget.
        QTest::mouseClick(part<QPushButton>(fKavetaji, "BtnAtjaunot"), Qt::LeftButton);
        QCOMPARE(shown(tree), (QStringList{QStringLiteral("Kalniņš Andris (kods 1)"), QStringLiteral("1|10"),
                                           QStringLiteral("2|3")}));
        QVERIFY(m_dialogs->errors.isEmpty());
    }

    // Readers sharing one due date across more loans than one step of the
    // walk reads: each listed once, with both of its books, page after page.
    void overduePagesKeepEveryReaderOnce()
    {
        // The loans from init() have other due dates and would add readers to the count, so only
        // the loans made below remain.
        m_backend->exec(QStringLiteral("DELETE FROM uzskaite"));
        QStringList readers, books, loans;
        // Readers 10 to 139 make 130, with codes clear of the three from init(). Reader r gets
        // books 2r and 2r+1, so reader 10 has 20 and 21, reader 11 has 22 and 23, and no book is
        // lent twice. All 260 loans share one due date, so the date alone cannot tell where a page
        // ended.
        for (int r = 10; r < 140; ++r) {
            readers << QStringLiteral("(%1, 'Lasītājs', 'Nr %1', 'Iela %1', '%1')").arg(r);
            for (int b : {2 * r, 2 * r + 1}) {
                books << QStringLiteral("(%1, 'Grāmata %1', 2000, 1, %2)").arg(b).arg(yes());
                loans << QStringLiteral("(%1, %2, '%3', '%4', 0)").arg(r).arg(b).arg(at(-40), at(-10, "23:59:59.999"));
            }
        }
        m_backend->exec(QStringLiteral("INSERT INTO personas VALUES %1").arg(readers.join(u',')));
        m_backend->exec(QStringLiteral("INSERT INTO gramatas VALUES %1").arg(books.join(u',')));
        m_backend->exec(QStringLiteral("INSERT INTO uzskaite (persona_fk, gramata_fk, izdosanas_dat, termins, "
                                       "pagarinats) VALUES %1")
                            .arg(loans.join(u',')));
        fKavetaji->show();
        auto *tree = part<QTreeWidget>(fKavetaji, "tvKavetaji");
        // If the window read everything at once, the rest of the test would say nothing about
        // paging, so this guards the premise.
        QVERIFY(tree->topLevelItemCount() < 130); // a first page only
        // Letters need every overdue reader, not just those on screen, so this call has to read
        // the remaining pages. The tree is checked afterwards to hold all 130 as well.
        const QList<KavetajsLasitajs> all = fKavetaji->lettersFor();
        QCOMPARE(all.size(), 130);
        QSet<qlonglong> seen;
        // A reader cut in two at a page boundary would show as an entry with one book. A reader
        // listed twice would leave the set smaller than the list, so 130 in both means each came
        // once.
        for (const KavetajsLasitajs &r : all) {
            QCOMPARE(r.books.size(), 2);
            seen.insert(r.reader);
        }
        QCOMPARE(seen.size(), 130);
        QCOMPARE(tree->topLevelItemCount(), 130);
    }

    // Follows the letters from saved PDF to plain text, then through the choice of readers and a
    // failed save. savePdf() returns the number of letters written, which is compared with the
    // pages found in the file.
    void lettersOnePagePerReader()
    {
        // a title is printed as written, even one that looks like a placeholder
        m_backend->exec(QStringLiteral("UPDATE gramatas SET nosaukums = 'Kaķīša dzirnavas %1 %2' WHERE gramata_id = 2"));
        m_backend->exec(QStringLiteral("UPDATE iestatijumi SET bibliotekas_nosaukums = 'Ķeguma bērnu bibliotēka', "
                                       "bibliotekas_adrese = 'Skolas iela 3, Ķegums'"));
        fKavetaji->show();
        const QString pdf = m_dir.filePath(QStringLiteral("atgadinajumi.pdf"));
        QCOMPARE(fKavetaji->savePdf(pdf), 2);
        QCOMPARE(pdfPages(pdf), 2);
        // each letter headed by the library, signed by its staff
        const QStringList pages = pdfText(pdf).split(u'\f', Qt::SkipEmptyParts);
        // pdftotext ends each page with a form feed, so a plain split would leave an empty piece
        // after the last page; SkipEmptyParts drops it and leaves two pieces for two letters.
        QCOMPARE(pages.size(), 2);
        for (const QString &page : pages) {
            QVERIFY2(page.startsWith(QStringLiteral("Ķeguma bērnu bibliotēka\nSkolas iela 3, Ķegums\n")), qPrintable(page));
            QVERIFY2(page.contains(QStringLiteral("Ar cieņu\nbibliotēkas darbinieki")), qPrintable(page));
        }
        // The letter is turned into a picture only when the environment asks for screenshots; no
        // check depends on it.
        if (!qEnvironmentVariableIsEmpty("BIBLIOTEKA_SCREENSHOTS")) {
            const QString png = m_dir.filePath(QStringLiteral("vestule"));
            poppler("pdftoppm", {QStringLiteral("-r"), QStringLiteral("80"), QStringLiteral("-png"), QStringLiteral("-singlefile"), pdf, png});
            testsupport::saveScreenshot(QImage(png + QStringLiteral(".png")), QStringLiteral("vestule"));
        }

        // The letter's date is passed in, so its printed form "05.03.2026." is known beforehand.
        // No library is passed, and the text then has to begin with the date even though the
        // settings row names a library.
        const auto doc = TfKavetaji::letters(fKavetaji->readers(), QDate(2026, 3, 5));
        const QString text = doc->toPlainText();
        QVERIFY(text.startsWith(QStringLiteral("05.03.2026."))); // no library named, no heading
        // The greeting puts the first name first, "Anna Bērziņa", while the list has the surname
        // first. The title holding "%1 %2" must come out unchanged with its author on the next
        // line; filling a template after the title was already in it would swallow those marks.
        for (const char *expected : {"Atgādinājums par grāmatu atdošanu", "Labdien, Anna Bērziņa!", "Cēsis, Lielā iela 2",
                                     "Uguns un nakts", "Labdien, Andris Kalniņš!", "Kaķīša dzirnavas %1 %2\nSkalbe Kārlis", "05.03.2026.",
                                     "Ar cieņu"})
            QVERIFY2(text.contains(QString::fromUtf8(expected)), expected);
        QVERIFY(!text.contains(QStringLiteral("Jāzeps"))); // not yet due

        // only the chosen readers: none chosen is told, one chosen gets one page
        part<QCheckBox>(fKavetaji, "cbIezimetie")->setChecked(true);
        // Ticking the box with nothing selected must raise an error, not fall back to writing
        // letters for everyone.
        QVERIFY_THROWS_EXCEPTION(engine::Error, fKavetaji->savePdf(pdf));
        auto *tree = part<QTreeWidget>(fKavetaji, "tvKavetaji");
        // Selects a book, not a reader's line: item 1 is Andris and his child 1 is book 2. A
        // selected book stands for its reader, so exactly one letter results, and the same file
        // shrinks from two pages to one.
        tree->topLevelItem(1)->child(1)->setSelected(true);
        QCOMPARE(fKavetaji->savePdf(pdf), 1);
        QCOMPARE(pdfPages(pdf), 1);

        // a place that cannot be written is told, not taken for done
        QVERIFY_THROWS_EXCEPTION(engine::Error, fKavetaji->savePdf(m_dir.filePath(QStringLiteral("nav/x.pdf"))));
    }

    void noOverdueNoLetters()
    {
        // Closes all four overdue or running loans that are still open and leaves the earlier
        // return of book 5 as it was.
        m_backend->exec(QStringLiteral("UPDATE uzskaite SET nodosanas_dat = '%1' WHERE nodosanas_dat IS NULL").arg(at(0)));
        fKavetaji->show();
        QCOMPARE(part<QTreeWidget>(fKavetaji, "tvKavetaji")->topLevelItemCount(), 0);
        // An empty list is an error for whoever asks for letters, so that no empty document is
        // produced.
        QVERIFY_THROWS_EXCEPTION(engine::Error, fKavetaji->lettersFor());
    }

    // A reader's receipt on the roll and on A4: the library, the reader, the
    // book lent today apart, every open loan with its due date.
    void receiptInBothWidths_data()
    {
        QTest::addColumn<bool>("roll");
        QTest::addColumn<QString>("page"); // the page's size as pdfinfo says it, in points
        // Page sizes in points, 72 to the inch: 80 mm / 25.4 * 72 is 226.8, shown as 227. The
        // roll's height is left out because it depends on the length of the text, while A4 is
        // fixed in both directions.
        QTest::newRow("80 mm roll") << true << "227 x ";
        QTest::newRow("A4") << false << "595 x 842 pts";
    }

    // Lends through the program's own call, so the due date comes from the settings: 30 loan days
    // give day(30). Reader 2 already has books 3 and 4 open, so the receipt has to list three.
    void receiptInBothWidths()
    {
        QFETCH(bool, roll);
        QFETCH(QString, page);
        const kvits::Layout layout = roll ? kvits::Layout::Roll80 : kvits::Layout::A4;
        m_backend->exec(QStringLiteral("UPDATE iestatijumi SET bibliotekas_nosaukums = 'Ķeguma bērnu bibliotēka', "
                                       "bibliotekas_adrese = 'Skolas iela 3, Ķegums'"));
        // Book 5 is free to lend because its loan to reader 3 ended 50 days ago.
        loans::lend(*DM->db, 2, 5);
        const kvits::Slip slip = kvits::read(*DM->db, 2);
        const QString pdf = m_dir.filePath(QStringLiteral("kvits.pdf"));
        kvits::savePdf(pdf, slip, layout);

        const QString info = poppler("pdfinfo", {pdf});
        // The line break after the 1 keeps page counts such as 10 or 12 from matching.
        QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Pages: +1\n"))), qPrintable(info));
        QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Page size: +") + QRegularExpression::escape(page))), qPrintable(info));
        const QString text = pdfText(pdf);
        const auto day = [](int days) { return QDate::currentDate().addDays(days).toString(u"dd.MM.yyyy"); };
        for (const QString &expected :
             {QStringLiteral("Ķeguma bērnu bibliotēka\nSkolas iela 3, Ķegums"), QStringLiteral("Kvīts"),
              QStringLiteral("Lasītājs: Bērziņa Anna"), QStringLiteral("Lasītāja kods: 2"),
              QStringLiteral("Datums: ") + day(0), QStringLiteral("Uguns un nakts"), QStringLiteral("Jāzeps un viņa brāļi"),
              QStringLiteral("Pūt, vējiņi!"), day(-20), day(28), day(30)})
            QVERIFY2(text.contains(expected), qPrintable(expected + u'\n' + text));
        // lent today: only the book lent today, and it again among all three
        const QString today = text.section(QStringLiteral("Šodien izsniegtās grāmatas"), 1).section(QStringLiteral("Visas neatdotās grāmatas (3)"), 0, 0);
        // The text between the two headings must name book 5 and not book 4. If the first heading
        // were missing the piece would be empty; if the second were, the piece would run on into
        // the full list and contain book 4. Either way the check fails.
        QVERIFY2(today.contains(QStringLiteral("Pūt, vējiņi!")) && !today.contains(QStringLiteral("Jāzeps")), qPrintable(text));
        QCOMPARE(text.count(QStringLiteral("Pūt, vējiņi!")), 2);

        // the picture: the roll is cut a few millimetres below its last line
        const QString png = m_dir.filePath(QStringLiteral("kvits"));
        // At 100 dots per inch one pixel row is 0.254 mm, which the measurement of the margin
        // below relies on.
        poppler("pdftoppm", {QStringLiteral("-r"), QStringLiteral("100"), QStringLiteral("-png"), QStringLiteral("-singlefile"), pdf, png});
        const QImage image = QImage(png + QStringLiteral(".png")).convertToFormat(QImage::Format_Grayscale8);
        testsupport::saveScreenshot(image, QStringLiteral("kvits-%1").arg(roll ? QStringLiteral("80mm") : QStringLiteral("A4")));
        int last = -1;
        // Rows are visited from top to bottom, so the last assignment leaves the lowest row with a
        // dark pixel. An image that failed to load has no rows, leaves -1 and fails the next
        // check.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qGray(image.pixel(x, y)) < 128)
                    last = y;
        QVERIFY(last > 0);
        if (roll) {
            // The blank rows under the last dark one, in millimetres: 20 rows give 20 * 25.4 / 100
            // = 5.08 and pass. In rows, the limits admit 12 to 31. A4 is not measured, since its
            // sheet does not end with the text.
            const double below = (image.height() - 1 - last) * 25.4 / 100; // mm
            QVERIFY2(below > 3 && below < 8, qPrintable(QString::number(below)));
        }
    }

    // The reader with nothing out gets a receipt that says so; one gone is told.
    void receiptOfNothingAndOfNobody()
    {
        // Both of reader 3's loans now count as returned today. Neither was lent today, so the two
        // sections of the receipt must both say there is nothing.
        m_backend->exec(QStringLiteral("UPDATE uzskaite SET nodosanas_dat = '%1' WHERE persona_fk = 3").arg(at(0)));
        const QString text = kvits::document(kvits::read(*DM->db, 3), kvits::Layout::Roll80)->toPlainText();
        for (const char *expected : {"Lasītājs: Ozols Jānis", "Šodien grāmatas nav izsniegtas.", "Visas neatdotās grāmatas (0)", "Neatdotu grāmatu nav."})
            QVERIFY2(text.contains(QString::fromUtf8(expected)), qPrintable(text));
        QVERIFY(text.startsWith(QStringLiteral("Kvīts"))); // no library named, no heading
        // Caught by hand because the wording is compared too, with the reader's code in it;
        // reaching the line after read() means no error came and fails the test.
        try {
            kvits::read(*DM->db, 99);
            QFAIL("a receipt for nobody");
        } catch (const engine::Error &e) {
            QCOMPARE(e.message(), QStringLiteral("Lasītājs ar kodu 99 nav reģistrā."));
        }
    }

    // Ctrl+K in the lending window: the current reader's receipt, or a
    // refusal while no reader is chosen.
    void receiptFromTheLendingWindow()
    {
        fUzskaite->show();
        QAction *kvits = part<QAction>(fUzskaite, "Kvits1");
        QCOMPARE(kvits->shortcut(), QKeySequence(QStringLiteral("Ctrl+K")));
        QVERIFY(fUzskaite->lendingMenu()->actions().contains(kvits));
        // A new, unsaved reader row is current from here until cancel(), which is the state in
        // which no reader is chosen and the receipt must be refused.
        DM->tPersonas->append();
        kvits->trigger();
        QCOMPARE(m_dialogs->errors.size(), 1);
        QVERIFY2(m_dialogs->errors.first().startsWith(QStringLiteral("Nav izvēlēts lasītājs")),
                 qPrintable(m_dialogs->errors.first()));
        DM->tPersonas->cancel();
        auto *card = part<QLineEdit>(fUzskaite, "eKarte"); // the reader's card scanned
        card->setText(QStringLiteral("2"));
        QTest::keyClick(card, Qt::Key_Return);
        QVERIFY(fUzskaite->readerChosen());
        QString shown;
        // Has to be queued before trigger(), which does not return while the modal dialog is open;
        // the timer then fires inside the dialog's own event loop. Cancelling there lets trigger()
        // return. If no dialog came up, the text stays empty and the comparison after it fails.
        QTimer::singleShot(0, [&shown] {
            auto *dialog = qobject_cast<TfKvits *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            shown = part<QLabel>(dialog, "LblLasitajs")->text();
            testsupport::saveScreenshot(dialog, QStringLiteral("kvits-izvele"));
            QVERIFY(part<QRadioButton>(dialog, "rb80mm")->isChecked());
            QTest::mouseClick(part<QPushButton>(dialog, "BtnAtcelt"), Qt::LeftButton);
        });
        kvits->trigger();
        QCOMPARE(shown, QStringLiteral("Lasītājs: Bērziņa Anna (kods 2), neatdotas grāmatas: 2"));
        // Still the single refusal from the first attempt, so the second attempt added no error.
        QCOMPARE(m_dialogs->errors.size(), 1);
    }

    // Newest first; a book deleted since stays in the history by code, a
    // reader deleted since leaves their returned loans without a reader.
    void historyOfReaderAndBook()
    {
        loan(1, 5, -45, -15, -20);
        // Book 6 was reader 3's last open loan. It is returned before the reader is deleted, so
        // what the deletion leaves behind are returned loans only.
        m_backend->exec(QStringLiteral("UPDATE uzskaite SET nodosanas_dat = '%1' WHERE gramata_fk = 6").arg(at(0)));
        m_backend->exec(QStringLiteral("DELETE FROM gramatas WHERE gramata_id = 5"));
        m_backend->exec(QStringLiteral("DELETE FROM personas WHERE persona_id = 3"));

        fVesture->showReader(1);
        auto *tree = part<QTreeWidget>(fVesture, "tvVesture");
        // Reader 1 borrowed book 2 35 days ago, book 1 40 days ago and book 5 45 days ago, hence
        // this order. Deleted book 5 keeps its row and its code, and only its title is replaced by
        // a note.
        QCOMPARE(column(tree, 0), (QStringList{QStringLiteral("2"), QStringLiteral("1"), QStringLiteral("5")}));
        QCOMPARE(tree->topLevelItem(2)->text(1), QStringLiteral("(reģistrā vairs nav)"));
        QCOMPARE(tree->topLevelItem(0)->text(5), QStringLiteral("neatdota, kavēta"));
        QCOMPARE(tree->topLevelItem(2)->text(5),
                 QDate::currentDate().addDays(-20).toString(u"dd.MM.yyyy") + QStringLiteral(" 10:00"));
        QVERIFY(part<QLabel>(fVesture, "LblKas")->text().startsWith(QStringLiteral("Lasītājs: Kalniņš Andris (kods 1)")));
        QCOMPARE(part<QLabel>(fVesture, "LblSkaits")->text(), QStringLiteral("Aizdevumu kopā: 3, no tiem neatdoti: 2"));

        fVesture->showReader(3);
        QCOMPARE(part<QLabel>(fVesture, "LblKas")->text(), QStringLiteral("Lasītājs ar kodu 3 (reģistrā vairs nav)"));
        // The returned loans no longer point to reader 3, so asking by that code finds none, while
        // the heading can still name the code asked for.
        QCOMPARE(column(tree, 0), QStringList());

        fVesture->showBook(5);
        QCOMPARE(fVesture->windowTitle(), QStringLiteral("Grāmatas vēsture"));
        QCOMPARE(part<QLabel>(fVesture, "LblKas")->text(), QStringLiteral("Grāmata ar kodu 5 (reģistrā vairs nav)"));
        // For a book the first two columns hold the reader's code and name. Reader 1 took book 5
        // 45 days ago and the deleted reader 90 days ago, so the older row has a blank code.
        QCOMPARE(column(tree, 0), (QStringList{QStringLiteral("1"), QString()}));
        QCOMPARE(column(tree, 1), (QStringList{QStringLiteral("Kalniņš Andris"), QStringLiteral("(lasītājs anonimizēts)")}));
    }

    // Under the loans, the reservations of the reader or book, newest first,
    // following another desk's return that puts the book on the hold shelf.
    void historyListsReservations()
    {
        const QDateTime now = QDateTime::currentDateTime();
        // The fourth argument decides which copy is meant: false ties the reservation to book 1
        // and is listed as "kods 1", true accepts any copy of the title. Both calls get the same
        // moment, so the expected order, later one first, cannot rest on the time given.
        const auto waiting = reservations::place(*DM->db, 3, 1, false, now);
        reservations::cancel(*DM->db, reservations::place(*DM->db, 3, 4, true, now).id, now);
        fVesture->show();
        fVesture->showReader(3);
        auto *list = part<QTreeWidget>(fVesture, "tvRezervacijas");
        QCOMPARE(column(list, 1), (QStringList{QStringLiteral("«Jāzeps un viņa brāļi» (Rainis Jānis), jebkurš eksemplārs"),
                                               QStringLiteral("«Zelta zirgs» (Rainis Jānis), kods 1")}));
        QCOMPARE(column(list, 3), (QStringList{QStringLiteral("atcelta ") + now.toString(u"dd.MM.yyyy"),
                                               QStringLiteral("gaida")}));
        // The cancelled reservation stays in the list and in the total, but not among those in
        // force.
        QCOMPARE(part<QLabel>(fVesture, "LblRezervacijas")->text(), QStringLiteral("Rezervācijas: 2, no tām spēkā: 1"));

        fVesture->showBook(1);
        QCOMPARE(list->headerItem()->text(1), QStringLiteral("Lasītājs"));
        QCOMPARE(column(list, 1), QStringList{QStringLiteral("Ozols Jānis (kods 3)")});
        // The return is written straight to the table while the window is open. holdOf() must then
        // give book 1 to the reservation that was waiting for it.
        m_backend->exec(QStringLiteral("UPDATE uzskaite SET nodosanas_dat = '%1' WHERE gramata_fk = 1").arg(at(0)));
        const auto hold = reservations::holdOf(*DM->db, 1);
        QVERIFY(hold && hold->id == waiting.id);
        // Nothing here tells the window to refresh, so the check is repeated while events are
        // processed until the row shows the hold or the time runs out.
        QTRY_COMPARE(column(list, 4), QStringList{reservations::stateText(*hold)});
        testsupport::saveScreenshot(fVesture, QStringLiteral("vesture-rezervacijas"));
        fVesture->close();
    }

    // A long history comes a page at a time as it is scrolled, in order.
    void historyPagesOnScroll()
    {
        QStringList loans;
        // Each loan starts four days after the previous one and is returned after one day, from
        // 2000 to 204 days ago, so no two share a lending date. With the loan of book 6 made in
        // init(), 30 days ago, the book has 451.
        for (int i = 0; i < 450; ++i)
            loans << QStringLiteral("(1, 6, '%1', '%2', '%3', 0)")
                         .arg(at(-2000 + 4 * i), at(-1990 + 4 * i, "23:59:59.999"), at(-1999 + 4 * i));
        m_backend->exec(QStringLiteral("INSERT INTO uzskaite (persona_fk, gramata_fk, izdosanas_dat, termins, "
                                       "nodosanas_dat, pagarinats) VALUES %1")
                            .arg(loans.join(u',')));
        fVesture->show();
        fVesture->showBook(6);
        auto *tree = part<QTreeWidget>(fVesture, "tvVesture");
        QVERIFY(tree->topLevelItemCount() < 451);
        // The limit of ten rounds ends the loop if scrolling stops bringing rows; the count after
        // it then fails instead of the test hanging.
        for (int i = 0; i < 10 && tree->topLevelItemCount() < 451; ++i) {
            QCoreApplication::processEvents(); // the view lays out its new rows
            // A scroll bar reports a change only when its value really changes. Without the events
            // processed just before, the maximum would still be the old one and setting it again
            // would load nothing.
            tree->verticalScrollBar()->setValue(tree->verticalScrollBar()->maximum());
        }
        QCOMPARE(tree->topLevelItemCount(), 451);
        QStringList lent = column(tree, 3);
        // Day-first text does not sort by time, since "05.03.2026" comes before "28.01.2020"; the
        // ISO form does. A cell that could not be read as a date would become an empty string.
        for (QString &t : lent)
            t = QDateTime::fromString(t, u"dd.MM.yyyy HH:mm").toString(Qt::ISODate);
        QStringList sorted = lent;
        std::sort(sorted.begin(), sorted.end(), std::greater<>());
        QCOMPARE(lent, sorted);
        // Sorted order alone would accept a row repeated at a page boundary. All lending times
        // differ, so 451 distinct values mean that no row came twice and none was skipped.
        QCOMPARE(QSet<QString>(lent.begin(), lent.end()).size(), 451);
    }

    // Triggers the menu actions instead of calling the windows, so it covers the wiring between
    // them. The two history actions take their subject from the current row of the readers' or
    // books' table, which is why each is preceded by locate().
    void menusOpenTheLists()
    {
        part<QAction>(start, "Kavetaji1")->trigger();
        QVERIFY(fKavetaji->isVisible());
        part<QAction>(start, "Iestatijumi1")->trigger();
        QVERIFY(fIestatijumi->isVisible());

        // the lending window: the current reader's history
        DM->tPersonas->locate(QStringLiteral("persona_id"), 2, {});
        part<QAction>(fUzskaite, "LasitajaVesture1")->trigger();
        QVERIFY(fVesture->isVisible());
        // Reader 2 borrowed book 4 two days ago and book 3 sixty days ago, newest first.
        QCOMPARE(column(part<QTreeWidget>(fVesture, "tvVesture"), 0), (QStringList{QStringLiteral("4"),
                                                                                   QStringLiteral("3")}));
        // the books window: the current book's
        DM->tGramatas->locate(QStringLiteral("gramata_id"), 5, {});
        part<QAction>(fGramatas, "GramatasVesture1")->trigger();
        QCOMPARE(column(part<QTreeWidget>(fVesture, "tvVesture"), 1), QStringList{QStringLiteral("Ozols Jānis")});
        QVERIFY(part<QAction>(fUzskaite, "Kavetaji1") && part<QAction>(fUzskaite, "Iestatijumi1"));
        QVERIFY(m_dialogs->errors.isEmpty());
    }

    // Changes settings in the window, saves them and reads the table directly, then goes the other
    // way: the table is changed while the window is hidden, and showing it again must bring up the
    // new values, not those left in the boxes.
    void settingsStored()
    {
        fIestatijumi->show();
        QCOMPARE(part<QSpinBox>(fIestatijumi, "eAizdevumaDienas")->value(), 30);
        part<QSpinBox>(fIestatijumi, "eAizdevumaDienas")->setValue(21);
        part<QSpinBox>(fIestatijumi, "ePagarinajumaDienas")->setValue(14);
        part<QSpinBox>(fIestatijumi, "ePagarinajumuSkaits")->setValue(0);
        part<QSpinBox>(fIestatijumi, "eAizdevumuSkaits")->setValue(3);
        part<QLineEdit>(fIestatijumi, "eBibliotekasNosaukums")->setText(QStringLiteral("Ķeguma bērnu bibliotēka"));
        part<QLineEdit>(fIestatijumi, "eBibliotekasAdrese")->setText(QStringLiteral("Skolas iela 3, Ķegums"));
        QCOMPARE(part<QSpinBox>(fIestatijumi, "eRezervacijuSkaits")->value(), 3);
        part<QSpinBox>(fIestatijumi, "eRezervacijuSkaits")->setValue(4);
        part<QSpinBox>(fIestatijumi, "eRezervacijasDienas")->setValue(10);
        testsupport::saveScreenshot(fIestatijumi, QStringLiteral("iestatijumi"));
        QTest::mouseClick(part<QPushButton>(fIestatijumi, "BtnSaglabat"), Qt::LeftButton);
        QVERIFY(m_dialogs->errors.isEmpty());
        QVERIFY(!fIestatijumi->isVisible());
        // One joined text checks eight columns at once and in a fixed order, so two boxes saved
        // into each other's columns would be noticed. The 0 for renewals shows that forbidding
        // them is a valid choice, unlike 0 loan days.
        QCOMPARE(m_backend->value(QStringLiteral("SELECT aizdevuma_dienas || '/' || pagarinajuma_dienas || '/' || "
                                                 "pagarinajumu_skaits || '/' || aizdevumu_skaits || '/' || "
                                                 "bibliotekas_nosaukums || '/' || bibliotekas_adrese || '/' || "
                                                 "rezervaciju_skaits || '/' || rezervacijas_dienas FROM iestatijumi"))
                     .toString(),
                 QStringLiteral("21/14/0/3/Ķeguma bērnu bibliotēka/Skolas iela 3, Ķegums/4/10"));
        // shown again, it reads what is stored
        m_backend->exec(QStringLiteral("UPDATE iestatijumi SET aizdevumu_skaits = 7, bibliotekas_adrese = 'Ogre', "
                                       "rezervacijas_dienas = 5"));
        fIestatijumi->show();
        QCOMPARE(part<QSpinBox>(fIestatijumi, "eAizdevumuSkaits")->value(), 7);
        QCOMPARE(part<QSpinBox>(fIestatijumi, "eRezervacijasDienas")->value(), 5);
        QCOMPARE(part<QLineEdit>(fIestatijumi, "eBibliotekasAdrese")->text(), QStringLiteral("Ogre"));
    }

    // Each row takes one box one step past a limit: 0 where the least is 1, 3651 over 3650, 366
    // over 365, 1201 over 1200. The box is given by its object name so that one test body serves
    // them all.
    void settingsRefused_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("message");
        QTest::newRow("no loan days") << "eAizdevumaDienas" << 0 << "Aizdevuma termiņam dienās jābūt no 1 līdz 3650.";
        QTest::newRow("renewal of ten years") << "ePagarinajumaDienas" << 3651
                                              << "Pagarinājuma termiņam dienās jābūt no 1 līdz 3650.";
        QTest::newRow("no loans at all") << "eAizdevumuSkaits" << 0
                                         << "Lielākajam vienlaikus izsniegto grāmatu skaitam jābūt no 1 līdz 999.";
        QTest::newRow("no reservations") << "eRezervacijuSkaits" << 0
                                         << "Lielākajam vienlaikus spēkā esošo rezervāciju skaitam jābūt no 1 līdz 99.";
        QTest::newRow("hold of a year and a day")
            << "eRezervacijasDienas" << 366 << "Rezervētās grāmatas glabāšanas laikam plauktā dienās jābūt no 1 līdz 365.";
        QTest::newRow("history of a hundred years and a month")
            << "eVesturesMenesi" << 1201 << "Lasīšanas vēstures glabāšanas laikam mēnešos jābūt no 0 līdz 1200.";
    }

    // A refusal must name the rule, keep the window open and leave the stored settings as init()
    // set them.
    void settingsRefused()
    {
        QFETCH(QString, box);
        QFETCH(int, value);
        QFETCH(QString, message);
        fIestatijumi->show();
        // A spin box limits setValue() to its own range, so that range must be wider than the rule
        // being tested; otherwise the wrong value would never reach the check on saving. The later
        // comparison with the same value confirms it was kept.
        fIestatijumi->findChild<QSpinBox *>(box)->setValue(value);
        QTest::mouseClick(part<QPushButton>(fIestatijumi, "BtnSaglabat"), Qt::LeftButton);
        QCOMPARE(m_dialogs->errors, QStringList{message});
        QVERIFY(fIestatijumi->isVisible()); // what was typed stays to be corrected
        QCOMPARE(fIestatijumi->findChild<QSpinBox *>(box)->value(), value);
        // The values from init() are 30 + 30 + 5 = 65, and the two reservation settings below are
        // 3 + 7 = 10. Saving the bad value of any box in these sums would change one of them.
        QCOMPARE(m_backend->value(QStringLiteral("SELECT aizdevuma_dienas + pagarinajuma_dienas + aizdevumu_skaits "
                                                 "FROM iestatijumi"))
                     .toInt(),
                 65);
        QCOMPARE(m_backend->value(QStringLiteral("SELECT rezervaciju_skaits + rezervacijas_dienas FROM iestatijumi")).toInt(),
                 10);
    }
};

// Builds main() with a QApplication, which the windows need. The class is declared in a source
// file, so its moc output has to be included after it.
QTEST_MAIN(TestLists)
#include "tst_lists.moc"
