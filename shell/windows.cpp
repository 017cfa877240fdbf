#include "shell/windows.h"

#include "shell/parprog.h"

#include <QWidget>

QWidget *fUzskaite = nullptr;
QWidget *fMekPers = nullptr;
QWidget *fMekGram = nullptr;

namespace {

QWidget *placeholder(const char *name, const QString &caption, int width, int height)
{
    auto *w = new QWidget;
    w->setObjectName(QString::fromLatin1(name));
    w->setWindowTitle(caption);
    w->resize(width, height);
    return w;
}

} // namespace

void createWindows()
{
    fAutori = new TfAutori;
    fGramatas = new TfGramatas;
    fPersonas = new TfPersonas;
    fUzskaite = placeholder("fUzskaite", QStringLiteral("Uzskaite"), 600, 400);
    fMekPers = placeholder("fMekPers", QStringLiteral("Meklēt personu"), 500, 300);
    fMekGram = placeholder("fMekGram", QStringLiteral("Meklēt grāmatu"), 500, 400);
    fParProg = new TfParProg;
}

void destroyWindows()
{
    for (QWidget **w : {&fUzskaite, &fMekPers, &fMekGram}) {
        delete *w;
        *w = nullptr;
    }
    delete fAutori;
    fAutori = nullptr;
    delete fGramatas;
    fGramatas = nullptr;
    delete fPersonas;
    fPersonas = nullptr;
    delete fParProg;
    fParProg = nullptr;
}
