/*
 * Gives a test run its own database: an SQLite file, or a new PostgreSQL database when
 * BIBLIOTEKA_TEST_BACKEND says so. The constructor prepares it and writes the configuration for
 * the engine, so it must run before an engine::Database is opened. Tests then reach the same data
 * two ways, through open() and through the plain SQL of exec() and value(). The connection names
 * and environment variables are shared by the whole process, so two backends must not be alive at
 * once.
 */
#include "tests/support/testbackend.h"

#include "engine/database.h"

#include <QFile>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>

namespace testsupport {

namespace {
const char kAdmin[] = "testsupport-admin";
const char kCheck[] = "testsupport-check";
} // namespace

std::unique_ptr<TestBackend> TestBackend::start()
{
    auto backend = std::make_unique<TestBackend>();
    if (backend->available())
        return backend;
    // Either call only records the result and returns, so the caller must still stop on null.
    if (postgresRequired())
        QTest::qFail(qPrintable(backend->reason()), __FILE__, __LINE__);
    else
        QTest::qSkip(qPrintable(backend->reason()), __FILE__, __LINE__);
    return nullptr;
}

TestBackend::TestBackend()
{
    qputenv("XDG_RUNTIME_DIR", m_dir.path().toUtf8());
    m_postgres = qEnvironmentVariable("BIBLIOTEKA_TEST_BACKEND") == u"postgresql";
    QString section;
    if (!m_postgres) {
        section = QStringLiteral("driver=sqlite\npath=%1\n").arg(sqlitePath());
        m_available = true;
    } else {
        QSqlDatabase admin = adminConnection();
        if (!admin.open()) {
            m_reason = QStringLiteral("No PostgreSQL server: %1").arg(admin.lastError().text());
        } else {
            // Eight hex digits, zero-padded: 255 gives biblioteka_test_000000ff. A random name
            // keeps parallel runs on one server apart.
            m_pgDatabase = QStringLiteral("biblioteka_test_%1").arg(QRandomGenerator::global()->generate(), 8, 16, QChar(u'0'));
            QSqlQuery q(admin);
            if (!q.exec(QStringLiteral("CREATE DATABASE %1 ENCODING 'UTF8' TEMPLATE template0").arg(m_pgDatabase))) {
                m_reason = q.lastError().text();
                // An empty name tells the destructor there is no database to drop.
                m_pgDatabase.clear();
            } else {
                section = QStringLiteral("driver=postgresql\ndbname=%1\n").arg(m_pgDatabase);
                m_available = true;
            }
        }
    }
    QFile ini(configPath());
    if (ini.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        QTextStream(&ini) << "[Tovrel]\n" << section;
    }
    // Set even when no database is available; the section is then left without settings.
    qputenv("BIBLIOTEKA_ENGINE_CONFIG", configPath().toUtf8());
}

TestBackend::~TestBackend()
{
    // Closed before the drop below, as PostgreSQL refuses to drop a database that is in use; FORCE
    // ends any sessions still left.
    if (QSqlDatabase::contains(QString::fromLatin1(kCheck)))
        QSqlDatabase::removeDatabase(QString::fromLatin1(kCheck));
    if (!m_pgDatabase.isEmpty()) {
        {
            // The inner block destroys this handle before removeDatabase(), which needs the
            // connection to be out of use.
            QSqlDatabase admin = adminConnection();
            if (admin.open())
                QSqlQuery(admin).exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_pgDatabase));
        }
    }
    if (QSqlDatabase::contains(QString::fromLatin1(kAdmin)))
        QSqlDatabase::removeDatabase(QString::fromLatin1(kAdmin));
}

QString TestBackend::configPath() const
{
    return m_dir.filePath(QStringLiteral("engine.ini"));
}

QString TestBackend::sqlitePath() const
{
    return m_dir.filePath(QStringLiteral("tovrel.sqlite"));
}

std::unique_ptr<engine::Database> TestBackend::open(const QString &connection)
{
    auto db = std::make_unique<engine::Database>(QStringLiteral("Tovrel"), connection);
    db->open();
    return db;
}

bool TestBackend::postgresRequired()
{
    return qEnvironmentVariable("BIBLIOTEKA_REQUIRE_PG") == u"1";
}

QSqlDatabase TestBackend::adminConnection()
{
    const QString name = QString::fromLatin1(kAdmin);
    // The false leaves a closed connection closed, so callers call open() themselves and see its
    // error.
    if (QSqlDatabase::contains(name))
        return QSqlDatabase::database(name, false);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    // Host, port, user and password come from libpq's environment.
    db.setDatabaseName(qEnvironmentVariable("PGDATABASE", QStringLiteral("postgres")));
    db.setConnectOptions(QStringLiteral("connect_timeout=5"));
    return db;
}

QSqlDatabase TestBackend::checkConnection()
{
    const QString name = QString::fromLatin1(kCheck);
    // Reused by name for later statements; database() reopens it if it was closed.
    if (QSqlDatabase::contains(name))
        return QSqlDatabase::database(name);
    QSqlDatabase db = QSqlDatabase::addDatabase(m_postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"), name);
    if (m_postgres) {
        db.setDatabaseName(m_pgDatabase);
    } else {
        db.setDatabaseName(sqlitePath());
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=3000"));
    }
    db.open();
    return db;
}

void TestBackend::exec(const QString &sql)
{
    QSqlQuery q(checkConnection());
    // A failed statement marks the test as failed, but control still returns to the caller.
    if (!q.exec(sql))
        QTest::qFail(qPrintable(sql + u' ' + q.lastError().text()), __FILE__, __LINE__);
}

QVariant TestBackend::value(const QString &sql)
{
    QSqlQuery q(checkConnection());
    // A failed query and an empty result both give an invalid QVariant, so a mistake in the SQL
    // looks like a missing row.
    if (!q.exec(sql) || !q.next())
        return QVariant();
    return q.value(0);
}

} // namespace testsupport
