/*
 * Answers HTTP requests with the catalogue's pages. handleRequest() turns away what is too long or
 * of the wrong kind, gathers the rest into a Request and hands it to answer(), which picks route()
 * for reading or post() for forms and turns exceptions into an error page. send() then writes the
 * Answer with its headers. Pages are built afresh from the registry behind m_db, while logins live
 * in m_readers, which several servers can share.
 */
#include "catalog/server.h"

#include "catalog/catalogue.h"
#include "catalog/html.h"
#include "catalog/session.h"
#include "engine/database.h"
#include "engine/error.h"

#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTcpSocket>
#include <QUrlQuery>

// the pages' files live in this static library: the program must be told of them
static void initResources()
{
    // The macro declares a function where it stands, so it must be used outside any namespace;
    // that is why this helper is not with the others below.
    Q_INIT_RESOURCE(catalog);
}

namespace catalog {

namespace {

using Method = QHttpServerRequest::Method;

// What every answer carries: scripts, styles and requests only from here,
// never inside another site's frame, no guessing of types, no address of
// ours sent to other sites.
const Server::Headers kProtections = {
    {"Content-Security-Policy",
     "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
     "form-action 'self'; frame-ancestors 'none'; base-uri 'none'; object-src 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
    {"Referrer-Policy", "same-origin"},
    {"Cross-Origin-Opener-Policy", "same-origin"},
};

// Plain text, escaped by errorPage(), which uses it as both tab title and heading. Any status not
// listed, 500 among them, is told as a server error, so a new status needs a line here and in
// statusText().
QString statusTitle(int status)
{
    switch (status) {
    case 404: return QStringLiteral("Lapa nav atrasta");
    case 405: return QStringLiteral("Šāds pieprasījums nav atļauts");
    case 413: return QStringLiteral("Pieprasījums ir pārāk liels");
    case 414: return QStringLiteral("Adrese ir pārāk gara");
    case 400: return QStringLiteral("Nederīgs pieprasījums");
    case 403: return QStringLiteral("Veidlapa nav derīga");
    case 429: return QStringLiteral("Pārāk daudz mēģinājumu");
    default: return QStringLiteral("Kļūda serverī");
    }
}

QString statusText(int status)
{
    switch (status) {
    case 404: return QStringLiteral("Šādas lapas katalogā nav. Varbūt adrese ir mainījusies vai ierakstīta kļūdaini.");
    case 405: return QStringLiteral("Katalogs šādu pieprasījumu nepieņem.");
    case 413:
    case 414: return QStringLiteral("Pieprasījums ir garāks, nekā katalogs pieņem.");
    case 400: return QStringLiteral("Katalogs šo pieprasījumu nesaprata.");
    case 403: return QStringLiteral("Veidlapa ir novecojusi vai nav nākusi no šīs lapas, tāpēc nekas netika mainīts. "
                                    "Lūdzu, atveriet lapu no jauna un mēģiniet vēlreiz.");
    // The waiting time is part of the text and not worked out from the limiter; if the limiter's
    // period changes, this sentence must follow.
    case 429: return QStringLiteral("No šīs adreses bijis pārāk daudz neveiksmīgu pieteikšanās mēģinājumu. "
                                    "Lūdzu, mēģiniet vēlāk vēlreiz (pēc 15 minūtēm).");
    default: return QStringLiteral("Katalogs pašlaik nevar atbildēt. Lūdzu, mēģiniet vēlāk vēlreiz.");
    }
}

// A parameter's first value as typed; empty when missing.
QString parameter(const QUrlQuery &query, const QString &name)
{
    return query.queryItemValue(name, QUrl::FullyDecoded);
}

// Builds the address of a result page. Pages count from 0 in the code and from 1 in the address:
// page 2 becomes "lapa=3", and the first page has no "lapa" at all. route() turns it back.
QString searchUrl(const QString &typed, int page)
{
    QUrlQuery query;
    // Encoded beforehand, so that "&", "+" or "%" in the typed text cannot be taken for part of
    // the query. A "+" leaves as "%2B" and thus survives the plus-to-space step in route().
    query.addQueryItem(QStringLiteral("q"), QString::fromLatin1(QUrl::toPercentEncoding(typed)));
    if (page > 0)
        query.addQueryItem(QStringLiteral("lapa"), QString::number(page + 1));
    return QStringLiteral("/?") + query.toString(QUrl::FullyEncoded);
}

// The first match wins: a book that is both lent and reserved is shown as lent, and being on the
// premises counts only when neither holds.
QString stateClass(const Book &b)
{
    if (b.due.isValid())
        return QStringLiteral("izsniegta");
    if (b.reserved)
        return QStringLiteral("rezerveta");
    return b.onPremises ? QStringLiteral("uz-vietas") : QStringLiteral("nav");
}

QString bookItem(const Book &b)
{
    // The title goes in last, so a "%2" inside it is not taken for a place to fill. Author and
    // year are left out when the registry has none.
    QString out = QStringLiteral("<li><a href=\"/gramata/%1\">%2</a>").arg(b.code).arg(html::escape(b.title));
    if (!b.author.isEmpty())
        out += QStringLiteral(" <span class=\"autors\">%1</span>").arg(html::escape(b.author));
    if (b.year > 0)
        out += QStringLiteral(" <span class=\"gads\">%1</span>").arg(b.year);
    return out + QStringLiteral(" <span class=\"stavoklis %1\">%2</span></li>")
                     .arg(stateClass(b), html::escape(availabilityText(b)));
}

QString bookList(const QString &heading, const QList<Book> &books)
{
    // No books, no heading: resultsHtml() can join both lists without checking which of them is
    // empty.
    if (books.isEmpty())
        return {};
    QString out = QStringLiteral("<h2>%1</h2><ul class=\"gramatas\">").arg(html::escape(heading));
    for (const Book &b : books)
        out += bookItem(b);
    return out + QStringLiteral("</ul>");
}

// Makes the results alone, for both the full page and the fragment. A blank search gives nothing
// at all, which is different from a search that found nothing and says so.
QString resultsHtml(const QString &typed, int page, const SearchPage &found)
{
    if (typed.trimmed().isEmpty())
        return {};
    if (found.byTitle.isEmpty() && found.byAuthor.isEmpty())
        return QStringLiteral("<p>Nav atrasta neviena grāmata, kuras nosaukums vai autora uzvārds sākas ar «%1».</p>")
            .arg(html::escape(typed));
    // The headings are passed on as plain text, because bookList() escapes them; escaping here too
    // would show "&amp;amp;" for a typed "&".
    QString out = bookList(QStringLiteral("Nosaukums sākas ar «%1»").arg(typed), found.byTitle)
                  + bookList(QStringLiteral("Autora uzvārds sākas ar «%1»").arg(typed), found.byAuthor);
    QString nav;
    // For "ra" on page 1 the links are "/?q=ra" and "/?q=ra&lapa=3". The address is escaped as
    // well, since its "&" stands inside an attribute.
    if (page > 0)
        nav += QStringLiteral("<a rel=\"prev\" href=\"%1\">Iepriekšējā lapa</a> ").arg(html::escape(searchUrl(typed, page - 1)));
    if (found.more)
        nav += QStringLiteral("<a rel=\"next\" href=\"%1\">Nākamā lapa</a>").arg(html::escape(searchUrl(typed, page + 1)));
    if (!nav.isEmpty())
        out += QStringLiteral("<nav class=\"lapas\" aria-label=\"Rezultātu lapas\">%1</nav>").arg(nav);
    return out;
}

} // namespace

// Splits a form body into names and values. The first value of a repeated name wins: "a=1&a=2"
// gives 1. A name without "=" gets an empty value, and only the first "=" divides, so "a=b=c"
// gives "b=c".
QHash<QString, QString> formFields(const QByteArray &body)
{
    QHash<QString, QString> out;
    for (const QByteArray &pair : body.split('&')) {
        if (pair.isEmpty())
            continue;
        const qsizetype eq = pair.indexOf('=');
        const auto decoded = [](QByteArray part) {
            // Plus signs become spaces before the percent codes are read; the other way round, a
            // real plus sent as "%2B" would turn into a space.
            return QString::fromUtf8(QByteArray::fromPercentEncoding(part.replace('+', ' ')));
        };
        const QString name = decoded(eq < 0 ? pair : pair.left(eq));
        if (!out.contains(name))
            out.insert(name, eq < 0 ? QString() : decoded(pair.mid(eq + 1)));
    }
    return out;
}

// The database is held by reference and must outlive the server. Servers given the same `readers`
// know the same sessions and login failures; one given none makes a state of its own, and its
// logins are then unknown to the others.
Server::Server(engine::Database &db, std::shared_ptr<ReaderState> readers, QObject *parent)
    : QAbstractHttpServer(parent)
    , m_db(db)
    , m_readers(readers ? std::move(readers) : std::make_shared<ReaderState>())
{
    initResources();
}

Server::~Server() = default;

// Answers for an address alone, with the other fields of the request at their defaults and no
// connection needed.
Server::Answer Server::answer(const QUrl &url)
{
    Request request;
    request.url = url;
    return answer(request);
}

// The boundary for exceptions: pages and forms below may throw freely, and whatever derives from
// std::exception ends as a 500 page. HEAD goes the same way as GET; only send() tells them apart.
Server::Answer Server::answer(const Request &request)
{
    const QUrl &url = request.url;
    try {
        return request.method == Method::Post ? post(request) : route(request);
    } catch (const std::exception &e) {
        // the reader sees a plain page; what went wrong is for the log alone
        qWarning("catalogue: %s %s", qUtf8Printable(url.path()), e.what());
        if (const auto *error = dynamic_cast<const engine::Error *>(&e))
            qWarning("catalogue: %s %s", qUtf8Printable(error->message()), qUtf8Printable(error->details()));
        return errorPage(500);
    }
}

// Matches the decoded path against the fixed pages, then the two files, and ends in 404. Nothing
// here changes the registry; forms come through post().
Server::Answer Server::route(const Request &request)
{
    const QUrl &url = request.url;
    const QString path = url.path(QUrl::FullyDecoded);
    // a form sends a space as '+'
    const QUrlQuery query(url.query(QUrl::FullyEncoded).replace(u'+', QStringLiteral("%20")));
    if (path == u"/" || path == u"/meklet") {
        bool ok = false;
        const int page = parameter(query, QStringLiteral("lapa")).toInt(&ok);
        // "lapa=3" gives page 2. A missing, unreadable or negative number, 0, 1 and anything above
        // kLastPage all give the first page, so the search is never asked for a page out of range.
        return searchPage(parameter(query, QStringLiteral("q")), ok && page > 1 && page <= kLastPage ? page - 1 : 0,
                          path == u"/meklet");
    }
    if (path.startsWith(u"/gramata/"))
        return bookPage(path.mid(9), request);
    if (path == u"/biblioteka")
        return libraryPage();
    if (path == u"/lasitajs/pieteikties")
        return readerOf(request) ? redirect("/lasitajs") : loginPage();
    if (path == u"/lasitajs")
        return readerPage(request);
    // Built once, on first use, which C++ makes orderly between threads, and only read afterwards.
    static const QHash<QString, QByteArray> files = {
        {QStringLiteral("/stils.css"), "text/css; charset=utf-8"},
        {QStringLiteral("/meklet.js"), "text/javascript; charset=utf-8"},
    };
    // Only a path found in the table is joined to the resource prefix, so a request cannot name
    // another resource. "/stils.css" opens ":/catalog/stils.css".
    if (files.contains(path)) {
        QFile file(QStringLiteral(":/catalog") + path);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("resource missing");
        return {200, files.value(path), file.readAll(), {}, true};
    }
    return errorPage(404);
}

Server::Answer Server::searchPage(const QString &typed, int page, bool fragment)
{
    // Cut before use, so the text searched for, the text shown and the text in the page links are
    // the same; the field's maxlength does not bind an address typed by hand.
    const QString shown = typed.left(kLongestSearch);
    const QString results = resultsHtml(shown, page, search(m_db, shown, page));
    // The bare results without the frame, the same markup that the full page puts inside its
    // "rezultati" section.
    if (fragment)
        return {200, "text/html; charset=utf-8", results.toUtf8()};
    const QString main =
        QStringLiteral("<h1>Meklēt grāmatu</h1>"
                       "<form role=\"search\" action=\"/\" method=\"get\">"
                       "<label for=\"q\">Meklēt grāmatu pēc nosaukuma vai autora</label>"
                       "<div class=\"lauks\"><input id=\"q\" name=\"q\" type=\"search\" value=\"%1\" maxlength=\"%2\" "
                       "autocomplete=\"off\" aria-controls=\"rezultati\"><button type=\"submit\">Meklēt</button></div>"
                       "</form><section id=\"rezultati\" aria-live=\"polite\" aria-label=\"Meklēšanas rezultāti\">%3</section>")
            .arg(html::escape(shown))
            .arg(kLongestSearch)
            .arg(results);
    return {200, "text/html; charset=utf-8", html::page(QStringLiteral("Meklēt grāmatu"), main, library(m_db))};
}

// Shows one book, its state and all copies of the same work. Signed-in readers also get the
// reservation buttons from reserveForm().
Server::Answer Server::bookPage(const QString &code, const Request &request)
{
    bool ok = false;
    const qlonglong id = code.toLongLong(&ok);
    // the code as the registry writes it, nothing else
    const std::optional<Book> found = ok && id > 0 && code == QString::number(id) ? book(m_db, id) : std::nullopt;
    if (!found)
        return errorPage(404);
    const Book &b = *found;
    QString main = QStringLiteral("<h1>%1</h1><dl class=\"gramata\">").arg(html::escape(b.title));
    if (!b.author.isEmpty())
        main += QStringLiteral("<dt>Autors</dt><dd>%1</dd>").arg(html::escape(b.author));
    if (b.year > 0)
        main += QStringLiteral("<dt>Izdošanas gads</dt><dd>%1</dd>").arg(b.year);
    main += QStringLiteral("<dt>Kods</dt><dd>%1</dd><dt>Stāvoklis</dt><dd><span class=\"stavoklis %2\">%3</span></dd></dl>")
                .arg(b.code)
                .arg(stateClass(b), html::escape(availabilityText(b)));
    main += QStringLiteral("<h2>Visi šī darba eksemplāri</h2><table class=\"eksemplari\">"
                           "<caption>Grāmatas ar tādu pašu nosaukumu un autoru</caption>"
                           "<thead><tr><th scope=\"col\">Kods</th><th scope=\"col\">Stāvoklis</th></tr></thead><tbody>");
    for (const Book &copy : copiesOfWork(m_db, b.code))
        main += QStringLiteral("<tr><td><a href=\"/gramata/%1\"%2>%1</a></td><td><span class=\"stavoklis %3\">%4</span></td></tr>")
                    .arg(copy.code)
                    .arg(copy.code == b.code ? QStringLiteral(" aria-current=\"page\"") : QString(), stateClass(copy),
                         html::escape(availabilityText(copy)));
    main += QStringLiteral("</tbody></table>") + reserveForm(request, b.code);
    Answer out{200, "text/html; charset=utf-8", html::page(b.title, main, library(m_db))};
    // A signed-in reader's page holds the session's form token and so must not be stored. The
    // cookie's presence is enough here, even if its session has ended; that errs on the side of
    // not storing.
    out.personal = !request.session.isEmpty();
    return out;
}

Server::Answer Server::libraryPage()
{
    // Read once and passed on to page() as well, so the heading and the foot come from the same
    // reading.
    const Library lib = library(m_db);
    const QString name = lib.name.isEmpty() ? QStringLiteral("Bibliotēka") : lib.name;
    QString main = QStringLiteral("<h1>%1</h1>").arg(html::escape(name));
    if (!lib.address.isEmpty())
        main += QStringLiteral("<h2>Adrese</h2><p class=\"adrese\">%1</p>").arg(html::escape(lib.address));
    return {200, "text/html; charset=utf-8", html::page(name, main, lib)};
}

// Used by the checks before routing and by the catch in answer(), so it has to work when the
// registry does not. If library() throws, `lib` stays empty and page() falls back to its general
// name.
Server::Answer Server::errorPage(int status)
{
    // the library's name only if the registry answers: the page must not fail too
    Library lib;
    try {
        lib = library(m_db);
    } catch (const std::exception &) {
    }
    const QString main = QStringLiteral("<h1>%1</h1><p>%2</p><p><a href=\"/\">Uz meklēšanu</a></p>")
                             .arg(html::escape(statusTitle(status)), html::escape(statusText(status)));
    return {status, "text/html; charset=utf-8", html::page(statusTitle(status), main, lib)};
}

// Checks in order the method, the address length, the body length and the form's type; the first
// that fails decides the status. Only then are cookies and fields read, so the parsing below works
// on bounded input.
bool Server::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    const Method method = request.method();
    // POST is taken only under "/lasitajs/"; elsewhere it gets 405 like any other method that is
    // not GET or HEAD.
    const bool form = method == Method::Post && request.url().path().startsWith(u"/lasitajs/");
    if (method != Method::Get && method != Method::Head && !form) {
        Answer refused = errorPage(405);
        refused.headers << qMakePair(QByteArray("Allow"), QByteArray("GET, HEAD"));
        send(request, socket, refused);
    } else if (request.url().toEncoded().size() > kLongestUrl) {
        send(request, socket, errorPage(414));
    } else if (request.body().size() > kLongestBody) {
        send(request, socket, errorPage(413));
    } else if (form && !request.value("Content-Type").toLower().startsWith("application/x-www-form-urlencoded")) {
        send(request, socket, errorPage(400));
    } else {
        Request r;
        r.method = method;
        r.url = request.url();
        r.session = cookieValue(request.value("Cookie"), Sessions::kCookie);
        if (form)
            r.form = formFields(request.body());
        // a reverse proxy on this machine tells who the client is and how it came;
        // anyone else's word for it is not taken
        const QHostAddress peer = socket->peerAddress();
        const bool proxied = peer.isLoopback() && !request.value("X-Forwarded-For").isEmpty();
        // A proxy adds the address it saw at the end of the list, and what stands before that may
        // come from the client itself; for "a, b" the client is b. The login limiter counts by
        // this address.
        r.client = proxied ? QHostAddress(QString::fromLatin1(request.value("X-Forwarded-For").split(',').last().trimmed()))
                           : peer;
        // An entry that is no address gives a null one. Falling back to the peer keeps such
        // requests from all being counted under one empty client.
        if (r.client.isNull())
            r.client = peer;
        // Handed to sessionCookie() when a login or logout sets the cookie. Behind a proxy the
        // connection here is plain HTTP, so the proxy's word decides, and only from this machine.
        r.secure = socket->inherits("QSslSocket")
                   || (peer.isLoopback() && request.value("X-Forwarded-Proto").trimmed().toLower() == "https");
        send(request, socket, answer(r));
    }
    // True for refusals as well: the answer is already sent, and false would have the base class
    // look for another handler.
    return true;
}

void Server::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    send(request, socket, errorPage(404));
}

// Writes every answer, error pages included, so none leaves without the protective headers.
// Personal goes before cacheable: such a page is not stored at all. Files may be kept for an hour,
// and other pages may be kept but are checked with the server before reuse.
void Server::send(const QHttpServerRequest &request, QTcpSocket *socket, const Answer &answer)
{
    QHttpServerResponder responder = makeResponder(request, socket);
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(answer.status));
    for (const auto &[name, value] : kProtections)
        responder.writeHeader(name, value);
    // the registry's data changes under the page: asked again each time
    responder.writeHeader("Cache-Control", answer.personal    ? "no-store"
                                           : answer.cacheable ? "public, max-age=3600"
                                                              : "no-cache");
    responder.writeHeader("Content-Type", answer.type);
    for (const auto &[name, value] : answer.headers)
        responder.writeHeader(name, value);
    // The full body's length, also for HEAD, where the client is told the size that a GET would
    // bring.
    responder.writeHeader("Content-Length", QByteArray::number(answer.body.size()));
    // HEAD: the headers' end, and no body
    responder.writeBody(request.method() == Method::Head ? QByteArray() : answer.body);
}

} // namespace catalog
