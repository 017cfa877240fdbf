#pragma once
#include <QDialog>
#include <memory>

namespace Ui {
class TfParProg;
}

// The about window: borderless, shown modally, closed by a double click anywhere.
class TfParProg : public QDialog
{
    Q_OBJECT
public:
    explicit TfParProg(QWidget *parent = nullptr);
    ~TfParProg() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void FormCreate();
    void DblClick();

    std::unique_ptr<Ui::TfParProg> ui;
};

extern TfParProg *fParProg;
