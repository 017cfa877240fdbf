#include "lending/printout.h"

#include "engine/error.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPrintDialog>

namespace printout {

void toPrinter(QWidget *parent, const QString &caption, QPrinter::PrinterMode mode, const Print &print, bool pages)
{
    QPrinter printer(mode);
    printer.setPageSize(QPageSize(QPageSize::A4));
    QPrintDialog dialog(&printer, parent);
    dialog.setWindowTitle(caption);
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, pages);
    if (dialog.exec() != QDialog::Accepted)
        return;
    print(printer);
}

QString askPdfPath(QWidget *parent, const QString &caption, const QString &fileName)
{
    QString path = QFileDialog::getSaveFileName(parent, caption, QDir::home().filePath(fileName),
                                                QStringLiteral("PDF faili (*.pdf)"));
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
    print();
    if (!QFileInfo(path).isFile() || QFileInfo(path).size() == 0)
        throw engine::Error(failed);
}

int toPdf(const QString &path, QPrinter::PrinterMode mode, const Print &print)
{
    QPrinter printer(mode);
    printer.setPageSize(QPageSize(QPageSize::A4));
    int count = 0;
    toPdf(printer, path, [&] { count = print(printer); });
    return count;
}

} // namespace printout
