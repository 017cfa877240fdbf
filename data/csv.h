#pragma once
// Comma-separated files as spreadsheets with Latvian settings open them:
// UTF-8 with a byte-order mark, ";" between fields, quotes where a field
// needs them (a ";", a quote, a line break, or spaces at its ends), CR LF
// between rows. Read also as other spreadsheets write them: in Windows-1257
// (Latvian spreadsheets without UTF-8), and with "," between fields.

#include <QIODevice>
#include <QStringList>

namespace csv {

enum class Encoding { Auto, Utf8, Windows1257 };

// The encoding's name as the user sees it: "UTF-8", "Windows-1257".
QString encodingName(Encoding encoding);

// One row as text, with its line end.
QByteArray row(const QStringList &fields);
// The byte-order mark that opens a file.
QByteArray bom();

// A text as a text field of a file: one that a spreadsheet would take for a
// formula (it begins with "=", "+", "-", "@", a tab or a CR), or that is
// apostrophes before such a beginning, gets one apostrophe more in front.
QString shield(const QString &text);
// A text field as its text: one apostrophe taken off where shield() adds one.
QString unshield(const QString &field);

// How a file's bytes are read.
struct Decoding
{
    Encoding encoding = Encoding::Utf8;
    bool clean = true; // false: some bytes mean nothing in it (read as U+FFFD)
};
// Reads the whole of `in` (which must be seekable) and goes back to where it
// was. `wanted` Auto: UTF-8 when every byte is valid UTF-8 or the file opens
// with the byte-order mark, else Windows-1257. Throws engine::Error for a
// UTF-16 file, which a spreadsheet writes only as "Unicode text".
Decoding examine(QIODevice &in, Encoding wanted = Encoding::Auto);

// Reads rows one at a time; a quoted field may hold line breaks.
class Reader
{
public:
    // `separator` null: "," when the first line has commas and no ";", else ";".
    explicit Reader(QIODevice &in, Encoding encoding = Encoding::Utf8, QChar separator = QChar());
    // The next row; false at the end. `line` is the line the row starts on (from 1).
    bool next(QStringList &fields, int &line);
    // A quote left open at the end of the file.
    bool broken() const { return m_broken; }
    // The separator in use; known once the first row is read.
    QChar separator() const { return m_separator; }

private:
    QIODevice &m_in;
    Encoding m_encoding;
    QChar m_separator;
    QString m_buffer;
    QByteArray m_pending; // the start of a character cut off by a long line's end
    qsizetype m_at = 0;
    int m_line = 1;
    bool m_started = false;
    bool m_broken = false;
    bool fill();
};

} // namespace csv
