// Reservations at the lending desk: reserving by key, the reader's list, the
// hold shelf told at every return with its slip, a held book lent only to
// its reader, and another desk's changes seen here.
#include "data/datumodulis.h"
#include "data/loans.h"
#include "data/reservations.h"
#include "engine/engine.h"
#include "lending/uzskaite.h"
#include "tests/support/program.h"
#include "tests/support/registry.h"
#include "tests/support/scanner.h"
#include "tests/support/screenshot.h"
#include "tests/support/widgetparts.h"
#include "widgets/dbgrid.h"
#include "widgets/dialogs.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <memory>

// Plays reservations through the lending window and, beside it, over a second database connection
// that acts as another desk. A test brings a book into the state it needs with the lending and
// reservation functions, works the window by key, action or scan, and compares the status line,
// the reader's list and the book line with the stored reservation. Slips are written as PDF files
// into a temporary folder and read back as text. The folder, both connections and the data are set
// up before the window is shown.
class TestDeskReservations : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::TestBackend> m_backend;
    // Its answers are set by a test before the action that asks, and are used up in order; its
    // questions tell how often the window asked.
    std::unique_ptr<widgets::ScriptedDialogs> m_dialogs;
    // A connection of its own to the same registry, so what it stores is unknown to the window
    // until that looks for changes.
    std::unique_ptr<engine::Database> m_other; // another desk
    // Replaced in each init(), which deletes the old folder with its slips. The return tests all
    // expect the same file name, so a slip left by one row would otherwise satisfy the next.
    std::unique_ptr<QTemporaryDir> m_slips;

    template <typename T>
    static T *part(const char *name) { return testsupport::part<T>(fUzskaite, name); }
    static QString status() { return part<QLabel>("LblStatuss")->text(); }
    static QString bookLine() { return part<QLabel>("LblGramata")->toolTip(); }
    // the state column of "Grāmatas" on the chosen book
    static QString bookState()
    {
        auto *g = part<widgets::DbGrid>("DBGrid3");
        return g->model()->index(g->currentIndex().row(), 2).data().toString();
    }
    static QTreeWidget *list() { return part<QTreeWidget>("lvRezervacijas"); }
    // Joins the first two columns, book and state, as "book | state", one line for each
    // reservation. An empty string therefore means an empty list, as for a reader without
    // reservations.
    static QString listed()
    {
        QStringList rows;
        for (int i = 0; i < list()->topLevelItemCount(); ++i)
            rows << list()->topLevelItem(i)->text(0) + QStringLiteral(" | ") + list()->topLevelItem(i)->text(1);
        return rows.join(u'\n');
    }
    static QString day(const QDateTime &at) { return at.toString(QStringLiteral("dd.MM.yyyy")); }
    // The 7 days repeat rezervacijas_dienas in init(); the two have to be changed together.
    static QString holdDay() { return day(QDateTime::currentDateTime().addDays(7)); }

    static void chooseReader(int reader)
    {
        auto *card = part<QLineEdit>("eKarte");
        card->setText(QString::number(reader));
        QTest::keyClick(card, Qt::Key_Return);
        QVERIFY(fUzskaite->readerChosen());
    }
    static void chooseBook(int book) { QVERIFY(DM->tGramatuSaraksts->locate(QStringLiteral("gramata_id"), book)); }
    // The code scanned into "Grāmatas", as the scanner types it.
    static void scanBook(int book)
    {
        // Sends the code through the window's handle rather than to one widget, after giving the
        // book list the focus. The wait for the callback queued behind the scan is needed because
        // the keys are not handled at once: a status read straight away could still be the old
        // one.
        part<widgets::DbGrid>("DBGrid3")->setFocus();
        const testsupport::Scanner scanner(fUzskaite->windowHandle());
        scanner.scan(QString::number(book));
        bool done = false;
        scanner.then([&] { done = true; });
        QTRY_VERIFY(done);
    }
    // The state of the one reservation a test makes.
    QString stateStored() { return m_backend->value(QStringLiteral("SELECT stavoklis FROM rezervacijas")).toString().trimmed(); }
    // The "-" makes pdftotext write to its standard output. If the tool is missing, fails or takes
    // more than 30 seconds, qFatal() ends the whole run instead of failing one test.
    static QString pdfText(const QString &path)
    {
        QProcess p;
        p.start(QStringLiteral("pdftotext"), {path, QStringLiteral("-")});
        if (!p.waitForFinished(30000) || p.exitCode() != 0)
            qFatal("pdftotext did not run (poppler-utils, scripts/deps.sh)");
        return QString::fromUtf8(p.readAllStandardOutput());
    }

private Q_SLOTS:
    void initTestCase() { m_backend = testsupport::startProgramRegistry(); }

    void init()
    {
        testsupport::emptyRegistry(*m_backend);
        // Seven days on the hold shelf is what holdDay() counts with, and the library's name is
        // looked for on the printed slip.
        m_backend->exec(QStringLiteral("UPDATE iestatijumi SET aizdevumu_skaits = 5, rezervacijas_dienas = 7, "
                                       "bibliotekas_nosaukums = 'Ābeļu bibliotēka'"));
        m_backend->exec(QStringLiteral("INSERT INTO autori VALUES (1, 'Zālīte', 'Māra'), (2, 'Ezera', 'Regīna')"));
        // 13 and 16 are two copies of one work
        m_backend->exec(QStringLiteral("INSERT INTO gramatas VALUES (11, 'Dzejoļi', 1990, 1, TRUE), "
                                       "(12, 'Stāsti', 2001, 2, TRUE), (13, 'Romāns', 1975, 1, TRUE), "
                                       "(16, 'Romāns', 1975, 1, TRUE)"));
        m_backend->exec(QStringLiteral("INSERT INTO personas VALUES (1, 'Kalniņš', 'Andris', 'Rīga', '2000'), "
                                       "(2, 'Ozola', 'Ilze', 'Cēsis', '2001'), (3, 'Bērziņa', 'Anna', 'Tukums', '2002')"));
        QVERIFY(testsupport::startScripted(m_dialogs));
        m_slips = std::make_unique<QTemporaryDir>();
        // Tells the program where to put the slips, in logi.ini beside its configuration file. The
        // temporary QSettings object writes its change when it is destroyed at the end of the
        // statement, so the setting is stored before the window is shown.
        QSettings(QFileInfo(engine::Database::configPath()).absolutePath() + QStringLiteral("/logi.ini"),
                  QSettings::IniFormat)
            .setValue(QStringLiteral("uzskaite/rezervaciju_zimes"), m_slips->path());
        m_other = testsupport::TestBackend::open(QStringLiteral("other desk"));
        QVERIFY(testsupport::showActive(fUzskaite));
    }

    void cleanup()
    {
        // The other desk's connection closes first, so none of it is open when the next init()
        // empties the tables.
        m_other.reset();
        testsupport::stopScripted(m_dialogs);
    }

    void cleanupTestCase() { m_backend.reset(); }

    // F7 for a lent book; renewal refused while the reader waits; the book
    // returned at another desk shows here as held, list and book line; Shift+F7 cancels.
    void reserveAndSeeTheHoldFromAnotherDesk()
    {
        // Lent over the other connection, so the window has to find out by itself that Kalniņš
        // Andris has the book. The wait below ends when the book line names him.
        loans::lend(*m_other, 1, 12);
        chooseReader(2);
        chooseBook(12);
        QTRY_VERIFY2(bookLine().contains(QStringLiteral("Kalniņš Andris")), qPrintable(bookLine()));
        QTest::keyClick(fUzskaite, Qt::Key_F7);
        QCOMPARE(m_dialogs->questions, QStringList()); // one copy: nothing to ask
        QCOMPARE(status(), QStringLiteral("Rezervēta: 12 «Stāsti» — Ozola Ilze."));
        QCOMPARE(listed(), QStringLiteral("«Stāsti» (Ezera Regīna), kods 12 | gaida"));
        QVERIFY2(bookLine().endsWith(QStringLiteral("; gaida 1 lasītājs")), qPrintable(bookLine()));

        chooseReader(1);
        QCOMPARE(listed(), QString());
        // Reader 1 has the book and would have renewals left; the refusal comes from reader 2
        // waiting for it.
        part<QAction>("Pagarinat1")->trigger();
        QVERIFY2(status().contains(QStringLiteral("termiņu nevar pagarināt: to gaida cits lasītājs")), qPrintable(status()));
        QCOMPARE(part<QLabel>("LblStatuss")->palette().color(QPalette::WindowText), QColor(Qt::red));

        chooseReader(2);
        // The return alone turns the waiting reservation into a held one. The window is given 1.5
        // seconds for each place to show it: the book line, the reader's list and the state
        // column.
        loans::giveBack(*m_other, 12);
        const QString held = QStringLiteral("rezervēta Ozola Ilze līdz %1").arg(holdDay());
        QTRY_VERIFY2_WITH_TIMEOUT(bookLine().endsWith(held), qPrintable(bookLine()), 1500);
        QTRY_COMPARE_WITH_TIMEOUT(listed(), QStringLiteral("«Stāsti» (Ezera Regīna), kods 12 | plauktā līdz %1").arg(holdDay()),
                                  1500);
        QTRY_COMPARE_WITH_TIMEOUT(bookState(), QStringLiteral("rezervēta līdz %1").arg(holdDay()), 1500);
        testsupport::saveScreenshot(fUzskaite, QStringLiteral("fUzskaite-rezervacijas"));

        // The first Shift+F7 gets No and must leave the reservation on the shelf; the second gets
        // Yes and cancels it. Two questions in total show that each press asked once.
        m_dialogs->answers = {widgets::Answer::No, widgets::Answer::Yes};
        list()->setFocus();
        QTest::keyClick(fUzskaite, Qt::Key_F7, Qt::ShiftModifier);
        QCOMPARE(stateStored(), QStringLiteral("plaukta"));
        QTest::keyClick(fUzskaite, Qt::Key_F7, Qt::ShiftModifier);
        QCOMPARE(m_dialogs->questions.size(), 2);
        QCOMPARE(stateStored(), QStringLiteral("atcelta"));
        QCOMPARE(listed(), QString());
        QTRY_VERIFY2(!bookLine().contains(QStringLiteral("rezervēta")), qPrintable(bookLine()));
        QTRY_COMPARE(bookState(), QStringLiteral("uz vietas"));
        QVERIFY2(m_dialogs->errors.isEmpty(), qPrintable(m_dialogs->errors.join(u'\n')));
    }

    // Two copies: asked once whether any will do; a refusal goes to the status line.
    void wholeWorkOrThisCopy_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("stored"); // gramata_fk, or "" when none placed
        QTest::addColumn<QString>("told");
        QTest::newRow("Jā: any copy") << int(widgets::Answer::Yes) << "any"
                                      << "Rezervēta: 13 «Romāns» (jebkurš eksemplārs) — Bērziņa Anna.";
        QTest::newRow("Nē: this copy") << int(widgets::Answer::No) << "13"
                                       << "Rezervēta: 13 «Romāns» — Bērziņa Anna.";
        // Cancel stores no reservation and leaves the status line empty, so the expected text is
        // empty as well.
        QTest::newRow("Atcelt: nothing") << int(widgets::Answer::Cancel) << "" << "";
    }

    void wholeWorkOrThisCopy()
    {
        QFETCH(int, answer);
        QFETCH(QString, stored);
        QFETCH(QString, told);
        // Both copies are out before the reservation is made, so neither could simply be handed
        // over.
        loans::lend(*DM->db, 1, 13);
        loans::lend(*DM->db, 1, 16);
        chooseReader(3);
        chooseBook(13);
        m_dialogs->answers = {widgets::Answer(answer)};
        part<QAction>("Rezervet1")->trigger();
        QCOMPARE(m_dialogs->questions.size(), 1);
        QVERIFY2(m_dialogs->questions.first().contains(QStringLiteral("jebkurš")), qPrintable(m_dialogs->questions.first()));
        QCOMPARE(status(), told);
        QCOMPARE(m_backend->value(QStringLiteral("SELECT count(*) FROM rezervacijas")).toInt(), stored.isEmpty() ? 0 : 1);
        // A reservation for any copy has no gramata_fk; coalesce() turns that NULL into 0, which
        // no book has as its code here. The "any" row thus expects 0 and the other one 13.
        if (!stored.isEmpty())
            QCOMPARE(m_backend->value(QStringLiteral("SELECT coalesce(gramata_fk, 0) FROM rezervacijas")).toInt(),
                     stored == u"any" ? 0 : stored.toInt());

        // the same again: the registry's reason, in red, no box
        if (stored.isEmpty())
            return;
        // The answer was used up by the first attempt and has to be set again, because the
        // question comes before the registry refuses the second reservation.
        m_dialogs->answers = {widgets::Answer(answer)};
        part<QAction>("Rezervet1")->trigger();
        QVERIFY2(status().contains(QStringLiteral("jau ir rezervējis")), qPrintable(status()));
        QCOMPARE(part<QLabel>("LblStatuss")->palette().color(QPalette::WindowText), QColor(Qt::red));
        QVERIFY2(m_dialogs->errors.isEmpty(), qPrintable(m_dialogs->errors.join(u'\n')));
    }

    // Every return path at the desk tells the hold and sends out its slip.
    void returnTellsTheHoldAndPrintsTheSlip_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("scan in return mode") << "F9";
        QTest::newRow("=> from the reader's loans") << "=>";
        QTest::newRow("Pieņemt by the book") << "Pieņemt";
    }

    void returnTellsTheHoldAndPrintsTheSlip()
    {
        QFETCH(QString, path);
        // The book is lent first and reserved while it is out, so that its return is what creates
        // the hold. The false asks for this very copy, not for any copy of the work.
        loans::lend(*DM->db, 1, 12);
        reservations::place(*DM->db, 2, 12, false);
        chooseReader(1);
        if (path == u"F9") {
            QTest::keyClick(fUzskaite, Qt::Key_F9);
            QVERIFY(fUzskaite->returnMode());
            scanBook(12);
        } else if (path == u"=>") {
            // The button works on the reader's loans, so the loan has to be in that list before
            // the press.
            QTRY_COMPARE(part<widgets::DbGrid>("DBGrid2")->model()->rowCount(), 1);
            part<QPushButton>("Button2")->click();
        } else {
            chooseBook(12);
            part<QAction>("Pienemt1")->trigger();
        }
        QVERIFY2(m_dialogs->errors.isEmpty(), qPrintable(m_dialogs->errors.join(u'\n')));
        // The hold comes first in the message and the ordinary "Pieņemta: " after it, so the
        // librarian reads where to put the book before anything else.
        QVERIFY2(status().startsWith(QStringLiteral("Rezervēta — nolieciet plauktā: 12 «Stāsti» lasītājam Ozola Ilze "
                                                     "līdz %1. Pieņemta: ")
                                         .arg(holdDay())),
                 qPrintable(status()));
        // A colour of its own sets the hold apart from refusals, which are red.
        QCOMPARE(part<QLabel>("LblStatuss")->palette().color(QPalette::WindowText), QColor(21, 101, 192));
        QCOMPARE(stateStored(), QStringLiteral("plaukta"));

        // The name holds the book's code and then the reader's. size() is 0 for a missing file, so
        // the check below covers both a slip that was not written and an empty one.
        const QString slip = QDir(m_slips->path()).filePath(QStringLiteral("rezervacija-12-2.pdf"));
        QVERIFY2(QFileInfo(slip).size() > 0, qPrintable(slip));
        const QString text = pdfText(slip);
        for (const QString &shown : {QStringLiteral("REZERVĒTA"), QStringLiteral("Ozola Ilze"),
                                     QStringLiteral("Lasītāja kods: 2"), QStringLiteral("Grāmatas kods: 12"),
                                     QStringLiteral("«Stāsti»"), QStringLiteral("Saņemt līdz %1").arg(holdDay()),
                                     QStringLiteral("Ābeļu bibliotēka")})
            QVERIFY2(text.contains(shown), qPrintable(shown + QStringLiteral(" not in:\n") + text));
    }

    // A held book scanned: lent to its reader (the reservation fulfilled), refused for another.
    void heldBookGoesOnlyToItsReader_data()
    {
        QTest::addColumn<int>("reader");
        QTest::addColumn<QString>("told");
        // Both texts are fragments: this one stops before the due date, which the test does not
        // work out.
        QTest::newRow("its reader") << 2 << "Izsniegta: 12 «Stāsti» — Ozola Ilze līdz ";
        QTest::newRow("another reader")
            << 3 << "ir rezervēta un gaida plauktā lasītāju Ozola Ilze (līdz " + holdDay() + "); izsniegt to var tikai viņam.";
    }

    void heldBookGoesOnlyToItsReader()
    {
        QFETCH(int, reader);
        QFETCH(QString, told);
        // Lend, reserve, give back: these three steps leave book 12 held for reader 2 before any
        // reader is chosen at the desk.
        loans::lend(*DM->db, 1, 12);
        reservations::place(*DM->db, 2, 12, false);
        loans::giveBack(*DM->db, 12);
        chooseReader(reader);
        // Reader 2 must see the hold in the list before the scan; reader 3 has no reservation to
        // wait for.
        if (reader == 2)
            QTRY_COMPARE(listed(), QStringLiteral("«Stāsti» (Ezera Regīna), kods 12 | plauktā līdz %1").arg(holdDay()));
        scanBook(12);
        QVERIFY2(status().contains(told), qPrintable(status()));
        QVERIFY2(m_dialogs->errors.isEmpty(), qPrintable(m_dialogs->errors.join(u'\n')));
        const bool lent = reader == 2;
        QCOMPARE(stateStored(), lent ? QStringLiteral("izsniegta") : QStringLiteral("plaukta"));
        // Counts all loans of the scanned-for reader, returned ones too. The loan of the
        // preparation belongs to reader 1 and does not disturb the 1 or 0 expected.
        QCOMPARE(m_backend->value(QStringLiteral("SELECT count(*) FROM uzskaite WHERE persona_fk = %1").arg(reader)).toInt(),
                 lent ? 1 : 0);
        // Empty in both cases for different reasons: reader 2's reservation is fulfilled and
        // leaves the list, while reader 3 had none.
        QTRY_COMPARE(listed(), QString());
    }
};

QTEST_MAIN(TestDeskReservations)
#include "tst_deskreservations.moc"
