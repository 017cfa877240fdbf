#pragma once
// Test fixtures: a throwaway database for the alias "Tovrel" on the back end
// that BIBLIOTEKA_TEST_BACKEND names (sqlite, the default, or postgresql).

#include <QSqlDatabase>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

namespace testsupport {

class TestBackend
{
public:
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
    // Puts the registry's empty tables into the database. Throws engine::Error.
    void createRegistry();
    // A connection of its own, to check what reached the database.
    QSqlDatabase checkConnection();
    // Runs a statement on the check connection; a failure fails the running test.
    void exec(const QString &sql);
    // The first value a query returns on the check connection; null when none.
    QVariant value(const QString &sql);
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

#define TESTSUPPORT_REQUIRE_BACKEND(backend)                                   \
    do {                                                                       \
        if (!(backend).available()) {                                          \
            if (testsupport::TestBackend::postgresRequired())                  \
                QFAIL(qPrintable((backend).reason()));                         \
            QSKIP(qPrintable((backend).reason()));                             \
        }                                                                      \
    } while (false)

class QWidget;

namespace testsupport {
// Saves a picture of `window` as <name>.png into the folder that
// BIBLIOTEKA_SCREENSHOTS names; does nothing without it.
void saveScreenshot(QWidget *window, const QString &name);
} // namespace testsupport
