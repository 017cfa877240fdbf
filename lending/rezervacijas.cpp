/*
 * Shows reservations in one of three listings (on the shelf, expired, waiting), passes expired
 * holds on, cancels reservations and prints notices for readers whose books wait. reload is the
 * centre: it fixes the moment m_now, empties the list and reads it again through fetchMore and
 * showRows, which scrolling later continues from m_after until m_scanned is set. Actions work on a
 * copy from chosen, change the database and then reload. Changes from elsewhere reach reload
 * through a short timer. The notices read the database on their own and do not depend on the
 * listing shown.
 */
#include "lending/rezervacijas.h"
#include "ui_rezervacijas.h"

#include "data/circulation.h"
#include "data/datumodulis.h"
#include "data/loans.h"
#include "engine/engine.h"
#include "lending/printout.h"
#include "lending/saraksti.h"
#include "widgets/dialogs.h"
#include "widgets/guard.h"

#include <QHash>
#include <QSet>
#include <QMenu>
#include <QScrollBar>
#include <QShortcut>
#include <QShowEvent>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>

TfRezervacijas *fRezervacijas = nullptr;

using reservations::Listing;
using reservations::Reservation;

namespace {

constexpr int kPage = 60; // rows: more than a window shows
// Limits what reload reads in one go after a long scroll; the rows beyond it come back by
// scrolling again.
constexpr int kMostReread = 600;
constexpr int kMaxPassed = 100000; // a bound on one "pass on all", should holds keep coming back expired

// An empty name is taken to mean that the reader is no longer in the registry, so the code alone
// has to identify them.
QString readerText(const Reservation &r)
{
    if (r.readerName.isEmpty())
        return QStringLiteral("Lasītājs ar kodu %1 %2").arg(r.reader).arg(saraksti::goneText());
    return QStringLiteral("%1 (kods %2)").arg(r.readerName).arg(r.reader);
}

// A hold names the very copy on the shelf, also when any copy of the work would do.
QString shownWhat(const Reservation &r)
{
    // Works on a copy, so the row in m_rows keeps the book that was asked for.
    Reservation shown = r;
    if (r.heldBook != 0)
        shown.book = r.heldBook;
    return reservations::whatText(shown);
}

QString letterHtml(const GaidosaisLasitajs &r, const QDate &today)
{
    const auto esc = [](const QString &text) { return text.trimmed().toHtmlEscaped(); };
    QString rows;
    QDate until;
    for (const SanemamaGramata &b : r.books) {
        rows += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td></tr>")
                    .arg(QString::number(b.book), esc(b.title), esc(b.author), saraksti::dayText(b.until));
        // The closing sentence names the earliest of the dates, while the table shows each book's
        // own: with books held until the 12th and the 9th, it says the 9th. The invalid starting
        // date lets the first book set it.
        if (!until.isValid() || b.until.date() < until)
            until = b.until.date();
    }
    // Chooses between the singular and plural wording in both sentences of the body.
    const bool one = r.books.size() == 1;
    const QString body =
        QStringLiteral("<p>%1</p>"
                       "<table border=\"1\" cellspacing=\"0\" cellpadding=\"4\" width=\"100%\">"
                       "<tr><th>Kods</th><th>Grāmata</th><th>Autors</th><th>Saņemt līdz</th></tr>"
                       "%2</table>"
                       "<p>Lūdzam saņemt līdz %3. %4</p>")
            .arg(one ? QStringLiteral("Jūsu rezervētā grāmata ir atgriezusies bibliotēkā un gaida Jūs:")
                     : QStringLiteral("Jūsu rezervētās grāmatas ir atgriezušās bibliotēkā un gaida Jūs:"),
                 rows, engine::shownDay(until),
                 one ? QStringLiteral("Pēc tam rezervācija beigsies, un grāmata tiks nodota nākamajam lasītājam.")
                     : QStringLiteral("Pēc tam rezervācijas beigsies, un grāmatas tiks nodotas nākamajiem lasītājiem."));
    return printout::readerLetter(today, printout::Addressee{r.reader, r.known, r.name, r.surname, r.address},
                                  QStringLiteral("Paziņojums par rezervētām grāmatām"), body);
}

QStringList pagesOf(const QList<GaidosaisLasitajs> &readers, const QDate &today)
{
    QStringList pages;
    for (const GaidosaisLasitajs &r : readers)
        pages << letterHtml(r, today);
    return pages;
}

} // namespace

TfRezervacijas::TfRezervacijas(QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::TfRezervacijas>())
    , m_refresh(new QTimer(this))
{
    ui->setupUi(this);
    auto *header = ui->tvRezervacijas->header();
    header->setStretchLastSection(true);
    header->resizeSection(0, 200);
    header->resizeSection(1, 300);
    header->resizeSection(2, 80);
    header->resizeSection(3, 80);
    auto *menu = new QMenu(ui->BtnPazinojumi);
    menu->addAction(ui->Drukat1);
    menu->addAction(ui->SaglabatPdf1);
    ui->BtnPazinojumi->setMenu(menu);
    // The widget context limits Delete to the moments when the list itself has the focus. The
    // refresh key below works in the whole window.
    auto *cancelKey = new QShortcut(QKeySequence::Delete, ui->tvRezervacijas, nullptr, nullptr, Qt::WidgetShortcut);
    auto *refreshKey = new QShortcut(QKeySequence::Refresh, this);
    // other desks' changes come in bursts (a return ends one hold and starts another)
    m_refresh->setSingleShot(true);
    // Starting a running timer begins its interval anew, so changes at 0, 40 and 90 ms lead to one
    // reload at about 190 ms.
    m_refresh->setInterval(100);
    connect(m_refresh, &QTimer::timeout, this, [this] {
        // A hidden window skips the read, since FormShow reads afresh when it is shown again.
        if (isVisible())
            widgets::guard(this, [this] { reload(); });
    });
    connect(DM->db, &engine::Database::tableChanged, this, &TfRezervacijas::changedElsewhere);

    using widgets::connectHandler;
    // clicked comes from the user and not from setChecked, so code that switches the listing
    // itself has to reload as well.
    for (QRadioButton *view : {ui->rbPlaukta, ui->rbNokavetas, ui->rbGaida})
        connectHandler(view, &QRadioButton::clicked, this, &TfRezervacijas::rbSkatsClick);
    connectHandler(ui->BtnNodot, &QPushButton::clicked, this, &TfRezervacijas::BtnNodotClick);
    connectHandler(ui->BtnNodotVisas, &QPushButton::clicked, this, &TfRezervacijas::BtnNodotVisasClick);
    connectHandler(ui->BtnAtcelt, &QPushButton::clicked, this, &TfRezervacijas::BtnAtceltClick);
    connectHandler(cancelKey, &QShortcut::activated, this, &TfRezervacijas::BtnAtceltClick);
    connectHandler(ui->BtnAtjaunot, &QPushButton::clicked, this, &TfRezervacijas::BtnAtjaunotClick);
    connectHandler(refreshKey, &QShortcut::activated, this, &TfRezervacijas::BtnAtjaunotClick);
    connectHandler(ui->BtnAizvert, &QPushButton::clicked, this, &TfRezervacijas::BtnAizvertClick);
    connectHandler(ui->Drukat1, &QAction::triggered, this, &TfRezervacijas::Drukat1Click);
    connectHandler(ui->SaglabatPdf1, &QAction::triggered, this, &TfRezervacijas::SaglabatPdf1Click);
    connectHandler(ui->tvRezervacijas->verticalScrollBar(), &QScrollBar::valueChanged, this,
                   &TfRezervacijas::tvRezervacijasScrolled);
    connectHandler(ui->tvRezervacijas, &QTreeWidget::itemSelectionChanged, this,
                   &TfRezervacijas::tvRezervacijasSelectionChanged);
    // Nothing is listed yet, so this disables the three action buttons until rows are loaded and
    // chosen.
    showButtons();
}

// The generated Ui class is complete in this file, as the unique_ptr needs for deleting it.
TfRezervacijas::~TfRezervacijas() = default;

void TfRezervacijas::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // shown by the program, not restored from the task bar: what is on screen stays then
    if (!event->spontaneous())
        widgets::guard(this, [this] { FormShow(); });
}

void TfRezervacijas::FormShow()
{
    // holds run out and books come back while the window is hidden
    m_rows.clear();
    // With m_rows emptied, reload starts again from one page instead of the number of rows last
    // shown.
    reload();
}

void TfRezervacijas::changedElsewhere(const QString &table)
{
    // An empty name is treated as a change that may concern these tables too. Other tables are
    // ignored.
    if (table.isEmpty() || table == u"rezervacijas" || table == u"uzskaite")
        m_refresh->start();
}

void TfRezervacijas::rbSkatsClick()
{
    // The number of rows loaded in the old listing says nothing about the new one, so it starts
    // from one page.
    m_rows.clear();
    reload();
    // reload puts the old scroll position back, which has no meaning in another listing.
    ui->tvRezervacijas->scrollToTop();
}

void TfRezervacijas::BtnAtjaunotClick()
{
    reload();
}

void TfRezervacijas::BtnAizvertClick()
{
    close();
}

// Falls back to the shelf listing when neither of the other two buttons is checked.
Listing TfRezervacijas::listing() const
{
    if (ui->rbNokavetas->isChecked())
        return Listing::Expired;
    if (ui->rbGaida->isChecked())
        return Listing::Waiting;
    return Listing::OnShelf;
}

void TfRezervacijas::reload()
{
    // A refresh still waiting would read the same rows a second time.
    m_refresh->stop();
    QTreeWidget *tree = ui->tvRezervacijas;
    // The chosen row, the scroll position and the row count must be taken before the list is
    // emptied. Zero stands for no current row.
    const qlonglong current = tree->currentItem() ? tree->currentItem()->data(0, Qt::UserRole).toLongLong() : 0;
    const int scrolled = tree->verticalScrollBar()->value();
    // as many as were shown, within reason: each change elsewhere reads them again
    const int wanted = std::clamp<int>(int(m_rows.size()), kPage, kMostReread);
    m_rows.clear();
    m_after = {};
    m_scanned = false;
    // The count, the pages and later scrolling use this one moment, so a hold that expires
    // meanwhile does not shift the listing between two reads.
    m_now = QDateTime::currentDateTime();
    {
        // Emptying the tree would otherwise report a changed selection and run showButtons halfway
        // through.
        const QSignalBlocker quiet(tree);
        tree->clear();
    }
    showCount();
    // a reservation in the queue has no pick-up date nor anyone after it
    const bool holds = listing() != Listing::Waiting;
    tree->setColumnHidden(3, !holds);
    tree->setColumnHidden(4, !holds);
    fetchMore(wanted);
    {
        // the rows read again stand where they stood, the chosen one still chosen
        const QSignalBlocker quiet(tree->verticalScrollBar());
        showRows(0);
        // A row that has left the listing or lies beyond the rows read again is not found, and
        // then none is chosen.
        for (int i = 0; i < tree->topLevelItemCount() && current; ++i)
            if (tree->topLevelItem(i)->data(0, Qt::UserRole).toLongLong() == current)
                tree->setCurrentItem(tree->topLevelItem(i));
        // Comes after the choice, because making a row current can scroll the list to it. The
        // blocked bar keeps tvRezervacijasScrolled from fetching meanwhile.
        tree->verticalScrollBar()->setValue(scrolled);
    }
    showButtons();
}

void TfRezervacijas::showCount()
{
    // Counts the whole listing in the database and not just the rows loaded so far.
    const qlonglong count = reservations::listCount(*DM->db, listing(), m_now);
    QString text;
    switch (listing()) {
    case Listing::OnShelf:
        text = QStringLiteral("Plauktā gaida: %1");
        break;
    case Listing::Expired:
        text = QStringLiteral("Nokavētas: %1");
        break;
    case Listing::Waiting:
        text = QStringLiteral("Rindā gaida: %1");
        break;
    }
    ui->LblKopa->setText(text.arg(count) + QStringLiteral(" (stāvoklis %1)").arg(saraksti::timeText(m_now)));
}

// Returns true only when rows were added. m_after and m_rows move together, so the next page
// begins behind the last row held.
bool TfRezervacijas::fetchMore(int count)
{
    if (m_scanned)
        return false;
    const QList<Reservation> page = reservations::listPage(*DM->db, listing(), m_now, m_after, count);
    // A short page is the end. With exactly 120 rows, two full pages leave this open, and a third,
    // empty read closes it.
    if (page.size() < count)
        m_scanned = true;
    if (page.isEmpty())
        return false;
    m_after = reservations::placeAfter(page.last(), listing());
    m_rows << page;
    return true;
}

// Adds tree rows for m_rows from index `from` on, so a fetched page is appended without touching
// the earlier rows.
void TfRezervacijas::showRows(qsizetype from)
{
    engine::Database &db = *DM->db;
    const bool holds = listing() != Listing::Waiting;
    QList<QTreeWidgetItem *> items;
    for (qsizetype i = from; i < m_rows.size(); ++i) {
        const Reservation &r = m_rows[i];
        QString next;
        // This is a separate lookup for each held row, which is one reason to load the list in
        // pages.
        if (holds && r.heldBook != 0)
            if (const auto waiting = reservations::nextFor(db, r.heldBook))
                next = readerText(*waiting);
        auto *item = new QTreeWidgetItem({readerText(r), shownWhat(r), saraksti::dayText(r.placed),
                                          holds ? saraksti::dayText(r.holdUntil) : QString(), next});
        // The id ties the row to its entry in m_rows; chosen and reload find reservations by it.
        item->setData(0, Qt::UserRole, r.id);
        items << item;
    }
    ui->tvRezervacijas->addTopLevelItems(items);
}

void TfRezervacijas::tvRezervacijasScrolled()
{
    const QScrollBar *bar = ui->tvRezervacijas->verticalScrollBar();
    // Loads ahead once less than two screens remain: with a maximum of 100 and a page step of 20,
    // from position 60 on.
    if (m_scanned || bar->value() < bar->maximum() - 2 * bar->pageStep())
        return;
    // Taken before fetchMore appends, so it is the index of the first new row.
    const qsizetype from = m_rows.size();
    if (fetchMore(kPage))
        showRows(from);
}

void TfRezervacijas::tvRezervacijasSelectionChanged()
{
    showButtons();
}

// Passing on applies to expired holds alone, while cancelling works in the three listings. It
// looks at m_rows, so it has to run after the rows are read.
void TfRezervacijas::showButtons()
{
    const bool expired = listing() == Listing::Expired;
    const bool chosen = !ui->tvRezervacijas->selectedItems().isEmpty();
    ui->BtnNodot->setEnabled(expired && chosen);
    ui->BtnNodotVisas->setEnabled(expired && !m_rows.isEmpty());
    ui->BtnAtcelt->setEnabled(chosen);
}

// Returns a copy, because reload empties m_rows while the callers still need the reservation.
Reservation TfRezervacijas::chosen() const
{
    const QTreeWidgetItem *item = ui->tvRezervacijas->currentItem();
    // A row can be current without being selected. The Delete key also arrives here when the
    // cancel button is disabled, so a missing choice has to be refused.
    if (!item || !item->isSelected())
        throw engine::Error(QStringLiteral("Nav izvēlēta rezervācija."));
    const qlonglong id = item->data(0, Qt::UserRole).toLongLong();
    const auto it = std::find_if(m_rows.cbegin(), m_rows.cend(), [id](const Reservation &r) { return r.id == id; });
    if (it == m_rows.cend())
        throw engine::Error(QStringLiteral("Nav izvēlēta rezervācija."));
    return *it;
}

// Without a next reader the book is free, and the notice tells the staff to put it back.
void TfRezervacijas::tellPassed(qlonglong book, const std::optional<Reservation> &next)
{
    engine::Database &db = *DM->db;
    if (next)
        widgets::dialogs().notice(this, QStringLiteral("Grāmata %1 tagad gaida plauktā lasītāju %2 līdz %3.")
                                            .arg(loans::bookName(db, book), readerText(*next),
                                                 engine::shownDay(next->holdUntil)));
    else
        widgets::dialogs().notice(this, QStringLiteral("Grāmatu %1 neviens cits negaida: tā ir brīva, to var "
                                                       "nolikt atpakaļ plauktā.")
                                            .arg(loans::bookName(db, book)));
}

void TfRezervacijas::BtnNodotClick()
{
    const Reservation hold = chosen();
    // Judged by the clock now and not by m_now, which may be as old as the last reload.
    if (!hold.expired(QDateTime::currentDateTime()))
        throw engine::Error(QStringLiteral("Nodot nākamajam var tikai nokavētu rezervāciju: %1 savu grāmatu var "
                                           "saņemt līdz %2.")
                                .arg(readerText(hold), engine::shownDay(hold.holdUntil)));
    const std::optional<Reservation> next = reservations::passOn(*DM->db, hold.id);
    reload();
    // The book's code comes from the copy made before passing on.
    tellPassed(hold.heldBook, next);
}

void TfRezervacijas::BtnNodotVisasClick()
{
    engine::Database &db = *DM->db;
    // One moment serves the count, the pages and passOn, so holds that expire during the run are
    // left for another time.
    const QDateTime now = QDateTime::currentDateTime();
    const qlonglong count = reservations::listCount(db, Listing::Expired, now);
    if (count == 0)
        throw engine::Error(QStringLiteral("Nokavētu rezervāciju nav."));
    if (widgets::dialogs().confirm(this, QStringLiteral("Nodot tālāk visas nokavētās rezervācijas (%1)? Katra "
                                                        "grāmata tiks rezervēta nākamajam lasītājam rindā vai "
                                                        "kļūs brīva.")
                                             .arg(count))
        != widgets::Answer::Yes)
        return;
    int passed = 0, held = 0;
    // each is its own step: one another desk ended meanwhile is skipped, the rest still pass
    QSet<qlonglong> seen;
    while (passed < kMaxPassed) {
        // Each round reads from the start, since holds passed on leave the expired listing: 130 of
        // them come as 60, 60 and 10.
        const QList<Reservation> page = reservations::listPage(db, Listing::Expired, now, {}, kPage);
        int fresh = 0;
        for (const Reservation &r : page) {
            // A refused hold may still be listed in the next round, and it is not tried twice.
            if (seen.contains(r.id))
                continue;
            seen.insert(r.id);
            ++fresh;
            try {
                // A result means the book is now held for the next reader; an empty one means it
                // became free. Both count as passed, so five passed with three held leave two
                // free.
                if (reservations::passOn(db, r.id, now))
                    ++held;
                ++passed;
            } catch (const engine::Error &e) {
                // Only a refusal is skipped; other errors end the run.
                if (e.kind() != engine::Error::Kind::Refused)
                    throw;
            }
        }
        // The page was empty or held nothing but reservations already tried, so another round
        // would bring nothing new.
        if (fresh == 0)
            break;
    }
    reload();
    widgets::dialogs().notice(this, QStringLiteral("Nodotas tālāk nokavētās rezervācijas: %1. Grāmatas, kas tagad "
                                                   "gaida nākamos lasītājus: %2; brīvas: %3.")
                                        .arg(passed)
                                        .arg(held)
                                        .arg(passed - held));
}

void TfRezervacijas::BtnAtceltClick()
{
    const Reservation r = chosen();
    if (widgets::dialogs().confirm(this, QStringLiteral("Atcelt lasītāja %1 rezervāciju: %2?")
                                             .arg(readerText(r), shownWhat(r)))
        != widgets::Answer::Yes)
        return;
    // What follows goes by the reservation that cancel returns, not by the row on screen, which
    // may have been read some time ago.
    const Reservation was = reservations::cancel(*DM->db, r.id);
    reload();
    // a book on the shelf for it goes on at once
    if (was.heldBook != 0)
        tellPassed(was.heldBook, reservations::holdOf(*DM->db, was.heldBook));
}

QList<GaidosaisLasitajs> TfRezervacijas::noticesFor()
{
    engine::Database &db = *DM->db;
    const QDateTime now = QDateTime::currentDateTime();
    QList<GaidosaisLasitajs> out;
    // Maps a reader to their index in out, so several books end up in one letter. Holds of readers
    // 7, 4 and 7 give two entries, the first with two books.
    QHash<qlonglong, qsizetype> where;
    reservations::ListPlace after;
    for (;;) {
        const QList<Reservation> page = reservations::listPage(db, Listing::OnShelf, now, after, 500);
        for (const Reservation &r : page) {
            if (!where.contains(r.reader)) {
                where.insert(r.reader, out.size());
                GaidosaisLasitajs reader;
                reader.reader = r.reader;
                out << reader;
            }
            // The reader's entry exists by now, and it was added for a book, so no entry returned
            // from here has an empty book list.
            out[where.value(r.reader)].books << SanemamaGramata{r.heldBook, r.title, r.author, r.holdUntil};
        }
        // Only a full page goes on to the next read, so page.last() below has a row to take.
        if (page.size() < 500)
            break;
        after = reservations::placeAfter(page.last(), Listing::OnShelf);
    }
    if (out.isEmpty())
        throw engine::Error(QStringLiteral("Plauktā neviena grāmata lasītājus negaida, tāpēc paziņojumi nav jāsūta."));
    QList<qlonglong> keys;
    for (const GaidosaisLasitajs &r : std::as_const(out))
        keys << r.reader;
    // One query covers the collected readers. Those without a card keep known as false, and their
    // letter addresses them by code.
    const QHash<qlonglong, circulation::ReaderCard> cards = circulation::readerCards(db, keys);
    for (GaidosaisLasitajs &r : out)
        if (const auto it = cards.constFind(r.reader); it != cards.cend()) {
            r.known = true;
            r.surname = it->surname;
            r.name = it->name;
            r.address = it->address;
        }
    return out;
}

// Builds the document from its arguments: the readers, the day and the library's name and address
// are up to the caller.
std::unique_ptr<QTextDocument> TfRezervacijas::notices(const QList<GaidosaisLasitajs> &readers, const QDate &today,
                                                       const QString &libraryName, const QString &libraryAddress)
{
    return printout::letterDocument(printout::libraryHtml(libraryName, libraryAddress), pagesOf(readers, today));
}

printout::Letters TfRezervacijas::pickUpNotices()
{
    return {QStringLiteral("Paziņojumi par rezervācijām"), QStringLiteral("Drukāt paziņojumus par rezervācijām"),
            QStringLiteral("Saglabāt paziņojumus PDF failā"), QStringLiteral("pazinojumi"),
            [this] { return pagesOf(noticesFor(), QDate::currentDate()); }};
}

int TfRezervacijas::savePdf(const QString &path)
{
    // Returns the number of letters, which is one per reader and not one per book.
    return printout::lettersPdf(path, pickUpNotices());
}

void TfRezervacijas::Drukat1Click()
{
    printout::lettersToPrinter(this, pickUpNotices());
}

void TfRezervacijas::SaglabatPdf1Click()
{
    // The day passed here goes into the proposed file name; the letters take their own date when
    // they are written.
    printout::askLettersPdf(this, pickUpNotices(), QDate::currentDate());
}
