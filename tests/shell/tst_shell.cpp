/*
 * Drives the whole program through its windows and menus, and checks starting, daily copies,
 * bringing back a damaged registry, leaving and CSV import. One registry backend serves the whole
 * run, while init() and cleanup() start and stop the program around each test, so tests reach it
 * through globals such as `start`, `DM` and `fParProg`. Scripted dialogs take the place of message
 * boxes and record what was said, which the tests then count. A modal window blocks the call that
 * opens it, so whatever looks at such a window is queued on a zero timer before that call. Rows
 * and files outlive a test, so several tests remove what they added.
 */
#include "data/backups.h"
#include "shell/datafiles.h"
#include "data/datumodulis.h"
#include "engine/engine.h"
#include "engine/sqlitefile.h"
#include "shell/dailybackup.h"
#include "shell/fstart.h"
#include "shell/parprog.h"
#include "shell/startup.h"
#include "shell/windows.h"
#include "tests/support/program.h"
#include "tests/support/registry.h"
#include "tests/support/screenshot.h"
#include "tests/support/widgetparts.h"
#include "widgets/dialogs.h"
#include "widgets/look.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

using namespace engine;

using testsupport::part;

// QtTest calls init() and cleanup() around every data row, not just around every test function, so
// each row of a table below meets a newly started program but the same registry.
class TestShell : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::TestBackend> m_backend;
    // Recorded errors, notices and questions are compared by exact number, so anything unexpected
    // that the program says during a test makes that test fail.
    std::unique_ptr<widgets::ScriptedDialogs> m_dialogs;

    // Runs `during` once the event loop is running; true when the loop was ended.
    static bool runLoop(const std::function<void()> &during)
    {
        // Queued before exec() because exec() does not return until the loop ends; the timer fires
        // on the loop's first pass.
        QTimer::singleShot(0, during);
        QTimer watchdog;
        // A loop that nothing ends is left after 5 seconds with code 99, so the caller gets false
        // instead of a hanging run.
        QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        watchdog.start(5000);
        // Only exit code 0 counts as the program ending itself. The watchdog's 99 gives false, and
        // so does the 1 that exitAsksAboutPendingRecords() uses to leave the loop early.
        return QApplication::exec() == 0;
    }

    // Counts through the backend's check connection, not through DM->tAutori, so a record still
    // waiting in the dataset is left out and only what reached the registry counts.
    int storedAuthors()
    {
        QSqlQuery q(m_backend->checkConnection());
        q.exec(QStringLiteral("SELECT count(*) FROM autori"));
        q.next();
        return q.value(0).toInt();
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_backend = testsupport::TestBackend::start();
        if (!m_backend)
            return;
        // the program makes an embedded registry itself; a server's is made beforehand
        if (m_backend->isPostgres())
            testsupport::createRegistry(*m_backend);
        // QTEST_MAIN makes the application object, so the look is put on it here, once, before
        // init() opens the first windows.
        widgets::installLook(*qApp);
    }

    // A failed check in init() makes QtTest skip the test function, which is why the tests use
    // `start` and `DM` without checking them first.
    void init() { QVERIFY(testsupport::startScripted(m_dialogs)); }

    // Runs after a failed test too. A test that stops the program itself has to start it again
    // before it returns.
    void cleanup()
    {
        testsupport::stopScripted(m_dialogs);
    }

    void startsWithOnlyTheMenuWindowShown()
    {
        QVERIFY(start && DM && fAutori && fGramatas && fPersonas && fUzskaite && fMekPers && fMekGram && fParProg);
        QVERIFY(start->isVisible());
        testsupport::saveScreenshot(start, QStringLiteral("start"));
        // The windows exist from the start and are merely hidden; the message gives the object
        // name of one that was shown too early.
        for (QWidget *w : QList<QWidget *>{fAutori, fGramatas, fPersonas, fUzskaite, fMekPers, fMekGram, fParProg})
            QVERIFY2(!w->isVisible(), qPrintable(w->objectName()));
        QCOMPARE(start->windowTitle(), QStringLiteral("Bibliotēkas uzskaites sistēma"));
        // CSV files from the system menu, before its last item
        QStringList system;
        // The names are joined with spaces, so an action without an object name, as a separator
        // has, shows up as two spaces in a row. That is the double space before Beigt1 in the
        // expected ending.
        for (QAction *a : start->findChild<QMenu *>(QStringLiteral("m1"))->actions())
            system << a->objectName();
        QVERIFY2(system.join(u' ').endsWith(QStringLiteral("EksportetCSV1 ImportetCSV1  Beigt1")),
                 qPrintable(system.join(u' ')));
        QCOMPARE(DM->tAutori->state(), State::Browse);
        // Qt's Latvian texts are loaded for the standard buttons.
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "&Yes"), QStringLiteral("&Jā"));
    }

    // The embedded registry is copied beside itself at start, off the window's thread.
    void embeddedRegistryIsCopiedAtStart()
    {
        if (m_backend->isPostgres())
            QSKIP("a server is backed up with its own tools");
        auto *backup = DM->findChild<DailyBackup *>();
        QVERIFY(backup);
        // The copy is made on another thread. QTRY_VERIFY keeps the event loop turning until
        // busy() clears, and only then is the list of copies worth reading.
        QTRY_VERIFY(!backup->busy());
        const QStringList copies = backups::copies(DM->db->sqlitePath());
        QVERIFY(!copies.isEmpty());
        QCOMPARE(engine::sqlitefile::problem(copies.first()), QString());
        QVERIFY(m_dialogs->errors.isEmpty());
        // taken once a day, not at every start
        stopProgram();
        QVERIFY(startProgram());
        // The restart built a new DM, so DailyBackup is looked up again; `backup` above belonged
        // to the old one. The list must then be the same as before, names included.
        QTRY_VERIFY(!DM->findChild<DailyBackup *>()->busy());
        QCOMPARE(backups::copies(DM->db->sqlitePath()), copies);
    }

    // A copy that cannot be taken is told once, and the program goes on.
    void failedBackupIsToldOnce()
    {
        DailyBackup backup(QStringLiteral("/nonexistent/biblioteka/tovrel.sqlite"));
        // The same object is asked twice. The directory does not exist, so no copy can come of
        // either try, yet a single error may be recorded for both.
        for (int i = 0; i < 2; ++i) {
            backup.takeIfDue();
            QTRY_VERIFY(!backup.busy());
        }
        QCOMPARE(m_dialogs->errors.size(), 1);
        QVERIFY2(m_dialogs->errors.first().contains(QStringLiteral("Neizdevās izveidot reģistra rezerves kopiju")),
                 qPrintable(m_dialogs->errors.first()));
    }

    // A damaged or lost registry is offered back from its newest sound copy
    // at start; the damaged file is kept aside.
    void damagedRegistryOfferedBackAtStart_data()
    {
        // `how` picks the branch that spoils the file in the test below; the missing file also
        // expects a different notice.
        QTest::addColumn<QString>("how");
        QTest::newRow("header overwritten") << "header";
        QTest::newRow("cut short") << "cut";
        QTest::newRow("missing") << "missing";
    }

    // Row 901 is the marker. It goes into the registry before the copies are taken, the registry
    // is then spoilt with the program stopped, and finding the row after the next start proves
    // that the data came from a copy.
    void damagedRegistryOfferedBackAtStart()
    {
        QFETCH(QString, how);
        if (m_backend->isPostgres())
            QSKIP("a server is backed up with its own tools");
        const QString registry = DM->db->sqlitePath();
        // Waits for the copy begun at start; finished later, it would turn up after the old copies
        // are removed below. That copy may also lack row 901, so it must not be left as a
        // candidate.
        QTRY_VERIFY(!DM->findChild<DailyBackup *>()->busy());
        m_backend->exec(QStringLiteral("INSERT INTO autori VALUES (901, 'Kopijā', 'Esošs')"));
        for (const QString &taken : backups::copies(registry))
            QFile::remove(taken);
        // The two copies are dated 20 and 10 seconds back: both lie in the past, and the order
        // between them is certain. The older, sound one must be offered.
        const QString copy = backups::take(registry, QDateTime::currentDateTime().addSecs(-20));
        // a newer copy that is itself damaged is passed over
        const QString spoilt = backups::take(registry, QDateTime::currentDateTime().addSecs(-10));
        // Only the first 4096 bytes stay, so the file still begins like a database but lacks the
        // pages its header counts.
        QFile(spoilt).resize(4096);
        stopProgram();
        m_backend->checkConnection().close(); // opened again on the restored file
        QFile file(registry);
        if (how == u"header") {
            QVERIFY(file.open(QIODevice::ReadWrite));
            // An SQLite file begins with a 100 byte header, so this wipes exactly that and leaves
            // the length and the rest of the content alone.
            file.write(QByteArray(100, 'x'));
            file.close();
        } else if (how == u"cut") {
            // Leaving write-ahead logging folds the log into the main file and removes it, so no
            // pages lie beside the registry when it is cut. The size is read only after this,
            // since folding may change it.
            sqlitefile::value(registry, QStringLiteral("PRAGMA journal_mode = DELETE"), true);
            QVERIFY(file.resize(file.size() / 2));
        } else {
            QVERIFY(file.remove());
        }
        QString offered;
        // startProgram() blocks in the recovery window, so the answer is queued first and runs
        // inside that window's own loop. The text is copied out because the window need not
        // outlive the click.
        QTimer::singleShot(0, [&] {
            auto *window = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            QVERIFY(window && window->objectName() == u"fAtjaunot");
            offered = part<QLabel>(window, "lProblema")->text();
            part<QPushButton>(window, "BtnAtjaunot")->click();
        });
        QVERIFY(startProgram());
        // Naming the older copy shows that the newer, spoilt one was tried and passed over.
        QVERIFY2(offered.contains(QFileInfo(copy).fileName())
                     && offered.contains(QStringLiteral("biblioteka-admin --restore")),
                 qPrintable(offered));
        QCOMPARE(m_dialogs->notices.size(), 1);
        // Both sides are compared as true or false: the notice must speak of a kept file when
        // there was a damaged one, and must not when the registry was missing.
        QVERIFY2(m_dialogs->notices.first().contains(QStringLiteral("saglabāts")) == (how != u"missing"),
                 qPrintable(m_dialogs->notices.first()));
        QCOMPARE(m_backend->value(QStringLiteral("SELECT COUNT(*) FROM autori WHERE autors_id = 901")).toInt(), 1);
        // The registry serves the tests that follow, so the marker row goes, and with it the
        // copies that contain it.
        m_backend->exec(QStringLiteral("DELETE FROM autori WHERE autors_id = 901"));
        QFile::remove(copy);
        QFile::remove(spoilt);
    }

    // A copy dated ahead of the clock is told of once, not at every start.
    void copyAheadOfClockToldOnce()
    {
        const QString registry = DM->db->sqlitePath();
        if (registry.isEmpty())
            QSKIP("a server is backed up with its own tools");
        const QString ahead = backups::take(registry, QDateTime::currentDateTime().addYears(3));
        for (int run = 0; run < 2; ++run) {
            // Each pass makes a new DailyBackup, as a new start would. One notice for two objects
            // means that having told is remembered outside the object, unlike in
            // failedBackupIsToldOnce(), where one object is asked twice.
            DailyBackup backup(registry);
            backup.takeIfDue();
            QTRY_VERIFY(!backup.busy());
        }
        // Removed before the comparisons, since a failing one returns at once and would leave a
        // copy dated three years ahead to the next tests.
        QFile::remove(ahead);
        QCOMPARE(m_dialogs->notices.size(), 1);
        QVERIFY2(m_dialogs->notices.first().contains(QFileInfo(ahead).fileName()),
                 qPrintable(m_dialogs->notices.first()));
    }

    // Starts the program on a configuration whose driver it does not know. The start must return
    // false, leave the globals null and record one error that names the driver.
    void startupFailureEndsBeforeTheMenu()
    {
        stopProgram();
        const QString config = m_backend->configPath();
        QFile ini(config);
        QVERIFY(ini.open(QIODevice::ReadOnly));
        const QByteArray good = ini.readAll();
        ini.close();
        QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write("[Tovrel]\ndriver=paradox\n");
        ini.close();
        // The result is only kept here and checked after the good configuration is written back; a
        // check that failed earlier would leave every later start with the broken file.
        const bool started = startProgram();
        QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write(good);
        ini.close();
        QVERIFY(!started);
        QVERIFY(!start && !DM && !fAutori);
        QCOMPARE(m_dialogs->errors.size(), 1);
        QVERIFY(m_dialogs->errors.first().contains(QStringLiteral("paradox")));
        QVERIFY(startProgram()); // for cleanup()
    }

    void closingTheMenuEndsTheProgram_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Beigt button") << "bClose";
        QTest::newRow("&Beigt menu item") << "Beigt1";
        QTest::newRow("close box") << "window";
    }

    void closingTheMenuEndsTheProgram()
    {
        QFETCH(QString, how);
        // Each way of closing is used from inside the running loop, and runLoop() gives true only
        // if the program then ended that loop itself with code 0.
        QVERIFY(runLoop([how] {
            if (how == u"bClose")
                part<QPushButton>(start, "bClose")->click();
            else if (how == u"Beigt1")
                part<QAction>(start, "Beigt1")->trigger();
            else
                start->close();
        }));
        QVERIFY(!start->isVisible());
    }

    void menuShowsEachWindowOnce()
    {
        part<QPushButton>(start, "bGramatas")->click();
        part<QPushButton>(start, "bGramatas")->click();
        QVERIFY(fGramatas->isVisible());
        int shown = 0;
        // Adds 1 for every visible window with this title. A second window made by the second
        // click would give 2, even though fGramatas points to only one of them.
        for (QWidget *w : QApplication::topLevelWidgets())
            shown += w->isVisible() && w->windowTitle() == fGramatas->windowTitle();
        QCOMPARE(shown, 1);
        part<QAction>(start, "Personas1")->trigger();
        QVERIFY(fPersonas->isVisible());
        part<QAction>(start, "Uzskaite1")->trigger();
        QVERIFY(fUzskaite->isVisible());
    }

    // One row for each named part, since a double click lands on the child under the pointer and
    // has to close the window from any of these.
    void aboutWindowClosesOnDoubleClick_data()
    {
        QTest::addColumn<QString>("name");
        for (const char *name : {"PnlParProgrammu", "PnlTeksts", "ImgLogo", "LblNosaukums", "LblVersija", "ImgOrvela",
                                 "LblGads", "LblIzstradaja"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void aboutWindowClosesOnDoubleClick()
    {
        QFETCH(QString, name);
        bool shownModally = false;
        bool stayedAfterClick = false;
        // trigger() returns only when the modal window closes, so the flags are set from inside
        // its loop and checked afterwards.
        QTimer::singleShot(0, [&] {
            shownModally = fParProg->isVisible() && QApplication::activeModalWidget() == fParProg;
            testsupport::saveScreenshot(fParProg, QStringLiteral("fParProg"));
            QWidget *w = fParProg->findChild<QWidget *>(name);
            QTest::mouseClick(w, Qt::LeftButton);
            stayedAfterClick = fParProg->isVisible();
            QTest::mouseDClick(w, Qt::LeftButton);
        });
        // If the double click does not close the window, reject() does. The result is then
        // Rejected, and the comparison with Accepted fails instead of the test hanging.
        QTimer::singleShot(3000, fParProg, &QDialog::reject); // a safety net, not the expected path
        part<QAction>(start, "Paldzba1")->trigger();
        QVERIFY(shownModally);
        QVERIFY(stayedAfterClick);
        QCOMPARE(fParProg->result(), int(QDialog::Accepted));
        QCOMPARE(part<QLabel>(fParProg, "LblNosaukums")->text(),
                 QStringLiteral("tst_shell")); // the program file's name
        QCOMPARE(part<QLabel>(fParProg, "LblVersija")->text(), QStringLiteral("Versija 1.1"));
        QVERIFY(fParProg->windowFlags() & Qt::FramelessWindowHint);
    }

    // A QDialog closes on Escape by default, so this window has to hold the key back. The double
    // click then ends the modal loop with Accepted.
    void aboutWindowStaysOnEscape()
    {
        bool stayed = false;
        QTimer::singleShot(0, [&] {
            QTest::keyClick(fParProg, Qt::Key_Escape);
            stayed = fParProg->isVisible();
            QTest::mouseDClick(part<QLabel>(fParProg, "LblVersija"), Qt::LeftButton);
        });
        QTimer::singleShot(3000, fParProg, &QDialog::reject); // a safety net, not the expected path
        part<QAction>(start, "Paldzba1")->trigger();
        QVERIFY(stayed);
        QCOMPARE(fParProg->result(), int(QDialog::Accepted));
    }

    // A real box, titled as the about window names the program.
    void messageBoxesCarryTheApplicationTitle()
    {
        widgets::setDialogs(nullptr);
        // Puts the scripted dialogs back however the test is left, since the check at its end may
        // return early.
        const auto restore = qScopeGuard([this] { widgets::setDialogs(m_dialogs.get()); });
        QString title;
        QTimer::singleShot(0, [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                title = box->windowTitle();
                box->accept();
            }
        });
        QTimer::singleShot(3000, [] { // a safety net, not the expected path
            if (QWidget *box = QApplication::activeModalWidget())
                box->close();
        });
        widgets::dialogs().notice(start, QStringLiteral("Pārbaude"));
        QCOMPARE(title, part<QLabel>(fParProg, "LblNosaukums")->text());
    }

    void openingTheHelpMenuShowsTheAboutWindow()
    {
        bool shown = false;
        QTimer::singleShot(0, [&] {
            shown = fParProg->isVisible();
            QTest::mouseDClick(part<QLabel>(fParProg, "LblVersija"), Qt::LeftButton);
        });
        QTimer::singleShot(3000, fParProg, &QDialog::reject);
        auto *menu = part<QMenu>(start, "Parprogrammu1");
        // popup() does not itself wait, but `shown` is checked straight after it. The about window
        // must therefore open, run its own loop and close while the menu is being opened.
        menu->popup(start->mapToGlobal(QPoint(0, 0)));
        QVERIFY(shown);
        menu->close();
    }

    // `stored` counts the authors in the registry afterwards. In the failing row it is 1 because
    // of the author put there beforehand, not the pending one.
    void exitAsksAboutPendingRecords_data()
    {
        QTest::addColumn<widgets::Answer>("answer");
        QTest::addColumn<bool>("duplicate");
        QTest::addColumn<bool>("ends");
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("errors");
        QTest::newRow("yes stores") << widgets::Answer::Yes << false << true << 1 << 0;
        QTest::newRow("no discards") << widgets::Answer::No << false << true << 0 << 0;
        QTest::newRow("cancel keeps running") << widgets::Answer::Cancel << false << false << 0 << 0;
        QTest::newRow("failing store keeps running") << widgets::Answer::Yes << true << false << 1 << 1;
    }

    void exitAsksAboutPendingRecords()
    {
        QFETCH(widgets::Answer, answer);
        QFETCH(bool, duplicate);
        QFETCH(bool, ends);
        QFETCH(int, stored);
        QFETCH(int, errors);
        DM->db->execute(QStringLiteral("DELETE FROM autori"));
        // The rows were deleted behind the dataset's back, so it has to read the table again
        // before a record is added.
        DM->tAutori->refresh();
        if (duplicate) {
            DM->db->execute(QStringLiteral("INSERT INTO autori VALUES (5, 'Esošs', 'Autors')"));
            DM->tAutori->refresh();
        }
        DM->tAutori->append();
        // Code 5 is already taken by the row inserted above, so storing the pending record fails.
        if (duplicate)
            DM->tAutori->field(0)->setValue(5);
        DM->tAutori->fieldByName("uzvards")->setValue(QStringLiteral("Liepiņa"));
        m_dialogs->answers = {answer};
        const bool ended = runLoop([] {
            part<QPushButton>(start, "bClose")->click();
            // The question is asked and answered within the click. If the window is still visible
            // the program chose to stay, so the loop is left with code 1 rather than waiting for
            // the watchdog.
            if (start->isVisible())
                QCoreApplication::exit(1);
        });
        QCOMPARE(ended, ends);
        QCOMPARE(start->isVisible(), !ends);
        QCOMPARE(m_dialogs->questions, QStringList{QStringLiteral("Vai saglabāt izmaiņas ?")});
        QCOMPARE(m_dialogs->errors.size(), errors);
        QCOMPARE(storedAuthors(), stored);
        if (!ends)
            QCOMPARE(DM->tAutori->state(), State::Insert);
        // Where the program stayed, the record is still being inserted; it is dropped so that
        // cleanup() does not meet it.
        if (DM->tAutori->state() != State::Browse)
            DM->tAutori->cancel();
    }

    // The import window reads the file again in the encoding chosen, and
    // stores what it showed.
    void importWindowReadsInTheEncodingChosen()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("lasitaji.csv"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The names are in Windows-1257, one byte for each accented letter. The literal is split
        // after \xF2 because the following `a` is a hexadecimal digit and would be read as part of
        // the escape.
        file.write("persona_id;uzvards;vards;adrese;telefons;epasts\r\n901;B\xE7rzi\xF2" "a;\xC2nna;;;a@b.lv\r\n");
        file.close();
        ImportDialog dialog(*DM->db, QStringLiteral("personas"), QStringLiteral("Lasītāji"), path, start);
        dialog.show();
        testsupport::saveScreenshot(&dialog, QStringLiteral("imports"));
        auto *read = part<QLabel>(&dialog, "LblNolasits");
        auto *plan = part<QPlainTextEdit>(&dialog, "mmPlans");
        auto *save = part<QPushButton>(&dialog, "BtnSaglabat");
        QCOMPARE(read->text(), QStringLiteral("nolasīts kā Windows-1257"));
        QVERIFY2(plan->toPlainText().contains(QStringLiteral("Nezināmas kolonnas izlaistas: epasts.")), qPrintable(plan->toPlainText()));
        QVERIFY(save->isEnabled());
        // The byte E7 opens a three byte sequence in UTF-8, but a plain `r` follows, so the
        // surname cannot be read. The header is row 1, so the message speaks of row 2. Storing
        // must then be off.
        part<QComboBox>(&dialog, "cbKodejums")->setCurrentIndex(1);
        QCOMPARE(read->text(), QStringLiteral("nolasīts kā UTF-8"));
        QVERIFY2(plan->toPlainText().contains(QStringLiteral("2. rinda, lauks «uzvards»: baits, ko kodējumā UTF-8 nevar nolasīt")),
                 qPrintable(plan->toPlainText()));
        QVERIFY(!save->isEnabled());
        part<QComboBox>(&dialog, "cbKodejums")->setCurrentIndex(2);
        // A disabled button ignores the click, so the Accepted below also shows that the third
        // choice made storing possible again.
        QTest::mouseClick(save, Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QSqlQuery q(m_backend->checkConnection());
        QVERIFY(q.exec(QStringLiteral("SELECT uzvards, vards FROM personas WHERE persona_id = 901")) && q.next());
        QCOMPARE(q.value(0).toString() + u' ' + q.value(1).toString(), QStringLiteral("Bērziņa Ānna"));
    }
};

QTEST_MAIN(TestShell)
#include "tst_shell.moc"
