#include "shell/startup.h"

#include "data/datumodulis.h"
#include "engine/database.h"
#include "engine/error.h"
#include "shell/dailybackup.h"
#include "shell/fstart.h"
#include "shell/windows.h"
#include "widgets/dialogs.h"
#include "widgets/guard.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QThread>
#include <QWindow>

#include <memory>

bool startProgram()
{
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
    try {
        DM = new TDM(nullptr, progress);
    } catch (const engine::Error &e) {
        notice.reset();
        widgets::reportError(nullptr, e);
        delete start;
        start = nullptr;
        return false;
    }
    createWindows();
    start->show();
    // the embedded registry is one file on one computer: copies beside it guard it
    if (const QString registry = DM->db->sqlitePath(); !registry.isEmpty())
        (new DailyBackup(registry, DM))->takeIfDue();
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
