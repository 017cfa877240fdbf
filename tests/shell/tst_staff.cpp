// Staff and their rights on a server registry: what each role's login is
// refused by the server itself (plain psql), what it may do with the rules
// working, and what the program offers a librarian.
#include "data/rights.h"
#include "data/staff.h"
#include "editors/autori.h"
#include "editors/dzestie.h"
#include "editors/gramatas.h"
#include "editors/personas.h"
#include "engine/engine.h"
#include "lending/uzskaite.h"
#include "shell/fstart.h"
#include "tests/support/program.h"
#include "tests/support/registry.h"
#include "tests/support/screenshot.h"
#include "widgets/dialogs.h"

#include <QAction>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QTextStream>

#include <memory>

// On an embedded registry most tests skip themselves. On a server they share one database, filled
// in initTestCase() and not reset between tests, so the order of tests and rows matters: the rows
// of serverRefuses() that are allowed really change the data the later ones see.
class TestStaff : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::TestBackend> m_backend;
    // Stays empty on an embedded registry, which cleanupTestCase() takes as a sign that there are
    // no roles to drop. On a server it also begins every login name, since roles belong to the
    // whole cluster and the names must not meet those of another database.
    QString m_database;
    QString m_librarian;
    QString m_administrator;
    // Has a space and both kinds of quotes, so logging in works only if the admin tool, the
    // environment and the server all hand it on unchanged.
    const QByteArray m_password = "Sl3pen'a \"parole\"";

    // What a finished child process left behind. The callers take code 0 as success, so the -1 of
    // an unfilled one never looks like it.
    struct Run
    {
        int code = -1;
        QString out;
        QString err;
    };

    // Runs the admin tool with the test's own environment, so it logs in as whoever LoginAs has
    // put there at the time. Arguments go as a list without a shell, which keeps a login name with
    // a space in one piece.
    static Run admin(const QStringList &args, const QByteArray &input = {})
    {
        QProcess p;
        p.start(QStringLiteral(BIBLIOTEKA_ADMIN), args);
        p.write(input);
        // Closing the channel gives the tool the end of its input, so a command that reads the
        // password does not wait for more.
        p.closeWriteChannel();
        p.waitForFinished(120000);
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
    }

    // A statement through psql as `user` with our password: its exit code and what it said.
    Run psql(const QString &user, const QString &sql) const
    {
        // The login goes through the child's environment alone; the test's own variables stay as
        // they are, unlike with LoginAs.
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PGUSER"), user);
        env.insert(QStringLiteral("PGPASSWORD"), QString::fromUtf8(m_password));
        env.insert(QStringLiteral("PGDATABASE"), m_database);
        // Keeps psql's own messages in English, since the tests look for English phrases in what
        // it writes.
        env.insert(QStringLiteral("LC_MESSAGES"), QStringLiteral("C"));
        p.setProcessEnvironment(env);
        // -X leaves out a psqlrc that could change the outcome, and ON_ERROR_STOP makes a failed
        // statement end in a code other than 0, which the callers go by.
        p.start(QStringLiteral("psql"), {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"),
                                         QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-c"), sql});
        p.waitForFinished(60000);
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
    }

    // An engine configuration that logs in as `user`.
    QString configAs(const QString &user) const
    {
        // Each user gets a file of its own beside the backend's, written anew on each call. It
        // holds no password; that comes from PGPASSWORD, which LoginAs sets together with the
        // path.
        const QString path = m_backend->configPath() + u'.' + user;
        QFile ini(path);
        if (ini.open(QIODevice::WriteOnly | QIODevice::Truncate))
            QTextStream(&ini) << "[Tovrel]\ndriver=postgresql\ndbname=" << m_database << "\nuser=" << user << "\n";
        return path;
    }

    // The engine logs in as `user` with our password until this goes; the server's own login comes back.
    struct LoginAs
    {
        // The initialisers run before the body, so the old values are saved before the new ones
        // replace them. Anything that should log in as `user` has to connect, or be started, while
        // this object lives.
        LoginAs(const TestStaff &test, const QString &user)
            : password(qgetenv("PGPASSWORD"))
            , config(qgetenv("BIBLIOTEKA_ENGINE_CONFIG"))
        {
            qputenv("PGPASSWORD", test.m_password);
            qputenv("BIBLIOTEKA_ENGINE_CONFIG", test.configAs(user).toUtf8());
        }
        ~LoginAs()
        {
            qputenv("PGPASSWORD", password);
            qputenv("BIBLIOTEKA_ENGINE_CONFIG", config);
        }
        // The values from before, kept for the destructor, not the ones in force.
        QByteArray password;
        QByteArray config;
    };

    // to_regclass gives NULL for a table that is not there, where naming the table directly would
    // be an error; so this can be asked of any server registry.
    bool hasJournal() { return m_backend->value(QStringLiteral("SELECT to_regclass('izmainu_zurnals') IS NOT NULL")).toBool(); }
    bool hasAnonymising()
    {
        // The argument type is part of the name looked up, so a function of the same name taking
        // something else does not count.
        return m_backend->value(QStringLiteral("SELECT to_regprocedure('anonimizet_vesturi(timestamp)') IS NOT NULL")).toBool();
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_backend = testsupport::startProgramRegistry();
        if (!m_backend)
            return;
        QVERIFY(QFile::exists(QStringLiteral(BIBLIOTEKA_ADMIN)));
        // An embedded registry has no logins, so neither the fixture nor the staff is made and
        // m_database stays empty.
        if (!m_backend->isPostgres())
            return;
        m_database = m_backend->value(QStringLiteral("SELECT current_database()")).toString();
        // The space and the capital letter make this a name that SQL accepts only in quotes, so a
        // place that forgets to quote it fails here.
        m_librarian = m_database + QStringLiteral("_anna Ozola");
        m_administrator = m_database + QStringLiteral("_juris");
        // the fixture: three readers, two books (the second away, so it may be reserved)
        for (const char *sql : {"INSERT INTO autori (autors_id, uzvards, vards) VALUES (1, 'Zālīte', 'Māra')",
                                "INSERT INTO personas (persona_id, uzvards, vards) VALUES (1, 'Bērziņš', 'Jānis'), "
                                "(2, 'Kalniņa', 'Ilze'), (3, 'Liepa', 'Pēteris')",
                                "INSERT INTO gramatas (gramata_id, nosaukums, autors_fk, irUzvietas) VALUES "
                                "(1, 'Tālā zeme', 1, true), (2, 'Dziesmas', 1, false)"})
            m_backend->exec(QString::fromUtf8(sql));
        // Both logins are made by the admin tool itself, not by SQL of the test's own, so every
        // later check rests on the rights that --add-staff really gives.
        for (const auto &[name, role] : {std::pair{m_librarian, "bibliotekars"}, std::pair{m_administrator, "administrators"}}) {
            const Run added = admin({QStringLiteral("--add-staff"), name, QStringLiteral("--role"), QString::fromLatin1(role),
                                     QStringLiteral("--password-from-stdin")},
                                    m_password + '\n');
            QVERIFY2(added.code == 0, qPrintable(added.err));
            // The password may not be echoed on either stream, not even when the command succeeds.
            QVERIFY(!added.out.contains(QString::fromUtf8(m_password)) && !added.err.contains(QString::fromUtf8(m_password)));
        }
    }

    void cleanupTestCase()
    {
        // The order matters: PostgreSQL refuses to drop a role that still owns something or holds
        // rights in a database, so the database has to go first.
        m_backend.reset();
        if (m_database.isEmpty())
            return;
        // roles are the cluster's: the database went, its roles go after it
        {
            // The inner block ends the life of `db` before removeDatabase() below, which expects
            // that no copy of the connection is left.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("staff-cleanup"));
            // The test's own database is gone, so this logs in to another one of the same cluster.
            db.setDatabaseName(qEnvironmentVariable("PGDATABASE", QStringLiteral("postgres")));
            if (db.open()) {
                // Silences the notice that IF EXISTS gives for a role that is not there, as when
                // setup stopped halfway.
                QSqlQuery(db).exec(QStringLiteral("SET client_min_messages = warning"));
                const staff::Groups g = staff::groupsFor(m_database);
                // The two logins are dropped before the groups they were put in, and the owner
                // last.
                for (const QString &role : {m_librarian, m_administrator, g.librarians, g.administrators, g.owner})
                    QSqlQuery(db).exec(QStringLiteral("DROP ROLE IF EXISTS %1").arg(staff::quoteIdent(role)));
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("staff-cleanup"));
    }

    // Role names stay within PostgreSQL's 63 bytes and apart, however long the database's name.
    void groupNames()
    {
        // The repeated part has 11 letters but 12 bytes, as ē takes two; six times that and one
        // letter more is 73 bytes, over the limit of 63. The two names differ only in the last
        // letter, so plain cutting would make them the same.
        const QString longName = QStringLiteral("bibliotēka_").repeated(6);
        const staff::Groups a = staff::groupsFor(longName + u'a');
        const staff::Groups b = staff::groupsFor(longName + u'b');
        // The limit is counted in bytes, so the length is taken after conversion to UTF-8, not in
        // characters.
        for (const QString &role : {a.owner, a.librarians, a.administrators})
            QVERIFY2(role.toUtf8().size() <= 63, qPrintable(role));
        QVERIFY(a.librarians != b.librarians && a.administrators != b.administrators);
        QCOMPARE(staff::groupsFor(QStringLiteral("tovrel")).librarians, QStringLiteral("tovrel_bibliotekari"));
        // A quote inside a name is doubled, so a\"b becomes \"a\"\"b\" and cannot end the
        // identifier early.
        QCOMPARE(staff::quoteIdent(QStringLiteral("a\"b")), QStringLiteral("\"a\"\"b\""));
    }

    // An embedded registry has one desk: the staff commands say so, and the program offers everything.
    void embeddedHasOneDesk()
    {
        if (m_backend->isPostgres())
            QSKIP("an embedded registry's case");
        for (const QStringList &args : {QStringList{QStringLiteral("--staff")},
                                        QStringList{QStringLiteral("--add-staff"), QStringLiteral("anna"), QStringLiteral("--role"),
                                                    QStringLiteral("bibliotekars"), QStringLiteral("--password-from-stdin")}}) {
            // The line of input stands for a password, so the second command is refused for the
            // kind of registry and not for lack of one.
            const Run run = admin(args, "x\n");
            QCOMPARE(run.code, 1);
            QVERIFY2(run.err.contains(QStringLiteral("viena darba vieta")), qPrintable(run.err));
        }
        auto db = testsupport::TestBackend::open();
        const rights::Rights all = rights::ask(*db);
        // With no roles to tell people apart, every right has to be granted; one left false would
        // take something away from the only desk.
        QVERIFY(all.settings && all.deleteAuthors && all.deleteBooks && all.deleteReaders && all.deleteLoans && all.bin
                && all.importing && all.anonymising);
    }

    // A refused row needs no matching data: PostgreSQL checks the right to a table before it looks
    // at rows, so deleting author 99, who is not in the fixture, is refused all the same. Rows
    // that are allowed take effect, so reader 3 is deleted for the administrator only after the
    // librarian was refused it.
    void serverRefuses_data()
    {
        QTest::addColumn<bool>("administrator");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<bool>("allowed");
        // {role, statement, allowed}; %J is the journal, %C one of its columns (rows skip without it)
        const struct
        {
            const char *name;
            bool administrator;
            const char *sql;
            bool allowed;
        } cases[] = {
            {"librarian deletes a reader", false, "DELETE FROM personas WHERE persona_id = 3", false},
            {"librarian deletes an author", false, "DELETE FROM autori WHERE autors_id = 99", false},
            {"librarian deletes a loan", false, "DELETE FROM uzskaite", false},
            {"librarian changes the settings", false, "UPDATE iestatijumi SET aizdevumu_skaits = 9", false},
            {"librarian empties loans", false, "TRUNCATE uzskaite", false},
            {"librarian empties the bin", false, "DELETE FROM personas_dzestie", false},
            {"librarian lowers a key mark", false, "UPDATE augstakie_kodi SET kods = 0", false},
            {"librarian changes the version", false, "UPDATE shemas_versija SET versija = 1", false},
            {"librarian moves a loan to another reader", false, "UPDATE uzskaite SET persona_fk = 2", false},
            {"librarian writes the journal", false, "INSERT INTO %J DEFAULT VALUES", false},
            {"librarian changes the journal", false, "UPDATE %J SET %C = %C", false},
            {"librarian deletes the journal", false, "DELETE FROM %J", false},
            {"librarian anonymises", false, "SELECT anonimizet_vesturi(CAST('2000-01-01' AS timestamp))", false},
            {"librarian makes a table", false, "CREATE TABLE sveša (x int)", false},
            // what would stand in for the registry's own in the functions that run as its owner
            {"librarian makes a temporary table", false, "CREATE TEMP TABLE gramatas (x int)", false},
            {"librarian makes a function", false,
             "CREATE FUNCTION to_jsonb(uzskaite) RETURNS jsonb LANGUAGE sql AS 'SELECT NULL::jsonb'", false},
            {"librarian adds a reader", false, "INSERT INTO personas (persona_id, uzvards, vards) VALUES (10, 'Ozols', 'Ints')", true},
            {"librarian adds a book (its date noted by the rules)", false,
             "INSERT INTO gramatas (gramata_id, nosaukums, autors_fk, irUzvietas) VALUES (3, 'Jauna', 1, true)", true},
            {"librarian renames a book", false, "UPDATE gramatas SET nosaukums = 'Tālā zeme II' WHERE gramata_id = 2", true},
            {"librarian reserves", false, "INSERT INTO rezervacijas (persona_fk, gramata_fk, izveidota) VALUES (2, 2, now())", true},
            {"librarian reads the journal", false, "SELECT count(*) FROM %J", true},
            {"administrator empties loans", true, "TRUNCATE uzskaite", false},
            {"administrator writes the journal", true, "INSERT INTO %J DEFAULT VALUES", false},
            {"administrator deletes the journal", true, "DELETE FROM %J", false},
            {"administrator changes the version", true, "UPDATE shemas_versija SET versija = 1", false},
            {"administrator makes a table", true, "CREATE TABLE sveša (x int)", false},
            {"administrator changes the settings", true, "UPDATE iestatijumi SET aizdevumu_skaits = 6", true},
            {"administrator deletes a reader", true, "DELETE FROM personas WHERE persona_id = 3", true},
            {"administrator empties the bin", true, "DELETE FROM personas_dzestie", true},
            {"administrator anonymises", true, "SELECT anonimizet_vesturi(CAST('2000-01-01' AS timestamp))", true},
        };
        // The statements hold Latvian letters in UTF-8, so they are converted as such.
        for (const auto &c : cases)
            QTest::newRow(c.name) << c.administrator << QString::fromUtf8(c.sql) << c.allowed;
    }

    void serverRefuses()
    {
        if (!m_backend->isPostgres())
            QSKIP("the server's rights");
        QFETCH(bool, administrator);
        QFETCH(QString, sql);
        QFETCH(bool, allowed);
        // Asked before the placeholders are filled in, as without a journal there would be no
        // column name to put for %C.
        if (sql.contains(u"%J") && !hasJournal())
            QSKIP("this registry has no journal");
        if (sql.contains(u"anonimizet") && !hasAnonymising())
            QSKIP("this registry has no anonymising");
        // Takes the journal's first column. The UPDATE has to name a real one, or it would fail
        // for an unknown column and say nothing about rights.
        const QString column = m_backend->value(QStringLiteral(
            "SELECT column_name FROM information_schema.columns WHERE table_name = 'izmainu_zurnals' ORDER BY ordinal_position")).toString();
        sql.replace(QStringLiteral("%J"), QStringLiteral("izmainu_zurnals")).replace(QStringLiteral("%C"), column);
        const Run run = psql(administrator ? m_administrator : m_librarian, sql);
        if (allowed) {
            QVERIFY2(run.code == 0, qPrintable(run.err));
        } else {
            QVERIFY2(run.code != 0, qPrintable(sql));
            // A failing statement alone proves little, since a typing error or one of the
            // registry's rules would fail as well. The server's own words show that the missing
            // right was the reason.
            QVERIFY2(run.err.contains(QStringLiteral("permission denied")), qPrintable(run.err));
        }
    }

    // Lending and returning as a librarian: the rules' triggers change the
    // book's flag, though she has no right to write it herself.
    void librarianLendsAndReturns()
    {
        if (!m_backend->isPostgres())
            QSKIP("the server's rights");
        // Read through the backend's own login, so the answer does not depend on what the
        // librarian may see.
        const auto onPremises = [this] { return m_backend->value(QStringLiteral("SELECT irUzvietas FROM gramatas WHERE gramata_id = 1")).toBool(); };
        // The journal may already hold entries from earlier tests, so the highest number is noted
        // and only later entries are compared at the end. COALESCE makes an empty journal count
        // from 0.
        const qlonglong journalMark = m_backend->value(QStringLiteral("SELECT COALESCE(MAX(ieraksts_id), 0) FROM izmainu_zurnals")).toLongLong();
        Run run = psql(m_librarian, QStringLiteral("INSERT INTO uzskaite (persona_fk, gramata_fk, izdosanas_dat) VALUES (1, 1, now())"));
        QVERIFY2(run.code == 0, qPrintable(run.err));
        QVERIFY(!onPremises());
        // The INSERT did not give `termins`, so a value here was filled in by the registry itself.
        QVERIFY(!m_backend->value(QStringLiteral("SELECT termins FROM uzskaite WHERE gramata_fk = 1")).isNull());
        run = psql(m_librarian, QStringLiteral("UPDATE uzskaite SET termins = termins + interval '7 days', pagarinats = 1 "
                                               "WHERE gramata_fk = 1 AND nodosanas_dat IS NULL"));
        QVERIFY2(run.code == 0, qPrintable(run.err));
        // a rule's refusal still comes in the rule's own words
        run = psql(m_librarian, QStringLiteral("INSERT INTO uzskaite (persona_fk, gramata_fk, izdosanas_dat) VALUES (2, 1, now())"));
        // Book 1 is out, so lending it to reader 2 has to fail. She has the right to insert loans,
        // and the absence of the server's phrase shows that a rule refused, not a missing right.
        QVERIFY(run.code != 0 && !run.err.contains(QStringLiteral("permission denied")));
        run = psql(m_librarian, QStringLiteral("UPDATE uzskaite SET nodosanas_dat = now() WHERE gramata_fk = 1 AND nodosanas_dat IS NULL"));
        QVERIFY2(run.code == 0, qPrintable(run.err));
        QVERIFY(onPremises());
        // the journal names her and her tool for each step, though she may not write it
        const QString noted = m_backend->value(QStringLiteral("SELECT string_agg(darbiba || ' ' || darbinieks || ' ' || galds, "
                                                              "', ' ORDER BY ieraksts_id) FROM izmainu_zurnals "
                                                              "WHERE tabula = 'uzskaite' AND ieraksts_id > %1")
                                                  .arg(journalMark))
                                  .toString();
        // Lending, extending and returning give three entries. The refused loan leaves none, as
        // its statement was undone as a whole. arg() fills in every %1 with the same login.
        QCOMPARE(noted, QStringLiteral("INSERT %1 psql, UPDATE %1 psql, UPDATE %1 psql").arg(m_librarian));
        // a librarian's deleting is refused by the server, not by a rule
        run = psql(m_librarian, QStringLiteral("DELETE FROM gramatas WHERE gramata_id = 2"));
        QVERIFY(run.err.contains(QStringLiteral("permission denied")));
    }

    // What each login is told it may do, and what --staff lists.
    void rightsAndList()
    {
        if (!m_backend->isPostgres())
            QSKIP("the server's rights");
        // Asked with the test's own login; a line of the list has the login name, a tab and then
        // the role.
        const Run listed = admin({QStringLiteral("--staff")});
        QCOMPARE(listed.code, 0);
        QVERIFY2(listed.out.contains(m_librarian + QStringLiteral("\tbibliotekārs")), qPrintable(listed.out));
        QVERIFY2(listed.out.contains(m_administrator + QStringLiteral("\tadministrators")), qPrintable(listed.out));
        for (const QString &user : {m_librarian, m_administrator}) {
            // Made before the database is opened, since the login is taken from the environment.
            // It lives for one pass, and `db`, declared after it, is gone before the old login
            // comes back.
            const LoginAs login(*this, user);
            engine::Database db(QStringLiteral("Tovrel"), QStringLiteral("rights-") + user);
            db.open();
            const rights::Rights r = rights::ask(db);
            // Hides the admin() function for the rest of the pass. Each right below must equal
            // this flag, so the librarian's missing rights are checked as strictly as the
            // administrator's granted ones.
            const bool admin = user == m_administrator;
            QCOMPARE(r.settings, admin);
            QCOMPARE(r.deleteAuthors && r.deleteBooks && r.deleteReaders && r.deleteLoans, admin);
            QCOMPARE(r.bin, admin);
            QCOMPARE(r.importing, admin);
            // The right also depends on the registry: without the function there is nothing to
            // allow, even for an administrator.
            QCOMPARE(r.anonymising, admin && hasAnonymising());
        }
    }

    // The program as a librarian: no settings, no CSV import, no deleting, the bin only to look at.
    void programAsLibrarian()
    {
        if (!m_backend->isPostgres())
            QSKIP("the server's rights");
        // Has to come before startScripted(), because the program logs in while it starts.
        const LoginAs login(*this, m_librarian);
        std::unique_ptr<widgets::ScriptedDialogs> dialogs;
        // Declared last, so it runs first: the program is stopped while its dialogs and the
        // librarian's login still exist. The rights are kept for the whole process, and setting
        // them back keeps hers from reaching the next test.
        const auto restore = qScopeGuard([&] {
            testsupport::stopScripted(dialogs);
            rights::set({});
        });
        QVERIFY(testsupport::startScripted(dialogs));
        // Menu items she may not use are hidden, whereas the buttons checked further down stay in
        // sight and are only disabled.
        for (const char *item : {"Iestatijumi1", "ImportetCSV1"})
            QVERIFY2(!start->findChild<QAction *>(QString::fromLatin1(item))->isVisible(), item);
        // The lending window has a settings item of its own under the same name, so hiding the one
        // in the main menu is not enough.
        QVERIFY(!fUzskaite->findChild<QAction *>(QStringLiteral("Iestatijumi1"))->isVisible());
        QVERIFY(start->findChild<QAction *>(QStringLiteral("Dzestie1"))->isVisible());
        for (QWidget *editor : std::initializer_list<QWidget *>{fAutori, fGramatas, fPersonas}) {
            editor->show();
            QVERIFY(!editor->findChild<QPushButton *>(QStringLiteral("BtnDzest"))->isEnabled());
            // Adding stays possible, which shows that only deleting was taken away and the editor
            // is not read-only as a whole.
            QVERIFY(editor->findChild<QPushButton *>(QStringLiteral("BtnPievienot"))->isEnabled());
            testsupport::saveScreenshot(editor, QStringLiteral("bibliotekars-") + editor->objectName());
            editor->hide();
        }
        fDzestie->show();
        // She may open the bin from the menu, but neither bring a record back nor empty it.
        QVERIFY(!fDzestie->findChild<QPushButton *>(QStringLiteral("BtnAtjaunot"))->isEnabled());
        QVERIFY(!fDzestie->findChild<QPushButton *>(QStringLiteral("BtnIztuksot"))->isEnabled());
        fDzestie->hide();
    }

    // Again after a schema change made by the owner: an administrator's
    // --upgrade gives the new table and function their rights.
    void upgradeReappliesRights()
    {
        if (!m_backend->isPostgres())
            QSKIP("the server's rights");
        const staff::Groups g = staff::groupsFor(m_database);
        // SET ROLE lasts for the session, so the statements up to RESET ROLE run as the owner and
        // the new table belongs to that role, as after a real schema change.
        m_backend->exec(QStringLiteral("SET ROLE %1").arg(staff::quoteIdent(g.owner)));
        m_backend->exec(QStringLiteral("CREATE TABLE jauna (x int)"));
        // Takes away the function's running as its owner on purpose, so that --upgrade has
        // something to put back.
        m_backend->exec(QStringLiteral("ALTER FUNCTION uzskaite_uz_vietas() SECURITY INVOKER"));
        m_backend->exec(QStringLiteral("RESET ROLE"));
        // The lambda limits the administrator's login to this one command; the checks after it use
        // the backend's connection and psql(), which sets its own user.
        const Run run = [&] {
            const LoginAs login(*this, m_administrator);
            return admin({QStringLiteral("--upgrade")});
        }();
        QVERIFY2(run.code == 0, qPrintable(run.err));
        QVERIFY2(run.out.contains(QStringLiteral("tiesības atjaunotas")), qPrintable(run.out));
        // The table was made without granting anything, so reading it as a librarian and writing
        // it as an administrator both rest on what --upgrade gave.
        QVERIFY(psql(m_librarian, QStringLiteral("SELECT * FROM jauna")).code == 0);
        QVERIFY(psql(m_administrator, QStringLiteral("INSERT INTO jauna VALUES (1)")).code == 0);
        // Counts the trigger functions of this schema that do not run as their owner; there may be
        // none. Running as the owner is what lets a librarian's loan change the book's flag, which
        // she may not write herself.
        QCOMPARE(m_backend->value(QStringLiteral("SELECT count(*) FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace "
                                                 "WHERE n.nspname = current_schema() AND p.prorettype = 'trigger'::regtype "
                                                 "AND NOT p.prosecdef")).toInt(),
                 0);
        // The upgrade ran under an administrator's login, yet no table may end up belonging to
        // anyone but the owner role.
        QCOMPARE(m_backend->value(QStringLiteral("SELECT count(*) FROM pg_tables WHERE schemaname = current_schema() "
                                                 "AND tableowner <> '%1'").arg(g.owner)).toInt(),
                 0);
    }

    // Moved to the other role, then removed: the role stays, without its rights and its login.
    void moveAndRemove()
    {
        if (!m_backend->isPostgres())
            QSKIP("the server's rights");
        const QString name = m_database + QStringLiteral("_zane");
        // Always the same login name, so the second call meets a login that already exists and has
        // to move it to the other role.
        const auto add = [&](const char *role) {
            return admin({QStringLiteral("--add-staff"), name, QStringLiteral("--role"), QString::fromLatin1(role),
                          QStringLiteral("--password-from-stdin")},
                         m_password + '\n');
        };
        // Administrator first, then librarian: the refusal checked next shows that the earlier
        // rights were taken back, not merely that a new librarian never had them.
        for (const char *role : {"administrators", "bibliotekars"}) {
            const Run added = add(role);
            QVERIFY2(added.code == 0, qPrintable(added.err));
        }
        QVERIFY(psql(name, QStringLiteral("UPDATE iestatijumi SET aizdevumu_skaits = 5")).err.contains(QStringLiteral("permission denied")));
        QCOMPARE(admin({QStringLiteral("--remove-staff"), name}).code, 0);
        const Run login = psql(name, QStringLiteral("SELECT 1"));
        // The server says this of a role that exists but may not log in, so the message proves
        // both halves: the role stayed and its login went.
        QVERIFY2(login.code != 0 && login.err.contains(QStringLiteral("not permitted to log in")), qPrintable(login.err));
        QVERIFY(!admin({QStringLiteral("--staff")}).out.contains(name));
        const Run again = admin({QStringLiteral("--remove-staff"), name});
        // Removing someone who is no longer on the staff is an error with a message, not a silent
        // success.
        QCOMPARE(again.code, 1);
        QVERIFY2(again.err.contains(QStringLiteral("nav reģistra")), qPrintable(again.err));
        // --remove-staff leaves the role in the cluster, and cleanupTestCase() does not know this
        // name, so it is dropped here. That works only because the role no longer holds any
        // rights.
        m_backend->exec(QStringLiteral("DROP ROLE %1").arg(staff::quoteIdent(name)));
    }
};

QTEST_MAIN(TestStaff)
#include "tst_staff.moc"
