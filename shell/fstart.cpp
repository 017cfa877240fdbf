/*
 * Shows the menu window, from whose buttons and menu items the other windows open, and ends the
 * program when it closes. The constructor binds each button and menu entry to a handler, and most
 * handlers only show a window held in a global pointer. The close button, the menu's exit item and
 * the window frame all lead to closeEvent(), which asks about unsaved records first and may
 * refuse.
 */
#include "shell/fstart.h"
#include "ui_fstart.h"

#include "data/datumodulis.h"
#include "engine/engine.h"
#include "shell/parprog.h"
#include "shell/windows.h"
#include "widgets/guard.h"
#include "widgets/showwindow.h"
#include "widgets/savequestion.h"

#include <QCloseEvent>
#include <QCoreApplication>

// The constructor does not set this; it is null until the code that creates the window assigns it.
Tstart *start = nullptr;

Tstart::Tstart(QWidget *parent)
    : QMainWindow(parent)
    , ui(std::make_unique<Ui::Tstart>())
{
    ui->setupUi(this);
    setCentralWidget(ui->a);
    move(538, 219); // the designed place; setupUi sets only the size
    const auto bind = [this](auto *sender, auto signal, void (Tstart::*handler)()) {
        widgets::connectHandler(sender, signal, this, handler);
    };
    bind(ui->bUzskaite, &QPushButton::clicked, &Tstart::bUzskaiteClick);
    bind(ui->bGramatas, &QPushButton::clicked, &Tstart::bGramatasClick);
    bind(ui->bPersonas, &QPushButton::clicked, &Tstart::bPersonasClick);
    bind(ui->bClose, &QPushButton::clicked, &Tstart::bCloseClick);
    bind(ui->Uzskaite1, &QAction::triggered, &Tstart::Uzskaite1Click);
    bind(ui->Persona1, &QAction::triggered, &Tstart::Persona1Click);
    bind(ui->Personas1, &QAction::triggered, &Tstart::Personas1Click);
    bind(ui->Beigt1, &QAction::triggered, &Tstart::Beigt1Click);
    bind(ui->Kavetaji1, &QAction::triggered, &Tstart::Kavetaji1Click);
    bind(ui->Rezervacijas1, &QAction::triggered, &Tstart::Rezervacijas1Click);
    bind(ui->Iestatijumi1, &QAction::triggered, &Tstart::Iestatijumi1Click);
    bind(ui->Dzestie1, &QAction::triggered, &Tstart::Dzestie1Click);
    // This is a menu, not an item in one: being about to drop down is what opens the about window.
    bind(ui->Parprogrammu1, &QMenu::aboutToShow, &Tstart::Parprogrammu1Click);
    bind(ui->Paldzba1, &QAction::triggered, &Tstart::Paldzba1Click);
}

Tstart::~Tstart() = default;

void Tstart::bUzskaiteClick()
{
    widgets::showWindow(fUzskaite);
}

void Tstart::bGramatasClick()
{
    widgets::showWindow(fGramatas);
}

void Tstart::bPersonasClick()
{
    widgets::showWindow(fPersonas);
}

void Tstart::bCloseClick()
{
    close();
}

void Tstart::Uzskaite1Click()
{
    widgets::showWindow(fUzskaite);
}

void Tstart::Persona1Click()
{
    // Opens the same window as bGramatasClick(), whatever the handler's name suggests.
    widgets::showWindow(fGramatas);
}

void Tstart::Personas1Click()
{
    widgets::showWindow(fPersonas);
}

void Tstart::Beigt1Click()
{
    close();
}

void Tstart::Kavetaji1Click()
{
    widgets::showWindow(fKavetaji);
}

void Tstart::Rezervacijas1Click()
{
    widgets::showWindow(fRezervacijas);
}

void Tstart::Iestatijumi1Click()
{
    widgets::showWindow(fIestatijumi);
}

void Tstart::Dzestie1Click()
{
    widgets::showWindow(fDzestie);
}

void Tstart::Parprogrammu1Click()
{
    fParProg->exec();
}

void Tstart::Paldzba1Click()
{
    fParProg->exec();
}

void Tstart::FormCloseQuery()
{
    // Without the data module there are no records to ask about, and closing goes on.
    if (!DM)
        return;
    // A failing store shows and the program keeps running.
    for (engine::DataSource *source : {DM->sAutori, DM->sGramatas, DM->sPersonas})
        widgets::askToSave(this, source);
}

void Tstart::closeEvent(QCloseEvent *event)
{
    if (!widgets::guard(this, [this] { FormCloseQuery(); })) {
        event->ignore();
        return;
    }
    event->accept();
    // Said outright, because other windows may still be open and Qt would then not end the event
    // loop by itself.
    QCoreApplication::quit();
}
