#pragma once
// Comma-separated files as spreadsheets with Latvian settings open them:
// UTF-8 with a byte-order mark, ";" between fields, quotes where a field
// needs them (a ";", a quote, a line break, or spaces at its ends), CR LF
// between rows.

#include <QIODevice>
#include <QStringList>

namespace csv {

// One row as text, with its line end.
QByteArray row(const QStringList &fields);
// The byte-order mark that opens a file.
QByteArray bom();

// Reads rows one at a time; a quoted field may hold line breaks.
class Reader
{
public:
    explicit Reader(QIODevice &in);
    // The next row; false at the end. `line` is the line the row starts on (from 1).
    bool next(QStringList &fields, int &line);
    // A quote left open at the end of the file.
    bool broken() const { return m_broken; }

private:
    QIODevice &m_in;
    QString m_buffer;
    qsizetype m_at = 0;
    int m_line = 1;
    bool m_started = false;
    bool m_broken = false;
    bool fill();
};

} // namespace csv
