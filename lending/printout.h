#pragma once
// What the windows that print share: the printer chosen in Qt's print
// dialog, and a PDF file written through a QPrinter so that a file that was
// not written is never taken for one that was. Both on A4.

#include <QPrinter>
#include <QString>

#include <functional>

class QWidget;

namespace printout {

using Print = std::function<int(QPrinter &)>;

// Asks for a printer under `caption` and prints on it by `print`; nothing
// when the user cancels. Without `pages` the dialog offers no range of
// pages, for a `print` that prints only whole runs. Throws whatever `print` throws.
void toPrinter(QWidget *parent, const QString &caption, QPrinter::PrinterMode mode, const Print &print,
               bool pages = true);

// Asks where to save, proposing `fileName` in the home folder; adds ".pdf"
// when the name lacks it. Empty when the user cancelled. Never throws.
QString askPdfPath(QWidget *parent, const QString &caption, const QString &fileName);

// The message for a PDF file that could not be written.
QString pdfNotWritten(const QString &path);

// Writes `path` as a PDF by `print` on a printer of `mode`, and returns
// what `print` returned. Throws engine::Error when the file is not written,
// and whatever `print` throws.
int toPdf(const QString &path, QPrinter::PrinterMode mode, const Print &print);
// The same on a printer set up by the caller (a page of its own size).
void toPdf(QPrinter &printer, const QString &path, const std::function<void()> &print);

} // namespace printout
