#pragma once
#include <QHash>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QTableView>

#include <functional>

namespace engine {
class DataSource;
class Dataset;
class Field;
} // namespace engine

class QLabel;

namespace widgets {

class GridModel;
class SourceLink;

// A table of a data source's rows: one column per field, the dataset's current
// record as the grid's current row, editing in place through the fields.
// Only the rows on screen are read; every engine call runs inside the guard.
// While the database server is away the rows last shown stay, greyed under a
// notice, and are read again when it is back.
class DbGrid : public QTableView
{
    Q_OBJECT
public:
    enum class Option {
        Editing = 0x001,             // cells can be edited in place
        Titles = 0x002,              // column titles shown
        Indicator = 0x004,           // a column marking the current record and its state
        ColumnResize = 0x008,        // the user may resize columns
        ColLines = 0x010,
        RowLines = 0x020,
        Tabs = 0x040,                // Tab moves between cells instead of leaving the grid
        RowSelect = 0x080,           // the whole current row is selected
        AlwaysShowSelection = 0x100, // selection stays visible without focus
        ConfirmDelete = 0x200,       // Ctrl+Del asks before deleting
        CancelOnExit = 0x400,        // leaving the grid discards an untouched new record
    };
    Q_DECLARE_FLAGS(Options, Option)

    // A value that setData() takes as the key of a lookup column's chosen row.
    static constexpr int LookupKeyRole = Qt::UserRole + 1;

    explicit DbGrid(QWidget *parent = nullptr);
    ~DbGrid() override;

    void setDataSource(engine::DataSource *source);
    engine::DataSource *dataSource() const;

    // Fields shown, by name; empty shows every field in the dataset's order.
    void setColumns(const QStringList &fieldNames);
    QStringList columns() const { return m_columns; }
    // The field behind a column; nullptr outside the columns.
    engine::Field *columnField(int column) const;

    static Options defaultOptions();
    void setOptions(Options options);
    Options options() const { return m_options; }
    void setOption(Option option, bool on = true);
    bool testOption(Option option) const { return m_options.testFlag(option); }

    // A read-only grid neither edits in place nor deletes, whatever its options.
    void setReadOnly(bool readOnly);
    bool isReadOnly() const { return m_readOnly; }

    // How a window shows a cell its own way: a text in place of the field's
    // (null: the field's), and whether the cell must stand out (red, bold).
    struct CellLook
    {
        QVariant text;
        bool alert = false;
    };
    // Called for the cells painted with the dataset row, the field and its
    // value; may throw engine::Error (the cell then shows as the field gives it).
    using CellLooks = std::function<CellLook(int row, const engine::Field *field, const QVariant &value)>;
    void setCellLooks(CellLooks looks);

    // Rows moved through, paging, and the scroll bar all count dataset rows:
    // the bar's value is the dataset row at the top of the grid.
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;

protected:
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void scrollContentsBy(int dx, int dy) override;
    void updateGeometries() override;

private:
    friend class GridModel;
    friend class GridDelegate;

    void bindDataset();
    void rebuild();
    // The current row after the record moved; `reveal` scrolls it into view.
    void syncCurrent(bool reveal = true);
    void syncNow(bool reveal);
    // Rows of the viewport: wholly shown, and with a last one in part.
    int pageRows() const;
    int slotRows() const;
    // Puts dataset row `top` at the top and sets the scroll bar to match.
    void placeWindow(int top);
    // The user scrolled: the record stays, the rows shown change.
    void scrollRowsTo(int top);
    // Moves the record to a dataset row for a key; the window follows.
    QModelIndex moveRecordTo(int row, int column);
    // Rows, state mark and current row after the dataset's state changed.
    void followState();
    // The server went away or came back.
    void setAway(bool away);
    void followServer();
    // The notice's height while the server is away, else 0.
    int noticeHeight() const;
    void placeNotice();
    void applyOptions();
    void applyPalette();
    void applyWidths();
    int defaultWidth(const engine::Field *field) const;
    bool within(const QWidget *widget) const;
    void focusMoved(QWidget *old, QWidget *now);
    void deleteRecord();
    // Enters edit for the record at a cell about to be typed into.
    void beginEditing();

    GridModel *m_model;
    SourceLink *m_link;
    QPointer<engine::Dataset> m_dataset;
    QStringList m_columns;
    Options m_options;
    bool m_readOnly = false;
    CellLooks m_cellLooks;
    QHash<QString, int> m_userWidths; // by field name, kept across resets
    int m_column = 0;
    bool m_syncing = false;
    bool m_stale = false;       // rows not read while hidden; read when shown
    bool m_syncPending = false; // a current row waiting for its number
    bool m_revealPending = false;
    bool m_placing = false;     // the scroll bar set by the grid, not the user
    bool m_applyingWidths = false;
    bool m_away = false;        // the dataset's server is away
    QLabel *m_notice = nullptr; // says so over the rows' bottom
    QList<QMetaObject::Connection> m_serverLinks;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(DbGrid::Options)

} // namespace widgets
