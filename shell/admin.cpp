// The administrator's tool: puts the registry's schema into the database that
// the alias "Tovrel" names (a new PostgreSQL database, for instance).

#include "data/schema.h"
#include "engine/engine.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args != QStringList{QStringLiteral("--create-schema")}) {
        err << "Lietošana: biblioteka-admin --create-schema\n"
               "Izveido reģistra tabulas datubāzē, ko nosaka aizstājvārds «Tovrel».\n";
        return 2;
    }
    try {
        engine::Database db(QStringLiteral("Tovrel"), QStringLiteral("dbTovrel"));
        db.open();
        if (!schema::isEmpty(db)) {
            if (!schema::hasLatvianOrder(db)) {
                schema::addLatvianOrder(db);
                out << "Datubāzē " << db.description() << " reģistra tabulas jau ir; pievienoti lasītāju "
                                                          "meklēšanas indeksi latviešu alfabēta secībā.\n";
                return 0;
            }
            out << "Datubāzē " << db.description() << " reģistra tabulas jau ir; nekas nav mainīts.\n";
            return 0;
        }
        schema::create(db);
        out << "Reģistra tabulas izveidotas: " << db.description() << "\n";
        return 0;
    } catch (const engine::Error &e) {
        err << e.message() << "\n";
        return 1;
    }
}
