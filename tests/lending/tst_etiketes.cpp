/*
 * Makes label and card PDFs through the fEtiketes window and checks them from outside: pdftoppm
 * renders the pages, zbarimg decodes the barcodes and pdftotext extracts the words. Each test
 * starts from a registry refilled in init() and without a settings file, sets the window's widgets
 * by object name and calls savePdf(), which returns the number of labels. Refusals are caught as
 * engine::Error and a declined question as engine::Abort. The three tools must be installed, since
 * run() ends the whole test program when one of them cannot start or fails.
 */
#include "data/datumodulis.h"
#include "engine/engine.h"
#include "lending/etiketes.h"
#include "lending/uzskaite.h"
#include "shell/startup.h"
#include "shell/windows.h"
#include "tests/support/program.h"
#include "tests/support/registry.h"
#include "tests/support/screenshot.h"
#include "tests/support/widgetparts.h"
#include "widgets/dialogs.h"

#include <QAction>
#include <QDateEdit>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>

#include <algorithm>
#include <memory>
#include <utility>

using testsupport::part;

// Book labels and reader cards: what the PDF shows is read back as a
// scanner would, by rendering its pages and decoding every barcode.
class TestEtiketes : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::TestBackend> m_backend;
    // Gives the prepared answers to the program's questions and records the questions and errors.
    // init() and cleanup() start and stop it around each test.
    std::unique_ptr<widgets::ScriptedDialogs> m_dialogs;
    // One folder for the whole run, so files of an earlier test can still be in it; readBack() and
    // refusals() first delete those that would mislead them.
    QTemporaryDir m_dir;

    // PostgreSQL does not take a plain 1 for a boolean column, so the literal for true depends on
    // the backend.
    QString yes() const { return m_backend->isPostgres() ? QStringLiteral("TRUE") : QStringLiteral("1"); }

    // Returns the tool's standard output. A timeout of two minutes, a crash or an exit code not
    // listed in fine is fatal, so output of a failed tool does not reach a comparison.
    static QString run(const QString &program, const QStringList &args, QList<int> fine = {0})
    {
        QProcess p;
        p.start(program, args);
        // waitForFinished() is false for a program that never started too, so a missing tool is
        // caught here. The exit code comes last because it means nothing after a crash.
        if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || !fine.contains(p.exitCode()))
            qFatal("%s failed: %s", qPrintable(program), p.readAllStandardError().constData());
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    // One PDF as the tools saw it, in a form that can be compared with a data row.
    struct Read
    {
        QStringList codes; // sorted as text
        int pages = 0;
        QString text;
    };

    // The PDF's pages as pictures, the barcodes a scanner finds on them, and the PDF's words.
    Read readBack(const QString &pdf)
    {
        // pdftoppm adds a dash, the page number and .png to this prefix, which is what the pattern
        // lapa-*.png matches.
        const QString prefix = m_dir.filePath(QStringLiteral("lapa"));
        // Pages of the PDF before would be counted and scanned with the new ones: after three
        // pages, a PDF of one page would leave two old pictures behind.
        for (const QString &old : QDir(m_dir.path()).entryList({QStringLiteral("lapa-*.png")}))
            QFile::remove(m_dir.filePath(old));
        // At 200 dots per inch a pixel is 0.127 mm, which limits how thin a bar may be and still
        // be read.
        run(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("200"), QStringLiteral("-gray"),
                                         QStringLiteral("-png"), pdf, prefix});
        Read read;
        QStringList pages;
        // Order by name is order by page, since pdftoppm pads the numbers with zeros to one width;
        // pages.first() below relies on it.
        for (const QString &page : QDir(m_dir.path()).entryList({QStringLiteral("lapa-*.png")}, QDir::Files, QDir::Name))
            pages << m_dir.filePath(page);
        read.pages = int(pages.size());
        // the PDF and its first page to look at, beside the windows' pictures
        const QString folder = qEnvironmentVariable("BIBLIOTEKA_SCREENSHOTS");
        if (!folder.isEmpty() && !pages.isEmpty()) {
            QDir().mkpath(folder);
            // Named after the data row, so the rows do not overwrite each other's pictures. A test
            // without rows has no tag, and its name ends at the dash.
            const QString name = QDir(folder).filePath(
                QStringLiteral("etiketes-%1").arg(QString::fromUtf8(QTest::currentDataTag())));
            for (const auto &[from, to] : {std::pair{pages.first(), name + QStringLiteral(".png")},
                                           std::pair{pdf, name + QStringLiteral(".pdf")}}) {
                // QFile::copy() fails when the target exists, so the file of an earlier run has to
                // go first.
                QFile::remove(to);
                QFile::copy(from, to);
            }
        }
        // 4: a page without any barcode
        const QString found = run(QStringLiteral("zbarimg"),
                                  QStringList{QStringLiteral("--raw"), QStringLiteral("-q"),
                                              QStringLiteral("-Sdisable"), QStringLiteral("-Scode128.enable")}
                                      + pages,
                                  {0, 4});
        // With --raw zbarimg prints the bare data, one code to a line. Only Code 128 is switched
        // on, so bars mistaken for another kind of barcode cannot add a line.
        read.codes = found.split(u'\n', Qt::SkipEmptyParts);
        // The scanner reports codes as it meets them on the page, not in code order, so both sides
        // of the comparison are sorted.
        read.codes.sort();
        // The dash as output name sends the text to standard output, where run() picks it up.
        read.text = run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
        return read;
    }

    // The expected side for Read::codes, sorted the same way: as text, so 59, 60, 1234567 becomes
    // 1234567, 59, 60.
    static QStringList codes(const QList<int> &list)
    {
        QStringList out;
        for (int code : list)
            out << QString::number(code);
        out.sort();
        return out;
    }

    // Sets the window's choice of records. A last above zero picks the records added last; from
    // and to are still filled in but must not count then, as the row with 1, 1 and last 3 shows by
    // expecting three books.
    void choose(bool books, int from, int to, int last = 0)
    {
        // The kind goes first, because switching to the cards can itself change the choice of
        // records: booksAddedSince() sees rbKops give way to rbDiapazons.
        part<QRadioButton>(fEtiketes, books ? "rbGramatas" : "rbLasitaji")->setChecked(true);
        part<QRadioButton>(fEtiketes, last ? "rbPedejie" : "rbDiapazons")->setChecked(true);
        part<QSpinBox>(fEtiketes, "eNo")->setValue(from);
        part<QSpinBox>(fEtiketes, "eLidz")->setValue(to);
        if (last)
            part<QSpinBox>(fEtiketes, "ePedejie")->setValue(last);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Started once for the run; the tests get their starting state from init(), not from a new
        // registry.
        m_backend = testsupport::startProgramRegistry();
    }

    // Qt Test calls this before every data row, not just every test function, so a row that
    // deletes the readers does not affect the next one.
    void init()
    {
        testsupport::emptyRegistry(*m_backend);
        // savePdf() keeps the sheet it used in this file. A sheet left by the test before would
        // change how many labels fit on a page, and the tests that expect no file would find one.
        QFile::remove(TfEtiketes::settingsPath());
        m_backend->exec(QStringLiteral("INSERT INTO autori VALUES (1, 'Ozoliņa', 'Līga'), (2, 'Šmits', 'Ēriks')"));
        // The fourth value is the author's number. The rows cover letters beyond ASCII, a long
        // title and a book without an author.
        QStringList books{
            QStringLiteral("(1, 'Zaļā grāmata', 1990, 1, %1)").arg(yes()),
            QStringLiteral("(2, 'Ēnu ķēniņš', 2001, 2, %1)").arg(yes()),
            QStringLiteral("(3, 'Garš nosaukums, kas tikko ietilpst divās rindās', 2010, 1, %1)").arg(yes()),
            QStringLiteral("(4, 'Bez autora', 2011, NULL, %1)").arg(yes())};
        // Codes 1 to 60 run without a gap; with 1234567 there are 61 books. arg(code) fills both
        // places marked %1, and yes() then goes into %2.
        for (int code = 5; code <= 60; ++code)
            books << QStringLiteral("(%1, 'Grāmata Nr. %1', 2020, 2, %2)").arg(code).arg(yes());
        // an odd count of digits is coded apart
        books << QStringLiteral("(1234567, 'Dāvinājums', 2024, 1, %1)").arg(yes());
        m_backend->exec(QStringLiteral("INSERT INTO gramatas VALUES %1").arg(books.join(u',')));
        m_backend->exec(QStringLiteral("INSERT INTO personas VALUES (1, 'Bērziņa', 'Anna', '', ''), "
                                       "(2, 'Kalniņš', 'Jānis', '', ''), (3, 'Ūdris', 'Ļena', '', '')"));
        // When this fails, Qt Test does not run the test function, so no test works with a window
        // that was not set up.
        QVERIFY(testsupport::startScripted(m_dialogs));
        fEtiketes->show();
    }

    void cleanup()
    {
        testsupport::stopScripted(m_dialogs);
    }

    // start is the place on the first sheet where printing begins, counted from 1. words are
    // looked for in the PDF's text, expected among its barcodes.
    void readBackByScanner_data()
    {
        QTest::addColumn<bool>("books");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<int>("last");
        QTest::addColumn<int>("start");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("pages");
        QTest::addColumn<QStringList>("words");

        QList<int> all;
        for (int code = 1; code <= 60; ++code)
            all << code;
        // The range reaches past the highest code and over the gap from 61 to 1234566; only codes
        // in the registry get a label. With 24 places to a sheet, 61 labels make 24 + 24 + 13, so
        // three pages.
        QTest::newRow("books over three sheets, a gap in the codes")
            << true << 1 << 9999999 << 0 << 1 << codes(all + QList<int>{1234567}) << 3
            << QStringList{QStringLiteral("Zaļā grāmata"), QStringLiteral("Ēnu ķēniņš"), QStringLiteral("Ozoliņa"),
                           QStringLiteral("Šmits"),        QStringLiteral("Bez autora"), QStringLiteral("Dāvinājums")};
        // The last three are counted among the books that exist, so the gap before 1234567 does
        // not shorten the list.
        QTest::newRow("books, the last three added")
            << true << 1 << 1 << 3 << 1 << codes({59, 60, 1234567}) << 1 << QStringList{QStringLiteral("Dāvinājums")};
        // Book 1 takes place 24, the last on the first page, and book 2 has to open a second page.
        QTest::newRow("books, a sheet begun at its last place")
            << true << 1 << 2 << 0 << 24 << codes({1, 2}) << 2 << QStringList{QStringLiteral("Zaļā grāmata")};
        // The cards carry the surname before the first name, and three of them fit on one page.
        QTest::newRow("reader cards") << false << 1 << 3 << 0 << 1 << codes({1, 2, 3}) << 1
                                      << QStringList{QStringLiteral("Bibliotēkas lasītāja karte"),
                                                     QStringLiteral("Bērziņa Anna"), QStringLiteral("Kalniņš Jānis"),
                                                     QStringLiteral("Ūdris Ļena")};
        QTest::newRow("reader cards, the last one added")
            << false << 1 << 1 << 1 << 1 << codes({3}) << 1 << QStringList{QStringLiteral("Ūdris Ļena")};
    }

    // The whole way from the window to the scanner. The sorted codes are compared as complete
    // lists, so a label that is missing, extra or unreadable fails the row.
    void readBackByScanner()
    {
        QFETCH(bool, books);
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(int, last);
        QFETCH(int, start);
        QFETCH(QStringList, expected);
        QFETCH(int, pages);
        QFETCH(QStringList, words);
        choose(books, from, to, last);
        part<QSpinBox>(fEtiketes, "eSakt")->setValue(start);
        const QString pdf = m_dir.filePath(QStringLiteral("etiketes.pdf"));
        // savePdf() counts labels, not pages: 61 for the first row, whose PDF has three pages.
        QCOMPARE(fEtiketes->savePdf(pdf), int(expected.size()));
        const Read read = readBack(pdf);
        QCOMPARE(read.codes, expected);
        QCOMPARE(read.pages, pages);
        for (const QString &word : words)
            QVERIFY2(read.text.contains(word), qPrintable(word));
        QVERIFY(m_dialogs->errors.isEmpty());
    }

    // Refused before anything is written, with the reason in Latvian.
    void refusals_data()
    {
        QTest::addColumn<bool>("books");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<int>("last");
        // A statement run on the registry before the attempt, for a case that the data of init()
        // does not offer.
        QTest::addColumn<QString>("sql");
        // In the rows about the sheet's measures, the object name of the box to change; value is a
        // double so that it can serve whole numbers and millimetres alike.
        QTest::addColumn<QString>("setting");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("message");

        const QString none;
        QTest::newRow("range backwards") << true << 5 << 2 << 0 << none << none << 0.0
                                         << QStringLiteral(
                                                "Kodu diapazons ir tukšs: «no» (5) ir lielāks par «līdz» (2).");
        // 61 to 999 lies wholly in the gap between 60 and 1234567, so a range in the right order
        // can still be empty.
        QTest::newRow("range without books") << true << 61 << 999 << 0 << none << none << 0.0
                                             << QStringLiteral("Grāmatu ar kodiem no 61 līdz 999 reģistrā nav.");
        QTest::newRow("range without readers") << false << 4 << 4 << 0 << none << none << 0.0
                                               << QStringLiteral("Lasītāju ar kodiem no 4 līdz 4 reģistrā nav.");
        QTest::newRow("the last added of no readers")
            << false << 1 << 1 << 5 << QStringLiteral("DELETE FROM personas") << none << 0.0
            << QStringLiteral("Reģistrā nav neviena lasītāja.");
        QTest::newRow("columns wider than the paper")
            << true << 1 << 3 << 0 << none << QStringLiteral("eKolonnas") << 4.0
            << QStringLiteral("Etiķetes neietilpst lapas platumā: kreisā mala, kolonnas (4) un atstarpes starp tām "
                              "aizņem 280 mm, bet lapa ir 210 mm plata.");
        // The message's 298 mm less the margin of 2 leaves 296 mm for the eight rows and their
        // gaps; the sheet is one millimetre too tall.
        QTest::newRow("rows taller than the paper")
            << true << 1 << 3 << 0 << none << QStringLiteral("eAugsmala") << 2.0
            << QStringLiteral("Etiķetes neietilpst lapas augstumā: augšējā mala, rindas (8) un atstarpes starp tām "
                              "aizņem 298 mm, bet lapa ir 297 mm augsta.");
        QTest::newRow("label too low for the bars") << true << 1 << 3 << 0 << none << QStringLiteral("eAugstums")
                                                    << 20.0 << QStringLiteral("Etiķetē nepietiek vietas svītrkodam");
        // The range reaches to 1234567 because more digits make a wider Code 128 barcode, and the
        // seven-digit code needs more room than the short ones.
        QTest::newRow("label too narrow for the bars")
            << true << 1 << 1234567 << 0 << none << QStringLiteral("ePlatums") << 30.0
            << QStringLiteral("Svītrkods neietilpst etiķetes platumā");
        // 18.5 mm above and below make 37 mm. Eight rows within 296 mm are at most 37 mm high
        // each, so nothing of the height is left for the content.
        QTest::newRow("padding leaves nothing")
            << true << 1 << 3 << 0 << none << QStringLiteral("eAtkape") << 18.5
            << QStringLiteral("Atkāpe etiķetes iekšpusē (18,5 mm no katras malas) neatstāj vietas etiķetes saturam.");
    }

    // Prepares the registry, the choice of records and the sheet from the row, then expects
    // savePdf() to throw with the row's message.
    void refusals()
    {
        QFETCH(bool, books);
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(int, last);
        QFETCH(QString, sql);
        QFETCH(QString, setting);
        QFETCH(double, value);
        QFETCH(QString, message);
        if (!sql.isEmpty())
            m_backend->exec(sql);
        // The kind has to be chosen before the sheet is changed, because each kind has a sheet of
        // its own and a value entered earlier would go to the other one.
        choose(books, from, to, last);
        if (auto *whole = fEtiketes->findChild<QSpinBox *>(setting))
            whole->setValue(int(value));
        else if (!setting.isEmpty())
            part<QDoubleSpinBox>(fEtiketes, qPrintable(setting))->setValue(value);
        const QString pdf = m_dir.filePath(QStringLiteral("atteikts.pdf"));
        // The folder outlives the row, and a file left by another row would look as if this
        // refusal had written it.
        QFile::remove(pdf);
        try {
            fEtiketes->savePdf(pdf);
            QFAIL("not refused");
        } catch (const engine::Error &e) {
            // Only the beginning is compared, so a row may give the first words of a longer
            // message.
            QVERIFY2(e.message().startsWith(message), qPrintable(e.message()));
        }
        // A file that was created but got no content still counts as nothing written.
        QVERIFY(!QFileInfo(pdf).isFile() || QFileInfo(pdf).size() == 0);
        QVERIFY(!QFileInfo::exists(TfEtiketes::settingsPath())); // nothing used, nothing kept
    }

    // The books added since a day, by the dates the registry noted: from
    // that day's first moment on, in code order, whatever form a tool wrote
    // the date in; a book of unknown date is not among them, and the window
    // says that such books exist.
    void booksAddedSince()
    {
        // Thirty days back is what eKops shows by itself, which is checked below, so the test does
        // not have to set the date.
        const QDate day = QDate::currentDate().addDays(-30);
        // The time is joined on as text, so each statement can store another form: with seconds,
        // with milliseconds, with minutes only, or with a T in between.
        const auto at = [](const QDate &d, const char *time) { return d.toString(u"yyyy-MM-dd") + QLatin1String(time); };
        // The order matters: the first statement dates every book 100 days back and the later ones
        // move single books. Book 49 misses the day by a millisecond, 50 falls on its first moment
        // and 3 has the T form. The books above 50 are from today, except 55, which loses its date
        // along with book 1. That leaves twelve.
        for (const QString &sql :
             {QStringLiteral("UPDATE gramatu_pievienosana SET pievienota = '%1'").arg(at(day.addDays(-70), " 09:00:00")),
              QStringLiteral("UPDATE gramatu_pievienosana SET pievienota = '%1' WHERE gramata_fk = 49")
                  .arg(at(day.addDays(-1), " 23:59:59.999")),
              QStringLiteral("UPDATE gramatu_pievienosana SET pievienota = '%1' WHERE gramata_fk = 50")
                  .arg(at(day, " 00:00")),
              QStringLiteral("UPDATE gramatu_pievienosana SET pievienota = '%1' WHERE gramata_fk = 3")
                  .arg(at(day, "T08:30")),
              // added today, one of them before the registry kept dates
              QStringLiteral("UPDATE gramatu_pievienosana SET pievienota = CURRENT_TIMESTAMP WHERE gramata_fk > 50"),
              QStringLiteral("DELETE FROM gramatu_pievienosana WHERE gramata_fk IN (1, 55)")})
            m_backend->exec(sql);
        part<QRadioButton>(fEtiketes, "rbKops")->setChecked(true);
        QCOMPARE(part<QDateEdit>(fEtiketes, "eKops")->date(), day);
        const QString pdf = m_dir.filePath(QStringLiteral("kops.pdf"));
        const QList<int> expected{3, 50, 51, 52, 53, 54, 56, 57, 58, 59, 60, 1234567};
        QCOMPARE(fEtiketes->savePdf(pdf), int(expected.size()));
        QCOMPARE(readBack(pdf).codes, codes(expected));
        // The lowest and highest code printed, not a full range: only twelve labels lie between 3
        // and 1234567.
        QVERIFY(part<QLabel>(fEtiketes, "LblRezultats")->text().endsWith(QStringLiteral("(kodi 3–1234567).")));
        // the first book has no date: the window says why it is not counted
        fEtiketes->hide();
        // init() showed the window before the dates were changed, so it is opened anew before its
        // label is read.
        fEtiketes->show();
        const QString undated = QStringLiteral("Grāmatām, kas ievadītas, pirms reģistrs sāka glabāt pievienošanas "
                                               "datumus, datums nav zināms: to etiķetes drukājiet pēc kodiem.");
        QCOMPARE(part<QLabel>(fEtiketes, "LblLielakais")->text(),
                 QStringLiteral("Lielākais grāmatas kods: 1234567. ") + undated);
        // Tomorrow is later than every date stored above, so no book is found. The refusal ends
        // with the same sentence about undated books as the window's label.
        part<QDateEdit>(fEtiketes, "eKops")->setDate(QDate::currentDate().addDays(1));
        try {
            fEtiketes->savePdf(pdf);
            QFAIL("not refused");
        } catch (const engine::Error &e) {
            QCOMPARE(e.message(), QStringLiteral("Kopš %1 reģistrā nav pievienota neviena grāmata. %2")
                                      .arg(QDate::currentDate().addDays(1).toString(u"dd.MM.yyyy"), undated));
        }
        // reader cards have no dates: the choice goes back to the codes
        part<QRadioButton>(fEtiketes, "rbLasitaji")->setChecked(true);
        QVERIFY(part<QRadioButton>(fEtiketes, "rbDiapazons")->isChecked());
        QVERIFY(!part<QRadioButton>(fEtiketes, "rbKops")->isEnabled());
    }

    // Every label a page of its own: more pages than a slip of the finger
    // should print are asked about first; No writes nothing.
    void manyPagesAsked()
    {
        // All 61 books are taken, and one column with one row makes a page of each.
        choose(true, 1, 9999999);
        part<QSpinBox>(fEtiketes, "eKolonnas")->setValue(1);
        part<QSpinBox>(fEtiketes, "eRindas")->setValue(1);
        const QString pdf = m_dir.filePath(QStringLiteral("daudz.pdf"));
        // The answer has to be ready beforehand, since savePdf() asks while it runs.
        m_dialogs->answers = {widgets::Answer::No};
        QVERIFY_THROWS_EXCEPTION(engine::Abort, fEtiketes->savePdf(pdf));
        // Exactly one question, naming both counts.
        QCOMPARE(m_dialogs->questions,
                 QStringList{QStringLiteral("Etiķešu skaits: 61, lapu skaits: 61. Vai drukāt tās visas?")});
        QVERIFY(!QFileInfo(pdf).isFile() || QFileInfo(pdf).size() == 0);
        QVERIFY(!QFileInfo::exists(TfEtiketes::settingsPath()));
    }

    // Each kind's sheet is this desk's: kept when used, shown again next
    // time, and the other kind's left as it was.
    void sheetKeptPerDesk()
    {
        const EtiketuLapa cards = TfEtiketes::defaults(TfEtiketes::Veids::Lasitaji);
        choose(true, 1, 3);
        // Two columns of 100 mm and a gap of 2.5 mm take 202.5 mm of the 210 mm that the paper
        // has.
        part<QSpinBox>(fEtiketes, "eKolonnas")->setValue(2);
        part<QDoubleSpinBox>(fEtiketes, "ePlatums")->setValue(100);
        part<QDoubleSpinBox>(fEtiketes, "eAtstarpeKolonnam")->setValue(2.5);
        // switching to the cards and back keeps what was typed
        part<QRadioButton>(fEtiketes, "rbLasitaji")->setChecked(true);
        QCOMPARE(fEtiketes->lapa(), cards);
        part<QRadioButton>(fEtiketes, "rbGramatas")->setChecked(true);
        // Built from the defaults with three members changed, so the comparison also notices a
        // member that changed unasked.
        EtiketuLapa books = TfEtiketes::defaults(TfEtiketes::Veids::Gramatas);
        books.columns = 2;
        books.width = 100;
        books.gapX = 2.5;
        QCOMPARE(fEtiketes->lapa(), books);
        // Typing and switching do not write the settings; the savePdf() below does.
        QVERIFY(!QFileInfo::exists(TfEtiketes::settingsPath()));

        QCOMPARE(fEtiketes->savePdf(m_dir.filePath(QStringLiteral("divas.pdf"))), 3);
        // The sheets are kept in the same folder as the database's configuration file.
        QCOMPARE(QFileInfo(TfEtiketes::settingsPath()).absolutePath(),
                 QFileInfo(engine::Database::configPath()).absolutePath());
        QCOMPARE(TfEtiketes::stored(TfEtiketes::Veids::Gramatas), books);
        // No cards were printed, so their sheet must still read as the defaults.
        QCOMPARE(TfEtiketes::stored(TfEtiketes::Veids::Lasitaji), cards);

        // The sheet has to survive a stop and a start of the program. fEtiketes is read again
        // afterwards, and no widget pointer is carried across.
        stopProgram();
        QVERIFY(startProgram());
        fEtiketes->show();
        QCOMPARE(fEtiketes->lapa(), books);
        QTest::mouseClick(part<QPushButton>(fEtiketes, "BtnNoklusetie"), Qt::LeftButton);
        QCOMPARE(fEtiketes->lapa(), TfEtiketes::defaults(TfEtiketes::Veids::Gramatas));
    }

    // Opens the window by its menu command, and checks on the way that no two commands of that
    // menu share a shortcut letter.
    void openedFromTheLendingMenu()
    {
        // init() has already shown the window; unless it is hidden first, isVisible() below would
        // prove nothing about the command.
        fEtiketes->hide();
        QAction *item = fUzskaite->lendingMenu()->findChild<QAction *>(QStringLiteral("Etiketes1"));
        QVERIFY(item);
        QCOMPARE(item->text(), QStringLiteral("Etiķetes u&n kartes…"));
        // each command of the menu has a letter of its own
        QHash<QChar, QString> letters;
        for (const QAction *a : fUzskaite->lendingMenu()->actions()) {
            const qsizetype at = a->text().indexOf(u'&');
            if (a->isSeparator() || at < 0 || at + 1 >= a->text().size())
                continue;
            // The letter after the ampersand is the shortcut, n in this command's text. It is
            // compared in lower case because the shortcut does not depend on case.
            const QChar letter = a->text().at(at + 1).toLower();
            QVERIFY2(!letters.contains(letter), qPrintable(letters.value(letter) + QStringLiteral(" / ") + a->text()));
            letters.insert(letter, a->text());
        }
        item->trigger();
        QVERIFY(fEtiketes->isVisible());
        testsupport::saveScreenshot(fEtiketes, QStringLiteral("fEtiketes"));
        QCOMPARE(fEtiketes->windowTitle(), QStringLiteral("Etiķetes un kartes"));
        // Only the start is compared, since a sentence about books without a date can follow it.
        QVERIFY(part<QLabel>(fEtiketes, "LblLielakais")
                    ->text()
                    .startsWith(QStringLiteral("Lielākais grāmatas kods: 1234567.")));
    }
};

// Supplies main() for the class; the moc file is included below because a class with Q_OBJECT is
// defined in this source file.
QTEST_MAIN(TestEtiketes)
#include "tst_etiketes.moc"
