#pragma once
#include <QList>
#include <QPointer>
#include <QSize>
#include <QWidget>

#include <functional>

class QLineEdit;
class QScrollBar;

namespace engine {
class DataSource;
class Dataset;
} // namespace engine

namespace widgets {

class SourceLink;

// A column of equal panels, each showing one row of a data source, with a
// scroll bar for the rest. Every panel carries the controls that the panel
// factory makes; a QLineEdit with the dynamic property "dataField" shows that
// field of its panel's row, read-only. Only the rows on the panels are read.
// The current record's panel is highlighted; a click or Up/Down/PageUp/PageDown
// moves the current record, inside the guard.
class DbCtrlGrid : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(int rowCount READ rowCount WRITE setRowCount)
    Q_PROPERTY(QSize panelSize READ panelSize WRITE setPanelSize)
public:
    using PanelFactory = std::function<void(QWidget *panel)>;

    explicit DbCtrlGrid(QWidget *parent = nullptr);
    ~DbCtrlGrid() override;

    void setDataSource(engine::DataSource *source);
    engine::DataSource *dataSource() const;

    // Number of panels shown at once.
    void setRowCount(int panels);
    int rowCount() const { return int(m_panels.size()); }
    void setPanelSize(const QSize &size);
    QSize panelSize() const { return m_panelSize; }
    // Makes the controls of one panel; called once for each panel, now and
    // whenever the panels are made again. Must not throw.
    void setPanelFactory(PanelFactory factory);

    QWidget *panel(int index) const { return m_panels.value(index).widget; }
    // The dataset row on the first panel.
    int topRow() const { return m_top; }
    // The panel of the current record; -1 when it is not on a panel.
    int currentPanel() const;
    QScrollBar *scrollBar() const { return m_scroll; }

    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Panel
    {
        QWidget *widget = nullptr;
        QList<QLineEdit *> edits; // those bound to a field
    };

    void buildPanels(int count);
    void bindDataset();
    void reload();
    void fill();
    void followCurrent();
    void highlight();
    void layoutPanels();
    void clickedPanel(int index);
    void moveBy(int delta);
    int panelOf(QObject *object) const;
    int currentRow();

    QPointer<engine::Dataset> m_dataset;
    PanelFactory m_factory;
    QList<Panel> m_panels;
    QSize m_panelSize{200, 20};
    SourceLink *m_link;
    QScrollBar *m_scroll;
    int m_rows = 0;    // rows of the dataset, as last counted
    int m_top = 0;
    int m_current = -1; // the current record's row, as last told
    int m_marked = -2;  // the panel painted as current; -2 while unknown
};

} // namespace widgets
