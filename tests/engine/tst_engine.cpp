/*
 * Runs the engine's tables, queries, fields and data sources against a real back end, SQLite or a
 * PostgreSQL server, whichever the test support starts. Before each test the tables are dropped,
 * created and filled again, so a test may change rows freely and can rely on fixed keys. The
 * datasets under test work through one Database, while changes made "at another desk" and most
 * checks of stored values go past it, by a second connection or the backend helper. Tests that
 * replace environment variables put them back before the next one runs, because the whole process
 * shares them.
 */
#include "engine/engine.h"
#include "tests/support/testbackend.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <memory>
#include <type_traits>

#include <time.h>

using namespace engine;

namespace {

// Readers and authors chosen to show folding, quoting and ordering faults.
const QStringList kFixture = {
    "DROP TABLE IF EXISTS autori",
    "DROP TABLE IF EXISTS gramatas",
    "DROP TABLE IF EXISTS personas",
    "DROP TABLE IF EXISTS uzskaite",
    "CREATE TABLE autori (autors_id INTEGER PRIMARY KEY, uzvards VARCHAR(50), vards VARCHAR(50))",
    "CREATE TABLE gramatas (gramata_id INTEGER PRIMARY KEY, nosaukums VARCHAR(50), izdosanas_dat SMALLINT, "
    "autors_fk INTEGER, irUzvietas BOOLEAN NOT NULL)",
    "CREATE TABLE personas (persona_id INTEGER PRIMARY KEY, uzvards VARCHAR(50), vards VARCHAR(50), "
    "adrese VARCHAR(50), telefons VARCHAR(50))",
    "CREATE TABLE uzskaite (persona_fk INTEGER, gramata_fk INTEGER, izdosanas_dat TIMESTAMP, nodosanas_dat TIMESTAMP)",
    "INSERT INTO autori VALUES (1, 'Bērziņš', 'Jānis'), (2, 'Ozoliņa', 'Anna'), (3, 'ĀBOLIŅŠ', 'Pēteris'), "
    "(4, 'Žubīte', 'Līga'), (5, NULL, 'Bezvārds'), (6, 'O''Brien', 'Patrick'), "
    "(7, 'Jaunzemīte-Kalniņa', 'Kristīne')",
    "INSERT INTO personas VALUES (1, 'Kalniņš', 'Andris', 'Rīga', '2000'), (2, 'kalns', 'Ilze', 'Cēsis', '2001'), "
    "(3, 'Kalniņš', 'Pēteris', 'Ogre', '2002'), (4, 'O''Neil', 'Ann', '50% iela', '2003'), "
    "(5, 'Zariņa', 'Dace', 'a_b iela', '2004'), (7, 'Ēvalds', 'Ēriks', 'Tukums', '2007')",
};

// 300 books: more than two chunks, ordered by an author key that is sometimes
// missing (null) and sometimes names no author (99).
QStringList bookRows()
{
    // The author depends on the book's number, tested in this order: a multiple of 10 has none, a
    // multiple of 13 names author 99, the rest name i % 7 + 1. Book 1 gets author 2, book 6 author
    // 7, book 7 author 1, and book 130 has none because the test for 10 comes first. Years are
    // 1900 + i % 120, so book 1 is from 1901; odd numbers have the flag set. Many tests below rely
    // on these numbers, so a change here moves their expected values.
    QStringList out;
    for (int i = 1; i <= 300; ++i) {
        const QString author = i % 10 == 0 ? QStringLiteral("NULL") : i % 13 == 0 ? QStringLiteral("99") : QString::number(i % 7 + 1);
        out << QStringLiteral("INSERT INTO gramatas VALUES (%1, 'Grāmata %1', %2, %3, %4)")
                   .arg(i)
                   .arg(1900 + i % 120)
                   .arg(author)
                   .arg(i % 2 ? QStringLiteral("TRUE") : QStringLiteral("FALSE"));
    }
    return out;
}

} // namespace

// a copy's end would roll back a later transaction
static_assert(!std::is_copy_constructible_v<Transaction> && !std::is_copy_assignable_v<Transaction>);

// Holds what the tests share: the backend helper, the engine's connection and a plain Qt
// connection. The small builders below return datasets that are still closed, so a test can add a
// filter, a master or a lookup before opening them. Each dataset is built on the shared Database
// and is destroyed at the end of its test, well before cleanupTestCase lets that Database go.
class TestEngine : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::TestBackend> m_backend;
    // The datasets work through m_db. m_check is a separate handle for plain SQL; what is written
    // with it does not pass through the engine, which makes it fit to play another desk or another
    // tool.
    std::unique_ptr<Database> m_db;
    QSqlDatabase m_check;

    // Authors with their fields declared but no order named. The tests count on the order of the
    // key: author n stands in row n - 1, since rows are numbered from 0 and the fixture's keys run
    // from 1 to 7 without a gap.
    std::unique_ptr<Table> authors()
    {
        auto t = std::make_unique<Table>(m_db.get());
        t->setObjectName("tAutori");
        t->setTableName("autori");
        t->addField("autors_id", FieldType::Integer);
        t->addField("uzvards", FieldType::String, 50);
        t->addField("vards", FieldType::String, 50);
        return t;
    }

    // Books in the order of their author, not of their own key, so a book's row number says
    // nothing about its key. Books without an author come first. The largest year and the required
    // flag are declared on the fields, and the tests of refused values and failed posts build on
    // both.
    std::unique_ptr<Table> books()
    {
        auto t = std::make_unique<Table>(m_db.get());
        t->setObjectName("tGramatas");
        t->setTableName("gramatas");
        t->setIndexFieldNames("autors_fk");
        t->addField("gramata_id", FieldType::Integer);
        t->addField("nosaukums", FieldType::String, 50);
        t->addField("izdosanas_dat", FieldType::SmallInt).setMaxValue(2099);
        t->addField("autors_fk", FieldType::Integer);
        t->addField("irUzvietas", FieldType::Boolean).setRequired(true);
        return t;
    }

    // Readers with the key labelled for display. The fixture has no reader 6, so six rows carry
    // the keys 1 to 5 and 7; a test that compares row numbers with keys must allow for that gap.
    std::unique_ptr<Table> readers()
    {
        auto t = std::make_unique<Table>(m_db.get());
        t->setObjectName("tPersLook");
        t->setTableName("personas");
        t->addField("persona_id", FieldType::Integer).setDisplayLabel("Kods");
        t->addField("uzvards", FieldType::String, 50);
        t->addField("vards", FieldType::String, 50);
        t->addField("adrese", FieldType::String, 50);
        t->addField("telefons", FieldType::String, 50);
        return t;
    }

    // The author list in the system's own spelling, with `+` between two text columns and no
    // alias. The engine has to translate it before either back end can run it, and the joined
    // column is then reached under the name Expr1001.
    std::unique_ptr<Query> authorList()
    {
        auto q = std::make_unique<Query>(m_db.get());
        q->setObjectName("qAutors");
        q->setSql({"SELECT AUTORS_ID, UZVARDS+VARDS", "FROM AUTORI"});
        return q;
    }


    // Walks the dataset with its cursor from the first row to the end and collects one field as
    // numbers. The cursor is left at the end, so a caller that needs a position has to move there
    // again afterwards.
    QList<int> column(Dataset &d, const QString &field)
    {
        QList<int> out;
        for (d.first(); !d.eof(); d.next())
            out << d.fieldByName(field)->value().toInt();
        return out;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_backend = testsupport::TestBackend::start();
        if (!m_backend)
            return;
        m_db = testsupport::TestBackend::open();
        m_check = m_backend->checkConnection();
    }

    // Dropping a table takes its indexes and triggers along, which is why the index can be created
    // under the same name before each test and why a trigger made by refusingTriggers does not
    // hinder the tests after it. The index column comes from the dialect because the two back ends
    // need not express the order, nulls first, in the same way.
    void init()
    {
        m_db->executeScript(kFixture + bookRows());
        m_db->executeScript({QStringLiteral("CREATE INDEX gramatas_autors ON gramatas (%1, gramata_id)")
                                 .arg(dialect::orderIndexColumn(m_db->backend(), "autors_fk"))});
    }

    // The order matters: the engine's connection closes first, then the plain handle is let go by
    // assigning an empty one, and the backend goes last. Qt expects no QSqlDatabase copy to be
    // left when a connection is removed, and a database cannot well be taken away while
    // connections to it are open.
    void cleanupTestCase()
    {
        m_db.reset();
        m_check = QSqlDatabase();
        m_backend.reset();
    }

    // Counting in the background waits while the user keeps asking other
    // datasets (a search typed), and ends once the user pauses.
    void countingWaitsWhileTheUserSearches()
    {
        // Two datasets on one Database: the books wait to be counted while the authors are being
        // searched. Opening reads only a first chunk of the 300 books, so their number is still
        // unknown, and countWhenIdle leaves the counting to the event loop.
        Table books(m_db.get());
        books.setTableName("gramatas");
        books.open();
        Table authors(m_db.get());
        authors.setTableName("autori");
        authors.open();
        QVERIFY(!books.counted()); // 300 rows: more than the first chunk
        books.countWhenIdle();
        QElapsedTimer typing;
        typing.start();
        const QStringList names{"Bērziņš", "Ozoliņa", "Žubīte"};
        // Each turn searches and then lets the event loop run for 60 ms, so a background count has
        // its chance to start about fifteen times in 900 ms and must not take it. Once the loop
        // ends, nothing is asked any more and the count has two seconds to arrive.
        for (int i = 0; typing.elapsed() < 900; ++i) {
            authors.locate("uzvards", names[i % names.size()]);
            QTest::qWait(60);
            QVERIFY(!books.counted());
        }
        QTRY_VERIFY_WITH_TIMEOUT(books.counted(), 2000);
        QCOMPARE(books.recordCount(), 300);

        // the program's own writes (a loan at the desk) hold it back too
        Table again(m_db.get());
        again.setTableName("gramatas");
        again.open();
        QVERIFY(!again.counted());
        again.countWhenIdle();
        typing.restart();
        // The write and its notice are separate calls: execute runs the statement, noteWrite tells
        // the engine which table and column changed. The text differs in each turn, and a new
        // Table is used because the first one is counted already.
        for (int i = 0; typing.elapsed() < 900; ++i) {
            m_db->execute("UPDATE autori SET vards = ? WHERE autors_id = 1", {QStringLiteral("Jānis %1").arg(i)});
            m_db->noteWrite("autori", nullptr, true, {"vards"});
            QTest::qWait(60);
            QVERIFY(!again.counted());
        }
        QTRY_VERIFY_WITH_TIMEOUT(again.counted(), 2000);
    }

    // Covers the forms of statement that the system sends: an expression without an alias, a join
    // in the WHERE clause, and a MAX used to find the next key. One Query object is used again
    // with new text, as clearSql and addSql allow.
    void systemQueriesRunAsWritten()
    {
        auto q = authorList();
        q->open();
        QCOMPARE(q->fieldCount(), 2);
        QVERIFY(q->locate("AUTORS_ID", 1));
        QCOMPARE(q->fieldByName("Expr1001")->asString(), QStringLiteral("BērziņšJānis"));
        QVERIFY(q->locate("autors_id", 5));
        QVERIFY(q->fieldByName("expr1001")->isNull()); // a null part gives null

        Query temp(m_db.get());
        temp.setSql({"SELECT GRAMATA_ID,NOSAUKUMS,UZVARDS", "FROM GRAMATAS,AUTORI", "WHERE AUTORI.AUTORS_ID=GRAMATAS.AUTORS_FK"});
        temp.open();
        // The join drops the books without an author and those naming author 99, so the expected
        // number is asked of the database with an explicit JOIN rather than written down as 300.
        QCOMPARE(temp.recordCount(), m_backend->value("SELECT count(*) FROM gramatas g JOIN autori a ON a.autors_id = g.autors_fk").toInt());

        temp.clearSql();
        temp.addSql("SELECT MAX(persona_id) FROM personas");
        temp.open();
        QCOMPARE(temp.field(0)->value().toInt(), 7);
        // MAX over no rows still gives one row, holding null. The query must be closed and opened
        // again to see this, because an open result is not expected to change by itself after a
        // plain execute.
        m_db->execute("DELETE FROM personas");
        temp.close();
        temp.open();
        QVERIFY(temp.field(0)->isNull());
        QCOMPARE(temp.field(0)->name(), QStringLiteral("Expr1000"));
    }

    // The pattern is bound as a parameter, so the apostrophe in O'N% needs no doubling. Case
    // counts: Kalni% finds readers 1 and 3 but kalni% finds nobody. An underscore stands for one
    // character, so kal_s finds "kalns", and a pattern without wildcards has to equal the whole
    // value, which is why Kalniņ finds nothing.
    void likeUsesPercentAndUnderscoreCaseSensitively()
    {
        Query q(m_db.get());
        q.setSql({"SELECT persona_id FROM personas WHERE uzvards LIKE :p"});
        const QList<QPair<QString, QList<int>>> cases = {
            {"Kalni%", {1, 3}}, {"kalni%", {}}, {"kal_s", {2}}, {"Kalniņš", {1, 3}},
            {"kalniņš", {}},    {"Kalniņ", {}}, {"%\\%", {}},   {"O'N%", {4}},
        };
        for (const auto &[pattern, expected] : cases) {
            // Closed before the parameter is set and opened after it, so that each pattern gets a
            // run of its own and no row of the previous result is left over.
            q.close();
            q.setParam("p", pattern);
            q.open();
            QCOMPARE(column(q, "persona_id"), expected);
        }
    }

    // Fields are reached by position or by name in any case, and a wrong name or position throws
    // instead of giving null. Values are converted when they are set, not when they are posted, so
    // a refusal comes at once and names both the field and the typed text.
    void fieldsByPositionNameAndConversion()
    {
        auto t = books();
        t->open();
        QCOMPARE(t->field(0)->name(), QStringLiteral("gramata_id"));
        QCOMPARE(t->fieldByName("IRUZVIETAS"), t->field(4));
        QVERIFY_THROWS_EXCEPTION(Error, t->fieldByName("nav_tada"));
        QVERIFY_THROWS_EXCEPTION(Error, t->field(9));

        t->first();
        // Setting a value in a browsing dataset starts an edit by itself. The blanks around the
        // number are dropped and a SmallInt field hands back a 64-bit integer, which is why the
        // comparison spells out qlonglong.
        t->fieldByName("izdosanas_dat")->setValue(" 1999 ");
        QCOMPARE(t->fieldByName("izdosanas_dat")->value(), QVariant(qlonglong(1999)));
        try {
            t->fieldByName("izdosanas_dat")->setValue("19x9");
            QFAIL("text accepted in a number field");
        } catch (const Error &e) {
            QVERIFY(e.message().contains("izdosanas_dat"));
            QVERIFY(e.message().contains("19x9"));
        }
        QVERIFY_THROWS_EXCEPTION(Error, t->fieldByName("izdosanas_dat")->setValue(2100)); // largest value 2099
        // The declared width of 50 counts characters, not bytes: fifty times ā is 100 bytes in
        // UTF-8 and must still fit, while the fifty-first character is refused.
        QVERIFY_THROWS_EXCEPTION(Error, t->fieldByName("nosaukums")->setValue(QString(51, u'ā')));
        t->fieldByName("nosaukums")->setValue(QString(50, u'ā'));
        QCOMPARE(t->fieldByName("izdosanas_dat")->value().toInt(), 1999); // a refused value changes nothing
        t->post();
        QCOMPARE(m_backend->value(QStringLiteral("SELECT nosaukums FROM gramatas WHERE gramata_id = %1")
                                .arg(t->field(0)->value().toInt())).toString(),
                 QString(50, u'ā'));

        // Moving a field to place 0 pushes the others one place back, so field(0) stops being the
        // key. Code that reaches the key by position has to run before such a move; access by name
        // is not affected.
        t->fieldByName("irUzvietas")->setIndex(0);
        QCOMPARE(t->field(0)->name(), QStringLiteral("irUzvietas"));
        QCOMPARE(t->field(1)->name(), QStringLiteral("gramata_id"));
    }

    // Follows a new record from append to post. The handler runs while the dataset is already in
    // Insert, so it can fill in the key. With seven authors stored, the new row gets number 7 and
    // rowCount is 8 before anything is written.
    void appendCallsNewRecordAndPostStores()
    {
        auto t = authors();
        t->open();
        QSignalSpy states(t.get(), &Dataset::stateChanged);
        int calls = 0;
        t->onNewRecord = [&](Dataset &d) {
            ++calls;
            QCOMPARE(d.state(), State::Insert);
            d.field(0)->setValue("8");
        };
        t->append();
        QCOMPARE(calls, 1);
        QCOMPARE(t->state(), State::Insert);
        QVERIFY(!t->modified()); // the handler's values are not the user's change
        QCOMPARE(t->field(0)->value().toInt(), 8);
        QCOMPARE(t->recNo(), 7);
        QCOMPARE(t->rowCount(), 8);

        t->fieldByName("uzvards")->setValue("Kārkliņš");
        QVERIFY(t->modified());
        int afterPosts = 0;
        // The after-post handler sees the dataset back in Browse, so by then the record is stored
        // and the handler may start something new on the dataset.
        t->afterPost = [&](Dataset &d) {
            ++afterPosts;
            QCOMPARE(d.state(), State::Browse);
        };
        t->post();
        QCOMPARE(afterPosts, 1);
        QCOMPARE(m_backend->value("SELECT uzvards FROM autori WHERE autors_id = 8").toString(), QStringLiteral("Kārkliņš"));
        QCOMPARE(t->recordCount(), 8);
        QCOMPARE(t->recNo(), 7);
        QVERIFY(states.count() >= 2);

        // a throwing handler leaves no new record
        t->first();
        // When the handler throws, append has to undo its own preparations: the state returns to
        // Browse, the count stays 8 and the cursor is back on row 0, where it stood before the
        // call. The exception still reaches the caller.
        t->onNewRecord = [](Dataset &) { throw Error("atslēgas kļūda"); };
        QVERIFY_THROWS_EXCEPTION(Error, t->append());
        QCOMPARE(t->state(), State::Browse);
        QCOMPARE(t->recordCount(), 8);
        QCOMPARE(t->recNo(), 0);
        QCOMPARE(t->field(0)->value().toInt(), 1);
    }

    // The three ways out of a changed record: cancel puts the stored value back and writes
    // nothing, moving away writes it, and a new record that only the handler has filled is
    // dropped. The last one follows from modified() being false until the user sets a value.
    void editCancelAndMovingOff()
    {
        auto t = authors();
        t->open();
        t->moveTo(1);
        t->fieldByName("vards")->setValue("Anniņa");
        QCOMPARE(t->state(), State::Edit);
        t->cancel();
        QCOMPARE(t->fieldByName("vards")->asString(), QStringLiteral("Anna"));
        QCOMPARE(m_backend->value("SELECT vards FROM autori WHERE autors_id = 2").toString(), QStringLiteral("Anna"));

        // Row 1 is author 2. The call to next() first posts the edit and then moves, so the cursor
        // ends on row 2; a failing post would have to stop the move.
        t->fieldByName("vards")->setValue("Anniņa");
        t->next(); // moving off an edited record stores it
        QCOMPARE(t->state(), State::Browse);
        QCOMPARE(t->recNo(), 2);
        QCOMPARE(m_backend->value("SELECT vards FROM autori WHERE autors_id = 2").toString(), QStringLiteral("Anniņa"));

        // an untouched new record is discarded when the cursor moves
        t->onNewRecord = [](Dataset &d) { d.field(0)->setValue(100); };
        t->append();
        t->first();
        QCOMPARE(t->state(), State::Browse);
        QCOMPARE(m_backend->value("SELECT count(*) FROM autori").toInt(), 7);
    }

    // The first row meets the primary key, since book 5 exists; the second uses the free key 301
    // but clears the flag that the table declares NOT NULL and the field declares required.
    void postFailuresKeepTheRecord_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("clearFlag");
        QTest::newRow("duplicate key") << 5 << "Jauna" << false;
        QTest::newRow("required flag empty") << 301 << "Jauna" << true;
    }

    // After a refused post the dataset has to stay in Insert with the typed title in place, so
    // that the user corrects the one wrong value and posts again. The second half does that with
    // key 302 and a flag, and the same title must then be in the database.
    void postFailuresKeepTheRecord()
    {
        QFETCH(int, key);
        QFETCH(QString, title);
        QFETCH(bool, clearFlag);
        auto t = books();
        t->open();
        t->append();
        t->field(0)->setValue(key);
        t->fieldByName("nosaukums")->setValue(title);
        t->fieldByName("irUzvietas")->setValue(!clearFlag);
        if (clearFlag)
            t->fieldByName("irUzvietas")->clear();
        try {
            t->post();
            QFAIL("post succeeded");
        } catch (const Error &e) {
            QVERIFY(!e.message().isEmpty());
        }
        QCOMPARE(t->state(), State::Insert);
        QCOMPARE(t->fieldByName("nosaukums")->asString(), title);
        QCOMPARE(m_backend->value("SELECT count(*) FROM gramatas").toInt(), 300);
        t->field(0)->setValue(302);
        t->fieldByName("irUzvietas")->setValue(true);
        t->post();
        QCOMPARE(m_backend->value("SELECT nosaukums FROM gramatas WHERE gramata_id = 302").toString(), title);
    }

    // A refusing trigger written per back end refuses what its condition
    // (with a subquery) says, in its own words, and lets the rest through:
    // a deleted row included, which a server's function must hand back.
    void refusingTriggers_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("condition");
        QTest::addColumn<QString>("refused");
        QTest::addColumn<QString>("allowed");
        QTest::addColumn<QString>("count"); // of the rows that the allowed statement made so, and only it
        // The year and the author are both part of the condition. Book 901 from 2001 names author
        // 1, who exists, and is refused; book 902 differs only in the year 1999 and passes.
        QTest::newRow("insert")
            << "INSERT"
            << "NEW.izdosanas_dat > 2000 AND EXISTS (SELECT 1 FROM autori WHERE autors_id = NEW.autors_fk)"
            << "INSERT INTO gramatas VALUES (901, 'Jauna', 2001, 1, TRUE)"
            << "INSERT INTO gramatas VALUES (902, 'Veca', 1999, 1, TRUE)"
            << "SELECT count(*) FROM gramatas WHERE gramata_id > 900";
        QTest::newRow("update of a column") << "UPDATE OF nosaukums"
                                            << "NEW.nosaukums = ''"
                                            << "UPDATE gramatas SET nosaukums = '' WHERE gramata_id = 1"
                                            << "UPDATE gramatas SET nosaukums = 'Cita' WHERE gramata_id = 2"
                                            << "SELECT count(*) FROM gramatas WHERE nosaukums IN ('', 'Cita')";
        // Book 1 names author 2, so its deletion is refused; book 10 has no author and may go. The
        // count is written as 2 minus the rows left, so that it rises from 0 to 1 like the counts
        // of the other rows.
        QTest::newRow("delete") << "DELETE"
                                << "EXISTS (SELECT 1 FROM autori WHERE autors_id = OLD.autors_fk)"
                                << "DELETE FROM gramatas WHERE gramata_id = 1"
                                << "DELETE FROM gramatas WHERE gramata_id = 10"
                                << "SELECT 2 - count(*) FROM gramatas WHERE gramata_id IN (1, 10)";
    }

    void refusingTriggers()
    {
        QFETCH(QString, event);
        QFETCH(QString, condition);
        QFETCH(QString, refused);
        QFETCH(QString, allowed);
        QFETCH(QString, count);
        // The apostrophes in the text are there on purpose: the message is placed inside the
        // trigger's SQL and has to be quoted there, yet reach the caller letter for letter.
        const QString message = QStringLiteral("Grāmatu nevar mainīt: tā ir 'aizsargāta'.");
        m_db->executeScript(
            dialect::refusingTrigger(m_db->backend(), "gramatas_sargs", event, "gramatas", condition, message));
        try {
            m_db->execute(refused);
            QFAIL("the change was not refused");
        } catch (const Error &e) {
            QCOMPARE(e.kind(), Error::Kind::Refused);
            QCOMPARE(e.message(), message);
        }
        // Checked both before and after the allowed statement: 0 proves that the refused one left
        // nothing behind, and 1 together with the returned row count proves that the trigger did
        // not swallow the allowed one.
        QCOMPARE(m_backend->value(count).toInt(), 0);
        QCOMPARE(m_db->execute(allowed), 1);
        QCOMPARE(m_backend->value(count).toInt(), 1);
    }

    // Removing a row leaves the cursor at the same row number, which now holds the next record:
    // row 2 was author 3 and becomes author 4. In Insert, remove only throws the new record away,
    // so six authors remain. On an empty table there is nothing to remove and the call throws.
    void deleteCases()
    {
        auto t = authors();
        t->open();
        t->moveTo(2);
        t->remove();
        QCOMPARE(m_backend->value("SELECT count(*) FROM autori WHERE autors_id = 3").toInt(), 0);
        QCOMPARE(t->recNo(), 2);
        QCOMPARE(t->field(0)->value().toInt(), 4);

        t->onNewRecord = [](Dataset &d) { d.field(0)->setValue(50); };
        t->append();
        t->remove(); // in insert: discards
        QCOMPARE(t->state(), State::Browse);
        QCOMPARE(t->recordCount(), 6);

        m_db->execute("DELETE FROM autori");
        t->refresh();
        QVERIFY(t->isEmpty());
        QVERIFY_THROWS_EXCEPTION(Error, t->remove());
    }

    // Another desk changes the record this one shows: a refresh reads it
    // again; storing or deleting over the other's change is refused, with the
    // typed values kept; a change of another field merges.
    void anotherDesksChange_data()
    {
        // In each row author 2, Ozoliņa Anna, is at stake and this desk types "Mans" into the
        // named field. With vards typed and uzvards changed elsewhere, both changes survive as
        // "Cits Mans"; with uzvards typed on both sides, the post is refused and "Cits Anna"
        // stays. An empty expected text means that the author is gone.
        QTest::addColumn<QString>("other");  // what the other desk stores
        QTest::addColumn<QString>("action"); // what this desk then does: post uzvards/vards, remove
        QTest::addColumn<int>("kind");       // the error, -1 none
        QTest::addColumn<QString>("stored"); // uzvards, vards afterwards
        const int conflict = int(Error::Kind::Conflict);
        const int deleted = int(Error::Kind::Deleted);
        const QString change = "UPDATE autori SET uzvards = 'Cits' WHERE autors_id = 2";
        QTest::newRow("same field") << change << "uzvards" << conflict << "Cits Anna";
        QTest::newRow("other field merges") << change << "vards" << -1 << "Cits Mans";
        QTest::newRow("deleted, then stored") << "DELETE FROM autori WHERE autors_id = 2" << "uzvards" << deleted << "";
        QTest::newRow("changed, then deleted") << change << "remove" << conflict << "Cits Anna";
        QTest::newRow("deleted, then deleted") << "DELETE FROM autori WHERE autors_id = 2" << "remove" << deleted << "";
        QTest::newRow("unchanged, deleted") << "" << "remove" << -1 << "";
    }

    // The order of the steps makes the clash: this desk reads and edits the record first, then the
    // other desk writes, and only then does this one post or remove. Written the other way round,
    // the new value would simply be read and nothing would collide.
    void anotherDesksChange()
    {
        QFETCH(QString, other);
        QFETCH(QString, action);
        QFETCH(int, kind);
        QFETCH(QString, stored);
        auto t = authors();
        t->open();
        t->moveTo(1);
        QCOMPARE(t->field(0)->value().toInt(), 2);
        if (action != u"remove") {
            t->edit();
            t->fieldByName(action)->setValue("Mans");
        }
        if (!other.isEmpty()) {
            QSqlQuery q(m_check);
            QVERIFY2(q.exec(other), qPrintable(q.lastError().text()));
        }
        int got = -1;
        try {
            if (action == u"remove")
                t->remove();
            else
                t->post();
        } catch (const Error &e) {
            // The number stays -1 when nothing is thrown, which is how the data rows write "no
            // error". A conflict also has to show the other desk's value in its message, so that
            // the user can see what would be overwritten.
            got = int(e.kind());
            if (got == int(Error::Kind::Conflict))
                QVERIFY2(e.message().contains(QStringLiteral("«Cits»")), qPrintable(e.message()));
        }
        QCOMPARE(got, kind);
        const QString row = m_backend->value("SELECT uzvards || ' ' || vards FROM autori WHERE autors_id = 2").toString();
        QCOMPARE(row, stored);
        // A refused post leaves the typed value on screen but has learned the stored one: cancel
        // now shows "Cits", not the "Ozoliņa" read at the start. The next edit therefore begins
        // from "Cits", and its post meets no conflict.
        if (kind == int(Error::Kind::Conflict) && action != u"remove") {
            // typed values kept; Cancel shows the stored ones; a second Post stores knowingly
            QCOMPARE(t->state(), State::Edit);
            QCOMPARE(t->fieldByName("uzvards")->asString(), QStringLiteral("Mans"));
            t->cancel();
            QCOMPARE(t->fieldByName("uzvards")->asString(), QStringLiteral("Cits"));
            t->edit();
            t->fieldByName("uzvards")->setValue("Mans");
            t->post();
            QCOMPARE(m_backend->value("SELECT uzvards FROM autori WHERE autors_id = 2").toString(), QStringLiteral("Mans"));
        }
        if (kind == int(Error::Kind::Conflict) && action == u"remove")
            QCOMPARE(t->fieldByName("uzvards")->asString(), QStringLiteral("Cits")); // the record as stored now
    }

    void refreshReadsTheRecordAgain_data()
    {
        QTest::addColumn<bool>("located");
        QTest::newRow("moved to") << false;
        QTest::newRow("found by Locate") << true;
    }

    // Author 4 is reached once by row number and once by a search, because the two ways may fill
    // the current record differently. After the refresh both the current record and the row that a
    // grid would draw must show the new text, with the cursor still on row 3.
    void refreshReadsTheRecordAgain()
    {
        QFETCH(bool, located);
        auto t = authors();
        t->open();
        if (located)
            QVERIFY(t->locate("autors_id", 4));
        else
            t->moveTo(3);
        QSqlQuery q(m_check);
        QVERIFY(q.exec("UPDATE autori SET vards = 'Jauns' WHERE autors_id = 4"));
        t->refresh();
        QCOMPARE(t->recNo(), 3);
        QCOMPARE(t->fieldByName("vards")->asString(), QStringLiteral("Jauns"));
        QCOMPARE(t->rowValue(3, t->fieldByName("vards")).toString(), QStringLiteral("Jauns"));
    }

    // A store that names its rows has only those read again, where they are
    // held; one that does not has every row read again.
    void aChangeNamingItsRowsReadsOnlyThem()
    {
        // Waits for late notices, which would have every row read again and so hide whether the
        // keyed notice below reads one row alone. For the same reason there is a second pause
        // after opening.
        QTest::qWait(600); // what earlier tests wrote is heard first
        auto shown = books();
        shown->open();
        QTest::qWait(500);
        // Finds a book by reading rows without moving the cursor, as a grid does. The books are
        // ordered by author, so the row cannot be worked out from the key.
        const auto rowOf = [&](int key) {
            for (int row = 0; row < shown->recordCount(); ++row)
                if (shown->rowValue(row, shown->fieldByName("gramata_id")).toInt() == key)
                    return row;
            return -1;
        };
        const auto title = [&](int row) { return shown->rowValue(row, shown->fieldByName("nosaukums")).toString(); };
        const int named = rowOf(1), unnamed = rowOf(3);
        QVERIFY(named >= 0 && unnamed >= 0);
        // through the program's own connection: no watcher tells of these
        m_db->execute("UPDATE gramatas SET nosaukums = 'Nosaukta' WHERE gramata_id = 1");
        m_db->execute("UPDATE gramatas SET nosaukums = 'Nenosaukta' WHERE gramata_id = 3");
        // The notice names key 1 only, although book 3 has been changed as well. Book 3 must
        // therefore still show its old title, and that stale text is the proof that the other rows
        // were not read. The second notice carries no keys, and then book 3 follows too.
        m_db->noteWrite("gramatas", nullptr, true, {"nosaukums"}, {{"gramata_id", {1}}});
        QTRY_COMPARE(title(named), QStringLiteral("Nosaukta"));
        QCOMPARE(title(unnamed), QStringLiteral("Grāmata 3"));
        m_db->noteWrite("gramatas", nullptr, true, {"nosaukums"});
        QTRY_COMPARE(title(unnamed), QStringLiteral("Nenosaukta"));
        QCOMPARE(rowOf(1), named);
    }

    // Another dataset's store reaches this one: an update keeps the count and
    // the place of the record, an insert has the rows counted again.
    void updatesKeepTheCountInsertsRecount()
    {
        // the fixture's own writes reach the change watcher first
        QTest::qWait(600);
        // The two tables share one Database, so a post in the second reaches the first as a
        // notice, handled when the event loop runs. That is why the checks after a post wait with
        // QTRY instead of comparing at once.
        auto shown = authors();
        auto other = authors();
        shown->open();
        other->open();
        // what earlier tests wrote through the check connection is heard
        // first: that notice has every row read and counted again
        QTest::qWait(500);
        const int rows = shown->recordCount();
        shown->moveTo(2);
        auto filtered = authors();
        // The condition names uzvards alone. A change of vards cannot alter which rows pass, so
        // the count may stand; a change of uzvards can, so the count is either given up or the new
        // value is already there.
        filtered->setFilter(QStringLiteral("uzvards <> 'Nav'"));
        filtered->setFiltered(true);
        filtered->open();
        filtered->recordCount();
        const int key = shown->field(0)->value().toInt();
        other->locate("autors_id", key);
        other->edit();
        other->fieldByName("vards")->setValue("Citur");
        other->post();
        QTRY_COMPARE(shown->fieldByName("vards")->asString(), QStringLiteral("Citur"));
        QVERIFY(shown->countKnown());
        // under a condition, the count stands while no column it names changed
        QVERIFY(filtered->countKnown());
        other->edit();
        other->fieldByName("uzvards")->setValue("Citurs");
        other->post();
        QTRY_VERIFY(!filtered->countKnown() || filtered->fieldByName("uzvards")->asString() == u"Citurs");
        QVERIFY(shown->countKnown());
        QCOMPARE(shown->recNo(), 2);
        QCOMPARE(shown->rowValue(2, shown->fieldByName("vards")).toString(), QStringLiteral("Citur"));

        // The key 1000 sorts after the others, so the new author comes last and the shown record
        // keeps its place. The number may be briefly unknown, but once asked for it has to be one
        // more, with the cursor still on the same author.
        other->append();
        other->field(0)->setValue(1000);
        other->fieldByName("uzvards")->setValue("Jauns");
        other->post();
        QTRY_VERIFY(!shown->countKnown() || shown->recordCount() == rows + 1);
        QCOMPARE(shown->recordCount(), rows + 1);
        QCOMPARE(shown->field(0)->value().toInt(), key);
    }

    // The cursor must read every row exactly once in the table's order, however it got there.
    void navigationFollowsTheDatabaseOrder()
    {
        QList<int> expected;
        {
            QSqlQuery q(m_check);
            // The expected order comes straight from SQL. Without gramata_id as the second column,
            // books of one author would have no fixed order among themselves, and rows read in
            // separate chunks could then be repeated or missed.
            QVERIFY(q.exec("SELECT gramata_id FROM gramatas ORDER BY autors_fk NULLS FIRST, gramata_id"));
            while (q.next())
                expected << q.value(0).toInt();
        }
        auto t = books();
        t->open();
        QCOMPARE(t->recordCount(), 300);
        QCOMPARE(column(*t, "gramata_id"), expected);

        QList<int> backwards;
        // The loop ends at bof(), which becomes true when prior() is tried on the first row, not
        // on arriving there. The first book is therefore still collected, and the list must equal
        // the forward walk.
        for (t->last(); !t->bof(); t->prior())
            backwards.prepend(t->field(0)->value().toInt());
        QCOMPARE(backwards, expected);

        // Jumps from end to middle to start and between neighbours, so that a row is sometimes
        // found among those already read and sometimes not. The number and the key are both
        // checked: a right number over a wrong record would otherwise go unseen.
        for (int row : {299, 150, 0, 257, 128, 127, 5, 299}) {
            t->moveTo(row);
            QCOMPARE(t->recNo(), row);
            QCOMPARE(t->field(0)->value().toInt(), expected[row]);
        }
        // a grid reads any row without moving the cursor
        QCOMPARE(t->rowValue(200, t->field(0)).toInt(), expected[200]);
        QCOMPARE(t->recNo(), 299);
    }

    void farJumpsReadTheRightRows()
    {
        // 700 rows: a chunk in the middle has no neighbour read yet
        QStringList more;
        for (int i = 301; i <= 700; ++i)
            more << QStringLiteral("INSERT INTO gramatas VALUES (%1, 'Grāmata %1', 2000, %2, TRUE)")
                        .arg(i)
                        .arg(i % 10 == 0 ? QStringLiteral("NULL") : QString::number(i % 7 + 1));
        m_db->executeScript(more);
        QList<int> expected;
        {
            QSqlQuery q(m_check);
            QVERIFY(q.exec("SELECT gramata_id FROM gramatas ORDER BY autors_fk NULLS FIRST, gramata_id"));
            while (q.next())
                expected << q.value(0).toInt();
        }
        // A fresh table for each target, so that nothing read for one jump can help the next. The
        // row beside the target is read as well; for 699, the last of 700, that is the one before
        // it, 698.
        for (int row : {400, 30, 520, 699, 333}) {
            auto t = books();
            t->open();
            t->moveTo(row);
            QCOMPARE(t->recNo(), row);
            QCOMPARE(t->field(0)->value().toInt(), expected[row]);
            QCOMPARE(t->rowValue(row + 1 < 700 ? row + 1 : row - 1, t->field(0)).toInt(),
                     expected[row + 1 < 700 ? row + 1 : row - 1]);
        }
    }

    void locate_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("caseInsensitive");
        QTest::addColumn<bool>("partial");
        QTest::addColumn<int>("found"); // key, 0: not found

        // Each row gives a search text, the two options and the key it must find. Ignoring case
        // and matching a beginning are independent of each other: "Ozol" needs the second one,
        // "āboliņš" the first. Wildcards and quotes are plain characters here, and text that
        // cannot be a number is simply not found in a number field instead of raising an error.
        QTest::newRow("Latvian capitals fold") << "uzvards" << "āboliņš" << true << false << 3;
        QTest::newRow("Ž finds ž") << "uzvards" << "Ž" << true << true << 4;
        QTest::newRow("case kept without the option") << "uzvards" << "āboliņš" << false << false << 0;
        QTest::newRow("partial key") << "uzvards" << "Ozol" << false << true << 2;
        QTest::newRow("partial needs the option") << "uzvards" << "Ozol" << false << false << 0;
        QTest::newRow("apostrophe") << "uzvards" << "o'b" << true << true << 6;
        QTest::newRow("percent is no wildcard") << "uzvards" << "%" << true << true << 0;
        QTest::newRow("underscore is no wildcard") << "uzvards" << "_" << true << true << 0;
        QTest::newRow("SQL text") << "uzvards" << "x' OR '1'='1" << true << true << 0;
        QTest::newRow("number field") << "AUTORS_ID" << "7" << true << true << 7;
        QTest::newRow("text in a number field") << "autors_id" << "septiņi" << true << true << 0;
        QTest::newRow("long text") << "vards" << QString(10000, u'a') << true << true << 0;
        QTest::newRow("control characters") << "vards" << QString("a\x01\t") << true << true << 0;
        QTest::newRow("NUL") << "vards" << QString(QChar(0)) << true << true << 0;
    }

    void locate()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(bool, caseInsensitive);
        QFETCH(bool, partial);
        QFETCH(int, found);
        // The search starts from author 2, so a failed one can be told from one that moved: the
        // cursor must still be there. A found author n has to be in row n - 1, which checks the
        // row number along with the record.
        auto t = authors();
        t->open();
        t->moveTo(1);
        QCOMPARE(t->locate(field, value, {caseInsensitive, partial}), found != 0);
        QCOMPARE(t->field(0)->value().toInt(), found ? found : 2); // stays put when not found
        if (found)
            QCOMPARE(t->recNo(), found - 1);
    }

    // Without the condition, the search would stop at reader 1, also a Kalniņš but living in Rīga.
    // Among the five left, 2, 3, 4, 5 and 7, the first match is reader 3, and the row number
    // counts the filtered rows only, hence 1.
    void locateSearchesOnlyFilteredRows()
    {
        auto t = readers();
        t->open();
        t->setFilter("adrese <> 'Rīga'");
        t->setFiltered(true);
        QCOMPARE(t->recordCount(), 5);
        QVERIFY(t->locate("uzvards", "kalniņš", {true, true}));
        QCOMPARE(t->field(0)->value().toInt(), 3);
        QCOMPARE(t->recNo(), 1);
    }

    void rowOfFindsWithoutMoving()
    {
        auto t = books(); // ordered by an author key that is sometimes null
        t->open();
        t->moveTo(5);
        const int current = t->field(0)->value().toInt();
        // The keys stand for different places in the order: 10 and 250 have no author and belong
        // to the first rows, 13 names the missing author 99 and belongs near the end, and 7 has
        // author 1. A key that does not exist gives -1.
        for (int key : {10, 13, 250, 7}) {
            const int row = t->rowOf("gramata_id", key);
            QCOMPARE(t->rowValue(row, t->field(0)).toInt(), key);
        }
        QCOMPARE(t->rowOf("gramata_id", 999), -1);
        QCOMPARE(t->field(0)->value().toInt(), current);
        QCOMPARE(t->recNo(), 5);
    }

    void filter_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QList<int>>("keys");
        // A filter is a small language of its own, not SQL passed on: equality ignores case, % and
        // _ are ordinary characters, and a number may be written in quotes. "adrese = '50%'"
        // therefore finds nothing although "50% iela" is stored.
        QTest::newRow("equality") << "uzvards = 'Kalniņš'" << QList<int>{1, 3};
        QTest::newRow("greater or equal, in Latvian order") << "uzvards >= 'Zariņa'" << QList<int>{5};
        QTest::newRow("lower case: greater or equal") << "uzvards >= 'kal'" << QList<int>{1, 2, 3, 4, 5};
        QTest::newRow("equality ignores case") << "uzvards = 'KALNIŅŠ'" << QList<int>{1, 3};
        QTest::newRow("doubled apostrophe") << "uzvards = 'O''Neil'" << QList<int>{4};
        QTest::newRow("SQL text stays a value") << "uzvards = 'x'' OR ''1''=''1'" << QList<int>{};
        QTest::newRow("quoted literal") << "uzvards = " + filterLiteral("O'Neil") << QList<int>{4};
        QTest::newRow("quoted SQL text stays a value") << "uzvards = " + filterLiteral("x' OR '1'='1") << QList<int>{};
        QTest::newRow("percent is a character") << "adrese = '50%'" << QList<int>{};
        QTest::newRow("underscore is a character") << "adrese = 'a_b iela'" << QList<int>{5};
        QTest::newRow("number from text") << "persona_id >= '4'" << QList<int>{4, 5, 7};
        // The brackets give Kalniņš, readers 1 and 3, together with Dace, reader 5; NOT then takes
        // reader 3 away and leaves 1 and 5. Square brackets around a field name are accepted too.
        QTest::newRow("and, or, not, brackets")
            << "(uzvards = 'Kalniņš' OR [vards] = 'Dace') AND NOT persona_id = 3" << QList<int>{1, 5};
        QTest::newRow("is null") << "telefons IS NULL" << QList<int>{};
    }

    void filter()
    {
        QFETCH(QString, filter);
        QFETCH(QList<int>, keys);
        auto t = readers();
        t->open();
        t->setFilter(filter);
        t->setFiltered(true);
        // The count and the rows are checked apart, since the rows could be right while the count
        // was still that of the whole table. Switching the filter off has to bring back all six
        // readers, though its text is still set.
        QCOMPARE(t->recordCount(), keys.size());
        QList<int> got;
        for (int row = 0; row < t->recordCount(); ++row)
            got << t->rowValue(row, t->field(0)).toInt();
        std::sort(keys.begin(), keys.end());
        QCOMPARE(got, keys);
        t->setFiltered(false);
        QCOMPARE(t->recordCount(), 6);
    }

    // Both texts stored or typed as a Latvian reader writes them; the stored
    // one goes in with plain SQL, as another tool would write it.
    void latvianComparison_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("holds");
        // Builds the row's name from its own three parts, so a failure reads like the comparison
        // itself. The texts hold Latvian letters and are decoded as UTF-8; the operators are plain
        // ASCII.
        const auto row = [](const char *stored, const char *op, const char *typed, bool holds) {
            QTest::addRow("%s %s %s", stored, op, typed)
                << QString::fromUtf8(stored) << QString::fromLatin1(op) << QString::fromUtf8(typed) << holds;
        };
        // Equality and order follow different rules. Equality ignores case but not the long mark,
        // so Ābele is not abele. Order treats ā, ē, ī and ū like the short vowels, so Abele is
        // both <= and >= Ābele. Consonants such as č, ģ, ķ, ļ, ņ, š and ž are letters of their own
        // after the plain one: even Czarnecki comes before Čakste.
        row("Kalniņa", "=", "kalniņa", true);
        row("Kalniņa", "=", "KALNIŅA", true);
        row("kalniņa", "<>", "Kalniņa", false);
        row("Ābele", "=", "abele", false);
        row("Ābele", "<>", "abele", true);
        row("ĀBELE", "=", "ābele", true);
        row("ŠMITS", "=", "šmits", true);
        row("Abele", "<=", "Ābele", true);
        row("Abele", ">=", "Ābele", true);
        row("Ābele", "<", "Bērziņš", true);
        row("ābele", "<", "Bērziņš", true);
        row("Ābele", ">=", "abele", true);
        row("Cīrulis", "<", "Čakste", true);
        row("Czarnecki", "<", "Čakste", true);
        row("Čakste", "<", "Dambis", true);
        row("ČAKSTE", ">", "cīrulis", true);
        row("Gulbis", "<", "Ģērmanis", true);
        row("Ģērmanis", "<", "Hāzners", true);
        row("Kalniņa", ">=", "kal", true);
        row("Kalniņa", ">", "KAL", true);
        row("Kūla", "<", "Ķēniņš", true);
        row("Ķēniņš", "<", "Lācis", true);
        row("Lūsis", "<", "Ļaudis", true);
        row("Ļaudis", "<", "Mednis", true);
        row("Nīcis", "<", "Ņikitins", true);
        row("Ņikitins", "<", "Ozols", true);
        row("Sproģis", "<", "Šmits", true);
        row("Šmits", "<", "Tālbergs", true);
        row("Šmits", ">=", "b", true);
        row("Šmits", "<", "z", true);
        row("Zariņš", "<", "Žagars", true);
        row("Zvaigzne", "<", "žagars", true);
        row("ŽAGARS", ">", "zvaigzne", true);
        row("Eglīte", "<", "Ēvalds", true);
        row("Ēvalds", "<", "F", true);
        row("Ūdris", ">", "U", true);
        row("Ūdris", "<", "v", true);
    }

    void latvianComparison()
    {
        QFETCH(QString, stored);
        QFETCH(QString, op);
        QFETCH(QString, typed);
        QFETCH(bool, holds);
        QSqlQuery insert(m_check);
        insert.prepare("INSERT INTO personas (persona_id, uzvards) VALUES (100, ?)");
        insert.addBindValue(stored);
        QVERIFY2(insert.exec(), qPrintable(insert.lastError().text()));
        auto t = readers();
        t->open();
        // The key in the condition leaves only the reader just inserted, so the count is 1 when
        // the comparison holds and 0 when it does not, whatever the fixture's readers are called.
        t->setFilter(QStringLiteral("persona_id = 100 AND uzvards %1 '%2'").arg(op, typed));
        t->setFiltered(true);
        QCOMPARE(t->recordCount() == 1, holds);
    }

    void badFiltersAreRefused_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::newRow("unclosed quote") << "uzvards = 'abc";
        QTest::newRow("unknown field") << "nav_lauka = 'a'";
        QTest::newRow("trailing SQL") << "uzvards = 'a' ; DROP TABLE personas";
        QTest::newRow("bare word value") << "uzvards = abc";
        QTest::newRow("text in number field") << "persona_id = 'abc'";
        QTest::newRow("subquery") << "persona_id = (SELECT 1)";
    }

    void badFiltersAreRefused()
    {
        QFETCH(QString, filter);
        auto t = readers();
        t->open();
        // A good filter is in force first, so that the refusal can be shown to change nothing: its
        // text stays, and the count is still the one reader it finds. The last check shows that
        // the statement after the semicolon was not run.
        t->setFilter("uzvards = 'Zariņa'");
        t->setFiltered(true);
        QVERIFY_THROWS_EXCEPTION(Error, t->setFilter(filter));
        QCOMPARE(t->filter(), QStringLiteral("uzvards = 'Zariņa'"));
        QCOMPARE(t->recordCount(), 1);
        QCOMPARE(m_backend->value("SELECT count(*) FROM personas").toInt(), 6);
    }

    // Looked up by key through the other dataset's cache, or read with each
    // row by the row's own statement: the same texts either way.
    void lookupFields_data()
    {
        QTest::addColumn<bool>("withRows");
        QTest::newRow("looked up") << false;
        QTest::newRow("read with the rows") << true;
    }

    void lookupFields()
    {
        QFETCH(bool, withRows);
        auto list = authorList();
        list->addField("AUTORS_ID", FieldType::Integer);
        list->addField("Expr1001", FieldType::String, 255);
        list->open();
        auto t = books();
        // The field Autors is 20 characters wide and shows Expr1001 of the author whose AUTORS_ID
        // equals the book's autors_fk. It belongs to no column of gramatas; only when it is read
        // with the rows does it get a column number of its own, which the next check tells apart.
        t->addLookupField("Autors", 20, "autors_fk", list.get(), "AUTORS_ID", "Expr1001").setReadWithRows(withRows);
        t->open();
        QCOMPARE(t->fieldByName("Autors")->column() >= 0, withRows);
        const auto autorsOf = [&](int key) {
            QVERIFY(t->locate("gramata_id", key));
        };
        // Four books for four cases: book 1 has an ordinary author, book 6 one whose joined name
        // is too long, book 13 names a missing author and shows an empty text, and book 10 has no
        // author, so the field is null.
        autorsOf(1); // author 2
        QCOMPARE(t->fieldByName("Autors")->asString(), QStringLiteral("OzoliņaAnna"));
        autorsOf(6); // author 7: 26 characters, cut to 20
        QCOMPARE(t->fieldByName("Autors")->asString(), QStringLiteral("Jaunzemīte-KalniņaKr"));
        autorsOf(13); // author 99 does not exist
        QCOMPARE(t->fieldByName("Autors")->asString(), QString());
        autorsOf(10); // no author at all
        QVERIFY(t->fieldByName("Autors")->isNull());

        // choosing a text sets the key
        t->fieldByName("Autors")->setValue("BērziņšJānis");
        // Works backwards: the chosen text is looked up in the author list and its key goes into
        // autors_fk. Only that key is stored, as the plain SQL check shows, and the text is then
        // derived from it again.
        QCOMPARE(t->fieldByName("autors_fk")->value().toInt(), 1);
        t->post();
        QCOMPARE(m_backend->value("SELECT autors_fk FROM gramatas WHERE gramata_id = 10").toInt(), 1);
        QCOMPARE(t->fieldByName("Autors")->asString(), QStringLiteral("BērziņšJānis"));

        // a new record is stored with its own columns only
        t->append();
        // The looked-up text must stay out of the INSERT in both ways of reading, since gramatas
        // has no such column. After the post it has to appear all the same, derived from the key 2
        // that was set.
        t->fieldByName("gramata_id")->setValue(500);
        t->fieldByName("nosaukums")->setValue("Jauna");
        t->fieldByName("autors_fk")->setValue(2);
        t->fieldByName("irUzvietas")->setValue(true);
        t->post();
        QCOMPARE(t->fieldByName("Autors")->asString(), QStringLiteral("OzoliņaAnna"));

        // the looked-up rows' change is read with the rows
        QSqlQuery q(m_check);
        // The books themselves do not change here, only the authors, and by another connection.
        // The notice for autori must therefore also reach a table that merely shows author names:
        // first the current record, book 500, and then book 1 when it is located.
        QVERIFY(q.exec("UPDATE autori SET vards = 'Inese' WHERE autors_id = 2"));
        m_db->noteWrite("autori", nullptr, true, {"vards"});
        QTRY_COMPARE(t->fieldByName("Autors")->asString(), QStringLiteral("OzoliņaInese"));
        QVERIFY(t->locate("gramata_id", 1));
        QCOMPARE(t->fieldByName("Autors")->asString(), QStringLiteral("OzoliņaInese"));
    }

    // Rows nobody shows are read only when asked for: the same answers, read later.
    void detailFollowsMaster_data()
    {
        QTest::addColumn<bool>("unseen");
        QTest::newRow("shown") << false;
        QTest::newRow("shown by nobody") << true;
    }

    // The detail shows the books whose autors_fk equals the master's current autors_id and follows
    // when the master moves. Author 5 has no surname but does have books, so the link must rest on
    // the key alone. With setShownBy given false, the reading is put off, yet each question must
    // get the same answer.
    void detailFollowsMaster()
    {
        QFETCH(bool, unseen);
        auto master = authors();
        master->open();
        DataSource source(master.get());
        auto detail = books();
        QObject nobody;
        if (unseen)
            detail->setShownBy(&nobody, false);
        detail->setMasterSource(&source, "autors_id", "autors_fk");
        detail->open();
        const auto expectedFor = [&](int author) {
            return m_backend->value(QStringLiteral("SELECT count(*) FROM gramatas WHERE autors_fk = %1").arg(author)).toInt();
        };
        QCOMPARE(detail->recordCount(), expectedFor(1));
        master->next();
        QCOMPARE(detail->recordCount(), expectedFor(2));
        for (detail->first(); !detail->eof(); detail->next())
            QCOMPARE(detail->fieldByName("autors_fk")->value().toInt(), 2);
        QVERIFY(master->locate("autors_id", 5));
        QCOMPARE(detail->recordCount(), expectedFor(5));

        // a new detail record belongs to the current master
        detail->append();
        // The link value is filled in by append, so a book added under an author belongs to that
        // author without the user choosing one.
        QCOMPARE(detail->fieldByName("autors_fk")->value().toInt(), 5);
        detail->cancel();

        // opened unseen, the first row is read when first asked for
        auto list = authors();
        if (unseen)
            list->setShownBy(&nobody, false);
        list->open();
        // Tells the two ways of reading apart. The author with key 0 is inserted after open but
        // before the first question: a shown list has read its first row already and says 1, an
        // unseen one reads only now and says 0.
        QSqlQuery q(m_check);
        QVERIFY(q.exec("INSERT INTO autori (autors_id, uzvards, vards) VALUES (0, 'Pirmais', 'Autors')"));
        QVERIFY(!list->eof());
        QCOMPARE(list->fieldByName("autors_id")->value().toInt(), unseen ? 0 : 1);
    }

    // A query follows a master as a table does. Read again after another
    // desk deleted its current row, it stands on the row now in that place,
    // or on the last one when the last went.
    void queryDetailFollowsMasterAndLosesItsRow()
    {
        // The same link as for a table, but over a Query, which needs its key field named to
        // recognise its row after reading again. The books of author 1 begin with 7, those of
        // author 2 with 1, 8 and 15, since the author is i % 7 + 1.
        auto master = authors();
        master->open();
        DataSource source(master.get());
        Query detail(m_db.get());
        detail.setObjectName("qGramatas");
        detail.setSql({"SELECT GRAMATA_ID, NOSAUKUMS, AUTORS_FK FROM GRAMATAS"});
        detail.setKeyField("GRAMATA_ID");
        detail.setMasterSource(&source, "autors_id", "autors_fk");
        detail.open();
        const auto current = [&] { return detail.fieldByName("gramata_id")->value().toInt(); };
        QCOMPARE(current(), 7); // author 1
        QVERIFY(master->locate("autors_id", 2));
        const int books = m_backend->value("SELECT count(*) FROM gramatas WHERE autors_fk = 2").toInt();
        QCOMPARE(detail.recordCount(), books);
        detail.moveTo(1);
        QCOMPARE(current(), 8);
        // Book 8 stood in row 1; once it is gone, row 1 holds book 15 and the cursor shows that
        // one. The last book is then deleted as well: books - 2 rows are left, so the cursor has
        // to fall back to row books - 3.
        m_backend->exec("DELETE FROM gramatas WHERE gramata_id = 8");
        detail.refresh();
        QCOMPARE(current(), 15);
        QCOMPARE(detail.recordCount(), books - 1);
        detail.last();
        const int last = current();
        m_backend->exec(QStringLiteral("DELETE FROM gramatas WHERE gramata_id = %1").arg(last));
        detail.refresh();
        QVERIFY(current() < last);
        QCOMPARE(detail.recNo(), books - 3);
        // a row given to another master leaves as a deleted one does
        detail.first();
        const int moved = current();
        // The book still exists but no longer belongs to author 2. For this detail it is as good
        // as deleted: the cursor stays in row 0, on another book, and the count goes down once
        // more to books - 3.
        m_backend->exec(QStringLiteral("UPDATE gramatas SET autors_fk = 3 WHERE gramata_id = %1").arg(moved));
        detail.refresh();
        QVERIFY(current() != moved);
        QCOMPARE(detail.recNo(), 0);
        QCOMPARE(detail.recordCount(), books - 3);
        QCOMPARE(detail.fieldByName("autors_fk")->value().toInt(), 2);
    }

    // The source passes on the state of its dataset: Inactive to Browse on open, Browse to Edit
    // when a value is set, and Edit to Browse on cancel. That makes exactly three signals; a
    // fourth would mean that a change was reported twice.
    void dataSourceReportsState()
    {
        auto t = authors();
        DataSource source(t.get());
        QSignalSpy states(&source, &DataSource::stateChange);
        QCOMPARE(source.state(), State::Inactive);
        t->open();
        QCOMPARE(source.state(), State::Browse);
        t->fieldByName("vards")->setValue("x");
        QCOMPARE(source.state(), State::Edit);
        t->cancel();
        QCOMPARE(states.count(), 3);
    }

    // Wrong names are reported by open, not earlier, since a dataset can be set up before its
    // table is looked at. A query that fails to open must not count as active. Moving, reading or
    // appending on a closed dataset throws, and so does appending to a query's result.
    void errors()
    {
        Table missing(m_db.get());
        missing.setTableName("nav_tabulas");
        QVERIFY_THROWS_EXCEPTION(Error, missing.open());

        Table badColumn(m_db.get());
        badColumn.setTableName("autori");
        badColumn.addField("nav_lauka", FieldType::String, 10);
        QVERIFY_THROWS_EXCEPTION(Error, badColumn.open());

        Query badQuery(m_db.get());
        badQuery.setSql({"SELECT nav_lauka FROM autori"});
        QVERIFY_THROWS_EXCEPTION(Error, badQuery.open());
        QVERIFY(!badQuery.isActive());

        auto closed = authors();
        QVERIFY_THROWS_EXCEPTION(Error, closed->first());
        QVERIFY_THROWS_EXCEPTION(Error, closed->field(0)->value());
        QVERIFY_THROWS_EXCEPTION(Error, closed->append());

        auto list = authorList();
        list->open();
        QVERIFY_THROWS_EXCEPTION(Error, list->append()); // a query result is read-only
    }

    void hostileTextRoundTrips()
    {
        // Quotes, wildcards, SQL, backslashes, control characters, right-to-left script, emoji and
        // a combining sequence, each within the field's 50 characters; the last one fills them
        // exactly with two-byte letters. Each is stored through the engine and read back with
        // plain SQL, so a fault that storing and reading shared would still show.
        const QStringList texts = {
            "O'Brien-Ūdris", "\"pēdiņas\"", "100% _x_", "'; DROP TABLE autori; --", "a\\b", "\t\r\n",
            QString::fromUtf8("עִבְרִית"), QString::fromUtf8("😀👍🏽"), QString::fromUtf8("e\u0301\u0327"), QString(50, u'ž'),
        };
        auto t = authors();
        t->open();
        int key = 100;
        for (const QString &text : texts) {
            t->append();
            t->field(0)->setValue(++key);
            t->fieldByName("uzvards")->setValue(text);
            t->post();
            QSqlQuery q(m_check);
            q.prepare("SELECT uzvards FROM autori WHERE autors_id = ?");
            q.addBindValue(key);
            // Normalization form C joins a letter with its marks where Unicode has a joined
            // character. The search is given the text as it was typed, so the engine must bring it
            // to the same form before comparing.
            QVERIFY(q.exec() && q.next());
            // stored composed, found by either form
            QCOMPARE(q.value(0).toString(), text.normalized(QString::NormalizationForm_C));
            QVERIFY(t->locate("uzvards", text));
            QCOMPARE(t->field(0)->value().toInt(), key);
        }
        // Both values are refused while they are being set, before any post: a NUL character and a
        // text far over the width. The appended record is still open when the test ends and goes
        // with its table.
        t->append();
        QVERIFY_THROWS_EXCEPTION(Error, t->fieldByName("uzvards")->setValue(QString("a") + QChar(0)));
        QVERIFY_THROWS_EXCEPTION(Error, t->fieldByName("uzvards")->setValue(QString(10000, u'x')));
    }

    // `+` adds or joins by the columns' declared types, the same on both back ends.
    void plusFollowsDeclaredTypes_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("expected");
        // Worked from book 1, which is from 1901 and has author 2: the year plus 1 is 1902, and
        // the key plus the author is 1 + 2 = 3. As soon as one side is text the two are joined, so
        // "Grāmata 1" and 1901 give "Grāmata 11901".
        QTest::newRow("smallint plus number adds") << "SELECT IZDOSANAS_DAT+1 FROM GRAMATAS WHERE GRAMATA_ID=1" << "1902";
        QTest::newRow("integer plus integer adds") << "SELECT GRAMATA_ID+AUTORS_FK FROM GRAMATAS WHERE GRAMATA_ID=1" << "3";
        QTest::newRow("text plus text joins") << "SELECT NOSAUKUMS+'!' FROM GRAMATAS WHERE GRAMATA_ID=1" << "Grāmata 1!";
        QTest::newRow("text plus smallint joins") << "SELECT NOSAUKUMS+IZDOSANAS_DAT FROM GRAMATAS WHERE GRAMATA_ID=1"
                                                  << "Grāmata 11901";
    }

    void plusFollowsDeclaredTypes()
    {
        QFETCH(QString, sql);
        QFETCH(QString, expected);
        Query q(m_db.get());
        q.setSql({sql});
        q.open();
        QCOMPARE(q.field(0)->asString(), expected);
    }

    // Unaliased names in lower case on both back ends, as PostgreSQL folds
    // them; names written in double quotes keep their case.
    void columnNamesAreTheSameOnBothBackEnds_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("columns as written in capitals")
            << "SELECT AUTORS_ID, Uzvards FROM AUTORI" << QStringList{"autors_id", "uzvards"};
        QTest::newRow("qualified column") << "SELECT a.AUTORS_ID FROM AUTORI a" << QStringList{"autors_id"};
        QTest::newRow("star keeps no declared case")
            << "SELECT * FROM GRAMATAS"
            << QStringList{"gramata_id", "nosaukums", "izdosanas_dat", "autors_fk", "iruzvietas"};
        QTest::newRow("aliases, plain and quoted")
            << "SELECT AUTORS_ID AS Kods, UZVARDS AS \"Uzvārds\" FROM AUTORI" << QStringList{"kods", "Uzvārds"};
        QTest::newRow("expression named by position")
            << "SELECT AUTORS_ID, UZVARDS+VARDS FROM AUTORI" << QStringList{"autors_id", "Expr1001"};
        // An empty statement stands for a Table opened without any declared field, which has to
        // find its columns itself. The flag created as irUzvietas must then appear in small
        // letters, as with the star above.
        QTest::newRow("table without declared fields")
            << QString() << QStringList{"gramata_id", "nosaukums", "izdosanas_dat", "autors_fk", "iruzvietas"};
    }

    void columnNamesAreTheSameOnBothBackEnds()
    {
        QFETCH(QString, sql);
        QFETCH(QStringList, names);
        std::unique_ptr<Dataset> d;
        if (sql.isEmpty()) {
            auto t = std::make_unique<Table>(m_db.get());
            t->setTableName("GRAMATAS");
            d = std::move(t);
        } else {
            auto q = std::make_unique<Query>(m_db.get());
            q->setSql({sql});
            d = std::move(q);
        }
        // Both kinds are handled through the common base class from here on. The names are read
        // after open, since these datasets declare no fields and learn of them only from the
        // result.
        d->open();
        QStringList got;
        for (const Field *f : d->fields())
            got << f->name();
        QCOMPARE(got, names);
    }

    void unopenableRegistrySaysWhyInLatvian_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason");
        QTest::newRow("text file") << "sqlite" << QByteArray("Lasītāju saraksts\n1;Kalniņš\n") << "nav datubāze";
        // The first sixteen bytes are those of a real SQLite file, the terminating zero included,
        // and only what follows is rubbish. This gets past a check that looks at the beginning
        // alone, whereas the text file above fails it at once.
        QTest::newRow("damaged header") << "sqlite" << QByteArray("SQLite format 3").append('\0').append(4000, 'x')
                                        << "nav datubāze";
        QTest::newRow("server database that does not exist") << "postgresql" << QByteArray() << "nav šādas datubāzes";
    }

    // The reason comes in Latvian first; the driver's own words may follow.
    void unopenableRegistrySaysWhyInLatvian()
    {
        QFETCH(QString, backend);
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        if (backend == u"postgresql" && !m_backend->isPostgres())
            QSKIP("needs a server");
        QTemporaryDir dir;
        const QString file = dir.filePath("tovrel.sqlite");
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        const QString config = dir.filePath("engine.ini");
        QFile ini(config);
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(backend == u"sqlite" ? "[Bojats]\ndriver=sqlite\npath=" + file.toUtf8() + "\n"
                                       : QByteArray("[Bojats]\ndriver=postgresql\ndbname=nav_tadas_datubazes\n"));
        ini.close();
        // The engine finds its configuration through this variable, which belongs to the whole
        // process. It is kept here and put back right after the attempt, whether open threw or
        // not, so that later connections use the suite's own file again.
        const QByteArray saved = qgetenv("BIBLIOTEKA_ENGINE_CONFIG");
        qputenv("BIBLIOTEKA_ENGINE_CONFIG", config.toUtf8());
        QString message;
        try {
            Database db("Bojats", "dbBojats");
            db.open();
        } catch (const Error &e) {
            message = e.message();
        }
        qputenv("BIBLIOTEKA_ENGINE_CONFIG", saved);
        // Only the first two lines are searched: the reason and the alias have to stand there,
        // ahead of whatever the driver adds below. If open did not throw, the message would be
        // empty and both checks would fail.
        const QString latvian = message.section(u'\n', 0, 1);
        QVERIFY2(latvian.contains(reason), qPrintable(message));
        QVERIFY2(latvian.contains("Bojats"), qPrintable(message));
    }

    void storageFailuresInLatvian_data()
    {
        QTest::addColumn<int>("backend");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("systemError");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        const int sqlite = int(Backend::SQLite), server = int(Backend::PostgreSQL);
        const QString full = "Diskā nav vietas: izmaiņas nav saglabātas. Atbrīvojiet vietu diskā un mēģiniet vēlreiz.";
        const QString readOnly = "Reģistrs atrodas vietā, kur nevar rakstīt (tikai lasāms datu nesējs vai nav tiesību): "
                                 "izmaiņas nav saglabātas.";
        QTest::newRow("file: disk full") << sqlite << "13" << "database or disk is full" << 0 << int(Error::Kind::DiskFull) << full;
        QTest::newRow("file: read-only") << sqlite << "8" << "attempt to write a readonly database" << 0
                                         << int(Error::Kind::ReadOnly) << readOnly;
        // SQLite's extended codes carry the primary code in their lowest byte: 1032 = 4 * 256 + 8
        // is still "read-only", and 778 = 3 * 256 + 10 is still an I/O error. The engine must
        // recognise these as well as the short codes.
        QTest::newRow("file: read-only, moved (extended code)") << sqlite << "1032" << "attempt to write a readonly database"
                                                                 << 0 << int(Error::Kind::ReadOnly) << readOnly;
        QTest::newRow("file: cannot open") << sqlite << "14" << "unable to open database file" << ENOENT
                                           << int(Error::Kind::Other) << "Reģistra failu nevar atvērt";
        // The same code 14 as in the row above, but with EROFS behind it instead of ENOENT: the
        // system's error turns "cannot open" into "read-only". In the same way ENOSPC turns an I/O
        // error into "disk full" below.
        QTest::newRow("file: cannot open on a read-only medium") << sqlite << "14" << "unable to open database file" << EROFS
                                                                  << int(Error::Kind::ReadOnly) << readOnly;
        QTest::newRow("file: I/O error") << sqlite << "10" << "disk I/O error" << EIO << int(Error::Kind::Other)
                                         << "Diska kļūda, lasot vai rakstot reģistru: izmaiņas nav saglabātas.";
        QTest::newRow("file: write error of a full disk") << sqlite << "778" << "disk I/O error" << ENOSPC
                                                           << int(Error::Kind::DiskFull) << full;
        QTest::newRow("server: disk full")
            << server << "53100" << "could not extend file \"base/16384/16385\": No space left on device" << 0
            << int(Error::Kind::DiskFull) << "Datubāzes servera diskā nav vietas: izmaiņas nav saglabātas.";
        QTest::newRow("server: read-only transaction") << server << "25006" << "cannot execute INSERT in a read-only transaction"
                                                       << 0 << int(Error::Kind::ReadOnly)
                                                       << "Datubāzes serveris pašlaik atļauj tikai lasīt";
        QTest::newRow("server: shut down") << server << "57P01" << "terminating connection due to administrator command" << 0
                                           << int(Error::Kind::LostConnection) << "Savienojums ar datubāzes serveri ir pārtraukts.";
        QTest::newRow("server: connection failure") << server << "08006" << "server closed the connection unexpectedly" << 0
                                                    << int(Error::Kind::LostConnection)
                                                    << "Savienojums ar datubāzes serveri ir pārtraukts.";
    }

    // The back end's code (and the system's error behind an I/O failure)
    // decides the Latvian message; its English stays in the details.
    void storageFailuresInLatvian()
    {
        QFETCH(int, backend);
        QFETCH(QString, code);
        QFETCH(QString, text);
        QFETCH(int, systemError);
        QFETCH(int, kind);
        QFETCH(QString, message);
        // Builds the error directly from a code and a text, so conditions that are hard to bring
        // about, such as a failing disk, can be checked on either back end without a connection.
        // Only the start of the message is compared, as some expected texts are just its
        // beginning.
        const Error e = backendFailure(Backend(backend), code, text, systemError);
        QCOMPARE(int(e.kind()), kind);
        QVERIFY2(e.message().startsWith(message), qPrintable(e.message()));
        QCOMPARE(e.details(), text);
    }

    void storageRefusedForReal_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QString>("limit");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("english");
        QTest::newRow("file over its page limit") << "sqlite" << "PRAGMA max_page_count = 4" << int(Error::Kind::DiskFull)
                                                  << "database or disk is full";
        QTest::newRow("file taking no writes") << "sqlite" << "PRAGMA query_only = ON" << int(Error::Kind::ReadOnly) << "readonly";
        QTest::newRow("server in read-only mode") << "postgresql" << "SET default_transaction_read_only = on"
                                                  << int(Error::Kind::ReadOnly) << "read-only transaction";
    }

    // The same, from the back end itself: a statement that meets a full
    // file or a registry that takes no writes.
    void storageRefusedForReal()
    {
        QFETCH(QString, backend);
        QFETCH(QString, limit);
        QFETCH(int, kind);
        QFETCH(QString, english);
        // Each row belongs to one back end and is skipped on the other. The comparison of two
        // truths covers both directions: a server row without a server and a file row with one.
        if ((backend == u"postgresql") != m_backend->isPostgres())
            QSKIP("another back end's case");
        // a file of its own on SQLite: its limits are the connection's
        QTemporaryDir dir;
        const QString config = dir.filePath("engine.ini");
        QFile ini(config);
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[Tovrel]\ndriver=sqlite\npath=" + dir.filePath("mazs.sqlite").toUtf8() + "\n");
        ini.close();
        const QByteArray saved = qgetenv("BIBLIOTEKA_ENGINE_CONFIG");
        // Only the file case points to a configuration of its own, which is read when the Database
        // is opened; the variable can be put back right after that. On a server the suite's own
        // configuration serves.
        if (!m_backend->isPostgres())
            qputenv("BIBLIOTEKA_ENGINE_CONFIG", config.toUtf8());
        Database db("Tovrel", "dbIerobezots");
        db.open();
        qputenv("BIBLIOTEKA_ENGINE_CONFIG", saved);
        // The table has to be created before the limit is set, since a registry that takes no
        // writes would refuse the CREATE too. The 100000 characters inserted next are far more
        // than four pages of SQLite's usual 4096 bytes can hold.
        db.executeScript({"CREATE TABLE ierobezots (x TEXT)", limit});
        try {
            db.execute("INSERT INTO ierobezots VALUES (?)", {QString(100000, u'x')});
            QFAIL("stored");
        } catch (const Error &e) {
            QCOMPARE(int(e.kind()), kind);
            QVERIFY2(e.details().contains(english), qPrintable(e.details()));
            // The driver's English belongs to the details only; a message that contained it would
            // show it to the reader at the desk.
            QVERIFY2(!e.message().contains(e.details()), qPrintable(e.message()));
        }
        // The server's table outlives this connection, so it is removed here, and writing has to
        // be allowed again before that. The SQLite file needs nothing of the kind: it goes with
        // its temporary directory.
        if (m_backend->isPostgres())
            db.executeScript({"SET default_transaction_read_only = off", "DROP TABLE ierobezots"});
    }

    // Written by another tool in the hour that Riga's clocks skip in spring
    // (and in the one they repeat in autumn): read and written as the clock
    // showed it, without a local time that could lose it.
    void timestampsKeepTheSkippedHour()
    {
        // Sets the zone for the whole process; tzset makes the C library take the new value. In
        // Riga the clocks went from 03:00 to 04:00 on 31 March 2024, so 03:30 did not exist that
        // day, and on 27 October the hour from 03:00 came twice. A conversion through local time
        // could shift the first and mistake the second.
        const QByteArray zone = qgetenv("TZ");
        qputenv("TZ", "Europe/Riga");
        tzset();
        m_backend->exec("INSERT INTO uzskaite (persona_fk, gramata_fk, izdosanas_dat, nodosanas_dat) "
                        "VALUES (1, 1, '2024-03-31 03:30:00', '2024-10-27 03:30:00.250')");
        Table loans(m_db.get());
        loans.setTableName("uzskaite");
        loans.addField("persona_fk", FieldType::Integer);
        loans.addField("gramata_fk", FieldType::Integer);
        loans.addField("izdosanas_dat", FieldType::DateTime);
        loans.addField("nodosanas_dat", FieldType::DateTime);
        loans.open();
        QCOMPARE(loans.fieldByName("izdosanas_dat")->asString(), QStringLiteral("31.03.2024 03:30"));
        QCOMPARE(loans.fieldByName("nodosanas_dat")->value().toDateTime().toString("yyyy-MM-dd HH:mm:ss.zzz"),
                 QStringLiteral("2024-10-27 03:30:00.250"));
        // Writes another time within the skipped hour, so the way from typed text to the database
        // is tested as well as the way back. The milliseconds of the other column were checked
        // above, as reading must not cut them off.
        loans.fieldByName("izdosanas_dat")->setValue("31.03.2024 03:45");
        loans.post();
        // The server formats the value itself, so no conversion on the client can hide a shift.
        // SQLite hands over the column as it is kept, possibly with a fraction after the seconds,
        // and therefore only the beginning is compared.
        const QString stored = m_backend->isPostgres()
                                   ? "SELECT to_char(izdosanas_dat, 'YYYY-MM-DD HH24:MI:SS') FROM uzskaite"
                                   : "SELECT izdosanas_dat FROM uzskaite";
        QVERIFY2(m_backend->value(stored).toString().startsWith("2024-03-31 03:45:00"),
                 qPrintable(m_backend->value(stored).toString()));
        loans.refresh();
        QCOMPARE(loans.fieldByName("izdosanas_dat")->asString(), QStringLiteral("31.03.2024 03:45"));

        // A query has no declared DateTime field to go by, so the value takes another way to its
        // text. Only the clock time is looked for, not the whole format.
        Query q(m_db.get());
        q.setSql({"SELECT IZDOSANAS_DAT FROM UZSKAITE"});
        q.open();
        QVERIFY2(q.field(0)->asString().contains("03:45"), qPrintable(q.field(0)->asString()));
        // A variable that was not set must be removed rather than set to an empty text, which the
        // C library would read as UTC. The second tzset is needed for the old zone to take effect
        // in the tests that follow.
        if (zone.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", zone);
        tzset();
    }

    void aliasConfiguration()
    {
        if (m_backend->isPostgres())
            QSKIP("the configuration file is the same on both back ends");
        QTemporaryDir dir;
        const QString config = dir.filePath("engine.ini");
        const QByteArray saved = qgetenv("BIBLIOTEKA_ENGINE_CONFIG");
        qputenv("BIBLIOTEKA_ENGINE_CONFIG", config.toUtf8());
        // Opening with WriteOnly empties the file first, so each call leaves exactly one
        // configuration. The QFile closes when the lambda returns, and the text is on disk before
        // the next Database reads it.
        const auto write = [&](const QByteArray &text) {
            QFile f(config);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(text);
        };
        // A configuration with a password is refused as a whole, before any connection matters,
        // and the message must not repeat the password, since messages are shown to people.
        write("[Tovrel]\ndriver=postgresql\nhost=localhost\npassword=slepens\n");
        try {
            Database db("Tovrel", "dbTovrel");
            db.open();
            QFAIL("a password in the file was accepted");
        } catch (const Error &e) {
            QVERIFY(!e.message().contains("slepens"));
        }
        write("[Tovrel]\ndriver=oracle\n");
        QVERIFY_THROWS_EXCEPTION(Error, Database("Tovrel", "dbTovrel").open());
        // No directory can be made under /proc, so the file can neither be found nor created, and
        // open has to throw rather than carry on without a registry.
        write("[Tovrel]\ndriver=sqlite\npath=/proc/nevar/but/datubaze.sqlite\n");
        QVERIFY_THROWS_EXCEPTION(Error, Database("Tovrel", "dbTovrel").open());
        write(QByteArray("[Tovrel]\ndriver=sqlite\npath=") + dir.filePath("cits.sqlite").toUtf8() + "\n");
        {
            // A missing file in an existing directory is no error: it is created, and createdNow
            // tells the program so. The block closes the connection before the variable is put
            // back and the directory is deleted.
            Database db("Tovrel", "dbTovrel");
            db.open();
            QVERIFY(db.createdNow());
            QVERIFY(db.description().contains("cits.sqlite"));
        }
        qputenv("BIBLIOTEKA_ENGINE_CONFIG", saved);
    }
};

QTEST_GUILESS_MAIN(TestEngine)
#include "tst_engine.moc"
