#pragma once
// What the connection's two halves share: its life (database.cpp) and its
// statements (database_statements.cpp), and the alias's settings.
#include <QHash>
#include <QString>

namespace engine::databasefailure {

// A failure the back end's code does not explain: its words are in the details.
QString unknownMessage();
// A server connection lost, by the SQLSTATE or, where libpq gives none, its words.
bool serverGone(const QString &code, const QString &text);
QString lostMessage();

} // namespace engine::databasefailure

namespace engine::databaseconfig {

// The alias's settings, keys in lower case; none when the file has no such
// alias. Throws Error when the file cannot be read.
QHash<QString, QString> aliasSettings(const QString &alias);

} // namespace engine::databaseconfig
