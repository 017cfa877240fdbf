#pragma once
// Lending and search: the lending window, the reader search dialog and the
// book search window. Uses widgets, data and the editors' window references.

#include <QMainWindow>
#include <memory>

namespace Ui {
class TfUzskaite;
}

// The lending window: the readers with the current reader's details.
class TfUzskaite : public QMainWindow
{
    Q_OBJECT
public:
    explicit TfUzskaite(QWidget *parent = nullptr);
    ~TfUzskaite() override;

private:
    void Button4Click();
    void Button1Click();
    void Button5Click();
    void Lastji1Click();
    void Grmatas1Click();
    void Beigt1Click();

    std::unique_ptr<Ui::TfUzskaite> ui;
};

extern TfUzskaite *fUzskaite;
