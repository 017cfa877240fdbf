#include "shell/startup.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    installLook(app);
    if (!startProgram())
        return 1;
    const int status = QApplication::exec();
    stopProgram();
    return status;
}
