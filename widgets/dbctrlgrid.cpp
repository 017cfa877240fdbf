/*
 * Shows a window of dataset rows on a fixed set of panels and keeps it in step with the current
 * record. Dataset signals enter at three depths: a reload recounts the rows, then follows the
 * current record, which refills the texts and moves the highlight; lighter signals start further
 * down that chain. Clicks and keys do not touch the panels' state themselves: they ask the dataset
 * to move, and its signal brings the change back. Scrolling shifts the top row and leaves the
 * current record alone.
 */
#include "widgets/dbctrlgrid.h"
#include "engine/dataset.h"
#include "engine/datasource.h"
#include "engine/error.h"
#include "engine/field.h"
#include "widgets/guard.h"
#include "widgets/sourcelink.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>

namespace widgets {

namespace {

const char *const kDataField = "dataField";
constexpr int kDefaultPanels = 3;

} // namespace

DbCtrlGrid::DbCtrlGrid(QWidget *parent)
    : QWidget(parent)
    , m_link(new SourceLink(this))
    , m_scroll(new QScrollBar(Qt::Vertical, this))
{
    setFocusPolicy(Qt::StrongFocus);
    m_scroll->setObjectName(QStringLiteral("scrollBar"));
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setRange(0, 0);
    // Reached when the user scrolls; reload() and followCurrent() block this signal and refresh
    // the panels themselves. m_current stays, so the highlighted row may scroll out of view.
    connect(m_scroll, &QScrollBar::valueChanged, this, [this](int value) {
        m_top = value;
        fill();
        highlight();
    });
    connect(m_link, &SourceLink::datasetChanged, this, &DbCtrlGrid::bindDataset);
    using engine::DatasetLink;
    const DatasetLink *followed = m_link->datasetSignals();
    connect(followed, &DatasetLink::dataReset, this, &DbCtrlGrid::reload);
    connect(followed, &DatasetLink::stateChanged, this, &DbCtrlGrid::reload);
    connect(followed, &DatasetLink::rowsCounted, this, &DbCtrlGrid::reload);
    connect(followed, &DatasetLink::recordMoved, this, &DbCtrlGrid::followCurrent);
    connect(followed, &DatasetLink::fieldChanged, this, &DbCtrlGrid::fill);
    connect(followed, &DatasetLink::lookupsChanged, this, &DbCtrlGrid::fill);
    // Comes last because it lays out the scroll bar and reloads through the link's dataset.
    buildPanels(kDefaultPanels);
}

DbCtrlGrid::~DbCtrlGrid() = default;

void DbCtrlGrid::setDataSource(engine::DataSource *source)
{
    m_link->setDataSource(source);
}

engine::DataSource *DbCtrlGrid::dataSource() const
{
    return m_link->dataSource();
}

void DbCtrlGrid::setRowCount(int panels)
{
    // A count of 0 or less gives one panel. An unchanged count keeps the existing controls, since
    // rebuilding deletes them.
    panels = std::max(1, panels);
    if (panels != rowCount())
        buildPanels(panels);
}

void DbCtrlGrid::setPanelSize(const QSize &size)
{
    m_panelSize = size;
    layoutPanels();
    updateGeometry();
}

void DbCtrlGrid::setPanelFactory(PanelFactory factory)
{
    m_factory = std::move(factory);
    buildPanels(rowCount());
}

int DbCtrlGrid::currentPanel() const
{
    // With m_top 5 and three panels, row 7 is on panel 2, while row 9 gives index 4 and so -1.
    const int index = m_current - m_top;
    return m_current >= 0 && m_current < m_rows && index >= 0 && index < rowCount() ? index : -1;
}

QSize DbCtrlGrid::sizeHint() const
{
    return {m_panelSize.width() + style()->pixelMetric(QStyle::PM_ScrollBarExtent),
            m_panelSize.height() * rowCount()};
}

void DbCtrlGrid::buildPanels(int count)
{
    // Deleting a panel also deletes the controls in it, so the edits listed in m_panels are dead
    // until the list is cleared.
    for (const Panel &p : std::as_const(m_panels))
        delete p.widget;
    m_panels.clear();
    m_marked = -2;
    for (int i = 0; i < count; ++i) {
        Panel p;
        p.widget = new QWidget(this);
        p.widget->setObjectName(QStringLiteral("panel%1").arg(i));
        p.widget->setAutoFillBackground(true);
        p.widget->installEventFilter(this);
        // Runs before the search below, so the factory has to create the controls and set
        // "dataField" before it returns; controls added later are not bound or filtered.
        if (m_factory)
            m_factory(p.widget);
        // the grid is one stop for the keyboard; its panels only show rows
        for (QWidget *child : p.widget->findChildren<QWidget *>()) {
            child->setFocusPolicy(Qt::NoFocus);
            child->installEventFilter(this);
            auto *edit = qobject_cast<QLineEdit *>(child);
            if (edit && child->property(kDataField).isValid()) {
                edit->setReadOnly(true);
                p.edits << edit;
            }
        }
        // A child added to a parent that is already visible stays hidden until it is shown.
        p.widget->show();
        m_panels << p;
    }
    layoutPanels();
    updateGeometry();
    reload();
}

void DbCtrlGrid::bindDataset()
{
    m_dataset = m_link->dataset();
    reload();
}

void DbCtrlGrid::reload()
{
    // Stays 0 when the dataset is closed or the count fails, which leaves the panels blank and
    // disabled.
    m_rows = 0;
    if (m_dataset && m_dataset->isActive())
        guard(this, [&] { m_rows = m_dataset->rowCount(); });
    if (m_dataset && isVisible())
        m_dataset->countWhenIdle();
    const QSignalBlocker quiet(m_scroll);
    // Ten rows on three panels give 0 to 7, so the last position shows rows 7 to 9. Fewer rows
    // than panels give 0 to 0.
    m_scroll->setRange(0, std::max(0, m_rows - rowCount()));
    m_scroll->setPageStep(rowCount());
    m_top = m_scroll->value(); // the range clamps it
    followCurrent();
}

// Scrolls no further than needed to bring the current record onto a panel. With three panels and
// top 2, row 5 moves the top to 3 and row 1 moves it to 1; rows 2 to 4 leave it. An unknown row
// keeps the top and clears the highlight.
void DbCtrlGrid::followCurrent()
{
    m_current = currentRow();
    if (m_current >= 0 && m_current < m_rows) {
        int top = m_top;
        if (m_current < top)
            top = m_current;
        else if (m_current >= top + rowCount())
            top = m_current - rowCount() + 1;
        const QSignalBlocker quiet(m_scroll);
        m_scroll->setValue(top);
        m_top = m_scroll->value();
    }
    fill();
    highlight();
}

int DbCtrlGrid::currentRow()
{
    int row = -1;
    if (m_dataset && m_dataset->isActive())
        guard(this, [&] { row = m_dataset->recNo(); });
    return row;
}

void DbCtrlGrid::fill()
{
    const bool active = m_dataset && m_dataset->isActive();
    for (int i = 0; i < m_panels.size(); ++i) {
        const Panel &p = m_panels[i];
        const int row = m_top + i;
        const bool shown = active && row < m_rows;
        // a control given what it already shows would lay its text out again
        if (p.widget->isEnabled() != shown)
            p.widget->setEnabled(shown);
        for (QLineEdit *edit : p.edits) {
            QString text;
            if (shown) {
                // Looked up by name on every fill, so no field pointer is held between calls. An
                // unknown name leaves the edit blank.
                const engine::Field *f = m_dataset->findField(edit->property(kDataField).toString());
                try {
                    if (f)
                        text = f->shownText(m_dataset->rowValue(row, f));
                } catch (const engine::Error &) {
                    // a row that cannot be read stays blank; the next action reports the fault
                }
            }
            if (edit->text() != text)
                edit->setText(text);
            // setText() leaves the cursor at the end, which would show the tail of a long text.
            edit->setCursorPosition(0);
        }
    }
}

void DbCtrlGrid::highlight()
{
    const int current = currentPanel();
    if (current == m_marked)
        return; // a palette set goes to every control of a panel: only the two that change get one
    QPalette marked = palette();
    marked.setColor(QPalette::Window, marked.color(QPalette::Highlight));
    marked.setColor(QPalette::Base, marked.color(QPalette::Highlight));
    marked.setColor(QPalette::WindowText, marked.color(QPalette::HighlightedText));
    marked.setColor(QPalette::Text, marked.color(QPalette::HighlightedText));
    // An empty palette makes a panel inherit the grid's colours again. Going from panel 0 to 2
    // repaints those two; -2 repaints every panel.
    for (int i = 0; i < m_panels.size(); ++i)
        if (m_marked == -2 || i == m_marked || i == current)
            m_panels[i].widget->setPalette(i == current ? marked : QPalette());
    m_marked = current;
}

void DbCtrlGrid::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        m_marked = -2; // the marked panel's colours come from the grid's own
        highlight();
    }
}

void DbCtrlGrid::layoutPanels()
{
    for (int i = 0; i < m_panels.size(); ++i)
        m_panels[i].widget->setGeometry(0, i * m_panelSize.height(), m_panelSize.width(), m_panelSize.height());
    const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_scroll);
    m_scroll->setGeometry(width() - extent, 0, extent, height());
}

void DbCtrlGrid::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutPanels();
}

// Climbs from the control to its panel, so controls nested at any depth are found; -1 means the
// object is in no panel.
int DbCtrlGrid::panelOf(QObject *object) const
{
    for (QObject *o = object; o && o != this; o = o->parent()) {
        for (int i = 0; i < m_panels.size(); ++i)
            if (m_panels[i].widget == o)
                return i;
    }
    return -1;
}

bool DbCtrlGrid::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
        const int index = panelOf(watched);
        if (index >= 0)
            clickedPanel(index);
    }
    // The press is not swallowed, so the control under the mouse still gets it.
    return QWidget::eventFilter(watched, event);
}

void DbCtrlGrid::clickedPanel(int index)
{
    // Focus is taken even when the row does not change, so that the keys work after any click on a
    // panel.
    setFocus(Qt::MouseFocusReason);
    const int row = m_top + index;
    if (!m_dataset || !m_dataset->isActive() || row >= m_rows || row == m_current)
        return;
    guard(this, [&] { m_dataset->moveTo(row); });
}

void DbCtrlGrid::moveBy(int delta)
{
    if (!m_dataset || !m_dataset->isActive() || m_rows == 0)
        return;
    // An unknown current row counts as 0. With ten rows and three panels, PageDown from row 8
    // gives 11, clamped to 9. The check for no rows must come first, because std::clamp needs an
    // upper bound not below the lower.
    const int row = std::clamp(std::max(m_current, 0) + delta, 0, m_rows - 1);
    if (row != m_current)
        guard(this, [&] { m_dataset->moveTo(row); });
}

void DbCtrlGrid::keyPressEvent(QKeyEvent *event)
{
    // Arrow keys on the keypad carry KeypadModifier and still count as plain; combinations with
    // Shift, Ctrl or Alt are left to the base class.
    if (event->modifiers() & ~Qt::KeypadModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Up:
        moveBy(-1);
        break;
    case Qt::Key_Down:
        moveBy(1);
        break;
    case Qt::Key_PageUp:
        moveBy(-rowCount());
        break;
    case Qt::Key_PageDown:
        moveBy(rowCount());
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void DbCtrlGrid::wheelEvent(QWheelEvent *event)
{
    // The wheel works as if it were over the scroll bar: it moves the view, not the current
    // record.
    QCoreApplication::sendEvent(m_scroll, event);
}

} // namespace widgets
