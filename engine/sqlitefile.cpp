/*
 * Copies, checks and reads a SQLite file as a whole. Each call that needs SQLite opens a File of
 * its own, runs its statements through File::run() and closes it on leaving, so calls share no
 * connection. File reports trouble by throwing Error; problem() and quickProblem() turn that into
 * text, value() lets it through, and copy() rewords it. copy() depends on its order of steps:
 * snapshot under a temporary name, flush, rename, flush the folder.
 */
#include "engine/sqlitefile.h"
#include "engine/database.h"
#include "engine/error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <unistd.h>

namespace engine::sqlitefile {

namespace {

// One connection for one call.
class File
{
public:
    File(const QString &path, int flags)
    {
        // SQLite reads the file's content lazily: a file that is no database can pass here and
        // fail only at the first statement.
        const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, flags, nullptr);
        if (rc != SQLITE_OK)
            throw failure(QStringLiteral("Datubāzes failu «%1» neizdevās atvērt.").arg(QDir::toNativeSeparators(path)));
        // Waits up to 5 seconds for another connection's lock before a statement fails as busy.
        sqlite3_busy_timeout(m_db, 5000);
    }
    ~File() { sqlite3_close_v2(m_db); }
    File(const File &) = delete;
    File &operator=(const File &) = delete;

    // What went wrong, in the librarian's words: `what` failed (if given),
    // and why where SQLite or the system tell it.
    Error failure(const QString &what = {}) const
    {
        // Without a handle there is no connection to ask for a reason.
        if (!m_db)
            return Error(what);
        const Error why = backendFailure(Backend::SQLite, QString::number(sqlite3_extended_errcode(m_db)),
                                         QString::fromUtf8(sqlite3_errmsg(m_db)), sqlite3_system_errno(m_db));
        return Error(what.isEmpty() ? why.message() : what + u'\n' + why.message(), why.kind(), why.details());
    }

    // Runs `sql` with `bound` as its one parameter (none when null); the first value.
    QVariant run(const QString &sql, const QString &bound = {})
    {
        sqlite3_stmt *statement = nullptr;
        // Only the first statement in `sql` is compiled; text after it is ignored.
        if (sqlite3_prepare_v2(m_db, sql.toUtf8().constData(), -1, &statement, nullptr) != SQLITE_OK)
            throw failure();
        const QByteArray text = bound.toUtf8();
        if (!bound.isNull())
            sqlite3_bind_text(statement, 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
        QVariant out;
        const int rc = sqlite3_step(statement);
        // The value comes back as text whatever its type in the file, and both a NULL and a
        // missing row give a null QVariant. It has to be copied before the statement is finalized,
        // which frees SQLite's buffer.
        if (rc == SQLITE_ROW && sqlite3_column_type(statement, 0) != SQLITE_NULL)
            out = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
        sqlite3_finalize(statement);
        // Finalizing leaves the failed step's error on the connection, so failure() can still read
        // it here.
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            throw failure();
        return out;
    }

private:
    sqlite3 *m_db = nullptr;
};

} // namespace

bool sync(const QString &path)
{
    // Opening for reading works for a folder too, which copy() needs for its last step.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

void copy(const QString &from, const QString &to)
{
    const QString temporary = to + QStringLiteral(".tmp");
    // Removes the unfinished file before the error is built. Whatever already stood at `to` is not
    // touched until the rename.
    const auto fail = [&](const QString &reason, const QString &details = {}, Error::Kind kind = Error::Kind::Other) {
        QFile::remove(temporary);
        return Error(QStringLiteral("Neizdevās izveidot reģistra rezerves kopiju «%1».\n%2")
                         .arg(QDir::toNativeSeparators(to), reason),
                     kind, details);
    };
    // VACUUM INTO refuses a target that already has content, so a file left by an interrupted run
    // has to go first.
    QFile::remove(temporary);
    try {
        File source(from, SQLITE_OPEN_READONLY);
        source.run(QStringLiteral("VACUUM INTO ?"), temporary);
    } catch (const Error &e) {
        // a copy changes nothing of the registry: its own words, not a store's
        if (e.kind() == Error::Kind::DiskFull)
            throw fail(QStringLiteral("Diskā nav vietas kopijai. Atbrīvojiet vietu diskā un mēģiniet vēlreiz."), e.details(),
                       e.kind());
        // SQLite keeps no system error of the file VACUUM INTO could not make: the folder tells
        const bool writable = ::access(QFile::encodeName(QFileInfo(to).absolutePath()).constData(), W_OK) == 0
                              || systemErrorKind(errno) != Error::Kind::ReadOnly;
        // `writable` is false only when access() was refused for a reason that systemErrorKind()
        // counts as read-only. Other reasons keep SQLite's own message below.
        if (e.kind() == Error::Kind::ReadOnly || !writable)
            throw fail(QStringLiteral("Mapē, kur jāglabā kopija, nevar rakstīt (tikai lasāms datu nesējs vai nav tiesību)."), e.details(),
                       Error::Kind::ReadOnly);
        throw fail(e.message(), e.details(), e.kind());
    }
    // The content must reach the disk before the final name does, or a power cut could leave that
    // name on an incomplete copy.
    if (!sync(temporary))
        throw fail(QStringLiteral("Kopiju neizdevās ierakstīt diskā."));
    // Both names are in one folder, so the rename replaces an older copy in a single step.
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(to).constData()) != 0)
        throw fail(QStringLiteral("Kopijai neizdevās dot tās nosaukumu."));
    // Makes the new name itself durable. A failure is not reported, as the copy is already
    // complete.
    sync(QFileInfo(to).absolutePath());
}

QString problem(const QString &path)
{
    if (!QFileInfo(path).isFile())
        return QStringLiteral("Fails «%1» nav atrodams.").arg(QDir::toNativeSeparators(path));
    try {
        File file(path, SQLITE_OPEN_READONLY);
        // A sound file gives the single row "ok"; otherwise run() returns the first row of the
        // findings.
        const QString verdict = file.run(QStringLiteral("PRAGMA integrity_check")).toString();
        return verdict == u"ok" ? QString() : QStringLiteral("Datubāzes fails ir bojāts.\n") + verdict;
    } catch (const Error &e) {
        return QStringLiteral("Fails nav datubāze: tas nav reģistrs vai ir bojāts.\n") + e.message();
    }
}

QString quickProblem(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return QStringLiteral("fails nav atrodams.");
    try {
        File file(path, SQLITE_OPEN_READONLY);
        const qint64 pages = file.run(QStringLiteral("PRAGMA page_count")).toLongLong();
        // 250 pages of 4096 bytes need 1,024,000 bytes, so a file of 1,000,000 has been cut. A log
        // that does not exist has size 0, just like an empty one.
        const qint64 pageSize = file.run(QStringLiteral("PRAGMA page_size")).toLongLong();
        // pages still in the log may lie past the file's end; without a log none may
        if (QFileInfo(path + QStringLiteral("-wal")).size() == 0 && info.size() < pages * pageSize)
            return QStringLiteral("fails ir bojāts: tas ir īsāks, nekā tam jābūt (%1 no %2 baitiem).")
                .arg(info.size())
                .arg(pages * pageSize);
    } catch (const Error &) {
        return QStringLiteral("fails ir bojāts vai nav datubāze.");
    }
    return {};
}

QVariant value(const QString &path, const QString &sql, bool write)
{
    // Neither mode creates a file, so a wrong path is an error and not a new empty database.
    File file(path, write ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY);
    return file.run(sql);
}

} // namespace engine::sqlitefile
