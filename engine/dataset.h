#pragma once
#include "engine/changefollower.h"
#include "engine/changedrows.h"
#include "engine/field.h"
#include "engine/filter.h"
#include "engine/lookupcache.h"
#include "engine/rowcounting.h"
#include "engine/rowwindow.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace engine {

class Database;
class DataSource;
class Error;
class RowWriter;

enum class State { Inactive, Browse, Edit, Insert };

// A navigational cursor over rows of the database: a current record, a state,
// fields, a filter, Locate and lookups.
//
// Rows are read from the database a chunk at a time and only when asked for;
// counting, locating and filtering run in the database. A dataset never holds
// more than a bounded number of rows, whatever the size of the table.
//
// Filter syntax (setFilter): conditions on the dataset's fields,
//     field op value            op: = <> != < > <= >=
//     field IS [NOT] NULL
// joined with AND, OR, NOT and parentheses. A field is a name (any case) or a
// [bracketed name]. A value is a quoted text 'O''Brien' (an apostrophe inside
// is doubled), a whole number, TRUE or FALSE; it is converted to the field's
// type and travels to the database as a bound parameter, so the text of a
// value can never add a condition. Texts compare alike on every back end: `=`
// and `<>` without regard to case (Latvian capitals too), the others in
// Latvian alphabetical order (dialect::orderKeyText). Anything else in a
// filter text is an error.
class Dataset : public QObject
{
    Q_OBJECT
public:
    ~Dataset() override;

    Database *database() const { return m_db; }

    // --- fields ---------------------------------------------------------
    // Declares a field; a dataset without declarations takes every column.
    Field &addField(const QString &name, FieldType type, int size = 0);
    // A field showing `resultField` of the `lookupDataset` row whose
    // `lookupKeyField` equals this dataset's `keyField`, cut to `size`.
    Field &addLookupField(const QString &name, int size, const QString &keyField, Dataset *lookupDataset,
                          const QString &lookupKeyField, const QString &resultField);
    int fieldCount() const { return int(m_fields.size()); }
    const QList<Field *> &fields() const { return m_fieldOrder; }
    // Throws Error for a position outside the list.
    Field *field(int index) const;
    // Names compare without regard to case; throws Error naming the missing field.
    Field *fieldByName(const QString &name) const;
    Field *findField(const QString &name) const;
    // Moves a field in the list; the others keep their order behind it.
    void moveField(Field *field, int index);

    // --- life -----------------------------------------------------------
    // Throws Error when the table, a column or the query fails.
    void open();
    void close();
    bool isActive() const { return m_state != State::Inactive; }
    State state() const { return m_state; }
    // Whether the open rows cannot be changed (a query's result).
    bool readOnly() const;
    // Reads the rows again, keeping the current record where it can.
    void refresh();

    // --- navigation (each stores an edited record first, and may throw) ---
    void first();
    void last();
    void next();
    void prior();
    void moveTo(int row);
    bool bof() const;
    bool eof() const;
    // Rows the filter lets through (the record being inserted not counted).
    int recordCount();
    // Whether recordCount() is known without asking the database.
    bool countKnown() const { return m_rows.knownCount().has_value(); }
    // Whether rowCount() answers without counting every row.
    bool rowCountCheap();
    // Counts the rows in short steps while the event loop is idle; rowsCounted() tells the end.
    void countWhenIdle();
    // Whether those steps are done since the rows last changed (far jumps then cost
    // the same at any size).
    bool counted() const { return m_rows.counted(); }
    // Whether recNo() is known without asking the database (not after a Locate).
    bool recNoKnown() const;
    // Rows a grid shows: recordCount(), or while it is not yet counted an upper
    // bound (see countWhenIdle), plus a record being inserted.
    int rowCount();
    // Position of the current record from 0; -1 when there is none.
    int recNo();
    bool isEmpty();

    // Value of `field` in any row, without moving (a grid's view). Throws Error.
    QVariant rowValue(int row, const Field *field);

    // --- editing --------------------------------------------------------
    // Starts a new record at the end and calls onNewRecord at once; an
    // exception there returns the dataset to browse with no new record.
    void append();
    void edit();
    // Stores the record, returns to browse, calls afterPost. Throws Error and
    // keeps the state and every value when storing fails.
    void post();
    void cancel();
    // Deletes the current record (discards a new one); throws Error on an empty dataset.
    void remove();
    // True once the user changed the record being edited or inserted.
    bool modified() const { return m_modified; }

    // --- searching ------------------------------------------------------
    // Moves to the first row, in the dataset's order and within the filter,
    // whose field matches; returns false and stays put when none does.
    bool locate(const QString &fieldName, const QVariant &value, LocateOptions options = {});
    // Locate by the key (a number as its column holds it) among the rows
    // just read, when every row is held and nothing has changed since;
    // otherwise as Locate.
    bool locateRead(const QVariant &key);
    // Whether the rows held are as last read, with no change since.
    bool readUpToDate() const;
    // Takes in a row this program has just stored, by lower-case column name
    // (every column of the rows), without reading: only where the rows were
    // up to date before the store (readUpToDate) and all of them are held in
    // key order; false otherwise, and then nothing changed.
    bool holdStoredRow(const QHash<QString, QVariant> &values);
    // The same for a row this program has just stored as gone from these
    // rows (true also when none held has the key).
    bool dropStoredRow(const QVariant &key);
    // Position of the first row whose field matches as locate() would, without moving; -1 when none.
    int rowOf(const QString &fieldName, const QVariant &value, LocateOptions options = {});
    // `resultField` of the row whose `keyField` equals `keyValue`; null when none.
    QVariant lookup(const QString &keyField, const QVariant &keyValue, const QString &resultField);
    // Reads ahead what lookup() will be asked for many keys; throws Error.
    void prefetchLookup(const QString &keyField, const QString &resultField, const QVariantList &keyValues);

    // --- master-detail link ----------------------------------------------
    // Holds only the rows whose `detailField` (a column of the rows) equals
    // `masterField` of the master's current record, and follows the master
    // as it moves.
    void setMasterSource(DataSource *master, const QString &masterField, const QString &detailField);
    DataSource *masterSource() const;

    // --- on screen ---------------------------------------------------------
    // Each data source of the dataset tells whether a control of its own is
    // on screen. While some source has told and none has a control on screen,
    // and no other dataset looks up in this one, another desk's or window's
    // change is read when a control shows the dataset again, not at once.
    void setShownBy(const QObject *source, bool seen);
    void forgetViewer(const QObject *source);

    // Throws Error when the text does not parse or names an unknown field.
    void setFilter(const QString &filter);
    QString filter() const { return m_filterText; }
    void setFiltered(bool on);
    bool filtered() const { return m_filtered; }

    // Events that may fail: exceptions propagate to the caller of append/post.
    std::function<void(Dataset &)> onNewRecord;
    std::function<void(Dataset &)> afterPost;
    // Before the current record is deleted; an exception keeps it.
    std::function<void(Dataset &)> beforeDelete;

    // Used by Field.
    QVariant currentValue(const Field *field);
    void setCurrentValue(Field *field, const QVariant &value);

Q_SIGNALS:
    void stateChanged();
    // The current record is another one.
    void recordMoved();
    // A value of the current record changed.
    void fieldChanged(engine::Field *field);
    // Rows may all be different (opened, filtered, stored, deleted, refreshed).
    void dataReset();
    // The field list changed order.
    void fieldsReordered();
    // Looked-up texts may read differently (the lookup dataset was read again).
    void lookupsChanged();
    // The rows are counted: rowCount() may differ from the bound it gave before.
    void rowsCounted();

protected:
    explicit Dataset(Database *db, QObject *parent = nullptr);

    // What a subclass tells the cursor about its rows.
    struct Source : RowSource
    {
        QStringList columnNames;      // columns of a row, as the database names them
        QList<QMetaType> columnTypes;
        QString linkSql;              // a condition that every row meets (master link)
        QVariantList linkParams;
        bool readOnly = false;
        int ownColumns = -1; // columns written back; those after are looked up with the rows
    };
    // Describes the rows; throws Error. Called by open().
    virtual Source describe() = 0;
    // The name of the table that post and delete write to.
    virtual QString tableName() const { return {}; }
    QString detailField() const { return m_detailField; }
    // The master's key the rows were last read for.
    QVariant linkedKey() const { return m_linkedKey; }
    // Values that a new record starts with before onNewRecord (a detail's link).
    virtual void initNewRecord() {}
    // Sets a value without it counting as the user's change.
    void setInitialValue(Field *field, const QVariant &value);

private:
    friend class ChangeFollower;
    static constexpr int kUnknown = RowWindow::kUnknownPosition; // recNo not yet counted
    static constexpr int kFewChangedRows = 8; // rows named by a change read alone, one statement each

    Error closedError() const;
    void requireActive() const;
    void checkBrowseMode();
    void setState(State state);
    // Gives the row window the source, the link and the filter; forgets every row.
    void resetRows();
    // Reads the first rows again and makes the first one current.
    void readFirstRows();
    // readFirstRows(), telling the controls.
    void restartAtFirst();
    // Forgets the rows read and the texts looked up: the data changed.
    void invalidate();
    void setCurrentFromRow(int row);
    int sourceColumn(const QString &name) const;
    void resolveColumns();
    void readLookupsWithRows();
    // A field to search by; throws Error for a lookup field or an unknown name.
    Field *searchField(const QString &fieldName) const;
    // The first row matching, and its position (kUnknown until counted). Throws Error.
    bool findRow(const Field *field, const QVariant &value, LocateOptions options, QVariantList &row, int &position);
    void compileFilter();
    QVariant masterKey() const;
    // The master's current record may be another: read the rows again from the first.
    void masterChanged();
    // The link's condition on the rows for the master's key; throws Error
    // when the rows have no column `detailField`.
    void linkTo(const QVariant &key, QString &sql, QVariantList &params) const;
    // After the rows held took in this program's own store.
    void storedHere();
    // A dataset this one looks texts up in read its rows again.
    void lookedUpRowsReset();
    // Rows that only changed their values elsewhere: reads again the few
    // named by `keys` where held, or else every chunk, and the record.
    void readRowsAgain(const std::optional<QVariantList> &keys);
    // The texts others look up here may read differently.
    void lookedUpTextsChanged();
    // Throws Error naming a required field left empty.
    void checkRequired() const;
    // Stores the record in the table the dataset reads.
    RowWriter writer();
    // The rows are counted: the record's place may be another.
    void rowsCountedNow();
    // Rows that nobody shows are opened, or follow their master, without
    // being read: the current record is read when first asked for.
    void readIfUnread() const;

    Database *m_db;
    std::vector<std::unique_ptr<Field>> m_fields;
    QList<Field *> m_fieldOrder;
    bool m_derivedFields = false;
    State m_state = State::Inactive;
    Source m_source;
    QPointer<DataSource> m_master;
    QString m_masterField;
    QString m_detailField;
    QVariant m_linkedKey;

    QString m_filterText;
    bool m_filtered = false;
    CompiledFilter m_filter;

    RowWindow m_rows;
    LookupCache m_lookups;
    RowCounting m_counting;
    ChangeFollower m_follower;

    QVariantList m_current;   // the current record's values, one per column
    QVariantList m_original;  // the record as stored, while it is edited
    int m_recNo = -1;         // -1: no record; kUnknown: not yet counted
    bool m_unread = false;    // opened unseen: the current record is read when asked for
    int m_savedRecNo = -1;    // where append started
    QVariantList m_savedCurrent;
    bool m_bof = true;
    bool m_eof = true;
    bool m_modified = false;
    bool m_initialising = false;
};

} // namespace engine
