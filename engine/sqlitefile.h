#pragma once
// A registry file of the embedded back end handled as a whole: copied,
// checked and read without a Database, from any thread (each call opens a
// connection of its own and closes it).

#include <QString>
#include <QVariant>

namespace engine::sqlitefile {

// Writes one consistent snapshot of the database at `from` to `to` (VACUUM
// INTO: a plain copy of a file in WAL mode is no backup), under a temporary
// name first, synced to disk, then renamed. Others may write meanwhile.
// Throws Error, leaving no file at `to`.
void copy(const QString &from, const QString &to);
// The integrity check's verdict: empty when the file is a sound database,
// else what is wrong, in the librarian's words where known.
QString problem(const QString &path);
// A check that costs milliseconds at any size: the file opens as a
// database and is as long as its header says (a cut file is not). Empty
// when it passes, else what is wrong as a clause ("fails ir bojāts …");
// problem() finds the rest.
QString quickProblem(const QString &path);
// The first value of `sql` on the file, opened for reading only unless
// `write`; null when no row. Throws Error.
QVariant value(const QString &path, const QString &sql, bool write = false);
// Flushes a file or a folder's entries to disk; false on failure.
bool sync(const QString &path);

} // namespace engine::sqlitefile
