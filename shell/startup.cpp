#include "shell/startup.h"

#include "data/datumodulis.h"
#include "engine/error.h"
#include "shell/fstart.h"
#include "shell/windows.h"
#include "widgets/dialogs.h"

#include <QApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

void installLook(QApplication &app)
{
    QLocale::setDefault(QLocale(QLocale::Latvian, QLocale::Latvia));
    auto *translator = new QTranslator(&app);
    if (translator->load(QLocale(QLocale::Latvian), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    // The designed fonts are not on Linux; metric twins stand in.
    QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"));
    QFont::insertSubstitution(QStringLiteral("RimTimes"), QStringLiteral("Liberation Serif"));
    QFont::insertSubstitution(QStringLiteral("Times New Roman"), QStringLiteral("Liberation Serif"));
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPointSize(8);
    QApplication::setFont(font);
}

bool startProgram()
{
    start = new Tstart;
    try {
        DM = new TDM;
    } catch (const engine::Error &e) {
        widgets::dialogs().error(nullptr, e.message());
        delete start;
        start = nullptr;
        return false;
    }
    createWindows();
    start->show();
    return true;
}

void stopProgram()
{
    destroyWindows();
    delete start;
    start = nullptr;
    delete DM;
    DM = nullptr;
}
