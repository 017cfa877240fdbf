#pragma once
// What the connection's two halves share: its life (database.cpp) and its
// statements (database_statements.cpp).
#include <QString>

namespace engine::databasefailure {

// A failure the back end's code does not explain: its words are in the details.
QString unknownMessage();
// A server connection lost, by the SQLSTATE or, where libpq gives none, its words.
bool serverGone(const QString &code, const QString &text);
QString lostMessage();

} // namespace engine::databasefailure
