#pragma once
// biblioteka-admin's staff commands: --add-staff, --remove-staff, --staff,
// and the staff's rights kept through a schema upgrade.

#include <QStringList>

class QTextStream;
namespace engine {
class Database;
}

namespace staffadmin {

// Whether the arguments are one of the staff commands (well formed or not).
bool isCommand(const QStringList &args);
// Runs it; the exit code. Throws engine::Error.
int run(const QStringList &args, QTextStream &out, QTextStream &err);
// The usage lines of the staff commands.
const char *usage();

// Around a schema upgrade: takes the owner's role where the registry has
// staff; after it, gives new tables and functions their rights and lets the
// role go. Throws engine::Error.
void beforeUpgrade(engine::Database &db);
void afterUpgrade(engine::Database &db, QTextStream &out);

} // namespace staffadmin
