#include "engine/database.h"
#include "engine/database_p.h"
#include "engine/dialect.h"
#include "engine/error.h"
#include "engine/sqlitefile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSqlDriver>
#include <QSqlError>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <sqlite3.h>

#include <atomic>
#include <memory>
#include <limits>
#include <unistd.h>

// The connection's life: opening a file or a server, losing and reaching it
// again, and hearing other desks' changes. Its statements are in database_statements.cpp.
namespace engine {

using namespace databasefailure;

namespace {

// How often a local file is checked for other programs' changes, and a
// server's listening connection for life.
constexpr int kVersionCheckMs = 400;
constexpr int kListenerCheckMs = 5000;
// A server gone away is tried again in the background this often; a
// statement tries it itself at most once in kRetryGapMs.
constexpr int kRetryMs = 3000;
constexpr int kRetryGapMs = 1000;
constexpr int kConnectTimeoutS = 3;

} // namespace

Database::Database(const QString &alias, const QString &databaseName, QObject *parent)
    : QObject(parent)
    , m_alias(alias)
    , m_databaseName(databaseName)
    , m_connectionName(QStringLiteral("engine-%1-%2").arg(alias, QUuid::createUuid().toString(QUuid::Id128)))
{
}

Database::~Database()
{
    close();
}

QString Database::configPath()
{
    const QString fromEnv = qEnvironmentVariable("BIBLIOTEKA_ENGINE_CONFIG");
    if (!fromEnv.isEmpty())
        return fromEnv;
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/biblioteka/engine.ini");
}

QString Database::defaultSqlitePath(const QString &alias)
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
           + QStringLiteral("/biblioteka/") + alias.toLower() + QStringLiteral(".sqlite");
}

namespace {

// The alias's settings, keys in lower case; none when the file has no such alias.
QHash<QString, QString> aliasSettings(const QString &alias)
{
    QHash<QString, QString> settings;
    const QString path = Database::configPath();
    if (QFileInfo::exists(path)) {
        QSettings ini(path, QSettings::IniFormat);
        if (ini.status() != QSettings::NoError)
            throw Error(QStringLiteral("Datubāzu konfigurācijas failu «%1» nevar nolasīt.").arg(path));
        ini.beginGroup(alias);
        for (const QString &key : ini.childKeys())
            settings.insert(key.toLower(), ini.value(key).toString().trimmed());
        ini.endGroup();
    }
    return settings;
}

} // namespace

QString Database::sqliteFileOf(const QString &alias)
{
    const QHash<QString, QString> settings = aliasSettings(alias);
    if (settings.isEmpty())
        return defaultSqlitePath(alias);
    const QString driver = settings.value(QStringLiteral("driver")).toLower();
    if (driver == u"sqlite") {
        const QString file = settings.value(QStringLiteral("path"));
        if (file.isEmpty())
            throw Error(QStringLiteral("Aizstājvārdam «%1» nav norādīts datubāzes faila ceļš (path).").arg(alias));
        return file;
    }
    if (driver == u"postgresql")
        return {};
    throw Error(QStringLiteral("Aizstājvārdam «%1» norādīts nezināms datubāzes veids «%2» "
                               "(der sqlite vai postgresql).")
                    .arg(alias, settings.value(QStringLiteral("driver"))));
}

void Database::open()
{
    if (m_open)
        return;
    if (const QString file = sqliteFileOf(m_alias); !file.isEmpty())
        openSqlite(file);
    else
        openPostgres(aliasSettings(m_alias));
    m_open = true;
    watchChanges();
}

void Database::noteWrite(const QString &table, const QObject *by, bool valuesOnly, const QStringList &columns,
                         const ChangedRows &rows)
{
    noteUserActed();
    Q_EMIT tableChanged(table.toLower(), by, valuesOnly, columns, rows);
}

void Database::noteUserActed()
{
    m_userActed.start();
}

qint64 Database::msSinceUserActed() const
{
    return m_userActed.isValid() ? m_userActed.elapsed() : std::numeric_limits<qint64>::max();
}

QStringList Database::changeNoticeStatements(Backend backend, const QStringList &tables)
{
    if (backend != Backend::PostgreSQL)
        return {};
    // once per statement, naming the table and what was done to it
    QStringList out{QStringLiteral("CREATE OR REPLACE FUNCTION biblioteka_changed() RETURNS trigger LANGUAGE plpgsql AS $$ "
                                   "BEGIN PERFORM pg_notify('%1', TG_TABLE_NAME || ' ' || TG_OP || ' ' || pg_backend_pid()); "
                                   "RETURN NULL; END $$")
                        .arg(QLatin1String(kChangesChannel))};
    for (const QString &table : tables)
        out << QStringLiteral("DROP TRIGGER IF EXISTS %1_changed ON %1").arg(table)
            << QStringLiteral("CREATE TRIGGER %1_changed AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON %1 "
                              "FOR EACH STATEMENT EXECUTE FUNCTION biblioteka_changed()")
                   .arg(table);
    return out;
}

void Database::watchChanges()
{
    if (!m_watchTimer) {
        m_watchTimer = new QTimer(this);
        connect(m_watchTimer, &QTimer::timeout, this, &Database::checkChanges);
    }
    if (m_backend == Backend::PostgreSQL) {
        listen();
        m_watchTimer->setInterval(kListenerCheckMs);
        m_watchTimer->start();
        return;
    }
    // another program's commit to the file changes its data version; this
    // connection's own do not
    m_dataVersion = -1;
    m_watchTimer->setInterval(kVersionCheckMs);
    checkChanges();
    m_watchTimer->start();
}

void Database::listen()
{
    // Notices are heard on a connection of their own: one that also runs the
    // program's statements hands a notice arriving meanwhile to the statement,
    // and it is never reported. Our own changes are known by the sender's process.
    const QString name = m_connectionName + QStringLiteral("/notices");
    if (QSqlDatabase::contains(name)) {
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
    }
    try {
        m_ownProcess = scalar(QStringLiteral("SELECT pg_backend_pid()")).toString();
    } catch (const Error &) {
        return; // heard again after the next reconnect
    }
    QSqlDatabase listener = QSqlDatabase::cloneDatabase(connection(), name);
    if (!listener.open() || !listener.driver()->subscribeToNotification(QString::fromLatin1(kChangesChannel)))
        return;
    connect(listener.driver(), &QSqlDriver::notification, this,
            [this](const QString &, QSqlDriver::NotificationSource, const QVariant &payload) {
                // "table operation process"
                const QStringList parts = payload.toString().split(u' ');
                if (parts.value(2) != m_ownProcess)
                    Q_EMIT tableChanged(parts.value(0).toLower(), nullptr, parts.value(1) == u"UPDATE", {}, {});
            });
}

void Database::checkChanges()
{
    // a server away is tried again by its own timer, and read again once reached
    if (!m_open || m_lost)
        return;
    if (m_backend == Backend::PostgreSQL) {
        // a listener the server dropped hears nothing: listen anew and read again
        QSqlDatabase listener = QSqlDatabase::database(m_connectionName + QStringLiteral("/notices"), false);
        QSqlQuery alive(listener);
        if (!listener.isOpen() || !alive.exec(QStringLiteral("SELECT 1"))) {
            listen();
            if (!m_lost)
                Q_EMIT tableChanged(QString(), nullptr, false, {}, {});
        }
        return;
    }
    qlonglong version = -1;
    try {
        version = scalar(QStringLiteral("PRAGMA data_version")).toLongLong();
    } catch (const Error &) {
        return; // a busy or vanished file is reported by the next real statement
    }
    const bool changed = m_dataVersion >= 0 && version != m_dataVersion;
    m_dataVersion = version;
    if (changed)
        Q_EMIT tableChanged(QString(), nullptr, false, {}, {});
}

void Database::openSqlite(const QString &path)
{
    // SQLite counts every allocation under a lock for statistics nobody reads;
    // it can only be told so before its first connection in the process
    static const int quietAllocator = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    Q_UNUSED(quietAllocator);
    m_backend = Backend::SQLite;
    m_sqlitePath = path;
    const QFileInfo info(path);
    m_createdNow = !info.exists();
    if (m_createdNow && !QDir().mkpath(info.absolutePath()))
        throw Error(QStringLiteral("Neizdevās izveidot mapi «%1» datubāzei «%2».").arg(info.absolutePath(), m_alias));

    // On read-only media SQLite cannot create the WAL's shared-memory file beside
    // the database and refuses even to read; the file is then opened as unchanging.
    m_readOnly = !m_createdNow && !writablePlace(path);
    const bool immutable = m_readOnly && !(QFileInfo::exists(path + QStringLiteral("-shm"))
                                           && QFileInfo::exists(path + QStringLiteral("-wal")));
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    if (immutable) {
        db.setDatabaseName(QUrl::fromLocalFile(info.absoluteFilePath()).toString(QUrl::FullyEncoded)
                           + QStringLiteral("?immutable=1"));
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=3000;QSQLITE_OPEN_URI;QSQLITE_OPEN_READONLY"));
    } else {
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=3000"));
    }
    if (!db.open()) {
        const QSqlError error = db.lastError();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connectionName);
        const Error why = backendFailure(Backend::SQLite, error.nativeErrorCode(), error.text());
        const QString opening = QStringLiteral("Neizdevās atvērt datubāzi «%1» (%2).").arg(m_alias, path);
        throw Error(why.message() == unknownMessage() ? opening : opening + u'\n' + why.message(), why.kind(), why.details());
    }
    db = QSqlDatabase();
    m_description = QStringLiteral("SQLite: %1").arg(QDir::toNativeSeparators(info.absoluteFilePath()));
    m_open = true; // the pragmas below run through the usual statement path
    try {
        // WAL keeps readers and a writer apart; NORMAL is still safe when the process dies.
        if (!m_readOnly) {
            scalar(QStringLiteral("PRAGMA journal_mode=WAL"));
            execute(QStringLiteral("PRAGMA synchronous=NORMAL"));
            // a page cache of 32 MB keeps the indexes of a large registry in memory
            execute(QStringLiteral("PRAGMA cache_size=-32768"));
        }
        // LIKE compares case as PostgreSQL does.
        execute(QStringLiteral("PRAGMA case_sensitive_like=ON"));
    } catch (const Error &e) {
        // SQLite reads the file only now: say which registry could not be opened
        close();
        throw Error(QStringLiteral("Neizdevās atvērt datubāzi «%1» (%2).\n%3").arg(m_alias, path, e.message()),
                    e.kind(), e.details());
    }
}

void Database::openPostgres(const QHash<QString, QString> &settings)
{
    m_backend = Backend::PostgreSQL;
    if (settings.contains(QStringLiteral("password")))
        throw Error(QStringLiteral("Aizstājvārda «%1» konfigurācijā ir parole. Paroli glabājiet ~/.pgpass "
                                   "vai vidē (PGPASSWORD), nevis konfigurācijas failā.")
                        .arg(m_alias));

    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connectionName);
    const QString host = settings.value(QStringLiteral("host"));
    const QString port = settings.value(QStringLiteral("port"));
    const QString dbname = settings.value(QStringLiteral("dbname"));
    const QString user = settings.value(QStringLiteral("user"));
    const QString service = settings.value(QStringLiteral("service"));
    if (!host.isEmpty())
        db.setHostName(host);
    if (!port.isEmpty())
        db.setPort(port.toInt());
    if (!dbname.isEmpty())
        db.setDatabaseName(dbname);
    if (!user.isEmpty())
        db.setUserName(user);
    // A connection attempt, and a statement on a connection whose network
    // went silent, end in seconds: the window waits for them.
    QStringList options{QStringLiteral("connect_timeout=%1").arg(kConnectTimeoutS),
                        QStringLiteral("keepalives_idle=10"), QStringLiteral("keepalives_interval=3"),
                        QStringLiteral("keepalives_count=3"), QStringLiteral("tcp_user_timeout=15000")};
    if (!service.isEmpty())
        options << QStringLiteral("service=%1").arg(service);
    db.setConnectOptions(options.join(u';'));
    if (!db.open()) {
        const QString reason = db.lastError().text();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connectionName);
        // libpq gives no code before a connection: its usual words tell the common cases
        const auto says = [&reason](const char *words) { return reason.contains(QLatin1String(words), Qt::CaseInsensitive); };
        QString why;
        if (says("does not exist"))
            why = QStringLiteral("Serverī nav šādas datubāzes vai lietotāja.");
        else if (says("authentication failed") || says("no password supplied"))
            why = QStringLiteral("Serveris nepieņēma lietotāju vai paroli.");
        else if (says("could not connect") || says("Connection refused") || says("timeout expired")
                 || says("could not translate host name"))
            why = QStringLiteral("Serveris nav sasniedzams.");
        throw Error(QStringLiteral("Neizdevās pieslēgties datubāzes serverim aizstājvārdam «%1».%2")
                        .arg(m_alias, why.isEmpty() ? QString() : u' ' + why),
                    Error::Kind::Other, reason);
    }
    const QString where = !service.isEmpty() ? QStringLiteral("service %1").arg(service)
                                             : QStringLiteral("%1@%2").arg(
                                                 dbname.isEmpty() ? qEnvironmentVariable("PGDATABASE") : dbname,
                                                 host.isEmpty() ? qEnvironmentVariable("PGHOST", QStringLiteral("localhost")) : host);
    m_description = QStringLiteral("PostgreSQL: %1").arg(where);
}

void Database::close()
{
    if (m_watchTimer)
        m_watchTimer->stop();
    stopRetrying();
    m_lost = false;
    const QString listener = m_connectionName + QStringLiteral("/notices");
    if (QSqlDatabase::contains(listener)) {
        QSqlDatabase::database(listener, false).close();
        QSqlDatabase::removeDatabase(listener);
    }
    forgetSchema();
    if (QSqlDatabase::contains(m_connectionName)) {
        {
            QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_connectionName);
    }
    m_open = false;
}

QSqlDatabase Database::connection() const
{
    return QSqlDatabase::database(m_connectionName, false);
}

Error Database::awayError() const
{
    return Error(lostMessage(), Error::Kind::LostConnection, m_lostReason);
}

void Database::lose(const QString &reason)
{
    m_statements.clear();
    m_lostReason = reason;
    if (m_lost)
        return;
    m_lost = true;
    if (!m_retryTimer) {
        m_retryTimer = new QTimer(this);
        m_retryTimer->setInterval(kRetryMs);
        connect(m_retryTimer, &QTimer::timeout, this, &Database::probeServer);
    }
    m_retryTimer->start();
    Q_EMIT serverLost();
}

void Database::probeServer()
{
    if (!m_lost || m_probe)
        return;
    // a connection of its own in another thread: a silent network holds the
    // attempt up to its timeout, and the window must not wait for it
    const QString from = m_connectionName;
    const QString name = m_connectionName + QStringLiteral("/probe");
    auto reached = std::make_shared<std::atomic<bool>>(false);
    QThread *probe = QThread::create([from, name, reached] {
        {
            QSqlDatabase db = QSqlDatabase::cloneDatabase(from, name);
            reached->store(db.open());
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    });
    m_probe = probe;
    connect(probe, &QThread::finished, this, [this, probe, reached] {
        if (m_probe != probe)
            return; // closed meanwhile
        m_probe = nullptr;
        probe->deleteLater();
        if (!reached->load() || !m_lost)
            return;
        try {
            reconnect();
        } catch (const Error &) {
            // tried again at the next turn of the timer
        }
    });
    probe->start();
}

void Database::stopRetrying()
{
    if (m_retryTimer)
        m_retryTimer->stop();
    if (QThread *probe = std::exchange(m_probe, nullptr)) {
        probe->wait();
        delete probe;
    }
}

void Database::setSessionSetup(const QStringList &statements)
{
    m_sessionSetup = statements;
    if (m_open)
        executeScript(m_sessionSetup);
}

void Database::reconnect()
{
    m_statements.clear();
    m_lastAttempt.start();
    QSqlDatabase db = connection();
    db.close();
    if (!db.open()) {
        lose(db.lastError().text());
        throw awayError();
    }
    m_lost = false;
    stopRetrying();
    executeScript(m_sessionSetup);
    // notices sent while the connection was down are lost: listen again, read again
    watchChanges();
    Q_EMIT reconnected();
    Q_EMIT tableChanged(QString(), nullptr, false, {}, {});
}

bool Database::writablePlace(const QString &path)
{
    // the file and its folder, where SQLite keeps the WAL and its shared memory
    const auto writable = [](const QString &p) { return ::access(QFile::encodeName(p).constData(), W_OK) == 0; };
    return writable(path) && writable(QFileInfo(path).absolutePath());
}

void Database::reopenWritable()
{
    // the medium became writable: a new connection can store what the old one could not
    m_statements.clear();
    {
        QSqlDatabase db = connection();
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
    m_open = false;
    openSqlite(m_sqlitePath);
    m_open = true;
    executeScript(m_sessionSetup);
}

void Database::makeReady()
{
    if (m_lost) {
        // a statement that follows a failed attempt closely fails at once:
        // a grid painted or a list read while the server is away waits for no network
        if (m_lastAttempt.isValid() && m_lastAttempt.elapsed() < kRetryGapMs)
            throw awayError();
        reconnect();
    }
    if (m_readOnly && writablePlace(m_sqlitePath))
        reopenWritable();
}

QString Database::backupCopy(const QString &tag)
{
    if (m_backend != Backend::SQLite || !m_open)
        throw Error(QStringLiteral("Rezerves kopiju programma veido tikai atvērtam SQLite reģistram."));
    const QFileInfo registry(m_sqlitePath);
    const QString stem = registry.absolutePath() + u'/' + registry.completeBaseName() + QStringLiteral("-kopija-")
                         + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss")) + u'-' + tag;
    const QString suffix = registry.suffix().isEmpty() ? QStringLiteral(".sqlite") : u'.' + registry.suffix();
    QString target = stem + suffix;
    for (int n = 2; QFileInfo::exists(target) || QFileInfo::exists(target + QStringLiteral(".tmp")); ++n)
        target = stem + u'-' + QString::number(n) + suffix;
    sqlitefile::copy(m_sqlitePath, target);
    return target;
}

Transaction::Transaction(Database &db, Lock lock)
    : m_db(db)
{
    m_db.makeReady();
    if (lock == Lock::Now && m_db.backend() == Backend::SQLite) {
        QSqlQuery begin(m_db.connection());
        if (!begin.exec(QStringLiteral("BEGIN IMMEDIATE")))
            throw m_db.statementFailure(begin.lastError());
        return;
    }
    if (!m_db.connection().transaction())
        throw m_db.statementFailure(m_db.connection().lastError());
}

Transaction::~Transaction()
{
    if (!m_done)
        m_db.connection().rollback();
}

void Transaction::commit()
{
    if (!m_db.connection().commit())
        throw m_db.statementFailure(m_db.connection().lastError());
    m_done = true;
}

} // namespace engine
