/*
 * Shows one dataset in a grid window and lets the buttons and Ctrl+J act on its current record.
 * The click handlers work on the dataset behind m_shown, while updateButtons() and the question on
 * closing look at m_watched. Each handler that changes records then returns the focus to the grid,
 * so typing can go on. Closing by the button or by the window frame takes the same path through
 * closeEvent() and FormClose(), where a thrown engine::Abort keeps the window open.
 */
#include "editors/recordeditor.h"
#include "ui_recordeditor.h"

#include "editors/pictures.h"
#include "editors/zurnals.h"
#include "engine/engine.h"
#include "widgets/dbgrid.h"
#include "widgets/dialogs.h"
#include "widgets/guard.h"
#include "widgets/savequestion.h"
#include "widgets/showwindow.h"

#include <QAction>
#include <QCloseEvent>

using engine::State;

// Leaves the buttons' enabled state alone: updateButtons() calls deleteAllowed(), which is pure
// virtual and must not be reached before the derived class is constructed. The outer size loses 8
// by 27 pixels, so 600 by 400 becomes 592 by 373.
RecordEditor::RecordEditor(const QString &objectName, const QString &caption, QSize outerSize,
                           const QString &gridName, engine::DataSource *shown, engine::DataSource *watched,
                           QWidget *parent)
    : QMainWindow(parent)
    , ui(std::make_unique<Ui::RecordEditor>())
    , m_shown(shown)
    , m_watched(watched)
{
    // Creates the widgets every later line uses and applies the form's own properties, so the
    // name, title and font given here must come after it.
    ui->setupUi(this);
    setObjectName(objectName);
    setWindowTitle(caption);
    setCentralWidget(ui->PnlDati);
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(13);
    setFont(font);
    // The designed size is the outer one; the frame around it is the window system's.
    resize(outerSize - QSize(8, 27));

    ui->grid->setObjectName(gridName);
    // the default options, except that Tab leaves the grid
    ui->grid->setOption(widgets::DbGrid::Option::Tabs, false);
    ui->grid->setDataSource(shown);

    ui->BtnPievienot->setIcon(pictures::add());
    ui->BtnDzest->setIcon(pictures::remove());
    ui->BtnBeigt->setIcon(pictures::close());
    ui->BtnApstip->setIcon(pictures::confirm());
    ui->BtnAtcelt->setIcon(pictures::cancel());
    // The handlers can throw, as Zurnals1Click does, and an exception must not travel through Qt's
    // signal delivery; connect a new button the same way.
    widgets::connectHandler(ui->BtnPievienot, &QPushButton::clicked, this, &RecordEditor::BtnPievienotClick);
    widgets::connectHandler(ui->BtnDzest, &QPushButton::clicked, this, &RecordEditor::BtnDzestClick);
    widgets::connectHandler(ui->BtnBeigt, &QPushButton::clicked, this, &RecordEditor::BtnBeigtClick);
    widgets::connectHandler(ui->BtnApstip, &QPushButton::clicked, this, &RecordEditor::BtnApstipClick);
    widgets::connectHandler(ui->BtnAtcelt, &QPushButton::clicked, this, &RecordEditor::BtnAtceltClick);
}

// Defaulted here because the header only forward-declares Ui::RecordEditor, and unique_ptr needs
// the complete type to delete it.
RecordEditor::~RecordEditor() = default;

widgets::DbGrid *RecordEditor::grid() const
{
    return ui->grid;
}

engine::Dataset *RecordEditor::table() const
{
    return m_shown->dataset();
}

// Edit and Insert share one outcome, so only Browse sets the flag; a closed dataset disables all
// four buttons and returns early. BtnBeigt is left out, so closing stays possible in every state.
void RecordEditor::updateButtons()
{
    bool browsing = false;
    switch (m_watched->state()) {
    case State::Inactive:
        ui->BtnPievienot->setEnabled(false);
        ui->BtnDzest->setEnabled(false);
        ui->BtnApstip->setEnabled(false);
        ui->BtnAtcelt->setEnabled(false);
        return;
    case State::Browse:
        browsing = true;
        break;
    case State::Edit:
    case State::Insert:
        break;
    }
    ui->BtnPievienot->setEnabled(browsing);
    ui->BtnDzest->setEnabled(browsing && deleteAllowed());
    ui->BtnApstip->setEnabled(!browsing);
    ui->BtnAtcelt->setEnabled(!browsing);
}

void RecordEditor::BtnPievienotClick()
{
    table()->append();
    ui->grid->setFocus();
}

void RecordEditor::BtnDzestClick()
{
    table()->remove();
    ui->grid->setFocus();
}

// Goes through closeEvent(), so an unsaved record is asked about here too.
void RecordEditor::BtnBeigtClick()
{
    close();
}

void RecordEditor::BtnApstipClick()
{
    table()->post();
    ui->grid->setFocus();
}

void RecordEditor::BtnAtceltClick()
{
    table()->cancel();
    ui->grid->setFocus();
}

// Call it once per window: a second call would add another action with the same shortcut, which Qt
// then treats as ambiguous.
void RecordEditor::offerJournal(const QString &journalTable, const QString &keyField, bool button)
{
    m_journalTable = journalTable;
    m_keyField = keyField;
    Zurnals1 = new QAction(QStringLiteral("&Izmaiņu žurnāls…"), this);
    Zurnals1->setObjectName(QStringLiteral("Zurnals1"));
    Zurnals1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_J));
    addAction(Zurnals1); // the shortcut works with or without a menu
    widgets::connectHandler(Zurnals1, &QAction::triggered, this, &RecordEditor::Zurnals1Click);
    if (!button)
        return;
    // between Beigt and the store and discard pair, in the same small square
    auto *journal = new QPushButton(ui->PnlPogas);
    journal->setObjectName(QStringLiteral("BtnZurnals"));
    journal->setGeometry(337, 10, 29, 29);
    journal->setIcon(pictures::journal());
    journal->setToolTip(QStringLiteral("Izmaiņu žurnāls (Ctrl+J)"));
    // Reachable by Tab, but a mouse click does not take the focus from the grid.
    journal->setFocusPolicy(Qt::TabFocus);
    QObject::connect(journal, &QPushButton::clicked, Zurnals1, &QAction::trigger);
}

void RecordEditor::Zurnals1Click()
{
    engine::Dataset *records = table();
    // The order matters: the key field is read only once the dataset is known to be open and to
    // hold a row. A record still being inserted is refused whatever its key holds.
    if (records->state() == State::Insert || !records->isActive() || records->isEmpty()
        || records->fieldByName(m_keyField)->isNull())
        throw engine::Error(QStringLiteral("Nav izvēlēts ieraksts, kura izmaiņas rādīt."));
    if (!fIzmainuZurnals)
        throw engine::Error(QStringLiteral("Izmaiņu žurnāls šeit nav pieejams."));
    // Loads before the window is shown, so a failing read throws without bringing it up.
    fIzmainuZurnals->showRecord(m_journalTable, records->fieldByName(m_keyField)->value().toLongLong());
    widgets::showWindow(fIzmainuZurnals);
}

void RecordEditor::FormClose()
{
    try {
        widgets::askToSave(this, m_watched); // a failing store shows and the window stays open
    } catch (const engine::Abort &) {
        // Puts the user back at the unsaved record, then rethrows so that closeEvent() learns the
        // closing was called off.
        ui->grid->setFocus();
        throw;
    }
}

void RecordEditor::closeEvent(QCloseEvent *event)
{
    if (widgets::guard(this, [this] { FormClose(); }))
        event->accept();
    else
        event->ignore();
}
