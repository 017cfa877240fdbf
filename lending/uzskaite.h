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
//
// Lending at the desk: the reader's open loans (qPanemtasGram) follow
// tPersonas as its detail; a lend, return or renewal is one call of data/loans,
// which tells the datasets of this program to read their rows again (other
// desks hear it through the database). A refusal comes back as engine::Error
// and is shown by the guard once the lists have been read again.
//
// Reservations at the desk: F7 reserves the chosen book for the desk's
// reader; the reader's reservations in force show beside the loans and
// follow the registry's notices; a return that puts a book on the hold
// shelf says so in the status line and sends out its slip (holdslip.h).

#include "data/loans.h"

#include <QHash>
#include <QMainWindow>
#include <QRect>
#include <QString>
#include <memory>

class QMenu;
class QTimer;

namespace Ui {
class TfUzskaite;
}

// The lending window: the readers with the current reader's details, the
// reader's borrowed books and the books to lend.
class TfUzskaite : public QMainWindow
{
    Q_OBJECT
public:
    explicit TfUzskaite(QWidget *parent = nullptr);
    ~TfUzskaite() override;

    // The menu of lending commands, for the shell to add its windows to.
    QMenu *lendingMenu() const;
    // Whether a reader is chosen: a card scanned, a reader found with
    // "Meklēt" or picked in the list since the window was shown.
    bool readerChosen() const { return m_reader >= 0; }
    bool returnMode() const { return m_returnMode; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // The constructor's steps, in order.
    void setupLists();
    void followChoices();
    void setupKeysAndLook();
    // A window grown beyond its designed size at the last close is grown again.
    void growToRemembered();
    void connectCommands();
    void Button4Click();
    void Button1Click();
    void Button5Click();
    void Lastji1Click();
    void Grmatas1Click();
    void Beigt1Click();
    // "=>": the chosen loan of "Paņemtas grāmatas" comes back.
    void Button2Click();
    // "<=": the book chosen in "Grāmatas" is lent to the current reader.
    void Button3Click();
    // The book chosen in "Grāmatas" comes back from whoever has it.
    void Pienemt1Click();
    void Pagarinat1Click();
    // F9: every scanned book comes back (on), or is lent (off).
    void Pienemsana1Toggled(bool on);
    // A reader card scanned (or a reader's code typed) into "Lasītāja karte".
    void eKarteReturn();

    // The reader now current in the readers' list becomes the desk's reader.
    void chooseCurrentReader();
    // The reader line: who, how many books, what is overdue, the limit;
    // read from the registry when `ask`, else as the desk last knew it.
    void showReader(bool ask = true);
    // A lend (+1) or return (-1) made here, counted into the reader's line.
    void loanChanged(const loans::Loan &loan, int delta);
    enum class Tone {
        Done,
        Late,
        Refused,
        Hold
    };
    // The outcome of a scan in the status line (a refusal also beeps).
    void tell(const QString &text, Tone tone);
    // A book found by its scanned code: lent, or returned in return mode.
    void scanned(qlonglong book);
    void lendBook(qlonglong book);
    // The list "Grāmatas" stands on the book, as stored now.
    void showBook(qlonglong book);
    // The loan just made, into the reader's loans as the registry would list it; false when not.
    bool holdLoan(const loans::Loan &loan);
    void returnBook(qlonglong book);
    void tellReturned(const QString &title, const QString &from, const loans::Loan &loan);
    // "12 «Stāsti»" when the book is the one chosen in "Grāmatas", else its code.
    QString bookTitle(qlonglong book) const;
    // The designed controls where they were designed, the lists grown by
    // what the window has beyond its designed size.
    void placeControls();
    void rememberSize();
    // The current reader's receipt, printed or saved.
    void Kvits1Click();
    // F7: the book chosen in "Grāmatas" reserved for the desk's reader (this
    // copy or, when asked, any copy of its work).
    void Rezervet1Click();
    // Shift+F7: the reservation chosen in "Rezervācijas" cancelled, once confirmed.
    void AtceltRez1Click();
    // The desk's reader's reservations in force, read again.
    void showReservations();
    // Reads the reservations and the book's line again once the change notices of a moment are in.
    void reservationsChanged();
    // A returned book that waits on the hold shelf: told, and its slip sent out.
    void tellHold(const reservations::Reservation &hold, const QString &returned);
    // Where the hold slips go as PDF; empty: the default printer.
    static QString slipFolder();

    // The current reader's key; throws engine::Error when none is chosen.
    qlonglong chosenReader();
    // The key of the book chosen in "Grāmatas"; throws engine::Error when none.
    qlonglong chosenBook();
    // The book of the loan chosen in "Paņemtas grāmatas"; throws engine::Error when none.
    qlonglong chosenLoan();
    // Runs a lend, return or renewal; on a refusal the lists are read again
    // and the refusal is told in the status line (false); other faults go
    // on to the guard.
    template <typename Action>
    bool act(Action &&action);
    // Runs a command whose refusal (no reader, no book) is told in the status line.
    template <typename Action>
    void refusalsTold(Action &&action);
    void readListsAgain();
    // The book chosen in "Grāmatas" in one line: its whole title and who has it.
    void showChosenBook();

    // Type-ahead in "Grāmatas": digits are a code (found on Enter), other
    // text the start of a title (found as it is typed).
    bool typeAhead(int key, const QString &text);
    void setTyped(const QString &typed);
    void findTyped(bool entered);

    std::unique_ptr<Ui::TfUzskaite> ui;
    QString m_typed;
    // Who has the book lent at this desk a moment ago, until the next change
    // of loans or readers: the label need not ask the registry again.
    qlonglong m_lentBook = -1;
    QString m_lentTo;
    // Who has the book shown in the label, as the label last read it.
    // The desk's reader; -1 until one is chosen.
    qlonglong m_reader = -1;
    // A move of the readers' list made by the desk itself.
    bool m_choosing = false;
    bool m_returnMode = false;
    loans::ReaderState m_readerState; // of m_reader, when m_stateKnown
    bool m_stateKnown = false;
    QHash<QWidget *, QRect> m_designed;
    QSize m_designedSize;
    QTimer *m_sizeTimer = nullptr;
    QHash<QString, int> m_titleWidths; // the title columns' designed widths, by list
    bool m_reservationsDue = false;    // a reading again of the reservations is on its way
};

extern TfUzskaite *fUzskaite;
