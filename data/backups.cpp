#include "data/backups.h"

#include "data/schema.h"
#include "engine/error.h"
#include "engine/sqlitefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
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

// Moves the registry to a name of its own beside it: "-2", "-3" … after the
// time when that second's name is taken, so two restores in one second keep
// both registries they replaced. Empty when it cannot be moved.
QString setAside(const QString &registry, const QDateTime &at)
{
    const QString first = besideIt(registry, QStringLiteral("pirms-atjaunosanas"), at);
    const QString suffix = suffixOf(QFileInfo(registry));
    for (int n = 1; n < 1000; ++n) {
        const QString name = n == 1 ? first : first.chopped(suffix.size()) + u'-' + QString::number(n) + suffix;
        // a link is never made over an existing name, as a rename would be
        if (::link(QFile::encodeName(registry).constData(), QFile::encodeName(name).constData()) == 0) {
            if (::unlink(QFile::encodeName(registry).constData()) == 0)
                return name;
            ::unlink(QFile::encodeName(name).constData());
            return {};
        }
        if (errno != EEXIST)
            return {};
    }
    return {};
}

QDateTime takenAt(const QString &copy, const QString &registry)
{
    const QString prefix = QFileInfo(registry).completeBaseName() + QStringLiteral("-rezerve-");
    const QString name = QFileInfo(copy).fileName();
    return QDateTime::fromString(name.mid(prefix.size(), kStamp.size()), kStamp);
}

} // namespace

QStringList copies(const QString &registry, const QDateTime &now)
{
    const QFileInfo info(registry);
    const QString prefix = info.completeBaseName() + QStringLiteral("-rezerve-");
    const QString suffix = suffixOf(info);
    QStringList past, future;
    // only the program's own names, as it writes them: another file that
    // merely starts alike (a copy made by hand) is never rotated out
    const auto files = QDir(info.absolutePath())
                           .entryInfoList({prefix + u'*' + suffix}, QDir::Files | QDir::CaseSensitive, QDir::Name | QDir::Reversed);
    for (const QFileInfo &f : files) {
        if (f.fileName().size() != prefix.size() + kStamp.size() + suffix.size() || !f.fileName().startsWith(prefix))
            continue;
        const QDateTime at = takenAt(f.filePath(), registry);
        if (!at.isValid())
            continue;
        // dated by a clock that was once fast: it is not the newest, and goes first
        (at > now ? future : past) << f.filePath();
    }
    return past + future;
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

QString take(const QString &registry, const QDateTime &now)
{
    QString target = besideIt(registry, QStringLiteral("rezerve"), now);
    if (QFileInfo::exists(target)) // taken this second already
        return target;
    sqlitefile::copy(registry, target);
    const QStringList all = copies(registry, now);
    for (int i = kKept; i < all.size(); ++i)
        QFile::remove(all[i]);
    return target;
}

QString restore(const QString &registry, const QString &copy)
{
    const auto refused = [&](const QString &why) {
        return Error(QStringLiteral("Rezerves kopiju «%1» neatjaunoja: %2 Reģistrs nav mainīts.")
                         .arg(QDir::toNativeSeparators(copy), why));
    };
    if (const QString problem = sqlitefile::problem(copy); !problem.isEmpty())
        throw refused(problem);
    const int tables = sqlitefile::value(copy, QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' "
                                                              "AND name IN ('autori', 'personas', 'gramatas', 'uzskaite')"))
                           .toInt();
    if (tables != 4)
        throw refused(QStringLiteral("tajā nav bibliotēkas reģistra tabulu."));
    const bool versioned = sqlitefile::value(copy, QStringLiteral("SELECT COUNT(*) FROM sqlite_master "
                                                                  "WHERE name = 'shemas_versija'"))
                               .toInt()
                           > 0;
    const int version = versioned ? sqlitefile::value(copy, QStringLiteral("SELECT MAX(versija) FROM shemas_versija")).toInt() : 1;
    if (version > schema::currentVersion())
        throw refused(QStringLiteral("tā ir jaunākas versijas (%1), nekā šī programma pazīst (%2).")
                          .arg(version)
                          .arg(schema::currentVersion()));

    const QDateTime now = QDateTime::currentDateTime();
    QString aside;
    if (QFileInfo::exists(registry)) {
        // Leaving WAL mode needs the file to itself: it fails while any
        // program has the registry open, and it folds the log into the file.
        try {
            const QString mode = sqlitefile::value(registry, QStringLiteral("PRAGMA journal_mode = DELETE"), true).toString();
            if (mode.compare(QLatin1String("delete"), Qt::CaseInsensitive) != 0)
                throw Error(mode);
        } catch (const Error &) {
            throw refused(QStringLiteral("reģistrs pašlaik ir atvērts. Aizveriet programmu visās darba vietās un "
                                         "mēģiniet vēlreiz."));
        }
        aside = setAside(registry, now);
        if (aside.isEmpty())
            throw refused(QStringLiteral("pašreizējo reģistru neizdevās pārdēvēt."));
    }
    const QString temporary = registry + QStringLiteral(".tmp");
    QFile::remove(temporary);
    if (!QFile::copy(copy, temporary) || !sqlitefile::sync(temporary)
        || ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(registry).constData()) != 0) {
        QFile::remove(temporary);
        if (!aside.isEmpty())
            ::rename(QFile::encodeName(aside).constData(), QFile::encodeName(registry).constData());
        throw refused(QStringLiteral("kopiju neizdevās ierakstīt reģistra vietā."));
    }
    sqlitefile::sync(QFileInfo(registry).absolutePath());
    return aside;
}

} // namespace backups
