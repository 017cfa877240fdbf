#include "widgets/dbedit.h"
#include "engine/datasource.h"
#include "engine/error.h"
#include "engine/field.h"
#include "widgets/guard.h"
#include "widgets/sourcelink.h"

namespace widgets {

DbEdit::DbEdit(QWidget *parent)
    : QLineEdit(parent)
    , m_link(new SourceLink(this))
{
    // dataChange covers moves, resets and changed values of the record
    connect(m_link, &SourceLink::dataChange, this, &DbEdit::showValue);
    connect(m_link, &SourceLink::stateChange, this, &DbEdit::showValue);
    connect(m_link, &SourceLink::datasetChanged, this, &DbEdit::showValue);
    connect(this, &QLineEdit::textEdited, this, &DbEdit::userEdited);
    showValue();
}

DbEdit::DbEdit(engine::DataSource *source, const QString &fieldName, QWidget *parent)
    : DbEdit(parent)
{
    m_fieldName = fieldName;
    setDataSource(source);
}

void DbEdit::setDataSource(engine::DataSource *source)
{
    m_link->setDataSource(source);
}

engine::DataSource *DbEdit::dataSource() const
{
    return m_link->dataSource();
}

void DbEdit::setDataField(const QString &fieldName)
{
    m_fieldName = fieldName;
    showValue();
}

engine::Field *DbEdit::field() const
{
    // looked up each time: a dataset without declared fields makes new ones on open
    engine::Dataset *dataset = m_link->dataset();
    return dataset && !m_fieldName.isEmpty() ? dataset->findField(m_fieldName) : nullptr;
}

void DbEdit::showValue()
{
    if (m_writing)
        return; // the text is the user's own; rewriting it would move the cursor
    const engine::Field *f = field();
    const engine::Dataset *dataset = f ? f->dataset() : nullptr;
    const bool active = dataset && dataset->isActive();
    // a looked-up text is chosen elsewhere
    setReadOnly(!active || f->isLookup() || dataset->readOnly()
                || (f->fixedOnceStored() && dataset->state() != engine::State::Insert));
    setMaxLength(f && f->type() == engine::FieldType::String && f->size() > 0 ? f->size() : 32767);
    QString text;
    if (active) {
        try {
            text = f->asString();
        } catch (const engine::Error &) {
        }
    }
    if (text != this->text())
        setText(text);
}

void DbEdit::userEdited(const QString &text)
{
    engine::Field *f = field();
    if (!f)
        return;
    m_writing = true;
    const bool ok = guard(this, [&] { f->setValue(text); });
    m_writing = false;
    if (!ok)
        showValue();
}

} // namespace widgets
