#include "widgets/sourcelink.h"
#include "engine/datasource.h"

namespace widgets {

SourceLink::SourceLink(QObject *parent)
    : QObject(parent)
    , m_dataset(new engine::DatasetLink(this))
{
    connect(m_dataset, &engine::DatasetLink::lost, this, &SourceLink::datasetChanged);
}

bool SourceLink::setDataSource(engine::DataSource *source)
{
    if (source == m_source)
        return false;
    if (m_source)
        disconnect(m_source, nullptr, this, nullptr);
    m_source = source;
    if (source) {
        connect(source, &engine::DataSource::datasetChanged, this, &SourceLink::followDataset);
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
