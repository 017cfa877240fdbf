#include "engine/datasource.h"

namespace engine {

DataSource::DataSource(Dataset *dataset, QObject *parent)
    : QObject(parent)
{
    setDataset(dataset);
}

void DataSource::setDataset(Dataset *dataset)
{
    if (m_dataset == dataset)
        return;
    if (m_dataset)
        disconnect(m_dataset, nullptr, this, nullptr);
    m_dataset = dataset;
    if (dataset) {
        connect(dataset, &Dataset::stateChanged, this, &DataSource::stateChange);
        connect(dataset, &Dataset::recordMoved, this, &DataSource::dataChange);
        connect(dataset, &Dataset::dataReset, this, &DataSource::dataChange);
        connect(dataset, &Dataset::fieldChanged, this, &DataSource::dataChange);
    }
    Q_EMIT datasetChanged();
    Q_EMIT stateChange();
    Q_EMIT dataChange();
}

} // namespace engine
