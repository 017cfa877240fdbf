#pragma once
#include "editors/recordeditor.h"

#include <functional>

class QAction;
class QLabel;
class QMenu;
class QTimer;

// The books register: the shared record editor over DM.tGramatas, with a
// menu, the current book's reservation state under the grid, and placing a
// reservation for a reader.
class TfGramatas : public RecordEditor
{
    Q_OBJECT
public:
    explicit TfGramatas(QWidget *parent = nullptr);

    // The "&Moduļi" menu, for windows that add their own entries.
    QMenu *modulesMenu() const { return Moduli1; }

    // Asks who a reservation is for: the reader's code. Set by whoever
    // knows the readers' search; throws engine::Error when none is chosen.
    std::function<qlonglong()> chooseReader;

protected:
    void showEvent(QShowEvent *event) override;
    bool deleteAllowed() const override;

private:
    void sGramatasStateChange();
    void Autori1Click();
    void Rezervet1Click();
    void Beigt1Click();
    // The current book's hold or queue, read again soon (moves come in bursts).
    void showReservationSoon();
    void showReservation();

    engine::DataSource *sGramatas;
    QMenu *Moduli1;
    QAction *Autori1;
    QAction *Rezervet1;
    QAction *Beigt1;
    QLabel *LblRezervacija;
    QTimer *m_reservationTimer;
};

extern TfGramatas *fGramatas;
