#include "engine/database.h"
#include "engine/database_p.h"
#include "engine/dialect.h"
#include "engine/error.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlIndex>
#include <QSqlRecord>

#include <sqlite3.h>

// The connection's statements: prepared and run, the tables described, the
// system's dialect translated, and failures told in Latvian.
namespace engine {

namespace databasefailure {

QString unknownMessage()
{
    return QStringLiteral("Datubāzes kļūda.");
}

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

} // namespace databasefailure

using namespace databasefailure;

namespace {

constexpr int kStatementCacheLimit = 128;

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


} // namespace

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
    } else if (code == u"42501") {
        // a staff member's role on the server does not allow it
        meaning = QStringLiteral("Jums nav tiesību to darīt: reģistra serveris šo darbību atteica.");
    } else if (code == u"42601" || says("syntax error")) {
        meaning = QStringLiteral("Kļūda vaicājuma tekstā.");
        kind = Error::Kind::BadSql;
    } else {
        meaning = unknownMessage();
    }
    return Error(meaning, kind, text.trimmed());
}

} // namespace engine
