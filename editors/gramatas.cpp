#include "editors/gramatas.h"
#include "ui_recordeditor.h"

#include "data/datumodulis.h"
#include "editors/autori.h"
#include "engine/engine.h"
#include "widgets/dbgrid.h"
#include "widgets/guard.h"
#include "widgets/showwindow.h"

#include <QMenuBar>

TfGramatas *fGramatas = nullptr;

TfGramatas::TfGramatas(QWidget *parent)
    : RecordEditor(QStringLiteral("fGramatas"), QStringLiteral("Grāmatas"), QSize(605, 418),
                   QStringLiteral("dbgGramatas"), new engine::DataSource(DM->tGramatas), DM->sGramatas, parent)
    , sGramatas(m_shown)
{
    sGramatas->setParent(this);
    sGramatas->setObjectName(QStringLiteral("sGramatas"));
    ui->grid->setColumns({QStringLiteral("gramata_id"), QStringLiteral("nosaukums"), QStringLiteral("Autors"),
                          QStringLiteral("izdosanas_dat")});

    menuBar()->setObjectName(QStringLiteral("MainMenu1"));
    Moduli1 = menuBar()->addMenu(QStringLiteral("&Moduļi"));
    Moduli1->setObjectName(QStringLiteral("Moduli1"));
    Autori1 = Moduli1->addAction(QStringLiteral("&Autori"));
    Autori1->setObjectName(QStringLiteral("Autori1"));
    Beigt1 = menuBar()->addAction(QStringLiteral("&Beigt"));
    Beigt1->setObjectName(QStringLiteral("Beigt1"));

    widgets::connectHandler(Autori1, &QAction::triggered, this, &TfGramatas::Autori1Click);
    widgets::connectHandler(Beigt1, &QAction::triggered, this, &TfGramatas::Beigt1Click);
    widgets::connectHandler(sGramatas, &engine::DataSource::stateChange, this, &TfGramatas::sGramatasStateChange);
    sGramatasStateChange();
}

void TfGramatas::sGramatasStateChange()
{
    updateButtons();
}

void TfGramatas::Autori1Click()
{
    widgets::showWindow(fAutori);
}

void TfGramatas::Beigt1Click()
{
    close();
}
