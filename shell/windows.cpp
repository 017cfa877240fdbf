#include "shell/windows.h"

#include "shell/datafiles.h"
#include "shell/fstart.h"
#include "widgets/showwindow.h"

#include <QAction>
#include <QMenu>

namespace {

template <typename T>
void release(T *&window)
{
    delete window;
    window = nullptr;
}

} // namespace

void createWindows()
{
    fAutori = new TfAutori;
    fGramatas = new TfGramatas;
    fPersonas = new TfPersonas;
    fUzskaite = new TfUzskaite;
    fMekPers = new TfMekPers;
    fMekGram = new TfMekGram;
    fParProg = new TfParProg;

    // The book search is offered where the books are.
    QAction *search = fGramatas->modulesMenu()->addAction(QStringLiteral("Meklēt grāmatu"));
    search->setObjectName(QStringLiteral("MekletGramatu1"));
    QObject::connect(search, &QAction::triggered, fMekGram, [] { widgets::showWindow(fMekGram); });

    // CSV files, in the menu window's system menu before "Beigt"
    if (QMenu *system = start ? start->findChild<QMenu *>(QStringLiteral("m1")) : nullptr) {
        QAction *end = start->findChild<QAction *>(QStringLiteral("Beigt1"));
        QAction *exporting = new QAction(QStringLiteral("&Eksportēt CSV…"), system);
        exporting->setObjectName(QStringLiteral("EksportetCSV1"));
        QObject::connect(exporting, &QAction::triggered, start, [] { exportCsv(start); });
        QAction *importing = new QAction(QStringLiteral("&Importēt CSV…"), system);
        importing->setObjectName(QStringLiteral("ImportetCSV1"));
        QObject::connect(importing, &QAction::triggered, start, [] { importCsv(start); });
        system->insertActions(end, {exporting, importing});
        system->insertSeparator(end);
    }
}

void destroyWindows()
{
    release(fParProg);
    release(fMekGram);
    release(fMekPers);
    release(fUzskaite);
    release(fPersonas);
    release(fGramatas);
    release(fAutori);
}
