/*
 * Lists deleted records one register at a time in a single grid, puts a chosen one back and
 * empties old ones. The constructor makes one query per tab, and the current tab's index picks
 * both the table name and the query. Showing the window, changing the tab, putting back and
 * emptying all go through showChosen, which rereads the listing and the number of days kept.
 * Failures leave the button handlers as engine::Error.
 */
#include "editors/dzestie.h"
#include "ui_dzestie.h"

#include "data/bin.h"
#include "data/datumodulis.h"
#include "data/rights.h"
#include "data/loans.h"
#include "engine/engine.h"
#include "widgets/dbgrid.h"
#include "widgets/dialogs.h"
#include "widgets/guard.h"

#include <QShowEvent>

TfDzestie *fDzestie = nullptr;

namespace {

// The tabs, in order: the register's table and the tab's caption.
const QList<QPair<QString, QString>> &tabs()
{
    // The order matters: the constructor fills both m_lists and the tab bar by walking this list,
    // so one index means the same register in all three.
    static const QList<QPair<QString, QString>> all = {
        {QStringLiteral("autori"), QStringLiteral("&Autori")},
        {QStringLiteral("gramatas"), QStringLiteral("&Grāmatas")},
        {QStringLiteral("personas"), QStringLiteral("&Lasītāji")},
    };
    return all;
}

} // namespace

TfDzestie::TfDzestie(QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::TfDzestie>())
{
    ui->setupUi(this);
    move(250, 160); // the designed place; setupUi sets only the size
    for (const auto &[table, caption] : tabs()) {
        auto *list = new engine::Query(DM->db, this);
        list->setObjectName(QStringLiteral("qDzestie_") + table);
        bin::list(*list, table);
        m_lists << list;
        ui->tbRegistri->addTab(caption);
    }
    // a bar of tabs alone, over the one grid they switch
    ui->tbRegistri->setDrawBase(false);
    ui->tbRegistri->setExpanding(false);
    sDzestie = new engine::DataSource(m_lists.first(), this);
    sDzestie->setObjectName(QStringLiteral("sDzestie"));
    widgets::DbGrid *grid = ui->dbgDzestie;
    grid->setReadOnly(true);
    grid->setOption(widgets::DbGrid::Option::RowSelect);
    grid->setOption(widgets::DbGrid::Option::AlwaysShowSelection);
    grid->setOption(widgets::DbGrid::Option::Tabs, false);
    grid->setDataSource(sDzestie);
    // The source already stands on the first list, so showChosen sees no change of list on the
    // first show and would not set these columns itself.
    grid->setColumns(bin::shownFields(tabs().first().first));

    // Connected only after the tabs are in: the first addTab moves the current index from -1 to 0
    // and emits currentChanged, which would run showChosen before sDzestie was set.
    widgets::connectHandler(ui->tbRegistri, &QTabBar::currentChanged, this, &TfDzestie::tbRegistriChange);
    widgets::connectHandler(ui->BtnAtjaunot, &QPushButton::clicked, this, &TfDzestie::BtnAtjaunotClick);
    widgets::connectHandler(ui->BtnIztuksot, &QPushButton::clicked, this, &TfDzestie::BtnIztuksotClick);
    widgets::connectHandler(ui->BtnAizvert, &QPushButton::clicked, this, &TfDzestie::BtnAizvertClick);
    // Push buttons in a QDialog are auto-default unless told otherwise, so Enter could press one
    // of these without its having the focus.
    for (QPushButton *button : {ui->BtnIztuksot, ui->BtnAizvert})
        button->setAutoDefault(false);
}

// Defined here because the header only declares Ui::TfDzestie, and unique_ptr needs the complete
// type to delete it.
TfDzestie::~TfDzestie() = default;

void TfDzestie::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // shown by the program, not restored from the task bar: what is on screen stays then
    if (!event->spontaneous())
        widgets::guard(this, [this] { FormShow(); });
}

void TfDzestie::FormShow()
{
    // other desks delete, put back and change the setting meanwhile
    showChosen();
    // a librarian sees the bin; putting back and emptying are an administrator's
    ui->BtnAtjaunot->setEnabled(rights::current().bin);
    ui->BtnIztuksot->setEnabled(rights::current().bin);
    ui->dbgDzestie->setFocus();
}

void TfDzestie::tbRegistriChange()
{
    showChosen();
}

void TfDzestie::BtnAtjaunotClick()
{
    engine::Query *list = chosenList();
    if (!list->isActive() || list->isEmpty())
        throw engine::Error(QStringLiteral("Atkritnē nav izvēlēts ieraksts, ko atjaunot."));
    // Taken before the call, because showChosen rereads the list this value comes from.
    const qlonglong entry = list->fieldByName(QStringLiteral("dzests_id"))->value().toLongLong();
    QString told;
    try {
        told = bin::putBack(*DM->db, chosenTable(), entry);
    } catch (const engine::Error &) {
        // refused, perhaps because another desk was first: the list shows how things stand now
        showChosen();
        // Passes the same refusal on to the caller; if showChosen itself throws, its error goes
        // out instead.
        throw;
    }
    showChosen();
    widgets::dialogs().notice(this, told);
}

void TfDzestie::BtnIztuksotClick()
{
    // Read again rather than trusted from the button's text: if that still says 365 and another
    // desk has set 30, the question asks about 30 and 30 goes to emptyOlderThan.
    m_days = loans::settings(*DM->db).binDays;
    const QString question = QStringLiteral("Neatgriezeniski izmest no atkritnes visus ierakstus (autorus, grāmatas un "
                                            "lasītājus), kas dzēsti pirms vairāk nekā %1 dienām?")
                                 .arg(m_days);
    if (widgets::dialogs().confirm(this, question) != widgets::Answer::Yes)
        return;
    // No table is passed: emptying covers all three registers, as the question says, while
    // showChosen rereads only the tab in view.
    const int removed = bin::emptyOlderThan(*DM->db, m_days);
    showChosen();
    widgets::dialogs().notice(this, removed == 0
                                        ? QStringLiteral("Atkritnē nebija ierakstu, kas vecāki par %1 dienām.").arg(m_days)
                                        : QStringLiteral("No atkritnes izmesti %1, kas vecāki par %2 dienām.")
                                              .arg(bin::entriesText(removed))
                                              .arg(m_days));
}

void TfDzestie::BtnAizvertClick()
{
    close();
}

QString TfDzestie::chosenTable() const
{
    // With no current tab the index is -1, which qMax turns into 0, the first register. chosenList
    // must use the same rule, or the grid would show one register while putBack got the table of
    // another.
    return tabs().value(qMax(0, ui->tbRegistri->currentIndex())).first;
}

engine::Query *TfDzestie::chosenList() const
{
    return m_lists.value(qMax(0, ui->tbRegistri->currentIndex()));
}

void TfDzestie::showChosen()
{
    engine::Query *list = chosenList();
    if (sDzestie->dataset() != list) {
        // The lists left behind are closed, so coming back to a tab takes the open() branch below
        // and reads it anew.
        for (engine::Query *other : std::as_const(m_lists))
            if (other != list)
                other->close();
        sDzestie->setDataset(list);
        ui->dbgDzestie->setColumns(bin::shownFields(chosenTable()));
    }
    // An open list is one shown before and still chosen, as after putting back or emptying; a
    // closed one is met on the first show or after a change of tab.
    if (list->isActive())
        list->refresh();
    else
        list->open();
    m_days = loans::settings(*DM->db).binDays;
    ui->BtnIztuksot->setText(QStringLiteral("&Iztukšot vecākus par %1 dienām…").arg(m_days));
    ui->LblSkaits->setText(QStringLiteral("Atkritnē: %1. Dzēstos ierakstus glabā %2 dienas; tos var atjaunot ar "
                                          "to pašu kodu.")
                               .arg(bin::entriesText(list->recordCount()))
                               .arg(m_days));
}
