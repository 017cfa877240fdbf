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
// Copies taken before a schema upgrade ("-kopija-", the date and time, "-v"
// and the old version) are kept as many.
constexpr int kUpgradeCopiesKept = 3;
// A temporary file of a copy untouched this long and locked by no one was
// left by a copy that was cut short.
constexpr qint64 kLeftoverSeconds = 60;
// A copy is taken at start and whenever the newest is this old.
constexpr qint64 kEverySeconds = 24 * 60 * 60;

// The program's copies of `registry`, newest first; those dated after
// `now` (by a clock that was once fast) last, to be rotated out first.
QStringList copies(const QString &registry, const QDateTime &now = QDateTime::currentDateTime());
// When a copy was taken, by its name; invalid for another name.
QDateTime takenAt(const QString &copy, const QString &registry);
// Copies among them dated after `now`: they do not count as the newest.
QStringList aheadOfClock(const QString &registry, const QDateTime &now = QDateTime::currentDateTime());
// Whether a copy is due: none yet, or the newest is a day old.
bool due(const QString &registry, const QDateTime &now = QDateTime::currentDateTime());
// Takes a consistent copy of `registry` (others may write meanwhile) and
// keeps the newest kKept copies; the new copy's path. Throws engine::Error.
QString take(const QString &registry, const QDateTime &now = QDateTime::currentDateTime());
// The copies taken before upgrades, newest first; and keeping the newest
// kUpgradeCopiesKept of them.
QStringList upgradeCopies(const QString &registry, const QDateTime &now = QDateTime::currentDateTime());
void rotateUpgradeCopies(const QString &registry, const QDateTime &now = QDateTime::currentDateTime());
// Removes what copies cut short (a killed program) left beside the
// registry; a copy another desk is writing is left alone. The removed files.
QStringList removeLeftovers(const QString &registry, const QDateTime &now = QDateTime::currentDateTime());

// Why `copy` cannot be put back (damaged, no registry, newer than this
// program), in Latvian; empty when it can.
QString whyNotRestorable(const QString &copy);
// The newest copy that can be put back; empty when none.
QString newestRestorable(const QString &registry, const QDateTime &now = QDateTime::currentDateTime());
// Puts `copy` in place of `registry` after checking it (whyNotRestorable)
// and that no program has the registry open. A registry that is damaged or
// missing can be replaced too. The registry it replaced (with its log) is
// kept aside under a dated name never used before, returned. Throws
// engine::Error and then leaves the registry as it was.
QString restore(const QString &registry, const QString &copy);

} // namespace backups
