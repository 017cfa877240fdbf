#include "shell/windows.h"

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
