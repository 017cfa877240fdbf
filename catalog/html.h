#pragma once
// The catalogue's pages: every text that reaches a page passes through
// escape(), and every page has one frame (landmarks, the library in the foot).

#include <QString>

namespace catalog {

struct Library;

namespace html {

// Text made safe for both an element's text and a quoted attribute value:
// & < > " ' become references; characters no page may hold (controls other
// than tab and line ends, lone surrogates) become U+FFFD.
QString escape(const QString &text);

// A whole page in Latvian: `title` (plain text) heads it and names the tab;
// `main` is the page's own markup, already escaped.
QByteArray page(const QString &title, const QString &main, const Library &library);

} // namespace html
} // namespace catalog
