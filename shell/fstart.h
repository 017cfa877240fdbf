#pragma once
#include <QMainWindow>
#include <memory>

namespace Ui {
class Tstart;
}

// The menu window: the program's main window. Closing it ends the program.
class Tstart : public QMainWindow
{
    Q_OBJECT
public:
    explicit Tstart(QWidget *parent = nullptr);
    ~Tstart() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void bUzskaiteClick();
    void bGramatasClick();
    void bPersonasClick();
    void bCloseClick();
    void Uzskaite1Click();
    void Persona1Click();
    void Personas1Click();
    void Beigt1Click();
    void Kavetaji1Click();
    void Rezervacijas1Click();
    void Iestatijumi1Click();
    void Dzestie1Click();
    void Parprogrammu1Click();
    void Paldzba1Click();
    // Asks about records still in edit or insert state; throws engine::Abort to keep running.
    void FormCloseQuery();

    std::unique_ptr<Ui::Tstart> ui;
};

extern Tstart *start;
