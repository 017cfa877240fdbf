/*
 * Fills a test backend with the registry's tables and empties them again between tests. The tables
 * are made through the engine, as the program makes them, while emptying goes through the
 * backend's plain SQL connection.
 */
#include "tests/support/registry.h"

#include "data/schema.h"
#include "engine/database.h"

namespace testsupport {

void createRegistry(TestBackend &)
{
    // Takes nothing from the parameter: a TestBackend must already exist, because its constructor
    // writes the "Tovrel" section and publishes its path.
    engine::Database setup(QStringLiteral("Tovrel"), QStringLiteral("dbTovrel"));
    setup.open();
    schema::create(setup);
}

std::unique_ptr<TestBackend> startRegistry()
{
    auto backend = TestBackend::start();
    if (backend)
        createRegistry(*backend);
    return backend;
}

QStringList emptyingStatements()
{
    return {QStringLiteral("DELETE FROM rezervacijas"),   QStringLiteral("DELETE FROM uzskaite"),       QStringLiteral("DELETE FROM gramatas"),
            QStringLiteral("DELETE FROM autori"),         QStringLiteral("DELETE FROM personas"),
            QStringLiteral("DELETE FROM autori_dzestie"), QStringLiteral("DELETE FROM personas_dzestie"),
            QStringLiteral("DELETE FROM gramatas_dzestie"), QStringLiteral("DELETE FROM gramatu_pievienosana"),
            QStringLiteral("UPDATE augstakie_kodi SET kods = 0")};
}

void emptyRegistry(TestBackend &backend)
{
    for (const QString &sql : emptyingStatements())
        backend.exec(sql);
}

} // namespace testsupport
