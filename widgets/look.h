#pragma once

class QApplication;

namespace widgets {

// Latvian standard texts (Qt's own translation) and the fonts that stand in
// for the designed ones.
void installLook(QApplication &app);

} // namespace widgets
