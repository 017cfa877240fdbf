#pragma once
#include "engine/dataset.h"

#include <QObject>
#include <QPointer>

namespace engine {

// What a control binds to: a dataset, its state, and a signal on each change.
class DataSource : public QObject
{
    Q_OBJECT
public:
    explicit DataSource(Dataset *dataset = nullptr, QObject *parent = nullptr);

    void setDataset(Dataset *dataset);
    Dataset *dataset() const { return m_dataset; }
    // Inactive when there is no dataset.
    State state() const { return m_dataset ? m_dataset->state() : State::Inactive; }

Q_SIGNALS:
    void stateChange();
    // The current record moved or its values, or the rows, changed.
    void dataChange();
    void datasetChanged();

private:
    QPointer<Dataset> m_dataset;
};

} // namespace engine
