#pragma once
#include <QDateTime>
#include <QDialog>

#include <memory>

namespace Ui {
class TfIestatijumi;
}

// The library's lending rules, shared by every desk: loan period, renewal
// period, the most renewals and the most open loans per reader; and how
// many days deleted records are kept in the bin; the most reservations in
// force per reader and how long a reserved book waits on the hold shelf;
// the library's name and address that head its letters and receipts; how
// long returned loans keep their reader, and taking it off older ones now.
class TfIestatijumi : public QDialog
{
    Q_OBJECT
public:
    explicit TfIestatijumi(QWidget *parent = nullptr);
    ~TfIestatijumi() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void FormShow();
    void BtnSaglabatClick();
    void BtnAtceltClick();
    void BtnAnonimizetClick();
    int anonymiseShowingProgress(const QDateTime &before);
    void eVesturesMenesiChange(int months);

    std::unique_ptr<Ui::TfIestatijumi> ui;
};

extern TfIestatijumi *fIestatijumi;
