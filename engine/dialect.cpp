/*
 * Turns SQL in the system's dialect into text for SQLite or PostgreSQL, and builds the SQL
 * fragments on which the two differ. translate() cuts the text into tokens, lets a few passes edit
 * the token list in place, and writes it out with positional placeholders, noting parameter names
 * and the LIKEs that withPlainLikes() may later change. The folding and ordering functions come in
 * pairs, one computing a key in the program and one as an SQL expression; both read the same
 * letter tables, so that keys from either side can be compared.
 */
#include "engine/dialect.h"

#include <QList>
#include <algorithm>

namespace engine::dialect {

namespace {

// Latvian capitals that SQLite's lower() and a bytewise PostgreSQL lower() leave alone.
constexpr struct { char16_t upper, lower; } kLatvianCapitals[] = {
    {u'Ā', u'ā'}, {u'Č', u'č'}, {u'Ē', u'ē'}, {u'Ģ', u'ģ'}, {u'Ī', u'ī'}, {u'Ķ', u'ķ'},
    {u'Ļ', u'ļ'}, {u'Ņ', u'ņ'}, {u'Ō', u'ō'}, {u'Ŗ', u'ŗ'}, {u'Š', u'š'}, {u'Ū', u'ū'},
    {u'Ž', u'ž'},
};

// Where each folded Latvian letter goes in the alphabet: a long vowel with its
// short one; a letter with a caron, cedilla or comma right after its plain
// letter and everything that can follow that letter ('~' comes after every
// small ASCII letter, and every other Latvian letter becomes ASCII here).
constexpr struct { char16_t letter; const char16_t *key; } kLatvianOrder[] = {
    {u'ā', u"a"}, {u'č', u"c~"}, {u'ē', u"e"}, {u'ģ', u"g~"}, {u'ī', u"i"}, {u'ķ', u"k~"},
    {u'ļ', u"l~"}, {u'ņ', u"n~"}, {u'ō', u"o"}, {u'ŗ', u"r~"}, {u'š', u"s~"}, {u'ū', u"u"},
    {u'ž', u"z~"},
};

// The text is the source as written, except that a quoted identifier is held without its quotes.
// Passes may also insert a Space token carrying words such as AS, which significant() then skips.
struct Token
{
    enum Kind { Space, Comment, Ident, QuotedIdent, String, Number, Param, Op, Punct };
    Kind kind;
    QString text;
};

bool isIdentStart(QChar c) { return c.isLetter() || c == u'_'; }
bool isIdentPart(QChar c) { return c.isLetterOrNumber() || c == u'_' || c == u'$'; }

// Apart from the marks around quoted identifiers no character is dropped, so the tokens joined
// together give the text back. An unclosed string, block comment or quoted name runs to the end of
// the text. For example `a+:b` gives Ident `a`, Op `+` and Param `:b`.
QList<Token> tokenize(const QString &s)
{
    QList<Token> out;
    const qsizetype n = s.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = s[i];
        qsizetype j = i + 1;
        Token::Kind kind;
        if (c.isSpace()) {
            while (j < n && s[j].isSpace())
                ++j;
            kind = Token::Space;
        } else if (c == u'-' && j < n && s[j] == u'-') {
            // The newline is left for the next Space token, so a line comment still ends where it
            // did when the tokens are written out.
            while (j < n && s[j] != u'\n')
                ++j;
            kind = Token::Comment;
        } else if (c == u'/' && j < n && s[j] == u'*') {
            const qsizetype end = s.indexOf(QStringLiteral("*/"), j + 1);
            j = end < 0 ? n : end + 2;
            kind = Token::Comment;
        } else if (c == u'\'') {
            while (j < n) {
                if (s[j] == u'\'') {
                    // A doubled quote belongs to the literal: `'it''s'` stays one token.
                    if (j + 1 < n && s[j + 1] == u'\'') {
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                ++j;
            }
            kind = Token::String;
        } else if (c == u'"' || c == u'[') {
            const QChar close = c == u'"' ? u'"' : u']';
            while (j < n && s[j] != close)
                ++j;
            // Brackets and double quotes yield the same kind, so `[name]` is later written as
            // `"name"`. The marks are left out of the text, which is why this branch appends its
            // token itself.
            out.append({Token::QuotedIdent, s.mid(i + 1, j - i - 1)});
            i = qMin(j + 1, n);
            continue;
        } else if (isIdentStart(c)) {
            while (j < n && isIdentPart(s[j]))
                ++j;
            kind = Token::Ident;
        } else if (c.isDigit()) {
            while (j < n && (s[j].isDigit() || s[j] == u'.'))
                ++j;
            kind = Token::Number;
        } else if (c == u':' && j < n && isIdentStart(s[j])) {
            // A colon starts a parameter when a name follows at once. In `x::text` another colon
            // follows the first, so it falls through to the operators, which take both colons
            // together.
            while (j < n && isIdentPart(s[j]))
                ++j;
            kind = Token::Param;
        } else if (c == u'(' || c == u')' || c == u',' || c == u';' || c == u'.') {
            kind = Token::Punct;
        } else {
            static const QStringList twoChar = {QStringLiteral("||"), QStringLiteral("<="),
                                                QStringLiteral(">="), QStringLiteral("<>"),
                                                QStringLiteral("!="), QStringLiteral("=="),
                                                QStringLiteral("::")};
            if (j < n && twoChar.contains(s.mid(i, 2)))
                ++j;
            kind = Token::Op;
        }
        out.append({kind, s.mid(i, j - i)});
        i = j;
    }
    return out;
}

// Matches unquoted words, so a column written as `"from"` is not taken for the keyword.
bool isWord(const Token &t, const char *word)
{
    return t.kind == Token::Ident && t.text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

bool isPunct(const Token &t, char16_t c)
{
    return t.kind == Token::Punct && t.text.size() == 1 && t.text[0] == c;
}

bool significant(const Token &t) { return t.kind != Token::Space && t.kind != Token::Comment; }

qsizetype nextSignificant(const QList<Token> &t, qsizetype i)
{
    for (++i; i < t.size(); ++i)
        if (significant(t[i]))
            return i;
    return -1;
}

qsizetype prevSignificant(const QList<Token> &t, qsizetype i)
{
    for (--i; i >= 0; --i)
        if (significant(t[i]))
            return i;
    return -1;
}

// Index of the parenthesis that closes the one at `open`.
qsizetype matchingClose(const QList<Token> &t, qsizetype open)
{
    int depth = 0;
    for (qsizetype i = open; i < t.size(); ++i) {
        if (isPunct(t[i], u'('))
            ++depth;
        else if (isPunct(t[i], u')') && --depth == 0)
            return i;
    }
    // In unbalanced text the last token is returned, so callers still get a valid index.
    return t.size() - 1;
}

// Last index of the operand that starts at `i` (a name, a call, a bracket, a literal).
qsizetype operandEnd(const QList<Token> &t, qsizetype i)
{
    // nextSignificant() may have found nothing; its -1 is passed on for the caller to test.
    if (i < 0)
        return i;
    if (isPunct(t[i], u'('))
        return matchingClose(t, i);
    if (t[i].kind == Token::Ident || t[i].kind == Token::QuotedIdent) {
        qsizetype k = nextSignificant(t, i);
        if (k >= 0 && isPunct(t[k], u'('))
            return matchingClose(t, k);
        // Steps through a qualified name: for `g.title` the result is the index of `title`.
        while (k >= 0 && isPunct(t[k], u'.')) {
            const qsizetype name = nextSignificant(t, k);
            if (name < 0)
                break;
            i = name;
            k = nextSignificant(t, i);
        }
    }
    return i;
}

bool isTextOperand(const QList<Token> &t, qsizetype i, const TextColumnTest &isTextColumn)
{
    if (i < 0)
        return false;
    if (t[i].kind == Token::String)
        return true;
    if (t[i].kind != Token::Ident && t[i].kind != Token::QuotedIdent)
        return false;
    const qsizetype after = nextSignificant(t, i);
    if (after >= 0 && isPunct(t[after], u'('))
        return false; // a function call: its type is unknown here
    return isTextColumn && isTextColumn(t[i].text);
}

// Each plus is judged by its direct neighbours: in `title + ' ' + year` both become `||` because
// the literal touches both. A plus with no known text on either side stays an addition. The token
// is changed in place, so indexes into the list hold.
void joinTexts(QList<Token> &t, const TextColumnTest &isTextColumn)
{
    for (qsizetype i = 0; i < t.size(); ++i) {
        if (t[i].kind != Token::Op || t[i].text != u"+")
            continue;
        qsizetype right = nextSignificant(t, i);
        // the right operand's own name is the last part of a qualified name
        if (right >= 0 && (t[right].kind == Token::Ident || t[right].kind == Token::QuotedIdent))
            right = operandEnd(t, right);
        // On the left, the token next to the plus is already the last part of a qualified name; a
        // call ends in a parenthesis there and does not count as text.
        if (isTextOperand(t, prevSignificant(t, i), isTextColumn)
            || isTextOperand(t, right, isTextColumn))
            t[i].text = QStringLiteral("||");
    }
}

// Finds the first SELECT outside parentheses, splits its list at the top-level commas and names
// the items that have neither a plain name nor an alias. In `SELECT a, b + 1 FROM t` the items are
// numbered 0 and 1: `a` is left alone and the other becomes `b + 1 AS "Expr1001"`.
void nameExpressionColumns(QList<Token> &t)
{
    qsizetype select = -1;
    int depth = 0;
    for (qsizetype i = 0; i < t.size(); ++i) {
        if (isPunct(t[i], u'('))
            ++depth;
        else if (isPunct(t[i], u')'))
            --depth;
        else if (depth == 0 && isWord(t[i], "SELECT")) {
            select = i;
            break;
        }
    }
    if (select < 0)
        return;

    qsizetype start = nextSignificant(t, select);
    if (start >= 0 && (isWord(t[start], "DISTINCT") || isWord(t[start], "ALL")))
        start = nextSignificant(t, start);

    // items of the select list, as [first, last] significant token ranges
    QList<QPair<qsizetype, qsizetype>> items;
    qsizetype itemStart = start, last = -1;
    depth = 0;
    for (qsizetype i = start; i >= 0 && i < t.size(); ++i) {
        if (!significant(t[i]))
            continue;
        if (isPunct(t[i], u'('))
            ++depth;
        else if (isPunct(t[i], u')'))
            --depth;
        // The depth test keeps the FROM of a subquery, or of a call such as `extract(year FROM
        // d)`, from ending the list.
        const bool end = depth == 0 && (isWord(t[i], "FROM") || isPunct(t[i], u';'));
        if (end || (depth == 0 && isPunct(t[i], u','))) {
            // For an empty item `last` still points before its start, so the comparison leaves it
            // out.
            if (itemStart >= 0 && last >= itemStart)
                items.append({itemStart, last});
            if (end) {
                itemStart = -1;
                break;
            }
            itemStart = nextSignificant(t, i);
            continue;
        }
        last = i;
    }
    if (itemStart >= 0 && last >= itemStart)
        items.append({itemStart, last});

    // walk backwards so that insertions keep the earlier indexes valid
    for (qsizetype n = items.size() - 1; n >= 0; --n) {
        const auto [first, end] = items[n];
        QList<qsizetype> sig;
        bool hasAs = false;
        int d = 0;
        for (qsizetype i = first; i <= end; ++i) {
            if (!significant(t[i]))
                continue;
            sig.append(i);
            if (isPunct(t[i], u'('))
                ++d;
            else if (isPunct(t[i], u')'))
                --d;
            else if (d == 0 && isWord(t[i], "AS"))
                hasAs = true;
        }
        if (hasAs)
            continue;
        bool plainName = true;
        // A plain name alternates names and dots and so has an odd count of tokens: `a`, `g.a` and
        // `g.*` pass, while `a + b` fails at its second token.
        for (int k = 0; k < sig.size(); ++k) {
            const Token &tok = t[sig[k]];
            const bool nameSlot = k % 2 == 0;
            if (nameSlot ? !(tok.kind == Token::Ident || tok.kind == Token::QuotedIdent
                             || (tok.kind == Token::Op && tok.text == u"*"))
                         : !isPunct(tok, u'.'))
                plainName = false;
        }
        if (plainName && sig.size() % 2 == 1)
            continue;
        if (sig.size() >= 2) {
            const Token &lastTok = t[sig.last()];
            const Token &before = t[sig[sig.size() - 2]];
            const bool aliasLike = lastTok.kind == Token::Ident || lastTok.kind == Token::QuotedIdent;
            // The last word is taken for an alias when it follows a complete operand, as in
            // `COUNT(*) total`; in `a + b` it follows an operator and belongs to the expression.
            const bool afterOperand = before.kind == Token::Ident || before.kind == Token::QuotedIdent
                                      || before.kind == Token::String || before.kind == Token::Number
                                      || isPunct(before, u')');
            if (aliasLike && afterOperand)
                continue; // an implicit alias
        }
        // `end` is the item's last significant token, so the alias goes in before any space or
        // comment that follows it. As a QuotedIdent the new name also lands in quotedNames.
        t.insert(end + 1, Token{Token::Space, QStringLiteral(" AS ")});
        t.insert(end + 2, Token{Token::QuotedIdent, QStringLiteral("Expr%1").arg(1000 + n)});
    }
}

// PostgreSQL's LIKE treats a backslash as an escape unless the statement says otherwise, while
// SQLite's has no escape by default. Each LIKE that brings no ESCAPE clause of its own therefore
// gets one.
void likeWithoutEscape(QList<Token> &t)
{
    for (qsizetype i = 0; i < t.size(); ++i) {
        if (!isWord(t[i], "LIKE"))
            continue;
        const qsizetype end = operandEnd(t, nextSignificant(t, i));
        if (end < 0)
            return;
        const qsizetype after = nextSignificant(t, end);
        if (after >= 0 && isWord(t[after], "ESCAPE"))
            continue;
        t.insert(end + 1, Token{Token::Space, QStringLiteral(" ESCAPE ''")});
        i = end + 1;
    }
}

// The LIKEs whose left side is a bare text column and whose pattern is one
// parameter with nothing joined to it; other words around would change what
// an `=` in its place compares.
QList<qsizetype> plainLikes(const QList<Token> &t, const TextColumnTest &isTextColumn)
{
    const auto isOneOf = [](const Token &tok, std::initializer_list<const char *> words) {
        return std::any_of(words.begin(), words.end(), [&](const char *w) { return isWord(tok, w); });
    };
    QList<qsizetype> out;
    for (qsizetype i = 0; i < t.size(); ++i) {
        if (!isWord(t[i], "LIKE"))
            continue;
        const qsizetype column = prevSignificant(t, i);
        // A string literal passes isTextOperand() but is no column, so it is turned away
        // separately.
        if (!isTextOperand(t, column, isTextColumn) || t[column].kind == Token::String)
            continue;
        // Walks back over the qualifiers so that the test below sees what stands before the whole
        // name: for `g.title LIKE :p` that is the token before `g`.
        qsizetype start = column;
        for (qsizetype dot = prevSignificant(t, start); dot >= 0 && isPunct(t[dot], u'.');
             dot = prevSignificant(t, start)) {
            start = prevSignificant(t, dot);
            if (start < 0)
                break;
        }
        const qsizetype before = start < 0 ? -1 : prevSignificant(t, start);
        // In `a || title LIKE :p` the LIKE compares the joined text, so an operator before the
        // column rules it out.
        if (before >= 0 && !isPunct(t[before], u'(') && !isPunct(t[before], u',')
            && !isOneOf(t[before], {"WHERE", "AND", "OR", "NOT", "ON", "WHEN", "HAVING"}))
            continue;
        const qsizetype pattern = nextSignificant(t, i);
        if (pattern < 0 || t[pattern].kind != Token::Param)
            continue;
        const qsizetype after = nextSignificant(t, pattern);
        // A pattern such as `:p || '%'` is turned away here, because the parameter's value alone
        // does not show whether the pattern has a wildcard.
        if (after >= 0 && !isPunct(t[after], u')') && !isPunct(t[after], u',') && !isPunct(t[after], u';')
            && !isOneOf(t[after], {"AND", "OR", "ORDER", "GROUP", "HAVING", "LIMIT", "UNION", "EXCEPT", "INTERSECT",
                                   "WHEN", "THEN", "ELSE", "END"}))
            continue;
        out.append(i);
    }
    return out;
}

} // namespace

Translated translate(Backend backend, const QString &sql, const TextColumnTest &isTextColumn)
{
    QList<Token> t = tokenize(sql);
    joinTexts(t, isTextColumn);
    nameExpressionColumns(t);
    // The result holds token indexes, so it is collected after nameExpressionColumns(), whose
    // insertions would shift them. The other pass that inserts tokens runs for PostgreSQL, where
    // this list stays empty.
    const QList<qsizetype> likes = backend == Backend::SQLite ? plainLikes(t, isTextColumn) : QList<qsizetype>();
    if (backend == Backend::PostgreSQL)
        likeWithoutEscape(t);

    Translated out;
    for (qsizetype i = 0; i < t.size(); ++i) {
        const Token &tok = t[i];
        // Recorded before the word is written, so the output's length is where LIKE will start,
        // and the count of parameters so far is the zero-based number of its pattern. `SELECT a
        // FROM t WHERE a LIKE :p` gives 24 and 0.
        if (likes.contains(i))
            out.likes.append({out.sql.size(), out.paramNames.size()});
        switch (tok.kind) {
        case Token::Param:
            // The colon is cut off. A name used twice gets two entries, one for each `?`, so
            // values are bound by position.
            out.paramNames.append(tok.text.mid(1));
            out.sql += u'?';
            break;
        case Token::QuotedIdent:
            out.quotedNames.append(tok.text);
            // A quote inside the name, which the bracket form allows, is doubled: `[a"b]` becomes
            // `"a""b"`.
            out.sql += u'"' + QString(tok.text).replace(u'"', QStringLiteral("\"\"")) + u'"';
            break;
        default:
            out.sql += tok.text;
        }
    }
    return out;
}

QString withPlainLikes(const Translated &translated, const std::function<bool(qsizetype param)> &plain)
{
    QString sql = translated.sql;
    // from the end, so the places before stay where they were
    for (auto like = translated.likes.crbegin(); like != translated.likes.crend(); ++like)
        if (plain(like->param))
            sql.replace(like->at, 4, u'=');
    return sql;
}

// One character replaces one character, so length and positions stay the same. Letters outside A-Z
// and the table, such as `É`, are left alone, as they are by the expression from foldSql().
QString foldText(const QString &text)
{
    QString out = text;
    for (QChar &c : out) {
        const char16_t u = c.unicode();
        if (u >= u'A' && u <= u'Z') {
            c = QChar(u + 32);
            continue;
        }
        for (const auto &pair : kLatvianCapitals)
            if (pair.upper == u) {
                c = QChar(pair.lower);
                break;
            }
    }
    return out;
}

// Wraps lower() in one replace() for each pair, 13 in all. A database uses an index on an
// expression when the query repeats that expression, so changing the table or its order leaves
// existing indexes unmatched.
QString foldSql(Backend backend, const QString &expr)
{
    QString out = QStringLiteral("lower(%1)").arg(bytewise(backend, expr));
    for (const auto &pair : kLatvianCapitals)
        out = QStringLiteral("replace(%1,'%2','%3')")
                  .arg(out, QString(QChar(pair.upper)), QString(QChar(pair.lower)));
    return out;
}

// `Šā` folds to `šā` and then becomes `s~a`. No replacement text contains a letter of the table,
// so the order of the replacements does not matter.
QString orderKeyText(const QString &text)
{
    QString key = foldText(text);
    for (const auto &pair : kLatvianOrder)
        key.replace(QChar(pair.letter), QString::fromUtf16(pair.key));
    return key;
}

QString orderKeySql(Backend backend, const QString &expr)
{
    QString key = foldSql(backend, expr);
    for (const auto &pair : kLatvianOrder)
        key = QStringLiteral("replace(%1,'%2','%3')").arg(key, QString(QChar(pair.letter)), QString::fromUtf16(pair.key));
    return key;
}

QString orderKeyReachesSql(Backend backend, const QString &expr, const QString &key, QVariantList &params)
{
    // `params` is left untouched when the condition is empty, so the caller's placeholders and
    // values stay in step. The test for an empty key has to come before front().
    if (backend != Backend::SQLite || key.isEmpty() || key.front().unicode() >= 0x80)
        return {};
    // A key's first character is the text's own, but for A-Z (a-z in the key)
    // and Latvian letters (an ASCII letter, below the letter itself): at most
    // the text's first code point, or that plus 32 for A-Z. SQLite folds a
    // text in 26 calls of replace(); unicode() is one.
    const int first = key.front().unicode();
    // For a key starting with `c` the values are 99 and 67, in the order of the two placeholders.
    // `Cēsis` (67) passes by the second branch, `Bauska` (66) fails both, and a text starting with
    // `č` (269) passes by the first.
    params << QVariant(first) << QVariant(first - 32);
    return QStringLiteral("(unicode(%1) >= ? OR unicode(%1) BETWEEN 65 AND 90 AND unicode(%1) >= ?)").arg(expr);
}

QString bytewise(Backend backend, const QString &expr)
{
    // PostgreSQL would otherwise compare by the collation of the column or database; SQLite's
    // default collation compares bytes already.
    return backend == Backend::PostgreSQL ? QStringLiteral("(%1 COLLATE \"C\")").arg(expr) : expr;
}

QString storedMoment(const QDateTime &at)
{
    // The fields have fixed widths from the year down, so comparing the texts puts the moments in
    // time order. timestampAsText() has to produce the same layout.
    return at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

QVariant bindable(Backend backend, const QVariant &value)
{
    // Nulls leave first, because the branches below would turn a null moment into a text and a
    // null flag into 0.
    if (value.isNull())
        return value;
    if (value.typeId() == QMetaType::QDateTime)
        return storedMoment(value.toDateTime());
    if (value.typeId() == QMetaType::Bool && backend == Backend::SQLite)
        return value.toBool() ? 1 : 0;
    return value;
}

QString lockRowsClause(Backend backend)
{
    return backend == Backend::PostgreSQL ? QStringLiteral(" FOR UPDATE") : QString();
}

QString timestampAsText(Backend backend, const QString &expr)
{
    if (backend != Backend::PostgreSQL)
        return {};
    return QStringLiteral("to_char(%1, 'YYYY-MM-DD HH24:MI:SS.MS')").arg(expr);
}

QString orderIndexColumn(Backend backend, const QString &column)
{
    // An ascending PostgreSQL index puts nulls last by default, while SQLite puts them first.
    return backend == Backend::PostgreSQL ? column + QStringLiteral(" NULLS FIRST") : column;
}

QString prefixUpperBound(const QString &prefix)
{
    // prefix + U+10FFFF would miss texts that go on with U+10FFFF: raise the
    // last code point instead, dropping trailing U+10FFFF that cannot rise
    QList<uint> points = prefix.toUcs4();
    // `ab` needs no trimming and gives `ac`; `a` followed by U+10FFFF loses its last code point
    // and gives `b`.
    while (!points.isEmpty() && points.last() >= 0x10FFFF)
        points.removeLast();
    if (points.isEmpty())
        return {};
    uint &last = points.last();
    // U+D800 to U+DFFF are surrogates, not characters, so U+E000 is the next code point after
    // U+D7FF.
    last = last == 0xD7FF ? 0xE000 : last + 1;
    QString out; // not fromUcs4(), which drops a leading U+FEFF as a byte order mark
    for (uint p : std::as_const(points))
        out.append(QStringView(QChar::fromUcs4(char32_t(p))));
    return out;
}

bool isPlainIdentifier(const QString &name)
{
    if (name.isEmpty() || !(name[0].isLetter() || name[0] == u'_'))
        return false;
    // The first character is tested again here: isLetter() above accepts `ā`, and this loop
    // refuses it for not being ASCII.
    for (QChar c : name)
        if (!(c.unicode() < 128 && (c.isLetterOrNumber() || c == u'_')))
            return false;
    return true;
}

QString placeholders(qsizetype n)
{
    QString out;
    // A count of zero gives an empty text; three gives `?, ?, ?`.
    for (qsizetype i = 0; i < n; ++i)
        out += i ? QStringLiteral(", ?") : QStringLiteral("?");
    return out;
}

// --- the row writer's statements

QString returningHiddenKey(Backend backend, const QString &keySql)
{
    // The leading space lets the clause be appended directly to a finished statement.
    return backend == Backend::PostgreSQL ? QStringLiteral(" RETURNING ") + keySql : QString();
}

QString insertedHiddenKeySql(Backend backend)
{
    // last_insert_rowid() belongs to the connection and changes with its next insert, so this has
    // to run on the same connection before another row goes in.
    return backend == Backend::SQLite ? QStringLiteral("SELECT last_insert_rowid()") : QString();
}

} // namespace engine::dialect

