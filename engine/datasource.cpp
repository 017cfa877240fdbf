/*
 * Passes a dataset's signals to the controls bound to a data source, and tells the dataset whether
 * those controls are on screen. Signals travel from the dataset through the link to the source,
 * which merges three of them into dataChange; visibility travels back through tellSeen().
 * Replacing the dataset keeps what the controls and details have reported and hands it to the new
 * one.
 */
#include "engine/datasource.h"

#include <algorithm>

namespace engine {

DatasetLink::DatasetLink(QObject *parent)
    : QObject(parent)
{
}

bool DatasetLink::follow(Dataset *dataset)
{
    // Once the followed dataset is destroyed the pointer is null, so following null then returns
    // false and setDataset(nullptr) emits nothing.
    if (m_dataset == dataset)
        return false;
    if (m_dataset)
        disconnect(m_dataset, nullptr, this, nullptr);
    m_dataset = dataset;
    if (dataset) {
        connect(dataset, &QObject::destroyed, this, &DatasetLink::lost);
        connect(dataset, &Dataset::stateChanged, this, &DatasetLink::stateChanged);
        connect(dataset, &Dataset::recordMoved, this, &DatasetLink::recordMoved);
        connect(dataset, &Dataset::fieldChanged, this, &DatasetLink::fieldChanged);
        connect(dataset, &Dataset::dataReset, this, &DatasetLink::dataReset);
        connect(dataset, &Dataset::fieldsReordered, this, &DatasetLink::fieldsReordered);
        connect(dataset, &Dataset::lookupsChanged, this, &DatasetLink::lookupsChanged);
        connect(dataset, &Dataset::rowsCounted, this, &DatasetLink::rowsCounted);
    }
    return true;
}

DataSource::DataSource(Dataset *dataset, QObject *parent)
    : QObject(parent)
    , m_link(new DatasetLink(this))
{
    connect(m_link, &DatasetLink::stateChanged, this, &DataSource::stateChange);
    connect(m_link, &DatasetLink::recordMoved, this, &DataSource::dataChange);
    connect(m_link, &DatasetLink::dataReset, this, &DataSource::dataChange);
    connect(m_link, &DatasetLink::fieldChanged, this, &DataSource::dataChange);
    setDataset(dataset);
}

DataSource::~DataSource()
{
    if (m_toldDataset)
        m_toldDataset->forgetViewer(this);
}

void DataSource::setShownBy(const QObject *control, bool seen)
{
    m_shownBy.insert(control, seen);
    tellSeen();
}

void DataSource::forgetViewer(const QObject *control)
{
    m_shownBy.remove(control);
    tellSeen();
}

void DataSource::addDetail(int delta)
{
    m_details += delta;
    tellSeen();
}

void DataSource::tellSeen()
{
    Dataset *now = dataset();
    // The link already points at the new dataset here, so the one told last is remembered
    // separately and can be made to drop this source.
    if (m_toldDataset && m_toldDataset != now)
        m_toldDataset->forgetViewer(this);
    m_toldDataset = now;
    if (!now)
        return;
    // With nobody left the source withdraws altogether, unlike controls that are present but all
    // hidden, which report false.
    if (m_shownBy.isEmpty() && m_details == 0) {
        now->forgetViewer(this);
        return;
    }
    now->setShownBy(this, m_details > 0 || std::any_of(m_shownBy.cbegin(), m_shownBy.cend(), [](bool s) { return s; }));
}

void DataSource::setDataset(Dataset *dataset)
{
    if (!m_link->follow(dataset))
        return;
    tellSeen();
    Q_EMIT datasetChanged();
    Q_EMIT stateChange();
    Q_EMIT dataChange();
}

} // namespace engine
