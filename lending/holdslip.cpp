/*
 * Turns one held reservation into a short printed note or a PDF. The data runs one way: a Slip is
 * filled from the reservation, written as HTML, laid out in a text document and rendered through
 * the receipt's 80 mm roll layout. Printer and PDF share that path, so both carry the same text.
 */
#include "lending/holdslip.h"

#include "data/reservations.h"
#include "engine/error.h"
#include "engine/field.h"
#include "lending/kvits.h"
#include "lending/printout.h"

#include <QDir>
#include <QFont>
#include <QPrinter>
#include <QPrinterInfo>
#include <QStandardPaths>
#include <QTextDocument>

namespace holdslip {

namespace {

QString esc(const QString &text)
{
    return text.trimmed().toHtmlEscaped();
}

QString slipHtml(const Slip &slip)
{
    QString html;
    if (!slip.libraryName.trimmed().isEmpty())
        html += QStringLiteral("<p align=\"center\"><b>%1</b></p>").arg(esc(slip.libraryName));
    // One arg() call takes all five values at once, so a title that itself contains "%1" is
    // printed as it is and not filled in again.
    html += QStringLiteral("<h2 align=\"center\">REZERVĒTA</h2>"
                           "<p>Lasītājs: <b>%1</b><br>Lasītāja kods: %2</p>"
                           "<p>Grāmatas kods: %3<br>«%4»</p>"
                           "<p align=\"center\"><b>Saņemt līdz %5</b></p>")
                .arg(esc(slip.readerName), QString::number(slip.reader), QString::number(slip.book), esc(slip.title),
                     engine::shownDay(slip.until));
    return html;
}

void render(QPrinter &printer, const Slip &slip)
{
    const auto doc = document(slip);
    kvits::renderDocument(printer, *doc, kvits::Layout::Roll80, QStringLiteral("Rezervācija"));
}

QString fileName(const Slip &slip)
{
    // Book 120 held for reader 45 gives "rezervacija-120-45.pdf"; the same pair always gives the
    // same name.
    return QStringLiteral("rezervacija-%1-%2.pdf").arg(slip.book).arg(slip.reader);
}

} // namespace

Slip of(const reservations::Reservation &hold, const QString &libraryName)
{
    // Filled by position, so the order must follow Slip's fields: reader and book are both
    // numbers, and swapping them would still compile.
    return {libraryName, hold.reader, hold.readerName, hold.heldBook, hold.title, hold.holdUntil};
}

std::unique_ptr<QTextDocument> document(const Slip &slip)
{
    auto doc = std::make_unique<QTextDocument>();
    QFont font(QStringLiteral("Liberation Sans"), 9);
    font.setStyleHint(QFont::SansSerif);
    doc->setDefaultFont(font);
    doc->setDocumentMargin(0);
    doc->setHtml(slipHtml(slip));
    return doc;
}

void savePdf(const QString &path, const Slip &slip)
{
    QPrinter printer(QPrinter::HighResolution);
    printout::toPdf(printer, path, [&] { render(printer, slip); });
}

QString issue(const Slip &slip, const QString &folder)
{
    // A set folder skips the printer altogether; without a default printer the slip falls through
    // to the PDF below.
    if (folder.isEmpty()) {
        const QPrinterInfo defaultPrinter = QPrinterInfo::defaultPrinter();
        if (!defaultPrinter.isNull()) {
            QPrinter printer(defaultPrinter, QPrinter::HighResolution);
            render(printer, slip);
            return defaultPrinter.printerName();
        }
    }
    const QString dir = folder.isEmpty()
                            ? QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
                                  .filePath(QStringLiteral("Rezervācijas"))
                            : folder;
    // mkpath also succeeds when the folder already exists, so only a real failure throws.
    if (!QDir().mkpath(dir))
        throw engine::Error(printout::pdfNotWritten(QDir(dir).filePath(fileName(slip))));
    const QString path = QDir(dir).filePath(fileName(slip));
    savePdf(path, slip);
    return path;
}

} // namespace holdslip
