/*
 * Streams a table as CSV into a QIODevice, chunk by chunk, following the column descriptions in
 * formats(). checks() runs the same export into a hash, so changing the written bytes changes the
 * checksums too.
 */
#include "data/exchange.h"

#include "data/csv.h"
#include "data/exchangeformat.h"
#include "engine/error.h"

using engine::Error;
using namespace exchange::format;

namespace exchange {

QStringList tables()
{
    QStringList out;
    for (const Format &f : formats())
        out << f.table;
    return out;
}

QStringList columns(const QString &table)
{
    QStringList out;
    for (const Column &c : formatOf(table).columns)
        out << c.name;
    return out;
}

qint64 exportTable(engine::Database &db, const QString &table, QIODevice &out, const std::function<void(qint64)> &progress)
{
    const Format &format = formatOf(table);
    const auto write = [&out](const QByteArray &bytes) {
        // A short write counts as failure like -1 does; whatever was written before stays in
        // `out`.
        if (out.write(bytes) != bytes.size())
            throw Error(QStringLiteral("Failā neizdevās ierakstīt: %1").arg(out.errorString()));
    };
    // Written before any row is read, so an empty table still yields a header.
    write(csv::bom() + csv::row(columns(table)));
    const int shown = int(format.columns.size());
    qint64 written = 0;
    forEachChunk(db, format, [&](const QList<QVariantList> &rows) {
        QByteArray chunk;
        for (const QVariantList &row : rows) {
            QStringList fields;
            for (int i = 0; i < shown; ++i) {
                const Type type = format.columns[i].type;
                const QString t = text(row.value(i), type);
                // Only Text columns are shielded; other types go out exactly as text() gives them.
                fields << (type == Type::Text ? csv::shield(t) : t);
            }
            chunk += csv::row(fields);
        }
        write(chunk);
        // Cumulative: chunks of 500 and 20 rows report 500, then 520.
        written += rows.size();
        if (progress)
            progress(written);
    });
    return written;
}

QList<TableCheck> checks(engine::Database &db)
{
    QList<TableCheck> out;
    for (const QString &table : tables()) {
        HashDevice hash;
        const qint64 rows = exportTable(db, table, hash);
        out.append({table, rows, hash.result()});
    }
    return out;
}

} // namespace exchange
