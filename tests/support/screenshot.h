#pragma once

#include <QString>

class QWidget;

namespace testsupport {
// Saves a picture of `window` as <name>.png into the folder that
// BIBLIOTEKA_SCREENSHOTS names; does nothing without it.
void saveScreenshot(QWidget *window, const QString &name);
} // namespace testsupport
