/*
 * Turns a filter text into an SQL condition with bound values, and builds the condition that finds
 * rows by one field's value. The tokenizer cuts the text up first, then the parser descends from
 * OR through AND and NOT to a single comparison, each level returning the SQL of its part.
 * Literals are gathered in the same left-to-right pass, so the parameters stand in the order of
 * their placeholders. A text that does not parse ends in an Error, with no partial result.
 */
#include "engine/filter.h"
#include "engine/error.h"
#include "engine/field.h"

#include <QList>

namespace engine {

namespace {

// A piece of the filter text, with the index where it starts for error messages. Quotes, doubled
// apostrophes and name brackets are already removed from `text`.
struct Token
{
    enum Kind { Name, Text, Number, Op, Open, Close, End } kind;
    QString text;
    qsizetype at;
};

Error syntaxError(const QString &text, qsizetype at)
{
    // Past the end mid() gives an empty text, so an error at the End token gets the message about
    // a text that stops too early.
    QString near = text.mid(at, 20);
    if (near.isEmpty())
        return Error(QStringLiteral("Filtra teksts «%1» beidzas par agru.").arg(text.left(60)));
    return Error(QStringLiteral("Filtra tekstu nevar saprast pie «%1».").arg(near));
}

QList<Token> tokenize(const QString &s)
{
    QList<Token> out;
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n) {
        const QChar c = s[i];
        if (c.isSpace()) {
            ++i;
            continue;
        }
        const qsizetype start = i;
        if (c == u'\'') {
            QString value;
            ++i;
            bool closed = false;
            while (i < n) {
                if (s[i] == u'\'') {
                    // Two apostrophes in a row stand for one in the value, a single one closes it:
                    // 'O''Neil' gives O'Neil. filterLiteral writes this form.
                    if (i + 1 < n && s[i + 1] == u'\'') {
                        value += u'\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                value += s[i++];
            }
            if (!closed)
                throw Error(QStringLiteral("Filtra tekstā nav noslēgta pēdiņa (').)"));
            out.append({Token::Text, value, start});
        } else if (c == u'[') {
            // A bracketed name runs to the first closing bracket, so it may hold spaces but not
            // that bracket.
            const qsizetype end = s.indexOf(u']', i);
            if (end < 0)
                throw syntaxError(s, start);
            out.append({Token::Name, s.mid(i + 1, end - i - 1), start});
            i = end + 1;
        } else if (c.isLetter() || c == u'_') {
            while (i < n && (s[i].isLetterOrNumber() || s[i] == u'_'))
                ++i;
            out.append({Token::Name, s.mid(start, i - start), start});
        } else if (c.isDigit() || ((c == u'-' || c == u'+') && i + 1 < n && s[i + 1].isDigit())) {
            // The first character may be a sign, which counts as one only with a digit right
            // behind it. Only whole numbers are read: the point in 1.5 starts no token and is
            // refused.
            ++i;
            while (i < n && s[i].isDigit())
                ++i;
            out.append({Token::Number, s.mid(start, i - start), start});
        } else if (c == u'(') {
            out.append({Token::Open, QStringLiteral("("), start});
            ++i;
        } else if (c == u')') {
            out.append({Token::Close, QStringLiteral(")"), start});
            ++i;
        } else if (c == u'=' || c == u'<' || c == u'>' || c == u'!') {
            QString op(c);
            ++i;
            if (i < n && (s[i] == u'=' || (c == u'<' && s[i] == u'>'))) {
                op += s[i];
                ++i;
            }
            if (op == u"!")
                throw syntaxError(s, start);
            // Both spellings of "not equal" leave here as <>, the one the parser tests for.
            out.append({Token::Op, op == u"!=" ? QStringLiteral("<>") : op, start});
        } else {
            throw syntaxError(s, start);
        }
    }
    out.append({Token::End, QString(), n});
    return out;
}

// Serves one text and one parse() call: the position, the parameters and the flags are never
// reset. Tokenizing happens in the constructor, so an unclosed quote throws before parse() starts.
class Parser
{
public:
    Parser(const QString &text, Backend backend, const std::function<FilterColumn(const QString &)> &resolve)
        : m_text(text), m_tokens(tokenize(text)), m_backend(backend), m_resolve(resolve)
    {
    }

    CompiledFilter parse()
    {
        CompiledFilter out;
        out.sql = orExpr();
        // orExpr stops at the first token it cannot use. Without this test, the rest of "A = 1 B =
        // 2" would be dropped silently.
        if (peek().kind != Token::End)
            throw syntaxError(m_text, peek().at);
        out.params = m_params;
        // m_equals knows only the last comparison, so it counts only when there was just one: "A =
        // 1" is an equality, "A = 1 AND B = 2" is not.
        out.equality = m_comparisons == 1 && m_equals && !m_negated;
        if (m_comparisons == 1 && !m_negated) {
            // Under a NOT, or beside another comparison joined by OR, this prefilter could turn
            // away rows that the filter accepts.
            out.prefilter = m_prefilter;
            out.prefilterParams = m_prefilterParams;
        }
        return out;
    }

private:
    const Token &peek() const { return m_tokens[m_pos]; }
    Token take() { return m_tokens[m_pos++]; }
    bool keyword(const char *word) const
    {
        return peek().kind == Token::Name && peek().text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
    }

    QString orExpr()
    {
        QString sql = andExpr();
        while (keyword("OR")) {
            take();
            // The left side is parsed before the right, which keeps the parameters in order. Both
            // markers are filled in one call, so a percent sign in the SQL is not taken for a
            // marker.
            sql = QStringLiteral("(%1 OR %2)").arg(sql, andExpr());
        }
        return sql;
    }

    // Called from orExpr for each operand, so AND binds tighter: "a OR b AND c" becomes (a OR (b
    // AND c)).
    QString andExpr()
    {
        QString sql = notExpr();
        while (keyword("AND")) {
            take();
            sql = QStringLiteral("(%1 AND %2)").arg(sql, notExpr());
        }
        return sql;
    }

    QString notExpr()
    {
        if (keyword("NOT")) {
            take();
            // NOT takes only the next operand, but the flag stays set for the whole text, wherever
            // the NOT stood.
            m_negated = true;
            return QStringLiteral("(NOT %1)").arg(notExpr());
        }
        return primary();
    }

    QString primary()
    {
        if (peek().kind == Token::Open) {
            take();
            const QString inner = orExpr();
            if (peek().kind != Token::Close)
                throw syntaxError(m_text, peek().at);
            take();
            return u'(' + inner + u')';
        }
        if (peek().kind != Token::Name)
            throw syntaxError(m_text, peek().at);
        // The field is used at once, so `resolve` must throw for an unknown name and not return a
        // null field.
        const FilterColumn column = m_resolve(take().text);
        const bool text = column.field->type() == FieldType::String;
        ++m_comparisons;
        // IS NULL returns before an operator is read and must not inherit the answer of an earlier
        // comparison.
        m_equals = false;
        if (keyword("IS")) {
            take();
            bool negated = false;
            if (keyword("NOT")) {
                take();
                negated = true;
            }
            if (!keyword("NULL"))
                throw syntaxError(m_text, peek().at);
            take();
            return column.sql + (negated ? QStringLiteral(" IS NOT NULL") : QStringLiteral(" IS NULL"));
        }
        if (peek().kind != Token::Op)
            throw syntaxError(m_text, peek().at);
        const QString op = take().text;
        m_equals = op == u"=";
        const Token value = take();
        QVariant literal;
        // Numbers go on as text for the field to convert. TRUE and FALSE are the only names
        // accepted as a value, so a column cannot be compared with another column.
        if (value.kind == Token::Text || value.kind == Token::Number)
            literal = value.text;
        else if (value.kind == Token::Name && (value.text.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0
                                               || value.text.compare(QLatin1String("FALSE"), Qt::CaseInsensitive) == 0))
            literal = value.text.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0;
        else
            throw syntaxError(m_text, value.at);
        QVariant converted;
        if (text) {
            // a filter compares texts whole, so the field's size is no limit here
            // '' is an empty text, not null (a null text would bind as NULL and match nothing)
            const QString t = literal.toString();
            converted = t.isNull() ? QStringLiteral("") : t;
            if (!storableText(t))
                throw Error(QStringLiteral("Filtra vērtībā ir rakstzīme, ko nevar meklēt."));
        } else {
            converted = column.field->convert(literal);
        }
        // Leaves before anything is added to m_params, since this condition has no placeholder.
        if (converted.isNull())
            return QStringLiteral("1 = 0"); // an empty number or date equals nothing
        if (!text) {
            m_params << converted;
            return QStringLiteral("%1 %2 ?").arg(column.sql, op);
        }
        // Texts compare as a Latvian reader expects: equality without regard to
        // case, order by the alphabet; both sides folded alike, and the column
        // side written as the indexes are.
        const bool equality = op == u"=" || op == u"<>";
        const QString typed = converted.toString();
        m_params << (equality ? dialect::foldText(typed) : dialect::orderKeyText(typed));
        // Reads the key just appended as the last parameter, so it has to follow that line.
        if (op == u">=" || op == u">")
            m_prefilter = dialect::orderKeyReachesSql(m_backend, column.sql, m_params.last().toString(),
                                                      m_prefilterParams);
        const QString lhs = equality ? dialect::foldSql(m_backend, column.sql) : dialect::orderKeySql(m_backend, column.sql);
        return QStringLiteral("%1 %2 ?").arg(lhs, op);
    }

    QString m_text;
    QList<Token> m_tokens;
    Backend m_backend;
    std::function<FilterColumn(const QString &)> m_resolve;
    QVariantList m_params;
    qsizetype m_pos = 0;
    int m_comparisons = 0;
    bool m_equals = false;
    bool m_negated = false;
    QString m_prefilter; // of the last comparison
    QVariantList m_prefilterParams;
};

} // namespace

CompiledFilter compileFilter(const QString &text, Backend backend,
                             const std::function<FilterColumn(const QString &name)> &resolve)
{
    return Parser(text, backend, resolve).parse();
}

QString filterLiteral(const QString &value)
{
    QString out = value;
    out.replace(u'\'', QStringLiteral("''"));
    return u'\'' + out + u'\'';
}

// `impossible` is only ever set, never cleared, so the caller starts it at false and tests it
// before using the condition: a failed conversion leaves the placeholder without a value.
QString locateCondition(Backend backend, const QString &column, const Field &field, const QVariant &value,
                        LocateOptions options, QVariantList &params, bool &impossible)
{
    if (value.isNull() || !value.isValid())
        return column + QStringLiteral(" IS NULL");
    if (field.type() != FieldType::String) {
        try {
            params << field.convert(value);
        } catch (const Error &) {
            impossible = true; // a value this field can never hold matches no row
        }
        return column + QStringLiteral(" = ?");
    }
    // typed or pasted apart (a letter, then its mark), it finds what is stored composed
    QString text = value.toString().normalized(QString::NormalizationForm_C);
    if (!storableText(text)) {
        impossible = true;
        return {};
    }
    const QString expr =
        options.caseInsensitive ? dialect::foldSql(backend, column) : dialect::bytewise(backend, column);
    if (options.caseInsensitive)
        text = dialect::foldText(text);
    // A prefix is searched as a range from the text up to its upper bound, so no pattern
    // characters need escaping. Without an upper bound the lower one stands alone. Other field
    // types have returned above and ignore this option.
    if (options.partialKey) {
        params << text;
        const QString upper = dialect::prefixUpperBound(text);
        if (upper.isNull())
            return QStringLiteral("%1 >= ?").arg(expr);
        params << upper;
        return QStringLiteral("%1 >= ? AND %1 < ?").arg(expr);
    }
    params << text;
    return expr + QStringLiteral(" = ?");
}

} // namespace engine
