#include "lending/mekpers.h"
#include "ui_mekpers.h"

#include "data/datumodulis.h"
#include "engine/engine.h"
#include "widgets/guard.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>

TfMekPers *fMekPers = nullptr;

TfMekPers::TfMekPers(QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::TfMekPers>())
{
    ui->setupUi(this);
    setFixedSize(size());
    move(222, 170); // the designed place; setupUi sets only the size
    ui->cField->setEditText(QStringLiteral("Kods"));
    using Option = widgets::DbGrid::Option;
    ui->dbgPers->setOptions(Option::Titles | Option::ColumnResize | Option::ColLines | Option::RowLines | Option::Tabs
                            | Option::RowSelect | Option::AlwaysShowSelection | Option::ConfirmDelete
                            | Option::CancelOnExit);
    ui->dbgPers->setDataSource(DM->sPersLook);
    widgets::connectHandler(ui->cField, &QComboBox::editTextChanged, this, &TfMekPers::cFieldChange);
    ui->cField->setCompleter(nullptr); // completed by cFieldComplete, Latvian letters folded
    ui->cField->installEventFilter(this);
    widgets::connectHandler(ui->cField->lineEdit(), &QLineEdit::textEdited, this, &TfMekPers::cFieldComplete);
    widgets::connectHandler(ui->cField->lineEdit(), &QLineEdit::editingFinished, this, &TfMekPers::cFieldExit);
    widgets::connectHandler(ui->Edit1, &QLineEdit::textChanged, this, &TfMekPers::Edit1Change);
    widgets::connectHandler(ui->dbgPers, &QAbstractItemView::doubleClicked, this, &TfMekPers::dbgPersDblClick);
}

TfMekPers::~TfMekPers() = default;

QString TfMekPers::FieldNameForCaption(const QString &caption) const
{
    if (caption == u"Kods")
        return QStringLiteral("persona_id");
    if (caption == u"Uzvārds")
        return QStringLiteral("Uzvards");
    if (caption == u"Vārds")
        return QStringLiteral("Vards");
    return caption;
}

void TfMekPers::cFieldComplete()
{
    // completes the typed start of a caption, the rest selected so typing on
    // replaces it; not after a deletion, or Backspace could never shorten it
    const QString typed = ui->cField->lineEdit()->text();
    if (typed.isEmpty() || m_deletingInField)
        return;
    const QString start = engine::dialect::foldText(typed);
    for (int i = 0; i < ui->cField->count(); ++i) {
        const QString caption = ui->cField->itemText(i);
        if (engine::dialect::foldText(caption).startsWith(start)) {
            QLineEdit *line = ui->cField->lineEdit();
            line->setText(caption);
            line->setSelection(int(caption.size()), int(typed.size() - caption.size()));
            return;
        }
    }
}

void TfMekPers::cFieldChange()
{
    m_reportedField.clear();
    // while a caption is being typed its first letters name no field yet
    engine::Field *field = DM->tPersLook->findField(FieldNameForCaption(ui->cField->currentText()));
    if (!field || field->isLookup())
        return;
    field->setIndex(0);
    ui->dbgPers->horizontalScrollBar()->setValue(0);
}

void TfMekPers::cFieldExit()
{
    // a text that names no field, told once when the user is done with it
    const QString text = ui->cField->currentText();
    if (text == m_reportedField)
        return;
    m_reportedField = text;
    DM->tPersLook->fieldByName(FieldNameForCaption(text));
}

void TfMekPers::Edit1Change()
{
    engine::Table *list = DM->tPersLook;
    const QString value = ui->Edit1->text();
    if (value.trimmed().isEmpty()) {
        list->setFiltered(false);
        return;
    }
    const QString caption = ui->cField->currentText();
    if (caption == u"Kods") {
        bool number = false;
        value.trimmed().toLongLong(&number);
        if (!number)
            throw engine::Error(QStringLiteral("Ievadi skaitli !"));
    }
    const QString field = FieldNameForCaption(caption);
    // Searched in the whole list: the previous keystroke's filter may hide the
    // reader now typed (code 1, then 12), and testing each row against it
    // would cost more than the search itself.
    list->setFiltered(false);
    if (list->locate(field, value, {true, true})) {
        const QVariant reader = list->fieldByName(QStringLiteral("persona_id"))->value();
        list->setFilter(field + QStringLiteral(" = ") + engine::filterLiteral(value));
        list->setFiltered(true);
        if (list->isEmpty())
            list->setFilter(field + QStringLiteral(" >= ") + engine::filterLiteral(value));
        // filtering starts the list again from its first row: stay on the reader found
        list->locate(QStringLiteral("persona_id"), reader);
    } else {
        list->setFiltered(false);
    }
    update();
}

bool TfMekPers::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->cField && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        m_deletingInField = key == Qt::Key_Backspace || key == Qt::Key_Delete;
    }
    return QDialog::eventFilter(watched, event);
}

void TfMekPers::dbgPersDblClick()
{
    close();
}

void TfMekPers::FormClose()
{
    const QVariant chosen = DM->tPersLook->fieldByName(QStringLiteral("PERSONA_ID"))->value();
    DM->tPersonas->locate(QStringLiteral("PERSONA_ID"), chosen, {true, true});
}

void TfMekPers::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // readers stored since the last showing join the list; field, value and filter stay
    widgets::guard(this, [] { DM->tPersLook->refresh(); });
}

void TfMekPers::done(int result)
{
    widgets::guard(this, [this] { FormClose(); });
    QDialog::done(result);
}
