#pragma once
// Backup copies of the embedded registry, kept beside it under dated names
// (the registry's name, "-rezerve-", the date and time), the newest kKept
// of them; and putting one back. Every function may run off the window's
// thread: none uses the program's connection.

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace backups {

constexpr int kKept = 14;
// A copy is taken at start and whenever the newest is this old.
constexpr qint64 kEverySeconds = 24 * 60 * 60;

// The program's copies of `registry`, newest first; those dated after
// `now` (by a clock that was once fast) last, to be rotated out first.
QStringList copies(const QString &registry, const QDateTime &now = QDateTime::currentDateTime());
// Whether a copy is due: none yet, or the newest is a day old.
bool due(const QString &registry, const QDateTime &now = QDateTime::currentDateTime());
// Takes a consistent copy of `registry` (others may write meanwhile) and
// keeps the newest kKept copies; the new copy's path. Throws engine::Error.
QString take(const QString &registry, const QDateTime &now = QDateTime::currentDateTime());
// Puts `copy` in place of `registry` after checking it (a sound database,
// a registry, not newer than this program) and that no program has the
// registry open; the registry it replaced is kept aside under a dated name,
// returned. Throws engine::Error and then leaves the registry as it was.
QString restore(const QString &registry, const QString &copy);

} // namespace backups
