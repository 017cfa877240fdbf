/*
 * Builds the books window on the shared record editor and adds a menu, a status line with the
 * current book's hold and queue, and the placing of reservations. Row moves, state changes and
 * table changes meet in showReservationSoon, which restarts a short one-shot timer; when it runs
 * out, showReservation asks the database. Reserving needs chooseReader to be set from outside, and
 * writes only after the user has confirmed.
 */
#include "editors/gramatas.h"
#include "ui_recordeditor.h"

#include "data/datumodulis.h"
#include "data/rights.h"
#include "data/loans.h"
#include "data/reservations.h"
#include "editors/autori.h"
#include "engine/engine.h"
#include "widgets/dbgrid.h"
#include "widgets/dialogs.h"
#include "widgets/guard.h"
#include "widgets/showwindow.h"

#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>
#include <QTimer>

TfGramatas *fGramatas = nullptr;

namespace {

// "gaida 1 lasītājs", "gaida 3 lasītāji": Latvian agrees with the last digit
QString waitingText(int n)
{
    // 21 and 101 take the singular, 11 and 111 the plural: 21 % 100 is 21, but 111 % 100 is 11,
    // which the second test shuts out.
    const bool one = n % 10 == 1 && n % 100 != 11;
    return QStringLiteral("gaida %1 %2").arg(n).arg(one ? QStringLiteral("lasītājs") : QStringLiteral("lasītāji"));
}

} // namespace

TfGramatas::TfGramatas(QWidget *parent)
    : RecordEditor(QStringLiteral("fGramatas"), QStringLiteral("Grāmatas"), QSize(605, 418),
                   QStringLiteral("dbgGramatas"), new engine::DataSource(DM->tGramatas), DM->sGramatas, parent)
    , sGramatas(m_shown)
{
    // Made without a parent among the base's arguments, when this window was not yet built;
    // ownership passes to it here.
    sGramatas->setParent(this);
    sGramatas->setObjectName(QStringLiteral("sGramatas"));
    ui->grid->setColumns({QStringLiteral("gramata_id"), QStringLiteral("nosaukums"), QStringLiteral("Autors"),
                          QStringLiteral("izdosanas_dat")});

    menuBar()->setObjectName(QStringLiteral("MainMenu1"));
    Moduli1 = menuBar()->addMenu(QStringLiteral("&Moduļi"));
    Moduli1->setObjectName(QStringLiteral("Moduli1"));
    Autori1 = Moduli1->addAction(QStringLiteral("&Autori"));
    Autori1->setObjectName(QStringLiteral("Autori1"));
    Rezervet1 = Moduli1->addAction(QStringLiteral("&Rezervēt…"));
    Rezervet1->setObjectName(QStringLiteral("Rezervet1"));
    // The authors' and readers' windows pass true; this one passes false and puts Zurnals1 in its
    // own menu, which has to follow this call.
    offerJournal(QStringLiteral("gramatas"), QStringLiteral("gramata_id"), false);
    Moduli1->addAction(Zurnals1);
    Beigt1 = menuBar()->addAction(QStringLiteral("&Beigt"));
    Beigt1->setObjectName(QStringLiteral("Beigt1"));

    // the current book's reservation state, in the free space under the grid
    LblRezervacija = new QLabel(this);
    LblRezervacija->setObjectName(QStringLiteral("LblRezervacija"));
    LblRezervacija->setContentsMargins(13, 0, 0, 0); // in line with the grid
    statusBar()->setObjectName(QStringLiteral("StatusBar1"));
    statusBar()->setSizeGripEnabled(false);
    statusBar()->addWidget(LblRezervacija, 1);
    // Starting a running timer begins its 50 ms again, so a burst of moves costs one reading: rows
    // passed at 0, 20 and 40 ms are followed by a single query at about 90 ms.
    m_reservationTimer = new QTimer(this);
    m_reservationTimer->setSingleShot(true);
    m_reservationTimer->setInterval(50);

    widgets::connectHandler(Autori1, &QAction::triggered, this, &TfGramatas::Autori1Click);
    widgets::connectHandler(Rezervet1, &QAction::triggered, this, &TfGramatas::Rezervet1Click);
    widgets::connectHandler(Beigt1, &QAction::triggered, this, &TfGramatas::Beigt1Click);
    widgets::connectHandler(sGramatas, &engine::DataSource::stateChange, this, &TfGramatas::sGramatasStateChange);
    // A plain connect will do for the timer: showReservation catches engine::Error itself, so a
    // failed reading does not leave the slot.
    connect(m_reservationTimer, &QTimer::timeout, this, &TfGramatas::showReservation);
    connect(DM->tGramatas, &engine::Dataset::recordMoved, this, &TfGramatas::showReservationSoon);
    // a return, a loan or a reservation here or at another desk may change the state shown
    connect(DM->db, &engine::Database::tableChanged, this, [this](const QString &table) {
        // An empty name is treated as a change that may touch any table.
        if (table.isEmpty() || table == u"rezervacijas" || table == u"uzskaite" || table == u"gramatas")
            showReservationSoon();
    });
    // Applies the first state by hand. The window is not visible yet, so this sets the buttons but
    // does not start the timer.
    sGramatasStateChange();
}

void TfGramatas::sGramatasStateChange()
{
    updateButtons();
    showReservationSoon();
}

void TfGramatas::showReservationSoon()
{
    // a hidden window asks nothing; showing it reads the line afresh
    if (isVisible())
        m_reservationTimer->start();
}

void TfGramatas::showEvent(QShowEvent *event)
{
    RecordEditor::showEvent(event);
    m_reservationTimer->start();
}

void TfGramatas::showReservation()
{
    engine::Table *books = DM->tGramatas;
    // Left empty, and so clearing the label, when the table is closed or has no rows, when a row
    // is being edited or inserted, when the book has no code yet, or when there is neither hold
    // nor queue.
    QString text;
    try {
        // The order of the tests matters: the field is looked at only once the table is known to
        // be open and to have a row.
        if (books->isActive() && !books->isEmpty() && books->state() == engine::State::Browse
            && !books->fieldByName(QStringLiteral("gramata_id"))->isNull()) {
            engine::Database &db = *DM->db;
            const qlonglong book = books->fieldByName(QStringLiteral("gramata_id"))->value().toLongLong();
            const int waiting = reservations::waitingFor(db, book);
            // A hold comes first and the queue after it: with a hold and 3 waiting, the held text
            // is followed by "; pēc tam gaida 3 lasītāji". Without a hold the queue stands alone.
            if (const auto hold = reservations::holdOf(db, book)) {
                text = reservations::heldText(*hold);
                if (waiting > 0)
                    text += QStringLiteral("; pēc tam ") + waitingText(waiting);
            } else if (waiting > 0) {
                text = waitingText(waiting);
            }
        }
    } catch (const engine::Error &) {
        text.clear(); // a line read in passing shows no box: the next action meets the fault and tells it
    }
    LblRezervacija->setText(text);
}

void TfGramatas::Rezervet1Click()
{
    engine::Table *books = DM->tGramatas;
    if (books->state() != engine::State::Browse)
        throw engine::Error(QStringLiteral("Vispirms apstipriniet vai atceliet grāmatas labojumus."));
    if (!books->isActive() || books->isEmpty() || books->fieldByName(QStringLiteral("gramata_id"))->isNull())
        throw engine::Error(QStringLiteral("Nav izvēlēta grāmata, ko rezervēt."));
    // Calling an empty std::function would throw std::bad_function_call, so the unset case is told
    // as an engine::Error instead.
    if (!chooseReader)
        throw engine::Error(QStringLiteral("Lasītāju izvēlēties šeit nav iespējams."));
    engine::Database &db = *DM->db;
    // Read before the reader is chosen, so the reservation stays with the book that was current at
    // the click even if the table moves meanwhile. When no reader is chosen, chooseReader throws
    // and nothing is written.
    const qlonglong book = books->fieldByName(QStringLiteral("gramata_id"))->value().toLongLong();
    const qlonglong reader = chooseReader();
    const QString what = QStringLiteral("Rezervēt grāmatu %1 lasītājam %2?")
                             .arg(loans::bookName(db, book), loans::readerName(db, reader));
    bool wholeWork = false;
    // With several copies No is a real choice, this very copy, and only Cancel gives up. With a
    // single copy there is nothing to choose: wholeWork stays false and any answer but Yes gives
    // up.
    if (reservations::copiesOfWork(db, book) > 1) {
        const widgets::Answer a = widgets::dialogs().confirm(
            this, what + QStringLiteral("\n\nŠim darbam ir vairāki eksemplāri.\nJā — jebkuru eksemplāru (pirmo, kas tiks "
                                        "atdots);\nNē — tieši šo eksemplāru;\nAtcelt — nerezervēt."));
        if (a == widgets::Answer::Cancel)
            return;
        wholeWork = a == widgets::Answer::Yes;
    } else if (widgets::dialogs().confirm(this, what) != widgets::Answer::Yes) {
        return;
    }
    const reservations::Reservation r = reservations::place(db, reader, book, wholeWork);
    // Called directly, not through the timer, so the line is read again before the notice opens.
    showReservation();
    widgets::dialogs().notice(this, QStringLiteral("Rezervācija pieņemta: %1, lasītājam %2; stāvoklis: %3.")
                                        .arg(reservations::whatText(r), loans::readerName(db, reader),
                                             reservations::stateText(r)));
}

void TfGramatas::Autori1Click()
{
    widgets::showWindow(fAutori);
}

void TfGramatas::Beigt1Click()
{
    close();
}

bool TfGramatas::deleteAllowed() const
{
    return rights::current().deleteBooks;
}
