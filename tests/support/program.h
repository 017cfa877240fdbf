#pragma once
// Fixtures for tests that run the whole program on a registry of their own.

#include "tests/support/registry.h"

#include <QString>
#include <QStringList>

#include <memory>

class QWidget;

namespace widgets {
class ScriptedDialogs;
}

namespace testsupport {

// initTestCase(): the program's look and a registry with empty tables; null as startRegistry().
std::unique_ptr<TestBackend> startProgramRegistry();
// The end of init(): scripted dialogs, then the program started as the user
// starts it; false when it did not start.
bool startScripted(std::unique_ptr<widgets::ScriptedDialogs> &dialogs);
// cleanup(): the program stopped, then its dialogs released.
void stopScripted(std::unique_ptr<widgets::ScriptedDialogs> &dialogs);
// Shows `window` and waits until it is the active one, as the keys go there; false when it never is.
bool showActive(QWidget *window);

// What a poppler tool (pdftotext, pdfinfo, …) prints; stops the run when it cannot run.
QString poppler(const char *tool, const QStringList &arguments);

} // namespace testsupport
