#pragma once
#include <QDialog>

#include <memory>

namespace Ui {
class TfDzestie;
}

namespace engine {
class DataSource;
class Query;
} // namespace engine

// The bin: deleted authors, books and readers, newest first, one register per
// tab; the chosen one is put back under its own code, and entries older than
// the library keeps them are emptied.
class TfDzestie : public QDialog
{
    Q_OBJECT
public:
    explicit TfDzestie(QWidget *parent = nullptr);
    ~TfDzestie() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void FormShow();
    void tbRegistriChange();
    void BtnAtjaunotClick();
    void BtnIztuksotClick();
    void BtnAizvertClick();

    // The chosen register's table and its listing.
    QString chosenTable() const;
    engine::Query *chosenList() const;
    // Lists the chosen register's bin again, and the count and the kept days.
    void showChosen();

    std::unique_ptr<Ui::TfDzestie> ui;
    QList<engine::Query *> m_lists; // one per tab
    engine::DataSource *sDzestie;
    int m_days = 365;
};

extern TfDzestie *fDzestie;
