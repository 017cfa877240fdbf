#include "tests/support/registry.h"

#include "data/schema.h"
#include "engine/database.h"

namespace testsupport {

void createRegistry(TestBackend &)
{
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

} // namespace testsupport
