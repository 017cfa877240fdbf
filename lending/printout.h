#pragma once
// What the windows that print share: the printer chosen in Qt's print
// dialog, and a PDF file written through a QPrinter so that a file that was
// not written is never taken for one that was. Both on A4.

#include <QDate>
#include <QPrinter>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QTextDocument;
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

// Letters to readers: the library's name and address over each letter,
// when they are set (empty when neither is).
QString libraryHtml(const QString &name, const QString &address);
// Who a letter goes to.
struct Addressee
{
    qlonglong reader = 0;
    bool known = false; // still in the registry
    QString name, surname, address;
};
// A letter's page: the day, the reader's name and address, `heading`, a
// greeting, `body` (HTML) and the staff's signature.
QString readerLetter(const QDate &today, const Addressee &to, const QString &heading, const QString &body);
// The letters' document in their one serif face, a page each, each headed by `library` (HTML).
std::unique_ptr<QTextDocument> letterDocument(const QString &library, const QStringList &pages);

// A run of letters, printed or saved as PDF the same way by every window that sends them.
struct Letters
{
    QString docName;      // the printer's name for the job
    QString printCaption; // the print dialog's
    QString pdfCaption;   // the save dialog's
    QString fileStem;     // the proposed file's name before its date
    // each letter's page (readerLetter); throws engine::Error when there are none to send
    std::function<QStringList()> pages;
};
// Prints the letters on `printer`, laid out for its own pages, so no page
// numbers run on from one letter into the next; how many. Throws engine::Error.
int printLetters(QPrinter &printer, const Letters &letters);
// Saves them as a PDF file; how many. Throws engine::Error.
int lettersPdf(const QString &path, const Letters &letters);
// Asks for a printer and prints them; nothing when the user cancels. Throws engine::Error.
void lettersToPrinter(QWidget *parent, const Letters &letters);
// Asks where to save them, proposing the stem and `day`, and saves them. Throws engine::Error.
void askLettersPdf(QWidget *parent, const Letters &letters, const QDate &day);

} // namespace printout
