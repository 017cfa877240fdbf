/*
 * Writes rows of separated text and reads them back from UTF-8 or Windows-1257. For reading,
 * `examine` scans the input once to settle the encoding and rewinds, then a Reader is made with
 * the result. Its `next` walks a buffer of decoded text one character at a time, and `fill` tops
 * that buffer up from the device. Both sides of the reading share the UTF-8 check, which tells a
 * broken sequence from one merely cut off by the end of a piece.
 */
#include "data/csv.h"

#include "engine/error.h"

#include <array>

namespace csv {

namespace {

// Windows-1257 from 0x80 on; U+FFFD where a byte means nothing.
constexpr std::array<char16_t, 128> kWindows1257 = {
    0x20AC, 0xFFFD, 0x201A, 0xFFFD, 0x201E, 0x2026, 0x2020, 0x2021, 0xFFFD, 0x2030, 0xFFFD, 0x2039, 0xFFFD, 0x00A8, 0x02C7, 0x00B8,
    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0xFFFD, 0x2122, 0xFFFD, 0x203A, 0xFFFD, 0x00AF, 0x02DB, 0xFFFD,
    0x00A0, 0xFFFD, 0x00A2, 0x00A3, 0x00A4, 0xFFFD, 0x00A6, 0x00A7, 0x00D8, 0x00A9, 0x0156, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00C6,
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00F8, 0x00B9, 0x0157, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00E6,
    0x0104, 0x012E, 0x0100, 0x0106, 0x00C4, 0x00C5, 0x0118, 0x0112, 0x010C, 0x00C9, 0x0179, 0x0116, 0x0122, 0x0136, 0x012A, 0x013B,
    0x0160, 0x0143, 0x0145, 0x00D3, 0x014C, 0x00D5, 0x00D6, 0x00D7, 0x0172, 0x0141, 0x015A, 0x016A, 0x00DC, 0x017B, 0x017D, 0x00DF,
    0x0105, 0x012F, 0x0101, 0x0107, 0x00E4, 0x00E5, 0x0119, 0x0113, 0x010D, 0x00E9, 0x017A, 0x0117, 0x0123, 0x0137, 0x012B, 0x013C,
    0x0161, 0x0144, 0x0146, 0x00F3, 0x014D, 0x00F5, 0x00F6, 0x00F7, 0x0173, 0x0142, 0x015B, 0x016B, 0x00FC, 0x017C, 0x017E, 0x02D9,
};

QString fromWindows1257(const QByteArray &bytes)
{
    // Each byte becomes exactly one UTF-16 unit, so the length is known beforehand and the loop
    // writes every place left uninitialized here.
    QString out(bytes.size(), Qt::Uninitialized);
    QChar *to = out.data();
    for (const char c : bytes) {
        const auto b = uchar(c);
        *to++ = QChar(b < 0x80 ? char16_t(b) : kWindows1257[b - 0x80]);
    }
    return out;
}

// The length of the UTF-8 sequence at `p` (`n` bytes left): 0 when the end
// cuts it off, -1 when it is no valid sequence (an overlong form, a
// surrogate, past U+10FFFF, a stray byte).
int sequence(const uchar *p, qsizetype n)
{
    const uchar b = p[0];
    if (b < 0x80)
        return 1;
    int length = 0;
    // These bound the second byte, where the lead byte narrows the range: E0 80 would be overlong,
    // so E0 needs A0 or more; ED A0 would begin a surrogate, so ED stops at 9F; F4 stops at 8F,
    // the last before U+10FFFF is passed.
    uchar low = 0x80;
    uchar high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        low = b == 0xE0 ? 0xA0 : 0x80;
        high = b == 0xED ? 0x9F : 0xBF;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        low = b == 0xF0 ? 0x90 : 0x80;
        high = b == 0xF4 ? 0x8F : 0xBF;
    } else {
        return -1;
    }
    // Bytes at hand are judged before the end is: E2 82 with nothing after it gives 0, but E2 28
    // gives -1 although it is short too.
    for (int i = 1; i < length; ++i) {
        if (i >= n)
            return 0;
        if (p[i] < (i == 1 ? low : 0x80) || p[i] > (i == 1 ? high : 0xBF))
            return -1;
    }
    return length;
}

// Where the valid UTF-8 of `bytes` ends, short of a sequence the end cuts
// off; -1 when a sequence is invalid.
qsizetype validUtf8(const QByteArray &bytes)
{
    // For the bytes 61 E2 82 the result is 1: the letter is whole, and the two bytes after it are
    // the caller's to keep until more arrive.
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype at = 0;
    while (at < n) {
        if (p[at] < 0x80) {
            ++at;
            continue;
        }
        const int length = sequence(p + at, n - at);
        if (length < 0)
            return -1;
        if (length == 0)
            return at;
        at += length;
    }
    return at;
}

bool startsFormula(QChar c)
{
    return c == u'=' || c == u'+' || c == u'-' || c == u'@' || c == u'\t' || c == u'\r';
}

// Apostrophes, then a formula's first character.
bool shielded(const QString &text)
{
    // True for '=1 and ''=1, false for 'abc and for apostrophes alone.
    qsizetype i = 0;
    while (i < text.size() && text.at(i) == u'\'')
        ++i;
    return i > 0 && i < text.size() && startsFormula(text.at(i));
}

} // namespace

QString encodingName(Encoding encoding)
{
    return encoding == Encoding::Windows1257 ? QStringLiteral("Windows-1257") : QStringLiteral("UTF-8");
}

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
        // The test is for ";" whatever separator a file was read with, since rows are written with
        // that one. A field a"b goes out as "a""b".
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

QString shield(const QString &text)
{
    // Shielding what already looks shielded keeps the way back exact: =1 becomes '=1, and a text
    // that was '=1 becomes ''=1, so unshield() returns each as it was.
    if (!text.isEmpty() && (startsFormula(text.front()) || shielded(text)))
        return u'\'' + text;
    return text;
}

QString unshield(const QString &field)
{
    return shielded(field) ? field.mid(1) : field;
}

Decoding examine(QIODevice &in, Encoding wanted)
{
    const qint64 start = in.pos();
    bool utf8 = true;
    bool windows1257 = true;
    bool marked = false;
    QByteArray carried; // a sequence cut off by the end of a piece
    for (bool first = true;; first = false) {
        QByteArray piece = in.read(1 << 20);
        if (piece.isEmpty())
            break;
        if (first) {
            if (piece.startsWith("\xFF\xFE") || piece.startsWith("\xFE\xFF"))
                throw engine::Error(QStringLiteral("Fails ir UTF-16 kodējumā («Unicode teksts»), ko nevar importēt. "
                                                   "Saglabājiet to izklājlapā kā CSV (UTF-8 vai Windows-1257)."));
            marked = piece.startsWith(bom());
        }
        if (windows1257)
            for (const char c : piece)
                if (uchar(c) >= 0x80 && kWindows1257[uchar(c) - 0x80] == u'\xFFFD') {
                    windows1257 = false;
                    break;
                }
        if (utf8) {
            // A character split between two pieces is judged whole: C4 at the end of one and 81 at
            // the start of the next are checked together as C4 81.
            piece.prepend(carried);
            const qsizetype valid = validUtf8(piece);
            utf8 = valid >= 0;
            carried = utf8 ? piece.mid(valid) : QByteArray();
        }
    }
    in.seek(start);
    // Bytes still carried when the input ends are half a character, so the file is not valid
    // UTF-8.
    utf8 = utf8 && carried.isEmpty();
    // A file with the mark but with bad bytes is still read as UTF-8, and `clean` comes out false.
    if (wanted == Encoding::Utf8 || (wanted == Encoding::Auto && (utf8 || marked)))
        return {Encoding::Utf8, utf8};
    return {Encoding::Windows1257, windows1257};
}

// Auto is not worked out here but taken as UTF-8; examine() gives the encoding to pass in.
Reader::Reader(QIODevice &in, Encoding encoding, QChar separator)
    : m_in(in)
    , m_encoding(encoding == Encoding::Windows1257 ? encoding : Encoding::Utf8)
    , m_separator(separator)
{
}

bool Reader::fill()
{
    for (;;) {
        // whole lines at a time; a character a long line's end cuts off waits for the rest
        QByteArray more = m_in.readLine(1 << 20);
        const bool end = more.isEmpty();
        if (end && m_pending.isEmpty())
            return false;
        more.prepend(m_pending);
        m_pending.clear();
        // Taken off at the first read only. Left in place, in Windows-1257 it would turn into
        // three characters of the first field, and a quote after it would no longer open a quoted
        // field.
        if (!m_started) {
            m_started = true;
            if (more.startsWith(bom()))
                more.remove(0, 3);
        }
        QString text;
        if (m_encoding == Encoding::Windows1257) {
            text = fromWindows1257(more);
        } else {
            // At the end, or after an invalid sequence, nothing is held back: the whole piece is
            // decoded and its bad bytes become U+FFFD.
            const qsizetype valid = end ? -1 : validUtf8(more);
            if (valid >= 0) {
                m_pending = more.mid(valid);
                more.truncate(valid);
            }
            text = QString::fromUtf8(more);
        }
        // Settled once, from the first line: a,b gives ",", while a;b,c and a lone abc give ";".
        if (m_separator.isNull()) {
            const qsizetype lineEnd = text.indexOf(u'\n');
            const QStringView first = lineEnd < 0 ? QStringView(text) : QStringView(text).left(lineEnd);
            m_separator = first.contains(u',') && !first.contains(u';') ? u',' : u';';
        }
        // A file of nothing but the mark leaves no text; going round again keeps `true` meaning
        // that the buffer has grown.
        if (text.isEmpty())
            continue;
        // Text already read is dropped and m_at starts again from 0, so a position in the buffer
        // must not be kept across a call.
        m_buffer.remove(0, m_at);
        m_at = 0;
        m_buffer += text;
        return true;
    }
}

bool Reader::next(QStringList &fields, int &line)
{
    fields.clear();
    // A row starts only when there is text for it, so the line end closing the last row brings no
    // empty row after it.
    if (m_at >= m_buffer.size() && !fill())
        return false;
    line = m_line;
    QString field;
    bool inQuotes = false;
    bool wasQuoted = false;
    for (;;) {
        if (m_at >= m_buffer.size() && !fill()) {
            // The unfinished row is still handed out; broken() tells the caller that its quote
            // never closed.
            m_broken = inQuotes;
            fields << field;
            return true;
        }
        const QChar c = m_buffer.at(m_at++);
        if (inQuotes) {
            if (c == u'"') {
                // The quote may be the first of a doubled pair whose second half is not read yet.
                // If nothing follows, it closes the field.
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
            // A quote opens a field only at its very start: ab"c keeps the quote as text, and
            // "ab"c reads as abc.
            inQuotes = wasQuoted = true;
        } else if (c == m_separator) {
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
