#include "shell/startup.h"
#include "widgets/look.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    widgets::installLook(app);
    if (!startProgram())
        return 1;
    const int status = QApplication::exec();
    stopProgram();
    return status;
}
