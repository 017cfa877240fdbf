/*
 * Brings the whole program up and down around a test. startProgramRegistry() comes first, since it
 * installs the look and creates the tables; startScripted() and stopScripted() then bracket each
 * run.
 */
#include "tests/support/program.h"

#include "shell/startup.h"
#include "widgets/dialogs.h"
#include "widgets/look.h"

#include <QProcess>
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
    // Released last, so the scripted dialogs still exist while the program shuts down.
    dialogs.reset();
}

bool showActive(QWidget *window)
{
    window->show();
    QApplication::setActiveWindow(window);
    return QTest::qWaitForWindowActive(window);
}

QString poppler(const char *tool, const QStringList &arguments)
{
    QProcess p;
    p.start(QString::fromLatin1(tool), arguments);
    // Also false when the tool could not be started at all.
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        qFatal("%s did not run (poppler-utils, scripts/deps.sh)", tool);
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace testsupport
