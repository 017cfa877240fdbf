// The reader's own pages of the catalogue: the login, the reader's loans,
// reservations and history, and the forms that renew, reserve, cancel and
// log out. Every form is a POST carrying the session's token; its outcome
// is told on the reader's page after a redirect, so a reload sends nothing twice.

#include "catalog/catalogue.h"
#include "catalog/html.h"
#include "catalog/server.h"
#include "catalog/session.h"
#include "data/readerportal.h"
#include "engine/error.h"
#include "engine/field.h"

namespace catalog {

namespace {

constexpr char kHtml[] = "text/html; charset=utf-8";
const QString kToken = QStringLiteral("zetons");

// The hidden field that post() looks for under the same kToken name. The token goes out through
// Latin-1 and post() turns it back the same way, so the bytes compare equal.
QString tokenField(const QByteArray &token)
{
    return QStringLiteral("<input type=\"hidden\" name=\"%1\" value=\"%2\">")
        .arg(kToken, html::escape(QString::fromLatin1(token)));
}

// A one-button form posting `fields` to `action`.
QString buttonForm(const QString &action, const QByteArray &token, const QList<QPair<QString, QString>> &fields,
                   const QString &caption)
{
    // The action and the field names go in unescaped, so they must be fixed texts from the code,
    // as all callers here pass; values and caption are escaped. With no fields, as for logging
    // out, the form holds the token alone.
    QString out = QStringLiteral("<form class=\"poga\" method=\"post\" action=\"%1\">").arg(action) + tokenField(token);
    for (const auto &[name, value] : fields)
        out += QStringLiteral("<input type=\"hidden\" name=\"%1\" value=\"%2\">").arg(name, html::escape(value));
    return out + QStringLiteral("<button type=\"submit\">%1</button></form>").arg(html::escape(caption));
}

// An empty text gives no markup at all, so callers can add the result without asking whether there
// is a notice. An error gets the role "alert", which screen readers announce at once, and any
// other notice the milder "status".
QString noticeHtml(const Sessions::Notice &notice)
{
    if (notice.text.isEmpty())
        return {};
    return QStringLiteral("<p class=\"zinojums%1\" role=\"%2\">%3</p>")
        .arg(notice.error ? QStringLiteral(" kluda") : QString(),
             notice.error ? QStringLiteral("alert") : QStringLiteral("status"), html::escape(notice.text));
}

// Returns finished markup, so callers must not escape it again. An empty title is taken to mean
// that the book has left the registry: its number is shown without a link, as the page behind it
// would not be found.
QString titleOf(const QString &title, qlonglong book)
{
    if (title.isEmpty())
        return QStringLiteral("(grāmata %1 vairs nav reģistrā)").arg(book);
    // The number goes in first and the title last: a title holding "%1" or "%2" would otherwise
    // have that part replaced by the next arg().
    return QStringLiteral("<a href=\"/gramata/%1\">%2</a>").arg(book).arg(html::escape(title));
}

// Makes the table of current loans. The caller passes `now` in, so that the overdue marks go by
// the same moment as the loans that were fetched with it.
QString loansHtml(const QList<portal::PortalLoan> &loans, const QByteArray &token, const QDateTime &now)
{
    if (loans.isEmpty())
        return QStringLiteral("<h2>Izsniegtās grāmatas</h2><p>Jums pašlaik nav izsniegtu grāmatu.</p>");
    QString out = QStringLiteral("<h2>Izsniegtās grāmatas</h2><table class=\"izsniegtas\"><thead><tr>"
                                 "<th scope=\"col\">Grāmata</th><th scope=\"col\">Autors</th><th scope=\"col\">Izsniegta</th>"
                                 "<th scope=\"col\">Jāatdod līdz</th><th scope=\"col\">Pagarināt</th></tr></thead><tbody>");
    for (const portal::PortalLoan &loan : loans) {
        // A loan without a valid due time is never overdue, and one due exactly at `now` is not
        // overdue yet. The times are compared in full although only the day is shown, so a loan
        // can turn overdue within the day printed beside it.
        const bool overdue = loan.due.isValid() && loan.due < now;
        const QString due = engine::shownDay(loan.due)
                            + (overdue ? QStringLiteral(" <strong class=\"nokavets\">nokavēts</strong>") : QString());
        // The last cell holds either the button or the registry's reason for having none. Hiding
        // the button is only a help to the reader: a form sent regardless still goes through
        // portal::renew(), which has its own say.
        const QString renew = loan.canRenew ? buttonForm(QStringLiteral("/lasitajs/pagarinat"), token,
                                                         {{QStringLiteral("izsniegums"), QString::number(loan.id)}},
                                                         QStringLiteral("Pagarināt"))
                                            : html::escape(loan.whyNot);
        // the labels stand before the values where a phone stacks the cells
        out += QStringLiteral("<tr%1><td>%2</td><td>%3</td><td data-nosaukums=\"Izsniegta\">%4</td>"
                              "<td data-nosaukums=\"Jāatdod līdz\">%5</td><td>%6</td></tr>")
                   .arg(overdue ? QStringLiteral(" class=\"nokavets\"") : QString(), titleOf(loan.title, loan.book),
                        html::escape(loan.author), engine::shownDay(loan.lent), due, renew);
    }
    return out + QStringLiteral("</tbody></table>");
}

// Lists the reservations, each with its own cancel form that carries the reservation's number, not
// the book's.
QString reservationsHtml(const QList<reservations::Reservation> &list, const QByteArray &token)
{
    QString out = QStringLiteral("<h2>Rezervācijas</h2>");
    if (list.isEmpty())
        return out + QStringLiteral("<p>Jums nav spēkā esošu rezervāciju.</p>");
    out += QStringLiteral("<ul class=\"rezervacijas\">");
    for (const reservations::Reservation &r : list) {
        // Only a book on the shelf has a day until which it is held. A reservation in any other
        // state is shown as queued since the day it was placed.
        const QString state = r.state == reservations::State::OnShelf
                                  ? QStringLiteral("gaida jūs bibliotēkā līdz %1").arg(engine::shownDay(r.holdUntil))
                                  : QStringLiteral("rindā kopš %1").arg(engine::shownDay(r.placed));
        // A reservation with book 0 is for the work and not for one copy, so there is no book page
        // to link to; its title is escaped here because it does not pass through titleOf().
        const QString what = r.book ? titleOf(r.title, r.book)
                                    : html::escape(r.title) + QStringLiteral(" (jebkurš eksemplārs)");
        out += QStringLiteral("<li>%1%2 — <span class=\"stavoklis\">%3</span> %4</li>")
                   .arg(what, r.author.isEmpty() ? QString() : QStringLiteral(", ") + html::escape(r.author),
                        html::escape(state),
                        buttonForm(QStringLiteral("/lasitajs/atcelt"), token,
                                   {{QStringLiteral("rezervacija"), QString::number(r.id)}}, QStringLiteral("Atcelt")));
    }
    return out + QStringLiteral("</ul>");
}

QString historyHtml(const QList<portal::PortalLoan> &history)
{
    QString out = QStringLiteral("<h2>Vēsture</h2>");
    // The registry gives the same empty list whether history is not kept or nothing has been
    // returned yet, so one sentence covers both cases.
    if (history.isEmpty())
        return out + QStringLiteral("<p>Bibliotēka neglabā jūsu atdoto grāmatu vēsturi (vai tā vēl ir tukša).</p>");
    out += QStringLiteral("<table class=\"vesture\"><thead><tr><th scope=\"col\">Grāmata</th><th scope=\"col\">Autors</th>"
                          "<th scope=\"col\">Izsniegta</th><th scope=\"col\">Atdota</th></tr></thead><tbody>");
    for (const portal::PortalLoan &loan : history)
        out += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td></tr>")
                   .arg(titleOf(loan.title, loan.book), html::escape(loan.author), engine::shownDay(loan.lent),
                        engine::shownDay(loan.returned));
    return out + QStringLiteral("</tbody></table>");
}

// A whole number as the page wrote it; 0 for anything else.
qlonglong idField(const QHash<QString, QString> &form, const QString &name)
{
    const QString text = form.value(name);
    bool ok = false;
    const qlonglong id = text.toLongLong(&ok);
    // Writing the number back and comparing refuses other spellings of it: "7" gives 7, while
    // "+7", "07" and " 7" all parse as 7 but give 0. Zero is free to mean failure because ids
    // start above it.
    return ok && id > 0 && text == QString::number(id) ? id : 0;
}

} // namespace

// Status 303 makes the browser fetch `to` with GET even after a POST, so a reload repeats the GET
// and not the form. The caller's headers are kept and Location is added to them, which lets
// login() and logout() set the cookie in the same answer.
Server::Answer Server::redirect(const QByteArray &to, const Headers &headers)
{
    Answer out{303, kHtml, {}, headers};
    out.headers << qMakePair(QByteArray("Location"), to);
    // Marked personal, so send() forbids storing it: a redirect may carry a session cookie, and
    // where it leads depends on who is logged in.
    out.personal = true;
    return out;
}

// The one place where a session becomes a reader. Nothing comes back without a cookie or when the
// session is not known, and callers treat the two alike.
std::optional<qlonglong> Server::readerOf(const Request &request)
{
    if (request.session.isEmpty())
        return std::nullopt;
    return m_readers->sessions.reader(request.session);
}

// Serves the first visit and the failed attempt: with an empty message noticeHtml() adds nothing,
// otherwise the message stands above the form as an error. The typed code is not filled in again.
Server::Answer Server::loginPage(const QString &message, int status)
{
    const QString main =
        QStringLiteral("<h1>Lasītāja pieteikšanās</h1>%1"
                       "<form class=\"pieteikties\" method=\"post\" action=\"/lasitajs/pieteikties\">"
                       "<p><label for=\"kods\">Lasītāja kods</label> <input id=\"kods\" name=\"kods\" inputmode=\"numeric\" "
                       "autocomplete=\"username\" maxlength=\"18\" required></p>"
                       "<p><label for=\"pin\">PIN</label> <input id=\"pin\" name=\"pin\" type=\"password\" "
                       "inputmode=\"numeric\" autocomplete=\"current-password\" maxlength=\"%2\" required></p>"
                       "<p><button type=\"submit\">Pieteikties</button></p></form>"
                       "<p>PIN iestata vai atjauno bibliotēkā.</p>")
            .arg(noticeHtml({message, true}))
            .arg(portal::kPinLongest);
    Answer out{status, kHtml, html::page(QStringLiteral("Lasītāja pieteikšanās"), main, library(m_db))};
    out.personal = true;
    return out;
}

// Asks the limiter first, then checks the PIN, then either starts a session or counts the failure.
// The order matters: a client over its limit is turned away before the PIN check, so further
// guesses learn nothing, not even a right one.
Server::Answer Server::login(const Request &request)
{
    if (!m_readers->logins.allowed(request.client))
        return errorPage(429);
    const QString code = request.form.value(QStringLiteral("kods")).trimmed();
    bool ok = false;
    const qlonglong reader = code.toLongLong(&ok);
    const QString pin = request.form.value(QStringLiteral("pin"));
    // a code that is no number is checked nowhere but counts as a failure all the same
    const portal::PinResult result = ok && reader > 0 && pin.size() <= 64 ? portal::verifyPin(m_db, reader, pin)
                                                                          : portal::PinResult{};
    if (result.check == portal::PinCheck::Accepted) {
        // a new id at every login: one planted before it learns nothing
        if (!request.session.isEmpty())
            m_readers->sessions.end(request.session);
        const QByteArray id = m_readers->sessions.start(reader);
        return redirect("/lasitajs", {{"Set-Cookie", sessionCookie(id, request.secure)}});
    }
    // Counted before the locked case is told apart, so attempts on a locked card also use up the
    // client's allowance.
    m_readers->logins.failed(request.client);
    if (result.check == portal::PinCheck::Locked)
        return loginPage(QStringLiteral("Karte uz laiku bloķēta; mēģiniet pēc %1.")
                             .arg(result.lockedUntil.toString(QStringLiteral("HH:mm"))));
    return loginPage(QStringLiteral("Lasītāja kods vai PIN nav pareizs."));
}

// Reached only through post(), after the token has been checked, so another site's form cannot log
// the reader out. The session is ended on the server as well as in the browser; a kept copy of the
// cookie is then of no use.
Server::Answer Server::logout(const Request &request)
{
    m_readers->sessions.end(request.session);
    return redirect("/", {{"Set-Cookie", sessionCookie({}, request.secure, 0)}});
}

// Puts the whole page together from the registry at each visit. Without a session it leads to the
// login, so the code below can rely on having a reader.
Server::Answer Server::readerPage(const Request &request)
{
    const std::optional<qlonglong> reader = readerOf(request);
    if (!reader)
        return redirect("/lasitajs/pieteikties");
    // Taken once, so the loans fetched and the overdue marks drawn from them cannot disagree.
    const QDateTime now = QDateTime::currentDateTime();
    // One token serves all the forms on the page, the renewals, the cancellations and the logout
    // alike, as it belongs to the session and not to a form.
    const QByteArray token = m_readers->sessions.formToken(request.session);
    const QString name = portal::readerName(m_db, *reader).value_or(QString());
    QString main = QStringLiteral("<h1>%1</h1>").arg(html::escape(name)) + noticeHtml(m_readers->sessions.takeNotice(request.session))
                   + loansHtml(portal::loansOf(m_db, *reader, now), token, now)
                   + reservationsHtml(portal::reservationsOf(m_db, *reader), token)
                   + historyHtml(portal::historyOf(m_db, *reader))
                   + buttonForm(QStringLiteral("/lasitajs/iziet"), token, {}, QStringLiteral("Iziet"));
    Answer out{200, kHtml, html::page(QStringLiteral("Lasītāja lapa"), main, library(m_db))};
    out.personal = true;
    return out;
}

// The part of a book's page that only a logged-in reader gets; for others it is empty, and
// bookPage() adds it without asking. Both buttons post the same book and differ in one field: "0"
// asks for this copy, "1" for any copy of the work.
QString Server::reserveForm(const Request &request, qlonglong book)
{
    if (!readerOf(request))
        return {};
    const QByteArray token = m_readers->sessions.formToken(request.session);
    const QString code = QString::number(book);
    return QStringLiteral("<h2>Rezervēt</h2>")
           + buttonForm(QStringLiteral("/lasitajs/rezervet"), token,
                        {{QStringLiteral("gramata"), code}, {QStringLiteral("viss_darbs"), QStringLiteral("0")}},
                        QStringLiteral("Rezervēt šo eksemplāru"))
           + buttonForm(QStringLiteral("/lasitajs/rezervet"), token,
                        {{QStringLiteral("gramata"), code}, {QStringLiteral("viss_darbs"), QStringLiteral("1")}},
                        QStringLiteral("Rezervēt jebkuru šī darba eksemplāru"));
}

// The gate for every form. Login is let through first, as it has no session yet. Then come the
// known paths, the reader and the token, in that order, so an expired session leads to the login
// and not to a refusal. Nothing is changed before all three have passed.
Server::Answer Server::post(const Request &request)
{
    const QString path = request.url.path(QUrl::FullyDecoded);
    if (path == u"/lasitajs/pieteikties")
        return login(request);
    if (path != u"/lasitajs/iziet" && path != u"/lasitajs/pagarinat" && path != u"/lasitajs/atcelt"
        && path != u"/lasitajs/rezervet")
        return errorPage(404);
    const std::optional<qlonglong> reader = readerOf(request);
    if (!reader)
        return redirect("/lasitajs/pieteikties");
    // The cookie alone proves little, as a browser may send it with a form made elsewhere; the
    // token has to come from a page of this session.
    if (!m_readers->sessions.tokenValid(request.session, request.form.value(kToken).toLatin1())) {
        Answer refused = errorPage(403);
        refused.personal = true;
        return refused;
    }
    return path == u"/lasitajs/iziet" ? logout(request) : readerAction(request, *reader);
}

// Runs one change for the reader and leaves its outcome as a notice in the session, which
// readerPage() shows after the redirect. The reader comes from the session, never from the form,
// so each portal call is made in that reader's name.
Server::Answer Server::readerAction(const Request &request, qlonglong reader)
{
    const QString path = request.url.path(QUrl::FullyDecoded);
    QString told;
    bool error = false;
    try {
        if (path == u"/lasitajs/pagarinat") {
            const portal::PortalLoan loan = portal::renew(m_db, reader, idField(request.form, QStringLiteral("izsniegums")));
            told = QStringLiteral("Termiņš pagarināts: «%1» jāatdod līdz %2.").arg(loan.title, engine::shownDay(loan.due));
        } else if (path == u"/lasitajs/atcelt") {
            portal::cancelReservation(m_db, reader, idField(request.form, QStringLiteral("rezervacija")));
            told = QStringLiteral("Rezervācija atcelta.");
        } else {
            // post() has let only four paths through and kept the logout for itself, so what is
            // left here is the reservation. Any value but "1" means this copy alone.
            portal::reserve(m_db, reader, idField(request.form, QStringLiteral("gramata")),
                            request.form.value(QStringLiteral("viss_darbs")) == u"1");
            told = QStringLiteral("Grāmata rezervēta. Kad tā būs bibliotēkā, tā gaidīs jūs plauktā.");
        }
    } catch (const engine::Error &e) {
        // the registry's refusal is for the reader; a failure of the registry is not
        if (e.kind() != engine::Error::Kind::Refused)
            throw;
        told = e.message();
        error = true;
    }
    m_readers->sessions.setNotice(request.session, told, error);
    return redirect("/lasitajs");
}

} // namespace catalog
