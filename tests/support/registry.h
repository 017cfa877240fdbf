#pragma once
// Test fixtures above the engine: the registry's tables as the program makes them.

#include "tests/support/testbackend.h"

#include <QStringList>

namespace testsupport {

// Puts the registry's empty tables into the backend's database. Throws engine::Error.
void createRegistry(TestBackend &backend);
// TestBackend::start() plus the registry's empty tables; null as there.
std::unique_ptr<TestBackend> startRegistry();
// Statements that empty the registry's tables in an order its rules allow,
// with the bin and the codes' marks, so codes start again from 1.
QStringList emptyingStatements();
// Runs those statements on the backend's check connection.
void emptyRegistry(TestBackend &backend);

} // namespace testsupport
