// The reader's side of the public catalogue, on both back ends: the PIN kept
// as an Argon2id hash and counted per card by the registry, the reader's own
// loans and reservations within the desk's rules, the catalogue's server
// login refused everything else (plain psql), and the desk's PIN window.
#include "data/datumodulis.h"
#include "data/loans.h"
#include "data/portalrules.h"
#include "data/privacy.h"
#include "data/readerportal.h"
#include "data/reservations.h"
#include "data/staff.h"
#include "engine/engine.h"
#include "lending/pins.h"
#include "lending/uzskaite.h"
#include "editors/personas.h"
#include "tests/support/program.h"
#include "tests/support/registry.h"
#include "tests/support/screenshot.h"
#include "widgets/dialogs.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

using portal::PinCheck;

namespace {
// Read once, when the test program loads, so lending, renewing and checking within a test all work
// from one instant. The lock's end is compared with a fresh clock reading instead, since the lock
// runs by real time.
const QDateTime kNow = QDateTime::currentDateTime();
const QString kPin = QStringLiteral("4711");
} // namespace

// Runs the portal functions against a registry that is filled afresh before each test.
// initTestCase starts the back end and opens m_db, init puts in the same readers, books and loans,
// and the tests then call portal:: on m_db and read the outcome back through it or through
// m_backend. Tests that need a server's logins skip themselves on the other back end.
class TestPortal : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::TestBackend> m_backend;
    // Stays null when no back end could be started, and init then skips each test. It has to be
    // closed before m_backend goes, as cleanupTestCase does.
    std::unique_ptr<engine::Database> m_db;
    // Filled only on PostgreSQL. An empty name tells cleanupTestCase that there are no roles to
    // drop. The two login names below are built from it, because roles belong to the whole cluster
    // and not to one database.
    QString m_database;
    QString m_catalogue; // the catalogue's login on a server
    QString m_librarian;
    // The space and the single quotes show that the password survives each way it travels: on
    // standard input to the administration program and in PGPASSWORD to psql and the engine. Both
    // logins share it.
    const QByteArray m_password = "K4talogs 'parole'";

    // What a finished program left behind. process fills the members by position, so their order
    // has to stay exit code, output, errors.
    struct Run
    {
        int code = -1;
        QString out;
        QString err;
    };

    // A program with `args`, `input` on its standard input; psql gets our password and database.
    Run process(const QString &program, const QStringList &args, const QByteArray &input = {},
                const QString &user = {}) const
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Without a user the program runs in the test's own environment, which is how the
        // administration program is called. With one, the PG variables make psql log in as that
        // role on the test's database.
        if (!user.isEmpty()) {
            env.insert(QStringLiteral("PGUSER"), user);
            env.insert(QStringLiteral("PGPASSWORD"), QString::fromUtf8(m_password));
            env.insert(QStringLiteral("PGDATABASE"), m_database);
            // Asks for untranslated messages, because the callers look for the English words
            // "permission denied" in the error output.
            env.insert(QStringLiteral("LC_MESSAGES"), QStringLiteral("C"));
        }
        p.setProcessEnvironment(env);
        p.start(program, args);
        p.write(input);
        // Closing the channel gives the program its end of input. Without it, one that reads
        // standard input to the end would wait until the time limit below.
        p.closeWriteChannel();
        p.waitForFinished(120000);
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
    }
    Run psql(const QString &user, const QString &sql) const
    {
        // -X keeps a personal psqlrc out, and -A with -t leaves bare values without headings or
        // padding, so that a count of nothing arrives as "0" and a line end. Callers trim it or
        // look at its beginning.
        return process(QStringLiteral("psql"),
                       {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"), QStringLiteral("-t"),
                        QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-c"), sql},
                       {}, user);
    }

    qlonglong loanOf(qlonglong book)
    {
        // A loan is open while nodosanas_dat is NULL, so earlier, returned loans of the same book
        // are passed over. With no value to convert the result is 0, so ask for the number before
        // the book is given back.
        return m_db->scalar(QStringLiteral("SELECT rowid FROM uzskaite WHERE gramata_fk = ? AND nodosanas_dat IS NULL"), {book})
            .toLongLong();
    }
    // Turns a refusal into text that can be compared. When the action goes through, the result is
    // a null string, which contains none of the expected words, so a rule that is not enforced
    // fails the test. Exceptions other than engine::Error pass on to the caller.
    QString refusal(const std::function<void()> &action)
    {
        try {
            action();
        } catch (const engine::Error &e) {
            return e.message();
        }
        return {};
    }
    // The alias's registry opened as `user` with our password.
    std::unique_ptr<engine::Database> openAs(const QString &user)
    {
        // Each user gets a configuration file of its own next to the back end's, so opening the
        // catalogue's connection does not overwrite the librarian's or the one the test started
        // with.
        const QString path = m_backend->configPath() + u'.' + user;
        QFile ini(path);
        if (ini.open(QIODevice::WriteOnly | QIODevice::Truncate))
            ini.write(QStringLiteral("[Tovrel]\ndriver=postgresql\ndbname=%1\nuser=%2\n").arg(m_database, user).toUtf8());
        // Closed before the engine is told of the file, so that the text is written out by the
        // time it is read.
        ini.close();
        const QByteArray password = qgetenv("PGPASSWORD");
        const QByteArray config = qgetenv("BIBLIOTEKA_ENGINE_CONFIG");
        // The environment belongs to the whole process, and later connections and programs read it
        // too. The guard is set up before the first change and puts both values back on return,
        // also when open() throws.
        const auto restore = qScopeGuard([&] {
            qputenv("PGPASSWORD", password);
            qputenv("BIBLIOTEKA_ENGINE_CONFIG", config);
        });
        qputenv("PGPASSWORD", m_password);
        qputenv("BIBLIOTEKA_ENGINE_CONFIG", path.toUtf8());
        auto db = std::make_unique<engine::Database>(QStringLiteral("Tovrel"), QStringLiteral("db-") + user);
        db->open();
        return db;
    }

    // Time passes for the card's lock, by either back end's clock.
    void lockRunsOut(qlonglong reader)
    {
        // Moves the stored end of the lock to a minute ago instead of waiting it out. The time
        // goes through loans::storedText, so that it has the form the registry's own times have.
        m_db->execute(QStringLiteral("UPDATE lasitaju_pin SET slegts_lidz = ? WHERE persona_fk = ?"),
                      {loans::storedText(QDateTime::currentDateTime().addSecs(-60)), reader});
    }

private Q_SLOTS:
    void initTestCase()
    {
        // With no back end the function returns early and leaves m_db null, which is what init
        // looks at. The names for the two logins are made here, but the roles themselves are
        // created by the tests that use them.
        m_backend = testsupport::startProgramRegistry();
        if (!m_backend)
            return;
        m_db = testsupport::TestBackend::open(QStringLiteral("dbPortal"));
        if (m_backend->isPostgres()) {
            m_database = m_backend->value(QStringLiteral("SELECT current_database()")).toString();
            m_catalogue = m_database + QStringLiteral("_web");
            m_librarian = m_database + QStringLiteral("_liga");
        }
    }

    void cleanupTestCase()
    {
        // The connection goes first, then the back end, and only then the roles. PostgreSQL
        // refuses to drop a role that still owns something or holds rights on it.
        m_db.reset();
        m_backend.reset();
        if (m_database.isEmpty())
            return;
        {
            // Logs in to PGDATABASE, or to "postgres" when that is unset, rather than to the
            // test's own database. The inner block ends the life of this handle before
            // removeDatabase, which Qt requires of a connection that is to be removed.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("portal-cleanup"));
            db.setDatabaseName(qEnvironmentVariable("PGDATABASE", QStringLiteral("postgres")));
            if (db.open()) {
                // DROP ROLE IF EXISTS gives a notice for each role that is not there, such as the
                // librarian when catalogueLoginRenews did not run. Raising the level to warning
                // keeps those out of the test's output.
                QSqlQuery(db).exec(QStringLiteral("SET client_min_messages = warning"));
                const staff::Groups g = staff::groupsFor(m_database);
                // Both logins and the four group roles that staff::groupsFor derives from the
                // database name. A role name cannot be a bound value, so it is quoted as an
                // identifier and put into the text.
                for (const QString &role : {m_catalogue, m_librarian, g.catalogue, g.librarians, g.administrators, g.owner})
                    QSqlQuery(db).exec(QStringLiteral("DROP ROLE IF EXISTS %1").arg(staff::quoteIdent(role)));
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("portal-cleanup"));
    }

    // Three readers; a work in two copies; reader 1 has book 1, reader 2 book 4, both lent ten days ago.
    void init()
    {
        if (!m_db)
            QSKIP("no database");
        // Every test starts from an emptied registry, also each row of a data-driven one, so the
        // fixed numbers below can be inserted again and again.
        testsupport::emptyRegistry(*m_backend);
        // The numbers are given explicitly because the tests name readers and books by them. Books
        // 2 and 3 share title and author, which makes them copies of one work, and book 4 has no
        // author. The last statement fixes the limits at two renewals and three reservations, so
        // the tests do not depend on the defaults.
        for (const char *sql : {"INSERT INTO autori (autors_id, uzvards, vards) VALUES (1, 'Zālīte', 'Māra')",
                                "INSERT INTO personas (persona_id, uzvards, vards) VALUES (1, 'Bērziņš', 'Jānis'), "
                                "(2, 'Kalniņa', 'Ilze'), (3, 'Liepa', 'Pēteris')",
                                "INSERT INTO gramatas (gramata_id, nosaukums, autors_fk, irUzvietas) VALUES "
                                "(1, 'Tālā zeme', 1, TRUE), (2, 'Dziesmas', 1, TRUE), (3, 'Dziesmas', 1, TRUE), "
                                "(4, 'Laiks', NULL, TRUE)",
                                "UPDATE iestatijumi SET pagarinajumu_skaits = 2, rezervaciju_skaits = 3"})
            m_backend->exec(QString::fromUtf8(sql));
        // Lent through the program's own rules and after the settings are in place, so the due
        // dates are the ones the desk would give. Book 2, book 3 and reader 3 are left without
        // loans for the tests that need them free.
        loans::lend(*m_db, 1, 1, kNow.addDays(-10));
        loans::lend(*m_db, 2, 4, kNow.addDays(-10));
    }

    // Set, checked right and wrong; the registry holds an Argon2id hash and
    // nothing else of it, not even in the change journal; a missing card, a
    // card without a PIN and a wrong PIN are told alike.
    void pinSetAndChecked()
    {
        portal::setPin(*m_db, 1, kPin);
        // The encoded form of such a hash begins with its algorithm's name, so the prefix shows
        // which one made it. The next check makes sure that the digits do not stand in it as they
        // were typed.
        const QString hash = m_db->scalar(QStringLiteral("SELECT pin_hash FROM lasitaju_pin WHERE persona_fk = 1")).toString();
        QVERIFY2(hash.startsWith(QStringLiteral("$argon2id$")), qPrintable(hash));
        QVERIFY(!hash.contains(kPin));
        // Looks through the journal's text for a trace of the hash and for the digits, here
        // '%4711%'. A single entry holding either would make the count differ from 0.
        const QString journal = m_db->scalar(QStringLiteral("SELECT COUNT(*) FROM izmainu_zurnals WHERE izmainas LIKE ? "
                                                            "OR izmainas LIKE ?"),
                                             {QStringLiteral("%argon2%"), u'%' + kPin + u'%'})
                                    .toString();
        QCOMPARE(journal, QStringLiteral("0"));
        QCOMPARE(portal::verifyPin(*m_db, 1, kPin, kNow).check, PinCheck::Accepted);
        // In order: one digit off, reader 2 who has no PIN, card 99 that is not in the registry,
        // and an empty PIN. Card 1 collects only two wrong attempts here, too few to turn the
        // answer into Locked.
        for (const auto &[reader, pin] : {std::pair{1, QStringLiteral("4712")}, std::pair{2, kPin}, std::pair{99, kPin},
                                          std::pair{1, QString()}})
            QCOMPARE(portal::verifyPin(*m_db, reader, pin, kNow).check, PinCheck::Refused);
        // a new PIN replaces the old one
        portal::setPin(*m_db, 1, QStringLiteral("00001234"));
        // The new PIN has leading zeros and the longest allowed length. It is compared as text, so
        // 00001234 must not shrink to 1234 anywhere on the way.
        QCOMPARE(portal::verifyPin(*m_db, 1, kPin, kNow).check, PinCheck::Refused);
        QCOMPARE(portal::verifyPin(*m_db, 1, QStringLiteral("00001234"), kNow).check, PinCheck::Accepted);
        QVERIFY(portal::removePin(*m_db, 1));
        QCOMPARE(portal::verifyPin(*m_db, 1, QStringLiteral("00001234"), kNow).check, PinCheck::Refused);
        // removePin tells whether there was a PIN to remove: true the first time, false now that
        // the card has none.
        QVERIFY(!portal::removePin(*m_db, 1));
    }

    void pinRefused_data()
    {
        // The lengths 3 and 9 lie just outside the allowed 4 to 8. The reader is written as 1LL
        // because the type streamed into a row has to match the column's qlonglong.
        QTest::addColumn<qlonglong>("reader");
        QTest::addColumn<QString>("pin");
        QTest::addColumn<QString>("says");
        QTest::newRow("three digits") << 1LL << QStringLiteral("123") << QStringLiteral("no 4 līdz 8");
        QTest::newRow("nine digits") << 1LL << QStringLiteral("123456789") << QStringLiteral("no 4 līdz 8");
        QTest::newRow("a letter") << 1LL << QStringLiteral("12a4") << QStringLiteral("tikai ciparus");
        QTest::newRow("unknown reader") << 99LL << kPin << QStringLiteral("nav reģistrā");
    }
    void pinRefused()
    {
        QFETCH(qlonglong, reader);
        QFETCH(QString, pin);
        QFETCH(QString, says);
        const QString message = refusal([&] { portal::setPin(*m_db, reader, pin); });
        QVERIFY2(message.contains(says), qPrintable(message));
        // The table was empty when the test began, so a count of 0 shows that the refusal came
        // before anything was stored.
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT COUNT(*) FROM lasitaju_pin")).toInt(), 0);
    }

    // Ten wrong PINs in a row lock the card; a right one before that starts
    // the count again; the lock runs out by itself, and a new PIN ends it.
    void wrongPinsLockTheCard()
    {
        portal::setPin(*m_db, 1, kPin);
        // Tries a wrong PIN the given number of times and returns the answer to the last one. It
        // starts from Accepted, so a loop that never ran could not pass for a refusal.
        const auto wrong = [&](int times) {
            PinCheck last = PinCheck::Accepted;
            for (int i = 0; i < times; ++i)
                last = portal::verifyPin(*m_db, 1, QStringLiteral("0000"), kNow).check;
            return last;
        };
        // One attempt short of the limit is still an ordinary refusal, and the right PIN then
        // brings the count back to 0. The same number of wrong ones follows: with a limit of ten
        // that makes 18 in all, which would have locked the card had the count not started again.
        QCOMPARE(wrong(portal::kMaxWrongPins - 1), PinCheck::Refused);
        QCOMPARE(portal::verifyPin(*m_db, 1, kPin, kNow).check, PinCheck::Accepted);
        QCOMPARE(portal::pinState(*m_db, 1, kNow).wrongInARow, 0);
        QCOMPARE(wrong(portal::kMaxWrongPins - 1), PinCheck::Refused);
        // The attempt that reaches the limit is itself answered with Locked, not only the one
        // after it.
        const portal::PinResult locking = portal::verifyPin(*m_db, 1, QStringLiteral("0000"), kNow);
        QCOMPARE(locking.check, PinCheck::Locked);
        // The lock began a moment ago, so slightly less than kLockMinutes remain. Comparing with
        // one minute less leaves room for the time the test itself takes.
        QVERIFY(locking.lockedUntil > QDateTime::currentDateTime().addSecs((portal::kLockMinutes - 1) * 60));
        // While the lock lasts even the right PIN is turned away, so someone trying PINs does not
        // learn that this one fits.
        QCOMPARE(portal::verifyPin(*m_db, 1, kPin, kNow).check, PinCheck::Locked);
        QVERIFY(portal::pinState(*m_db, 1).lockedUntil.isValid());
        lockRunsOut(1);
        QCOMPARE(portal::verifyPin(*m_db, 1, kPin, kNow).check, PinCheck::Accepted);
        // locked again, then a librarian sets a new PIN
        QCOMPARE(wrong(portal::kMaxWrongPins), PinCheck::Locked);
        // Setting a PIN clears the lock together with the old PIN, which is why the next check is
        // accepted without lockRunsOut.
        portal::setPin(*m_db, 1, QStringLiteral("5555"));
        QCOMPARE(portal::verifyPin(*m_db, 1, QStringLiteral("5555"), kNow).check, PinCheck::Accepted);
    }

    // Attempts from several catalogue processes at once are all counted.
    void attemptsCountedAtOnce()
    {
        portal::setPin(*m_db, 1, kPin);
        // Three times three makes nine attempts, one short of the ten that lock a card. Raising
        // either number would lock it partway, and the count at the end could no longer be
        // expected to equal the product.
        constexpr int kProcesses = 3;
        constexpr int kEach = 3;
        // each its own connection, opened where it is used
        std::atomic<int> failed = 0;
        // The threads stand in for the processes. A Qt SQL connection may be used only in the
        // thread that opened it, so each one opens its own under a different name, dbPortal0 to
        // dbPortal2.
        QList<QThread *> threads;
        for (int n = 0; n < kProcesses; ++n)
            threads << QThread::create([n, &failed] {
                // An exception leaving a thread would end the whole program, and a failed check
                // there could not stop the test function. The error is therefore logged and
                // counted, and the main thread judges the count.
                try {
                    const auto db = testsupport::TestBackend::open(QStringLiteral("dbPortal%1").arg(n));
                    for (int i = 0; i < kEach; ++i)
                        portal::verifyPin(*db, 1, QStringLiteral("9999"), QDateTime::currentDateTime());
                } catch (const engine::Error &e) {
                    qWarning() << e.message();
                    ++failed;
                }
            });
        // Started only after all have been created, so that their attempts overlap as much as
        // possible.
        for (QThread *t : threads)
            t->start();
        // A QThread must not be deleted while it runs, so each one is waited for first.
        for (QThread *t : threads) {
            QVERIFY(t->wait(120000));
            delete t;
        }
        // Checked before the total, so that a connection which could not be made is not mistaken
        // for attempts lost in counting.
        QCOMPARE(failed.load(), 0);
        // If two connections read the same count and each wrote back one more, an attempt would
        // vanish and the sum would fall below nine.
        QCOMPARE(portal::pinState(*m_db, 1).wrongInARow, kProcesses * kEach);
    }

    // A removed reader's PIN goes with them.
    void pinFollowsItsReader()
    {
        // Reader 3 has no loan or reservation after init, so the PIN is the only thing hanging on
        // the row that is deleted next.
        portal::setPin(*m_db, 3, kPin);
        m_backend->exec(QStringLiteral("DELETE FROM personas WHERE persona_id = 3"));
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT COUNT(*) FROM lasitaju_pin")).toInt(), 0);
        QCOMPARE(portal::verifyPin(*m_db, 3, kPin, kNow).check, PinCheck::Refused);
    }

    void renew_data()
    {
        // The setup is either empty, one of the words "return" and "reserve" that renew() carries
        // out through the program's functions, or an SQL statement to run as it stands.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<qlonglong>("book");
        QTest::addColumn<QString>("refused"); // empty: renewed
        QTest::newRow("own loan") << QString() << 1LL << QString();
        QTest::newRow("another reader's loan") << QString() << 4LL << QStringLiteral("nav izsniegta");
        QTest::newRow("returned loan") << QStringLiteral("return") << 1LL << QStringLiteral("nav izsniegta");
        QTest::newRow("renewed as often as allowed")
            << QStringLiteral("UPDATE iestatijumi SET pagarinajumu_skaits = 0") << 1LL << QStringLiteral("vairs nevar pagarināt");
        QTest::newRow("reserved by another reader") << QStringLiteral("reserve") << 1LL << QStringLiteral("gaida cits lasītājs");
    }
    // Within exactly the desk's rules; the list says beforehand what a renewal would say.
    void renew()
    {
        QFETCH(QString, setup);
        QFETCH(qlonglong, book);
        QFETCH(QString, refused);
        // Loan number and due date are read before the setup, since a returned book has no open
        // loan to ask about. Each row uses book 1 or 4, and init has lent both, so the open loan
        // is there to be dereferenced.
        const qlonglong loan = loanOf(book);
        const QDateTime due = loans::openLoanOf(*m_db, book)->due;
        if (setup == u"return")
            loans::giveBack(*m_db, book, kNow);
        else if (setup == u"reserve")
            reservations::place(*m_db, 2, book, false, kNow);
        else if (!setup.isEmpty())
            m_backend->exec(setup);
        const QList<portal::PortalLoan> listed = portal::loansOf(*m_db, 1, kNow);
        // The loan is looked up by its number, not by its place in the list. For another reader's
        // loan and for a returned one it is not found, and shown is then the end of the list.
        const auto shown = std::find_if(listed.begin(), listed.end(), [&](const auto &l) { return l.id == loan; });
        if (refused.isEmpty()) {
            QVERIFY(shown != listed.end() && shown->canRenew);
            QCOMPARE(shown->title, QStringLiteral("Tālā zeme"));
            QCOMPARE(shown->author, QStringLiteral("Zālīte Māra"));
            const portal::PortalLoan renewed = portal::renew(*m_db, 1, loan, kNow);
            // The new date is counted from the old due date, not from the day of renewing. The
            // loan is ten days old here, so counting from kNow would give a different day.
            QCOMPARE(renewed.due, loans::dueAfter(due, loans::settings(*m_db).renewalDays));
            QCOMPARE(renewed.renewals, 1);
            QCOMPARE(loans::openLoanOf(*m_db, book)->due, renewed.due);
            return;
        }
        // A loan that is still the reader's own has to be listed with the same reason that renew()
        // gives below. The rows whose loan is not in the list are judged by the refusal alone.
        if (shown != listed.end())
            QVERIFY2(!shown->canRenew && shown->whyNot.contains(refused), qPrintable(shown->whyNot));
        const QString message = refusal([&] { portal::renew(*m_db, 1, loan, kNow); });
        QVERIFY2(message.contains(refused), qPrintable(message));
        // A refusal must leave the loan untouched, with the same due date and no renewal counted.
        // After "return" there is no open loan, which is just as good.
        const auto open = loans::openLoanOf(*m_db, book);
        QVERIFY(!open || (open->due == due && open->renewals == 0));
    }

    // Reserving and cancelling one's own; the registry's rules say no in the reader's words.
    void reserveAndCancel()
    {
        // Book 4 is out with reader 2, so reader 1 can queue for it. The false asks for this very
        // book, and true further down asks for the work in whichever copy.
        const qlonglong id = portal::reserve(*m_db, 1, 4, false, kNow);
        QList<reservations::Reservation> mine = portal::reservationsOf(*m_db, 1);
        QCOMPARE(mine.size(), 1);
        QCOMPARE(mine.first().id, id);
        QCOMPARE(mine.first().title, QStringLiteral("Laiks"));
        QVERIFY(portal::reservationsOf(*m_db, 2).isEmpty());
        // Each action goes with words its refusal must contain. In order: reserved already, a work
        // with copies on the shelf, a book the reader has at home, a book not in the registry, and
        // a reservation that belongs to someone else.
        const std::pair<std::function<void()>, QString> refusals[] = {
            {[&] { portal::reserve(*m_db, 1, 4, false, kNow); }, QStringLiteral("jau ir rezervēta")},
            {[&] { portal::reserve(*m_db, 1, 2, true, kNow); }, QStringLiteral("uz vietas")},
            {[&] { portal::reserve(*m_db, 1, 1, false, kNow); }, QStringLiteral("jau ir izsniegta")},
            {[&] { portal::reserve(*m_db, 1, 99, false, kNow); }, QStringLiteral("nav reģistrā")},
            {[&] { portal::cancelReservation(*m_db, 2, id, kNow); }, QStringLiteral("nav jūsu")},
        };
        for (const auto &[action, says] : refusals) {
            const QString message = refusal(action);
            QVERIFY2(message.contains(says), qPrintable(says + QStringLiteral(" / ") + message));
        }
        portal::cancelReservation(*m_db, 1, id, kNow);
        QVERIFY(portal::reservationsOf(*m_db, 1).isEmpty());
        // Cancelling twice is refused because the reservation is no longer in force, in other
        // words than those for another reader's reservation.
        QVERIFY(refusal([&] { portal::cancelReservation(*m_db, 1, id, kNow); }).contains(QStringLiteral("vairs nav spēkā")));
        // the whole work, while both copies are out
        loans::lend(*m_db, 3, 2, kNow);
        // With the second copy lent as well, none is left on the shelf, and the request refused
        // above as "uz vietas" goes through. Such a reservation is tied to no single copy, so its
        // book is 0.
        loans::lend(*m_db, 3, 3, kNow);
        portal::reserve(*m_db, 1, 2, true, kNow);
        QCOMPARE(portal::reservationsOf(*m_db, 1).value(0).book, 0);
    }

    // History is what the registry keeps: anonymising leaves none.
    void history()
    {
        loans::giveBack(*m_db, 1, kNow);
        const QList<portal::PortalLoan> kept = portal::historyOf(*m_db, 1);
        QCOMPARE(kept.size(), 1);
        QCOMPARE(kept.first().title, QStringLiteral("Tālā zeme"));
        QVERIFY(kept.first().returned.isValid());
        QVERIFY(portal::loansOf(*m_db, 1, kNow).isEmpty());
        QVERIFY(portal::historyOf(*m_db, 2).isEmpty());
        // The limit lies a day ahead, so that the loan returned just now falls before it.
        privacy::anonymise(*m_db, QDateTime::currentDateTime().addDays(1));
        QVERIFY(portal::historyOf(*m_db, 1).isEmpty());
    }

    // The catalogue's own login on a server: the public catalogue's tables
    // and the registry's functions, nothing of the readers; a reader's data
    // one reader at a time, another's loan not renewed; the journal names it.
    void catalogueLogin_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<bool>("allowed");
        // The rights go by column as well as by table: uzskaite may be read for its book, due date
        // and return date but not for persona_fk, and the same column is closed in rezervacijas.
        // The statement also serves as the row's name.
        const std::pair<const char *, bool> cases[] = {
            {"SELECT count(*) FROM gramatas", true},
            {"SELECT count(*) FROM autori", true},
            {"SELECT gramata_fk, termins FROM uzskaite WHERE nodosanas_dat IS NULL", true},
            {"SELECT gramata_fk, stavoklis FROM rezervacijas", true},
            {"SELECT * FROM personas", false},
            {"SELECT persona_fk FROM uzskaite", false},
            {"SELECT persona_fk FROM rezervacijas", false},
            {"SELECT * FROM lasitaju_pin", false},
            {"SELECT * FROM izmainu_zurnals", false},
            {"UPDATE uzskaite SET termins = termins + interval '1 day'", false},
            {"INSERT INTO rezervacijas (persona_fk, gramata_fk) VALUES (1, 4)", false},
            {"SELECT anonimizet_vesturi(CAST('2000-01-01' AS timestamp))", false},
            {"SELECT count(*) FROM katalogs_aizdevumi(1)", true},
        };
        for (const auto &[sql, allowed] : cases)
            QTest::newRow(sql) << QString::fromUtf8(sql) << allowed;
    }
    void catalogueLogin()
    {
        if (!m_backend->isPostgres())
            QSKIP("a server's login");
        QFETCH(QString, sql);
        QFETCH(bool, allowed);
        const QString admin = QStringLiteral(BIBLIOTEKA_ADMIN);
        // The first row creates the login and later ones find it in pg_roles, because emptying the
        // registry does not touch the cluster's roles.
        if (m_backend->value(QStringLiteral("SELECT 1 FROM pg_roles WHERE rolname = '%1'").arg(m_catalogue)).isNull()) {
            const Run added = process(admin, {QStringLiteral("--catalogue-login"), m_catalogue,
                                              QStringLiteral("--password-from-stdin")},
                                      m_password + '\n');
            QVERIFY2(added.code == 0, qPrintable(added.err));
            // The password went in on standard input, and the program must not repeat it in what
            // it prints.
            QVERIFY(!added.out.contains(QString::fromUtf8(m_password)) && !added.err.contains(QString::fromUtf8(m_password)));
        }
        // A refusal counts only with "permission denied" in the error output. A misspelt table or
        // a syntax error would end psql with an error too and prove nothing about rights.
        const Run run = psql(m_catalogue, sql);
        if (allowed)
            QVERIFY2(run.code == 0, qPrintable(run.err));
        else
            QVERIFY2(run.code != 0 && run.err.contains(QStringLiteral("permission denied")), qPrintable(sql + run.err));
    }

    // Through the functions as the catalogue's login, with the program's own calls.
    void catalogueLoginRenews()
    {
        if (!m_backend->isPostgres())
            QSKIP("a server's login");
        const QString admin = QStringLiteral(BIBLIOTEKA_ADMIN);
        // When catalogueLogin has run before, the catalogue's role already exists, and the program
        // must still end with code 0 when it is called for it again.
        for (const auto &[args, user] : {std::pair{QStringList{QStringLiteral("--catalogue-login"), m_catalogue}, m_catalogue},
                                         std::pair{QStringList{QStringLiteral("--add-staff"), m_librarian,
                                                               QStringLiteral("--role"), QStringLiteral("bibliotekars")},
                                                   m_librarian}}) {
            const Run added = process(admin, args + QStringList{QStringLiteral("--password-from-stdin")}, m_password + '\n');
            QVERIFY2(added.code == 0, qPrintable(added.err));
        }
        // a librarian sets and removes PINs and sees that one is set, never its hash
        QVERIFY(psql(m_librarian, QStringLiteral("SELECT pin_hash FROM lasitaju_pin")).err.contains(QStringLiteral("permission denied")));
        {
            // The PIN of reader 2 is set twice, so that the librarian's rights are tried on a new
            // row and on an existing one. The PIN given to reader 1 stays, because the catalogue's
            // part below checks it.
            const auto desk = openAs(m_librarian);
            portal::setPin(*desk, 2, kPin);
            portal::setPin(*desk, 2, kPin);
            QVERIFY(portal::pinState(*desk, 2).set);
            QVERIFY(portal::removePin(*desk, 2));
            portal::setPin(*desk, 1, kPin);
        }
        // Remembers the journal's last number after the librarian's work, so that the comparison
        // at the end sees only what the catalogue did. COALESCE gives 0 for an empty journal.
        const qlonglong mark = m_backend->value(QStringLiteral("SELECT COALESCE(MAX(ieraksts_id), 0) FROM izmainu_zurnals")).toLongLong();
        const qlonglong others = loanOf(4);
        const QString otherDue = m_backend->value(QStringLiteral("SELECT termins FROM uzskaite WHERE gramata_fk = 4")).toString();
        // For another reader's loan the function returns no rows instead of an error: psql ends
        // with 0 and prints the count 0. The due date is compared before and after to show that
        // nothing was written.
        Run run = psql(m_catalogue, QStringLiteral("SELECT count(*) FROM katalogs_pagarinat(1, %1)").arg(others));
        QVERIFY2(run.code == 0 && run.out.trimmed() == u"0", qPrintable(run.out + run.err));
        QCOMPARE(m_backend->value(QStringLiteral("SELECT termins FROM uzskaite WHERE gramata_fk = 4")).toString(), otherDue);
        run = psql(m_catalogue, QStringLiteral("SELECT r_pin FROM katalogs_pin_meginajums(1)"));
        QVERIFY2(run.out.startsWith(QStringLiteral("$argon2id$")), qPrintable(run.out + run.err));
        // the program's own path, logged in as the catalogue
        const auto web = openAs(m_catalogue);
        QCOMPARE(portal::verifyPin(*web, 1, kPin).check, PinCheck::Accepted);
        QCOMPARE(portal::readerName(*web, 1).value_or(QString()), QStringLiteral("Bērziņš Jānis"));
        QCOMPARE(portal::renew(*web, 1, loanOf(1)).renewals, 1);
        QVERIFY(refusal([&] { portal::renew(*web, 1, others); }).contains(QStringLiteral("nav izsniegta")));
        const qlonglong reserved = portal::reserve(*web, 1, 4, false);
        QCOMPARE(portal::reservationsOf(*web, 1).value(0).id, reserved);
        portal::cancelReservation(*web, 1, reserved);
        // Puts each entry after the mark into one line as table, action and login, in the order
        // written. The four expected are the renewal, two for placing the reservation and one for
        // cancelling it. The PIN check and the refused renewal leave no entry.
        const QString noted = m_backend->value(QStringLiteral("SELECT string_agg(tabula || ' ' || darbiba || ' ' || darbinieks, "
                                                              "', ' ORDER BY ieraksts_id) FROM izmainu_zurnals "
                                                              "WHERE ieraksts_id > %1")
                                                   .arg(mark))
                                  .toString();
        // the placing's own entry follows the work its trigger fills in
        QCOMPARE(noted, QStringLiteral("uzskaite UPDATE %1, rezervacijas UPDATE %1, rezervacijas INSERT %1, "
                                       "rezervacijas UPDATE %1")
                            .arg(m_catalogue));
    }

    // The desk's window: a PIN typed twice, a random one shown once, removed;
    // offered from the lending window and the readers' register.
    void deskWindow()
    {
        std::unique_ptr<widgets::ScriptedDialogs> dialogs;
        // Set up before the dialogs are started, because a failing check returns from the function
        // at once and the guard still has to stop them.
        const auto stop = qScopeGuard([&] { testsupport::stopScripted(dialogs); });
        QVERIFY(testsupport::startScripted(dialogs));
        QVERIFY(fUzskaite->findChild<QAction *>(QStringLiteral("KatalogaPin1")));
        // from the readers' register, for its current reader
        QVERIFY(DM->tPersonas->locate(QStringLiteral("persona_id"), 1));
        fPersonas->findChild<QAction *>(QStringLiteral("KatalogaPin1"))->trigger();
        QVERIFY(fPins->isVisible());
        QVERIFY(fPins->findChild<QLabel *>(QStringLiteral("LblLasitajs"))->text().contains(QStringLiteral("Bērziņš Jānis (kods 1)")));
        // Sends single key presses, so the field's own limits on input apply as they do for a
        // person. What an earlier attempt left is cleared first.
        const auto type = [](const char *field, const QString &text) {
            auto *edit = fPins->findChild<QLineEdit *>(QString::fromLatin1(field));
            edit->clear();
            QTest::keyClicks(edit, text);
        };
        const auto click = [](const char *button) {
            QTest::mouseClick(fPins->findChild<QPushButton *>(QString::fromLatin1(button)), Qt::LeftButton);
        };
        type("ePin1", kPin);
        type("ePin2", QStringLiteral("4712"));
        click("BtnSaglabat");
        // Two different entries give an error and store nothing, so the card still has no PIN.
        QVERIFY2(dialogs->errors.value(0).contains(QStringLiteral("nesakrīt")), qPrintable(dialogs->errors.join(u'|')));
        QCOMPARE(portal::pinState(*m_db, 1).set, false);
        type("ePin1", kPin);
        type("ePin2", kPin);
        click("BtnSaglabat");
        // Saving a PIN the librarian typed is confirmed once, without showing it. Only the random
        // PIN below is shown, since nobody would know it otherwise.
        QCOMPARE(dialogs->notices.size(), 1);
        QVERIFY(!dialogs->notices.first().contains(kPin));
        QCOMPARE(portal::verifyPin(*m_db, 1, kPin).check, PinCheck::Accepted);
        QVERIFY(fPins->findChild<QLabel *>(QStringLiteral("LblStavoklis"))->text().contains(QStringLiteral("PIN iestatīts")));
        testsupport::saveScreenshot(fPins, QStringLiteral("kataloga-pin"));
        click("BtnNejauss");
        // The notice at index 1 is the second one, after the confirmation above. The six digits
        // are taken from its text and tried as a PIN, which proves that the number shown is the
        // number stored.
        const QRegularExpressionMatch shown = QRegularExpression(QStringLiteral("PIN: (\\d{6})")).match(dialogs->notices.value(1));
        QVERIFY2(shown.hasMatch(), qPrintable(dialogs->notices.value(1)));
        QCOMPARE(portal::verifyPin(*m_db, 1, shown.captured(1)).check, PinCheck::Accepted);
        QCOMPARE(portal::verifyPin(*m_db, 1, kPin).check, PinCheck::Refused);
        // The answers are used up in order: the first click on the button meets No and the PIN
        // stays, the second meets Yes and it is removed.
        dialogs->answers = {widgets::Answer::No, widgets::Answer::Yes};
        click("BtnNonemt");
        QVERIFY(portal::pinState(*m_db, 1).set);
        click("BtnNonemt");
        QVERIFY(!portal::pinState(*m_db, 1).set);
        QVERIFY(!fPins->findChild<QPushButton *>(QStringLiteral("BtnNonemt"))->isEnabled());
        fPins->close();
    }
};

QTEST_MAIN(TestPortal)
#include "tst_portal.moc"
