// Leaving the program with a record still being typed, in any window and by
// every way the menu window closes: the librarian is asked, and what was
// typed is stored, discarded on purpose, or kept with the program running.

#include "data/datumodulis.h"
#include "data/schema.h"
#include "engine/engine.h"
#include "shell/fstart.h"
#include "shell/startup.h"
#include "shell/windows.h"
#include "tests/support/program.h"
#include "tests/support/registry.h"
#include "widgets/dbedit.h"
#include "widgets/dbgrid.h"
#include "widgets/dialogs.h"

#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QSqlQuery>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <memory>

using namespace engine;
using widgets::Answer;

namespace {

// Compared with the recorded questions as a whole, so it must match the program's wording exactly,
// including the space before the question mark.
const QString kQuestion = QStringLiteral("Vai saglabāt izmaiņas ?");

// Writes through the grid's model into the current row, the way an edit in the cell arrives.
// Columns without a field are skipped; false means that no column shows the field or that the
// model refused the text.
bool typeInGrid(QWidget *window, const QString &field, const QString &text)
{
    auto *grid = window->findChild<widgets::DbGrid *>();
    for (int c = 0; c < grid->model()->columnCount(); ++c)
        if (grid->columnField(c) && grid->columnField(c)->name() == field)
            return grid->model()->setData(grid->model()->index(grid->currentIndex().row(), c), text, Qt::EditRole);
    return false;
}

void click(QWidget *window, const char *button)
{
    window->findChild<QPushButton *>(QString::fromLatin1(button))->click();
}

// A pending record typed in one window: where it is checked afterwards.
struct Pending
{
    // Points to a dataset of the data module and does not own it; valid only while the module
    // exists.
    Dataset *dataset;
    QString table, keyColumn, column, typed;
    // Taken while the record is still pending, so that the row can be looked up after the program
    // has closed.
    qint64 key;
};

} // namespace

// Each test types with typeInto(), scripts the answers to the coming questions, closes the menu
// window with closeMenu() and then compares the database, read by stored(), with what was typed.
// The answers must be set before closing, because the questions come up during it.
class TestExit : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::TestBackend> m_backend;
    std::unique_ptr<widgets::ScriptedDialogs> m_dialogs;

    // Reads the table itself and not the dataset, so typed but unposted text does not show. A
    // missing row gives an invalid value, whose string is empty and thus differs from any typed
    // text; a failed query gives the same.
    QVariant stored(const Pending &p)
    {
        QSqlQuery q(m_backend->checkConnection());
        if (!q.exec(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = %4").arg(p.column, p.table, p.keyColumn).arg(p.key)) || !q.next())
            return {};
        return q.value(0);
    }

    // Types into `window` as a librarian would; returns what to look for.
    Pending typeInto(const QString &window)
    {
        if (window == u"fAutori") {
            // The button begins a new record, so the key comes from field 0 of that record and not
            // from a row in the table.
            click(fAutori, "BtnPievienot");
            typeInGrid(fAutori, QStringLiteral("uzvards"), QStringLiteral("Nesaglabātā"));
            return {DM->tAutori, "autori", "autors_id", "uzvards", "Nesaglabātā", DM->tAutori->field(0)->value().toLongLong()};
        }
        if (window == u"fGramatas") {
            click(fGramatas, "BtnPievienot");
            typeInGrid(fGramatas, QStringLiteral("nosaukums"), QStringLiteral("Pusrakstīta"));
            return {DM->tGramatas, "gramatas", "gramata_id", "nosaukums", "Pusrakstīta", DM->tGramatas->field(0)->value().toLongLong()};
        }
        if (window == u"fPersonas") {
            // No button is pressed here: typing changes the existing reader, the one init() stores
            // under key 1, so the dataset goes to Edit and not to Insert.
            typeInGrid(fPersonas, QStringLiteral("adrese"), QStringLiteral("Jaunā adrese 5"));
            return {DM->tPersonas, "personas", "persona_id", "adrese", "Jaunā adrese 5", 1};
        }
        // the lending window's line for the reader's surname
        auto *edit = fUzskaite->findChild<widgets::DbEdit *>(QStringLiteral("DBEdit1"));
        edit->setFocus();
        // With the old surname selected, the typed one replaces it; otherwise the field would hold
        // a mix of both and the comparison with "Ozols" would fail.
        edit->selectAll();
        QTest::keyClicks(edit, QStringLiteral("Ozols")); // keyClicks types Latin-1 only
        return {DM->tPersonas, "personas", "persona_id", "uzvards", "Ozols", 1};
    }

    // Closes the menu window the given way inside the event loop; true when the program ended.
    static bool closeMenu(const QString &how)
    {
        // The zero timer delays the closing until exec() runs, since an exit() called before the
        // loop starts would have no effect on it.
        QTimer::singleShot(0, [how] {
            if (how == u"bClose")
                start->findChild<QPushButton *>(QStringLiteral("bClose"))->click();
            else if (how == u"Beigt1")
                start->findChild<QAction *>(QStringLiteral("Beigt1"))->trigger();
            else
                start->windowHandle()->close(); // as the window system's close box does
            // Reached once the closing attempt has returned. A window still visible means the
            // program stayed, and exit code 1 tells closeMenu() so; otherwise the loop must end by
            // itself with code 0.
            if (start->isVisible())
                QCoreApplication::exit(1);
        });
        return QApplication::exec() == 0;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_backend = testsupport::startProgramRegistry();
    }

    // Gives every test the same start: one author and one reader, both with key 1. Their values
    // differ from everything typeInto() types, so a stored value shows whether the typed text was
    // written.
    void init()
    {
        QSqlQuery q(m_backend->checkConnection());
        for (const QString &sql : testsupport::emptyingStatements())
            QVERIFY(q.exec(sql));
        QVERIFY(q.exec(QStringLiteral("INSERT INTO autori VALUES (1, 'Bērziņš', 'Jānis')")));
        QVERIFY(q.exec(QStringLiteral("INSERT INTO personas VALUES (1, 'Kalniņš', 'Andris', 'Rīga', '2000')")));
        QVERIFY(testsupport::startScripted(m_dialogs));
    }

    void cleanup()
    {
        testsupport::stopScripted(m_dialogs);
    }

    // Four windows, three ways to close and three answers make 36 rows, named like "fAutori,
    // bClose, yes". "close box" is no widget's name; closeMenu() takes it in its last branch.
    void pendingRecordIsNeverSilentlyLost_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("how");
        QTest::addColumn<Answer>("answer");
        for (const char *window : {"fAutori", "fGramatas", "fPersonas", "fUzskaite"})
            for (const char *how : {"close box", "bClose", "Beigt1"})
                for (const auto &[answer, name] : {std::pair{Answer::Yes, "yes"}, {Answer::No, "no"}, {Answer::Cancel, "cancel"}})
                    QTest::addRow("%s, %s, %s", window, how, name) << QString::fromLatin1(window) << QString::fromLatin1(how) << answer;
    }

    void pendingRecordIsNeverSilentlyLost()
    {
        QFETCH(QString, window);
        QFETCH(QString, how);
        QFETCH(Answer, answer);
        const Pending p = typeInto(window);
        QVERIFY(p.dataset->state() == State::Insert || p.dataset->state() == State::Edit);
        // Insert for the author and book windows, Edit for the two that change the reader; after
        // Cancel the dataset must still be in this same state.
        const State editing = p.dataset->state();
        // every dataset of the data module holding typed values must be asked about
        int pendingDatasets = 0;
        // Counts modified datasets throughout the module, so typing that reached none, or touched
        // a second one, fails here and not later as a wrong number of questions.
        for (const Dataset *d : DM->findChildren<Dataset *>())
            pendingDatasets += d->modified() ? 1 : 0;
        QCOMPARE(pendingDatasets, 1);

        m_dialogs->answers = {answer};
        const bool ended = closeMenu(how);
        QCOMPARE(m_dialogs->questions, QStringList{kQuestion});
        QCOMPARE(m_dialogs->errors, QStringList());
        QCOMPARE(ended, answer != Answer::Cancel);
        QCOMPARE(start->isVisible(), !ended);
        switch (answer) {
        case Answer::Yes:
            QCOMPARE(stored(p).toString(), p.typed);
            break;
        // A discarded new record has no row, so the stored text is empty; a discarded change
        // leaves the reader's old value. Both differ from the typed text.
        case Answer::No:
            QVERIFY(stored(p).toString() != p.typed);
            break;
        default: // the program goes on with the record as typed
            QCOMPARE(p.dataset->state(), editing);
            QCOMPARE(p.dataset->fieldByName(p.column)->asString(), p.typed);
            QVERIFY(stored(p).toString() != p.typed);
            break;
        }
    }

    void everyRegisterPendingAtOnce()
    {
        // Braced initialisers run from left to right, so the three windows are filled in this
        // order and all three records are pending together.
        const Pending pending[] = {typeInto(QStringLiteral("fAutori")), typeInto(QStringLiteral("fGramatas")),
                                   typeInto(QStringLiteral("fPersonas"))};
        // One answer for each pending dataset; the count of questions checked below shows that
        // none was passed over or asked about twice.
        m_dialogs->answers = {Answer::Yes, Answer::Yes, Answer::Yes};
        QVERIFY(closeMenu(QStringLiteral("close box")));
        QCOMPARE(m_dialogs->questions, QStringList(3, kQuestion));
        for (const Pending &p : pending)
            QCOMPARE(stored(p).toString(), p.typed);
    }

    void cancelAtTheSecondQuestionKeepsBoth()
    {
        const Pending authors = typeInto(QStringLiteral("fAutori"));
        const Pending readers = typeInto(QStringLiteral("fPersonas"));
        // Answers are used in the order of the questions, so this relies on the author being asked
        // about before the reader.
        m_dialogs->answers = {Answer::No, Answer::Cancel};
        QVERIFY(!closeMenu(QStringLiteral("bClose")));
        // the first answer discarded the author on purpose; the reader is still there to store
        QCOMPARE(DM->tAutori->state(), State::Browse);
        QCOMPARE(DM->tPersonas->state(), State::Edit);
        QCOMPARE(DM->tPersonas->fieldByName(QStringLiteral("adrese"))->asString(), readers.typed);
        // A null value here means the new author's row was never written.
        QVERIFY(stored(authors).isNull());
    }
};

// The windows and simulated key presses need a full QApplication, so the variant without a GUI
// would not do.
QTEST_MAIN(TestExit)
#include "tst_exit.moc"
