/*
 * Carries the printing and PDF saving that the dialogs share, on two levels. The lower one
 * prepares a QPrinter and hands it to a callback: toPrinter once the print dialog is accepted,
 * toPdf with a check that a file came out. The upper one turns a Letters value into one text
 * document in printLetters, which lettersToPrinter and lettersPdf pass down as that callback. The
 * pages are therefore produced after the user has chosen a printer or a path.
 */
#include "lending/printout.h"

#include "data/datumodulis.h"
#include "data/loans.h"
#include "data/person.h"
#include "engine/engine.h"
#include "engine/error.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPrintDialog>
#include <QAbstractTextDocumentLayout>
#include <QTextDocument>

namespace printout {

void toPrinter(QWidget *parent, const QString &caption, QPrinter::PrinterMode mode, const Print &print, bool pages)
{
    QPrinter printer(mode);
    // Set before the dialog is made from this printer, so that A4 is what the dialog starts from.
    printer.setPageSize(QPageSize(QPageSize::A4));
    QPrintDialog dialog(&printer, parent);
    dialog.setWindowTitle(caption);
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, pages);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The count that print returns is dropped here; a caller that needs it has to keep it inside
    // the callback.
    print(printer);
}

QString askPdfPath(QWidget *parent, const QString &caption, const QString &fileName)
{
    QString path = QFileDialog::getSaveFileName(parent, caption, QDir::home().filePath(fileName),
                                                QStringLiteral("PDF faili (*.pdf)"));
    // The ending is compared without regard to case: list.PDF stays as it is, while list becomes
    // list.pdf and list.txt becomes list.txt.pdf. An empty path must stay empty, as it means the
    // user cancelled.
    if (!path.isEmpty() && !path.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive))
        path += QStringLiteral(".pdf");
    return path;
}

QString pdfNotWritten(const QString &path)
{
    return QStringLiteral("Failu «%1» neizdevās ierakstīt. Pārbaudiet, vai mapē var rakstīt un vai disks nav pilns.")
        .arg(QDir::toNativeSeparators(path));
}

void toPdf(QPrinter &printer, const QString &path, const std::function<void()> &print)
{
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    const QString failed = pdfNotWritten(path);
    // the printer says nothing when it cannot write: an old file left in place would look like success
    if (QFileInfo::exists(path) && !QFile::remove(path))
        throw engine::Error(failed);
    // The callback must have finished painting when it returns, because the file is examined next
    // while the printer still exists. An empty file counts as not written.
    print();
    if (!QFileInfo(path).isFile() || QFileInfo(path).size() == 0)
        throw engine::Error(failed);
}

int toPdf(const QString &path, QPrinter::PrinterMode mode, const Print &print)
{
    QPrinter printer(mode);
    printer.setPageSize(QPageSize(QPageSize::A4));
    int count = 0;
    // The other overload takes a callback without a result, so the count is carried out through
    // the captured variable.
    toPdf(printer, path, [&] { count = print(printer); });
    return count;
}

QString libraryHtml(const QString &name, const QString &address)
{
    QStringList lines;
    if (!name.trimmed().isEmpty())
        lines << QStringLiteral("<b>%1</b>").arg(name.trimmed().toHtmlEscaped());
    if (!address.trimmed().isEmpty())
        lines << address.trimmed().toHtmlEscaped();
    // Gives an empty text rather than an empty paragraph when neither part is set, so no gap
    // stands above the letter.
    return lines.isEmpty() ? QString() : QStringLiteral("<p>%1</p>").arg(lines.join(QStringLiteral("<br>")));
}

QString readerLetter(const QDate &today, const Addressee &to, const QString &heading, const QString &body)
{
    const auto esc = [](const QString &text) { return text.trimmed().toHtmlEscaped(); };
    // The values go in through one arg call, which replaces the markers in a single pass, so a
    // percent sign with a digit in an address or body is left alone. The body is inserted as HTML
    // and its caller must have escaped it; the other texts from outside are escaped here.
    return QStringLiteral("<p align=\"right\">%1.</p>"
                          "<p>%2<br>%3</p>"
                          "<p>&nbsp;</p>"
                          "<h3>%4</h3>"
                          "<p>Labdien, %5!</p>"
                          "%6"
                          "<p>Ar cieņu<br>bibliotēkas darbinieki</p>")
        .arg(engine::shownDay(today),
             to.known ? esc(person::name(to.name, to.surname)) : QStringLiteral("Lasītājs ar kodu %1").arg(to.reader),
             esc(to.address), heading.toHtmlEscaped(),
             to.known ? esc(person::name(to.name, to.surname)) : QStringLiteral("lasītāj"), body);
}

std::unique_ptr<QTextDocument> letterDocument(const QString &library, const QStringList &pages)
{
    QString html;
    // The break goes before each letter except the first, which would otherwise leave a blank page
    // in front: three letters get two breaks.
    for (qsizetype i = 0; i < pages.size(); ++i)
        html += QStringLiteral("<div%1>%2%3</div>")
                    .arg(i == 0 ? QString() : QStringLiteral(" style=\"page-break-before: always\""), library, pages[i]);
    auto doc = std::make_unique<QTextDocument>();
    QFont font(QStringLiteral("Liberation Serif"), 12);
    font.setStyleHint(QFont::Serif);
    doc->setDefaultFont(font);
    doc->setHtml(html);
    return doc;
}

int printLetters(QPrinter &printer, const Letters &letters)
{
    // Called first, so when there is nothing to send its error comes before anything is drawn.
    const QStringList pages = letters.pages();
    const loans::Settings library = loans::settings(*DM->db);
    const std::unique_ptr<QTextDocument> doc = letterDocument(libraryHtml(library.libraryName, library.libraryAddress), pages);
    printer.setDocName(letters.docName);
    // Left and right 20 mm, top and bottom 15 mm, which leaves 170 by 267 mm on A4. It must
    // precede the page size below, which is read from the area inside the margins.
    printer.setPageMargins(QMarginsF(20, 15, 20, 15), QPageLayout::Millimeter);
    // The layout has to measure in the printer's own resolution, since the page size that follows
    // is in its pixels. With a page size set, QTextDocument prints by that layout and adds no
    // margins or page numbers of its own.
    doc->documentLayout()->setPaintDevice(&printer);
    doc->setPageSize(printer.pageLayout().paintRectPixels(printer.resolution()).size());
    doc->print(&printer);
    // Counts letters and not sheets: one that runs over two pages still counts as one.
    return int(pages.size());
}

int lettersPdf(const QString &path, const Letters &letters)
{
    // Capturing by reference is enough, because toPdf runs the callback before it returns.
    return toPdf(path, QPrinter::ScreenResolution, [&letters](QPrinter &printer) { return printLetters(printer, letters); });
}

void lettersToPrinter(QWidget *parent, const Letters &letters)
{
    toPrinter(parent, letters.printCaption, QPrinter::ScreenResolution,
              [&letters](QPrinter &printer) { return printLetters(printer, letters); });
}

void askLettersPdf(QWidget *parent, const Letters &letters, const QDate &day)
{
    // The stem and the day make the proposed name, as in pazinojumi-yyyy-MM-dd.pdf.
    const QString path = askPdfPath(parent, letters.pdfCaption,
                                    QStringLiteral("%1-%2.pdf").arg(letters.fileStem, day.toString(u"yyyy-MM-dd")));
    if (!path.isEmpty())
        lettersPdf(path, letters);
}

} // namespace printout
