/*
 * Turns plain text into markup and sets a page's content into the common HTML frame. escape()
 * walks the text once, and page() applies it to the title and to the library's name and address.
 * The `main` argument goes in as it stands, so callers escape their own texts once while building
 * it.
 */
#include "catalog/html.h"

#include "catalog/catalogue.h"

namespace catalog::html {

QString escape(const QString &text)
{
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        switch (c.unicode()) {
        case u'&': out += QStringLiteral("&amp;"); continue;
        case u'<': out += QStringLiteral("&lt;"); continue;
        case u'>': out += QStringLiteral("&gt;"); continue;
        case u'"': out += QStringLiteral("&quot;"); continue;
        case u'\'': out += QStringLiteral("&#39;"); continue;
        default: break;
        }
        // A valid pair is copied whole, and the inner ++i keeps its second half from being judged
        // again as a lone surrogate. A high half at the very end of the text falls through to the
        // replacement.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out += c;
            out += text[++i];
        } else if (c.isSurrogate() || (c.unicode() < 0x20 && c != u'\t' && c != u'\n' && c != u'\r')
                   || c.unicode() == 0x7f) {
            out += QChar::ReplacementCharacter;
        } else {
            out += c;
        }
    }
    return out;
}

QByteArray page(const QString &title, const QString &main, const Library &library)
{
    const QString name = library.name.isEmpty() ? QStringLiteral("Bibliotēka") : library.name;
    QString foot = QStringLiteral("<p><a href=\"/biblioteka\">%1</a></p>").arg(escape(name));
    if (!library.address.isEmpty())
        foot += QStringLiteral("<p>%1</p>").arg(escape(library.address));
    // One arg() call fills all the places in a single pass, so a title holding "%3" stays as
    // typed; with chained calls `main` would be put there too.
    return QStringLiteral(
               "<!DOCTYPE html>\n<html lang=\"lv\"><head><meta charset=\"utf-8\">"
               "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
               "<title>%1 — %2</title><link rel=\"stylesheet\" href=\"/stils.css\">"
               "<script src=\"/meklet.js\" defer></script></head><body>"
               "<a class=\"skip\" href=\"#saturs\">Pāriet uz saturu</a>"
               "<header><a class=\"home\" href=\"/\">%2</a><nav aria-label=\"Galvenā izvēlne\">"
               "<a href=\"/\">Meklēt</a> <a href=\"/biblioteka\">Par bibliotēku</a> <a href=\"/lasitajs\">Lasītāja lapa</a></nav></header>"
               "<main id=\"saturs\">%3</main><footer>%4</footer></body></html>\n")
        .arg(escape(title), escape(name), main, foot)
        .toUtf8();
}

} // namespace catalog::html
