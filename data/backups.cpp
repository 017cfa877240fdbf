#include "data/backups.h"

#include "data/schema.h"
#include "engine/error.h"
#include "engine/sqlitefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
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

// Copies the file `from` to `to`; the system's words when it fails, else empty.
QString copyFile(const QString &from, const QString &to)
{
    QFile in(from);
    QFile out(to);
    if (!in.open(QIODevice::ReadOnly))
        return in.errorString();
    // unbuffered: a full disk is told by the write that meets it, in the system's words
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return out.errorString();
    QByteArray block(1 << 16, Qt::Uninitialized);
    for (;;) {
        const qint64 n = in.read(block.data(), block.size());
        if (n < 0)
            return in.errorString();
        if (n == 0)
            return {};
        if (out.write(block.constData(), n) != n)
            return out.errorString();
    }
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
    const auto refused = [&](const QString &why, Error::Kind kind = Error::Kind::Other, const QString &details = {}) {
        return Error(QStringLiteral("Rezerves kopiju «%1» neatjaunoja: %2 Reģistrs nav mainīts.")
                         .arg(QDir::toNativeSeparators(copy), why),
                     kind, details);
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

    // a read-only medium: known before anything is tried (even root cannot write there)
    if (::access(QFile::encodeName(QFileInfo(registry).absolutePath()).constData(), W_OK) != 0
        && engine::systemErrorKind(errno) == Error::Kind::ReadOnly)
        throw refused(QStringLiteral("reģistra vietā nevar rakstīt (tikai lasāms datu nesējs vai nav tiesību)."),
                      Error::Kind::ReadOnly, QString::fromLocal8Bit(std::strerror(errno)));
    const QDateTime now = QDateTime::currentDateTime();
    QString aside;
    if (QFileInfo::exists(registry)) {
        // Leaving WAL mode needs the file to itself: it fails while any
        // program has the registry open, and it folds the log into the file.
        try {
            const QString mode = sqlitefile::value(registry, QStringLiteral("PRAGMA journal_mode = DELETE"), true).toString();
            if (mode.compare(QLatin1String("delete"), Qt::CaseInsensitive) != 0)
                throw Error(mode);
        } catch (const Error &e) {
            // a medium that takes no writes refuses it too, and no closing helps there
            if (e.kind() == Error::Kind::ReadOnly || e.kind() == Error::Kind::DiskFull)
                throw refused(e.kind() == Error::Kind::ReadOnly
                                  ? QStringLiteral("reģistra vietā nevar rakstīt (tikai lasāms datu nesējs vai nav tiesību).")
                                  : QStringLiteral("reģistra diskā nav vietas. Atbrīvojiet vietu diskā un mēģiniet vēlreiz."),
                              e.kind(), e.details());
            throw refused(QStringLiteral("reģistrs pašlaik ir atvērts. Aizveriet programmu visās darba vietās un "
                                         "mēģiniet vēlreiz."));
        }
        aside = setAside(registry, now);
        if (aside.isEmpty())
            throw refused(QStringLiteral("pašreizējo reģistru neizdevās pārdēvēt."));
    }
    const QString temporary = registry + QStringLiteral(".tmp");
    QFile::remove(temporary);
    QString failure = copyFile(copy, temporary);
    if (failure.isEmpty() && !sqlitefile::sync(temporary))
        failure = QString::fromLocal8Bit(std::strerror(errno));
    if (failure.isEmpty() && ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(registry).constData()) != 0)
        failure = QString::fromLocal8Bit(std::strerror(errno));
    if (!failure.isEmpty()) {
        QFile::remove(temporary);
        if (!aside.isEmpty())
            ::rename(QFile::encodeName(aside).constData(), QFile::encodeName(registry).constData());
        const Error why = engine::fileError(QStringLiteral("kopiju neizdevās ierakstīt reģistra vietā."), failure);
        throw refused(why.message(), why.kind(), why.details());
    }
    sqlitefile::sync(QFileInfo(registry).absolutePath());
    return aside;
}

} // namespace backups
