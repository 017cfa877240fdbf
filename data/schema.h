#pragma once
#include "engine/dialect.h"

#include <QStringList>

namespace engine {
class Database;
}

// The registry's tables and the indexes behind every order, link, lookup and
// search that the windows use; one definition for both back ends.
namespace schema {

// The statements that create the schema on `backend`.
QStringList statements(engine::Backend backend);
// True when the database holds none of the registry's tables. Throws engine::Error.
bool isEmpty(engine::Database &db);
// Creates every table and index in one transaction. Throws engine::Error.
void create(engine::Database &db);

// Indexes for the reader search's filter in Latvian alphabetical order, in
// place of the earlier code point ones. Each statement may run again on a
// registry that has them.
QStringList latvianOrderStatements(engine::Backend backend);
// Whether the registry has every index latvianOrderStatements() makes. Throws engine::Error.
bool hasLatvianOrder(engine::Database &db);
// Runs latvianOrderStatements() in one transaction: what a registry made
// before them needs. Throws engine::Error.
void addLatvianOrder(engine::Database &db);

} // namespace schema
