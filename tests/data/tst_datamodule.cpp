/*
 * Tests the data module behind the program's windows and the upgrading of older registries, on
 * SQLite or PostgreSQL. The backend and a separate checking connection last for the whole run,
 * while init() refills the tables and builds the global DM anew for each test. The first tests
 * work through DM: its datasets, lookups, new codes and stored changes. The upgrade tests delete
 * DM, rebuild the tables as an older version had them, upgrade, and compare the rows as text
 * before and after. They must leave the registry at the current version, because the tests that
 * follow share it.
 */
#include "data/bin.h"
#include "data/datumodulis.h"
#include "data/loans.h"
#include "data/schema.h"
#include "engine/engine.h"
#include "tests/support/registry.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace engine;

class TestDataModule : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::TestBackend> m_backend;
    // A connection apart from DM's, so it sees what was really stored and still works while DM is
    // deleted. It has to be let go before the backend.
    QSqlDatabase m_check;



    // Names come in the order of the fields, so comparing them also checks that order.
    static QStringList fieldNames(const Dataset *d)
    {
        QStringList out;
        for (const Field *f : d->fields())
            out << f->name();
        return out;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_backend = testsupport::startRegistry();
        if (!m_backend)
            return;
        m_check = m_backend->checkConnection();
    }

    // The rows have to be in place before DM is made, because its constructor already opens most
    // of the datasets.
    void init()
    {
        for (const QString &sql : testsupport::emptyingStatements())
            m_backend->exec(sql);
        fill(*m_backend);
        DM = new TDM;
    }

    // Author 41 leaves a gap, so the next code shows whether it follows the largest. Book 4 names
    // author 77, who does not exist. The values go in by position and the function is used on both
    // the first version's tables and the current ones, so these columns must fit both.
    static void fill(testsupport::TestBackend &backend)
    {
        backend.exec(QStringLiteral("INSERT INTO autori VALUES (1, 'Bērziņš', 'Jānis'), (2, 'Ozoliņa', 'Anna'), "
                            "(41, 'Jaunzemīte-Kalniņa', 'Kristīne Elizabete')"));
        backend.exec(QStringLiteral("INSERT INTO gramatas VALUES (1, 'Dzejoļi', 1990, 1, TRUE), (2, 'Stāsti', 2001, 2, FALSE), "
                            "(3, 'Romāns', 1975, 1, TRUE), (4, 'Bez autora', 1980, 77, TRUE)"));
        backend.exec(QStringLiteral("INSERT INTO personas VALUES (7, 'Kalniņš', 'Andris', 'Rīga', '2000')"));
    }

    // Deleting null does nothing, so a test may delete DM and leave it null. Setting it to null
    // here keeps a deleted pointer from being used in the next test.
    void cleanup()
    {
        delete DM;
        DM = nullptr;
    }

    // The handle is emptied first, so no connection of this class outlasts the backend.
    void cleanupTestCase()
    {
        m_check = QSqlDatabase();
        m_backend.reset();
    }

    void opensEveryDatasetAsDeclared()
    {
        QStringList order;
        // Qt lists children in the order they were made, so this also fixes the order in which the
        // module creates its datasets.
        for (const QObject *child : DM->children()) {
            if (qobject_cast<const Dataset *>(child))
                order << child->objectName();
        }
        QCOMPARE(order, QStringList({"tAutori", "tPersonas", "tUzskaite", "tGramatas", "qAutors", "qTemp", "qPersona",
                                     "qPanemtasGram", "tAutoriLook", "tGramLook", "tPersLook", "qGramatasFind",
                                     "tGramatasUzvietas", "qNeatdotas", "qPlaukta", "qAutoruVardi", "tGramatuSaraksts"}));
        // the lending desk's lists are read when the lending window is first shown
        const QList<Dataset *> desk = {DM->qPanemtasGram, DM->qNeatdotas, DM->qPlaukta, DM->qAutoruVardi,
                                       DM->tGramatuSaraksts};
        // Besides the five lists of the lending desk, qPersona and qGramatasFind stay closed after
        // the start too.
        for (const Dataset *closed : QList<Dataset *>{DM->qPersona, DM->qGramatasFind} + desk)
            QCOMPARE(closed->state(), State::Inactive);
        // Opens the five lists; the loop below expects all datasets to be browsing except qPersona
        // and qGramatasFind.
        DM->openDesk();
        for (const QObject *child : DM->children()) {
            const auto *d = qobject_cast<const Dataset *>(child);
            if (d && d != DM->qPersona && d != DM->qGramatasFind)
                QVERIFY2(d->state() == State::Browse, qPrintable(d->objectName()));
        }
        QCOMPARE(DM->sPanemtasGram->dataset(), DM->qPanemtasGram);

        // The last field, Autors, is not a column of the table but looked up from the authors.
        QCOMPARE(fieldNames(DM->tGramatas),
                 QStringList({"gramata_id", "nosaukums", "izdosanas_dat", "autors_fk", "irUzvietas", "Autors"}));
        // The due date and the count of renewals are columns of the table too, but this dataset
        // does not offer them.
        QCOMPARE(fieldNames(DM->tUzskaite),
                 QStringList({"persona_fk", "gramata_fk", "izdosanas_dat", "nodosanas_dat", "Persona"}));
        QCOMPARE(fieldNames(DM->tGramLook),
                 QStringList({"gramata_id", "nosaukums", "izdosanas_dat", "autors_fk", "irUzvietas", "AUTORS"}));
        // Fields are counted from 0, so this is the fifth.
        QCOMPARE(DM->tPersonas->field(4)->displayLabel(), QStringLiteral("Tālruņa nr"));
        QCOMPARE(DM->tPersonas->field(3)->displayWidth(), 30);
        QCOMPARE(DM->tGramLook->fieldByName("izdosanas_dat")->maxValue().toInt(), 2099);
        QVERIFY(DM->tGramatas->fieldByName("irUzvietas")->required());
        QCOMPARE(DM->qTemp->fieldCount(), 3);
        QCOMPARE(DM->qTemp->recordCount(), 3); // the book without an author is not joined
    }

    // The looked-up name is surname and first name run together, empty when there is no such
    // author, and cut to 20 characters. "Jaunzemīte-Kalniņa" has 18, which leaves room for "Kr" of
    // the first name.
    void authorLookups()
    {
        auto *autors = DM->tGramatas->fieldByName("Autors");
        QVERIFY(DM->tGramatas->locate("gramata_id", 2));
        QCOMPARE(autors->asString(), QStringLiteral("OzoliņaAnna")); // no separator
        QVERIFY(DM->tGramatas->locate("gramata_id", 4));
        QCOMPARE(autors->asString(), QString()); // author 77 does not exist
        // Changed past the dataset by plain SQL, so the new author shows only after refresh(); the
        // book is then located again.
        m_backend->exec(QStringLiteral("UPDATE gramatas SET autors_fk = 41 WHERE gramata_id = 2"));
        DM->tGramatas->refresh();
        QVERIFY(DM->tGramatas->locate("gramata_id", 2));
        QCOMPARE(autors->asString(), QStringLiteral("Jaunzemīte-KalniņaKr")); // cut to 20
        QCOMPARE(DM->tGramLook->fieldByName("AUTORS")->displayLabel(), QStringLiteral("Autors"));
    }

    // tGramLook shows the books of the author on which tAutori stands, so moving in one changes
    // the rows of the other.
    void bookLookFollowsTheCurrentAuthor()
    {
        // Collects the first field, the book's code, of each row now shown.
        const auto keys = [] {
            QList<int> out;
            for (int row = 0; row < DM->tGramLook->recordCount(); ++row)
                out << DM->tGramLook->rowValue(row, DM->tGramLook->field(0)).toInt();
            return out;
        };
        QVERIFY(DM->tAutori->locate("autors_id", 1));
        // Author 1 wrote books 1 and 3, the next author book 2, and the last, 41, none.
        QCOMPARE(keys(), QList<int>({1, 3}));
        DM->tAutori->next();
        QCOMPARE(keys(), QList<int>({2}));
        DM->tAutori->last();
        QCOMPARE(keys(), QList<int>());
        // A record added to the empty list takes the current author's code, 41, by itself. Its own
        // code is 5, one past the largest of all books and not of this author's.
        DM->tGramLook->append();
        QCOMPARE(DM->tGramLook->fieldByName("autors_fk")->value().toInt(), 41);
        QCOMPARE(DM->tGramLook->field(0)->value().toInt(), 5);
        DM->tGramLook->cancel();
    }

    // `before` holds SQL statements parted by semicolons and run ahead of the test; `expected` is
    // the code a new record must then get.
    void keys_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("expected");
        // The highest codes are set to 0 as well. Deleting the readers alone gives 8, as a later
        // row shows.
        QTest::newRow("new registry gives 1") << "personas" << "DELETE FROM personas;UPDATE augstakie_kodi SET kods = 0" << 1;
        QTest::newRow("largest 41 gives 42") << "autori" << QString() << 42;
        // The highest code given is kept in a table of its own, so deleting author 41 does not
        // free the number.
        QTest::newRow("deleted largest is never given again") << "autori" << "DELETE FROM autori WHERE autors_id = 41" << 42;
        QTest::newRow("every record deleted, codes go on") << "personas" << "DELETE FROM personas" << 8;
        // Code 9999 is put in by plain SQL and must still be counted, so the next one is 10000,
        // with five digits.
        QTest::newRow("past 9999 keeps counting") << "gramatas"
                                                  << "INSERT INTO gramatas VALUES (9999, 'X', 2000, 1, TRUE)" << 10000;
    }

    // Appends, cancels and appends again: the code must be the same both times, and posting must
    // store exactly one record under it.
    void keys()
    {
        QFETCH(QString, table);
        QFETCH(QString, before);
        QFETCH(int, expected);
        for (const QString &sql : before.split(u';', Qt::SkipEmptyParts))
            m_backend->exec(sql);
        // A table that is neither autori nor personas means the books.
        Table *t = table == u"autori" ? DM->tAutori : table == u"personas" ? DM->tPersonas : DM->tGramatas;
        // The statements above changed the tables past the open dataset.
        t->refresh();
        t->append();
        QCOMPARE(t->state(), State::Insert);
        QCOMPARE(t->field(0)->value().toInt(), expected);
        QVERIFY(!t->modified()); // the key is not the user's change
        // A new book starts out marked as on the premises.
        if (t == DM->tGramatas)
            QCOMPARE(t->fieldByName("irUzvietas")->value().toBool(), true);
        t->cancel(); // a cancelled record consumes nothing
        t->append();
        QCOMPARE(t->field(0)->value().toInt(), expected);
        t->post();
        QCOMPARE(m_backend->value(QStringLiteral("SELECT count(*) FROM %1 WHERE %2 = %3")
                                .arg(table, t->field(0)->name())
                                .arg(expected))
                     .toInt(),
                 1);
    }

    // With the table renamed, looking up the next code fails. append() must then throw and leave
    // the dataset as it was, with no half-made record in it.
    void failingKeyQueryLeavesNoRecord()
    {
        m_backend->exec(QStringLiteral("ALTER TABLE autori RENAME TO autori_x"));
        const int before = DM->tAutori->recordCount();
        QVERIFY_THROWS_EXCEPTION(Error, DM->tAutori->append());
        // Renamed back before the checks, so a failing one does not leave the later tests without
        // the table.
        m_backend->exec(QStringLiteral("ALTER TABLE autori_x RENAME TO autori"));
        QCOMPARE(DM->tAutori->state(), State::Browse);
        QCOMPARE(DM->tAutori->recordCount(), before);
    }

    void loansStoreAndChange()
    {
        // the loans table has no key of its own: its rows are told apart by the back end's
        DM->tUzskaite->append();
        DM->tUzskaite->fieldByName("persona_fk")->setValue(7);
        DM->tUzskaite->fieldByName("gramata_fk")->setValue(1);
        DM->tUzskaite->fieldByName("izdosanas_dat")->setValue(QDateTime(QDate(2026, 3, 1), QTime(10, 0)));
        DM->tUzskaite->post();
        // Set without a call to edit first. The second post must change the row just stored, so
        // one loan remains and it names book 3.
        DM->tUzskaite->fieldByName("gramata_fk")->setValue(3);
        DM->tUzskaite->post();
        QCOMPARE(m_backend->value("SELECT count(*) FROM uzskaite").toInt(), 1);
        QCOMPARE(m_backend->value("SELECT gramata_fk FROM uzskaite WHERE persona_fk = 7").toInt(), 3);
        // This field shows the reader's code as text.
        QCOMPARE(DM->tUzskaite->fieldByName("Persona")->asString(), QStringLiteral("7"));
        QCOMPARE(DM->tUzskaite->fieldCount(), 5);
    }

    // The test calls no refresh: posting the author must be enough for both the list of names and
    // the books' lookup to find code 42, the one after 41.
    void storedAuthorJoinsTheList()
    {
        DM->tAutori->append();
        DM->tAutori->fieldByName("uzvards")->setValue(QStringLiteral("Ūdre"));
        DM->tAutori->fieldByName("vards")->setValue(QStringLiteral("Ēva"));
        DM->tAutori->post();
        QVERIFY(DM->qAutors->locate("AUTORS_ID", 42));
        QCOMPARE(DM->qAutors->fieldByName("Expr1001")->asString(), QStringLiteral("ŪdreĒva"));
        DM->tGramatas->first();
        DM->tGramatas->fieldByName("autors_fk")->setValue(42);
        QCOMPARE(DM->tGramatas->fieldByName("Autors")->asString(), QStringLiteral("ŪdreĒva"));
        // The book's new author was needed only for the lookup and is not stored.
        DM->tGramatas->cancel();
    }

    void serverWithoutSchemaSaysWhatToDo()
    {
        if (!m_backend->isPostgres())
            QSKIP("an embedded registry makes its own schema");
        delete DM;
        DM = nullptr;
        // Renaming the four tables makes the server look like one without a schema and keeps their
        // rows.
        for (const char *table : {"autori", "personas", "gramatas", "uzskaite"})
            m_backend->exec(QStringLiteral("ALTER TABLE %1 RENAME TO x_%1").arg(QLatin1String(table)));
        // The message is kept and the tables are named back before it is checked, so a failure
        // leaves the registry whole.
        const QString message = refusal();
        for (const char *table : {"autori", "personas", "gramatas", "uzskaite"})
            m_backend->exec(QStringLiteral("ALTER TABLE x_%1 RENAME TO %1").arg(QLatin1String(table)));
        QVERIFY2(message.contains(QStringLiteral("biblioteka-admin --create-schema")), qPrintable(message));
        DM = new TDM; // for cleanup()
    }

    // Turns the test registry into one made before schema versions were
    // recorded, with a loan in it; `codePoint`: made even before the Latvian
    // order, with code point indexes on the readers.
    // A registry as the first versions made it, with the fixture's rows and
    // `loans` (each "reader, book, lent, returned").
    void makeVersion1(bool codePoint, const QString &loans = QStringLiteral(
                                          "(7, 2, '2024-03-31 03:30:00.250', NULL), "
                                          "(7, 1, '2023-01-02 10:00:00', '2023-01-20 12:00:00')"))
    {
        const Backend backend = m_backend->isPostgres() ? Backend::PostgreSQL : Backend::SQLite;
        // Drops the tables of the current version, including those that later steps add. A table
        // brought in by a new step has to be named here too, or it would still stand when the
        // upgrade comes to make it.
        for (const char *table :
             {"rezervacijas", "uzskaite", "autori", "personas", "gramatas", "iestatijumi", "shemas_versija", "augstakie_kodi",
              "autori_dzestie", "personas_dzestie", "gramatas_dzestie", "gramatu_pievienosana", "izmainu_zurnals",
              "lasitaju_pin"})
            m_backend->exec(QStringLiteral("DROP TABLE %1").arg(QLatin1String(table)));
        // These statements make the tables of the first version, without a version number; what
        // came later is added by the upgrade steps.
        for (const QString &sql : schema::statements(backend))
            m_backend->exec(sql);
        fill(*m_backend);
        m_backend->exec(QStringLiteral("INSERT INTO uzskaite (persona_fk, gramata_fk, izdosanas_dat, nodosanas_dat) "
                                       "VALUES ") + loans);
        // The two kinds of old registry differ in their indexes: plain ones on four columns of the
        // readers, or what latvianOrderStatements() makes.
        for (const char *column : {"uzvards", "vards", "adrese", "telefons"}) {
            if (codePoint)
                m_backend->exec(QStringLiteral("CREATE INDEX personas_%1 ON personas (%1)").arg(QLatin1String(column)));
        }
        if (!codePoint)
            for (const QString &sql : schema::latvianOrderStatements(backend))
                m_backend->exec(sql);
    }

    // makeVersion1(false), upgraded to `version` as that version's program did.
    void makeVersion(int version)
    {
        // Starts at version 1 and runs the real upgrade steps, so the result is what those steps
        // make and not a second description of the old tables.
        makeVersion1(false);
        QList<schema::Step> steps = schema::steps();
        // Leaves out the steps that lead beyond the version wanted: for 9, the last one kept is
        // the step to 9.
        steps.erase(std::remove_if(steps.begin(), steps.end(), [version](const schema::Step &s) { return s.to > version; }),
                    steps.end());
        Database db(QStringLiteral("Tovrel"), QStringLiteral("dbUpgrade"));
        db.open();
        schema::upgrade(db, {}, steps);
        QCOMPARE(schema::version(db), version);
    }

    // A value as text; a time in the registry's one form, whichever it was written in.
    static QString shown(const QVariant &v)
    {
        // Null gets a word of its own, so it can't be mistaken for an empty text.
        if (v.isNull())
            return QStringLiteral("null");
        // Matches a date followed by a space or a T, the hour and a colon. So
        // "2024-03-31T03:30:00" and "2024-03-31 03:30:00.000" come out the same, and so does the
        // date-and-time value a server returns.
        static const QRegularExpression time(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d[ T]\\d\\d:"));
        if (v.typeId() == QMetaType::QDateTime || time.match(v.toString()).hasMatch())
            return loans::storedText(loans::toDateTime(v));
        return v.toString();
    }

    // The rows `sql` reads, as text, sorted; the error when it fails.
    static QString sortedRows(QSqlDatabase db, const QString &sql)
    {
        QSqlQuery q(db);
        // The error is returned as if it were the rows, so a query that fails shows up as a
        // difference in the comparison.
        if (!q.exec(sql))
            return q.lastError().text();
        QStringList rows;
        while (q.next()) {
            QStringList row;
            for (int i = 0; i < q.record().count(); ++i)
                row << shown(q.value(i));
            rows << row.join(u'|');
        }
        // Without ORDER BY the order of rows is not fixed, and an upgrade may change it. Sorting
        // the texts makes two readings comparable.
        rows.sort();
        return rows.join(u';');
    }

    // Every row of every table, as text, in a fixed order.
    static QString contents(QSqlDatabase db)
    {
        QString out;
        // the columns of the first version (later ones add columns)
        for (const char *table : {"autori", "personas", "gramatas", "uzskaite"}) {
            // Loans gained columns in later versions, so the first four are named. That lets a
            // reading of version 1 be compared with one taken after the upgrade. The other three
            // tables are read in full.
            const QString columns = QLatin1String(table) == u"uzskaite"
                                        ? QStringLiteral("persona_fk, gramata_fk, izdosanas_dat, nodosanas_dat")
                                        : QStringLiteral("*");
            out += QLatin1String(table) + u':'
                   + sortedRows(db, QStringLiteral("SELECT %1 FROM %2").arg(columns, QLatin1String(table))) + u'\n';
        }
        return out;
    }

    // Asks the catalogue of whichever back end is in use; the result is 1 when the index exists
    // and 0 when it doesn't.
    int indexCount(const QString &name)
    {
        return m_backend->value((m_backend->isPostgres()
                                     ? QStringLiteral("SELECT count(*) FROM pg_indexes WHERE indexname = '%1'")
                                     : QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = '%1'"))
                                    .arg(name))
            .toInt();
    }

    // Lists the copies made before upgrades, sorted by name. The pattern is open at the end, so a
    // temporary file left behind would be listed as well.
    QStringList backups() const
    {
        return QDir(QFileInfo(m_backend->sqlitePath()).absolutePath())
            .entryList({QStringLiteral("tovrel-kopija-*")}, QDir::Files, QDir::Name);
    }

    // Earlier tests leave their copies in the same folder, and the rotation may take old ones
    // away, so new copies are found by name and not by comparing counts.
    QStringList backupsSince(const QStringList &before) const
    {
        QStringList made = backups();
        for (const QString &old : before)
            made.removeOne(old);
        return made;
    }

    // The message with which the data module refuses to start; empty when it starts.
    static QString refusal()
    {
        // The module lives only inside the try block, so one that does start is closed again at
        // once.
        try {
            TDM module;
        } catch (const Error &e) {
            return e.message();
        }
        return {};
    }

    void registryWithoutVersionIsUpgraded_data()
    {
        QTest::addColumn<bool>("codePoint");
        QTest::newRow("made before the Latvian order") << true;
        QTest::newRow("made with the Latvian order") << false;
    }

    // A registry of version 1 keeps every row: the embedded one is upgraded
    // when opened, after a backup copy beside it; a server only by the
    // administrator's command, and a workstation says so.
    void registryWithoutVersionIsUpgraded()
    {
        QFETCH(bool, codePoint);
        // DM goes first, so that its open datasets are not in use while the tables under them are
        // dropped and made again.
        delete DM;
        DM = nullptr;
        makeVersion1(codePoint);
        const QString before = contents(m_check);
        const QStringList backupsBefore = backups();
        // On a server, starting the module must refuse and change nothing: there is still no
        // version table, and the old index is there or missing as before. Then the administrator's
        // command does the upgrade.
        if (m_backend->isPostgres()) {
            const QString message = refusal();
            QVERIFY2(message.contains(QStringLiteral("«biblioteka-admin --upgrade»")), qPrintable(message));
            QCOMPARE(m_backend->value("SELECT count(*) FROM pg_tables WHERE tablename = 'shemas_versija'").toInt(), 0);
            QCOMPARE(indexCount(QStringLiteral("personas_uzvards")), codePoint ? 1 : 0);
            Database admin(QStringLiteral("Tovrel"), QStringLiteral("dbAdmin"));
            admin.open();
            QCOMPARE(schema::backupAndUpgrade(admin), QString()); // a server's backups are the administrator's
        }
        QStringList told;
        // The second argument receives the messages of the upgrade, which are counted below.
        DM = new TDM(nullptr, [&told](const QString &text) { told << text; });
        QCOMPARE(schema::version(*DM->db), schema::currentVersion());
        QVERIFY(schema::hasLatvianOrder(*DM->db));
        QCOMPARE(indexCount(QStringLiteral("personas_uzvards")), 0);
        QCOMPARE(contents(m_check), before);
        // the loan still open is due a loan period after it was lent, at the end of that day
        QCOMPARE(loans::toDateTime(m_backend->value("SELECT termins FROM uzskaite WHERE nodosanas_dat IS NULL")),
                 QDateTime(QDate(2024, 4, 30), QTime(23, 59, 59, 999)));
        // By code points a capital K comes before a small k, and "Kalniņš" would fall outside this
        // filter. In the Latvian order it is found.
        DM->tPersonas->setFilter(QStringLiteral("uzvards >= 'kal'"));
        DM->tPersonas->setFiltered(true);
        QCOMPARE(DM->tPersonas->recordCount(), 1);
        if (m_backend->isPostgres())
            return;
        // The first message is about the backup, so told[1] belongs to the first step.
        QCOMPARE(told.size(), 1 + schema::steps().size()); // the backup, then each step
        QVERIFY2(told[1].contains(QStringLiteral("latviešu alfabēta")), qPrintable(told[1]));
        const QStringList made = backupsSince(backupsBefore);
        QCOMPARE(made.size(), 1);
        const QString copy = QFileInfo(m_backend->sqlitePath()).absolutePath() + u'/' + made.first();
        // The copy's name carries the version the registry had before the upgrade.
        QVERIFY2(made.first().contains(QStringLiteral("-v1")), qPrintable(copy));
        {
            // The inner block ends the life of this handle, since removeDatabase() below needs the
            // connection out of use.
            QSqlDatabase backup = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("backup"));
            backup.setDatabaseName(copy);
            QVERIFY(backup.open());
            QCOMPARE(contents(backup), before);
            // No version table in the copy shows that it was taken before the first step.
            QVERIFY(!backup.tables().contains(QStringLiteral("shemas_versija")));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("backup"));
        // opened again: nothing more to do
        delete DM;
        told.clear();
        DM = new TDM(nullptr, [&told](const QString &text) { told << text; });
        QVERIFY(told.isEmpty());
        QCOMPARE(backups().size(), backupsBefore.size() + 1);
    }

    // Loans that break a rule are listed and stop the upgrade; nothing changes.
    void brokenLoansStopTheUpgrade()
    {
        delete DM;
        DM = nullptr;
        // Two faults at once: book 1 is out twice, and book 3 came back a day before it was lent.
        // The message must list both.
        makeVersion1(false, QStringLiteral("(7, 1, '2024-03-01 10:00:00', NULL), (7, 1, '2024-03-02 10:00:00', NULL), "
                                           "(7, 3, '2024-03-05 10:00:00', '2024-03-04 10:00:00')"));
        const QString before = contents(m_check);
        QString message;
        try {
            Database admin(QStringLiteral("Tovrel"), QStringLiteral("dbAdmin"));
            admin.open();
            schema::backupAndUpgrade(admin);
        } catch (const Error &e) {
            message = e.message();
        }
        for (const char *says : {"grāmata 1 ir izsniegta 2 reizes", "(lasītājs 7, grāmata 3) atdots agrāk", "datubāzes rīku"})
            QVERIFY2(message.contains(QString::fromUtf8(says)), qPrintable(message));
        // Nothing was repaired or dropped on the way: the rows are as they were.
        QCOMPARE(contents(m_check), before);
        QCOMPARE(m_backend->value("SELECT count(*) FROM uzskaite").toInt(), 3);
        // mended, it upgrades
        m_backend->exec(QStringLiteral("UPDATE uzskaite SET nodosanas_dat = '2024-03-02 09:00:00' WHERE izdosanas_dat < '2024-03-02'"));
        // Returned on 6 March now, the day after it was lent.
        m_backend->exec(QStringLiteral("UPDATE uzskaite SET nodosanas_dat = '2024-03-06 10:00:00' WHERE gramata_fk = 3"));
        Database admin(QStringLiteral("Tovrel"), QStringLiteral("dbAdmin"));
        admin.open();
        schema::backupAndUpgrade(admin);
        QCOMPARE(schema::version(admin), schema::currentVersion());
        // the book still out is no longer marked on the premises
        QCOMPARE(m_backend->value("SELECT irUzvietas FROM gramatas WHERE gramata_id = 1").toBool(), false);
    }

    // A registry of the version before codes were kept: the codes its loans
    // and books still name are never given again, times and texts take
    // their one form, and nothing else changes.
    void upgradeKeepsEveryCodeGiven()
    {
        delete DM;
        DM = nullptr;
        // reader 9 and book 8 were deleted after their loan came back; book 4 names author 77, long gone
        makeVersion1(false, QStringLiteral("(7, 2, '2024-03-31T03:30:00', NULL), "
                                           "(9, 8, '2023-01-02T10:00', '2023-01-20 12:00:00'), "
                                           "(7, 1, '2023-02-02 10:00:00.000', '2023-02-02T11:00:00')"));
        const QString nfc = QStringLiteral("Jaunzemīte-Kalniņa");
        // The same name with its marked letters split into letter and mark: it looks alike but is
        // a different text.
        const QString nfd = nfc.normalized(QString::NormalizationForm_D);
        m_backend->exec(QStringLiteral("UPDATE autori SET uzvards = '%1' WHERE autors_id = 41").arg(nfd));
        // The steps up to version 8. The registry is first brought there, so that the comparison
        // below covers just the steps from 9 on.
        QList<schema::Step> before = schema::steps();
        before.erase(std::remove_if(before.begin(), before.end(), [](const schema::Step &s) { return s.to >= 9; }), before.end());
        {
            // This connection closes with the block, before the administrator's opens under
            // another name.
            Database db(QStringLiteral("Tovrel"), QStringLiteral("dbUpgrade"));
            db.open();
            schema::backupAndUpgrade(db, {}, before);
        }
        // Times are levelled by shown(), so of the changes expected here only the author's surname
        // can show in this text.
        const QString was = contents(m_check);
        Database admin(QStringLiteral("Tovrel"), QStringLiteral("dbAdmin"));
        admin.open();
        schema::backupAndUpgrade(admin);
        QCOMPARE(schema::version(admin), schema::currentVersion());
        // the same rows; only the text's form is new
        QCOMPARE(contents(m_check), QString(was).replace(nfd, nfc));
        QCOMPARE(m_backend->value("SELECT uzvards FROM autori WHERE autors_id = 41").toString(), nfc);
        // SQLite keeps times as text, and contents() hides how they are written. So the stored
        // text is read directly: a space instead of T, and seconds and milliseconds filled in.
        if (!m_backend->isPostgres())
            QCOMPARE(m_backend->value("SELECT group_concat(izdosanas_dat || '/' || IFNULL(nodosanas_dat, '-'), ' ') FROM "
                                      "(SELECT * FROM uzskaite ORDER BY rowid)")
                         .toString(),
                     QStringLiteral("2024-03-31 03:30:00.000/- 2023-01-02 10:00:00.000/2023-01-20 12:00:00.000 "
                                    "2023-02-02 10:00:00.000/2023-02-02 11:00:00.000"));
        DM = new TDM;
        // The largest author is 41, but book 4 names 77, so 78 is next. The old loan names reader
        // 9 and book 8, both long deleted, so the next codes are 10 and 9.
        for (auto [table, next] : {std::pair{DM->tAutori, 78}, {DM->tPersonas, 10}, {DM->tGramatas, 9}}) {
            table->append();
            QCOMPARE(table->field(0)->value().toInt(), next);
            table->cancel();
        }
    }

    // Every column of the tables a registry of version 9 has, as text; the
    // settings' columns of that version.
    static QString everything(QSqlDatabase db)
    {
        // Each part begins with its query, so a difference shows which table it is in. The
        // settings' columns are named because later versions add more, which would make the texts
        // differ.
        QString out;
        for (const char *sql : {"SELECT * FROM autori", "SELECT * FROM personas", "SELECT * FROM gramatas",
                                "SELECT persona_fk, gramata_fk, izdosanas_dat, nodosanas_dat, termins, pagarinats FROM uzskaite",
                                "SELECT aizdevuma_dienas, pagarinajuma_dienas, pagarinajumu_skaits, aizdevumu_skaits, "
                                "atkritnes_dienas FROM iestatijumi",
                                "SELECT * FROM augstakie_kodi", "SELECT * FROM autori_dzestie",
                                "SELECT * FROM personas_dzestie", "SELECT * FROM gramatas_dzestie"})
            out += QString::fromUtf8(sql) + u':' + sortedRows(db, QString::fromUtf8(sql)) + u'\n';
        return out;
    }

    // A registry of version 9 in use: its settings, loans renewed, records in
    // the bin. The library's name and address come empty; the rest stays.
    void upgradeFromVersion9KeepsEverything()
    {
        delete DM;
        DM = nullptr;
        makeVersion(9);
        // Set to the library's own values, so that an upgrade which wrote the settings anew would
        // be noticed.
        m_backend->exec(QStringLiteral("UPDATE iestatijumi SET aizdevuma_dienas = 21, pagarinajuma_dienas = 14, "
                                       "pagarinajumu_skaits = 3, aizdevumu_skaits = 4, atkritnes_dienas = 90"));
        // renewed twice on the lending day as version 9 did: counted, the date where it was
        m_backend->exec(QStringLiteral("UPDATE uzskaite SET pagarinats = 2 WHERE nodosanas_dat IS NULL"));
        // Reader 8 is added and deleted, and book 4 deleted, so that the bin holds a reader and a
        // book.
        m_backend->exec(QStringLiteral("INSERT INTO personas VALUES (8, 'Liepa', 'Zane', 'Ogre', '4000')"));
        m_backend->exec(QStringLiteral("DELETE FROM personas WHERE persona_id = 8"));
        m_backend->exec(QStringLiteral("DELETE FROM gramatas WHERE gramata_id = 4"));
        const QString was = everything(m_check);
        // Makes sure the deleted reader really is in the text compared later; if it were missing
        // on both sides, the comparison would prove nothing.
        QVERIFY2(was.contains(QStringLiteral("|Liepa|Zane|")), qPrintable(was));

        // without copies: the ones of the tests before are enough for the rotation
        Database admin(QStringLiteral("Tovrel"), QStringLiteral("dbAdmin"));
        admin.open();
        schema::upgrade(admin);
        QCOMPARE(schema::version(admin), schema::currentVersion());
        QCOMPARE(everything(m_check), was);
        const loans::Settings s = loans::settings(admin);
        // The two settings added after version 9 start empty.
        QCOMPARE(s.libraryName, QString());
        QCOMPARE(s.libraryAddress, QString());
        QCOMPARE(s.renewalDays, 14);
        // from now on a renewal must move the date
        QVERIFY_THROWS_EXCEPTION(Error, admin.execute(QStringLiteral("UPDATE uzskaite SET pagarinats = 3 "
                                                                     "WHERE nodosanas_dat IS NULL")));
        // Book 2 was due on 30 April, 30 days after 31 March, as reckoned before the setting
        // became 21. The 14 days of renewal count from that date and not from 2 April, giving 14
        // May. It is the third renewal, which the setting of 3 just allows.
        const loans::Loan renewed = loans::renew(admin, 2, QDateTime(QDate(2024, 4, 2), QTime(9, 0)));
        QCOMPARE(renewed.due, QDateTime(QDate(2024, 5, 14), QTime(23, 59, 59, 999)));
        QCOMPARE(renewed.renewals, 3);
        DM = new TDM;
    }

    // A registry of version 10 in use keeps every row; when its books came
    // is not known, not even of one in the bin put back later, and a book
    // added afterwards by plain SQL, its five values by position, is dated.
    void upgradeFromVersion10KeepsEverything()
    {
        delete DM;
        DM = nullptr;
        makeVersion(10);
        m_backend->exec(QStringLiteral("UPDATE iestatijumi SET bibliotekas_nosaukums = 'Ozolu bibliotēka'"));
        // Deleted before the upgrade, so the book goes through it in the bin and can be put back
        // later.
        m_backend->exec(QStringLiteral("DELETE FROM gramatas WHERE gramata_id = 3"));
        const QString was = everything(m_check);

        Database admin(QStringLiteral("Tovrel"), QStringLiteral("dbAdmin"));
        admin.open();
        schema::upgrade(admin);
        QCOMPARE(schema::version(admin), schema::currentVersion());
        QCOMPARE(everything(m_check), was);
        QCOMPARE(loans::settings(admin).libraryName, QStringLiteral("Ozolu bibliotēka"));
        const QString dates = QStringLiteral("SELECT gramata_fk, pievienota FROM gramatu_pievienosana");
        // A book still in the registry has no row here at all, while the one in the bin has a row
        // with an empty date. Both mean that the day is not known.
        QCOMPARE(sortedRows(m_check, dates), QStringLiteral("3|null"));
        // putBack() takes the number of the entry in the bin, not the book's code, so that is
        // looked up first.
        bin::putBack(
            admin, QStringLiteral("gramatas"),
            admin.scalar(QStringLiteral("SELECT dzests_id FROM gramatas_dzestie WHERE gramata_id = 3")).toLongLong());
        // Putting the book back must not date it as if it were new.
        QCOMPARE(sortedRows(m_check, dates), QStringLiteral("3|null"));
        m_backend->exec(QStringLiteral("INSERT INTO gramatas VALUES (9, 'Jauna', 2025, 1, TRUE)"));
        const QDateTime added = loans::toDateTime(
            m_backend->value("SELECT pievienota FROM gramatu_pievienosana WHERE gramata_fk = 9"));
        // the server's clock and zone: today, give or take its zone
        QVERIFY2(qAbs(added.date().daysTo(QDate::currentDate())) <= 1, qPrintable(added.toString()));
        // The rows of book 3, without a date, and of book 9, with one.
        QCOMPARE(m_backend->value("SELECT COUNT(*) FROM gramatu_pievienosana").toInt(), 2);
        DM = new TDM;
    }

    // The version is set one above the program's own. Both ways in must refuse, the start of the
    // data module and the administrator's upgrade, and leave version and rows alone.
    void newerRegistryIsRefused()
    {
        delete DM;
        DM = nullptr;
        const int newer = schema::currentVersion() + 1;
        m_backend->exec(QStringLiteral("UPDATE shemas_versija SET versija = %1").arg(newer));
        const QString before = contents(m_check);
        const QString message = refusal();
        QVERIFY2(message.contains(QStringLiteral("jaunākas versijas (%1)").arg(newer)), qPrintable(message));
        // The macro takes a single expression, so the statements are wrapped in a function called
        // on the spot. The connection in it closes when the error passes through.
        QVERIFY_THROWS_EXCEPTION(Error, [] {
            Database admin(QStringLiteral("Tovrel"), QStringLiteral("dbAdmin"));
            admin.open();
            schema::backupAndUpgrade(admin);
        }());
        QCOMPARE(m_backend->value("SELECT versija FROM shemas_versija").toInt(), newer);
        QCOMPARE(contents(m_check), before);
        // Set back first, or the module made on the next line would be refused as well.
        m_backend->exec(QStringLiteral("UPDATE shemas_versija SET versija = %1").arg(schema::currentVersion()));
        DM = new TDM;
    }

    // A step that fails after changing something: the registry stays as it
    // was, and the embedded one's backup stays beside it.
    void failingStepChangesNothing()
    {
        delete DM;
        DM = nullptr;
        // With the old plain indexes, so the checks below can see whether the real steps were
        // undone together with the failing one.
        makeVersion1(true);
        const QString before = contents(m_check);
        QList<schema::Step> steps = schema::steps();
        const int failing = schema::currentVersion() + 1;
        // An extra step after the real ones. Its first two statements succeed, making a table and
        // changing each reader; the third asks for a column that does not exist.
        steps.append({failing, QStringLiteral("izmēģinājums"), [](Database &db) {
                          db.executeScript({QStringLiteral("CREATE TABLE izmeginajums (x INTEGER)"),
                                            QStringLiteral("UPDATE personas SET uzvards = 'X'"),
                                            QStringLiteral("SELECT nav_tada FROM personas")});
                      }});
        const QStringList backupsBefore = backups();
        QString message;
        {
            // The block closes this connection before the registry is examined.
            Database db(QStringLiteral("Tovrel"), QStringLiteral("dbUpgrade"));
            db.open();
            try {
                // as the program starts on a file, as the administrator's command on a server
                if (m_backend->isPostgres())
                    schema::backupAndUpgrade(db, {}, steps);
                else
                    schema::prepare(db, {}, steps);
            } catch (const Error &e) {
                message = e.message();
            }
        }
        // The message must name the whole way, from version 1 to the version of the failing step,
        // and say that the registry was not changed.
        QVERIFY2(message.contains(QStringLiteral("no versijas 1 uz %1; tas nav mainīts").arg(failing)), qPrintable(message));
        QCOMPARE(contents(m_check), before);
        // The real steps ran before the failing one, yet the old index is back and the new one is
        // gone: all the steps stand or fall together.
        QCOMPARE(indexCount(QStringLiteral("personas_uzvards")), 1);
        QCOMPARE(indexCount(QStringLiteral("personas_uzvards_order")), 0);
        const QString tables = m_backend->isPostgres()
                                   ? QStringLiteral("SELECT count(*) FROM pg_tables WHERE tablename IN "
                                                    "('izmeginajums', 'shemas_versija')")
                                   : QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name IN "
                                                    "('izmeginajums', 'shemas_versija')");
        // Neither the table of the failing step nor the version table may remain.
        QCOMPARE(m_backend->value(tables).toInt(), 0);
        if (!m_backend->isPostgres()) {
            const QStringList made = backupsSince(backupsBefore);
            QCOMPARE(made.size(), 1);
            // The message has to tell the user the name of the copy that was made.
            QVERIFY2(message.contains(made.first()), qPrintable(message));
            QVERIFY(backups().filter(QStringLiteral(".tmp")).isEmpty());
        }
        Database admin(QStringLiteral("Tovrel"), QStringLiteral("dbAdmin"));
        admin.open();
        // The ordinary steps must now succeed on the same registry, so the failed attempt left
        // nothing in their way.
        schema::backupAndUpgrade(admin);
        DM = new TDM;
    }

    // Without a configuration file the module must make its own registry under the user's data
    // folder. Both places are moved to a temporary directory, so the real ones are not touched.
    void embeddedDefaultGetsTheSchema()
    {
        if (m_backend->isPostgres())
            QSKIP("the embedded default is SQLite");
        QTemporaryDir home;
        // Kept to be put back at the end, since the tests' own registry is found through these
        // settings.
        const QByteArray config = qgetenv("BIBLIOTEKA_ENGINE_CONFIG");
        const QByteArray data = qgetenv("XDG_DATA_HOME");
        // No file of this name is made in the new directory, so the module has to fall back on its
        // default.
        qputenv("BIBLIOTEKA_ENGINE_CONFIG", home.filePath(QStringLiteral("none.ini")).toUtf8());
        qputenv("XDG_DATA_HOME", home.path().toUtf8());
        {
            // The block destroys the module before the variables change back and before the
            // directory with its registry is removed.
            TDM fresh;
            QVERIFY(fresh.db->createdNow());
            QVERIFY(fresh.db->description().contains(home.path() + QStringLiteral("/biblioteka/tovrel.sqlite")));
            QCOMPARE(fresh.tGramatas->recordCount(), 0);
            fresh.tGramatas->append();
            // In a registry just made, the first book gets code 1.
            QCOMPARE(fresh.tGramatas->field(0)->value().toInt(), 1);
            fresh.tGramatas->cancel();
        }
        qputenv("BIBLIOTEKA_ENGINE_CONFIG", config);
        qputenv("XDG_DATA_HOME", data);
    }
};

// A core application is enough here: the data module is used without any window.
QTEST_GUILESS_MAIN(TestDataModule)
#include "tst_datamodule.moc"
