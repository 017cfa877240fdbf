#include "tests/support/program.h"

#include "shell/startup.h"
#include "widgets/dialogs.h"
#include "widgets/look.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

namespace testsupport {

std::unique_ptr<TestBackend> startProgramRegistry()
{
    widgets::installLook(*qApp);
    return startRegistry();
}

bool startScripted(std::unique_ptr<widgets::ScriptedDialogs> &dialogs)
{
    dialogs = std::make_unique<widgets::ScriptedDialogs>();
    return ::startProgram();
}

void stopScripted(std::unique_ptr<widgets::ScriptedDialogs> &dialogs)
{
    ::stopProgram();
    dialogs.reset();
}

bool showActive(QWidget *window)
{
    window->show();
    QApplication::setActiveWindow(window);
    return QTest::qWaitForWindowActive(window);
}

} // namespace testsupport
