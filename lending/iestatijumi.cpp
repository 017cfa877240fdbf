#include "lending/iestatijumi.h"
#include "ui_iestatijumi.h"

#include "data/datumodulis.h"
#include "data/loanrules.h"
#include "data/loans.h"
#include "engine/engine.h"
#include "widgets/guard.h"

#include <QHash>
#include <QShowEvent>

TfIestatijumi *fIestatijumi = nullptr;

TfIestatijumi::TfIestatijumi(QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::TfIestatijumi>())
{
    ui->setupUi(this);
    // Wide enough for any number typed: the registry's own limits are told
    // in words when storing, rather than keys silently refused while typing.
    for (QSpinBox *box : {ui->eAizdevumaDienas, ui->ePagarinajumaDienas, ui->ePagarinajumuSkaits, ui->eAizdevumuSkaits,
                          ui->eRezervacijuSkaits, ui->eRezervacijasDienas})
        box->setRange(0, 99999);
    ui->eAtkritnesDienas->setRange(0, 999999);
    // the registry's range of each, at hand while typing
    const QHash<QString, QSpinBox *> boxes = {
        {QStringLiteral("aizdevuma_dienas"), ui->eAizdevumaDienas},
        {QStringLiteral("pagarinajuma_dienas"), ui->ePagarinajumaDienas},
        {QStringLiteral("pagarinajumu_skaits"), ui->ePagarinajumuSkaits},
        {QStringLiteral("aizdevumu_skaits"), ui->eAizdevumuSkaits},
        {QStringLiteral("atkritnes_dienas"), ui->eAtkritnesDienas},
        {QStringLiteral("rezervaciju_skaits"), ui->eRezervacijuSkaits},
        {QStringLiteral("rezervacijas_dienas"), ui->eRezervacijasDienas},
    };
    for (const schema::SettingRange &r : schema::settingRanges())
        if (QSpinBox *box = boxes.value(r.column))
            box->setToolTip(QStringLiteral("No %1 līdz %2").arg(r.low).arg(r.high));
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
    ui->eRezervacijuSkaits->setValue(s.maxReservations);
    ui->eRezervacijasDienas->setValue(s.holdDays);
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
    s.maxReservations = ui->eRezervacijuSkaits->value();
    s.holdDays = ui->eRezervacijasDienas->value();
    s.libraryName = ui->eBibliotekasNosaukums->text();
    s.libraryAddress = ui->eBibliotekasAdrese->text();
    loans::saveSettings(*DM->db, s);
    accept();
}

void TfIestatijumi::BtnAtceltClick()
{
    reject();
}
