/*
 * Checks that old returned loans lose their reader while the loans themselves stay, and that the
 * printout for a reader shows what is still tied to that reader. The same rule is reached by the
 * settings window, the daily run, a direct call and the administrator's tool run as a separate
 * process. init() fills the registry with loans dated from today and then starts the program on
 * it; the tests act through its windows and DM->db, and count the results through m_backend. The
 * expected numbers all follow from the return dates given there.
 */
#include "data/datumodulis.h"
#include "data/journal.h"
#include "data/privacy.h"
#include "data/reservations.h"
#include "editors/personas.h"
#include "engine/engine.h"
#include "lending/iestatijumi.h"
#include "lending/parmani.h"
#include "lending/uzskaite.h"
#include "shell/dailyanonymise.h"
#include "shell/windows.h"
#include "tests/support/program.h"
#include "tests/support/registry.h"
#include "tests/support/screenshot.h"
#include "tests/support/widgetparts.h"
#include "widgets/dialogs.h"

#include <QAction>
#include <QSignalSpy>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>

#include <memory>
#include <optional>

using testsupport::part;
using testsupport::poppler;

// The readers' privacy: the setting of how long reading history keeps its
// reader, anonymising now, once a day and from the administrator's tool, and
// the printout of everything the registry holds on one reader.
class TestPrivacy : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::TestBackend> m_backend;
    // Tests queue the answers here before a question comes up, and read the questions, notices and
    // errors back afterwards.
    std::unique_ptr<widgets::ScriptedDialogs> m_dialogs;
    // Holds the printout and its picture, and is deleted with the test object.
    QTemporaryDir m_dir;

    // A stored date and time `days` from today.
    static QString at(int days)
    {
        // Counted from today, so the loans keep the same age whenever the tests run; the fixed
        // hour keeps them clear of cutoffs at midnight.
        return QDate::currentDate().addDays(days).toString(Qt::ISODate) + QStringLiteral(" 10:00:00.000");
    }

    // Days are offsets from today, negative for the past, and the term is 30 days after lending:
    // loan(1, 1, -800, -790) was due 770 days ago and came back 790 days ago. Without a return day
    // the column gets a bare NULL, which makes the loan open; a date gets its quotation marks
    // here.
    void loan(int reader, int book, int lent, std::optional<int> returned)
    {
        m_backend->exec(QStringLiteral("INSERT INTO uzskaite (persona_fk, gramata_fk, izdosanas_dat, termins, "
                                       "nodosanas_dat, pagarinats) VALUES (%1, %2, '%3', '%4', %5, 0)")
                            .arg(reader)
                            .arg(book)
                            .arg(at(lent), at(lent + 30), returned ? u'\'' + at(*returned) + u'\'' : QStringLiteral("NULL")));
    }

    int count(const QString &sql) { return m_backend->value(sql).toInt(); }
    // An anonymised loan is a row whose reader is NULL. init() makes none, so this starts at 0 in
    // each test.
    int anonymised() { return count(QStringLiteral("SELECT COUNT(*) FROM uzskaite WHERE persona_fk IS NULL")); }

private Q_SLOTS:
    void initTestCase()
    {
        m_backend = testsupport::startProgramRegistry();
    }

    // Two readers; Andris has two old returned loans, a recent one, one
    // open and two reservations; Anna one old returned loan and one open.
    void init()
    {
        testsupport::emptyRegistry(*m_backend);
        // The two kinds of database write a true value differently. The one argument replaces each
        // %1 in the statement for the books.
        const QString yes = m_backend->isPostgres() ? QStringLiteral("TRUE") : QStringLiteral("1");
        // At 0 months nothing is anonymised, so the run at program start leaves the loans below
        // whole. An UPDATE, so the settings row must still be there after the registry is emptied.
        m_backend->exec(QStringLiteral("UPDATE iestatijumi SET vestures_menesi = 0, aizdevumu_skaits = 5, "
                                       "rezervaciju_skaits = 3, bibliotekas_nosaukums = 'Ķeguma bibliotēka'"));
        m_backend->exec(QStringLiteral("INSERT INTO personas VALUES (1, 'Kalniņš', 'Andris', 'Rīga, Brīvības iela 1', "
                                       "'2000'), (2, 'Bērziņa', 'Anna', 'Cēsis', '2001')"));
        m_backend->exec(QStringLiteral("INSERT INTO gramatas VALUES (1, 'Zelta zirgs', 1910, NULL, %1), "
                                       "(2, 'Kaķīša dzirnavas', 1911, NULL, %1), (3, 'Uguns un nakts', 1905, NULL, %1), "
                                       "(4, 'Mazā dzīvē', 1912, NULL, %1), (5, 'Pūt, vējiņi', 1913, NULL, %1), "
                                       "(6, 'Daugava', 1916, NULL, %1)")
                            .arg(yes));
        // The return days decide the counts below: a cutoff of 12 months takes the loans returned
        // 790, 480 and 690 days ago, one of 18 months (about 548 days) only those of 790 and 690.
        loan(1, 1, -800, -790); // two years ago
        loan(1, 2, -500, -480);
        loan(1, 3, -20, -5);    // recent
        loan(1, 4, -3, {});     // open
        loan(2, 1, -700, -690);
        loan(2, 5, -2, {});     // open: Andris waits for it
        // A separate change after the insert, so that the journal has two entries for Andris:
        // added, then changed.
        m_backend->exec(QStringLiteral("UPDATE personas SET telefons = '29998877' WHERE persona_id = 1"));
        // The program starts after the rows are in, so its windows open on the finished data.
        QVERIFY(testsupport::startScripted(m_dialogs));
        QCoreApplication::processEvents(); // the start's own daily run, before the setting changes
        // Leaves two reservations of the same book, one cancelled and one waiting, so the printout
        // has both states to show.
        const qlonglong cancelled = reservations::place(*DM->db, 1, 5, false).id;
        reservations::cancel(*DM->db, cancelled);
        reservations::place(*DM->db, 1, 5, true);
    }

    void cleanup()
    {
        testsupport::stopScripted(m_dialogs);
    }

    // The field holds the setting; "Anonimizēt tagad…" is off at 0, asks
    // first, and takes the reader off old returned loans only, the books'
    // loans still counted.
    void anonymiseNowFromTheSettings()
    {
        // Written after the program has started with 0, so the 24 in the field proves that the
        // window reads the stored setting when shown.
        m_backend->exec(QStringLiteral("UPDATE iestatijumi SET vestures_menesi = 24"));
        fIestatijumi->show();
        auto *months = part<QSpinBox>(fIestatijumi, "eVesturesMenesi");
        auto *now = part<QPushButton>(fIestatijumi, "BtnAnonimizet");
        QCOMPARE(months->value(), 24);
        QVERIFY(now->isEnabled());
        testsupport::saveScreenshot(fIestatijumi, QStringLiteral("iestatijumi_vesture"));
        months->setValue(0);
        QVERIFY(!now->isEnabled());
        // Not saved yet: the question must name 12, and three loans must change, where the stored
        // 24 would take only the one returned 790 days ago.
        months->setValue(12);
        // One answer for each click below: the first refuses and must change nothing, the second
        // agrees.
        m_dialogs->answers = {widgets::Answer::No, widgets::Answer::Yes};
        now->click();
        QCOMPARE(anonymised(), 0);
        // value(0) gives an empty string when no question was asked, so the check fails instead of
        // reading past the end of the list.
        QVERIFY2(m_dialogs->questions.value(0).contains(QStringLiteral("12 mēnešiem")), qPrintable(m_dialogs->questions.value(0)));
        QVERIFY(m_dialogs->questions.value(0).contains(QStringLiteral("grāmatu izsniegumu skaits nemainīsies")));
        now->click();
        QCOMPARE(m_dialogs->notices, QStringList{QStringLiteral("Lasītājs noņemts 3 aizdevumiem.")});
        QVERIFY(m_dialogs->errors.isEmpty());
        QCOMPARE(anonymised(), 3);
        // All six rows remain and book 1 keeps both its loans, though neither has a reader any
        // more.
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM uzskaite")), 6);
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM uzskaite WHERE gramata_fk = 1")), 2);
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM uzskaite WHERE persona_fk = 1")), 2); // recent and open
        // stored with the others
        QTest::mouseClick(part<QPushButton>(fIestatijumi, "BtnSaglabat"), Qt::LeftButton);
        // The stored setting was 24 up to here; it is the save button that writes the 12.
        QCOMPARE(count(QStringLiteral("SELECT vestures_menesi FROM iestatijumi")), 12);
    }

    // Once a day, also across starts; the next day anew.
    void dailyRunOncePerDay()
    {
        // The program start in init() has already done today's run. The file beside the engine's
        // configuration remembers that, and while it is there the first run below would give -1
        // instead of 0.
        QFile::remove(QFileInfo(engine::Database::configPath()).absolutePath() + QStringLiteral("/pazinots.ini"));
        const QDate today = QDate::currentDate();
        // how many lost their reader; -1: not due
        const auto run = [](DailyAnonymise &daily, const QDate &day) {
            // The spy listens before the run starts, and wait() then needs the signal to arrive
            // through the event loop. A run that is due but not finished within ten seconds gives
            // -2, which differs from both a count and "not due".
            QSignalSpy finished(&daily, &DailyAnonymise::finished);
            if (!daily.runIfDue(day))
                return -1;
            return finished.wait(10000) ? finished.first().first().toInt() : -2;
        };
        {
            DailyAnonymise daily(*DM->db);
            QCOMPARE(run(daily, today), 0); // the setting keeps everything
            m_backend->exec(QStringLiteral("UPDATE iestatijumi SET vestures_menesi = 18"));
            // The run that changed nothing still used up the day, so the new setting of 18 months
            // takes effect only on the next one.
            QCOMPARE(run(daily, today), -1);
            QCOMPARE(anonymised(), 0);
            QCOMPARE(run(daily, today.addDays(1)), 2);
        }
        // One more old loan for the second object to find. That object stands for a new start: it
        // gives -1 for the day already done, so the day is remembered outside the object.
        loan(2, 6, -900, -890);
        DailyAnonymise again(*DM->db);
        QCOMPARE(run(again, today.addDays(1)), -1);
        QCOMPARE(anonymised(), 2);
        // Just the loan added above; the two that lost their reader earlier are not counted again.
        QCOMPARE(run(again, today.addDays(2)), 1);
        QCOMPARE(anonymised(), 3);
        QVERIFY(m_dialogs->errors.isEmpty() && m_dialogs->notices.isEmpty());
    }

    // The printout names every loan, reservation and journal entry of the
    // reader, and nothing of a loan no longer theirs.
    void printoutListsEverything()
    {
        // Takes the loans returned 790 and 690 days ago. Andris keeps those returned 480 and 5
        // days ago and the open one, hence two returned and one open below.
        privacy::anonymise(*DM->db, QDate::currentDate().addDays(-600).startOfDay());
        const privacy::ReaderRecord record = privacy::readerRecord(*DM->db, 1);
        QCOMPARE(record.openLoans.size(), 1);
        QCOMPARE(record.returnedLoans.size(), 2);
        QCOMPARE(record.reservations.size(), 2);
        QVERIFY(!record.journal.isEmpty());
        const QString pdf = m_dir.filePath(QStringLiteral("parmani.pdf"));
        parmani::savePdf(pdf, 1);
        // The "-" sends the text to standard output; simplified() turns line breaks and runs of
        // spaces into single spaces, so a phrase broken across lines is still found.
        const QString text = poppler("pdftotext", {pdf, QStringLiteral("-")}).simplified();
        for (const QString &expected :
             {QStringLiteral("Ķeguma bibliotēka"), QStringLiteral("Ko reģistrs glabā par mani"), QStringLiteral("Kalniņš"),
              QStringLiteral("Rīga, Brīvības iela 1"), QStringLiteral("29998877"), QStringLiteral("Mazā dzīvē"),
              QStringLiteral("Kaķīša dzirnavas"), QStringLiteral("Uguns un nakts"), QStringLiteral("Pūt, vējiņi"),
              QStringLiteral("atcelta"), QStringLiteral("gaida"), engine::shownDay(QDate::currentDate())})
            QVERIFY2(text.contains(expected), qPrintable(expected + QStringLiteral(" not in: ") + text));
        QVERIFY2(!text.contains(QStringLiteral("Zelta zirgs")), qPrintable(text)); // anonymised
        // every journal entry: its staff and the telephone's change
        QVERIFY(text.contains(journal::staffText(record.journal.first())));
        QVERIFY(text.contains(QStringLiteral("2000")));
        const auto ofRecord = std::count_if(record.journal.cbegin(), record.journal.cend(),
                                            [](const journal::Entry &e) { return e.table == u"personas"; });
        QVERIFY(ofRecord >= 2); // added, then changed
        // Compares exact counts, so the name of this table may stand in the printout only at the
        // journal entries; using it in a heading or a sentence would break the check.
        QCOMPARE(int(text.count(journal::tableText(QStringLiteral("personas")))), int(ofRecord));
        // With -singlefile just the first page is drawn and no page number is added, which gives
        // the name parmani.png that is copied below.
        testsupport::poppler("pdftoppm", {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("60"),
                                          QStringLiteral("-singlefile"), pdf, m_dir.filePath(QStringLiteral("parmani"))});
        if (!qEnvironmentVariableIsEmpty("BIBLIOTEKA_SCREENSHOTS"))
            QFile::copy(m_dir.filePath(QStringLiteral("parmani.png")),
                        qEnvironmentVariable("BIBLIOTEKA_SCREENSHOTS") + QStringLiteral("/parmani.png"));
    }

    // From the desk's menu and the readers' register, for the current reader.
    void printoutFromBothWindows()
    {
        // Both menus take the reader from the current record of this table, so it is moved to Anna
        // first.
        QVERIFY(DM->tPersonas->locate(QStringLiteral("persona_id"), 2, {}));
        for (QMenu *menu : {fUzskaite->lendingMenu(), fPersonas->readerMenu()}) {
            QAction *item = menu->findChild<QAction *>(QStringLiteral("ParMani1"));
            QVERIFY(item && menu->actions().contains(item));
            QString shown;
            // Queued before trigger(), which does not return while the modal dialog is open: the
            // dialog's own event loop runs this, reads the label and closes it by the button. If
            // no dialog came up, the text stays empty and the check after it fails.
            QTimer::singleShot(0, [&] {
                auto *window = qobject_cast<QDialog *>(QApplication::activeModalWidget());
                QVERIFY(window && window->objectName() == u"fParMani");
                shown = part<QLabel>(window, "LblLasitajs")->text();
                testsupport::saveScreenshot(window, QStringLiteral("fParMani"));
                part<QPushButton>(window, "BtnAtcelt")->click();
            });
            item->trigger();
            QVERIFY2(shown.startsWith(QStringLiteral("Lasītājs: Bērziņa Anna (kods 2)")), qPrintable(shown));
            // Anna has one open loan and one returned 690 days ago, which still has its reader
            // because the setting is 0.
            QVERIFY2(shown.contains(QStringLiteral("Neatdotas grāmatas: 1; lasīšanas vēsturē: 1")), qPrintable(shown));
        }
        QVERIFY(m_dialogs->errors.isEmpty());
    }

    // The administrator's tool: by the setting, then before a given day.
    void anonymiseFromTheAdministratorsTool()
    {
        m_backend->exec(QStringLiteral("UPDATE iestatijumi SET vestures_menesi = 18"));
        QProcess admin;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The tool is a process of its own, so it learns of the test's registry through this
        // variable.
        env.insert(QStringLiteral("BIBLIOTEKA_ENGINE_CONFIG"), m_backend->configPath());
        admin.setProcessEnvironment(env);
        const QString cutoff = engine::shownDay(QDate::currentDate().addMonths(-18));
        const QString tomorrow = QDate::currentDate().addDays(1).toString(Qt::ISODate);
        struct Run
        {
            QStringList arguments;
            int code;
            QString said;
        };
        // The order matters, since each run finds what the one before left: the first takes the
        // loans returned 790 and 690 days ago, the second has none left, and the third, with
        // tomorrow as its day, takes those of 480 and 5 days ago. The last is refused for the form
        // of its date, with exit code 2.
        const QList<Run> runs = {
            {{QStringLiteral("--anonymise")}, 0, QStringLiteral("Lasītājs noņemts 2 aizdevumiem, kas atdoti pirms %1.").arg(cutoff)},
            {{QStringLiteral("--anonymise")}, 0,
             QStringLiteral("Nav atdotu aizdevumu ar lasītāju, kas atdoti pirms %1; nekas nav mainīts.").arg(cutoff)},
            {{QStringLiteral("--anonymise"), QStringLiteral("--before"), tomorrow}, 0,
             QStringLiteral("Lasītājs noņemts 2 aizdevumiem, kas atdoti pirms %1.")
                 .arg(engine::shownDay(QDate::currentDate().addDays(1)))},
            {{QStringLiteral("--anonymise"), QStringLiteral("--before"), QStringLiteral("31.01.2026")}, 2,
             QStringLiteral("«31.01.2026» nav datums; to raksta GGGG-MM-DD, piemēram, 2026-01-31.")},
        };
        for (const Run &run : runs) {
            admin.start(QStringLiteral(BIBLIOTEKA_ADMIN), run.arguments);
            QVERIFY(admin.waitForFinished(60000));
            // Both streams are joined, so the comparison holds whichever of them the tool writes
            // to.
            const QString out = QString::fromUtf8(admin.readAllStandardOutput() + admin.readAllStandardError()).trimmed();
            QCOMPARE(admin.exitCode(), run.code);
            QCOMPARE(out, run.said);
        }
        // Two from the first run and two from the third: the four returned loans, while the two
        // open ones keep their readers.
        QCOMPARE(anonymised(), 4);
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM uzskaite WHERE nodosanas_dat IS NULL AND persona_fk IS NULL")), 0);
    }
};

QTEST_MAIN(TestPrivacy)
#include "tst_privacy.moc"
