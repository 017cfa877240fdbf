#include "engine/engine.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    engine::Database db(QStringLiteral("Tovrel"), QStringLiteral("dbTovrel"));
    try {
        db.open();
    } catch (const engine::Error &e) {
        QMessageBox::critical(nullptr, QStringLiteral("Bibliotēkas uzskaites sistēma"), e.message());
        return 1;
    }
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Bibliotēkas uzskaites sistēma"));
    window.setCentralWidget(new QLabel(QStringLiteral("Atvērta datubāze «Tovrel»: %1").arg(db.description())));
    window.show();
    return app.exec();
}
