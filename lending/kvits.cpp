/*
 * Makes a reader's receipt and sends it to a printer or a PDF file. read() gathers the library's
 * heading, the reader and the open loans into a Slip, document() lays that out as HTML, and
 * renderDocument() fits the page to the chosen width and prints. The dialog keeps its own copy of
 * the Slip, so it prints the loans as they stood when they were read. The width last used is
 * shared by all receipts through g_lastLayout.
 */
#include "lending/kvits.h"
#include "ui_kvits.h"

#include "data/circulation.h"
#include "engine/engine.h"
#include "lending/printout.h"
#include "lending/saraksti.h"
#include "widgets/guard.h"

#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QFileDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QTextDocument>

#include <algorithm>
#include <iterator>

namespace kvits {

namespace {

constexpr double kRollWidth = 80;   // mm
// On both sides, so 80 - 2 × 4 = 72 mm are left for the text.
constexpr double kRollMargin = 4;   // mm
constexpr double kRollLongest = 2000; // mm a page at most; a longer receipt goes on
// The width chosen last, for the next receipt while the program runs.
Layout g_lastLayout = Layout::Roll80;

QString esc(const QString &text)
{
    return text.trimmed().toHtmlEscaped();
}

// A list of books: code, title, due date.
QString loansHtml(const QList<loans::ReaderLoan> &list)
{
    QString rows;
    for (const loans::ReaderLoan &l : list)
        rows += QStringLiteral("<tr><td>%1</td><td>%2</td><td align=\"right\">%3</td></tr>")
                    .arg(QString::number(l.book), l.title.isEmpty() ? saraksti::goneText() : esc(l.title),
                         saraksti::dayText(l.due));
    // In "100%", "12%" and "26%" a quote follows the percent sign, so arg() fills only "%1".
    return QStringLiteral("<table width=\"100%\" cellspacing=\"0\" cellpadding=\"1\">"
                          "<tr><th align=\"left\" width=\"12%\">Kods</th><th align=\"left\">Grāmata</th>"
                          "<th align=\"right\" width=\"26%\">Jāatdod līdz</th></tr>%1</table>")
        .arg(rows);
}

QString slipHtml(const Slip &slip)
{
    QString html;
    // Lines are gathered first and joined after, so a missing name or address leaves no empty
    // line, and with both missing the paragraph is left out.
    QStringList head;
    if (!slip.libraryName.trimmed().isEmpty())
        head << QStringLiteral("<b>%1</b>").arg(esc(slip.libraryName));
    if (!slip.libraryAddress.trimmed().isEmpty())
        head << esc(slip.libraryAddress);
    if (!head.isEmpty())
        html += QStringLiteral("<p align=\"center\">%1</p>").arg(head.join(QStringLiteral("<br>")));
    html += QStringLiteral("<h3 align=\"center\">Kvīts</h3>"
                           "<p>Lasītājs: <b>%1</b><br>Lasītāja kods: %2<br>Datums: %3</p><hr>")
                .arg(esc(person::name(slip.surname, slip.name)), QString::number(slip.reader),
                     saraksti::timeText(slip.at));

    // "Today" is the day of slip.at, not of the clock at printing. A book lent that day shows in
    // both tables, here and among all open loans.
    QList<loans::ReaderLoan> today;
    std::copy_if(slip.loans.cbegin(), slip.loans.cend(), std::back_inserter(today),
                 [&](const loans::ReaderLoan &l) { return l.lent.date() == slip.at.date(); });
    html += QStringLiteral("<p><b>Šodien izsniegtās grāmatas</b></p>");
    html += today.isEmpty() ? QStringLiteral("<p>Šodien grāmatas nav izsniegtas.</p>") : loansHtml(today);
    html += QStringLiteral("<p><b>Visas neatdotās grāmatas (%1)</b></p>").arg(slip.loans.size());
    // With nothing on loan the table and the request to return books are both left out.
    if (slip.loans.isEmpty())
        return html + QStringLiteral("<p>Neatdotu grāmatu nav.</p>");
    return html + loansHtml(slip.loans) + QStringLiteral("<hr><p>Lūdzam grāmatas atdot līdz norādītajam termiņam.</p>");
}

// An inch is 25.4 mm: at 600 pixels an inch, 1200 pixels make 50.8 mm.
double toMm(double pixels, int resolution)
{
    return pixels * 25.4 / resolution;
}

} // namespace

Slip read(engine::Database &db, qlonglong reader, const QDateTime &at)
{
    const circulation::SlipHead head = circulation::slipHead(db, reader);
    // Checked before the loans are read: an unknown reader is refused instead of getting an empty
    // receipt.
    if (!head.reader)
        throw engine::Error(QStringLiteral("Lasītājs ar kodu %1 nav reģistrā.").arg(reader), engine::Error::Kind::Refused);
    Slip slip;
    slip.libraryName = head.libraryName;
    slip.libraryAddress = head.libraryAddress;
    slip.reader = reader;
    slip.surname = head.reader->surname;
    slip.name = head.reader->name;
    slip.at = at;
    slip.loans = loans::openLoansOfReader(db, reader);
    return slip;
}

std::unique_ptr<QTextDocument> document(const Slip &slip, Layout layout)
{
    auto doc = std::make_unique<QTextDocument>();
    // Sizes are in points, smaller on the narrow roll. The style hint asks for another sans serif
    // where this font is not installed.
    QFont font(QStringLiteral("Liberation Sans"), layout == Layout::Roll80 ? 8 : 11);
    font.setStyleHint(QFont::SansSerif);
    doc->setDefaultFont(font);
    // the page's own margins are the only ones
    doc->setDocumentMargin(0);
    doc->setHtml(slipHtml(slip));
    return doc;
}

// The order matters: page width and margins first, then the text wrapped to that width, then its
// height measured, and only then the roll's final length. The document is changed on the way: it
// keeps the printer as its paint device and the page size set here.
void renderDocument(QPrinter &printer, QTextDocument &doc, Layout layout, const QString &name)
{
    printer.setDocName(name);
    const QString rollPage = QStringLiteral("%1 80 mm").arg(name);
    if (layout == Layout::A4) {
        printer.setPageSize(QPageSize(QPageSize::A4));
        printer.setPageMargins(QMarginsF(20, 15, 20, 15), QPageLayout::Millimeter);
    } else {
        // The length is not known yet, so the roll starts at its longest and is cut after
        // measuring. ExactMatch keeps Qt from taking a standard paper of nearly the same size
        // instead.
        printer.setPageSize(QPageSize(QSizeF(kRollWidth, kRollLongest), QPageSize::Millimeter, rollPage,
                                      QPageSize::ExactMatch));
        printer.setPageMargins(QMarginsF(kRollMargin, kRollMargin, kRollMargin, kRollMargin), QPageLayout::Millimeter);
    }
    // laid out in the printer's own pixels, so what is measured is what prints
    doc.documentLayout()->setPaintDevice(&printer);
    // Wrapping to the printable width settles the height that the roll's length is worked out
    // from.
    doc.setTextWidth(printer.pageLayout().paintRectPixels(printer.resolution()).width());
    // Text 100 mm high gives 100 + 8 + 1 = 109 mm of paper. Text of 2500 mm would pass the limit,
    // so the page stays at 2000 mm and the rest goes on the next one.
    if (layout == Layout::Roll80) {
        // the roll is cut where the receipt ends; a millimetre spare keeps the last line on the page
        const double length = toMm(doc.size().height(), printer.resolution()) + 2 * kRollMargin + 1;
        printer.setPageSize(QPageSize(QSizeF(kRollWidth, std::min(length, kRollLongest)), QPageSize::Millimeter,
                                      rollPage, QPageSize::ExactMatch));
    }
    // Read again from the printer, since the roll's page has just changed. A document without a
    // page height would be printed by Qt through a copy with its own margins and page numbers.
    doc.setPageSize(printer.pageLayout().paintRectPixels(printer.resolution()).size());
    doc.print(&printer);
}

void render(QPrinter &printer, const Slip &slip, Layout layout)
{
    const auto doc = document(slip, layout);
    renderDocument(printer, *doc, layout, QStringLiteral("Kvīts"));
}

void savePdf(const QString &path, const Slip &slip, Layout layout)
{
    QPrinter printer(QPrinter::HighResolution);
    printout::toPdf(printer, path, [&] { render(printer, slip, layout); });
}

void print(QWidget *parent, engine::Database &db, qlonglong reader)
{
    // Read before the window opens, so an unknown reader ends in the error and no dialog is shown.
    TfKvits dialog(read(db, reader), parent);
    dialog.exec();
}

} // namespace kvits

TfKvits::TfKvits(const kvits::Slip &slip, QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::TfKvits>())
    , m_slip(slip)
{
    ui->setupUi(this);
    ui->LblLasitajs->setText(QStringLiteral("Lasītājs: %1 (kods %2), neatdotas grāmatas: %3")
                                 .arg(person::name(slip.surname, slip.name))
                                 .arg(slip.reader)
                                 .arg(slip.loans.size()));
    (kvits::g_lastLayout == kvits::Layout::A4 ? ui->rbA4 : ui->rb80mm)->setChecked(true);
    widgets::connectHandler(ui->BtnDrukat, &QPushButton::clicked, this, &TfKvits::BtnDrukatClick);
    widgets::connectHandler(ui->BtnPdf, &QPushButton::clicked, this, &TfKvits::BtnPdfClick);
    widgets::connectHandler(ui->BtnAtcelt, &QPushButton::clicked, this, &TfKvits::BtnAtceltClick);
}

TfKvits::~TfKvits() = default;

kvits::Layout TfKvits::layout() const
{
    // The roll is the answer whenever A4 is not checked.
    return ui->rbA4->isChecked() ? kvits::Layout::A4 : kvits::Layout::Roll80;
}

void TfKvits::BtnDrukatClick()
{
    // Stored before the print dialog opens, so the width is remembered even if printing is then
    // cancelled.
    kvits::g_lastLayout = layout();
    QPrinter printer(QPrinter::HighResolution);
    QPrintDialog dialog(&printer, this);
    dialog.setWindowTitle(QStringLiteral("Drukāt kvīti"));
    // Cancelling returns to this window with the receipt still there; accept() closes it only
    // after render() has come back without an error.
    if (dialog.exec() != QDialog::Accepted)
        return;
    kvits::render(printer, m_slip, layout());
    accept();
}

void TfKvits::BtnPdfClick()
{
    kvits::g_lastLayout = layout();
    // The suggested name uses the receipt's own time, not the time of saving: for reader 15 at
    // 14:30 it begins with "kvits-15-" and ends with "-1430.pdf".
    QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Saglabāt kvīti PDF failā"),
        QDir::home().filePath(QStringLiteral("kvits-%1-%2.pdf").arg(m_slip.reader).arg(m_slip.at.toString(u"yyyy-MM-dd-HHmm"))),
        QStringLiteral("PDF faili (*.pdf)"));
    // An empty path means the file dialog was cancelled.
    if (path.isEmpty())
        return;
    // Case does not matter: "a.PDF" stays as it is, while "a" becomes "a.pdf".
    if (!path.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive))
        path += QStringLiteral(".pdf");
    kvits::savePdf(path, m_slip, layout());
    accept();
}

void TfKvits::BtnAtceltClick()
{
    reject();
}
