#pragma once

class QApplication;

namespace widgets {

// Latvian standard texts (Qt's own translation), the fonts that stand in
// for the designed ones, and Enter pressing the focused button.
void installLook(QApplication &app);

} // namespace widgets
