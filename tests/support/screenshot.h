#pragma once

#include <QString>

class QImage;
class QWidget;

namespace testsupport {
// Saves a picture of `window` as <name>.png into the folder that
// BIBLIOTEKA_SCREENSHOTS names; does nothing without it.
void saveScreenshot(QWidget *window, const QString &name);
// The same for a picture made otherwise (a printed page).
void saveScreenshot(const QImage &image, const QString &name);
} // namespace testsupport
