/*
 * Lists the readers with overdue loans, most overdue first, and turns the same rows into reminder
 * letters. reload() fixes the moment in m_now and resets the walk; fetchMore() then appends
 * readers to m_readers and showReaders() draws them from a given index on. Scrolling carries the
 * walk further, and letters to everyone finish it first. The count, the days late and the date on
 * the letters all come from m_now, so they agree with each other until the next reload.
 */
#include "lending/kavetaji.h"
#include "ui_kavetaji.h"

#include "data/circulation.h"
#include "data/datumodulis.h"
#include "data/loans.h"
#include "engine/engine.h"
#include "lending/printout.h"
#include "lending/saraksti.h"
#include "widgets/guard.h"

#include <QPrinter>
#include <QScrollBar>
#include <QShowEvent>
#include <QTextDocument>

#include <algorithm>

TfKavetaji *fKavetaji = nullptr;

namespace {

constexpr int kFirstPage = 40; // readers: more than a window shows
constexpr int kScanStep = 200; // loans read at a time along the due dates
QString readerLine(const KavetajsLasitajs &r)
{
    if (!r.known)
        return QStringLiteral("Lasītājs ar kodu %1 %2").arg(r.reader).arg(saraksti::goneText());
    // Both places are filled in one call, so a "%2" inside a name stays text and does not swallow
    // the code.
    QString line = QStringLiteral("%1 (kods %2)").arg(person::name(r.surname, r.name), QString::number(r.reader));
    if (!r.address.trimmed().isEmpty())
        line += QStringLiteral(" — %1").arg(r.address.trimmed());
    if (!r.phone.trimmed().isEmpty())
        line += QStringLiteral(" — tālr. %1").arg(r.phone.trimmed());
    return line;
}

QString letterHtml(const KavetajsLasitajs &r, const QDate &today)
{
    // Registry text goes into HTML: unescaped, a title with "<" or "&" would be taken for markup.
    const auto esc = [](const QString &text) { return text.trimmed().toHtmlEscaped(); };
    QString rows;
    for (const KavetaGramata &b : r.books)
        rows += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td><td align=\"right\">%5</td></tr>")
                    .arg(QString::number(b.book), b.title.isEmpty() ? saraksti::goneText() : esc(b.title),
                         esc(b.author), saraksti::dayText(b.due), QString::number(b.daysOver));
    // Only "%1" is a place to fill; the "100%" of the table width has no digit after it, so arg()
    // leaves it alone.
    const QString body =
        QStringLiteral("<p>Bibliotēkas uzskaitē redzams, ka šo grāmatu atdošanas termiņš jau ir pagājis:</p>"
                       "<table border=\"1\" cellspacing=\"0\" cellpadding=\"4\" width=\"100%\">"
                       "<tr><th>Kods</th><th>Grāmata</th><th>Autors</th><th>Termiņš</th><th>Nokavētas dienas</th></tr>"
                       "%1</table>"
                       "<p>Lūdzam grāmatas atdot bibliotēkā pēc iespējas drīzāk. Ja kāda no tām Jums vēl ir "
                       "vajadzīga, sazinieties ar bibliotēku par termiņa pagarināšanu. Ja grāmatas jau ir atdotas, "
                       "lūdzam šo vēstuli neņemt vērā.</p>"
                       "<p>Paldies par sapratni!</p>")
            .arg(rows);
    return printout::readerLetter(today, printout::Addressee{r.reader, r.known, r.name, r.surname, r.address},
                                  QStringLiteral("Atgādinājums par grāmatu atdošanu"), body);
}

} // namespace

TfKavetaji::TfKavetaji(QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::TfKavetaji>())
{
    ui->setupUi(this);
    auto *header = ui->tvKavetaji->header();
    header->setStretchLastSection(false);
    header->resizeSection(0, 110);
    header->resizeSection(1, 260);
    header->resizeSection(2, 160);
    header->resizeSection(3, 80);
    header->resizeSection(4, 105);
    widgets::connectHandler(ui->BtnAtjaunot, &QPushButton::clicked, this, &TfKavetaji::BtnAtjaunotClick);
    widgets::connectHandler(ui->BtnDrukat, &QPushButton::clicked, this, &TfKavetaji::BtnDrukatClick);
    widgets::connectHandler(ui->BtnPdf, &QPushButton::clicked, this, &TfKavetaji::BtnPdfClick);
    widgets::connectHandler(ui->BtnAizvert, &QPushButton::clicked, this, &TfKavetaji::BtnAizvertClick);
    widgets::connectHandler(ui->tvKavetaji->verticalScrollBar(), &QScrollBar::valueChanged, this,
                            &TfKavetaji::tvKavetajiScrolled);
}

TfKavetaji::~TfKavetaji() = default;

void TfKavetaji::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // shown by the program, not restored from the task bar: what is on screen stays then
    if (!event->spontaneous())
        widgets::guard(this, [this] { FormShow(); });
}

void TfKavetaji::FormShow()
{
    // loans fall due and come back while the window is hidden
    reload();
}

void TfKavetaji::BtnAtjaunotClick()
{
    reload();
}

void TfKavetaji::BtnAizvertClick()
{
    close();
}

void TfKavetaji::tvKavetajiScrolled()
{
    const QScrollBar *bar = ui->tvKavetaji->verticalScrollBar();
    // Reads on once less than two screens are left below. With a maximum of 1000 and a page step
    // of 200, positions under 600 do nothing and 600 starts the next page.
    if (m_scanned || bar->value() < bar->maximum() - 2 * bar->pageStep())
        return;
    // Taken before fetchMore() appends, so this is the index of the first reader not yet drawn.
    const int from = int(m_readers.size());
    if (fetchMore(kFirstPage))
        showReaders(from);
}

// The list, the set of readers seen, the place in the walk and the end flag belong together:
// keeping an old m_listed, for one, would make fetchMore() skip readers that m_readers no longer
// holds.
void TfKavetaji::reload()
{
    m_readers.clear();
    m_listed.clear();
    m_after = {};
    m_scanned = false;
    m_now = QDateTime::currentDateTime();
    ui->tvKavetaji->clear();
    ui->LblKopa->setText(QStringLiteral("Kavēto aizdevumu kopā: %1 (stāvoklis %2)")
                             .arg(circulation::overdueCount(*DM->db, m_now))
                             .arg(saraksti::timeText(m_now)));
    fetchMore(kFirstPage);
    showReaders(0);
}

// Walks the loans by due date, taking each reader at the first loan met, then reads the cards and
// books of the new readers together. It appends to m_readers without drawing, so callers note the
// old size and pass it to showReaders().
bool TfKavetaji::fetchMore(int wanted)
{
    engine::Database &db = *DM->db;
    // New readers in the order of their most overdue loan.
    QList<qlonglong> fresh;
    // One step may bring few new readers or none, as when its 200 loans belong to people already
    // listed, so steps go on until enough are found or the loans end.
    while (int(fresh.size()) < wanted && !m_scanned) {
        const auto step = circulation::overdueAfter(db, m_now, m_after, kScanStep);
        int used = 0;
        for (const circulation::OverdueLoan &loan : step) {
            ++used;
            // Moved on for skipped loans too, or the next step would bring them again. The row
            // goes with the due time because several loans can share one.
            m_after = {loan.due, loan.row};
            if (m_listed.contains(loan.reader))
                continue;
            m_listed.insert(loan.reader);
            fresh << loan.reader;
            // The rest of the step is dropped here and read again by the next call, which starts
            // after m_after.
            if (int(fresh.size()) == wanted)
                break;
        }
        // A short step is the end only if all of it was used. If 120 loans came and the page
        // filled at the 50th, the other 70 are still to be walked. With exactly 200 loans left,
        // one more, empty step sets the flag.
        if (used == int(step.size()) && step.size() < kScanStep)
            m_scanned = true;
    }
    const QHash<qlonglong, circulation::ReaderCard> cards = circulation::readerCards(db, fresh);
    QHash<qlonglong, KavetajsLasitajs *> byKey;
    const qsizetype from = m_readers.size();
    // Goes by `fresh`, not by the cards, as a hash has no order. A reader without a card is still
    // listed, with `known` left false.
    for (qlonglong key : std::as_const(fresh)) {
        KavetajsLasitajs r;
        r.reader = key;
        if (const auto it = cards.constFind(key); it != cards.cend()) {
            r.known = true;
            r.surname = it->surname;
            r.name = it->name;
            r.address = it->address;
            r.phone = it->phone;
        }
        m_readers << r;
    }
    // Pointers are taken only after the last append, since a growing list may move its elements.
    for (qsizetype i = from; i < m_readers.size(); ++i)
        byKey.insert(m_readers[i].reader, &m_readers[i]);
    // Brings the overdue books of the new readers in one read, which is why the walk can pass over
    // a listed reader's later loans.
    for (const circulation::OverdueBook &o : circulation::overdueBooksOf(db, m_now, fresh)) {
        KavetaGramata b;
        b.book = o.book;
        b.title = o.title;
        b.author = o.author;
        b.due = o.due;
        // a day late from the day after the due date; a loan due earlier today counts one
        b.daysOver = std::max<qint64>(1, b.due.date().daysTo(m_now.date()));
        if (KavetajsLasitajs *r = byKey.value(o.reader))
            r->books << b;
    }
    // Can be false after loans were read, if all of them belonged to readers already listed.
    return !fresh.isEmpty();
}

// Each pass either moves m_after on or sets m_scanned, so the loop ends. The new readers are drawn
// once at the end, keeping the tree in step with m_readers.
void TfKavetaji::fetchAll()
{
    const int from = int(m_readers.size());
    while (!m_scanned)
        fetchMore(kScanStep);
    showReaders(from);
}

void TfKavetaji::showReaders(int from)
{
    QTreeWidget *tree = ui->tvKavetaji;
    QFont bold = tree->font();
    bold.setBold(true);
    QList<QTreeWidgetItem *> items;
    for (qsizetype i = from; i < m_readers.size(); ++i) {
        const KavetajsLasitajs &r = m_readers[i];
        auto *item = new QTreeWidgetItem({readerLine(r)});
        // The reader's code sits on the top row only; lettersFor() climbs from a book row to find
        // it.
        item->setData(0, Qt::UserRole, r.reader);
        item->setFont(0, bold);
        for (const KavetaGramata &b : r.books) {
            auto *child = new QTreeWidgetItem(item, {QString::number(b.book),
                                                     b.title.isEmpty() ? saraksti::goneText() : b.title, b.author,
                                                     saraksti::dayText(b.due), QString::number(b.daysOver)});
            child->setTextAlignment(4, Qt::AlignRight | Qt::AlignVCenter);
        }
        items << item;
    }
    tree->addTopLevelItems(items);
    for (QTreeWidgetItem *item : items) {
        // Spanning and expanding are kept by the tree, so they work only on items already added to
        // it.
        item->setFirstColumnSpanned(true);
        item->setExpanded(true);
    }
}

QList<KavetajsLasitajs> TfKavetaji::lettersFor()
{
    // Without the tick the letters go to everyone, so the part of the list not yet scrolled to is
    // read first. With it, only rows already in the tree can be chosen.
    if (!ui->cbIezimetie->isChecked()) {
        fetchAll();
        if (m_readers.isEmpty())
            throw engine::Error(QStringLiteral("Kavētu aizdevumu nav, tāpēc vēstules nav jāsūta."));
        return m_readers;
    }
    // A set, so a reader with three selected books gets one letter, not three.
    QSet<qlonglong> chosen;
    for (const QTreeWidgetItem *item : ui->tvKavetaji->selectedItems())
        chosen.insert((item->parent() ? item->parent() : item)->data(0, Qt::UserRole).toLongLong());
    QList<KavetajsLasitajs> out;
    // Letters come out in list order, whatever order the rows were selected in.
    for (const KavetajsLasitajs &r : std::as_const(m_readers))
        if (chosen.contains(r.reader))
            out << r;
    if (out.isEmpty())
        throw engine::Error(QStringLiteral("Neviens lasītājs nav iezīmēts. Iezīmējiet sarakstā lasītājus, kam "
                                           "sūtīt vēstules, vai noņemiet atzīmi «Vēstules tikai iezīmētajiem "
                                           "lasītājiem»."));
    return out;
}

std::unique_ptr<QTextDocument> TfKavetaji::letters(const QList<KavetajsLasitajs> &readers, const QDate &today,
                                                   const QString &libraryName, const QString &libraryAddress)
{
    QStringList pages;
    for (const KavetajsLasitajs &r : readers)
        pages << letterHtml(r, today);
    return printout::letterDocument(printout::libraryHtml(libraryName, libraryAddress), pages);
}

// The pages are made when the callback is run, not here, so the tick and the selection are read at
// that moment and an error from lettersFor() comes out there. The callback holds `this`, so the
// window must outlive the returned value.
printout::Letters TfKavetaji::reminders()
{
    return {QStringLiteral("Atgādinājumi"), QStringLiteral("Drukāt atgādinājumus"),
            QStringLiteral("Saglabāt atgādinājumus PDF failā"), QStringLiteral("atgadinajumi"), [this] {
                QStringList pages;
                for (const KavetajsLasitajs &r : lettersFor())
                    pages << letterHtml(r, m_now.date());
                return pages;
            }};
}

int TfKavetaji::printLetters(QPrinter &printer)
{
    return printout::printLetters(printer, reminders());
}

int TfKavetaji::savePdf(const QString &path)
{
    return printout::lettersPdf(path, reminders());
}

void TfKavetaji::BtnDrukatClick()
{
    printout::lettersToPrinter(this, reminders());
}

void TfKavetaji::BtnPdfClick()
{
    printout::askLettersPdf(this, reminders(), m_now.date());
}
