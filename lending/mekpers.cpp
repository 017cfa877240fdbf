#include "lending/mekpers.h"
#include "ui_mekpers.h"

#include "data/datumodulis.h"
#include "engine/engine.h"
#include "widgets/guard.h"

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

void TfMekPers::cFieldChange()
{
    engine::Field *field = DM->tPersLook->fieldByName(FieldNameForCaption(ui->cField->currentText()));
    field->setIndex(0);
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
    if (list->locate(field, value, {true, true})) {
        list->setFilter(field + QStringLiteral(" = ") + engine::filterLiteral(value));
        list->setFiltered(true);
        if (list->recordCount() == 0)
            list->setFilter(field + QStringLiteral(" >= ") + engine::filterLiteral(value));
    } else {
        list->setFiltered(false);
    }
    update();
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
