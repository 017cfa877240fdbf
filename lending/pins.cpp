/*
 * Sets, replaces or removes one reader's PIN through the portal functions and shows its present
 * state. showReader has to run first, since it fixes the reader and the name that the buttons work
 * with. The three actions that change the PIN end alike: the typed fields are emptied and
 * showState reads the state back from the database, so the label and the remove button follow what
 * was stored.
 */
#include "lending/pins.h"
#include "ui_pins.h"

#include "data/datumodulis.h"
#include "data/loans.h"
#include "data/readerportal.h"
#include "engine/engine.h"
#include "widgets/dialogs.h"
#include "widgets/guard.h"

#include <QRegularExpressionValidator>

TfPins *fPins = nullptr;

TfPins::TfPins(QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::TfPins>())
{
    ui->setupUi(this);
    // digits only, so a letter never reaches the check as a mystery
    auto *digits = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,%1}").arg(portal::kPinLongest)), this);
    // Both fields share one validator, owned by the window. It bars other characters and limits
    // the length but accepts an empty or short text, so pinProblem still has to judge the PIN when
    // it is saved.
    ui->ePin1->setValidator(digits);
    ui->ePin2->setValidator(digits);
    widgets::connectHandler(ui->BtnSaglabat, &QPushButton::clicked, this, &TfPins::BtnSaglabatClick);
    widgets::connectHandler(ui->BtnNejauss, &QPushButton::clicked, this, &TfPins::BtnNejaussClick);
    widgets::connectHandler(ui->BtnNonemt, &QPushButton::clicked, this, &TfPins::BtnNonemtClick);
    widgets::connectHandler(ui->BtnAizvert, &QPushButton::clicked, this, &TfPins::BtnAizvertClick);
}

TfPins::~TfPins() = default;

// Also empties the fields, so that digits typed for the previous reader cannot be saved for this
// one.
void TfPins::showReader(qlonglong reader)
{
    m_reader = reader;
    m_name = loans::readerName(*DM->db, reader);
    ui->LblLasitajs->setText(QStringLiteral("Lasītājs: %1").arg(m_name));
    clearTyped();
    showState();
}

void TfPins::showState()
{
    const portal::PinState state = portal::pinState(*DM->db, m_reader);
    QString text;
    // The lock is looked at only when a PIN is set, and a valid lockedUntil is what marks the card
    // as locked.
    if (!state.set)
        text = QStringLiteral("PIN nav iestatīts: katalogā lasītājs pieteikties nevar.");
    else if (state.lockedUntil.isValid())
        text = QStringLiteral("PIN iestatīts %1. Pēc %2 nepareiziem mēģinājumiem karte katalogā bloķēta līdz %3; "
                              "jauns PIN to atbloķē.")
                   .arg(engine::shownDay(state.setAt))
                   .arg(state.wrongInARow)
                   .arg(QLocale(QLocale::Latvian).toString(state.lockedUntil.time(), QStringLiteral("HH:mm")));
    else
        text = QStringLiteral("PIN iestatīts %1.").arg(engine::shownDay(state.setAt));
    ui->LblStavoklis->setText(text);
    // Without a PIN there is nothing to remove, so the button follows the state just read.
    ui->BtnNonemt->setEnabled(state.set);
}

void TfPins::clearTyped()
{
    ui->ePin1->clear();
    ui->ePin2->clear();
    ui->ePin1->setFocus();
}

void TfPins::BtnSaglabatClick()
{
    const QString pin = ui->ePin1->text();
    // The first field is judged before the two are compared, so an unsuitable PIN is reported for
    // its own problem and not as a mismatch.
    if (const auto problem = portal::pinProblem(pin))
        throw engine::Error(*problem);
    if (ui->ePin2->text() != pin) {
        // The first entry is kept, and just the repetition has to be typed again.
        ui->ePin2->clear();
        throw engine::Error(QStringLiteral("Abos laukos ierakstītie PIN nesakrīt; ierakstiet to vēlreiz."));
    }
    portal::setPin(*DM->db, m_reader, pin);
    clearTyped();
    showState();
    widgets::dialogs().notice(this, QStringLiteral("Lasītāja %1 PIN saglabāts.").arg(m_name));
}

void TfPins::BtnNejaussClick()
{
    const QString pin = portal::randomPin();
    // Stored before it is shown: if storing throws, no PIN is handed out that would not work.
    portal::setPin(*DM->db, m_reader, pin);
    clearTyped();
    showState();
    // the only time anyone sees it: the registry keeps its hash alone
    widgets::dialogs().notice(this, QStringLiteral("Lasītāja %1 jaunais PIN: %2\n\nIedodiet to lasītājam; vēlāk to "
                                                   "apskatīt nevarēs.")
                                        .arg(m_name, pin));
}

void TfPins::BtnNonemtClick()
{
    // Any answer other than Yes leaves the PIN as it was.
    if (widgets::dialogs().confirm(this, QStringLiteral("Noņemt lasītāja %1 PIN? Katalogā viņš vairs nevarēs pieteikties, "
                                                        "kamēr nebūs iestatīts jauns.")
                                             .arg(m_name))
        != widgets::Answer::Yes)
        return;
    portal::removePin(*DM->db, m_reader);
    clearTyped();
    showState();
}

void TfPins::BtnAizvertClick()
{
    close();
}
