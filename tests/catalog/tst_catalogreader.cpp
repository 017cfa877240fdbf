/*
 * Sends plain HTTP requests to a catalog::Server and checks the replies, and often the registry
 * behind them. initTestCase starts one server on one database for the whole class, so loans, locks
 * and settings left by one test are there for the next; the tests keep apart by using different
 * books, readers and client addresses. The usual path is login() for a session id, tokenOf() for
 * the form token of a page fetched with it, then send() with both to post a form. Changes made by
 * the forms are answered with a redirect, so their outcome is read from the next page or from the
 * database. Without a registry m_db stays null and the tests that need it return at once.
 */
#include "catalog/server.h"
#include "catalog/session.h"
#include "catalog/workers.h"
#include "data/loans.h"
#include "data/readerportal.h"
#include "engine/engine.h"
#include "tests/support/httpclient.h"
#include "tests/support/registry.h"

#include <QRegularExpression>
#include <QTest>

#include <memory>

using testsupport::Reply;

namespace {

// The PIN of all three readers. The login test spells the same digits out in a request body and in
// a check, so change them together.
const QString kPin = QStringLiteral("4821");

QByteArray sessionOf(const Reply &reply)
{
    // A header such as name=abc; Path=/; HttpOnly is cut at the first semicolon, leaving name=abc,
    // from which cookieValue takes the session id.
    const QByteArray cookie = reply.headers.value("set-cookie");
    return catalog::cookieValue(cookie.split(';').value(0), catalog::Sessions::kCookie);
}

QByteArray tokenOf(const Reply &page)
{
    // Takes the first token on the page and expects `name` right before `value`. A page without
    // such a field gives an empty array.
    static const QRegularExpression field(QStringLiteral("name=\"zetons\" value=\"([^\"]+)\""));
    return field.match(QString::fromUtf8(page.body)).captured(1).toLatin1();
}

} // namespace

// The reader's own pages over HTTP on both back ends: the login and its
// limits, the reader's loans as the desk makes them, the forms that change
// the registry and what guards them, and sessions shared by the threads.
class TestCatalogReader : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::TestBackend> m_backend;
    std::unique_ptr<engine::Database> m_db;
    std::unique_ptr<catalog::Server> m_server;
    // Set once by initTestCase; send() uses it unless a test names another port.
    quint16 m_port = 0;

    // `client`: the address a proxy on this machine names, so each test's
    // failed logins count apart.
    Reply send(const QByteArray &target, const QByteArray &session = {}, const QByteArray &body = {},
               const QByteArray &client = "10.0.0.1", quint16 port = 0, const QByteArray &extra = {})
    {
        // `extra` is put in as it stands, so whatever is passed must be whole header lines, each
        // ending in \r\n.
        QByteArray headers = "X-Forwarded-For: " + client + "\r\n" + extra;
        if (!session.isEmpty())
            headers += "Cookie: " + QByteArray(catalog::Sessions::kCookie) + '=' + session + "\r\n";
        if (!body.isNull())
            headers += "Content-Type: application/x-www-form-urlencoded\r\n";
        // A null body means GET; an empty but non-null one would still be a POST. The default {}
        // is null, so leaving the body out fetches a page.
        return testsupport::httpRequest(port ? port : m_port, target, body.isNull() ? "GET" : "POST", body, headers);
    }

    // Gives the new session id, or an empty array when the login was refused: only a success
    // answers 303, while refusals show a page with 200 or 429. The code and PIN go into the form
    // unescaped, so they must be plain characters such as digits. Having arguments and not being a
    // slot, this overload is not run as a test.
    QByteArray login(const QByteArray &code, const QString &pin, const QByteArray &client = "10.0.0.1", quint16 port = 0)
    {
        const Reply reply = send("/lasitajs/pieteikties", {}, "kods=" + code + "&pin=" + pin.toUtf8(), client, port);
        return reply.status == 303 ? sessionOf(reply) : QByteArray();
    }

    // The book must have an open loan, as the result is used unchecked. The registry is asked anew
    // on each call, so values taken before and after a request can be compared.
    QDateTime dueOf(qlonglong book) { return loans::openLoanOf(*m_db, book)->due; }

private Q_SLOTS:
    void initTestCase()
    {
        m_backend = testsupport::startRegistry();
        if (!m_backend)
            return;
        m_db = testsupport::TestBackend::open(QStringLiteral("dbKatalogsLasitajs"));
        // Books 2 and 3 are the same work as two copies, and book 4 has no author and is never
        // lent. The limit of two renewals is what renewWithinTheRules lowers and then puts back.
        for (const char *sql : {
                 "INSERT INTO autori VALUES (1, 'Blaumanis', 'Rūdolfs')",
                 "INSERT INTO personas VALUES (1, 'Kalniņš', 'Andris', NULL, NULL), (2, 'Ozola', 'Ilze', NULL, NULL), "
                 "(3, 'Liepa', 'Anna', NULL, NULL)",
                 "INSERT INTO gramatas VALUES (1, 'Skroderdienas Silmačos', 1902, 1, TRUE), (2, 'Indrāni', 1904, 1, TRUE), "
                 "(3, 'Indrāni', 1904, 1, TRUE), (4, 'Zelta zirgs', 1909, NULL, TRUE)",
                 "UPDATE iestatijumi SET pagarinajumu_skaits = 2, rezervaciju_skaits = 3",
             })
            m_backend->exec(QString::fromUtf8(sql));
        // The readers must be in personas by now, as the PINs are set for their numbers.
        for (qlonglong reader : {1, 2, 3})
            portal::setPin(*m_db, reader, kPin);
        m_server = std::make_unique<catalog::Server>(*m_db);
        m_port = m_server->listen(QHostAddress::LocalHost, 0);
        QVERIFY(m_port != 0);
    }

    void formFields_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::newRow("plain") << QByteArray("kods=12&pin=0042") << "pin" << "0042";
        // The + becomes a space and %26 an ampersand. The body has to be split at & before
        // unescaping, or this value would end after the B.
        QTest::newRow("a form's space and escapes") << QByteArray("a=J%C4%81nis+B%26rzi%C5%86%C5%A1") << "a"
                                                    << QStringLiteral("Jānis B&rziņš");
        QTest::newRow("first of a repeated name") << QByteArray("a=1&a=2") << "a" << "1";
        QTest::newRow("a name without a value") << QByteArray("a&b=2") << "a" << "";
        // Only the bare = separates name from value; %3D is unescaped afterwards and gives x=y.
        QTest::newRow("an escaped equals sign stays in the value") << QByteArray("a=x%3Dy") << "a" << "x=y";
        // Empty pairs yield no field. QCOMPARE takes a null and an empty QString as equal, so this
        // row does not tell a missing field from an empty one.
        QTest::newRow("missing") << QByteArray("&&") << "a" << QString();
    }

    // Needs no server or registry, so it runs even when the other tests return early.
    void formFields()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, name);
        QFETCH(QString, value);
        QCOMPARE(catalog::formFields(body).value(name), value);
    }

    // One message for a wrong code or PIN; the right ones start a session
    // whose cookie script and other sites cannot have, and a new one each time.
    void login()
    {
        if (!m_db)
            return;
        const Reply form = send("/lasitajs/pieteikties");
        QCOMPARE(form.status, 200);
        for (const char *part : {"<label for=\"kods\">Lasītāja kods</label>", "<label for=\"pin\">PIN</label>",
                                 "autocomplete=\"username\"", "autocomplete=\"current-password\"", "type=\"password\""})
            QVERIFY2(form.body.contains(part), part);
        QCOMPARE(send("/lasitajs").headers.value("location"), QByteArray("/lasitajs/pieteikties"));

        // A wrong PIN, an unknown code with a PIN that is right for others, and a code that is no
        // number: the same words for all three, so the page does not tell whether a code exists.
        // These three failures count against the default client address, well under the 20 that
        // addressLimit goes up to.
        for (const QByteArray &body : {QByteArray("kods=1&pin=9999"), QByteArray("kods=99&pin=4821"), QByteArray("kods=x&pin=")}) {
            const Reply refused = send("/lasitajs/pieteikties", {}, body);
            QVERIFY2(refused.body.contains("Lasītāja kods vai PIN nav pareizs."), body);
            QVERIFY(!refused.headers.contains("set-cookie"));
            // What was typed as the PIN must not come back in the page.
            QVERIFY(!refused.body.contains("4821") && !refused.body.contains("9999"));
        }
        const Reply in = send("/lasitajs/pieteikties", {}, "kods=1&pin=" + kPin.toUtf8());
        QCOMPARE(in.status, 303);
        QCOMPARE(in.headers.value("location"), QByteArray("/lasitajs"));
        const QByteArray cookie = in.headers.value("set-cookie");
        for (const char *attribute : {"; Path=/", "; HttpOnly", "; SameSite=Strict"})
            QVERIFY2(cookie.contains(attribute), cookie);
        QVERIFY(!cookie.contains("Secure")); // plain HTTP from no proxy
        const Reply page = send("/lasitajs", sessionOf(in));
        QCOMPARE(page.status, 200);
        QVERIFY(page.body.contains("Kalniņš Andris"));
        QCOMPARE(page.headers.value("cache-control"), QByteArray("no-store"));
        QVERIFY(page.headers.value("content-security-policy").contains("default-src 'self'"));

        // logging in again from the same browser: a new id, the old one ended
        const Reply again = send("/lasitajs/pieteikties", sessionOf(in), "kods=1&pin=" + kPin.toUtf8());
        QVERIFY(!sessionOf(again).isEmpty() && sessionOf(again) != sessionOf(in));
        // The old id now gets the redirect that a visitor without a session gets.
        QCOMPARE(send("/lasitajs", sessionOf(in)).status, 303);
        // through TLS at a proxy on this machine the cookie goes over TLS only
        const Reply secure = send("/lasitajs/pieteikties", {}, "kods=1&pin=" + kPin.toUtf8(), "10.0.0.1", 0,
                                  "X-Forwarded-Proto: https\r\n");
        QVERIFY(secure.headers.value("set-cookie").contains("; Secure"));
    }

    // Ten wrong PINs in a row lock the card, and the page says until when;
    // then even the right PIN waits.
    void cardLocks()
    {
        if (!m_db)
            return;
        Reply last;
        // Ten failures stay under the 20 allowed to an address, so it is the card's lock that
        // answers. Only this test uses reader 3, whose card stays locked for a while afterwards.
        for (int i = 0; i < 10; ++i)
            last = send("/lasitajs/pieteikties", {}, "kods=3&pin=0000", "10.0.0.3");
        const QString page = QString::fromUtf8(last.body);
        static const QRegularExpression locked(QStringLiteral("Karte uz laiku bloķēta; mēģiniet pēc \\d\\d:\\d\\d\\."));
        QVERIFY2(locked.match(page).hasMatch(), qPrintable(page));
        // login() gives an empty id because the answer is not a 303.
        QVERIFY(login("3", kPin, "10.0.0.3").isEmpty());
    }

    // Past 20 failures from one address in 15 minutes that address is
    // refused, whatever card it tries; other addresses are not.
    void addressLimit()
    {
        if (!m_db)
            return;
        // The code x belongs to no reader, so no card is locked on the way. All 20 attempts still
        // get the ordinary page with 200.
        for (int i = 0; i < 20; ++i)
            QCOMPARE(send("/lasitajs/pieteikties", {}, "kods=x&pin=1", "10.0.0.20").status, 200);
        // The 21st request has the right code and PIN, so only the address can be the reason for
        // the refusal.
        const Reply refused = send("/lasitajs/pieteikties", {}, "kods=2&pin=" + kPin.toUtf8(), "10.0.0.20");
        QCOMPARE(refused.status, 429);
        QVERIFY(refused.body.contains("Pārāk daudz mēģinājumu"));
        // The same card from another address gets in, which shows the card itself was not locked.
        QVERIFY(!login("2", kPin, "10.0.0.21").isEmpty());
    }

    // A desk's loan is on the reader's page at once; renewing goes as far as
    // the rules allow, and a refusal is told on the page.
    void renewWithinTheRules()
    {
        if (!m_db)
            return;
        // Lent 40 days back so that the loan is already overdue, which the page must say.
        loans::lend(*m_db, 1, 1, QDateTime::currentDateTime().addDays(-40));
        const QByteArray session = login("1", kPin);
        Reply page = send("/lasitajs", session);
        QVERIFY(page.body.contains("Skroderdienas Silmačos"));
        QVERIFY(page.body.contains("nokavēts"));
        QVERIFY(page.body.contains(">Pagarināt</button>"));
        const QByteArray loan = QByteArray::number(loans::openLoanOf(*m_db, 1)->id);
        // Used twice, here and after the limit is lowered; the token stays good for the whole
        // session.
        const QByteArray renew = "zetons=" + tokenOf(page) + "&izsniegums=" + loan;

        const QDateTime before = dueOf(1);
        const Reply renewed = send("/lasitajs/pagarinat", session, renew);
        QCOMPARE(renewed.status, 303);
        QCOMPARE(renewed.headers.value("location"), QByteArray("/lasitajs"));
        QVERIFY(dueOf(1) > before);
        page = send("/lasitajs", session);
        // The redirect carries no message, so the notice appears on the next page fetched and is
        // gone from the one after.
        QVERIFY2(page.body.contains("Termiņš pagarināts"), page.body);
        // the notice is told once
        QVERIFY(!send("/lasitajs", session).body.contains("Termiņš pagarināts"));

        // One renewal has been made, so a limit of 1 is now used up: the page must drop the button
        // and say why.
        m_backend->exec(QStringLiteral("UPDATE iestatijumi SET pagarinajumu_skaits = 1"));
        page = send("/lasitajs", session);
        QVERIFY(page.body.contains("vairs nevar pagarināt"));
        QVERIFY(!page.body.contains(">Pagarināt</button>"));
        const QDateTime renewedDue = dueOf(1);
        // Posts the form although the page no longer offers it, since the server must apply the
        // limit itself. The answer is a redirect as on success; the unchanged due date and the
        // error notice tell the two apart.
        QCOMPARE(send("/lasitajs/pagarinat", session, renew).status, 303);
        QCOMPARE(dueOf(1), renewedDue);
        QVERIFY(send("/lasitajs", session).body.contains("class=\"zinojums kluda\" role=\"alert\">Termiņu vairs nevar pagarināt"));
        // The settings are shared by the whole class, so the limit goes back to 2.
        m_backend->exec(QStringLiteral("UPDATE iestatijumi SET pagarinajumu_skaits = 2"));
    }

    // From a book's page when logged in; cancelled from the reader's page;
    // a book on the shelf is not reserved, and the page says why.
    void reserveAndCancel()
    {
        if (!m_db)
            return;
        // Out to reader 2, so that reader 1 has something to reserve.
        loans::lend(*m_db, 2, 2, QDateTime::currentDateTime());
        QVERIFY(!send("/gramata/2").body.contains("Rezervēt"));
        const QByteArray session = login("1", kPin);
        const Reply book = send("/gramata/2", session);
        QVERIFY(book.body.contains("Rezervēt šo eksemplāru"));
        QCOMPARE(book.headers.value("cache-control"), QByteArray("no-store"));
        // Taken from the book's page but used below to cancel as well: the token goes with the
        // session, not with one page or form.
        const QByteArray token = tokenOf(book);
        QCOMPARE(send("/lasitajs/rezervet", session, "zetons=" + token + "&gramata=2&viss_darbs=0").status, 303);
        Reply page = send("/lasitajs", session);
        QVERIFY2(page.body.contains("Grāmata rezervēta."), page.body);
        QVERIFY(page.body.contains(">Atcelt</button>"));
        // The highest id is the reservation just placed; max() over an empty table gives NULL,
        // which the next check catches.
        const QVariant placed = m_backend->value(QStringLiteral("SELECT max(rezervacija_id) FROM rezervacijas"));
        QVERIFY(!placed.isNull());
        const QByteArray id = placed.toByteArray();
        QCOMPARE(send("/lasitajs/atcelt", session, "zetons=" + token + "&rezervacija=" + id).status, 303);
        page = send("/lasitajs", session);
        QVERIFY(page.body.contains("Rezervācija atcelta."));
        QVERIFY(page.body.contains("Jums nav spēkā esošu rezervāciju."));

        // Book 4 has not been lent, so this must be refused, with the reason on the next page.
        send("/lasitajs/rezervet", session, "zetons=" + token + "&gramata=4&viss_darbs=0");
        QVERIFY(send("/lasitajs", session).body.contains("Grāmata ir uz vietas"));
    }

    // A form without the session's own token changes nothing; without a
    // session it leads to the login.
    void forgedForms_data()
    {
        QTest::addColumn<QByteArray>("token");
        QTest::newRow("no token") << QByteArray();
        QTest::newRow("a wrong token") << QByteArray("AAAA");
        QTest::newRow("another reader's token") << QByteArray("other");
    }

    void forgedForms()
    {
        if (!m_db)
            return;
        QFETCH(QByteArray, token);
        // The rows share one loan of book 3; the first row makes it and the later ones find it
        // open.
        if (!loans::openLoanOf(*m_db, 3))
            loans::lend(*m_db, 1, 3, QDateTime::currentDateTime());
        const QByteArray session = login("1", kPin);
        if (token == "other")
            token = tokenOf(send("/lasitajs", login("2", kPin)));
        const QByteArray loan = QByteArray::number(loans::openLoanOf(*m_db, 3)->id);
        const QDateTime due = dueOf(3);
        // An empty token leaves the field out altogether: izsniegums=5 instead of
        // zetons=AAAA&izsniegums=5, if the loan's id is 5.
        const QByteArray body = (token.isEmpty() ? QByteArray() : "zetons=" + token + "&") + "izsniegums=" + loan;
        const Reply refused = send("/lasitajs/pagarinat", session, body);
        QCOMPARE(refused.status, 403);
        QVERIFY(refused.body.contains("Veidlapa nav derīga"));
        QCOMPARE(dueOf(3), due);
        // Logging out is guarded in the same way, so another site cannot end a reader's session
        // either.
        QCOMPARE(send("/lasitajs/iziet", session, body).status, 403);
        QCOMPARE(send("/lasitajs", session).status, 200); // still logged in

        // Without a session there is no token to check against, so the answer is the way to the
        // login, not 403.
        const Reply anonymous = send("/lasitajs/pagarinat", {}, body);
        QCOMPARE(anonymous.status, 303);
        QCOMPARE(anonymous.headers.value("location"), QByteArray("/lasitajs/pieteikties"));
        QCOMPARE(dueOf(3), due);
        // only forms are taken
        const Reply json = testsupport::httpRequest(m_port, "/lasitajs/pagarinat", "POST", "{}",
                                                    "Content-Type: application/json\r\nCookie: katalogs_sesija=" + session
                                                        + "\r\n");
        // The session is a live one and no token is sent, yet the answer is 400, not 403: the
        // content type is judged before the token.
        QCOMPARE(json.status, 400);
    }

    void logout()
    {
        if (!m_db)
            return;
        const QByteArray session = login("2", kPin);
        const QByteArray token = tokenOf(send("/lasitajs", session));
        const Reply out = send("/lasitajs/iziet", session, "zetons=" + token);
        QCOMPARE(out.status, 303);
        // Max-Age=0 makes the browser drop the cookie at once.
        QVERIFY(out.headers.value("set-cookie").contains("Max-Age=0"));
        // The old id is sent by hand here, so the redirect shows that the server has ended the
        // session too.
        QCOMPARE(send("/lasitajs", session).status, 303);
        // Logging out twice is no error: the second form counts as one sent without a session and
        // is redirected.
        QCOMPARE(send("/lasitajs/iziet", session, "zetons=" + token).status, 303);
    }

    // Logged in on one thread, known on every other one.
    void sessionsAcrossThreads()
    {
        if (!m_db)
            return;
        // A second server with two threads on the same database and a port of its own, so the
        // requests below must name workers.port().
        const catalog::Workers workers(m_db->alias(), QHostAddress::LocalHost, 0, 2);
        const QByteArray session = login("1", kPin, "10.0.0.30", workers.port());
        QVERIFY(!session.isEmpty());
        // the kernel deals new connections to both threads' sockets
        for (int i = 0; i < 12; ++i) {
            // If connections were dealt evenly and independently, all 12 would reach the thread
            // that took the login only once in 4096 runs, so a session known to one thread alone
            // would almost surely show.
            const Reply page = send("/lasitajs", session, {}, "10.0.0.30", workers.port());
            QCOMPARE(page.status, 200);
            QVERIFY(page.body.contains("Kalniņš Andris"));
        }
    }

    // The server is built on the database, and the database belongs to the backend, so they go in
    // that order. All three may be null here, and reset() then does nothing.
    void cleanupTestCase()
    {
        m_server.reset();
        m_db.reset();
        m_backend.reset();
    }
};

// No window is needed, only the event loop of a core application.
QTEST_GUILESS_MAIN(TestCatalogReader)
#include "tst_catalogreader.moc"
