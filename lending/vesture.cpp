/*
 * Fills a dialog with the loans of one reader or one book and the reservations that belong to it.
 * load() keeps the subject in m_of and m_key, resets the paging and fills both lists; refreshing
 * runs it again with the same pair. Loans arrive through fetchMore(), first from load() and later
 * as the list is scrolled towards its end, with m_after and m_all carrying the place between
 * calls. Reservations are read by loadReservations(), either from load() or from a short timer
 * started by a table change.
 */
#include "lending/vesture.h"
#include "ui_vesture.h"

#include "data/circulation.h"
#include "data/datumodulis.h"
#include "data/reservations.h"
#include "engine/engine.h"
#include "lending/saraksti.h"
#include "widgets/guard.h"

#include <QScrollBar>
#include <QTimer>

TfVesture *fVesture = nullptr;

namespace {

// Loans asked for in one read; fetchMore() takes a page shorter than this as the last one.
constexpr int kPage = 200;

} // namespace

TfVesture::TfVesture(QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::TfVesture>())
{
    ui->setupUi(this);
    widgets::connectHandler(ui->BtnAtjaunot, &QPushButton::clicked, this, &TfVesture::BtnAtjaunotClick);
    widgets::connectHandler(ui->BtnAizvert, &QPushButton::clicked, this, &TfVesture::BtnAizvertClick);
    widgets::connectHandler(ui->tvVesture->verticalScrollBar(), &QScrollBar::valueChanged, this,
                            &TfVesture::tvVestureScrolled);
    // reservations change at any desk and are few: read again whole, soon after a change
    m_reservationsTimer = new QTimer(this);
    // start() on a running timer begins the wait again, so a burst of changes costs one read:
    // notices at 0, 20 and 40 ms lead to a single read at about 90 ms.
    m_reservationsTimer->setSingleShot(true);
    m_reservationsTimer->setInterval(50);
    connect(m_reservationsTimer, &QTimer::timeout, this, [this] {
        try {
            loadReservations();
        } catch (const engine::Error &) {
            // read in passing: the list stays as it was, and Atjaunot tells the fault
        }
    });
    // A hidden window skips the notice, since showReader() and showBook() read the reservations
    // anew. An empty table name is treated like a change to one of the two tables.
    connect(DM->db, &engine::Database::tableChanged, this, [this](const QString &table) {
        if (isVisible() && (table.isEmpty() || table == u"rezervacijas" || table == u"uzskaite"))
            m_reservationsTimer->start();
    });
}

// Defined here and not in the header because unique_ptr needs the whole Ui::TfVesture to delete
// it, and the header only declares that class.
TfVesture::~TfVesture() = default;

// Only loads the data; making the window visible is left to the caller.
void TfVesture::showReader(qlonglong reader)
{
    load(Of::Reader, reader);
}

void TfVesture::showBook(qlonglong book)
{
    load(Of::Book, book);
}

void TfVesture::BtnAtjaunotClick()
{
    // Starts again from the first page, so rows added earlier by scrolling are dropped until the
    // user scrolls down again.
    load(m_of, m_key);
}

void TfVesture::BtnAizvertClick()
{
    close();
}

void TfVesture::tvVestureScrolled()
{
    const QScrollBar *bar = ui->tvVesture->verticalScrollBar();
    // Reads ahead once two screens or less remain: with a maximum of 180 and a page step of 20,
    // from value 140 on. New rows raise the maximum, which makes the test false again until the
    // user moves further.
    if (!m_all && bar->value() >= bar->maximum() - 2 * bar->pageStep())
        fetchMore();
}

void TfVesture::load(Of of, qlonglong key)
{
    engine::Database &db = *DM->db;
    // Set before the reads below, because fetchMore() and loadReservations() take no arguments and
    // look here for their subject.
    m_of = of;
    m_key = key;
    m_after = {};
    m_all = false;
    QTreeWidget *tree = ui->tvVesture;
    tree->clear();
    // Both forms put three columns of their own before these four, so the column numbers used in
    // fetchMore() hold for readers and books alike.
    const QStringList common{QStringLiteral("Izsniegta"), QStringLiteral("Termiņš"), QStringLiteral("Atdota"),
                             QStringLiteral("Pagarināta")};
    if (of == Of::Reader) {
        setWindowTitle(QStringLiteral("Lasītāja vēsture"));
        tree->setHeaderLabels(QStringList{QStringLiteral("Kods"), QStringLiteral("Grāmata"), QStringLiteral("Autors")}
                              + common);
        if (const auto card = circulation::readerCard(db, key)) {
            // Both values go into one arg() call, so a name that happens to contain "%2" is not
            // filled in a second time.
            QStringList parts{QStringLiteral("Lasītājs: %1 (kods %2)")
                                  .arg(person::name(card->surname, card->name), QString::number(key))};
            if (!card->address.isEmpty())
                parts << card->address;
            if (!card->phone.isEmpty())
                parts << QStringLiteral("tālr. %1").arg(card->phone);
            ui->LblKas->setText(parts.join(QStringLiteral(", ")));
        } else {
            ui->LblKas->setText(QStringLiteral("Lasītājs ar kodu %1 %2").arg(key).arg(saraksti::goneText()));
        }
    } else {
        setWindowTitle(QStringLiteral("Grāmatas vēsture"));
        tree->setHeaderLabels(QStringList{QStringLiteral("Kods"), QStringLiteral("Lasītājs"), QStringLiteral("Tālrunis")}
                              + common);
        if (const auto card = circulation::bookCard(db, key)) {
            QString text = QStringLiteral("Grāmata: «%1» (kods %2)").arg(card->title, QString::number(key));
            if (!card->author.isEmpty())
                text += QStringLiteral(", autors %1").arg(card->author);
            ui->LblKas->setText(text);
        } else {
            ui->LblKas->setText(QStringLiteral("Grāmata ar kodu %1 %2").arg(key).arg(saraksti::goneText()));
        }
    }
    // Counted by the database and not from the list, which may hold only the first page.
    const circulation::LoanCounts counts = circulation::loanCounts(db, of, key);
    ui->LblSkaits->setText(QStringLiteral("Aizdevumu kopā: %1, no tiem neatdoti: %2").arg(counts.total).arg(counts.open));
    fetchMore();
    const QList<int> widths = of == Of::Reader ? QList<int>{55, 200, 135, 105, 72, 105, 60}
                                               : QList<int>{55, 200, 110, 105, 72, 105, 60};
    for (int i = 0; i < widths.size(); ++i)
        tree->header()->resizeSection(i, widths[i]);

    QTreeWidget *held = ui->tvRezervacijas;
    QStringList labels{QStringLiteral("Kods")};
    if (of == Of::Book)
        labels << QStringLiteral("Lasītājs");
    labels << QStringLiteral("Ko gaida") << QStringLiteral("Izveidota") << QStringLiteral("Stāvoklis");
    // Set explicitly because setHeaderLabels() adds columns but does not remove them: going from a
    // book (five) to a reader (four) would leave one too many.
    held->setColumnCount(int(labels.size()));
    held->setHeaderLabels(labels);
    // the state takes what is left
    const QList<int> heldWidths = of == Of::Reader ? QList<int>{55, 340, 120} : QList<int>{55, 180, 250, 120};
    for (int i = 0; i < heldWidths.size(); ++i)
        held->header()->resizeSection(i, heldWidths[i]);
    loadReservations();
}

bool TfVesture::fetchMore()
{
    if (m_all)
        return false;
    const auto page = circulation::historyPage(*DM->db, m_of, m_key, m_after, kPage);
    // 450 loans come as 200, 200 and 50, and the 50 ends the reading. With exactly 200 the flag
    // stays false, and the next call reads an empty page, sets it and returns false.
    m_all = page.size() < kPage;
    const QDateTime now = QDateTime::currentDateTime();
    QList<QTreeWidgetItem *> items;
    for (const circulation::HistoryLoan &loan : page) {
        // Moves on with each row and so ends at the last one, where the next page continues. The
        // row is kept beside the lending time to tell apart loans that share it.
        m_after = {loan.lentStored, loan.row};
        const QDateTime &lent = loan.lent;
        const QDateTime &due = loan.due;
        const QDateTime &returned = loan.returned;
        QStringList texts{loan.other.isNull() ? QString() : loan.other.toString()};
        // Each branch adds exactly two texts, or the dates after them would slip into the wrong
        // columns. A null code is tested first, as there is then nobody to call deleted.
        if (loan.other.isNull())
            texts << saraksti::anonymisedText() << QString();
        else if (loan.gone)
            texts << saraksti::goneText() << QString();
        else
            texts << loan.first << loan.second;
        // Only a loan still out can be late; one returned after its due day is not marked.
        const bool late = !returned.isValid() && due < now;
        texts << saraksti::timeText(lent) << saraksti::dayText(due)
              << (returned.isValid() ? saraksti::timeText(returned)
                                     : late ? QStringLiteral("neatdota, kavēta") : QStringLiteral("neatdota"))
              << QString::number(loan.renewed);
        auto *item = new QTreeWidgetItem(texts);
        item->setTextAlignment(6, Qt::AlignRight | Qt::AlignVCenter);
        if (late)
            item->setForeground(5, QColor(Qt::red).darker(130));
        items << item;
    }
    ui->tvVesture->addTopLevelItems(items);
    return !items.isEmpty();
}

void TfVesture::loadReservations()
{
    engine::Database &db = *DM->db;
    const bool ofReader = m_of == Of::Reader;
    // Read before the list is cleared, so that an error thrown here leaves the old rows standing,
    // as the timer's handler expects.
    const QList<reservations::Reservation> all =
        ofReader ? reservations::historyOfReader(db, m_key) : reservations::historyOfBook(db, m_key);
    const QDateTime now = QDateTime::currentDateTime();
    int inForce = 0;
    QList<QTreeWidgetItem *> items;
    for (const reservations::Reservation &r : all) {
        QStringList texts{QString::number(r.id)};
        if (!ofReader)
            texts << (r.readerName.isEmpty() ? QStringLiteral("%1 %2").arg(r.reader).arg(saraksti::goneText())
                                             : QStringLiteral("%1 (kods %2)").arg(r.readerName).arg(r.reader));
        QString state = reservations::stateText(r, now);
        if (r.state == reservations::State::OnShelf && r.book == 0)
            state += QStringLiteral(" (kods %1)").arg(r.heldBook); // which copy of the work waits
        texts << reservations::whatText(r) << saraksti::timeText(r.placed) << state;
        auto *item = new QTreeWidgetItem(texts);
        // The state is the last column, number 3 for a reader and 4 for a book, hence the index
        // taken from the texts.
        if (r.expired(now))
            item->setForeground(int(texts.size()) - 1, QColor(Qt::red).darker(130));
        inForce += r.inForce() ? 1 : 0;
        items << item;
    }
    ui->tvRezervacijas->clear();
    ui->tvRezervacijas->addTopLevelItems(items);
    ui->LblRezervacijas->setText(QStringLiteral("Rezervācijas: %1, no tām spēkā: %2").arg(all.size()).arg(inForce));
}
