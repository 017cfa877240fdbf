#pragma once
// The record editors: one shared design of a grid over a table of the data
// module with buttons to add, delete, store and discard records, and its
// windows for authors, books and readers. Uses widgets and data.
//
// A keystroke in the grid edits the table's current record through the grid;
// the table's state comes back through the watched data source's stateChange
// to the window's own state handler (sAutoriStateChange, ...), which calls
// updateButtons(): in Edit or Insert only the store (BtnApstip) and discard
// (BtnAtcelt) buttons are enabled.
// BtnApstipClick posts the table inside the guard; a refusal shows its
// message and keeps the record as typed, success returns Browse and the
// buttons. Closing the window with a record being edited asks to store it.

#include <QMainWindow>
#include <memory>

namespace Ui {
class RecordEditor;
}
namespace engine {
class DataSource;
class Dataset;
} // namespace engine
namespace widgets {
class DbGrid;
}
class QAction;
class QPushButton;

// A register's window: the grid, the five buttons, and the close guard.
class RecordEditor : public QMainWindow
{
    Q_OBJECT
public:
    ~RecordEditor() override;

    widgets::DbGrid *grid() const;

protected:
    // `gridName` names the grid; `shown` feeds it; `watched` drives the buttons.
    RecordEditor(const QString &objectName, const QString &caption, QSize outerSize, const QString &gridName,
                 engine::DataSource *shown, engine::DataSource *watched, QWidget *parent = nullptr);

    void closeEvent(QCloseEvent *event) override;

    // The buttons follow the watched state; each window's state handler calls this.
    void updateButtons();
    // Whether this login may delete the register's records (the server keeps it).
    virtual bool deleteAllowed() const = 0;
    void BtnPievienotClick();
    void BtnDzestClick();
    void BtnBeigtClick();
    void BtnApstipClick();
    void BtnAtceltClick();
    // Asks about an unsaved record; throws engine::Abort to keep the window open.
    void FormClose();

    engine::Dataset *table() const;

    // Offers the current record's change journal (Ctrl+J): the command
    // Zurnals1, and with `button` a small button in the free space by the
    // five. The records are `journalTable`'s; `keyField` holds their code.
    void offerJournal(const QString &journalTable, const QString &keyField, bool button);
    void Zurnals1Click();
    QAction *Zurnals1 = nullptr;

    std::unique_ptr<Ui::RecordEditor> ui;
    engine::DataSource *m_shown;
    engine::DataSource *m_watched;
    QString m_journalTable;
    QString m_keyField;
};

