#include "lending/uzskaite.h"
#include "ui_uzskaite.h"

#include "data/datumodulis.h"
#include "editors/gramatas.h"
#include "editors/personas.h"
#include "engine/engine.h"
#include "lending/mekpers.h"
#include "widgets/guard.h"
#include "widgets/showwindow.h"

TfUzskaite *fUzskaite = nullptr;

TfUzskaite::TfUzskaite(QWidget *parent)
    : QMainWindow(parent)
    , ui(std::make_unique<Ui::TfUzskaite>())
{
    ui->setupUi(this);
    setCentralWidget(ui->client);
    move(37, 378); // the designed place; setupUi sets only the size
    // the three grids keep the grid's default options
    ui->DBGrid1->setDataSource(DM->sPersonas);
    // Loans are not recorded yet: this list has a data source without a dataset.
    ui->DBGrid2->setDataSource(DM->sPanemtasGram);

    const char *fields[] = {"uzvards", "vards", "adrese", "telefons"};
    widgets::DbEdit *edits[] = {ui->DBEdit1, ui->DBEdit2, ui->DBEdit3, ui->DBEdit5};
    for (int i = 0; i < 4; ++i) {
        edits[i]->setDataSource(DM->sPersonas);
        edits[i]->setDataField(QString::fromLatin1(fields[i]));
    }

    widgets::connectHandler(ui->Button4, &QPushButton::clicked, this, &TfUzskaite::Button4Click);
    widgets::connectHandler(ui->Button1, &QPushButton::clicked, this, &TfUzskaite::Button1Click);
    widgets::connectHandler(ui->Button5, &QPushButton::clicked, this, &TfUzskaite::Button5Click);
    widgets::connectHandler(ui->Lastji1, &QAction::triggered, this, &TfUzskaite::Lastji1Click);
    widgets::connectHandler(ui->Grmatas1, &QAction::triggered, this, &TfUzskaite::Grmatas1Click);
    widgets::connectHandler(ui->Beigt1, &QAction::triggered, this, &TfUzskaite::Beigt1Click);
}

TfUzskaite::~TfUzskaite() = default;

void TfUzskaite::Button4Click()
{
    fMekPers->exec();
}

void TfUzskaite::Button1Click()
{
    close();
}

void TfUzskaite::Button5Click()
{
    DM->tPersonas->locate(QStringLiteral("PERSONA_ID"), 7, {true, true});
}

void TfUzskaite::Lastji1Click()
{
    widgets::showWindow(fPersonas);
}

void TfUzskaite::Grmatas1Click()
{
    widgets::showWindow(fGramatas);
}

void TfUzskaite::Beigt1Click()
{
    close();
}
