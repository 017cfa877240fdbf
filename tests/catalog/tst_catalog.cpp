/*
 * Runs a real catalogue server on a test registry and checks its answers over HTTP, along with the
 * escaping, worker threads and session helpers called directly. initTestCase() fills the registry
 * and starts the server once, and the tests share both, so a test that adds books must take them
 * out again. Qt Test runs the slots in the order they are declared, and those ending in _data
 * supply the rows for the slot of the same name. Where no back end is available m_db stays null
 * and the tests that need it return at once.
 */
#include "catalog/catalogue.h"
#include "catalog/html.h"
#include "catalog/server.h"
#include "catalog/session.h"
#include "catalog/workers.h"
#include "data/loans.h"
#include "data/reservations.h"
#include "engine/engine.h"
#include "tests/support/httpclient.h"
#include "tests/support/registry.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

namespace {

using testsupport::Reply;

// One moment for all loans and returns, so that two loans made in a test fall due on the same day.
const QDateTime kNow = QDateTime::currentDateTime();

} // namespace

// The catalogue over HTTP on a free port of 127.0.0.1, on a small registry,
// on both back ends: what readers find, what the pages show of the books'
// state, and that nothing a request holds reaches a page unescaped.
class TestCatalog : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::TestBackend> m_backend;
    // Null means that no back end could be started; the tests check it before they send anything.
    std::unique_ptr<engine::Database> m_db;
    std::unique_ptr<catalog::Server> m_server;
    quint16 m_port = 0;

    // The target goes out as given, so callers percent-encode it themselves. Port 0 stands for the
    // shared server; workers() passes the port of its own.
    testsupport::Reply request(const QByteArray &target, const QByteArray &method = "GET", const QByteArray &body = {},
                               quint16 port = 0)
    {
        return testsupport::httpRequest(port ? port : m_port, target, method, body);
    }

    // The titles of the books a result page lists, in order.
    static QStringList titles(const QByteArray &page)
    {
        QStringList out;
        // Only links that open a list item count, so the links to other copies in a book page's
        // table are not taken for results. The captured text is still HTML as sent, which is
        // enough for titles without special characters.
        static const QRegularExpression link(QStringLiteral("<li><a href=\"/gramata/\\d+\">([^<]*)</a>"));
        for (auto m = link.globalMatch(QString::fromUtf8(page)); m.hasNext();)
            out << m.next().captured(1);
        return out;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_backend = testsupport::startRegistry();
        if (!m_backend)
            return;
        m_db = testsupport::TestBackend::open(QStringLiteral("dbKatalogs"));
        // The rows are chosen for the tests below: surnames in mixed, upper and lower case for
        // folding, books 2 and 3 as two copies of one work, book 8 without author or year, and a
        // library name holding markup. Authors go in before the books that name them by code.
        // Changing a title or an author here changes the expected search lists.
        for (const char *sql : {
                 "INSERT INTO autori VALUES (1, 'Blaumanis', 'Rūdolfs'), (2, 'ĀBOLIŅŠ', 'Jānis'), (3, 'Zālīte', 'Māra'), "
                 "(4, 'blaumane', 'Ilze')",
                 "INSERT INTO personas VALUES (1, 'Kalniņš', 'Andris', NULL, NULL), (2, 'Ozola', 'Ilze', NULL, NULL), "
                 "(3, 'Liepa', 'Anna', NULL, NULL)",
                 "INSERT INTO gramatas VALUES (1, 'Skroderdienas Silmačos', 1902, 1, TRUE), (2, 'Indrāni', 1904, 1, TRUE), "
                 "(3, 'Indrāni', 1904, 1, TRUE), (4, 'Zelta zirgs', 1909, 3, TRUE), (5, 'Ābeļziedi', 1970, 2, TRUE), "
                 "(6, 'Blaumaņa dzīve', 1990, 3, TRUE), (7, 'Pūt, vējiņi', 1970, 4, TRUE), (8, 'Bez autora', NULL, NULL, TRUE), "
                 "(9, 'Zālītes dzejoļi', 2000, 3, TRUE)",
                 "UPDATE iestatijumi SET bibliotekas_nosaukums = 'Ciema <b>bibliotēka</b>', "
                 "bibliotekas_adrese = 'Skolas iela 1, Ciems'",
             })
            m_backend->exec(QString::fromUtf8(sql));
        m_server = std::make_unique<catalog::Server>(*m_db);
        // Port 0 lets the system pick a free port, so parallel runs do not collide; listen()
        // returns the one chosen.
        m_port = m_server->listen(QHostAddress::LocalHost, 0);
        QVERIFY(m_port != 0);
    }

    void searchFinds_data()
    {
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QStringList>("expected");
        // the titles that start so first, then the authors' books by author and code
        const QStringList blaumanis = {QStringLiteral("Blaumaņa dzīve"), QStringLiteral("Skroderdienas Silmačos"),
                                       QStringLiteral("Indrāni"), QStringLiteral("Indrāni"), QStringLiteral("Pūt, vējiņi")};
        QTest::newRow("an author's surname start, any case") << QByteArray("blaum") << blaumanis;
        QTest::newRow("the same in capitals") << QByteArray("BLAUM") << blaumanis;
        QTest::newRow("a title's start") << QByteArray("zelta") << QStringList{QStringLiteral("Zelta zirgs")};
        // Book 9 matches by its title and by its author Zālīte, yet appears only among the titles;
        // the author's other books, 4 and 6, follow.
        QTest::newRow("a book in both halves once")
            << QByteArray("z%C4%81l")
            << QStringList{QStringLiteral("Zālītes dzejoļi"), QStringLiteral("Zelta zirgs"), QStringLiteral("Blaumaņa dzīve")};
        // Browsers send a space in a form field as a plus sign, so the server has to turn it back
        // before searching.
        QTest::newRow("a form's space") << QByteArray("zelta+z") << QStringList{QStringLiteral("Zelta zirgs")};
        // The query is lower case and the stored surname is all capitals, so this fails if folding
        // covers only ASCII letters. No title starts this way; book 5 comes through its author.
        QTest::newRow("Latvian capitals fold") << QByteArray("%C4%81boli%C5%86%C5%A1")
                                               << QStringList{QStringLiteral("Ābeļziedi")};
        QTest::newRow("a long vowel is not its short one") << QByteArray("abol") << QStringList{};
        QTest::newRow("a word inside a title is not its start") << QByteArray("zirgs") << QStringList{};
        // An empty query must give an empty list, not the whole catalogue.
        QTest::newRow("nothing typed") << QByteArray("") << QStringList{};
    }

    void searchFinds()
    {
        if (!m_db)
            return;
        QFETCH(QByteArray, query);
        QFETCH(QStringList, expected);
        // The fragment address and the full page are compared with the same list, so the two
        // cannot drift apart.
        const Reply fragment = request("/meklet?q=" + query);
        QCOMPARE(fragment.status, 200);
        QCOMPARE(titles(fragment.body), expected);
        // without script the form's own page lists the same
        QCOMPARE(titles(request("/?q=" + query).body), expected);
    }

    void searchPages()
    {
        if (!m_db)
            return;
        // Five books more than a page holds, under codes from 100 up to stay clear of the fixed
        // ones. The number is padded to two digits so that order by title is also order by number.
        for (int i = 0; i < catalog::kPageSize + 5; ++i)
            m_backend->exec(QStringLiteral("INSERT INTO gramatas VALUES (%1, 'Sērija %2', 2000, NULL, TRUE)")
                                .arg(100 + i)
                                .arg(i, 2, 10, QLatin1Char('0')));
        const Reply first = request("/?q=s%C4%93rija");
        QCOMPARE(titles(first.body).size(), catalog::kPageSize);
        // The ampersand appears as an entity because the address stands inside an HTML attribute;
        // the request below sends it plain.
        QVERIFY(first.body.contains("href=\"/?q=s%C4%93rija&amp;lapa=2\""));
        const QStringList second = titles(request("/?q=s%C4%93rija&lapa=2").body);
        // These titles fix the page size at 20: books 00 to 19 fill the first page and 20 to 24
        // are left for the second.
        QCOMPARE(second, (QStringList{QStringLiteral("Sērija 20"), QStringLiteral("Sērija 21"), QStringLiteral("Sērija 22"),
                                      QStringLiteral("Sērija 23"), QStringLiteral("Sērija 24")}));
        // Later tests count on the fixed books alone; code 999, for one, must not exist.
        m_backend->exec(QStringLiteral("DELETE FROM gramatas WHERE gramata_id >= 100"));
    }

    // The state shown is the registry's at the moment asked: a desk's loan,
    // a reservation waiting, a book on the hold shelf.
    void availabilityFollowsTheRegistry()
    {
        if (!m_db)
            return;
        QVERIFY(request("/meklet?q=indr").body.contains("uz vietas"));
        // Reader 1 borrows book 2. It is not returned, so book 2 stays lent for the tests that
        // follow.
        const loans::Loan loan = loans::lend(*m_db, 1, 2, kNow);
        const QByteArray due = loan.due.toString(QStringLiteral("dd.MM.yyyy")).toUtf8();
        QByteArray page = request("/gramata/2").body;
        QVERIFY2(page.contains("izsniegta līdz " + due), page);
        // the other copy of the work, listed on the same page, is still there
        QVERIFY(page.contains("<a href=\"/gramata/3\">3</a></td><td><span class=\"stavoklis uz-vietas\">uz vietas"));
        // Book 3 is lent to reader 2 and then reserved by reader 3, so its page must show both the
        // due date and the reservation. The date of the first loan is compared, which works
        // because both loans start at kNow.
        loans::lend(*m_db, 2, 3, kNow);
        reservations::place(*m_db, 3, 3, false, kNow);
        page = request("/gramata/3").body;
        QVERIFY2(page.contains("izsniegta līdz " + due + ", rezervēta"), page);
        // The return turns the waiting reservation into a hold. The page must then say reserved
        // with no date, and not that the book is free.
        loans::giveBack(*m_db, 3, kNow);
        QVERIFY(reservations::holdOf(*m_db, 3));
        page = request("/gramata/3").body;
        QVERIFY2(page.contains("<dd><span class=\"stavoklis rezerveta\">rezervēta</span></dd>"), page);
    }

    void bookAndLibraryPages()
    {
        if (!m_db)
            return;
        const Reply book = request("/gramata/1");
        QCOMPARE(book.status, 200);
        for (const char *part : {"<h1>Skroderdienas Silmačos</h1>", "Blaumanis, Rūdolfs", "<dd>1902</dd>"})
            QVERIFY2(book.body.contains(part), part);
        const Reply library = request("/biblioteka");
        QCOMPARE(library.status, 200);
        // the settings' name is text, not markup, here and in every page's foot
        QVERIFY(library.body.contains("<h1>Ciema &lt;b&gt;bibliotēka&lt;/b&gt;</h1>"));
        QVERIFY(book.body.contains("Skolas iela 1, Ciems"));
        // The library's name stands in the foot of the book page too, so a bold tag anywhere here
        // would mean that it was inserted unescaped.
        QVERIFY(!book.body.contains("<b>"));
    }

    void headersOnEveryAnswer_data()
    {
        // Each row is one kind of answer the server gives, errors included, since the headers must
        // not depend on which branch produced the answer.
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<int>("status");
        QTest::newRow("search") << QByteArray("GET") << QByteArray("/") << 200;
        QTest::newRow("fragment") << QByteArray("GET") << QByteArray("/meklet?q=a") << 200;
        QTest::newRow("book") << QByteArray("GET") << QByteArray("/gramata/1") << 200;
        QTest::newRow("library") << QByteArray("GET") << QByteArray("/biblioteka") << 200;
        QTest::newRow("style") << QByteArray("GET") << QByteArray("/stils.css") << 200;
        QTest::newRow("script") << QByteArray("GET") << QByteArray("/meklet.js") << 200;
        QTest::newRow("head") << QByteArray("HEAD") << QByteArray("/") << 200;
        QTest::newRow("no such page") << QByteArray("GET") << QByteArray("/nav") << 404;
        QTest::newRow("no such book") << QByteArray("GET") << QByteArray("/gramata/999") << 404;
        // Qt's own number parsing would read +1 as 1 and show book 1; the address has to consist
        // of digits only.
        QTest::newRow("a code with a sign") << QByteArray("GET") << QByteArray("/gramata/+1") << 404;
        QTest::newRow("a post") << QByteArray("POST") << QByteArray("/") << 405;
        QTest::newRow("a delete") << QByteArray("DELETE") << QByteArray("/gramata/1") << 405;
        // Over 3000 characters must be refused as too long, while the 1500 in hostileInput() must
        // still be answered normally, so the server's limit has to lie between the two.
        QTest::newRow("a long address") << QByteArray("GET") << "/?q=" + QByteArray(3000, 'a') << 414;
    }

    void headersOnEveryAnswer()
    {
        if (!m_db)
            return;
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(int, status);
        const Reply reply = request(target, method);
        QCOMPARE(reply.status, status);
        const QByteArray csp = reply.headers.value("content-security-policy");
        // Looking for the bare word covers both unsafe-inline and unsafe-eval, so the pages cannot
        // come to rely on inline script or style.
        QVERIFY2(csp.contains("default-src 'self'") && csp.contains("frame-ancestors 'none'") && !csp.contains("unsafe"),
                 csp);
        QCOMPARE(reply.headers.value("x-content-type-options"), QByteArray("nosniff"));
        QVERIFY(!reply.headers.value("referrer-policy").isEmpty());
        QVERIFY(!reply.headers.value("cache-control").isEmpty());
        QVERIFY(reply.headers.value("content-type").contains("charset=utf-8"));
        // Error answers have to be pages in Latvian as well, not a bare status line.
        if (status != 200)
            QVERIFY(reply.body.contains("lang=\"lv\""));
        // HTTP requires a 405 answer to name the methods that are allowed.
        if (status == 405)
            QCOMPARE(reply.headers.value("allow"), QByteArray("GET, HEAD"));
    }

    // No page is built from what the request holds but escaped, none shows
    // the registry's or the program's own words, and none is an error page.
    void hostileInput_data()
    {
        // The values are percent-encoded already, so they can be placed in an address as they are
        // and reach the server's own decoding.
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("markup") << QByteArray("%3Cscript%3Ealert(1)%3C%2Fscript%3E");
        QTest::newRow("attribute break") << QByteArray("%22%3E%3Cimg%20src%3Dx%20onerror%3Dalert(1)%3E");
        QTest::newRow("apostrophes") << QByteArray("O%27Brien%27%27");
        QTest::newRow("sql") << QByteArray("x%27%20OR%201%3D1%20--");
        // This query asks for readers' surnames; it is why the test looks for one of them in every
        // page.
        QTest::newRow("sql union") << QByteArray("%27%20UNION%20SELECT%20persona_id%2C%20uzvards%20FROM%20personas--");
        QTest::newRow("like wildcards") << QByteArray("%25_%25");
        QTest::newRow("nul") << QByteArray("a%00b");
        QTest::newRow("bad utf-8") << QByteArray("%C3%28%FF%FE");
        QTest::newRow("lone surrogate") << QByteArray("%ED%A0%80");
        QTest::newRow("very long") << QByteArray(1500, 'x');
        QTest::newRow("control characters") << QByteArray("%01%07%1B%7F");
        QTest::newRow("entity") << QByteArray("%26lt%3B%26amp%3B");
    }

    void hostileInput()
    {
        if (!m_db)
            return;
        QFETCH(QByteArray, value);
        // The same value is tried as search text on the page and in the fragment, as page number,
        // as book code and as the path itself.
        const QList<QByteArray> targets = {"/?q=" + value, "/meklet?q=" + value, "/?q=a&lapa=" + value,
                                           "/gramata/" + value, "/" + value};
        for (const QByteArray &target : targets) {
            const Reply reply = request(target);
            // A server error fails here, and so does 414, which none of these lengths may reach.
            QVERIFY2(reply.status == 200 || reply.status == 404 || reply.status == 400, target);
            const QString page = QString::fromUtf8(reply.body);
            // The search text may be shown back escaped, so a new row must not itself contain one
            // of these words, or it would fail with nothing leaked. Escaped markup passes, because
            // its opening bracket is no longer there.
            for (const char *leak : {"<script>", "<img", "sqlite", "qsql", "syntax", "exception", "postgres"})
                QVERIFY2(!page.contains(QLatin1String(leak), Qt::CaseInsensitive), target + " shows " + leak);
            QVERIFY2(!page.contains(QStringLiteral("Kalniņš")), target); // no reader's name from a changed query
        }
    }

    void escapeCoversTextAndAttributes()
    {
        // Text that already looks escaped is escaped again, so the reader sees exactly what was
        // stored. Both kinds of quote are covered, which makes the result fit for either style of
        // attribute.
        QCOMPARE(catalog::html::escape(QStringLiteral("<a href=\"x\" title='y'>&amp;</a>")),
                 QStringLiteral("&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;amp;&lt;/a&gt;"));
        // A NUL and half of a surrogate pair each become the replacement character. The book emoji
        // is a complete pair in UTF-16 and must come through whole.
        QCOMPARE(catalog::html::escape(QString(QChar(0)) + QChar(0xD800) + QStringLiteral("ā\U0001F4D6")),
                 QString(QChar::ReplacementCharacter) + QChar::ReplacementCharacter + QStringLiteral("ā\U0001F4D6"));
    }

    // Threads of their own, each with its connection, answer on one port;
    // a port another program or catalogue holds is refused with a message.
    void workers()
    {
        if (!m_db)
            return;
        {
            // The workers get the alias and not m_db, because a Qt SQL connection may only be used
            // in the thread that made it. The inner block keeps them listening while the second
            // catalogue tries their port, and stops them at its end.
            const catalog::Workers workers(m_db->alias(), QHostAddress::LocalHost, 0, 3);
            // Nine requests for three threads, so at least one of them has to answer more than
            // once.
            for (int i = 0; i < 9; ++i)
                QVERIFY(titles(request("/meklet?q=zelta", "GET", {}, workers.port()).body) == QStringList{"Zelta zirgs"});
            // a second catalogue on the same port is refused, not dealt a share of it
            QVERIFY_THROWS_EXCEPTION(engine::Error,
                                     catalog::Workers(m_db->alias(), QHostAddress::LocalHost, workers.port(), 2));
        }
        // Here the port is held by a plain socket server, to show that the refusal does not depend
        // on the holder being a catalogue.
        QTcpServer taken;
        QVERIFY(taken.listen(QHostAddress::LocalHost));
        QVERIFY_THROWS_EXCEPTION(engine::Error, catalog::Workers(m_db->alias(), QHostAddress::LocalHost, taken.serverPort(), 2));
    }

    // A session lives while used, its form token is its own, and its cookie
    // is out of script's and other sites' reach.
    void sessions()
    {
        using namespace std::chrono_literals;
        // The limit counts from the last use, not from the start. Times are passed in, so the test
        // steps through an hour without waiting.
        catalog::Sessions sessions(30min);
        const QDateTime t0(QDate(2026, 12, 18), QTime(10, 0), Qt::UTC);
        const QByteArray a = sessions.start(7, t0);
        const QByteArray b = sessions.start(8, t0);
        // 256 bits at 6 bits a character come to 42.7, so 43 characters without padding.
        QCOMPARE(a.size(), 43); // 256 bits, base64url
        QVERIFY(a != b);
        // Asking for the reader counts as use: this call at 10:29 moves the end of the session
        // from 10:30 to 10:59.
        QCOMPARE(sessions.reader(a, t0.addSecs(29 * 60)), std::optional<qlonglong>(7));
        // used at 10:29, so still alive at 10:58; b, unused, has ended
        QCOMPARE(sessions.reader(a, t0.addSecs(58 * 60)), std::optional<qlonglong>(7));
        QCOMPARE(sessions.reader(b, t0.addSecs(58 * 60)), std::nullopt);
        QVERIFY(sessions.tokenValid(a, sessions.formToken(a)));
        // A token from another session, an empty one and the session's own identifier are all
        // refused; only the token made for this session passes.
        QVERIFY(!sessions.tokenValid(a, sessions.formToken(b)));
        QVERIFY(!sessions.tokenValid(a, QByteArray()));
        QVERIFY(!sessions.tokenValid(a, a));
        sessions.end(a);
        // Last used at 10:58, the session would have lived until 11:28, so only end() can explain
        // that it is gone.
        QCOMPARE(sessions.reader(a, t0.addSecs(59 * 60)), std::nullopt);
        QVERIFY(!sessions.tokenValid(a, sessions.formToken(a)));

        QCOMPARE(catalog::sessionCookie("abc", false), QByteArray("katalogs_sesija=abc; Path=/; HttpOnly; SameSite=Strict"));
        // The second argument adds Secure, for a catalogue reached over HTTPS. A Max-Age of 0
        // tells the browser to drop the cookie at once.
        QCOMPARE(catalog::sessionCookie("abc", true, 0),
                 QByteArray("katalogs_sesija=abc; Path=/; HttpOnly; SameSite=Strict; Secure; Max-Age=0"));
        // The name has to match in full: a longer name that begins the same must not be taken for
        // it, whether the real cookie is present or, as in the next check, absent.
        QCOMPARE(catalog::cookieValue("x=1; katalogs_sesija=abc; katalogs_sesija_x=2", "katalogs_sesija"), QByteArray("abc"));
        QCOMPARE(catalog::cookieValue("katalogs_sesija_x=2", "katalogs_sesija"), QByteArray());
    }

    void cleanupTestCase()
    {
        // The server was built on the database and the database lives on the back end, so they go
        // in that order. With no back end the pointers are null and the resets do nothing.
        m_server.reset();
        m_db.reset();
        m_backend.reset();
    }
};

// No window is opened, so the test gets a core application with an event loop and runs without a
// display.
QTEST_GUILESS_MAIN(TestCatalog)
#include "tst_catalog.moc"
