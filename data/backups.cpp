#include "data/backups.h"

#include "data/schema.h"
#include "engine/error.h"
#include "engine/sqlitefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

using engine::Error;
namespace sqlitefile = engine::sqlitefile;

namespace backups {

namespace {

const QString kStamp = QStringLiteral("yyyy-MM-dd-HHmmss");

QString suffixOf(const QFileInfo &registry)
{
    return registry.suffix().isEmpty() ? QStringLiteral(".sqlite") : u'.' + registry.suffix();
}

// "<folder>/<name>-<what>-<date and time><suffix>"
QString besideIt(const QString &registry, const QString &what, const QDateTime &at)
{
    const QFileInfo info(registry);
    return info.absolutePath() + u'/' + info.completeBaseName() + u'-' + what + u'-' + at.toString(kStamp)
           + suffixOf(info);
}

// Gives `from` the name `to` unless that name is taken: 0, or errno.
int moveNoReplace(const QString &from, const QString &to)
{
    // a link is never made over an existing name, as a rename would be
    if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        return errno;
    if (::unlink(QFile::encodeName(from).constData()) != 0) {
        const int failed = errno;
        ::unlink(QFile::encodeName(to).constData());
        return failed;
    }
    return 0;
}

// What SQLite keeps beside a database file and reads with it.
const QStringList kCompanions = {QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")};

// Undoes setAside().
void putBack(const QString &aside, const QString &registry)
{
    ::rename(QFile::encodeName(aside).constData(), QFile::encodeName(registry).constData());
    for (const QString &c : kCompanions)
        if (QFileInfo::exists(aside + c))
            ::rename(QFile::encodeName(aside + c).constData(), QFile::encodeName(registry + c).constData());
}

// Moves the registry to a name of its own beside it, its log and journal
// with it: "-2", "-3" … after the time when that second's name is taken, so
// two restores in one second keep both registries they replaced. Empty when
// it cannot be moved.
QString setAside(const QString &registry, const QDateTime &at)
{
    const QString first = besideIt(registry, QStringLiteral("pirms-atjaunosanas"), at);
    const QString suffix = suffixOf(QFileInfo(registry));
    for (int n = 1; n < 1000; ++n) {
        const QString name = n == 1 ? first : first.chopped(suffix.size()) + u'-' + QString::number(n) + suffix;
        const bool taken = std::any_of(kCompanions.begin(), kCompanions.end(),
                                       [&](const QString &c) { return QFileInfo::exists(name + c); });
        const int failed = taken ? EEXIST : moveNoReplace(registry, name);
        if (failed == EEXIST)
            continue;
        if (failed != 0)
            return {};
        for (const QString &c : kCompanions) {
            if (QFileInfo::exists(registry + c) && moveNoReplace(registry + c, name + c) != 0) {
                putBack(name, registry);
                return {};
            }
        }
        return name;
    }
    return {};
}

// A date and time as the program writes it into its copies' names.
const QString kStampPattern = QStringLiteral(R"(\d{4}-\d\d-\d\d-\d{6})");

QString escapedBase(const QFileInfo &registry)
{
    return QRegularExpression::escape(registry.completeBaseName());
}

// The files beside `registry` whose whole names `pattern` matches, its first
// group the date; newest first, those dated after `now` last.
QStringList dated(const QString &registry, const QString &pattern, const QDateTime &now)
{
    const QFileInfo info(registry);
    const QRegularExpression exact(QRegularExpression::anchoredPattern(pattern));
    struct Copy
    {
        QDateTime at;
        QDateTime written;
        QString path;
    };
    QList<Copy> past, future;
    const auto files = QDir(info.absolutePath()).entryInfoList(QDir::Files, QDir::Name | QDir::Reversed);
    for (const QFileInfo &f : files) {
        const QRegularExpressionMatch m = exact.match(f.fileName());
        if (!m.hasMatch())
            continue;
        const QDateTime at = QDateTime::fromString(m.captured(1), kStamp);
        if (at.isValid())
            (at > now ? future : past).append({at, f.lastModified(), f.filePath()});
    }
    // by date; within one second the one written last, as a name freed by
    // the rotation is given again ("-v1" after "-v1-4"), then by name ("-2" after the first)
    const auto newestFirst = [](const Copy &a, const Copy &b) {
        return a.at != b.at                     ? a.at > b.at
               : a.written != b.written         ? a.written > b.written
               : a.path.size() != b.path.size() ? a.path.size() > b.path.size()
                                                : a.path > b.path;
    };
    std::sort(past.begin(), past.end(), newestFirst);
    std::sort(future.begin(), future.end(), newestFirst);
    QStringList out;
    for (const auto &list : {past, future})
        for (const Copy &c : list)
            out << c.path;
    return out;
}

QString copyPattern(const QFileInfo &registry)
{
    return escapedBase(registry) + QStringLiteral("-rezerve-(") + kStampPattern + u')'
           + QRegularExpression::escape(suffixOf(registry));
}

QString upgradeCopyPattern(const QFileInfo &registry)
{
    return escapedBase(registry) + QStringLiteral("-kopija-(") + kStampPattern + QStringLiteral(R"()-v\d+(-\d+)?)")
           + QRegularExpression::escape(suffixOf(registry));
}

void keepNewest(const QStringList &files, int kept)
{
    for (qsizetype i = kept; i < files.size(); ++i)
        QFile::remove(files[i]);
}

// Whether another process holds a lock on the file: SQLite writing a copy
// into it does, from its first page to its last.
bool lockedByOther(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0)
        return false;
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    const bool locked = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    ::close(fd);
    return locked;
}

} // namespace

QDateTime takenAt(const QString &copy, const QString &registry)
{
    const QRegularExpression exact(QRegularExpression::anchoredPattern(copyPattern(QFileInfo(registry))));
    return QDateTime::fromString(exact.match(QFileInfo(copy).fileName()).captured(1), kStamp);
}

QStringList copies(const QString &registry, const QDateTime &now)
{
    // only the program's own names, exactly as it writes them: another file
    // that merely starts alike (a copy made by hand) is never rotated out
    return dated(registry, copyPattern(QFileInfo(registry)), now);
}

QStringList upgradeCopies(const QString &registry, const QDateTime &now)
{
    return dated(registry, upgradeCopyPattern(QFileInfo(registry)), now);
}

void rotateUpgradeCopies(const QString &registry, const QDateTime &now)
{
    keepNewest(upgradeCopies(registry, now), kUpgradeCopiesKept);
}

QStringList aheadOfClock(const QString &registry, const QDateTime &now)
{
    QStringList ahead;
    for (const QString &copy : copies(registry, now))
        if (takenAt(copy, registry) > now)
            ahead << copy;
    return ahead;
}

bool due(const QString &registry, const QDateTime &now)
{
    for (const QString &copy : copies(registry, now)) {
        const QDateTime at = takenAt(copy, registry);
        if (at <= now)
            return at.secsTo(now) >= kEverySeconds;
    }
    return true;
}

QStringList removeLeftovers(const QString &registry, const QDateTime &now)
{
    const QFileInfo info(registry);
    const QRegularExpression temporary(QRegularExpression::anchoredPattern(
        QStringLiteral("(%1|%2|%3)\\.tmp(-journal)?")
            .arg(copyPattern(info), upgradeCopyPattern(info), QRegularExpression::escape(info.fileName()))));
    QStringList removed;
    const auto files = QDir(info.absolutePath()).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QFileInfo &f : files) {
        if (!temporary.match(f.fileName()).hasMatch())
            continue;
        // a journal goes with its copy; a copy being written (by another
        // desk) is locked, and one finished a moment ago is about to be renamed
        const QString journal = QStringLiteral("-journal");
        const QString copy = f.fileName().endsWith(journal) ? f.filePath().chopped(journal.size()) : f.filePath();
        if (lockedByOther(copy) || f.lastModified().secsTo(now) < kLeftoverSeconds)
            continue;
        if (QFile::remove(f.filePath()))
            removed << f.filePath();
    }
    return removed;
}

QString take(const QString &registry, const QDateTime &now)
{
    QString target = besideIt(registry, QStringLiteral("rezerve"), now);
    if (QFileInfo::exists(target)) // taken this second already
        return target;
    sqlitefile::copy(registry, target);
    keepNewest(copies(registry, now), kKept);
    return target;
}

QString whyNotRestorable(const QString &copy)
{
    if (const QString problem = sqlitefile::problem(copy); !problem.isEmpty())
        return problem;
    try {
        const int tables = sqlitefile::value(
                               copy, QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' "
                                                    "AND name IN ('autori', 'personas', 'gramatas', 'uzskaite')"))
                               .toInt();
        if (tables != 4)
            return QStringLiteral("tajā nav bibliotēkas reģistra tabulu.");
        const bool versioned = sqlitefile::value(copy, QStringLiteral("SELECT COUNT(*) FROM sqlite_master "
                                                                      "WHERE name = 'shemas_versija'"))
                                   .toInt()
                               > 0;
        const int version =
            versioned ? sqlitefile::value(copy, QStringLiteral("SELECT MAX(versija) FROM shemas_versija")).toInt() : 1;
        if (version > schema::currentVersion())
            return QStringLiteral("tā ir jaunākas versijas (%1), nekā šī programma pazīst (%2).")
                .arg(version)
                .arg(schema::currentVersion());
    } catch (const Error &e) {
        return e.message();
    }
    return {};
}

QString newestRestorable(const QString &registry, const QDateTime &now)
{
    for (const QString &copy : copies(registry, now))
        if (whyNotRestorable(copy).isEmpty())
            return copy;
    return {};
}

QString restore(const QString &registry, const QString &copy)
{
    const auto refused = [&](const QString &why) {
        return Error(QStringLiteral("Rezerves kopiju «%1» neatjaunoja: %2 Reģistrs nav mainīts.")
                         .arg(QDir::toNativeSeparators(copy), why));
    };
    if (const QString why = whyNotRestorable(copy); !why.isEmpty())
        throw refused(why);
    const QString inUse = QStringLiteral("reģistrs pašlaik ir atvērts. Aizveriet programmu visās darba vietās un "
                                         "mēģiniet vēlreiz.");
    const QDateTime now = QDateTime::currentDateTime();
    QString aside;
    QString mode; // the registry's journal mode, put back when the restore stops halfway
    if (QFileInfo::exists(registry) && sqlitefile::problem(registry).isEmpty()) {
        // Leaving WAL mode needs the file to itself: it fails while any
        // program has the registry open, and it folds the log into the file.
        try {
            mode = sqlitefile::value(registry, QStringLiteral("PRAGMA journal_mode")).toString();
            const QString switched =
                sqlitefile::value(registry, QStringLiteral("PRAGMA journal_mode = DELETE"), true).toString();
            if (switched.compare(QLatin1String("delete"), Qt::CaseInsensitive) != 0)
                throw Error(switched);
        } catch (const Error &) {
            throw refused(inUse);
        }
    } else if (lockedByOther(registry) || lockedByOther(registry + QStringLiteral("-shm"))) {
        // a damaged registry cannot be asked; a program that has it open holds its locks
        throw refused(inUse);
    }
    const auto undo = [&] {
        if (!aside.isEmpty())
            putBack(aside, registry);
        if (mode.compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0) {
            try {
                sqlitefile::value(registry, QStringLiteral("PRAGMA journal_mode = WAL"), true);
            } catch (const Error &) {
                // the mode is the program's to set again when it opens the registry
            }
        }
    };
    if (QFileInfo::exists(registry) || std::any_of(kCompanions.begin(), kCompanions.end(), [&](const QString &c) {
            return QFileInfo::exists(registry + c);
        })) {
        aside = setAside(registry, now);
        if (aside.isEmpty()) {
            undo();
            throw refused(QStringLiteral("pašreizējo reģistru neizdevās pārdēvēt."));
        }
    }
    try {
        // written under a temporary name, locked while written, synced, then renamed
        sqlitefile::copy(copy, registry);
    } catch (const Error &e) {
        undo();
        throw Error(refused(QStringLiteral("kopiju neizdevās ierakstīt reģistra vietā.")).message(), Error::Kind::Other,
                    e.message() + u'\n' + e.details());
    }
    return aside;
}

} // namespace backups
