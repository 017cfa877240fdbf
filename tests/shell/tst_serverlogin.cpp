// Server connections: encryption by the alias's settings, told in the about
// window, and staff logging in through the login window, on a server of the
// test's own.
#include "data/datumodulis.h"
#include "data/schema.h"
#include "engine/engine.h"
#include "engine/serverconnection.h"
#include "shell/parprog.h"
#include "shell/pieteiksanas.h"
#include "shell/startup.h"
#include "throwawayserver.h"
#include "tests/support/screenshot.h"
#include "widgets/dialogs.h"
#include "widgets/look.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>

using namespace engine;

namespace {

// Goes into CREATE ROLE without quotes, so it has to stay a plain lower-case name. PostgreSQL
// folds unquoted names to lower case, and the comparison with current_user would fail on capitals.
const QString kStaff = QStringLiteral("darbiniece");
// quotes, a backslash, a space and Latvian letters all reach the server intact
const QString kPassword = QStringLiteral("Pareizā 'parole' \\1");
const QString kDatabase = QStringLiteral("biblioteka");

template <typename T>
T *part(QWidget &window, const char *name)
{
    // Ends the whole program when the window has no such part, so callers use the result without
    // checking it for null.
    T *found = window.findChild<T *>(QString::fromLatin1(name));
    if (!found)
        qFatal("no %s in the window", name);
    return found;
}

// One turn at the login window: a name (when given) and a password, then Labi.
// (QTest types Latin-1 only: the texts are put in as a keyboard's input method would.)
void typeAndConfirm(TfPieteiksanas &window, const QString &name, const QString &password)
{
    // A null name leaves the field as it is, which the tests use when the window should have
    // filled it in already. An empty but non-null string would clear it.
    if (!name.isNull())
        part<QLineEdit>(window, "EdDarbinieks")->setText(name);
    // insert adds at the cursor and does not replace the whole text, so the field has to be empty
    // beforehand. The retry test checks that it is.
    part<QLineEdit>(window, "EdParole")->insert(password);
    QTest::mouseClick(part<QPushButton>(window, "BtnLabi"), Qt::LeftButton);
}

} // namespace

// Starts the real program against a server of its own, with the alias file and the environment
// deciding how it connects. Each test writes the alias, hands scriptLogin what a person would do
// at the login window, calls startProgram and looks at the connection and at the number of turns.
// cleanup stops the program again, so the next test can start it anew.
class TestServerLogin : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::ThrowawayServer> m_server;
    std::unique_ptr<widgets::ScriptedDialogs> m_dialogs;
    // Also the number given to each turn and to its screenshot. It starts from 0 in each test, and
    // a test that ends with 0 has shown that the window was never needed.
    int m_turns = 0; // times the login window waited for a person

    QString path(const QString &name) const { return m_server->dir() + u'/' + name; }

    // The alias "Tovrel" on the test's server; certificates are named relative to the configuration.
    void writeAlias(const QString &settings, const QString &host = QStringLiteral("localhost"))
    {
        // The file is written anew each time, so nothing of an earlier test's settings remains.
        // Extra settings come last as whole lines, each with its own line end.
        QFile ini(path(QStringLiteral("engine.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write(QStringLiteral("[Tovrel]\ndriver=postgresql\nhost=%1\nport=%2\ndbname=%3\n%4")
                      .arg(host)
                      .arg(m_server->port())
                      .arg(kDatabase, settings)
                      .toUtf8());
    }

    // The login window's turns run `turn`, counted.
    void scriptLogin(const std::function<void(TfPieteiksanas &, int)> &turn)
    {
        // The hook is static and outlives the test function, so it keeps its own copy of `turn`.
        // The turn passed on is the count before it is raised: 0 for the first showing, 1 after
        // one failed login.
        TfPieteiksanas::script = [this, turn](TfPieteiksanas &window) {
            testsupport::saveScreenshot(&window, QStringLiteral("pieteiksanas-%1").arg(m_turns));
            turn(window, m_turns++);
        };
    }

    // Asks the server over the program's own connection, so the answer is the role really logged
    // in and not the name that was typed.
    QString connectedAs() { return DM->db->scalar(QStringLiteral("SELECT current_user")).toString(); }

private Q_SLOTS:
    void initTestCase()
    {
        m_server = std::make_unique<testsupport::ThrowawayServer>();
        if (!m_server->missingTools().isEmpty()) {
            // Where the variable demands a server, missing tools are a failure. Elsewhere they
            // only skip the tests.
            if (qEnvironmentVariable("BIBLIOTEKA_REQUIRE_PG") == u"1")
                QFAIL(qPrintable(m_server->missingTools()));
            QSKIP(qPrintable(m_server->missingTools()));
        }
        QVERIFY2(m_server->port() > 0, qPrintable(m_server->failure()));
        // libpq's own sources of who and where, as a test run's environment sets them, stay out
        for (const char *name : {"PGHOST", "PGPORT", "PGUSER", "PGPASSWORD", "PGDATABASE", "PGSERVICE", "PGSSLMODE"})
            qunsetenv(name);
        // Points libpq at a file that nothing here creates, so the password file of whoever runs
        // the tests cannot answer in place of the login window.
        qputenv("PGPASSFILE", QFile::encodeName(path(QStringLiteral("none.pgpass"))));
        qputenv("BIBLIOTEKA_ENGINE_CONFIG", QFile::encodeName(path(QStringLiteral("engine.ini"))));
        widgets::installLook(*qApp);

        // Sent to the database "postgres", because the one being created cannot be connected to
        // yet.
        QVERIFY2(m_server->sql(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE %1").arg(kDatabase)),
                 qPrintable(m_server->failure()));
        writeAlias(QStringLiteral("user=%1\n").arg(QLatin1String(testsupport::ThrowawayServer::kAdmin)));
        {
            // The block closes this connection once the tables exist. The administrator is the
            // cluster's trusted superuser, so no password is needed for it.
            Database setup(QStringLiteral("Tovrel"), QStringLiteral("setup"));
            setup.open();
            schema::create(setup);
        }
        // a staff member works on the registry's tables through the owner's rights
        QVERIFY2(m_server->sql(kDatabase, QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2' IN ROLE %3")
                                              .arg(kStaff, QString(kPassword).replace(u'\'', QStringLiteral("''")),
                                                   QLatin1String(testsupport::ThrowawayServer::kAdmin))),
                 qPrintable(m_server->failure()));
    }

    void init()
    {
        m_dialogs = std::make_unique<widgets::ScriptedDialogs>();
        m_turns = 0;
        // The program keeps the last name used in this file. Left in place, it would fill the name
        // field in tests that expect to find it empty.
        QFile::remove(path(QStringLiteral("pieteiksanas.ini")));
    }

    void cleanup()
    {
        // The program stops while the scripted dialogs still exist, so a message it shows on the
        // way out is caught by them. The password file is reset for the sake of
        // passwordFileNeedsNoWindow, which points it elsewhere.
        stopProgram();
        TfPieteiksanas::script = nullptr;
        m_dialogs.reset();
        qputenv("PGPASSFILE", QFile::encodeName(path(QStringLiteral("none.pgpass"))));
    }

    void encryptionIsTold_data()
    {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<bool>("encrypted");
        QTest::addColumn<QString>("about");
        // The expected text stops after "TLSv1.", so it fits whichever 1.x version the two sides
        // agree on.
        QTest::newRow("verify-full with the server's root certificate")
            << QStringLiteral("sslmode=verify-full\nsslrootcert=ca.crt\n") << true
            << QStringLiteral("Savienojums ar serveri ir šifrēts (TLSv1.");
        QTest::newRow("encryption disabled")
            << QStringLiteral("sslmode=disable\n") << false << QStringLiteral("Savienojums ar serveri NAV šifrēts");
    }

    void encryptionIsTold()
    {
        QFETCH(QString, settings);
        QFETCH(bool, encrypted);
        QFETCH(QString, about);
        writeAlias(QStringLiteral("user=%1\n").arg(QLatin1String(testsupport::ThrowawayServer::kAdmin)) + settings);
        // Does nothing on purpose. Having it in place means that a window opened by mistake would
        // be counted in m_turns.
        scriptLogin([](TfPieteiksanas &, int) {});
        QVERIFY(startProgram());
        QCOMPARE(m_turns, 0); // libpq knew whom to connect as, and needed no password
        QCOMPARE(DM->db->encryption().encrypted, encrypted);
        // the journal knows the desk by its name
        QCOMPARE(DM->db->scalar(QStringLiteral("SELECT current_setting('application_name')")).toString(),
                 serverconnection::deskName());
        fParProg->show();
        const QString told = part<QLabel>(*fParProg, "LblSavienojums")->text();
        QVERIFY2(told.startsWith(about), qPrintable(told));
        testsupport::saveScreenshot(fParProg, encrypted ? QStringLiteral("parprog-sifrets") : QStringLiteral("parprog-nesifrets"));
        fParProg->hide();
    }

    void refusedConnections_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QString>("told");
        const QString localhost = QStringLiteral("localhost");
        QTest::newRow("root certificate of another authority")
            << localhost << QStringLiteral("sslmode=verify-full\nsslrootcert=other-ca.crt\n")
            << QStringLiteral("nevar apliecināt ar aizstājvārdā norādīto saknes sertifikātu");
        // The address reaches the same server, but its certificate is made out to "localhost".
        // verify-full compares the names, so the right authority alone is not enough.
        QTest::newRow("a name the certificate does not carry")
            << QStringLiteral("127.0.0.1") << QStringLiteral("sslmode=verify-full\nsslrootcert=ca.crt\n")
            << QStringLiteral("izdots citam servera nosaukumam");
        QTest::newRow("root certificate file missing")
            << localhost << QStringLiteral("sslmode=verify-full\nsslrootcert=nav.crt\n")
            << QStringLiteral("iestatījumā sslrootcert norādītais fails");
        QTest::newRow("unknown sslmode")
            << localhost << QStringLiteral("sslmode=verify\n") << QStringLiteral("nezināms šifrēšanas veids sslmode=verify");
    }

    void refusedConnections()
    {
        QFETCH(QString, host);
        QFETCH(QString, settings);
        QFETCH(QString, told);
        writeAlias(QStringLiteral("user=%1\n").arg(QLatin1String(testsupport::ThrowawayServer::kAdmin)) + settings, host);
        Database db(QStringLiteral("Tovrel"), QStringLiteral("refused"));
        try {
            db.open();
            // QFAIL records the failure and returns from the function. It does not throw, so the
            // catch below cannot take it for the expected refusal.
            QFAIL("the connection was made");
        } catch (const Error &e) {
            QVERIFY2(e.message().contains(told), qPrintable(e.message()));
            QCOMPARE(e.kind(), Error::Kind::Other);
        }
    }

    void nobodyNamedLogsInAndRetriesAWrongPassword()
    {
        writeAlias(QString());
        // Turn 0 finds an empty name and gives a wrong password. Turn 1 must show the refusal,
        // keep the name and have emptied the password, so only the password is entered again. A
        // third turn would show up in m_turns.
        scriptLogin([](TfPieteiksanas &window, int turn) {
            if (turn == 0) {
                QVERIFY(part<QLabel>(window, "LblServeris")->text().contains(QLatin1String("localhost")));
                QVERIFY(part<QLabel>(window, "LblBridinajums")->isVisibleTo(&window));
                QVERIFY(part<QLineEdit>(window, "EdDarbinieks")->text().isEmpty());
                typeAndConfirm(window, kStaff, QStringLiteral("nepareizā"));
            } else {
                QVERIFY(part<QLabel>(window, "LblKluda")->text().contains(QStringLiteral("nepieņēma")));
                QVERIFY(part<QLineEdit>(window, "EdParole")->text().isEmpty());
                QCOMPARE(part<QLineEdit>(window, "EdDarbinieks")->text(), kStaff);
                typeAndConfirm(window, QString(), kPassword);
            }
        });
        QVERIFY(startProgram());
        QCOMPARE(m_turns, 2);
        QCOMPARE(connectedAs(), kStaff);
        // The name is remembered for the next start and the password is not. The word searched for
        // is part of kPassword, so a password written out in this file would be found.
        QFile remembered(path(QStringLiteral("pieteiksanas.ini")));
        QVERIFY(remembered.open(QIODevice::ReadOnly));
        const QString kept = QString::fromUtf8(remembered.readAll());
        QVERIFY(kept.contains(kStaff));
        QVERIFY(!kept.contains(QStringLiteral("parole")));
        QVERIFY(m_dialogs->errors.isEmpty());
    }

    void aliasUserWithoutPasswordIsAskedOverEncryption()
    {
        writeAlias(QStringLiteral("user=%1\nsslmode=verify-full\nsslrootcert=ca.crt\n").arg(kStaff));
        scriptLogin([](TfPieteiksanas &window, int) {
            QCOMPARE(part<QLineEdit>(window, "EdDarbinieks")->text(), kStaff);
            // The warning is hidden because this alias asks for verify-full. In the test before,
            // whose alias sets no sslmode, it has to be visible.
            QVERIFY(!part<QLabel>(window, "LblBridinajums")->isVisibleTo(&window));
            // a password merely missing is no error to show
            QVERIFY(!part<QLabel>(window, "LblKluda")->isVisibleTo(&window));
            typeAndConfirm(window, QString(), kPassword);
        });
        QVERIFY(startProgram());
        QCOMPARE(m_turns, 1);
        QCOMPARE(connectedAs(), kStaff);
        QVERIFY(DM->db->encryption().encrypted);

        // the server drops the connection: it comes back with the password typed, nobody asked again
        QVERIFY2(m_server->sql(kDatabase, QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                                                         "WHERE usename = '%1'").arg(kStaff)),
                 qPrintable(m_server->failure()));
        // The first query after the cut meets the dead connection and throws. qWaitFor keeps
        // events running while it waits up to 15 seconds for the connection to come back.
        QVERIFY_THROWS_EXCEPTION(Error, connectedAs());
        QVERIFY(QTest::qWaitFor([] { return !DM->db->serverAway(); }, 15000));
        QCOMPARE(connectedAs(), kStaff);
        QVERIFY(DM->db->encryption().encrypted);
        // Still the one turn from the start, so the reconnection took place without the window.
        QCOMPARE(m_turns, 1);
    }

    void passwordFileNeedsNoWindow()
    {
        writeAlias(QStringLiteral("user=%1\n").arg(kStaff));
        // the password file escapes ':' and '\' with a backslash
        const QString escaped = QString(kPassword).replace(u'\\', QStringLiteral("\\\\")).replace(u':', QStringLiteral("\\:"));
        const QString pgpass = path(QStringLiteral("staff.pgpass"));
        QFile file(pgpass);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The fields are host, port, database, user and password, and the star stands for
        // whichever host. The file is closed afterwards so that libpq finds the whole line.
        file.write(QStringLiteral("*:%1:%2:%3:%4\n").arg(m_server->port()).arg(kDatabase, kStaff, escaped).toUtf8());
        file.close();
        // On Unix libpq ignores a password file that group or others may read, and the window
        // would then ask after all.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        qputenv("PGPASSFILE", QFile::encodeName(pgpass));
        scriptLogin([](TfPieteiksanas &, int) {});
        QVERIFY(startProgram());
        QCOMPARE(m_turns, 0);
        QCOMPARE(connectedAs(), kStaff);
    }

    void atceltEndsTheProgram()
    {
        writeAlias(QString());
        scriptLogin([](TfPieteiksanas &window, int) {
            QTest::mouseClick(part<QPushButton>(window, "BtnAtcelt"), Qt::LeftButton);
        });
        // Giving up at the window is a choice and not an error: startProgram returns false, no
        // data module is left behind and no message is shown.
        QVERIFY(!startProgram());
        QCOMPARE(m_turns, 1);
        QVERIFY(!DM);
        QVERIFY(m_dialogs->errors.isEmpty());
    }
};

QTEST_MAIN(TestServerLogin)
#include "tst_serverlogin.moc"
