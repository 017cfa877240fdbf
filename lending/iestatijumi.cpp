/*
 * Shows the registry's lending settings in a dialog, stores them, and takes the reader off old
 * returned loans on request. Each opening by the program reads the settings afresh into the boxes,
 * and saving writes the boxes back and closes the dialog. The months of history kept also steer
 * the anonymising button, which works with the number on screen, whether or not it has been saved.
 */
#include "lending/iestatijumi.h"
#include "ui_iestatijumi.h"

#include "data/datumodulis.h"
#include "data/loanrules.h"
#include "data/loans.h"
#include "data/privacy.h"
#include "engine/engine.h"
#include "widgets/dialogs.h"
#include "widgets/guard.h"

#include <QCoreApplication>
#include <QHash>
#include <QProgressDialog>
#include <QShowEvent>

// The constructor does not set this pointer; it stays null until whoever creates the dialog
// assigns it.
TfIestatijumi *fIestatijumi = nullptr;

TfIestatijumi::TfIestatijumi(QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::TfIestatijumi>())
{
    ui->setupUi(this);
    // Wide enough for any number typed: the registry's own limits are told
    // in words when storing, rather than keys silently refused while typing.
    for (QSpinBox *box : {ui->eAizdevumaDienas, ui->ePagarinajumaDienas, ui->ePagarinajumuSkaits, ui->eAizdevumuSkaits,
                          ui->eRezervacijuSkaits, ui->eRezervacijasDienas, ui->eVesturesMenesi})
        box->setRange(0, 99999);
    // One digit wider than the others, for the days in the bin.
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
        {QStringLiteral("vestures_menesi"), ui->eVesturesMenesi},
    };
    // The ranges are matched to the boxes by column name. value() gives a null pointer for a
    // column that has no box here, and such a range is passed over; a misspelt key above would
    // therefore just leave its box without a tooltip.
    for (const schema::SettingRange &r : schema::settingRanges())
        if (QSpinBox *box = boxes.value(r.column))
            box->setToolTip(QStringLiteral("No %1 līdz %2").arg(r.low).arg(r.high));
    // The texts, unlike the numbers, are held to their limits while typing.
    ui->eBibliotekasNosaukums->setMaxLength(loans::kLibraryNameLength);
    ui->eBibliotekasAdrese->setMaxLength(loans::kLibraryAddressLength);
    widgets::connectHandler(ui->BtnSaglabat, &QPushButton::clicked, this, &TfIestatijumi::BtnSaglabatClick);
    widgets::connectHandler(ui->BtnAtcelt, &QPushButton::clicked, this, &TfIestatijumi::BtnAtceltClick);
    widgets::connectHandler(ui->BtnAnonimizet, &QPushButton::clicked, this, &TfIestatijumi::BtnAnonimizetClick);
    connect(ui->eVesturesMenesi, &QSpinBox::valueChanged, this, &TfIestatijumi::eVesturesMenesiChange);
}

// Defined here, where the generated header makes Ui::TfIestatijumi complete; the unique_ptr needs
// that to delete it.
TfIestatijumi::~TfIestatijumi() = default;

void TfIestatijumi::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // shown by the program, not restored from the task bar: what is on screen stays then
    if (!event->spontaneous())
        widgets::guard(this, [this] { FormShow(); });
}

// Overwrites whatever the boxes held, so values typed and then cancelled are gone at the next
// opening. A new setting needs a line both here and in BtnSaglabatClick.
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
    ui->eVesturesMenesi->setValue(s.historyMonths);
    // setValue signals only when the number changes. With 0 stored and 0 already in the box no
    // signal comes, so the button's state is set directly.
    eVesturesMenesiChange(s.historyMonths);
    ui->eAizdevumaDienas->setFocus();
    ui->eAizdevumaDienas->selectAll();
}

// Everything is taken from the boxes and nothing is read again first, so a change stored by
// another desk while the dialog was open is replaced by what is on screen here.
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
    s.historyMonths = ui->eVesturesMenesi->value();
    // Must come before accept(): when storing throws, accept() is not reached and the dialog stays
    // open with the typed values.
    loans::saveSettings(*DM->db, s);
    accept();
}

void TfIestatijumi::BtnAtceltClick()
{
    reject();
}

namespace {

// "1 mēnesi", "6 mēnešiem": after "vecāki par"
QString olderThanMonths(int months)
{
    // Latvian takes the singular after numbers ending in 1, except those ending in 11: 1, 21 and
    // 101 give "mēnesi", while 11, 12 and 111 give "mēnešiem".
    return QStringLiteral("%1 %2").arg(months).arg(months % 10 == 1 && months % 100 != 11 ? QStringLiteral("mēnesi")
                                                                                          : QStringLiteral("mēnešiem"));
}

} // namespace

void TfIestatijumi::eVesturesMenesiChange(int months)
{
    // 0 keeps all history: there is nothing to take off
    ui->BtnAnonimizet->setEnabled(months > 0);
}

// A part at a time (the first time on a large registry takes a while), the
// count shown as it grows.
int TfIestatijumi::anonymiseShowingProgress(const QDateTime &before)
{
    // The null button text leaves out the cancel button, and the range 0 to 0 shows a busy bar, as
    // the total is not known beforehand. Being a local, the dialog goes away on every way out, an
    // exception included.
    QProgressDialog progress(QStringLiteral("Noņem lasītāju vecajiem aizdevumiem…"), QString(), 0, 0, this);
    progress.setWindowTitle(windowTitle());
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(400);
    // The work runs on the window's own thread, so the new count is painted only because the
    // callback lets events through. Keeping user input out stops a second run, or a change to the
    // form, from starting in the middle of this one.
    const int count = privacy::anonymiseInParts(*DM->db, before, [&progress](int done) {
        progress.setLabelText(QStringLiteral("Lasītājs noņemts %1…").arg(privacy::loansText(done)));
        // drawn, but no click meanwhile
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    });
    return count;
}

void TfIestatijumi::BtnAnonimizetClick()
{
    const int months = ui->eVesturesMenesi->value();
    // Worked out once and used for both the question and the work, so the day the user agrees to
    // is the day applied, even if midnight passes while the question is open.
    const QDateTime before = privacy::cutoff(months, QDate::currentDate());
    if (!before.isValid())
        return;
    const QString question =
        QStringLiteral("Aizdevumiem, kas atdoti pirms %1 (vecāki par %2), tiks noņemts lasītājs: "
                       "vēsturē tie paliks bez lasītāja, un grāmatu izsniegumu skaits nemainīsies. "
                       "To nevar atsaukt.\n\nAnonimizēt tagad?")
            .arg(engine::shownDay(before))
            .arg(olderThanMonths(months));
    // Any answer but Yes leaves the loans untouched.
    if (widgets::dialogs().confirm(this, question) != widgets::Answer::Yes)
        return;
    const int count = anonymiseShowingProgress(before);
    // A count of 0 is a normal outcome, for instance on a second run with the same months, and
    // gets its own wording.
    widgets::dialogs().notice(this, count == 0 ? QStringLiteral("Nav atdotu aizdevumu, kas vecāki par %1; nekas nav mainīts.").arg(olderThanMonths(months))
                                               : QStringLiteral("Lasītājs noņemts %1.").arg(privacy::loansText(count)));
}
