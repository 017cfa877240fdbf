#include "shell/windows.h"

#include "shell/parprog.h"

#include <QWidget>

QWidget *fAutori = nullptr;
QWidget *fGramatas = nullptr;
QWidget *fPersonas = nullptr;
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
    fAutori = placeholder("fAutori", QStringLiteral("Autori"), 585, 316);
    fGramatas = placeholder("fGramatas", QStringLiteral("Grāmatas"), 597, 372);
    fPersonas = placeholder("fPersonas", QStringLiteral("Personas"), 479, 361);
    fUzskaite = placeholder("fUzskaite", QStringLiteral("Uzskaite"), 600, 400);
    fMekPers = placeholder("fMekPers", QStringLiteral("Meklēt personu"), 500, 300);
    fMekGram = placeholder("fMekGram", QStringLiteral("Meklēt grāmatu"), 500, 400);
    fParProg = new TfParProg;
}

void destroyWindows()
{
    for (QWidget **w : {&fAutori, &fGramatas, &fPersonas, &fUzskaite, &fMekPers, &fMekGram}) {
        delete *w;
        *w = nullptr;
    }
    delete fParProg;
    fParProg = nullptr;
}
