/*
 * Works the deleted-records window as a user would, by tabs, keys and buttons, and checks the
 * outcome with plain SQL on the registry behind it. init() refills the registry and starts the
 * program with scripted dialogs before each test, and cleanup() stops it again. Messages therefore
 * land in the lists of m_dialogs, where the tests read them, and answers to questions are put
 * there before the click that asks. Most tests delete records first, then open the bin on a tab
 * and compare the grid, the register and the bin table.
 */
#include "data/datumodulis.h"
#include "data/loans.h"
#include "editors/dzestie.h"
#include "lending/iestatijumi.h"
#include "shell/startup.h"
#include "engine/engine.h"
#include "tests/support/program.h"
#include "tests/support/registry.h"
#include "tests/support/screenshot.h"
#include "widgets/dbgrid.h"
#include "widgets/dialogs.h"

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTabBar>
#include <QTest>

#include <memory>

// The bin window over a registry where authors, books and readers are
// deleted by the program and by plain SQL.
class TestDzestie : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::TestBackend> m_backend;
    // Made anew by init() for each test. Its lists of errors and notices grow during a test, so an
    // unchanged size after a click means that no new message came.
    std::unique_ptr<widgets::ScriptedDialogs> m_dialogs;

    static widgets::DbGrid *grid()
    {
        return fDzestie->findChild<widgets::DbGrid *>(QStringLiteral("dbgDzestie"));
    }

    // Takes the window as a parameter because the settings window's buttons are pressed through it
    // too.
    static QPushButton *button(QWidget *window, const char *name)
    {
        return window->findChild<QPushButton *>(QString::fromLatin1(name));
    }

    // Each shown row's cells, as the grid gives them.
    static QList<QStringList> shownRows()
    {
        // Reads the model's display text, so dates and names are compared as the user sees them,
        // in column order.
        QList<QStringList> rows;
        QAbstractItemModel *model = grid()->model();
        for (int r = 0; r < model->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < model->columnCount(); ++c)
                cells << model->index(r, c).data().toString();
            rows << cells;
        }
        return rows;
    }

    static QStringList titles()
    {
        QStringList out;
        for (int c = 0; c < grid()->model()->columnCount(); ++c)
            out << grid()->model()->headerData(c, Qt::Horizontal).toString();
        return out;
    }

    // Tab 0 holds authors, 1 books and 2 readers.
    static void showBin(int tab)
    {
        fDzestie->show();
        QApplication::setActiveWindow(fDzestie);
        // Alt+letter shortcuts work only in the active window, so the helper waits for it before
        // going on.
        QVERIFY(QTest::qWaitForWindowActive(fDzestie));
        fDzestie->findChild<QTabBar *>(QStringLiteral("tbRegistri"))->setCurrentIndex(tab);
        grid()->setFocus();
    }

    // Chooses the shown row whose code is `code`.
    static void choose(int code)
    {
        // Column 1 is the code; column 0 is the time of deletion.
        for (int r = 0; r < grid()->model()->rowCount(); ++r)
            if (grid()->model()->index(r, 1).data().toInt() == code) {
                grid()->setCurrentIndex(grid()->model()->index(r, 1));
                return;
            }
        QFAIL(qPrintable(QStringLiteral("code %1 is not listed").arg(code)));
    }

    // Returns the first value of whatever query it gets, so it also serves to read a setting or a
    // single code.
    int count(const QString &sql)
    {
        return m_backend->value(sql).toInt();
    }

    // Moves a bin entry's deletion time `days` days back from now.
    void age(const QString &bin, const QString &key, int code, int days)
    {
        // The first call fills %1 to %3 together and the second puts the code in %4. The time is
        // written in the registry's own stored form, so that it compares properly with times the
        // registry wrote.
        m_backend->exec(QStringLiteral("UPDATE %1 SET dzests = '%2' WHERE %3 = %4")
                            .arg(bin, loans::storedText(QDateTime::currentDateTime().addDays(-days)), key)
                            .arg(code));
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_backend = testsupport::startProgramRegistry();
    }

    void init()
    {
        // Tests count bin rows exactly, so nothing deleted by an earlier test may remain.
        testsupport::emptyRegistry(*m_backend);
        // Authors go in before the books that refer to them. Author 3 has no book, so a test can
        // delete that one straight away.
        m_backend->exec(QStringLiteral("INSERT INTO autori VALUES (1, 'Bērziņš', 'Jānis'), (2, 'Ozoliņa', 'Anna'), "
                                       "(3, 'Liepa', 'Kārlis')"));
        m_backend->exec(QStringLiteral("INSERT INTO gramatas VALUES (1, 'Dzejoļi', 1990, 1, TRUE), (2, 'Stāsti', 2001, 2, TRUE)"));
        m_backend->exec(QStringLiteral("INSERT INTO personas VALUES (1, 'Kalniņš', 'Andris', 'Rīga, Brīvības iela 1', "
                                       "'67000000'), (2, 'Zariņa', 'Ilze', 'Cēsis', '26000000')"));
        // Set again for each test, because one of them lowers it to 30 and then to 28.
        m_backend->exec(QStringLiteral("UPDATE iestatijumi SET atkritnes_dienas = 365"));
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

    // Whoever deletes, the bin lists it, the newest first, in Latvian.
    void listsNewestFirst()
    {
        // locate() makes author 3 the current row, and remove() deletes the current row, so the
        // order matters.
        QVERIFY(DM->tAutori->locate(QStringLiteral("autors_id"), 3));
        DM->tAutori->remove();
        QTest::qWait(5); // deletion times apart
        // Book 2 goes before its author, and both go after author 3, so the newest author in the
        // bin is 2.
        m_backend->exec(QStringLiteral("DELETE FROM gramatas WHERE gramata_id = 2"));
        m_backend->exec(QStringLiteral("DELETE FROM autori WHERE autors_id = 2"));

        showBin(0);
        QCOMPARE(fDzestie->windowTitle(), QStringLiteral("Dzēstie ieraksti"));
        QCOMPARE(titles(), (QStringList{"Dzēsts", "Kods", "Uzvārds", "Vārds"}));
        const auto rows = shownRows();
        QCOMPARE(rows.size(), 2);
        // mid(1) leaves out the deletion time, which differs from run to run and is checked below
        // by its form and day.
        QCOMPARE(rows[0].mid(1), (QStringList{"2", "Ozoliņa", "Anna"}));
        QCOMPARE(rows[1].mid(1), (QStringList{"3", "Liepa", "Kārlis"}));
        const QString now = QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"));
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d$")).match(rows[0][0]).hasMatch(),
                 qPrintable(rows[0][0]));
        // Only the ten characters of the date are compared, since the minute may change between
        // the deletion and this line.
        QVERIFY2(rows[0][0].left(10) == now.left(10), qPrintable(rows[0][0]));
        QVERIFY(fDzestie->findChild<QLabel *>(QStringLiteral("LblSkaits"))->text().contains(QStringLiteral("2 ieraksti")));
        testsupport::saveScreenshot(fDzestie, QStringLiteral("fDzestie_autori"));

        // Alt+letter chooses the tab; a book's author gone is named from the bin
        QTest::keyClick(fDzestie, Qt::Key_G, Qt::AltModifier);
        // The letter G is sent to the window, not to the tab bar, so this tests the shortcut
        // itself.
        QCOMPARE(fDzestie->findChild<QTabBar *>()->currentIndex(), 1);
        QCOMPARE(titles(), (QStringList{"Dzēsts", "Kods", "Nosaukums", "Izdošanas gads", "Autors"}));
        // Author 2 is no longer in the register, so the name comes from the bin and carries the
        // mark "(dzēsts)".
        QCOMPARE(shownRows().value(0).mid(1), (QStringList{"2", "Stāsti", "2001", "Ozoliņa Anna (dzēsts)"}));
        testsupport::saveScreenshot(fDzestie, QStringLiteral("fDzestie_gramatas"));
        QTest::keyClick(fDzestie, Qt::Key_L, Qt::AltModifier);
        QCOMPARE(titles(), (QStringList{"Dzēsts", "Kods", "Uzvārds", "Vārds", "Adrese", "Tālruņa nr"}));
        // No reader was deleted, so the tab shows its titles over an empty list.
        QCOMPARE(shownRows().size(), 0);

        QTest::keyClick(grid(), Qt::Key_Escape);
        QVERIFY(!fDzestie->isVisible());
    }

    // A book waits for its author; the author comes back by Enter, then the
    // book, each under its own code, and the registers' grids show them.
    void putsBackUnderItsCode()
    {
        // The book is deleted first, then its author, so that both are in the bin and the book
        // cannot return before the author.
        m_backend->exec(QStringLiteral("DELETE FROM gramatas WHERE gramata_id = 2"));
        m_backend->exec(QStringLiteral("DELETE FROM autori WHERE autors_id = 2"));
        showBin(1);
        choose(2);
        button(fDzestie, "BtnAtjaunot")->click();
        QCOMPARE(m_dialogs->errors.size(), 1);
        QVERIFY2(m_dialogs->errors[0].startsWith(QStringLiteral("Vispirms jāatjauno grāmatas autors «Ozoliņa Anna» (kods 2)")),
                 qPrintable(m_dialogs->errors[0]));
        // The refused attempt moved nothing: book 2 is still in the bin, and the register holds
        // book 1 alone.
        QCOMPARE(count("SELECT count(*) FROM gramatas_dzestie"), 1);
        QCOMPARE(count("SELECT count(*) FROM gramatas"), 1);

        fDzestie->findChild<QTabBar *>()->setCurrentIndex(0);
        choose(2);
        // Enter in the grid must restore the chosen row just as the button does.
        QTest::keyClick(grid(), Qt::Key_Return);
        QCOMPARE(m_dialogs->notices, (QStringList{"Autors «Ozoliņa Anna» atjaunots reģistrā ar savu kodu 2; tas atkal ir "
                                                  "logā «Autori»."}));
        QCOMPARE(m_backend->value("SELECT uzvards || ' ' || vards FROM autori WHERE autors_id = 2").toString(),
                 QStringLiteral("Ozoliņa Anna"));
        QCOMPARE(count("SELECT count(*) FROM autori_dzestie"), 0);
        QCOMPARE(shownRows().size(), 0);

        fDzestie->findChild<QTabBar *>()->setCurrentIndex(1);
        // The author is back in the register, so the name no longer has "(dzēsts)" after it.
        QCOMPARE(shownRows().value(0).value(4), QStringLiteral("Ozoliņa Anna"));
        button(fDzestie, "BtnAtjaunot")->click();
        // Still the one error from the first attempt, so this restore went through without a new
        // one.
        QCOMPARE(m_dialogs->errors.size(), 1);
        // The conditions check the rest of the row: the title is found only if the book has its
        // code, its author and its place on the premises again.
        QCOMPARE(m_backend->value("SELECT nosaukums FROM gramatas WHERE gramata_id = 2 AND autors_fk = 2 AND irUzvietas")
                     .toString(),
                 QStringLiteral("Stāsti"));
        QCOMPARE(count("SELECT count(*) FROM gramatas_dzestie"), 0);
        // the data module's grids show both again, the book with its author's name
        QTRY_VERIFY(DM->tAutori->locate(QStringLiteral("autors_id"), 2));
        // The program's own tables may catch up a little later, so the check is repeated until it
        // holds or time runs out.
        QTRY_VERIFY(DM->tGramatas->locate(QStringLiteral("gramata_id"), 2));
        // This field joins surname and first name without a space, unlike the name in the bin
        // window.
        QCOMPARE(DM->tGramatas->fieldByName(QStringLiteral("Autors"))->asString(), QStringLiteral("OzoliņaAnna"));
    }

    void refusals_data()
    {
        // The columns are the statements run first, the tab, the beginning of the expected message
        // and the bin table that must keep the entry.
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("told");
        QTest::addColumn<QString>("bin");

        // Reader 2 is deleted and the code is given to someone else. The restore may not overwrite
        // the newcomer or choose another code.
        QTest::newRow("code taken again by a tool")
            << QStringList{"DELETE FROM personas WHERE persona_id = 2",
                           "INSERT INTO personas VALUES (2, 'Cits', 'Lasītājs', NULL, NULL)"}
            << 2 << "Lasītāju «Zariņa Ilze» nevar atjaunot: kods 2 jau ir aizņemts — reģistrā ar šo kodu ir «Cits Lasītājs»"
            << "personas_dzestie";
        // The order matters: the book leaves before its author, and then the author is removed
        // from the bin as well, so there is nobody left to restore first.
        QTest::newRow("book whose author is gone from the bin too")
            << QStringList{"DELETE FROM gramatas WHERE gramata_id = 1", "DELETE FROM autori WHERE autors_id = 1",
                           "DELETE FROM autori_dzestie"}
            << 1 << "Grāmatu «Dzejoļi» nevar atjaunot: tās autora (kods 1) nav ne reģistrā, ne atkritnē." << "gramatas_dzestie";
        // The name is changed to spaces inside the bin, so the entry can be listed but the
        // register will not take it back.
        QTest::newRow("registry's own rule: spaces-only name")
            << QStringList{"DELETE FROM personas WHERE persona_id = 2", "UPDATE personas_dzestie SET uzvards = '   '"}
            << 2 << "Lasītāja uzvārds nevar sastāvēt tikai no atstarpēm." << "personas_dzestie";
    }

    // Refused, told in Latvian; the entry stays in the bin, the register as it was.
    void refusals()
    {
        QFETCH(QStringList, setup);
        QFETCH(int, tab);
        QFETCH(QString, told);
        QFETCH(QString, bin);
        for (const QString &sql : setup)
            m_backend->exec(sql);
        // The register's name is the part before the underscore: "personas_dzestie" gives
        // "personas".
        const QString table = bin.section(u'_', 0, 0);
        // Counted after the setup, which may itself have added or removed rows.
        const int before = count(QStringLiteral("SELECT count(*) FROM ") + table);
        showBin(tab);
        // With a single row listed, the button is pressed without choosing one first.
        QCOMPARE(shownRows().size(), 1);
        button(fDzestie, "BtnAtjaunot")->click();
        QCOMPARE(m_dialogs->errors.size(), 1);
        QVERIFY2(m_dialogs->errors[0].startsWith(told), qPrintable(m_dialogs->errors[0]));
        QVERIFY(m_dialogs->notices.isEmpty());
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM ") + bin), 1);
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM ") + table), before);
        QCOMPARE(shownRows().size(), 1);
    }

    // Entries older than the setting's days go, after a question; the
    // administrator's command does the same.
    void emptiesOlderThanTheSetting()
    {
        // the setting, from the settings window
        fIestatijumi->show();
        // Saved through the settings window, so the test also covers the way from that field to
        // the stored value.
        fIestatijumi->findChild<QSpinBox *>(QStringLiteral("eAtkritnesDienas"))->setValue(30);
        button(fIestatijumi, "BtnSaglabat")->click();
        QCOMPARE(count("SELECT atkritnes_dienas FROM iestatijumi"), 30);

        m_backend->exec(QStringLiteral("DELETE FROM autori WHERE autors_id = 3"));
        m_backend->exec(QStringLiteral("DELETE FROM personas"));
        // With a limit of 30 days, author 3 at 31 days and reader 1 from 2020 are old enough to
        // go, while reader 2 at 29 days has to stay.
        age(QStringLiteral("autori_dzestie"), QStringLiteral("autors_id"), 3, 31);
        m_backend->exec(QStringLiteral("UPDATE personas_dzestie SET dzests = '2020-01-01 10:00:00.000' WHERE persona_id = 1"));
        age(QStringLiteral("personas_dzestie"), QStringLiteral("persona_id"), 2, 29);

        showBin(2);
        QPushButton *empty = button(fDzestie, "BtnIztuksot");
        // The button shows the number saved above, so the user sees what will go before pressing
        // it.
        QCOMPARE(empty->text(), QStringLiteral("&Iztukšot vecākus par 30 dienām…"));
        // The answer has to be there before the click, because the question is asked during it.
        m_dialogs->answers = {widgets::Answer::No};
        empty->click();
        QCOMPARE(m_dialogs->questions.size(), 1);
        QVERIFY(m_dialogs->questions[0].contains(QStringLiteral("vairāk nekā 30 dienām")));
        // After No the two readers and the one author are all still there.
        QCOMPARE(count("SELECT count(*) FROM personas_dzestie") + count("SELECT count(*) FROM autori_dzestie"), 3);
        m_dialogs->answers = {widgets::Answer::Yes};
        empty->click();
        // Two entries go, one of them an author although the readers' tab is open: emptying is not
        // limited to the tab shown.
        QCOMPARE(m_dialogs->notices, (QStringList{"No atkritnes izmesti 2 ieraksti, kas vecāki par 30 dienām."}));
        QCOMPARE(count("SELECT count(*) FROM autori_dzestie"), 0);
        // One row is left, so the query gives its code, that of reader 2.
        QCOMPARE(count("SELECT persona_id FROM personas_dzestie"), 2);
        QCOMPARE(shownRows().size(), 1);
        testsupport::saveScreenshot(fDzestie, QStringLiteral("fDzestie_lasitaji"));

        // the administrator's command, by the setting's days
        m_backend->exec(QStringLiteral("UPDATE iestatijumi SET atkritnes_dienas = 28"));
        QProcess admin;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The command runs as a separate process, so it is told through its environment which
        // registry to open.
        env.insert(QStringLiteral("BIBLIOTEKA_ENGINE_CONFIG"), m_backend->configPath());
        admin.setProcessEnvironment(env);
        // With the setting at 28, reader 2 at 29 days is now too old. The first run removes that
        // entry, and the second finds nothing, which is told in other words but still ends with
        // exit code 0.
        for (const char *expected : {"No atkritnes izmesti 1 ieraksts, kas vecāki par 28 dienām.",
                                     "Atkritnē nebija ierakstu, kas vecāki par 28 dienām."}) {
            admin.start(QStringLiteral(BIBLIOTEKA_ADMIN), {QStringLiteral("--empty-bin")});
            // Waits up to a minute for the process to end, so that its exit code and its output
            // are complete when read.
            QVERIFY(admin.waitForFinished(60000));
            QCOMPARE(admin.exitCode(), 0);
            QCOMPARE(QString::fromUtf8(admin.readAllStandardOutput()).trimmed(), QString::fromUtf8(expected));
        }
        QCOMPARE(count("SELECT count(*) FROM personas_dzestie"), 0);
    }
};

// The windows need a full GUI application, which this macro creates before the tests run.
QTEST_MAIN(TestDzestie)
#include "tst_dzestie.moc"
