/*
 * Finds out what the connection's login may do and keeps one answer for the whole program. ask()
 * queries the server without storing anything, load() stores its answer, set() stores a given one,
 * and current() hands out the stored value by reference.
 */
#include "data/rights.h"

#include "engine/database.h"

#include <QStringList>

#include <iterator>

namespace rights {

namespace {

Rights &kept()
{
    static Rights rights;
    return rights;
}

// Every table an import writes, every column: a list of privileges in one
// call would be true for any one of them.
QString importSql()
{
    // Four tables by two privileges give eight tests joined with AND, so one missing privilege
    // denies the import.
    QStringList all;
    for (const char *table : {"autori", "gramatas", "personas", "uzskaite"})
        for (const char *privilege : {"INSERT", "UPDATE"})
            all << QStringLiteral("has_table_privilege('%1', '%2')").arg(QLatin1String(table), QLatin1String(privilege));
    return all.join(QStringLiteral(" AND "));
}

} // namespace

Rights ask(engine::Database &db)
{
    Rights r;
    // Without a PostgreSQL server the defaults stand, and they allow everything.
    if (db.backend() != engine::Backend::PostgreSQL)
        return r;
    // one round trip; a column privilege alone does not count as the table's
    const engine::ResultSet answer = db.select(QStringLiteral(
        "SELECT has_table_privilege('iestatijumi', 'UPDATE') AS s, "
        "has_table_privilege('autori', 'DELETE') AS da, "
        "has_table_privilege('gramatas', 'DELETE') AS dg, "
        "has_table_privilege('personas', 'DELETE') AS dp, "
        "has_table_privilege('uzskaite', 'DELETE') AS du, "
        "has_table_privilege('autori_dzestie', 'DELETE') AND has_table_privilege('gramatas_dzestie', 'DELETE') "
        "AND has_table_privilege('personas_dzestie', 'DELETE') AS b, "
        "%1 AS i, "
        "COALESCE(has_function_privilege(to_regprocedure('anonimizet_vesturi(timestamp without time zone)'), "
        "'EXECUTE'), false) AS a")
                                                   .arg(importSql()));
    const QVariantList row = answer.rows.value(0);
    // Follows the order of the SELECT's columns; a new right needs its place in both.
    bool *const flags[] = {&r.settings, &r.deleteAuthors, &r.deleteBooks, &r.deleteReaders,
                           &r.deleteLoans, &r.bin, &r.importing, &r.anonymising};
    for (int i = 0; i < int(std::size(flags)); ++i)
        *flags[i] = row.value(i).toBool();
    return r;
}

const Rights &current()
{
    return kept();
}

void load(engine::Database &db)
{
    // If ask() throws, the assignment does not happen and the earlier rights stay.
    kept() = ask(db);
}

void set(const Rights &rights)
{
    kept() = rights;
}

} // namespace rights
