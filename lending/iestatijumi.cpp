#include "lending/iestatijumi.h"
#include "ui_iestatijumi.h"

#include "data/datumodulis.h"
#include "data/loans.h"
#include "engine/engine.h"
#include "widgets/guard.h"

#include <QShowEvent>

TfIestatijumi *fIestatijumi = nullptr;

TfIestatijumi::TfIestatijumi(QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::TfIestatijumi>())
{
    ui->setupUi(this);
    // Wide enough for any number typed: the registry's own limits are told
    // in words when storing, rather than keys silently refused while typing.
    for (QSpinBox *box : {ui->eAizdevumaDienas, ui->ePagarinajumaDienas, ui->ePagarinajumuSkaits, ui->eAizdevumuSkaits})
        box->setRange(0, 99999);
    ui->eAtkritnesDienas->setRange(0, 999999);
    ui->eBibliotekasNosaukums->setMaxLength(loans::kLibraryNameLength);
    ui->eBibliotekasAdrese->setMaxLength(loans::kLibraryAddressLength);
    widgets::connectHandler(ui->BtnSaglabat, &QPushButton::clicked, this, &TfIestatijumi::BtnSaglabatClick);
    widgets::connectHandler(ui->BtnAtcelt, &QPushButton::clicked, this, &TfIestatijumi::BtnAtceltClick);
}

TfIestatijumi::~TfIestatijumi() = default;

void TfIestatijumi::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // shown by the program, not restored from the task bar: what is on screen stays then
    if (!event->spontaneous())
        widgets::guard(this, [this] { FormShow(); });
}

void TfIestatijumi::FormShow()
{
    // another desk may have changed them meanwhile
    const loans::Settings s = loans::settings(*DM->db);
    ui->eAizdevumaDienas->setValue(s.loanDays);
    ui->ePagarinajumaDienas->setValue(s.renewalDays);
    ui->ePagarinajumuSkaits->setValue(s.maxRenewals);
    ui->eAizdevumuSkaits->setValue(s.maxLoans);
    ui->eAtkritnesDienas->setValue(s.binDays);
    ui->eBibliotekasNosaukums->setText(s.libraryName);
    ui->eBibliotekasAdrese->setText(s.libraryAddress);
    ui->eAizdevumaDienas->setFocus();
    ui->eAizdevumaDienas->selectAll();
}

void TfIestatijumi::BtnSaglabatClick()
{
    loans::Settings s;
    s.loanDays = ui->eAizdevumaDienas->value();
    s.renewalDays = ui->ePagarinajumaDienas->value();
    s.maxRenewals = ui->ePagarinajumuSkaits->value();
    s.maxLoans = ui->eAizdevumuSkaits->value();
    s.binDays = ui->eAtkritnesDienas->value();
    s.libraryName = ui->eBibliotekasNosaukums->text();
    s.libraryAddress = ui->eBibliotekasAdrese->text();
    loans::saveSettings(*DM->db, s);
    accept();
}

void TfIestatijumi::BtnAtceltClick()
{
    reject();
}
