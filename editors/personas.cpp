#include "editors/personas.h"

#include "data/datumodulis.h"
#include "data/rights.h"
#include "engine/engine.h"
#include "widgets/guard.h"

#include <QMenu>
#include <QMenuBar>

TfPersonas *fPersonas = nullptr;

TfPersonas::TfPersonas(QWidget *parent)
    // The readers' grid carries the books grid's name in the window's design.
    : RecordEditor(QStringLiteral("fPersonas"), QStringLiteral("Personas"), QSize(487, 388),
                   QStringLiteral("dbgGramatas"), DM->sPersonas, DM->sPersonas, parent)
{
    offerJournal(QStringLiteral("personas"), QStringLiteral("persona_id"), true);
    menuBar()->setObjectName(QStringLiteral("MainMenu1"));
    Lasitajs1 = menuBar()->addMenu(QStringLiteral("&Lasītājs"));
    Lasitajs1->setObjectName(QStringLiteral("Lasitajs1"));
    // the menu takes its height above the designed client area, not from the grid
    resize(width(), height() + menuBar()->sizeHint().height());
    widgets::connectHandler(DM->sPersonas, &engine::DataSource::stateChange, this, &TfPersonas::sPersonasStateChange);
    sPersonasStateChange();
}

void TfPersonas::sPersonasStateChange()
{
    updateButtons();
}

bool TfPersonas::deleteAllowed() const
{
    return rights::current().deleteReaders;
}
