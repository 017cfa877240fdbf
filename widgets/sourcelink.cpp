/*
 * Relays the signals of a replaceable source. setDataSource() drops the old source, wires the new
 * one and ends in followDataset(), which points the inner link at the current dataset and emits
 * datasetChanged. Separately, show and hide events of a widget parent reach the source through
 * tellSeen().
 */
#include "widgets/sourcelink.h"
#include "engine/datasource.h"

#include <QEvent>
#include <QWidget>

namespace widgets {

SourceLink::SourceLink(QObject *parent)
    : QObject(parent)
    , m_dataset(new engine::DatasetLink(this))
{
    connect(m_dataset, &engine::DatasetLink::lost, this, &SourceLink::datasetChanged);
    if (parent && parent->isWidgetType())
        parent->installEventFilter(this);
}

SourceLink::~SourceLink()
{
    if (m_source)
        m_source->forgetViewer(this);
}

bool SourceLink::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parent() && (event->type() == QEvent::Show || event->type() == QEvent::Hide))
        tellSeen();
    // False lets the control still handle the event itself.
    return false;
}

void SourceLink::tellSeen()
{
    // a minimised window's controls stay visible: only a closed window's wait
    if (m_source && parent() && parent()->isWidgetType())
        m_source->setShownBy(this, static_cast<QWidget *>(parent())->isVisible());
}

bool SourceLink::setDataSource(engine::DataSource *source)
{
    if (source == m_source)
        return false;
    if (m_source) {
        // Without this, the old source's signals would still be passed on after the switch.
        disconnect(m_source, nullptr, this, nullptr);
        m_source->forgetViewer(this);
    }
    m_source = source;
    tellSeen();
    if (source) {
        connect(source, &engine::DataSource::datasetChanged, this, &SourceLink::followDataset);
        // The QPointer is already null when destroyed is emitted, so followDataset() gets a null
        // dataset.
        connect(source, &QObject::destroyed, this, &SourceLink::followDataset);
        connect(source, &engine::DataSource::stateChange, this, &SourceLink::stateChange);
        connect(source, &engine::DataSource::dataChange, this, &SourceLink::dataChange);
    }
    followDataset();
    return true;
}

engine::DataSource *SourceLink::dataSource() const
{
    return m_source;
}

engine::Dataset *SourceLink::dataset() const
{
    return m_source ? m_source->dataset() : nullptr;
}

void SourceLink::followDataset()
{
    m_dataset->follow(dataset());
    Q_EMIT datasetChanged();
}

} // namespace widgets
