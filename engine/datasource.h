#pragma once
#include "engine/dataset.h"

#include <QHash>
#include <QObject>
#include <QPointer>

namespace engine {

// Follows one dataset that may be replaced or destroyed and passes its signals
// on, so a follower connects once and never to a dataset that is gone. The one
// place that connects to a dataset's signals for the data sources and controls.
class DatasetLink : public QObject
{
    Q_OBJECT
public:
    explicit DatasetLink(QObject *parent = nullptr);

    // Follows `dataset`, or none; false when it already followed it.
    bool follow(Dataset *dataset);
    Dataset *dataset() const { return m_dataset; }

Q_SIGNALS:
    // The followed dataset was destroyed; dataset() is null from then on.
    void lost();
    // Dataset's own signals, passed on.
    void stateChanged();
    void recordMoved();
    void fieldChanged(engine::Field *field);
    void dataReset();
    void fieldsReordered();
    void lookupsChanged();
    void rowsCounted();

private:
    QPointer<Dataset> m_dataset;
};

// What a control binds to: a dataset, its state, and a signal on each change.
class DataSource : public QObject
{
    Q_OBJECT
public:
    explicit DataSource(Dataset *dataset = nullptr, QObject *parent = nullptr);
    ~DataSource() override;

    void setDataset(Dataset *dataset);
    Dataset *dataset() const { return m_link->dataset(); }
    // Inactive when there is no dataset.
    State state() const { return dataset() ? dataset()->state() : State::Inactive; }

    // A control tells whether it is on screen (see Dataset::setShownBy); a
    // source with a detail dataset following it counts as always seen.
    void setShownBy(const QObject *control, bool seen);
    void forgetViewer(const QObject *control);
    void addDetail(int delta);

Q_SIGNALS:
    void stateChange();
    // The current record moved or its values, or the rows, changed.
    void dataChange();
    void datasetChanged();

private:
    // Tells the dataset what the controls told.
    void tellSeen();

    DatasetLink *m_link;
    QPointer<Dataset> m_toldDataset;
    QHash<const QObject *, bool> m_shownBy;
    int m_details = 0;
};

} // namespace engine
