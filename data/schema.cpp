#include "data/schema.h"

#include "engine/database.h"

using engine::Backend;
using namespace engine::dialect;

namespace schema {

namespace {

const QStringList kTables = {
    QStringLiteral("autori"),
    QStringLiteral("personas"),
    QStringLiteral("gramatas"),
    QStringLiteral("uzskaite"),
};

// PostgreSQL wants an expression in an index inside its own parentheses.
QString indexed(Backend backend, const QString &expr, const QString &column)
{
    if (expr == column)
        return expr;
    return backend == Backend::PostgreSQL ? QStringLiteral("(%1)").arg(expr) : expr;
}

} // namespace

QStringList statements(Backend backend)
{
    QStringList out = {
        QStringLiteral("CREATE TABLE autori (autors_id INTEGER NOT NULL PRIMARY KEY, "
                       "uzvards VARCHAR(50), vards VARCHAR(50))"),
        QStringLiteral("CREATE TABLE personas (persona_id INTEGER NOT NULL PRIMARY KEY, "
                       "uzvards VARCHAR(50), vards VARCHAR(50), adrese VARCHAR(50), telefons VARCHAR(50))"),
        QStringLiteral("CREATE TABLE gramatas (gramata_id INTEGER NOT NULL PRIMARY KEY, nosaukums VARCHAR(50), "
                       "izdosanas_dat SMALLINT, autors_fk INTEGER, irUzvietas BOOLEAN NOT NULL)"),
        QStringLiteral("CREATE TABLE uzskaite (persona_fk INTEGER, gramata_fk INTEGER, "
                       "izdosanas_dat TIMESTAMP, nodosanas_dat TIMESTAMP)"),
        // The books' order (author, then key) and the author's books.
        QStringLiteral("CREATE INDEX gramatas_autors ON gramatas (%1, gramata_id)")
            .arg(orderIndexColumn(backend, QStringLiteral("autors_fk"))),
        // The book search compares title and surname as written.
        QStringLiteral("CREATE INDEX gramatas_nosaukums ON gramatas (%1)")
            .arg(indexed(backend, bytewise(backend, QStringLiteral("nosaukums")), QStringLiteral("nosaukums"))),
        QStringLiteral("CREATE INDEX autori_uzvards ON autori (%1)")
            .arg(indexed(backend, bytewise(backend, QStringLiteral("uzvards")), QStringLiteral("uzvards"))),
        QStringLiteral("CREATE INDEX uzskaite_persona ON uzskaite (persona_fk)"),
        QStringLiteral("CREATE INDEX uzskaite_gramata ON uzskaite (gramata_fk)"),
    };
    // The reader search: a folded key for Locate, the plain text for the filter.
    for (const char *c : {"uzvards", "vards", "adrese", "telefons"}) {
        const QString column = QString::fromLatin1(c);
        out << QStringLiteral("CREATE INDEX personas_%1_folded ON personas (%2)")
                   .arg(column, indexed(backend, foldSql(backend, column), column))
            << QStringLiteral("CREATE INDEX personas_%1 ON personas (%2)")
                   .arg(column, indexed(backend, bytewise(backend, column), column));
    }
    return out;
}

bool isEmpty(engine::Database &db)
{
    for (const QString &table : kTables) {
        if (db.hasTable(table))
            return false;
    }
    return true;
}

void create(engine::Database &db)
{
    engine::Transaction transaction(db);
    db.executeScript(statements(db.backend()));
    transaction.commit();
}

} // namespace schema
