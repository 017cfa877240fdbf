/*
 * Writes test pictures as PNG files when a folder is set in the environment; the widget version
 * renders the window and hands the image to the other.
 */
#include "tests/support/screenshot.h"

#include <QDir>
#include <QImage>
#include <QWidget>

void testsupport::saveScreenshot(QWidget *window, const QString &name)
{
    if (!qEnvironmentVariableIsEmpty("BIBLIOTEKA_SCREENSHOTS"))
        saveScreenshot(window->grab().toImage(), name);
}

void testsupport::saveScreenshot(const QImage &image, const QString &name)
{
    const QString folder = qEnvironmentVariable("BIBLIOTEKA_SCREENSHOTS");
    if (folder.isEmpty())
        return;
    // Creates missing parent folders too.
    QDir().mkpath(folder);
    image.save(QDir(folder).filePath(name + QStringLiteral(".png")));
}
