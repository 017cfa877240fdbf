/*
 * Drives a headless chromium over the DevTools WebSocket against a catalog::Server on a free local
 * port, with a small registry filled by initTestCase. The work rests on command(), which sends one
 * numbered message and waits for the answer with the same number; evaluate() runs a script through
 * it, and waitFor() repeats a script until an element appears. The server answers on the test's
 * own thread, so the waits have to keep the event loop turning. The tests share one browser tab
 * and its current page. Without a registry m_db stays null and they return at once.
 */
#include "catalog/server.h"
#include "data/loans.h"
#include "data/readerportal.h"
#include "engine/engine.h"
#include "tests/support/registry.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QWebSocket>

#include <memory>

// The catalogue in a real browser, with the pages' own Content-Security-Policy
// in force: typing narrows the search's results by script; a reader logs in,
// renews and logs out by plain forms.
class TestCatalogBrowser : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::TestBackend> m_backend;
    // The server is built on this database, so the database is declared first and destroyed later.
    std::unique_ptr<engine::Database> m_db;
    std::unique_ptr<catalog::Server> m_server;
    QTemporaryDir m_profile;
    QProcess m_chromium;
    QWebSocket m_page;
    // Numbers the commands. The first gets 1, so 0 stays free to mean a message without an id.
    int m_nextId = 0;

    // The DevTools address chromium prints once it listens.
    QUrl devTools()
    {
        static const QRegularExpression listening(QStringLiteral("DevTools listening on (ws://\\S+)"));
        QByteArray said;
        QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired()) {
            m_chromium.waitForReadyRead(200);
            // Gathered across reads, since the line may come in pieces or after other messages.
            // The read happens whatever the wait returned: by default the wait watches standard
            // output, not standard error.
            said += m_chromium.readAllStandardError();
            if (const auto m = listening.match(QString::fromUtf8(said)); m.hasMatch())
                return QUrl(m.captured(1));
        }
        qWarning() << said;
        return {};
    }

    // A DevTools command's result; empty when none came in time.
    QJsonObject command(const QString &method, const QJsonObject &params)
    {
        const int id = ++m_nextId;
        // Set up before sending, so the answer cannot slip by unseen.
        QSignalSpy messages(&m_page, &QWebSocket::textMessageReceived);
        m_page.sendTextMessage(QString::fromUtf8(QJsonDocument(QJsonObject{
            {QStringLiteral("id"), id},
            {QStringLiteral("method"), method},
            {QStringLiteral("params"), params},
        }).toJson(QJsonDocument::Compact)));
        QDeadlineTimer deadline(15000);
        // wait() turns the event loop for up to 200 ms and comes back early on a new message; the
        // page's requests to the server are answered in that time too. `seen` carries on between
        // rounds, so a message is parsed once.
        for (int seen = 0; !deadline.hasExpired(); messages.wait(200)) {
            for (; seen < messages.size(); ++seen) {
                const QJsonObject reply = QJsonDocument::fromJson(messages.at(seen).at(0).toString().toUtf8()).object();
                // DevTools also sends events, which have no id: toInt() gives 0 for them and they
                // are passed over. An error reply has the id but no result, so it ends the wait
                // with an empty object.
                if (reply.value(QStringLiteral("id")).toInt() == id)
                    return reply[QStringLiteral("result")].toObject();
            }
        }
        return {};
    }

    // The result of a script run in the page (a promise is waited for).
    QJsonValue evaluate(const QString &expression)
    {
        const QJsonObject result = command(QStringLiteral("Runtime.evaluate"),
                                           {{QStringLiteral("expression"), expression},
                                            {QStringLiteral("awaitPromise"), true},
                                            {QStringLiteral("returnByValue"), true}});
        if (result.contains(QStringLiteral("exceptionDetails")))
            qWarning().noquote() << "the script failed:" << QJsonDocument(result).toJson(QJsonDocument::Compact);
        // command() has already unwrapped the reply; the inner `result` describes the script's
        // value. A missing key gives undefined, which callers read as false or as an empty string.
        return result[QStringLiteral("result")][QStringLiteral("value")];
    }

    // Until a loaded page has an element that `selector` finds.
    bool waitFor(const QString &selector)
    {
        QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired()) {
            // The selector lands between single quotes in the script, so it must not contain a
            // bare one. A call that gets no value while pages change reads as false, and the loop
            // asks again.
            if (evaluate(QStringLiteral("document.readyState === 'complete' && !!document.querySelector('%1')").arg(selector))
                    .toBool())
                return true;
            QTest::qWait(100);
        }
        return false;
    }

    // The page as it shows `width` CSS pixels wide, whole, saved as PNG.
    void screenshot(int width, const QString &file)
    {
        // Widths under 600 are shown as a mobile device: 390 is, 1280 is not. The height is the
        // viewport's, not the picture's limit.
        command(QStringLiteral("Emulation.setDeviceMetricsOverride"),
                {{QStringLiteral("width"), width}, {QStringLiteral("height"), 800},
                 {QStringLiteral("deviceScaleFactor"), 1}, {QStringLiteral("mobile"), width < 600}});
        QTest::qWait(200);
        const QJsonObject shot = command(QStringLiteral("Page.captureScreenshot"), {{QStringLiteral("captureBeyondViewport"), true}});
        QFile out(file);
        // A failed check returns from this helper only; the calling test goes on, already marked
        // as failed.
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(QByteArray::fromBase64(shot.value(QStringLiteral("data")).toString().toLatin1()));
        command(QStringLiteral("Emulation.clearDeviceMetricsOverride"), {});
    }


private Q_SLOTS:
    void initTestCase()
    {
        const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
        // QSKIP here leaves out the test functions too, so they need no check of their own for
        // chromium.
        if (chromium.isEmpty())
            QSKIP("chromium is not installed (scripts/deps.sh installs it): the browser test is skipped");
        m_backend = testsupport::startRegistry();
        if (!m_backend)
            return;
        m_db = testsupport::TestBackend::open(QStringLiteral("dbKatalogsPārlūks"));
        m_backend->exec(QStringLiteral("INSERT INTO autori VALUES (1, 'Blaumanis', 'Rūdolfs'), (2, 'Zālīte', 'Māra')"));
        m_backend->exec(QStringLiteral("INSERT INTO personas VALUES (1, 'Kalniņš', 'Andris', NULL, NULL)"));
        // Author 1 has books 1 and 2, author 2 has book 3, so a search for the first author must
        // leave out exactly one title.
        m_backend->exec(QStringLiteral("INSERT INTO gramatas VALUES (1, 'Skroderdienas Silmačos', 1902, 1, TRUE), "
                                       "(2, 'Indrāni', 1904, 1, TRUE), (3, 'Zelta zirgs', 1909, 2, TRUE)"));
        m_server = std::make_unique<catalog::Server>(*m_db);
        const quint16 port = m_server->listen(QHostAddress::LocalHost, 0);
        QVERIFY(port != 0);
        // the server answers on this thread: chromium is started and asked without blocking it
        m_chromium.start(chromium, {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
                                    QStringLiteral("--no-first-run"), QStringLiteral("--remote-debugging-port=0"),
                                    QStringLiteral("--user-data-dir=") + m_profile.path(), QStringLiteral("about:blank")});
        // The debugging port is given as 0 as well, so its number is known only from what chromium
        // prints.
        const QUrl browser = devTools();
        QVERIFY2(browser.isValid(), "chromium did not open its DevTools port");
        QNetworkAccessManager network;
        // %1 and %2 are the DevTools host and port, %3 the catalogue's; what follows the question
        // mark is the page the new tab opens.
        QUrl list(QStringLiteral("http://%1:%2/json/new?http://127.0.0.1:%3/").arg(browser.host()).arg(browser.port()).arg(port));
        QNetworkRequest newTab(list);
        QNetworkReply *reply = network.put(newTab, QByteArray());
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(15000));
        // An answer that is not the expected JSON ends as an empty URL, which the check below
        // catches.
        const QUrl target(QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("webSocketDebuggerUrl")).toString());
        reply->deleteLater();
        QVERIFY2(target.isValid(), "no page to drive");
        QSignalSpy connected(&m_page, &QWebSocket::connected);
        m_page.open(target);
        QVERIFY(connected.wait(15000));
        QVERIFY2(waitFor(QStringLiteral("#q")), "the search page did not load");
    }

    // Setting a field's value by script fires no event, so the script dispatches `input` itself
    // after each letter. It then looks for results every 50 ms and gives up after 10 s, before
    // command() stops waiting at 15 s, so a failure still reports what was found.
    void typingNarrowsTheResults()
    {
        if (!m_db)
            return;
        // "blaum" typed letter by letter; the script asks once the typing pauses
        const QJsonValue titles = evaluate(QStringLiteral(R"(new Promise((done) => {
            const start = Date.now();
            const typeThenWait = () => {
                const field = document.getElementById('q');
                field.focus();
                for (const letter of 'blaum') {
                    field.value += letter;
                    field.dispatchEvent(new Event('input', {bubbles: true}));
                }
                const look = () => {
                    const found = [...document.querySelectorAll('#rezultati li > a')].map((a) => a.textContent);
                    if (found.length || Date.now() - start > 10000)
                        done(found.join('|') + '@' + location.search);
                    else
                        setTimeout(look, 50);
                };
                look();
            };
            typeThenWait();
        }))"));
        // Both titles of author 1 in page order, joined by '|', then the address's query after
        // '@', which shows that the search went into the address too.
        QCOMPARE(titles.toString(), QStringLiteral("Skroderdienas Silmačos|Indrāni@?q=blaum"));
    }

    // A reader logs in, renews a loan the desk made and logs out, all by
    // the pages' own forms; the reader's page is looked at as on a desk and a phone.
    void readerRenewsAndLogsOut()
    {
        if (!m_db)
            return;
        portal::setPin(*m_db, 1, QStringLiteral("4821"));
        // Kept for its due date, which the renewal below must move later.
        const loans::Loan loan = loans::lend(*m_db, 1, 3, QDateTime::currentDateTime().addDays(-3));
        // The wait after a navigation must look for something the page being left does not have,
        // or it would succeed at once on the old page.
        evaluate(QStringLiteral("location.href = '/lasitajs'; true"));
        QVERIFY2(waitFor(QStringLiteral("#kods")), "no login form");
        // The timer lets the script return its value before the submit replaces the page;
        // otherwise the reply could be lost with it.
        evaluate(QStringLiteral("document.getElementById('kods').value = '1'; document.getElementById('pin').value = '4821';"
                                "setTimeout(() => document.querySelector('form.pieteikties').submit(), 0); true"));
        QVERIFY2(waitFor(QStringLiteral("table.izsniegtas")), "the reader's page did not come");
        // The doubled backslash leaves \' in the script, a quote inside its single-quoted string,
        // so the selector reads form[action='/lasitajs/pagarinat'] button.
        evaluate(QStringLiteral("setTimeout(() => document.querySelector('form[action=\\'/lasitajs/pagarinat\\'] button').click(), 0); true"));
        QVERIFY2(waitFor(QStringLiteral(".zinojums")), "no word of the renewal");
        QVERIFY(evaluate(QStringLiteral("document.querySelector('.zinojums').textContent")).toString().startsWith(
            QStringLiteral("Termiņš pagarināts")));
        // Asks the registry itself, so a notice without a stored renewal does not pass.
        QVERIFY(loans::openLoanOf(*m_db, 3)->due > loan.due);
        const QString shots = qEnvironmentVariable("BIBLIOTEKA_SCREENSHOTS", QDir::tempPath());
        screenshot(1280, shots + QStringLiteral("/katalogs-lasitajs-1280.png"));
        screenshot(390, shots + QStringLiteral("/katalogs-lasitajs-390.png"));

        evaluate(QStringLiteral("setTimeout(() => document.querySelector('form[action=\\'/lasitajs/iziet\\'] button').click(), 0); true"));
        QVERIFY2(waitFor(QStringLiteral("#q")), "logging out did not lead to the search");
        // Going back to the reader's address must give the login form again, not the reader's
        // page.
        evaluate(QStringLiteral("location.href = '/lasitajs'; true"));
        QVERIFY2(waitFor(QStringLiteral("#kods")), "the session outlived the logout");
    }

    // Takes things down from the user to the used: the browser, then the server, its database and
    // the backend. A chromium that never started or has already exited is left alone; one that
    // ignores terminate() for 5 s is killed.
    void cleanupTestCase()
    {
        m_page.close();
        if (m_chromium.state() != QProcess::NotRunning) {
            m_chromium.terminate();
            if (!m_chromium.waitForFinished(5000))
                m_chromium.kill();
        }
        m_server.reset();
        m_db.reset();
        m_backend.reset();
    }
};

// A core application is enough, since chromium does the drawing; it supplies the event loop the
// sockets need.
QTEST_GUILESS_MAIN(TestCatalogBrowser)
#include "tst_catalogbrowser.moc"
