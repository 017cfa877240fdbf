#include "shell/startup.h"

#include "data/backups.h"
#include "data/datumodulis.h"
#include "data/rights.h"
#include "engine/database.h"
#include "engine/error.h"
#include "engine/sqlitefile.h"
#include "shell/atjaunot.h"
#include "shell/dailyanonymise.h"
#include "shell/dailybackup.h"
#include "shell/fstart.h"
#include "shell/pieteiksanas.h"
#include "shell/windows.h"
#include "widgets/dialogs.h"
#include "widgets/guard.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <memory>

namespace {

// The embedded registry's file; empty for a server or an alias in error
// (which the data module then reports).
QString embeddedRegistry()
{
    try {
        return engine::Database::sqliteFileOf(QStringLiteral("Tovrel"));
    } catch (const engine::Error &) {
        return {};
    }
}

// Before the registry is opened: leftovers of copies cut short go, and a
// registry that is missing (with copies beside it) or damaged is offered
// back from a copy. False when the librarian closed that window: the
// program does not start.
bool registryUsable(const QString &registry)
{
    backups::removeLeftovers(registry);
    if (!QFileInfo::exists(registry)) {
        // a first start makes a new registry; a lost one has copies to come back from
        if (backups::copies(registry).isEmpty())
            return true;
    }
    const QString problem = engine::sqlitefile::quickProblem(registry);
    if (problem.isEmpty())
        return true;
    TfAtjaunot window(registry, problem);
    return window.exec() == QDialog::Accepted;
}

} // namespace

bool startProgram()
{
    const QString registry = embeddedRegistry();
    if (!registry.isEmpty() && !registryUsable(registry))
        return false;
    if (registry.isEmpty() && !logInBeforeStart(QStringLiteral("Tovrel")))
        return false;
    start = new Tstart;
    // an upgrade of a large registry takes a while: say what is happening meanwhile
    std::unique_ptr<QLabel> notice;
    const auto progress = [&notice](const QString &text) {
        if (!notice) {
            notice = std::make_unique<QLabel>();
            notice->setObjectName(QStringLiteral("lAtjaunina"));
            notice->setWindowTitle(QStringLiteral("Reģistra atjaunināšana"));
            notice->setMargin(16);
            notice->setWordWrap(true);
            notice->setMinimumWidth(360);
        }
        notice->setText(text);
        if (!notice->isVisible()) {
            notice->show();
            // the window manager maps it a moment later; painted before that, it stays blank
            QElapsedTimer waited;
            waited.start();
            while (!(notice->windowHandle() && notice->windowHandle()->isExposed()) && waited.elapsed() < 1000) {
                QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
                QThread::msleep(10);
            }
        }
        notice->repaint();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    };
    for (bool offered = false;;) {
        try {
            DM = new TDM(nullptr, progress);
            break;
        } catch (const engine::Error &e) {
            notice.reset();
            // the server refused whom libpq connected as: a staff member logs in
            if (e.kind() == engine::Error::Kind::Login) {
                if (TfPieteiksanas::logIn(QStringLiteral("Tovrel"), &e))
                    continue;
                delete start;
                start = nullptr;
                return false;
            }
            // damage the quick check does not see shows when the registry is read
            // the first line only: the rest is the engine's own words
            const QString problem = registry.isEmpty() || offered
                                        ? QString()
                                        : engine::sqlitefile::problem(registry).section(u'\n', 0, 0);
            if (problem.isEmpty() || !QFileInfo::exists(registry)) {
                widgets::reportError(nullptr, e);
                delete start;
                start = nullptr;
                return false;
            }
            offered = true;
            if (TfAtjaunot(registry, problem).exec() != QDialog::Accepted) {
                delete start;
                start = nullptr;
                return false;
            }
        }
    }
    // what this login may do, asked once: the windows offer only that (if the
    // question fails, everything is offered and the server still has the last word)
    try {
        rights::load(*DM->db);
    } catch (const engine::Error &) {
        rights::set({});
    }
    createWindows();
    start->show();
    // the embedded registry is one file on one computer: copies beside it guard it
    if (const QString registry = DM->db->sqlitePath(); !registry.isEmpty())
        (new DailyBackup(registry, DM))->takeIfDue();
    // once the menu is up: returned loans past the kept history lose their reader
    auto *anonymise = new DailyAnonymise(*DM->db, DM);
    QTimer::singleShot(0, anonymise, [anonymise] { anonymise->runIfDue(); });
    return true;
}

void stopProgram()
{
    destroyWindows();
    delete start;
    start = nullptr;
    delete DM;
    DM = nullptr;
}
