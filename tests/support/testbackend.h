#pragma once
// Test fixtures: a throwaway database for the alias "Tovrel" on the back end
// that BIBLIOTEKA_TEST_BACKEND names (sqlite, the default, or postgresql).

#include <QSqlDatabase>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace engine {
class Database;
}

namespace testsupport {

class TestBackend
{
public:
    // The start of a database test case's initTestCase(): a fresh database on
    // the chosen back end. Null after failing the test case (where PostgreSQL
    // is required) or skipping it; the caller then just returns.
    static std::unique_ptr<TestBackend> start();

    // Makes a fresh database and points the engine's configuration at it.
    TestBackend();
    ~TestBackend();
    TestBackend(const TestBackend &) = delete;
    TestBackend &operator=(const TestBackend &) = delete;

    bool available() const { return m_available; }
    QString reason() const { return m_reason; }
    bool isPostgres() const { return m_postgres; }
    // The engine configuration file written for this database.
    QString configPath() const;
    QString sqlitePath() const;
    // A connection of its own, to check what reached the database.
    QSqlDatabase checkConnection();
    // Runs a statement on the check connection; a failure fails the running test.
    void exec(const QString &sql);
    // The first value a query returns on the check connection; null when none.
    QVariant value(const QString &sql);
    // The alias's registry on this database, open, as connection `connection`. Throws engine::Error.
    static std::unique_ptr<engine::Database> open(const QString &connection = QStringLiteral("dbTovrel"));
    // Whether the run must have PostgreSQL (CI); otherwise a missing server skips.
    static bool postgresRequired();

private:
    QSqlDatabase adminConnection();

    QTemporaryDir m_dir;
    bool m_available = false;
    bool m_postgres = false;
    QString m_reason;
    QString m_pgDatabase;
};

} // namespace testsupport
