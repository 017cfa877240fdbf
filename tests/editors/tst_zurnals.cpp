#include "data/datumodulis.h"
#include "data/journal.h"
#include "data/loans.h"
#include "editors/autori.h"
#include "editors/gramatas.h"
#include "editors/personas.h"
#include "editors/zurnals.h"
#include "engine/engine.h"
#include "lending/uzskaite.h"
#include "shell/fstart.h"
#include "tests/support/program.h"
#include "tests/support/registry.h"
#include "tests/support/screenshot.h"
#include "widgets/dbgrid.h"
#include "widgets/dialogs.h"

#include <QAction>
#include <QApplication>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTreeWidget>

#include <memory>

// The change journal's window, opened from each place that offers it, over a
// registry changed by the program and by plain SQL.
class TestZurnals : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::TestBackend> m_backend;
    std::unique_ptr<widgets::ScriptedDialogs> m_dialogs;

    static QTreeWidget *list()
    {
        return fIzmainuZurnals->findChild<QTreeWidget *>(QStringLiteral("tvZurnals"));
    }

    static QString label(const char *name)
    {
        return fIzmainuZurnals->findChild<QLabel *>(QString::fromLatin1(name))->text();
    }

    qlonglong m_mark = 0; // the journal's last entry before the running case

    // The shown rows written in the running case, their cells from column `from` on.
    QList<QStringList> rows(int from = 0) const
    {
        QList<QStringList> out;
        for (int r = 0; r < list()->topLevelItemCount(); ++r) {
            if (list()->topLevelItem(r)->data(0, Qt::UserRole).toLongLong() <= m_mark)
                continue;
            QStringList cells;
            for (int c = from; c < list()->columnCount(); ++c)
                cells << list()->topLevelItem(r)->text(c);
            out << cells;
        }
        return out;
    }

    static QAction *action(QWidget *window, const char *name)
    {
        return window->findChild<QAction *>(QString::fromLatin1(name));
    }

    // Who the program's own changes name, read apart from the journal.
    QStringList staffAndDesk() const
    {
        if (!m_backend->isPostgres())
            return {journal::systemStaff(), journal::deskName()};
        return {DM->db->scalar(QStringLiteral("SELECT session_user")).toString(),
                DM->db
                    ->scalar(QStringLiteral("SELECT COALESCE(NULLIF(current_setting('application_name', true), ''), "
                                            "host(inet_client_addr()), 'serveris')"))
                    .toString()};
    }

    int journalCount() const
    {
        return m_backend->value(QStringLiteral("SELECT COUNT(*) FROM izmainu_zurnals")).toInt();
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_backend = testsupport::startProgramRegistry();
    }

    void init()
    {
        testsupport::emptyRegistry(*m_backend);
        // entries stay for good: earlier cases' changes to the same codes are left out
        m_mark = m_backend->value(QStringLiteral("SELECT COALESCE(MAX(ieraksts_id), 0) FROM izmainu_zurnals")).toLongLong();
        m_backend->exec(QStringLiteral("INSERT INTO autori VALUES (1, 'Bērziņš', 'Jānis'), (2, 'Ozoliņa', 'Anna')"));
        m_backend->exec(QStringLiteral("INSERT INTO gramatas VALUES (1, 'Dzejoļi', 1990, 1, TRUE), (2, 'Stāsti', 2001, 2, TRUE)"));
        m_backend->exec(QStringLiteral("INSERT INTO personas VALUES (1, 'Kalniņš', 'Andris', 'Rīga', '67000000'), "
                                       "(2, 'Zariņa', 'Ilze', 'Cēsis', NULL)"));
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

    // A title stored through the books window is the newest entry of the
    // book's journal, told in full below the list; nothing there edits it.
    void booksTitleEdit()
    {
        QVERIFY(testsupport::showActive(fGramatas));
        QVERIFY(DM->tGramatas->locate(QStringLiteral("gramata_id"), 1));
        DM->tGramatas->edit();
        DM->tGramatas->fieldByName(QStringLiteral("nosaukums"))->setValue(QStringLiteral("Dzeja"));
        fGramatas->findChild<QPushButton *>(QStringLiteral("BtnApstip"))->click();
        QCOMPARE(m_backend->value(QStringLiteral("SELECT nosaukums FROM gramatas WHERE gramata_id = 1")).toString(),
                 QStringLiteral("Dzeja"));

        QAction *command = action(fGramatas, "Zurnals1");
        QVERIFY(fGramatas->modulesMenu()->actions().contains(command));
        command->trigger();
        QVERIFY(m_dialogs->errors.isEmpty());
        QVERIFY(fIzmainuZurnals->isVisible());
        QCOMPARE(fIzmainuZurnals->windowTitle(), QStringLiteral("Izmaiņu žurnāls"));
        QVERIFY(label("LblKas").startsWith(u"Grāmata «Dzeja» (kods 1)"));
        const QStringList header = [] {
            QStringList out;
            for (int c = 0; c < list()->columnCount(); ++c)
                out << list()->headerItem()->text(c);
            return out;
        }();
        QCOMPARE(header, (QStringList{"Laiks", "Darbinieks", "Darba vieta", "Tabula", "Kods", "Darbība", "Izmaiņas"}));
        const auto shown = rows();
        QCOMPARE(shown.size(), 2); // added by SQL, then the title
        QCOMPARE(shown[0].mid(1), QStringList(staffAndDesk())
                                      << "Grāmatas" << "1" << "mainīts" << "Nosaukums: «Dzejoļi» → «Dzeja»");
        QVERIFY(qAbs(QDateTime::fromString(shown[0][0], QStringLiteral("dd.MM.yyyy HH:mm:ss"))
                         .secsTo(QDateTime::currentDateTime()))
                < 60);
        QCOMPARE(shown[1][5], QStringLiteral("pievienots"));
        QCOMPARE(label("LblSkaits"), QStringLiteral("Ierakstu: %1").arg(list()->topLevelItemCount()));
        // the chosen entry, one field a line
        const QString detail = fIzmainuZurnals->findChild<QPlainTextEdit *>(QStringLiteral("mmIzmainas"))->toPlainText();
        QCOMPARE(detail.split(u'\n').value(1), QStringLiteral("Nosaukums: «Dzejoļi» → «Dzeja»"));
        QCOMPARE(list()->topLevelItem(0)->toolTip(6), detail);
        testsupport::saveScreenshot(fIzmainuZurnals, QStringLiteral("fIzmainuZurnals_gramata"));

        // read only: no cell opens an editor, the text below takes no typing, only two buttons
        const int before = journalCount();
        list()->setCurrentItem(list()->topLevelItem(0), 6);
        list()->editItem(list()->topLevelItem(0), 6);
        QVERIFY(list()->findChildren<QLineEdit *>().isEmpty());
        QVERIFY(!(list()->topLevelItem(0)->flags() & Qt::ItemIsEditable));
        QVERIFY(fIzmainuZurnals->findChild<QPlainTextEdit *>(QStringLiteral("mmIzmainas"))->isReadOnly());
        QStringList buttons;
        for (const QPushButton *b : fIzmainuZurnals->findChildren<QPushButton *>())
            buttons << b->objectName();
        buttons.sort();
        QCOMPARE(buttons, (QStringList{"BtnAizvert", "BtnAtjaunot"}));
        fIzmainuZurnals->findChild<QPushButton *>(QStringLiteral("BtnAtjaunot"))->click();
        QCOMPARE(journalCount(), before);
        QCOMPARE(rows().size(), 2);
    }

    // Each register offers its current record's journal by Ctrl+J, the
    // authors' and readers' also by a small button; the list follows changes
    // made meanwhile at another desk.
    void eachRegisterOffersItsRecord_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("change");
        QTest::newRow("authors") << "fAutori" << "UPDATE autori SET vards = 'Jānis Pēteris' WHERE autors_id = 2"
                                 << "Autors Ozoliņa Anna (kods 2)" << "Vārds: «Anna» → «Jānis Pēteris»";
        QTest::newRow("books") << "fGramatas" << "UPDATE gramatas SET izdosanas_dat = 2002 WHERE gramata_id = 2"
                               << "Grāmata «Stāsti» (kods 2)" << "Izdošanas gads: 2001 → 2002";
        QTest::newRow("readers") << "fPersonas" << "UPDATE personas SET telefons = '2911' WHERE persona_id = 2"
                                 << "Lasītājs Zariņa Ilze (kods 2)" << "Telefons: — → «2911»";
    }

    void eachRegisterOffersItsRecord()
    {
        QFETCH(QString, window);
        QFETCH(QString, sql);
        QFETCH(QString, who);
        QFETCH(QString, change);
        auto *editor = qobject_cast<RecordEditor *>(
            window == u"fAutori" ? static_cast<QWidget *>(fAutori)
                                 : window == u"fGramatas" ? static_cast<QWidget *>(fGramatas) : fPersonas);
        QVERIFY(testsupport::showActive(editor));
        engine::Dataset *records = editor->grid()->dataSource()->dataset();
        records->last(); // code 2 in each
        QTest::keyClick(editor, Qt::Key_J, Qt::ControlModifier);
        QVERIFY(m_dialogs->errors.isEmpty());
        QVERIFY(fIzmainuZurnals->isVisible());
        QVERIFY2(label("LblKas").startsWith(who), qPrintable(label("LblKas")));
        QCOMPARE(rows().size(), 1);
        QCOMPARE(rows(5).first().first(), QStringLiteral("pievienots"));

        m_backend->exec(sql); // another desk
        QTRY_COMPARE(rows().size(), 2);
        QCOMPARE(rows(5).first(), (QStringList{"mainīts", change}));
        if (!m_backend->isPostgres()) // a tool on a file names nobody
            QCOMPARE(rows().first()[1], QStringLiteral("cits rīks"));
        fIzmainuZurnals->close();

        auto *button = editor->findChild<QPushButton *>(QStringLiteral("BtnZurnals"));
        QCOMPARE(bool(button), window != u"fGramatas"); // the books window has its menu
        if (button) {
            button->click();
            QVERIFY(fIzmainuZurnals->isVisible());
            QCOMPARE(rows().size(), 2);
            QVERIFY(!button->geometry().intersects(editor->findChild<QPushButton *>(QStringLiteral("BtnApstip"))->geometry()));
        }

        // a record being added has no journal yet
        records->append();
        action(editor, "Zurnals1")->trigger();
        QCOMPARE(m_dialogs->errors, (QStringList{"Nav izvēlēts ieraksts, kura izmaiņas rādīt."}));
        records->cancel();
    }

    // From the desk: the current reader's record, loans and reservations,
    // and none of another reader's.
    void readerFromTheDesk()
    {
        engine::Database &db = *DM->db;
        loans::lend(db, 1, 1);
        loans::lend(db, 2, 2);
        loans::giveBack(db, 1);
        m_backend->exec(QStringLiteral("UPDATE personas SET adrese = 'Jelgava' WHERE persona_id = 1"));
        QVERIFY(DM->tPersonas->locate(QStringLiteral("persona_id"), 1));

        QAction *command = action(fUzskaite, "LasitajaZurnals1");
        QVERIFY(fUzskaite->lendingMenu()->actions().contains(command));
        command->trigger();
        QVERIFY(m_dialogs->errors.isEmpty());
        QVERIFY(label("LblKas").startsWith(u"Lasītājs Kalniņš Andris (kods 1)"));
        const auto shown = rows(3); // newest first
        QStringList kinds;
        for (const QStringList &r : shown)
            kinds << r[0] + u' ' + r[2];
        // added, lent (the due date set apart), returned, moved; reader 2's loan is not here
        QCOMPARE(kinds.first(), QStringLiteral("Lasītāji mainīts"));
        QCOMPARE(kinds.last(), QStringLiteral("Lasītāji pievienots"));
        QCOMPARE(kinds.count(u"Aizdevumi pievienots"), 1);
        QCOMPARE(kinds.size(), kinds.count(u"Aizdevumi mainīts") + 3);
        QCOMPARE(shown[0][3], QStringLiteral("Adrese: «Rīga» → «Jelgava»"));
        QVERIFY2(shown[1][3].startsWith(u"Atdota: — → "), qPrintable(shown[1][3]));
        QVERIFY(shown[kinds.indexOf(u"Aizdevumi pievienots")][3].contains(u"Lasītājs: 1"));
        QCOMPARE(label("LblSkaits"), QStringLiteral("Ierakstu: %1").arg(list()->topLevelItemCount()));
    }

    // The day's entries in the order written, a page at a time as the list
    // scrolls, with the day's count; another day has its own.
    void dayPageByPage()
    {
        QStringList values;
        for (int code = 10; code < 460; ++code)
            values << QStringLiteral("(%1, 'Autors %1', NULL)").arg(code);
        m_backend->exec(QStringLiteral("INSERT INTO autori VALUES ") + values.join(u", "));
        const int day = m_backend->value(QStringLiteral("SELECT COUNT(*) FROM izmainu_zurnals")).toInt();
        QVERIFY(day > 450); // all of it today

        QAction *command = action(start, "IzmainuZurnals1");
        QVERIFY(command);
        command->trigger();
        QVERIFY(fIzmainuZurnals->isVisible());
        QCOMPARE(fIzmainuZurnals->findChild<QDateEdit *>(QStringLiteral("edDiena"))->date(), QDate::currentDate());
        QCOMPARE(label("LblSkaits"), QStringLiteral("Ierakstu: %1").arg(day));
        const int first = list()->topLevelItemCount();
        QVERIFY2(first > 0 && first < day, qPrintable(QString::number(first)));
        testsupport::saveScreenshot(fIzmainuZurnals, QStringLiteral("fIzmainuZurnals_diena"));
        for (int turn = 0; turn < 10 && list()->topLevelItemCount() < day; ++turn) {
            QScrollBar *bar = list()->verticalScrollBar();
            bar->setValue(bar->maximum());
            QCoreApplication::processEvents(); // the list lays out the rows added
        }
        QCOMPARE(list()->topLevelItemCount(), day);
        // in the order written: the authors' codes rise
        QCOMPARE(list()->topLevelItem(day - 450)->text(4), QStringLiteral("10"));
        QCOMPARE(list()->topLevelItem(day - 1)->text(4), QStringLiteral("459"));

        // what another desk writes now comes at the end
        m_backend->exec(QStringLiteral("DELETE FROM autori WHERE autors_id = 459"));
        QTRY_COMPARE(list()->topLevelItemCount(), day + 1);
        QCOMPARE(rows(3).last().mid(0, 3), (QStringList{"Autori", "459", "dzēsts"}));
        QCOMPARE(label("LblSkaits"), QStringLiteral("Ierakstu: %1").arg(day + 1));

        fIzmainuZurnals->findChild<QDateEdit *>(QStringLiteral("edDiena"))->setDate(QDate::currentDate().addDays(-1));
        QVERIFY(m_dialogs->errors.isEmpty());
        QCOMPARE(list()->topLevelItemCount(), 0);
        QCOMPARE(label("LblSkaits"), QStringLiteral("Ierakstu: 0"));
    }
};

QTEST_MAIN(TestZurnals)
#include "tst_zurnals.moc"
