#include "data/csv.h"

namespace csv {

QByteArray bom()
{
    return QByteArrayLiteral("\xEF\xBB\xBF");
}

QByteArray row(const QStringList &fields)
{
    QString out;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i)
            out += u';';
        const QString &f = fields[i];
        const bool quoted = f.contains(u';') || f.contains(u'"') || f.contains(u'\n') || f.contains(u'\r')
                            || (!f.isEmpty() && (f.front().isSpace() || f.back().isSpace()));
        if (quoted)
            out += u'"' + QString(f).replace(u'"', QStringLiteral("\"\"")) + u'"';
        else
            out += f;
    }
    out += QStringLiteral("\r\n");
    return out.toUtf8();
}

Reader::Reader(QIODevice &in)
    : m_in(in)
{
}

bool Reader::fill()
{
    // whole lines of UTF-8 at a time, so that no character is cut
    QByteArray more = m_in.readLine(1 << 20);
    if (more.isEmpty())
        return false;
    if (!m_started) {
        m_started = true;
        if (more.startsWith(bom()))
            more.remove(0, 3);
    }
    m_buffer.remove(0, m_at);
    m_at = 0;
    m_buffer += QString::fromUtf8(more);
    return true;
}

bool Reader::next(QStringList &fields, int &line)
{
    fields.clear();
    if (m_at >= m_buffer.size() && !fill())
        return false;
    line = m_line;
    QString field;
    bool inQuotes = false;
    bool wasQuoted = false;
    for (;;) {
        if (m_at >= m_buffer.size() && !fill()) {
            m_broken = inQuotes;
            fields << field;
            return true;
        }
        const QChar c = m_buffer.at(m_at++);
        if (inQuotes) {
            if (c == u'"') {
                if (m_at >= m_buffer.size())
                    fill();
                if (m_at < m_buffer.size() && m_buffer.at(m_at) == u'"') {
                    field += u'"';
                    ++m_at;
                } else {
                    inQuotes = false;
                }
            } else {
                if (c == u'\n')
                    ++m_line;
                field += c;
            }
        } else if (c == u'"' && field.isEmpty() && !wasQuoted) {
            inQuotes = wasQuoted = true;
        } else if (c == u';') {
            fields << field;
            field.clear();
            wasQuoted = false;
        } else if (c == u'\n') {
            ++m_line;
            fields << field;
            return true;
        } else if (c == u'\r') {
            // part of the line end
        } else {
            field += c;
        }
    }
}

} // namespace csv
