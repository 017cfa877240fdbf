#pragma once
#include <QObject>
#include <QPointer>

namespace engine {
class DataSource;
class Dataset;
class DatasetLink;
} // namespace engine

namespace widgets {

// How a data-aware control follows its data source and whichever dataset that
// source shows, either of which may be replaced or destroyed: the control
// connects once to these signals and to those of datasetSignals(),
// and never to the source or the dataset itself.
class SourceLink : public QObject
{
    Q_OBJECT
public:
    // `parent` is the control: whether it is on screen is told to the source.
    explicit SourceLink(QObject *parent);
    ~SourceLink() override;

    // Follows `source`, or none; false when it already followed it.
    bool setDataSource(engine::DataSource *source);
    engine::DataSource *dataSource() const;
    engine::Dataset *dataset() const;
    // Passes on the signals of the dataset followed now.
    engine::DatasetLink *datasetSignals() const { return m_dataset; }

Q_SIGNALS:
    // Another source or dataset, or none (either was destroyed).
    void datasetChanged();
    // The source's own signals.
    void stateChange();
    void dataChange();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void followDataset();
    void tellSeen();

    QPointer<engine::DataSource> m_source;
    engine::DatasetLink *m_dataset;
};

} // namespace widgets
