/*
 * Checks the registry's rules by running raw SQL and the program's own tables against one
 * database, then reading back what was kept. The connection is opened once, and before every test
 * function and data row the tables are emptied and filled with the same small set of authors,
 * readers, books and loans, so expected codes and counts can be fixed numbers. Refusals are read
 * as message text through one helper, which gives an empty string when the statements were
 * committed. Tests that need the program's tables create the global DM and delete it again before
 * they end. Where the two back ends differ, the test branches or skips.
 */
#include "data/bin.h"
#include "data/datumodulis.h"
#include "data/loans.h"
#include "engine/engine.h"
#include "tests/support/registry.h"

#include <QTest>

#include <memory>

using namespace engine;

// A record's identity, kept by the registry on both back ends whoever
// writes: a code is given once, never changed under what names it, an author
// keeps his books, every deleted record waits in the bin, and times and
// texts are kept in one form.
class TestIdentity : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::TestBackend> m_backend;
    // Declared after m_backend, so it is destroyed first: the connection goes before the back end
    // it was opened on.
    std::unique_ptr<Database> m_db;

    // Reads m_db without a check, which holds inside the tests because init() skips them when
    // there is no database.
    bool postgres() const { return m_db->backend() == Backend::PostgreSQL; }

    QVariant value(const QString &sql) { return m_db->scalar(sql); }

    // The statements, one transaction; the registry's refusal, or empty.
    QString refusalOf(const QString &sql)
    {
        // An Error from any statement leaves the block before commit(), so a refused script is not
        // committed. The script is cut at every semicolon, so SQL passed here must not hold one
        // inside a quoted text.
        try {
            Transaction t(*m_db);
            m_db->executeScript(sql.split(u';', Qt::SkipEmptyParts));
            t.commit();
        } catch (const Error &e) {
            return e.message();
        }
        // Reached only after the commit, so accepted statements stay in the database for the rest
        // of the test.
        return {};
    }

    // Form D splits a letter such as ē into e and a combining macron: it looks the same but
    // compares as a different string.
    static QString decomposed(const QString &text) { return text.normalized(QString::NormalizationForm_D); }

private Q_SLOTS:
    void initTestCase()
    {
        m_backend = testsupport::startRegistry();
        // Without a back end m_db stays null, and init() turns that into a skip of each test
        // rather than a failure.
        if (!m_backend)
            return;
        m_db = testsupport::TestBackend::open(QStringLiteral("dbIdentity"));
    }

    void init()
    {
        if (!m_db)
            QSKIP("no database");
        // Codes spent by earlier tests must be forgotten here too: registryAllows moves a reader
        // to 40, yet changedCodeIsSpent, which runs later, expects 12 as the next one.
        m_db->executeScript(testsupport::emptyingStatements());
        // Authors and readers go in before the books and loans that name them. The highest codes,
        // reader 9, book 5 and author 3, are the ones the deletion tests use. None of them has an
        // open loan, and author 3 has no books.
        m_db->executeScript({
            QStringLiteral("INSERT INTO autori VALUES (1, 'Bērziņš', 'Jānis'), (2, 'Ozoliņa', 'Anna'), (3, 'Liepa', 'Ēriks')"),
            QStringLiteral("INSERT INTO personas VALUES (1, 'Kalniņš', 'Andris', 'Rīga', '2000'), "
                           "(2, 'Ozola', 'Ilze', 'Cēsis', '3000'), (9, 'Zvaigzne', 'Marta', 'Talsi', '9000')"),
            QStringLiteral("INSERT INTO gramatas VALUES (1, 'Dzejoļi', 1990, 1, TRUE), (2, 'Stāsti', 2001, 2, TRUE), "
                           "(5, 'Romāns', 1975, 1, TRUE)"),
            // reader 9 read book 5 and brought it back; reader 1 has book 1 now
            QStringLiteral("INSERT INTO uzskaite (persona_fk, gramata_fk, izdosanas_dat, nodosanas_dat) VALUES "
                           "(9, 5, '2026-01-05 10:00:00.000', '2026-01-20 10:00:00.000'), "
                           "(1, 1, '2026-03-01 10:00:00.000', NULL)"),
        });
    }

    // The top code deleted, by SQL or by the program, is never given again:
    // the next record gets the one after it, and the deleted one's history
    // stays his.
    void deletedTopCodeIsNeverGivenAgain_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<bool>("byProgram");
        QTest::addColumn<int>("deleted");
        // Two ways of deleting times three tables gives six rows; the last column is the highest
        // code init() put into that table.
        for (bool program : {false, true}) {
            const char *how = program ? "program" : "SQL";
            QTest::addRow("reader, by %s", how) << "personas" << program << 9;
            QTest::addRow("book, by %s", how) << "gramatas" << program << 5;
            QTest::addRow("author, by %s", how) << "autori" << program << 3;
        }
    }

    void deletedTopCodeIsNeverGivenAgain()
    {
        QFETCH(QString, table);
        QFETCH(bool, byProgram);
        QFETCH(int, deleted);
        DM = new TDM;
        Table *t = table == u"autori" ? DM->tAutori : table == u"personas" ? DM->tPersonas : DM->tGramatas;
        if (byProgram) {
            // field(0) is the code column in each of the three tables. locate() makes the record
            // current, so that remove() takes this one.
            QVERIFY(t->locate(t->field(0)->name(), deleted));
            t->remove();
        } else {
            // Placeholders stand for values only, so the table and column names are put into the
            // text and just the code is bound.
            m_db->execute(QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(table, t->field(0)->name()), {deleted});
        }
        // The SQL delete went past this table object, so it is read again before a new record is
        // begun.
        t->refresh();
        t->append();
        // The code is already there after append(), before anything is posted. With reader 9
        // deleted the new one is 10, not 9 again; for books 5 gives 6, for authors 3 gives 4.
        QCOMPARE(t->field(0)->value().toInt(), deleted + 1);
        t->cancel();
        delete DM;
        DM = nullptr;
        // Reader 9's old loan must not turn up under the code just offered.
        if (table == u"personas")
            QCOMPARE(value(QStringLiteral("SELECT COUNT(*) FROM uzskaite WHERE persona_fk = 10")).toInt(), 0);
    }

    // What the registry itself refuses, whoever writes it; nothing changes.
    void registryRefuses_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("says");
        // Reader 2 and book 2 have no loans in the starting data, so the time put in for %1 is the
        // only thing left to refuse.
        const QString loan = QStringLiteral("INSERT INTO uzskaite (persona_fk, gramata_fk, izdosanas_dat) VALUES (2, 2, %1)");
        QTest::newRow("code of a reader with history") << "UPDATE personas SET persona_id = 90 WHERE persona_id = 9"
                                                       << "Lasītāja kodu nevar mainīt";
        QTest::newRow("code of a reader with a book") << "UPDATE personas SET persona_id = 91 WHERE persona_id = 1"
                                                      << "Lasītāja kodu nevar mainīt";
        // Book 5 has been returned, so a closed loan alone is enough to fix its code.
        QTest::newRow("code of a book lent once") << "UPDATE gramatas SET gramata_id = 50 WHERE gramata_id = 5"
                                                  << "Grāmatas kodu nevar mainīt";
        QTest::newRow("code of an author with books") << "UPDATE autori SET autors_id = 20 WHERE autors_id = 2"
                                                      << "Autora kodu nevar mainīt";
        QTest::newRow("author with books deleted") << "DELETE FROM autori WHERE autors_id = 1" << "Autoru nevar izdzēst";
        QTest::newRow("reader's surname of spaces") << "INSERT INTO personas VALUES (20, '   ', NULL, NULL, NULL)"
                                                    << "Lasītāja uzvārds";
        QTest::newRow("reader's name turned to spaces") << "UPDATE personas SET vards = '  ' WHERE persona_id = 2"
                                                        << "Lasītāja vārds";
        // The C++ escape puts a real tab into the SQL, so white space other than spaces is covered
        // as well.
        QTest::newRow("author's surname of a tab") << "INSERT INTO autori VALUES (20, ' \t ', 'X')" << "Autora uzvārds";
        QTest::newRow("title of spaces") << "UPDATE gramatas SET nosaukums = ' ' WHERE gramata_id = 2"
                                         << "Grāmatas nosaukums";
        // The limit moves with the calendar: in 2026 this row tries 2028 and is refused, while
        // registryAllows tries 2027 and passes.
        QTest::newRow("year after next") << QStringLiteral("INSERT INTO gramatas VALUES (20, 'Nākotne', %1, 1, TRUE)")
                                                .arg(QDate::currentDate().year() + 2)
                                         << "Izdošanas gads";
        QTest::newRow("year 3000 by update") << "UPDATE gramatas SET izdosanas_dat = 3000 WHERE gramata_id = 2"
                                             << "Izdošanas gads";
        QTest::newRow("lent on no date") << loan.arg(QStringLiteral("'2026-13-45 10:00:00'")) << "laiks";
        // Well formed as text, with month and day each in their usual range, but no such day
        // exists; a check of the pattern alone would let it through.
        QTest::newRow("lent on 30 February") << loan.arg(QStringLiteral("'2026-02-30 10:00:00'")) << "laiks";

        QTest::newRow("lent 'yesterday'") << loan.arg(QStringLiteral("'yesterday'")) << "laiks";
        QTest::newRow("returned on garbage") << "UPDATE uzskaite SET nodosanas_dat = 'drīz' WHERE persona_fk = 1" << "laiks";
    }

    void registryRefuses()
    {
        QFETCH(QString, sql);
        QFETCH(QString, says);
        // PostgreSQL takes this word as a valid special time value, so there is no refusal to
        // expect there.
        if (postgres() && sql.contains(QStringLiteral("'yesterday'")))
            QSKIP("a server reads 'yesterday' as a time");
        // The two counts are joined as text, not added: an empty authors' bin and three books give
        // "03". A record lost in one place therefore cannot be hidden by one gained in the other.
        const QString before = value("SELECT COUNT(*) FROM autori_dzestie").toString()
                               + value("SELECT COUNT(*) FROM gramatas").toString();
        const QString message = refusalOf(sql);
        // Only a fragment of the message is compared. An empty message means the statement was
        // accepted, and it is shown as "not refused".
        QVERIFY2(message.contains(says), qPrintable(message.isEmpty() ? QStringLiteral("not refused") : message));
        QCOMPARE(value("SELECT COUNT(*) FROM autori_dzestie").toString() + value("SELECT COUNT(*) FROM gramatas").toString(),
                 before);
        // Readers 1, 2 and 9 must still be there under their old codes, which shows that a refused
        // code change left nothing behind.
        QCOMPARE(value("SELECT COUNT(*) FROM personas WHERE persona_id IN (1, 2, 9)").toInt(), 3);
    }

    // What stays allowed: codes nothing names, an empty name, next year's book.
    void registryAllows_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::newRow("code of a reader with no loans") << "UPDATE personas SET persona_id = 40 WHERE persona_id = 2";
        QTest::newRow("code of an author with no books") << "UPDATE autori SET autors_id = 30 WHERE autors_id = 3";
        QTest::newRow("author with no books deleted") << "DELETE FROM autori WHERE autors_id = 3";
        // An empty name passes although one made of spaces is refused; the next row shows that
        // NULL passes too, even as a surname.
        QTest::newRow("empty first name") << "INSERT INTO personas VALUES (20, 'Egle', '', NULL, NULL)";
        QTest::newRow("no surname at all") << "INSERT INTO personas VALUES (21, NULL, NULL, NULL, NULL)";
        QTest::newRow("next year's book") << QStringLiteral("INSERT INTO gramatas VALUES (20, 'Drīzumā', %1, 1, TRUE)")
                                                 .arg(QDate::currentDate().year() + 1);
        // Spaces around a name are no reason to refuse it as long as something else is in it.
        QTest::newRow("a name inside spaces") << "UPDATE personas SET uzvards = ' Ozola ' WHERE persona_id = 2";
    }

    void registryAllows()
    {
        QFETCH(QString, sql);
        // An empty result covers the commit as well, since refusalOf() returns it only after that
        // has succeeded.
        QCOMPARE(refusalOf(sql), QString());
    }

    // A changed code's old one is spent like a deleted one's.
    void changedCodeIsSpent()
    {
        // Reader 2 becomes 11, and the next statement moves him down to 3. The codes left are 1, 3
        // and 9, so counting from the highest one present would give 10; the expected 12 shows
        // that 11 is remembered as spent.
        m_db->execute(QStringLiteral("UPDATE personas SET persona_id = 1 + 10 WHERE persona_id = 2"));
        m_db->execute(QStringLiteral("UPDATE personas SET persona_id = 3 WHERE persona_id = 11"));
        DM = new TDM;
        DM->tPersonas->append();
        QCOMPARE(DM->tPersonas->field(0)->value().toInt(), 12);
        DM->tPersonas->cancel();
        delete DM;
        DM = nullptr;
    }

    // A deleted record waits in its register's bin with the time it went.
    void deletedRecordsGoToTheBin()
    {
        // Two seconds of slack, so that a small difference between this clock and the stored time
        // does not fail the test.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-2);
        m_db->executeScript({QStringLiteral("DELETE FROM personas WHERE persona_id = 9"),
                             QStringLiteral("DELETE FROM gramatas WHERE gramata_id = 5"),
                             QStringLiteral("DELETE FROM autori WHERE autors_id = 3")});
        const auto reader = m_db->select(QStringLiteral("SELECT persona_id, uzvards, vards, adrese, telefons, dzests "
                                                        "FROM personas_dzestie"))
                                .rows;
        QCOMPARE(reader.size(), 1);
        // The first five columns must match the deleted row exactly; the sixth, the time of
        // deletion, is checked separately below.
        QCOMPARE(reader[0].mid(0, 5), (QVariantList{9, QStringLiteral("Zvaigzne"), QStringLiteral("Marta"),
                                                      QStringLiteral("Talsi"), QStringLiteral("9000")}));
        const QDateTime when = loans::toDateTime(reader[0][5]);
        // The registry's times carry no zone and are compared here as UTC. The local clock reading
        // is therefore relabelled, not converted: 12:00 local becomes 12:00 UTC, whatever the real
        // offset.
        QVERIFY2(when >= QDateTime(before.date(), before.time(), Qt::UTC), qPrintable(reader[0][5].toString()));
        QCOMPARE(value("SELECT nosaukums FROM gramatas_dzestie WHERE gramata_id = 5").toString(), QStringLiteral("Romāns"));
        QCOMPARE(value("SELECT uzvards FROM autori_dzestie WHERE autors_id = 3").toString(), QStringLiteral("Liepa"));
    }

    // When a book came stays the book's: put back from the bin it keeps
    // its date, a changed code takes the date along, and the date goes only
    // with the book's last entry in the bin. A file keeps it in one form.
    void bookDatesFollowTheBook()
    {
        // Gives the book's date in the stored text form on both back ends, or "-" when the book
        // has no row, so that "no date" can be compared like any other value.
        const auto date = [this](int book) {
            const auto rows =
                m_db->select(QStringLiteral("SELECT pievienota FROM gramatu_pievienosana WHERE gramata_fk = ?"), {book})
                    .rows;
            return rows.isEmpty() ? QStringLiteral("-") : loans::storedText(loans::toDateTime(rows[0][0]));
        };
        // init() wrote no date for book 5, so this row was made by the registry itself. Each back
        // end is asked for its own local day in its own SQL.
        QCOMPARE(loans::toDateTime(value("SELECT pievienota FROM gramatu_pievienosana WHERE gramata_fk = 5")).date(),
                 value(postgres() ? "SELECT CAST(localtimestamp AS DATE)" : "SELECT date('now', 'localtime')").toDate());
        // A date far from today, so that a fresh stamp given on the way back from the bin would
        // show as a difference.
        const QString old = QStringLiteral("2025-05-06 07:08:09.000");
        m_db->execute(QStringLiteral("UPDATE gramatu_pievienosana SET pievienota = ? WHERE gramata_fk = 2"), {old});
        m_db->execute(QStringLiteral("DELETE FROM gramatas WHERE gramata_id = 2"));
        QCOMPARE(date(2), old);
        // The bin entry is found by its own key, dzests_id, not by the book's code.
        bin::putBack(*m_db, QStringLiteral("gramatas"),
                     value("SELECT dzests_id FROM gramatas_dzestie WHERE gramata_id = 2").toLongLong());
        QCOMPARE(date(2), old);
        m_db->execute(QStringLiteral("UPDATE gramatas SET gramata_id = 12 WHERE gramata_id = 2"));
        QCOMPARE(date(12), old);
        // The date moved with the code; no copy may stay under the old one.
        QCOMPARE(date(2), QStringLiteral("-"));
        // book 12 long in the bin, book 5 just deleted
        m_db->executeScript(
            {QStringLiteral("DELETE FROM gramatas WHERE gramata_id IN (5, 12)"),
             QStringLiteral("UPDATE gramatas_dzestie SET dzests = '2020-01-01 10:00:00' WHERE gramata_id = 12")});
        // Of the two books in the bin only 12, dated 2020, is old enough, so one entry goes. Its
        // date goes with it, while book 5 still waits and keeps its own.
        QCOMPARE(bin::emptyOlderThan(*m_db, 30), 1);
        QCOMPARE(date(12), QStringLiteral("-"));
        QVERIFY(date(5) != QStringLiteral("-"));
        // What follows checks the exact text a file keeps, so the server stops here.
        if (postgres())
            return;
        m_db->execute(
            QStringLiteral("UPDATE gramatu_pievienosana SET pievienota = '2026-03-11T10:00' WHERE gramata_fk = 1"));
        QCOMPARE(value("SELECT pievienota FROM gramatu_pievienosana WHERE gramata_fk = 1").toString(),
                 QStringLiteral("2026-03-11 10:00:00.000"));
        QVERIFY2(refusalOf(QStringLiteral("UPDATE gramatu_pievienosana SET pievienota = 'vakar' WHERE gramata_fk = 1"))
                     .startsWith(QStringLiteral("Grāmatas pievienošanas laiks nav derīgs")),
                 "not refused");
    }

    // Times another tool writes in another ISO form are kept in the
    // registry's one form, and every rule compares them rightly.
    void timesOfOtherToolsAreMadeOne_data()
    {
        QTest::addColumn<QString>("written");
        QTest::newRow("with T") << "2026-03-11T10:00:00";
        QTest::newRow("no seconds") << "2026-03-11 10:00";
        QTest::newRow("T, fraction") << "2026-03-11T10:00:00.000";
        QTest::newRow("T, no seconds") << "2026-03-11T10:00";
    }

    void timesOfOtherToolsAreMadeOne()
    {
        QFETCH(QString, written);
        // Kept as written, "2026-03-11T10:00" would sort as text after "2026-03-11 11:00:00.000",
        // because T comes after a space, and a return an hour later would seem to precede the
        // lending.
        m_db->execute(QStringLiteral("INSERT INTO uzskaite (persona_fk, gramata_fk, izdosanas_dat) VALUES (2, 2, ?)"), {written});
        if (!postgres())
            QCOMPARE(value("SELECT izdosanas_dat FROM uzskaite WHERE gramata_fk = 2").toString(),
                     QStringLiteral("2026-03-11 10:00:00.000"));
        // an hour later it comes back: the return time is stored, not the lending time
        const loans::Loan back = loans::giveBack(*m_db, 2, QDateTime(QDate(2026, 3, 11), QTime(11, 0), Qt::UTC));
        QCOMPARE(back.returned, QDateTime(QDate(2026, 3, 11), QTime(11, 0), Qt::UTC));
        QCOMPARE(loans::toDateTime(value("SELECT nodosanas_dat FROM uzskaite WHERE gramata_fk = 2")),
                 QDateTime(QDate(2026, 3, 11), QTime(11, 0), Qt::UTC));
        // and a return written before the lending, in any form, is refused
        QVERIFY(!refusalOf(QStringLiteral("UPDATE uzskaite SET nodosanas_dat = '2026-03-11T09:00' WHERE gramata_fk = 2"))
                     .isEmpty());
    }

    // Composed and decomposed forms of one text find each other: the
    // program stores and searches composed, the registry keeps what other
    // tools write composed (a server) or refuses it (a file).
    void textsInOneForm()
    {
        const QString nfd = decomposed(QStringLiteral("Bērziņš"));
        // Makes sure the two forms really differ; otherwise the rest would pass without testing
        // anything.
        QVERIFY(nfd != QStringLiteral("Bērziņš"));
        const QString told = refusalOf(QStringLiteral("INSERT INTO personas VALUES (30, '%1', 'Pēteris', NULL, NULL)").arg(nfd));
        if (postgres()) {
            QCOMPARE(told, QString());
            QCOMPARE(value("SELECT uzvards FROM personas WHERE persona_id = 30").toString(), QStringLiteral("Bērziņš"));
            // Removed so that the count below finds just the record the program is about to store.
            m_db->execute(QStringLiteral("DELETE FROM personas WHERE persona_id = 30"));
        } else {
            QVERIFY2(told.contains(QStringLiteral("saliktā")), qPrintable(told));
        }
        DM = new TDM;
        DM->tPersonas->append();
        DM->tPersonas->fieldByName(QStringLiteral("uzvards"))->setValue(nfd);
        DM->tPersonas->post();
        // Read after post(), so the searches below can be checked against the record's stored
        // code.
        const int stored = DM->tPersonas->field(0)->value().toInt();
        QCOMPARE(value("SELECT COUNT(*) FROM personas WHERE uzvards = 'Bērziņš'").toInt(), 1);
        // The whole surname decomposed, its beginning in lower case, and its beginning in
        // decomposed capitals: all three must lead to the same reader.
        for (const QString &typed : {nfd, QStringLiteral("bērz"), decomposed(QStringLiteral("BĒRZ"))}) {
            // Each search starts from the first record, not from where the one before it ended.
            DM->tPersLook->first();
            QVERIFY2(DM->tPersLook->locate(QStringLiteral("uzvards"), typed, {true, true}), qPrintable(typed));
            QCOMPARE(DM->tPersLook->fieldByName(QStringLiteral("persona_id"))->value().toInt(), stored);
        }
        // The filter text is decomposed while the stored surname is composed, so a plain
        // comparison would leave no records instead of one.
        DM->tPersLook->setFilter(QStringLiteral("uzvards = '%1'").arg(nfd));
        DM->tPersLook->setFiltered(true);
        QCOMPARE(DM->tPersLook->recordCount(), 1);
        delete DM;
        DM = nullptr;
    }
};

// Runs on a core application without a window system. The .moc include after it is needed because
// the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestIdentity)
#include "tst_identity.moc"
