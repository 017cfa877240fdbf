#pragma once
// Lending and search: the lending window, the reader search dialog and the
// book search window. Uses widgets, data and the editors' window references.
//
// A keystroke in the reader search's value filters and locates its own cursor
// (the data module's tPersLook) with the value as a quoted filter literal; the
// dataset's dataReset and recordMoved come back through sPersLook to its grid.
// Closing the search locates the chosen reader in tPersonas, whose recordMoved
// reaches the lending window's grid and edits through sPersonas. The lending
// window has no store button: a reader changed in its edits is stored by the
// next move of tPersonas (in its grid, or in the readers' window).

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
