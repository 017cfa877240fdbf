/*
 * Sets up the shared record editor as the authors' window: its columns, a button of its own and
 * the journal. State changes of the dataset lead through sAutoriStateChange to updateButtons, and
 * deleting depends on the user's right to delete authors.
 */
#include "editors/autori.h"
#include "ui_recordeditor.h"

#include "data/datumodulis.h"
#include "data/rights.h"
#include "engine/engine.h"
#include "widgets/dbgrid.h"
#include "widgets/guard.h"

#include <QPushButton>

TfAutori *fAutori = nullptr;

TfAutori::TfAutori(QWidget *parent)
    : RecordEditor(QStringLiteral("fAutori"), QStringLiteral("Autori"), QSize(593, 343), QStringLiteral("dbgAutori"),
                   new engine::DataSource(DM->tAutori), DM->sAutori, parent)
    , sAutori(m_shown)
{
    // Made without a parent among the base's arguments; from here the window owns it.
    sAutori->setParent(this);
    sAutori->setObjectName(QStringLiteral("sAutori"));
    ui->grid->setColumns({QStringLiteral("autors_id"), QStringLiteral("uzvards"), QStringLiteral("vards")});
    // What searching authors should do is not settled; the button stays without an action.
    bFind = new QPushButton(QStringLiteral("Meklēt"), ui->PnlPogas);
    bFind->setObjectName(QStringLiteral("bFind"));
    bFind->setGeometry(458, 13, 75, 25);
    offerJournal(QStringLiteral("autori"), QStringLiteral("autors_id"), true);
    widgets::connectHandler(sAutori, &engine::DataSource::stateChange, this, &TfAutori::sAutoriStateChange);
    // The signal tells only of later changes, so the present state is applied here.
    sAutoriStateChange();
}

void TfAutori::sAutoriStateChange()
{
    updateButtons();
}

bool TfAutori::deleteAllowed() const
{
    return rights::current().deleteAuthors;
}
