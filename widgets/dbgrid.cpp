#include "widgets/dbgrid.h"
#include "engine/database.h"
#include "engine/dataset.h"
#include "engine/datasource.h"
#include "engine/error.h"
#include "engine/field.h"
#include "widgets/dialogs.h"
#include "widgets/guard.h"
#include "widgets/sourcelink.h"

#include <QAbstractListModel>
#include <QAbstractTableModel>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>

namespace widgets {

namespace {

constexpr int kCellPadding = 8;

bool isNumeric(const engine::Field *field)
{
    switch (field->type()) {
    case engine::FieldType::Integer:
    case engine::FieldType::SmallInt:
    case engine::FieldType::Float:
        return !field->isLookup();
    default:
        return false;
    }
}

bool canModify(const engine::Dataset *dataset)
{
    return dataset && dataset->isActive() && !dataset->readOnly();
}

// The texts of a lookup dataset's rows, read as the combo's list shows them.
class LookupList : public QAbstractListModel
{
public:
    LookupList(const engine::Field *field, QObject *parent)
        : QAbstractListModel(parent)
        , m_dataset(field->lookupDataset())
    {
        if (!m_dataset || !m_dataset->isActive())
            return;
        m_key = m_dataset->findField(field->lookupKeyFieldName());
        m_result = m_dataset->findField(field->lookupResultFieldName());
        if (!m_key || !m_result)
            return;
        try {
            m_rows = m_dataset->rowCount();
        } catch (const engine::Error &) {
            m_rows = 0;
        }
        // the rows counted may be fewer than the bound shown first
        m_dataset->countWhenIdle();
        QObject::connect(m_dataset, &engine::Dataset::rowsCounted, this, [this] {
            int rows = 0;
            try {
                rows = m_dataset->rowCount();
            } catch (const engine::Error &) {
            }
            if (rows < m_rows) {
                beginRemoveRows({}, rows, m_rows - 1);
                m_rows = rows;
                endRemoveRows();
            } else if (rows > m_rows) {
                beginInsertRows({}, m_rows, rows - 1);
                m_rows = rows;
                endInsertRows();
            }
        });
    }

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : m_rows; }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || !m_dataset || !m_dataset->isActive())
            return {};
        try {
            if (role == Qt::DisplayRole || role == Qt::EditRole)
                return m_result->shownText(m_dataset->rowValue(index.row(), m_result));
            if (role == DbGrid::LookupKeyRole)
                return m_dataset->rowValue(index.row(), m_key);
        } catch (const engine::Error &) {
        }
        return {};
    }

    // The first row whose text starts with `typed`, Latvian letters folded; -1 when none.
    int rowStartingWith(const QString &typed) const
    {
        if (typed.isEmpty() || !m_dataset || !m_dataset->isActive())
            return -1;
        try {
            return m_dataset->rowOf(m_result->name(), typed, {true, true});
        } catch (const engine::Error &) {
            return -1;
        }
    }

    int rowOfKey(const QVariant &key) const
    {
        if (key.isNull() || !m_dataset || !m_dataset->isActive())
            return -1;
        try {
            return m_dataset->rowOf(m_key->name(), key);
        } catch (const engine::Error &) {
            return -1;
        }
    }

private:
    QPointer<engine::Dataset> m_dataset;
    const engine::Field *m_key = nullptr;
    const engine::Field *m_result = nullptr;
    int m_rows = 0;
};

} // namespace

// The rows of the grid's dataset that fit on screen: model row r is the
// dataset's row top + r, so the view keeps nothing per dataset row and a
// table of any size costs the same. The row count, the current row and the
// state are kept here and changed only on the dataset's signals, so painting
// never asks the database for more than the cells it shows.
class GridModel : public QAbstractTableModel
{
public:
    explicit GridModel(DbGrid *grid)
        : QAbstractTableModel(grid)
        , m_grid(grid)
    {
    }

    void reset(engine::Dataset *dataset, const QStringList &names, int rows, engine::State state)
    {
        beginResetModel();
        m_dataset = dataset;
        m_names = names;
        m_total = rows;
        m_top = 0;
        m_rows = std::clamp(rows, 0, m_slots);
        m_state = state;
        m_current = -1;
        m_seen.clear();
        endResetModel();
        m_told = windowValues();
    }

    engine::Dataset *dataset() const { return m_dataset; }
    const QStringList &names() const { return m_names; }
    // The dataset's rows (shown or not) and the window over them.
    int total() const { return m_total; }
    int top() const { return m_top; }
    int slots() const { return m_slots; }

    void setTotal(int rows)
    {
        m_total = rows;
        if (m_current >= m_total)
            m_current = -1;
        fitWindow();
    }

    void setWindow(int top, int slots)
    {
        const bool moved = std::max(top, 0) != m_top;
        m_top = std::max(top, 0);
        m_slots = std::max(slots, 1);
        if (moved && !m_grid->m_away)
            m_seen.removeIf([this](QHash<int, QVariantList>::iterator row) {
                return row.key() < m_top || row.key() >= m_top + m_slots;
            });
        fitWindow();
        if (moved)
            allChanged(); // every row shown now stands for another dataset row
    }

    void setState(engine::State state)
    {
        m_state = state;
        markRow(m_current);
    }

    engine::State state() const { return m_state; }
    // The current record's row in the dataset, -1 when none.
    int currentRow() const { return m_current; }

    void setCurrentRow(int row)
    {
        if (row == m_current)
            return;
        const int old = m_current;
        m_current = row;
        markRow(old);
        markRow(row);
    }

    void rowChanged()
    {
        m_told.reset();
        const int row = m_current - m_top;
        if (row >= 0 && row < m_rows && !m_names.isEmpty())
            Q_EMIT dataChanged(index(row, 0), index(row, int(m_names.size()) - 1));
    }

    void allChanged()
    {
        m_told = windowValues();
        if (m_rows > 0 && !m_names.isEmpty())
            Q_EMIT dataChanged(index(0, 0), index(m_rows - 1, int(m_names.size()) - 1));
        if (m_rows > 0)
            markRows(0, m_rows - 1);
    }

    // The rows in the window were read again: only those whose values differ
    // from what the view was last told are painted again (a loan changes one
    // book of the list).
    void valuesChanged()
    {
        std::optional<QList<QVariantList>> now = windowValues();
        if (!now || !m_told || m_names.isEmpty()) {
            allChanged();
            return;
        }
        for (int row = 0; row < m_rows; ++row)
            if (row >= m_told->size() || m_told->at(row) != now->at(row))
                // cell by cell: the view repaints a range wider than one cell whole
                for (int column = 0; column < m_names.size(); ++column)
                    Q_EMIT dataChanged(index(row, column), index(row, column));
        m_told = std::move(now);
    }

    // Found by name each time: a dataset without declared fields makes new ones
    // when it opens, and an open that fails leaves no signal to follow.
    engine::Field *field(int column) const
    {
        return m_dataset && column >= 0 && column < m_names.size() ? m_dataset->findField(m_names[column]) : nullptr;
    }

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : m_rows; }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_names.size()); }

    QVariant data(const QModelIndex &index, int role) const override
    {
        const engine::Field *f = field(index.column());
        if (!f || !m_dataset || !m_dataset->isActive())
            return {};
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(Qt::AlignVCenter | (isNumeric(f) ? Qt::AlignRight : Qt::AlignLeft));
        if (m_grid->m_away)
            return kept(index, role);
        const bool text = role == Qt::DisplayRole || role == Qt::EditRole;
        const bool alert = role == Qt::ForegroundRole || role == Qt::FontRole;
        if (!text && !(alert && m_grid->m_cellLooks))
            return {};
        QVariant value;
        try {
            value = m_dataset->rowValue(m_top + index.row(), f);
        } catch (const engine::Error &) {
            return {}; // painting cannot show a box; the next action reports the fault
        }
        DbGrid::CellLook look;
        if (m_grid->m_cellLooks) {
            try {
                look = m_grid->m_cellLooks(m_top + index.row(), f, value);
            } catch (const engine::Error &) {
            }
        }
        if (role == Qt::ForegroundRole)
            return look.alert ? QVariant(QColor(Qt::red)) : QVariant();
        if (role == Qt::FontRole) {
            if (!look.alert)
                return {};
            QFont bold = m_grid->font();
            bold.setBold(true);
            return bold;
        }
        const QVariant shown = look.text.isValid() ? look.text : f->shownText(value);
        if (role == Qt::DisplayRole)
            remember(m_top + index.row(), index.column(), shown);
        return shown;
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal) {
            const engine::Field *f = field(section);
            if (!f)
                return {};
            if (role == Qt::DisplayRole)
                return f->displayLabel();
            if (role == Qt::TextAlignmentRole)
                return QVariant::fromValue(Qt::AlignVCenter | Qt::AlignLeft);
            return {};
        }
        if (role == Qt::TextAlignmentRole)
            return Qt::AlignCenter;
        if (role != Qt::DisplayRole)
            return {};
        if (m_top + section != m_current)
            return QString();
        switch (m_state) {
        case engine::State::Edit:
            return QStringLiteral("✎");
        case engine::State::Insert:
            return QStringLiteral("*");
        default:
            return QStringLiteral("▶");
        }
    }

    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        Qt::ItemFlags out = QAbstractTableModel::flags(index);
        const engine::Field *f = field(index.column());
        if (!f || !m_grid->testOption(DbGrid::Option::Editing) || m_grid->testOption(DbGrid::Option::RowSelect)
            || m_grid->isReadOnly() || !canModify(m_dataset))
            return out;
        if (f->isLookup() && !(f->lookupDataset() && m_dataset->findField(f->keyFieldName())))
            return out;
        // a stored record's code is named by its loans and labels: only a new one's is typed
        if (f->fixedOnceStored() && !(m_state == engine::State::Insert && m_top + index.row() == m_current))
            return out;
        return out | Qt::ItemIsEditable;
    }

    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        engine::Field *f = field(index.column());
        if (!f || !m_dataset || (role != Qt::EditRole && role != DbGrid::LookupKeyRole))
            return false;
        const bool ok = guard(m_grid, [&] {
            // the edited row is the current record; moving may store another first
            const int row = m_top + index.row();
            if (m_dataset->recNo() != row)
                m_dataset->moveTo(row);
            if (m_dataset->recNo() != row)
                return;
            if (role == DbGrid::LookupKeyRole) {
                engine::Field *key = m_dataset->fieldByName(f->keyFieldName());
                if (key->value() != value)
                    key->setValue(value);
                return;
            }
            // closing an untouched editor must not start editing the record
            if (value.toString() != f->asString())
                f->setValue(value);
        });
        if (!ok) {
            m_told.reset();
            Q_EMIT dataChanged(index, index);
        }
        return ok;
    }

private:
    // While the server is away: the cell as last shown, greyed as not current.
    QVariant kept(const QModelIndex &index, int role) const
    {
        if (role == Qt::ForegroundRole)
            return m_grid->palette().color(QPalette::Disabled, QPalette::Text);
        if (role != Qt::DisplayRole && role != Qt::EditRole)
            return {};
        return m_seen.value(m_top + index.row()).value(index.column());
    }

    void remember(int row, int column, const QVariant &shown) const
    {
        QVariantList &cells = m_seen[row];
        if (cells.size() != m_names.size())
            cells.resize(m_names.size());
        cells[column] = shown;
    }

    // Every field of the window's rows, as a cell's looks may read any; none
    // when a row cannot be read, or while the grid is hidden: its rows are
    // read when someone can see them.
    std::optional<QList<QVariantList>> windowValues() const
    {
        if (!m_grid->isVisible() || m_grid->m_away)
            return std::nullopt;
        QList<QVariantList> values;
        try {
            for (int row = 0; m_dataset && m_dataset->isActive() && row < m_rows; ++row) {
                QVariantList fields;
                for (const engine::Field *f : m_dataset->fields())
                    fields << m_dataset->rowValue(m_top + row, f);
                values << fields;
            }
        } catch (const engine::Error &) {
            return std::nullopt;
        }
        return values;
    }

    void markRow(int row)
    {
        row -= m_top;
        if (row >= 0 && row < m_rows)
            markRows(row, row);
    }

    // Straight to the row header: the model's signal would have the view lay
    // out and paint every row again for a mark that moved.
    void markRows(int first, int last) { m_grid->verticalHeader()->headerDataChanged(Qt::Vertical, first, last); }

    // Rows in the window after the total, the top or the slots changed.
    void fitWindow()
    {
        const int rows = std::clamp(m_total - m_top, 0, m_slots);
        if (rows > m_rows) {
            beginInsertRows({}, m_rows, rows - 1);
            m_rows = rows;
            endInsertRows();
            m_told = windowValues(); // the view lays out and paints every row again
        } else if (rows < m_rows) {
            beginRemoveRows({}, rows, m_rows - 1);
            m_rows = rows;
            endRemoveRows();
        }
    }

    DbGrid *m_grid;
    QPointer<engine::Dataset> m_dataset;
    QStringList m_names;
    int m_total = 0; // rows of the dataset
    int m_top = 0;   // dataset row of model row 0
    int m_slots = 1; // rows the viewport has room for, the last perhaps in part
    int m_rows = 0;  // rows of the model: the window
    int m_current = -1;
    engine::State m_state = engine::State::Inactive;
    // the window's rows' values as the view was last told them
    std::optional<QList<QVariantList>> m_told;
    // the texts last shown, by dataset row: shown again while the server is away
    mutable QHash<int, QVariantList> m_seen;
};

namespace {

// Set on a lookup editor once the user typed into it.
constexpr char kTypedProperty[] = "typedByUser";

// Completes what is typed into a lookup editor to the first entry starting
// with it, the rest selected so that typing on replaces it; a text that
// starts no entry stays as typed and is shown as not accepted.
void completeLookup(QComboBox *combo, const LookupList *list, const QString &typed)
{
    QLineEdit *line = combo->lineEdit();
    const int row = list->rowStartingWith(typed);
    {
        const QSignalBlocker quiet(combo);
        combo->setCurrentIndex(row); // an editable box shows the entry's text, or none
    }
    if (row >= 0) {
        const qsizetype shown = line->text().size();
        line->setSelection(int(shown), int(typed.size() - shown));
    } else {
        line->setText(typed);
    }
    QPalette p = combo->palette();
    if (row < 0 && !typed.isEmpty())
        p.setColor(QPalette::Text, Qt::red);
    line->setPalette(p);
    line->setToolTip(row < 0 && !typed.isEmpty() ? QStringLiteral("Sarakstā nav ieraksta, kas sākas ar «%1».").arg(typed)
                                                 : QString());
}

} // namespace

// Editors for the cells (a line limited to the field's size, or the lookup
// list) and the grid lines the options ask for.
class GridDelegate : public QStyledItemDelegate
{
public:
    explicit GridDelegate(DbGrid *grid)
        : QStyledItemDelegate(grid)
        , m_grid(grid)
    {
    }

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        const engine::Field *f = m_grid->columnField(index.column());
        if (!f)
            return nullptr;
        auto *self = const_cast<GridDelegate *>(this);
        if (f->isLookup()) {
            auto *combo = new QComboBox(parent);
            combo->setObjectName(QStringLiteral("lookupEditor"));
            combo->setFrame(false);
            // the list may be long: size the box without measuring every entry
            combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
            auto *list = new LookupList(f, combo);
            combo->setModel(list);
            // typed text is completed by a search in the database, not by reading the whole list
            combo->setEditable(true);
            combo->setInsertPolicy(QComboBox::NoInsert);
            combo->setCompleter(nullptr);
            if (auto *view = qobject_cast<QListView *>(combo->view()))
                view->setUniformItemSizes(true);
            connect(combo, &QComboBox::activated, self, [self, combo] {
                combo->setProperty(kTypedProperty, false);
                Q_EMIT self->commitData(combo);
                Q_EMIT self->closeEditor(combo);
            });
            DbGrid *grid = m_grid;
            connect(combo->lineEdit(), &QLineEdit::textEdited, combo, [grid, combo, list](const QString &typed) {
                grid->beginEditing();
                combo->setProperty(kTypedProperty, true);
                completeLookup(combo, list, typed);
            });
            return combo;
        }
        auto *line = new QLineEdit(parent);
        line->setObjectName(QStringLiteral("cellEditor"));
        line->setFrame(false);
        if (f->type() == engine::FieldType::String && f->size() > 0)
            line->setMaxLength(f->size());
        DbGrid *grid = m_grid;
        connect(line, &QLineEdit::textEdited, grid, [grid] { grid->beginEditing(); });
        return line;
    }

    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        if (auto *combo = qobject_cast<QComboBox *>(editor)) {
            const engine::Field *f = m_grid->columnField(index.column());
            const auto *list = static_cast<const LookupList *>(combo->model());
            QVariant key;
            if (f && m_grid->m_dataset) {
                try {
                    if (const engine::Field *k = m_grid->m_dataset->findField(f->keyFieldName()))
                        key = k->value();
                } catch (const engine::Error &) {
                }
            }
            const int row = list->rowOfKey(key);
            combo->setPlaceholderText(index.data().toString());
            combo->setCurrentIndex(row);
            combo->lineEdit()->selectAll(); // a key that opens the editor replaces the text, as in a text cell
            return;
        }
        QStyledItemDelegate::setEditorData(editor, index);
    }

    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override
    {
        if (auto *combo = qobject_cast<QComboBox *>(editor)) {
            if (combo->currentIndex() >= 0) {
                model->setData(index, combo->currentData(DbGrid::LookupKeyRole), DbGrid::LookupKeyRole);
                return;
            }
            if (!combo->property(kTypedProperty).toBool())
                return;
            const QString typed = combo->currentText();
            if (typed.isEmpty()) {
                model->setData(index, QVariant(), DbGrid::LookupKeyRole); // the user emptied the cell
                return;
            }
            // a text naming nothing: the record stays the user's (never discarded as
            // untouched) and the engine says what is wrong
            const engine::Field *f = m_grid->columnField(index.column());
            guard(m_grid, [&] {
                if (f && m_grid->m_dataset) {
                    engine::Field *key = m_grid->m_dataset->fieldByName(f->keyFieldName());
                    key->setValue(key->value());
                }
            });
            model->setData(index, typed, Qt::EditRole);
            return;
        }
        QStyledItemDelegate::setModelData(editor, model, index);
    }

    bool eventFilter(QObject *object, QEvent *event) override
    {
        // Right at the end of a cell's text, or Left at its start, goes on to the next cell
        auto *line = qobject_cast<QLineEdit *>(object);
        if (line && event->type() == QEvent::KeyPress && line->objectName() == u"cellEditor") {
            const auto *key = static_cast<QKeyEvent *>(event);
            int step = 0;
            if (key->modifiers() == Qt::NoModifier && !line->hasSelectedText()) {
                if (key->key() == Qt::Key_Right && line->cursorPosition() == line->text().size())
                    step = 1;
                else if (key->key() == Qt::Key_Left && line->cursorPosition() == 0)
                    step = -1;
            }
            if (step) {
                const QModelIndex cell = m_grid->currentIndex();
                const QModelIndex next = cell.siblingAtColumn(cell.column() + step);
                if (next.isValid()) {
                    Q_EMIT commitData(line);
                    Q_EMIT closeEditor(line, QAbstractItemDelegate::NoHint);
                    m_grid->setCurrentIndex(next);
                    return true;
                }
            }
        }
        return QStyledItemDelegate::eventFilter(object, event);
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::paint(painter, option, index);
        const bool cols = m_grid->testOption(DbGrid::Option::ColLines);
        const bool rows = m_grid->testOption(DbGrid::Option::RowLines);
        if (!cols && !rows)
            return;
        const int rgb = m_grid->style()->styleHint(QStyle::SH_Table_GridLineColor, &option, m_grid);
        painter->save();
        painter->setPen(QColor::fromRgba(static_cast<QRgb>(rgb)));
        const QRect r = option.rect;
        if (cols)
            painter->drawLine(r.topRight(), r.bottomRight());
        if (rows)
            painter->drawLine(r.bottomLeft(), r.bottomRight());
        painter->restore();
    }

private:
    DbGrid *m_grid;
};

// ---------------------------------------------------------------- DbGrid

DbGrid::DbGrid(QWidget *parent)
    : QTableView(parent)
    , m_model(new GridModel(this))
    , m_link(new SourceLink(this))
    , m_options(defaultOptions())
{
    setModel(m_model);
    setItemDelegate(new GridDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setShowGrid(false); // the delegate draws the lines the options ask for
    setWordWrap(false);

    QHeaderView *rows = verticalHeader();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setMinimumSectionSize(1);
    rows->setDefaultSectionSize(fontMetrics().height() + 4);
    rows->setHighlightSections(false);
    int mark = 0;
    for (const QString &glyph : {QStringLiteral("▶"), QStringLiteral("✎"), QStringLiteral("*")})
        mark = std::max(mark, rows->fontMetrics().horizontalAdvance(glyph));
    rows->setFixedWidth(mark + kCellPadding + 4);

    horizontalHeader()->setHighlightSections(false);
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int column, int, int size) {
        if (m_applyingWidths)
            return;
        if (const engine::Field *f = columnField(column))
            m_userWidths.insert(f->name().toLower(), size);
    });
    connect(qApp, &QApplication::focusChanged, this, &DbGrid::focusMoved);

    // a dataset gone leaves an empty grid
    connect(m_link, &SourceLink::datasetChanged, this, &DbGrid::bindDataset);
    using engine::DatasetLink;
    const DatasetLink *followed = m_link->datasetSignals();
    connect(followed, &DatasetLink::dataReset, this, &DbGrid::rebuild);
    connect(followed, &DatasetLink::fieldsReordered, this, &DbGrid::rebuild);
    connect(followed, &DatasetLink::recordMoved, this, [this] { syncCurrent(); });
    connect(followed, &DatasetLink::fieldChanged, this, [this] { m_model->rowChanged(); });
    connect(followed, &DatasetLink::lookupsChanged, this, [this] { m_model->allChanged(); });
    connect(followed, &DatasetLink::stateChanged, this, [this] {
        const engine::State state = m_dataset->state();
        if (state == engine::State::Inactive || m_model->state() == engine::State::Inactive) {
            rebuild(); // opened or closed: the fields may be new ones
            return;
        }
        if (m_stale)
            return; // read again when shown
        followState();
    });
    connect(followed, &DatasetLink::rowsCounted, this, [this] {
        // the count may move the scroll bar's end, never the rows in view
        if (m_stale || !m_dataset || m_away)
            return;
        guard(this, [&] { m_model->setTotal(m_dataset->rowCount()); });
        placeWindow(m_model->top());
        syncCurrent(false);
    });
    m_notice = new QLabel(QStringLiteral("Savienojums ar serveri pārtraukts — rādīti pēdējie nolasītie dati"), this);
    m_notice->setObjectName(QStringLiteral("serverAwayNotice"));
    m_notice->setWordWrap(true);
    m_notice->setMargin(2);
    m_notice->setAutoFillBackground(true);
    m_notice->setForegroundRole(QPalette::ToolTipText);
    m_notice->setBackgroundRole(QPalette::ToolTipBase);
    m_notice->hide();

    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int top) {
        if (!m_placing)
            scrollRowsTo(top);
    });
    applyOptions();
}

DbGrid::~DbGrid() = default;

DbGrid::Options DbGrid::defaultOptions()
{
    return Option::Editing | Option::Titles | Option::Indicator | Option::ColumnResize | Option::ColLines
           | Option::RowLines | Option::Tabs | Option::ConfirmDelete | Option::CancelOnExit;
}

void DbGrid::setDataSource(engine::DataSource *source)
{
    m_link->setDataSource(source);
}

engine::DataSource *DbGrid::dataSource() const
{
    return m_link->dataSource();
}

void DbGrid::bindDataset()
{
    engine::Dataset *dataset = m_link->dataset();
    if (dataset != m_dataset) {
        m_dataset = dataset;
        m_userWidths.clear();
        for (const QMetaObject::Connection &c : std::as_const(m_serverLinks))
            disconnect(c);
        m_serverLinks.clear();
        m_away = false;
        if (engine::Database *db = dataset ? dataset->database() : nullptr) {
            m_serverLinks << connect(db, &engine::Database::serverLost, this, [this] { setAway(true); })
                          << connect(db, &engine::Database::reconnected, this, [this] { setAway(false); });
            m_away = db->serverAway();
        }
        followServer();
    }
    rebuild();
}

void DbGrid::setAway(bool away)
{
    // at once for the cells (this may come while they are painted), on the
    // next turn for the layout
    m_away = away;
    QTimer::singleShot(0, this, &DbGrid::followServer);
}

void DbGrid::followServer()
{
    if (m_notice->isHidden() != m_away)
        return;
    m_notice->setVisible(m_away);
    placeNotice();
    if (!m_away)
        rebuild();
    placeWindow(m_model->top()); // the rows under the notice give way, or come back
    viewport()->update();        // greyed, or no longer: the same values look different
}

int DbGrid::noticeHeight() const
{
    return m_away ? m_notice->heightForWidth(viewport()->width()) : 0;
}

void DbGrid::placeNotice()
{
    if (!m_notice || m_notice->isHidden())
        return;
    const QRect area = viewport()->geometry();
    const int height = std::min(noticeHeight(), area.height());
    m_notice->setGeometry(area.left(), area.bottom() + 1 - height, area.width(), height);
    m_notice->raise();
}

void DbGrid::followState()
{
    if (m_stale || !m_dataset)
        return;
    if (m_away) {
        // nothing is counted while the server is away: the rows stay as shown
        m_model->setState(m_dataset->state());
        return;
    }
    const engine::State state = m_dataset->state();
    // a record being inserted is one row more at the end; the view's own move
    // off a removed row is not the user's
    {
        QScopedValueRollback<bool> syncing(m_syncing, true);
        guard(this, [&] { m_model->setTotal(m_dataset->rowCount()); });
        placeWindow(m_model->top());
    }
    if (isVisible())
        m_dataset->countWhenIdle();
    m_model->setState(state);
    syncCurrent();
}

void DbGrid::setColumns(const QStringList &fieldNames)
{
    m_columns = fieldNames;
    rebuild();
}

engine::Field *DbGrid::columnField(int column) const
{
    return m_model->field(column);
}

void DbGrid::rebuild()
{
    // the rows last read stay shown while the server is away; read again when it is back
    if (m_away && m_dataset && m_dataset->isActive() && m_model->dataset() == m_dataset
        && m_model->state() != engine::State::Inactive) {
        viewport()->update();
        return;
    }
    QStringList names;
    int rows = 0;
    engine::State state = engine::State::Inactive;
    if (m_dataset) {
        state = m_dataset->state();
        if (m_columns.isEmpty()) {
            for (const engine::Field *f : m_dataset->fields())
                names << f->name();
        } else {
            for (const QString &name : std::as_const(m_columns))
                if (m_dataset->findField(name))
                    names << name;
        }
        // a large table waits until someone can see the grid to be counted
        m_stale = state != engine::State::Inactive && !isVisible() && !m_dataset->rowCountCheap();
        if (state != engine::State::Inactive && !m_stale)
            guard(this, [&] { rows = m_dataset->rowCount(); });
        if (isVisible())
            m_dataset->countWhenIdle();
    } else {
        m_stale = false;
    }
    // rows read again keep the place they were scrolled to
    const bool again = m_dataset && m_model->dataset() == m_dataset && m_model->state() != engine::State::Inactive
                       && state != engine::State::Inactive;
    const int top = again ? m_model->top() : 0;
    if (again && names == m_model->names() && this->state() != QAbstractItemView::EditingState) {
        // the same columns over rows read again: only their number and texts
        // change, and the header, widths and selection stay as they are
        QScopedValueRollback<bool> syncing(m_syncing, true);
        m_model->setTotal(rows);
        m_model->setState(state);
        placeWindow(top);
        m_model->valuesChanged();
    } else {
        const int current = again ? m_model->currentRow() : -1;
        {
            QScopedValueRollback<bool> keep(m_applyingWidths, true);
            QScopedValueRollback<bool> syncing(m_syncing, true);
            m_model->reset(m_dataset, names, rows, state);
            m_model->setCurrentRow(current);
            placeWindow(top);
        }
        applyWidths();
    }
    syncCurrent();
}

void DbGrid::syncCurrent(bool reveal)
{
    if (m_stale)
        return;
    // A record found by Locate has no row number until the rows before it are
    // counted; that waits for the next turn of the event loop, by when a filter
    // set right after the Locate has often made the count unnecessary.
    if (m_dataset && m_dataset->isActive() && !m_dataset->recNoKnown()) {
        m_revealPending = m_revealPending || reveal;
        if (!m_syncPending) {
            m_syncPending = true;
            QTimer::singleShot(0, this, [this] {
                m_syncPending = false;
                syncNow(std::exchange(m_revealPending, false));
            });
        }
        return;
    }
    syncNow(reveal);
}

void DbGrid::showEvent(QShowEvent *event)
{
    QTableView::showEvent(event);
    if (m_stale)
        rebuild();
    else if (m_dataset)
        m_dataset->countWhenIdle();
}

void DbGrid::syncNow(bool reveal)
{
    if (m_stale)
        return;
    int row = -1;
    if (m_dataset && m_dataset->isActive())
        guard(this, [&] { row = m_dataset->recNo(); });
    if (row >= m_model->total())
        row = -1;
    // a record read again where it was leaves the rows the user scrolled to
    const bool moved = row != m_model->currentRow();
    m_model->setCurrentRow(row);
    if (reveal && moved && row >= 0) {
        const int top = m_model->top();
        const int page = pageRows();
        if (row < top)
            placeWindow(row);
        else if (row >= top + page)
            placeWindow(row - page + 1);
    }

    QScopedValueRollback<bool> syncing(m_syncing, true);
    row -= m_model->top();
    if (row < 0 || row >= m_model->rowCount() || m_model->columnCount() == 0) {
        // the record is scrolled out of view (or there is none): no cell is current
        selectionModel()->clear();
        return;
    }
    // a reset forgets the current index; the column the user was in stays
    const int column = std::clamp(currentIndex().isValid() ? currentIndex().column() : m_column, 0, m_model->columnCount() - 1);
    const QModelIndex target = m_model->index(row, column);
    QItemSelectionModel::SelectionFlags command = QItemSelectionModel::ClearAndSelect;
    if (testOption(Option::RowSelect))
        command |= QItemSelectionModel::Rows;
    selectionModel()->setCurrentIndex(target, command);
    scrollTo(target);
}

void DbGrid::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QTableView::currentChanged(current, previous);
    if (current.isValid())
        m_column = current.column();
    if (m_syncing || !current.isValid() || !m_dataset)
        return;
    const int row = m_model->top() + current.row();
    if (row == m_model->currentRow())
        return;
    guard(this, [&] {
        if (m_dataset->isActive())
            m_dataset->moveTo(row);
    });
    // when the dataset stayed (storing the edited record failed), so does the view
    syncCurrent();
}

// ---------------------------------------------------------------- the window

int DbGrid::pageRows() const
{
    return std::max(1, (viewport()->height() - noticeHeight()) / std::max(1, verticalHeader()->defaultSectionSize()));
}

int DbGrid::slotRows() const
{
    const int height = std::max(1, verticalHeader()->defaultSectionSize());
    return std::max(1, (viewport()->height() - noticeHeight() + height - 1) / height);
}

void DbGrid::placeWindow(int top)
{
    const int total = m_model->total();
    const int page = pageRows();
    const int last = std::max(0, total - page);
    top = std::clamp(top, 0, last);
    if (top != m_model->top() || slotRows() != m_model->slots()) {
        // an editor belongs to the row under it: the value typed is kept, the editor goes
        if (state() == QAbstractItemView::EditingState) {
            if (QWidget *editor = indexWidget(currentIndex())) {
                Q_EMIT itemDelegate()->commitData(editor);
                Q_EMIT itemDelegate()->closeEditor(editor, QAbstractItemDelegate::NoHint);
            }
        }
        QScopedValueRollback<bool> syncing(m_syncing, true);
        m_model->setWindow(top, slotRows());
    }
    QScopedValueRollback<bool> placing(m_placing, true);
    QScrollBar *bar = verticalScrollBar();
    // the bar is shown by the dataset's rows, not by the window's
    const Qt::ScrollBarPolicy bars = last > 0 ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
    if (verticalScrollBarPolicy() != bars)
        setVerticalScrollBarPolicy(bars); // even the same policy lays the scroll area out and repaints it
    bar->setRange(0, last);
    bar->setPageStep(page);
    bar->setSingleStep(1);
    bar->setValue(top);
    // the view itself never scrolls its rows: the table view, judging by the
    // window's rows alone, would show the last of them whole and cut the first
    if (verticalHeader()->offset() != 0) {
        verticalHeader()->setOffset(0);
        viewport()->update();
    }
}

void DbGrid::scrollRowsTo(int top)
{
    // rows not read before the server went away cannot be shown: the bar stays
    if (m_away)
        top = m_model->top();
    placeWindow(top);
    syncNow(false);
}

void DbGrid::scrollContentsBy(int dx, int dy)
{
    Q_UNUSED(dy); // rows are never scrolled by pixels: the window changes its rows instead
    QTableView::scrollContentsBy(dx, 0);
}

void DbGrid::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    // columns scroll as usual; rows only through placeWindow()
    const int top = m_model->top();
    QScopedValueRollback<bool> placing(m_placing, true);
    QTableView::scrollTo(index, hint);
    verticalScrollBar()->setValue(top);
}

void DbGrid::updateGeometries()
{
    {
        QScopedValueRollback<bool> placing(m_placing, true);
        QTableView::updateGeometries();
    }
    placeNotice();
    placeWindow(m_model->top());
}

QModelIndex DbGrid::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    const QModelIndex current = currentIndex();
    if (!m_dataset || !m_dataset->isActive() || m_model->columnCount() == 0)
        return QTableView::moveCursor(action, modifiers);
    const int column = current.isValid() ? current.column() : std::clamp(m_column, 0, m_model->columnCount() - 1);
    const int row = m_model->currentRow();
    const int page = pageRows();
    switch (action) {
    case MoveUp:
        return moveRecordTo(row - 1, column);
    case MoveDown:
        return moveRecordTo(row + 1, column);
    case MovePageUp:
        return moveRecordTo(row - page, column);
    case MovePageDown:
        return moveRecordTo(row + page, column);
    case MoveHome:
    case MoveEnd:
        if (modifiers & Qt::ControlModifier)
            return moveRecordTo(action == MoveHome ? 0 : std::numeric_limits<int>::max(), column);
        break;
    case MoveNext:
    case MovePrevious: {
        // past the row's last cell is the next record's first, not the window's
        const QModelIndex next = QTableView::moveCursor(action, modifiers);
        if (!current.isValid() || !next.isValid() || next.row() == current.row())
            return next;
        return moveRecordTo(row + (action == MoveNext ? 1 : -1), next.column());
    }
    default:
        break;
    }
    return QTableView::moveCursor(action, modifiers);
}

QModelIndex DbGrid::moveRecordTo(int row, int column)
{
    const int total = m_model->total();
    const int from = m_model->currentRow();
    row = std::clamp(row, 0, std::max(total - 1, 0));
    if (total == 0 || row == from)
        return currentIndex();
    m_column = column;
    guard(this, [&] {
        if (row == 0)
            m_dataset->first();
        else if (row == total - 1)
            m_dataset->last(); // the count may still be an upper bound
        else
            m_dataset->moveTo(row);
    });
    syncNow(true);
    return currentIndex();
}

void DbGrid::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::ControlModifier) {
        deleteRecord();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape && m_dataset
        && (m_dataset->state() == engine::State::Edit || m_dataset->state() == engine::State::Insert)) {
        guard(this, [&] { m_dataset->cancel(); });
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        // the record moved even when the cell under the cursor is the same one
        if (m_dataset && event->modifiers() == Qt::NoModifier)
            event->accept();
        break;
    default:
        break;
    }
}

void DbGrid::closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint)
{
    // without Tabs, Tab in an editor leaves the grid as it would from a cell
    int leave = 0;
    if (!testOption(Option::Tabs) && (hint == QAbstractItemDelegate::EditNextItem || hint == QAbstractItemDelegate::EditPreviousItem)) {
        leave = hint == QAbstractItemDelegate::EditNextItem ? 1 : -1;
        hint = QAbstractItemDelegate::NoHint;
    }
    QTableView::closeEditor(editor, hint);
    if (hint == QAbstractItemDelegate::RevertModelCache && m_dataset) {
        // Escape reverts the cell; a record nobody changed goes back to browse too
        guard(this, [&] {
            const engine::State state = m_dataset->state();
            if ((state == engine::State::Edit || state == engine::State::Insert) && !m_dataset->modified())
                m_dataset->cancel();
        });
    }
    if (leave)
        focusNextPrevChild(leave > 0);
}

void DbGrid::beginEditing()
{
    if (m_readOnly)
        return;
    guard(this, [&] {
        if (m_dataset && m_dataset->state() == engine::State::Browse)
            m_dataset->edit();
    });
}

void DbGrid::deleteRecord()
{
    if (m_readOnly || !m_dataset || !m_dataset->isActive())
        return;
    guard(this, [&] {
        if (m_dataset->isEmpty())
            return;
        if (testOption(Option::ConfirmDelete) && dialogs().confirm(this, QStringLiteral("Dzēst ierakstu?")) != Answer::Yes)
            return;
        m_dataset->remove();
    });
}

bool DbGrid::within(const QWidget *widget) const
{
    // parentWidget() crosses into popups and boxes the grid opened
    for (; widget; widget = widget->parentWidget())
        if (widget == this)
            return true;
    return false;
}

void DbGrid::focusMoved(QWidget *old, QWidget *now)
{
    // a window losing activation is no exit: focus must land on another control
    // of the grid's own window (a question box asking about the record is none)
    if (!testOption(Option::CancelOnExit) || !m_dataset || !now || !within(old) || within(now)
        || now->window() != window())
        return;
    guard(this, [&] {
        if (m_dataset->state() == engine::State::Insert && !m_dataset->modified())
            m_dataset->cancel();
    });
}

// ---------------------------------------------------------------- options

void DbGrid::setOptions(Options options)
{
    m_options = options;
    applyOptions();
}

void DbGrid::setOption(Option option, bool on)
{
    m_options.setFlag(option, on);
    applyOptions();
}

void DbGrid::setReadOnly(bool readOnly)
{
    m_readOnly = readOnly;
    applyOptions();
}

void DbGrid::setCellLooks(CellLooks looks)
{
    m_cellLooks = std::move(looks);
    viewport()->update();
}

void DbGrid::applyOptions()
{
    const bool editing = testOption(Option::Editing) && !testOption(Option::RowSelect) && !m_readOnly;
    setEditTriggers(editing ? QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                                  | QAbstractItemView::AnyKeyPressed
                            : QAbstractItemView::NoEditTriggers);
    horizontalHeader()->setVisible(testOption(Option::Titles));
    verticalHeader()->setVisible(testOption(Option::Indicator));
    horizontalHeader()->setSectionResizeMode(testOption(Option::ColumnResize) ? QHeaderView::Interactive : QHeaderView::Fixed);
    setTabKeyNavigation(testOption(Option::Tabs));
    setSelectionBehavior(testOption(Option::RowSelect) ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
    applyPalette();
    applyWidths();
    syncCurrent();
    viewport()->update();
}

void DbGrid::applyPalette()
{
    QPalette p = palette();
    if (testOption(Option::AlwaysShowSelection)) {
        p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Active, QPalette::Highlight));
        p.setColor(QPalette::Inactive, QPalette::HighlightedText, p.color(QPalette::Active, QPalette::HighlightedText));
    } else {
        p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Inactive, QPalette::Base));
        p.setColor(QPalette::Inactive, QPalette::HighlightedText, p.color(QPalette::Inactive, QPalette::Text));
    }
    setPalette(p);
}

int DbGrid::defaultWidth(const engine::Field *field) const
{
    int width = fontMetrics().averageCharWidth() * field->displayWidth() + kCellPadding;
    if (testOption(Option::Titles))
        width = std::max(width, horizontalHeader()->fontMetrics().horizontalAdvance(field->displayLabel()) + kCellPadding);
    return width;
}

void DbGrid::applyWidths()
{
    QScopedValueRollback<bool> keep(m_applyingWidths, true);
    for (int column = 0; column < m_model->columnCount(); ++column) {
        if (const engine::Field *f = m_model->field(column))
            setColumnWidth(column, m_userWidths.value(f->name().toLower(), defaultWidth(f)));
    }
}

} // namespace widgets
