#pragma once
#include <QWidget>

namespace widgets {

// Shows a window without blocking, or brings it forward when it is already shown.
inline void showWindow(QWidget *window)
{
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace widgets
