#include "shell/startup.h"
#include "widgets/look.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    widgets::installLook(app);
    // the desktop entry and the icon an installation puts in place
    QGuiApplication::setDesktopFileName(QStringLiteral("biblioteka"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("biblioteka")));
    if (!startProgram())
        return 1;
    const int status = QApplication::exec();
    stopProgram();
    return status;
}
