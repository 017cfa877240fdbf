#pragma once
// Where the alias "Tovrel" points, for the bench programs.

#include <QHash>
#include <QString>

class QTemporaryDir;

namespace bench {

// The alias's section of the engine's configuration; empty for the embedded default.
QHash<QString, QString> aliasSettings();
// The SQLite file the alias means, or empty when it means a PostgreSQL server.
QString sqliteFile();
// Writes an INI with `section` as the alias into `dir` and points the engine at it.
QString pointAliasAt(const QTemporaryDir &dir, const QString &fileName, const QString &section);
// Same, for an SQLite file.
QString pointAliasAtSqlite(const QTemporaryDir &dir, const QString &sqlitePath);

} // namespace bench
