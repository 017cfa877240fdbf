#include "engine/database.h"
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
#include <QSqlField>
#include <QSqlIndex>
#include <QSqlRecord>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <atomic>
#include <fcntl.h>
#include <sqlite3.h>
#include <memory>
#include <limits>
#include <stdio.h>
#include <unistd.h>

namespace engine {

namespace {

constexpr int kStatementCacheLimit = 128;
// How often a local file is checked for other programs' changes, and a
// server's listening connection for life.
constexpr int kVersionCheckMs = 400;
constexpr int kListenerCheckMs = 5000;
// A server gone away is tried again in the background this often; a
// statement tries it itself at most once in kRetryGapMs.
constexpr int kRetryMs = 3000;
constexpr int kRetryGapMs = 1000;
constexpr int kConnectTimeoutS = 3;

bool isTextType(QMetaType type)
{
    switch (type.id()) {
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QChar:
        return true;
    default:
        return false;
    }
}

QString lowerName(const QString &name) { return name.toLower(); }

// What a column holds, from its declared type by SQLite's own affinity rules
// (SMALLINT and TIMESTAMP are no texts, though Qt's driver says so), so the
// dialect and the fields treat a column as PostgreSQL's typed one.
QMetaType sqliteDeclaredType(const QString &declared)
{
    const QString t = declared.toUpper();
    if (t.contains(QLatin1String("BOOL")))
        return QMetaType(QMetaType::Bool);
    if (t.contains(QLatin1String("INT")))
        return QMetaType(t.contains(QLatin1String("BIGINT")) ? QMetaType::LongLong : QMetaType::Int);
    if (t.contains(QLatin1String("CHAR")) || t.contains(QLatin1String("CLOB")) || t.contains(QLatin1String("TEXT")))
        return QMetaType(QMetaType::QString);
    if (t.contains(QLatin1String("BLOB")))
        return QMetaType(QMetaType::QByteArray);
    if (t.contains(QLatin1String("REAL")) || t.contains(QLatin1String("FLOA")) || t.contains(QLatin1String("DOUB")))
        return QMetaType(QMetaType::Double);
    if (t.contains(QLatin1String("DATE")) || t.contains(QLatin1String("TIME")))
        return QMetaType(QMetaType::QDateTime);
    // no declared type keeps what is stored, as text for the dialect
    return QMetaType(QMetaType::QString);
}

// A failure the back end's code does not explain: its words are in the details.
const QString kUnknownFailure = QStringLiteral("Datubāzes kļūda.");

// A server connection lost, by the SQLSTATE or, where libpq gives none, its words.
bool serverGone(const QString &code, const QString &text)
{
    if (code.startsWith(QLatin1String("08")) || code == u"57P01" || code == u"57P02" || code == u"57P03")
        return true;
    return text.contains(QLatin1String("server closed the connection"))
           || text.contains(QLatin1String("no connection to the server"))
           || text.contains(QLatin1String("terminating connection"))
           || text.contains(QLatin1String("connection to server"));
}

QString lostMessage()
{
    return QStringLiteral("Savienojums ar datubāzes serveri ir pārtraukts. Programma to atjaunos pati, "
                          "tiklīdz serveris atkal darbosies; tad mēģiniet vēlreiz.");
}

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
        throw Error(why.message() == kUnknownFailure ? opening : opening + u'\n' + why.message(), why.kind(), why.details());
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
}

bool Database::connectionLost(const QSqlError &error)
{
    return serverGone(error.nativeErrorCode(), error.text());
}

QSqlQuery &Database::prepared(const QString &sql)
{
    auto it = m_statements.find(sql);
    if (it != m_statements.end())
        return *it;
    if (m_statements.size() >= kStatementCacheLimit)
        m_statements.clear();
    QSqlQuery query(connection());
    query.setForwardOnly(true);
    if (!query.prepare(sql))
        throw statementFailure(query.lastError());
    return *m_statements.insert(sql, query);
}

Error Database::statementFailure(const QSqlError &error)
{
    // a dead server connection is noticed here; the next statement reconnects
    if (m_backend == Backend::PostgreSQL && connectionLost(error))
        lose(error.databaseText().isEmpty() ? error.text() : error.databaseText());
    return failure(error);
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

QSqlQuery &Database::run(const QString &sql, const QVariantList &params)
{
    if (!m_open)
        throw Error(QStringLiteral("Datubāze «%1» nav atvērta.").arg(m_alias));
    makeReady();
    QSqlQuery &query = prepared(sql);
    for (int i = 0; i < params.size(); ++i) {
        // a date and time travels as the text it is stored as: the drivers
        // would convert it through the local or the server's time zone
        const QVariant &p = params[i];
        query.bindValue(i, p.typeId() == QMetaType::QDateTime && !p.isNull() ? QVariant(dialect::storedMoment(p.toDateTime()))
                                                                              : p);
    }
    if (!query.exec()) {
        const QSqlError e = query.lastError();
        query.finish();
        throw statementFailure(e);
    }
    return query;
}

ResultSet Database::select(const QString &sql, const QVariantList &params)
{
    QSqlQuery &query = run(sql, params);
    ResultSet out;
    const QSqlRecord record = query.record();
    const int n = record.count();
    out.columns.reserve(n);
    for (int i = 0; i < n; ++i) {
        out.columns.append(record.fieldName(i));
        out.types.append(record.field(i).metaType());
    }
    while (query.next()) {
        QVariantList row;
        row.reserve(n);
        for (int i = 0; i < n; ++i)
            row.append(query.value(i));
        out.rows.append(std::move(row));
    }
    query.finish();
    return out;
}

QVariant Database::scalar(const QString &sql, const QVariantList &params)
{
    QSqlQuery &query = run(sql, params);
    QVariant value;
    if (query.next())
        value = query.value(0);
    query.finish();
    return value;
}

int Database::execute(const QString &sql, const QVariantList &params)
{
    QSqlQuery &query = run(sql, params);
    const int affected = query.numRowsAffected();
    query.finish();
    return affected;
}

void Database::executeScript(const QStringList &statements)
{
    for (const QString &statement : statements) {
        QSqlQuery query(connection());
        if (!query.exec(statement))
            throw failure(query.lastError());
    }
    forgetSchema();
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

void Database::forgetSchema()
{
    ++m_schemaGeneration;
    m_translations.clear();
    m_columns.clear();
    m_rowKeys.clear();
    m_tables.clear();
    m_statements.clear();
}

bool Database::hasTable(const QString &table)
{
    if (m_tables.isEmpty()) {
        const QStringList tables = connection().tables(QSql::Tables);
        for (const QString &name : tables)
            m_tables.append(lowerName(name));
    }
    return m_tables.contains(lowerName(table));
}

const QList<Database::Column> &Database::columns(const QString &table)
{
    const QString key = lowerName(table);
    auto it = m_columns.constFind(key);
    if (it != m_columns.cend())
        return *it;
    if (!m_open)
        throw Error(QStringLiteral("Datubāze «%1» nav atvērta.").arg(m_alias));
    if (!hasTable(table))
        throw Error(QStringLiteral("Datubāzē «%1» nav tabulas «%2».").arg(m_alias, table));
    QList<Column> columns;
    if (m_backend == Backend::SQLite) {
        // unaliased names come back in lower case on both back ends, as PostgreSQL folds them
        const ResultSet declared = select(QStringLiteral("SELECT name, type FROM pragma_table_info(?)"), {table});
        for (const QVariantList &row : declared.rows) {
            const QMetaType type = sqliteDeclaredType(row[1].toString());
            columns.append({row[0].toString().toLower(), isTextType(type), type});
        }
        return *m_columns.insert(key, columns);
    }
    const QSqlRecord record = connection().record(key);
    for (int i = 0; i < record.count(); ++i) {
        const QSqlField field = record.field(i);
        columns.append({field.name(), isTextType(field.metaType()), field.metaType()});
    }
    return *m_columns.insert(key, columns);
}

QString Database::rowKeyColumn(const QString &table)
{
    const QString key = lowerName(table);
    auto it = m_rowKeys.constFind(key);
    if (it != m_rowKeys.cend())
        return *it;
    columns(table); // throws for a missing table
    const QSqlIndex primary = connection().primaryIndex(m_backend == Backend::PostgreSQL ? key : table);
    QString column;
    if (primary.count() == 1)
        column = primary.fieldName(0);
    else
        column = m_backend == Backend::PostgreSQL ? QStringLiteral("ctid") : QStringLiteral("rowid");
    return *m_rowKeys.insert(key, column);
}

dialect::Translated Database::translate(const QString &sql)
{
    // the same texts come back (searches, key queries); what a text means
    // depends on the schema, so the cache goes with it
    const auto known = m_translations.constFind(sql);
    if (known != m_translations.cend())
        return *known;
    if (m_translations.size() > 256)
        m_translations.clear();
    return m_translations[sql] = dialect::translate(m_backend, sql, [this](const QString &name) {
        // a name is a text column when some table has a text column by that name
        if (m_tables.isEmpty())
            hasTable(QString());
        for (const QString &table : std::as_const(m_tables)) {
            for (const Column &c : columns(table))
                if (c.name.compare(name, Qt::CaseInsensitive) == 0)
                    return c.text;
        }
        return false;
    });
}

Error Database::failure(const QSqlError &error) const
{
    const QString code = error.nativeErrorCode();
    const QString text = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    // libpq's words of a lost connection may be in the driver's part only
    if (m_backend == Backend::PostgreSQL && connectionLost(error))
        return Error(lostMessage(), Error::Kind::LostConnection, text.trimmed());
    return backendFailure(m_backend, code, text, m_backend == Backend::SQLite ? systemErrno() : 0);
}

int Database::systemErrno() const
{
    // the operating system's error behind SQLite's last failed call on this connection
    const QVariant handle = connection().driver() ? connection().driver()->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return 0;
    sqlite3 *db = *static_cast<sqlite3 *const *>(handle.constData());
    return db ? sqlite3_system_errno(db) : 0;
}

Error backendFailure(Backend backend, const QString &code, const QString &text, int systemError)
{
    // SQLite reports result codes as numbers (extended codes keep the primary one in the low byte)
    const int sqliteCode = backend == Backend::SQLite ? (code.toInt() & 0xff) : -1;
    const bool server = backend == Backend::PostgreSQL;
    const auto says = [&text](const char *words) { return text.contains(QLatin1String(words), Qt::CaseInsensitive); };
    // an I/O failure or a file that would not open may come of a full disk or a read-only place
    const Error::Kind system = (sqliteCode == 10 || sqliteCode == 14) ? systemErrorKind(systemError) : Error::Kind::Other;
    QString meaning;
    Error::Kind kind = Error::Kind::Other;
    // a rule of the registry refused the change in its own words
    if (code == u"P0001" || (sqliteCode == 19 && !says("constraint failed"))) {
        QString rule = text.section(u'\n', 0, 0).trimmed();
        if (rule.startsWith(QLatin1String("ERROR:")))
            rule = rule.mid(6).trimmed();
        return Error(rule, Error::Kind::Refused);
    }
    if (code == u"23505" || says("UNIQUE constraint")) {
        meaning = QStringLiteral("Ieraksts ar šādu atslēgu jau ir saglabāts; atslēgai jābūt unikālai.");
        kind = Error::Kind::DuplicateKey;
    } else if (code == u"22007" || code == u"22008") {
        meaning = QStringLiteral("Laiks nav derīgs datums un laiks.");
        kind = Error::Kind::Refused;
    } else if (code == u"23502" || says("NOT NULL constraint")) {
        meaning = QStringLiteral("Nav aizpildīts obligāts lauks.");
        kind = Error::Kind::MissingValue;
    } else if (sqliteCode == 5 || sqliteCode == 6 || says("database is locked")) {
        meaning = QStringLiteral("Datubāzi pašlaik aizņem cita programma. Mēģiniet vēlreiz pēc brīža.");
        kind = Error::Kind::Busy;
    } else if (code == u"25006") {
        meaning = QStringLiteral("Datubāzes serveris pašlaik atļauj tikai lasīt (piemēram, tas ir rezerves serveris): "
                                 "izmaiņas nav saglabātas.");
        kind = Error::Kind::ReadOnly;
    } else if (sqliteCode == 8 || system == Error::Kind::ReadOnly || says("readonly database")) {
        meaning = QStringLiteral("Reģistrs atrodas vietā, kur nevar rakstīt (tikai lasāms datu nesējs vai nav tiesību): "
                                 "izmaiņas nav saglabātas.");
        kind = Error::Kind::ReadOnly;
    } else if (code == u"53100") {
        meaning = QStringLiteral("Datubāzes servera diskā nav vietas: izmaiņas nav saglabātas. Servera administratoram "
                                 "jāatbrīvo vieta diskā; tad mēģiniet vēlreiz.");
        kind = Error::Kind::DiskFull;
    } else if (sqliteCode == 13 || system == Error::Kind::DiskFull || says("disk is full") || says("No space left")) {
        meaning = QStringLiteral("Diskā nav vietas: izmaiņas nav saglabātas. Atbrīvojiet vietu diskā un mēģiniet vēlreiz.");
        kind = Error::Kind::DiskFull;
    } else if (sqliteCode == 14) {
        meaning = QStringLiteral("Reģistra failu nevar atvērt: tas vai tā mape nav atrodama vai nav pieejama.");
    } else if (sqliteCode == 10) {
        meaning = QStringLiteral("Diska kļūda, lasot vai rakstot reģistru: izmaiņas nav saglabātas. Pārbaudiet, vai "
                                 "datu nesējs nav atvienots vai bojāts, un mēģiniet vēlreiz.");
    } else if (sqliteCode == 26 || says("file is not a database")) {
        meaning = QStringLiteral("Fails nav datubāze: tas nav reģistrs vai ir bojāts.");
    } else if (sqliteCode == 11 || says("database disk image is malformed")) {
        meaning = QStringLiteral("Datubāzes fails ir bojāts.");
    } else if (code == u"42P01" || says("no such table")) {
        meaning = QStringLiteral("Datubāzē nav vajadzīgās tabulas.");
        kind = Error::Kind::MissingTable;
    } else if (code == u"42703" || says("no such column")) {
        meaning = QStringLiteral("Datubāzē nav vajadzīgā lauka.");
        kind = Error::Kind::MissingColumn;
    } else if (server && serverGone(code, text)) {
        meaning = lostMessage();
        kind = Error::Kind::LostConnection;
    } else if (code == u"42601" || says("syntax error")) {
        meaning = QStringLiteral("Kļūda vaicājuma tekstā.");
        kind = Error::Kind::BadSql;
    } else {
        meaning = kUnknownFailure;
    }
    return Error(meaning, kind, text.trimmed());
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
