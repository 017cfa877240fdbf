#include "shell/startup.h"

#include "data/datumodulis.h"
#include "engine/error.h"
#include "shell/fstart.h"
#include "shell/windows.h"
#include "widgets/dialogs.h"

bool startProgram()
{
    start = new Tstart;
    try {
        DM = new TDM;
    } catch (const engine::Error &e) {
        widgets::dialogs().error(nullptr, e.message());
        delete start;
        start = nullptr;
        return false;
    }
    createWindows();
    start->show();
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
