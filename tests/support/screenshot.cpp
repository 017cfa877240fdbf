#include "tests/support/screenshot.h"

#include <QDir>
#include <QWidget>

void testsupport::saveScreenshot(QWidget *window, const QString &name)
{
    const QString folder = qEnvironmentVariable("BIBLIOTEKA_SCREENSHOTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    window->grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
}
