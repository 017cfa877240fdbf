#pragma once
// The menu window's commands for CSV files: a table written to a file, and
// a file read into a table after the librarian has seen what it would do.

#include "data/exchange.h"

#include <QDialog>

#include <memory>

namespace Ui {
class ImportDialog;
}
namespace engine {
class Database;
}

void exportCsv(QWidget *parent);
void importCsv(QWidget *parent);

// What importing a file into a table would do, read again in the encoding
// chosen; stores it when the librarian says so (accepted then).
class ImportDialog : public QDialog
{
    Q_OBJECT
public:
    ImportDialog(engine::Database &db, const QString &table, const QString &caption, const QString &path,
                 QWidget *parent = nullptr);
    ~ImportDialog() override;
    // The plan last read; its counts say what was stored once accepted.
    const exchange::Plan &plan() const { return m_plan; }

private:
    void cbKodejumsChange();
    void BtnSaglabatClick();
    void analyse();

    std::unique_ptr<Ui::ImportDialog> ui;
    engine::Database &m_db;
    QString m_table;
    QString m_caption;
    QString m_path;
    exchange::Plan m_plan;
};
