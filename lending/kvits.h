#pragma once
// The reader's receipt: the library, the reader, the books lent today and
// every book the reader still has with its due date. Printed on a receipt
// printer's 80 mm roll (one page as long as the receipt) or on A4, or saved
// as PDF.

#include "data/loans.h"

#include <QDateTime>
#include <QDialog>
#include <QList>
#include <QString>

#include <memory>

class QPrinter;
class QTextDocument;

namespace engine {
class Database;
}

namespace Ui {
class TfKvits;
}

namespace kvits {

enum class Layout { Roll80, A4 };

// What one receipt shows.
struct Slip
{
    QString libraryName;
    QString libraryAddress;
    qlonglong reader = 0;
    QString surname;
    QString name;
    QDateTime at;                   // when it was made
    QList<loans::ReaderLoan> loans; // open, soonest due first
};

// The receipt of `reader` as at `at`, in two statements. Throws
// engine::Error (Refused for a reader not in the registry).
Slip read(engine::Database &db, qlonglong reader, const QDateTime &at = QDateTime::currentDateTime());

// The receipt as a document, its fonts and widths those of `layout`.
std::unique_ptr<QTextDocument> document(const Slip &slip, Layout layout);

// Prints the receipt on `printer`, whose page it sets: on the roll the
// receipt's own length.
void render(QPrinter &printer, const Slip &slip, Layout layout);

// Prints `doc` on `printer` as a receipt is printed, named `name`: on the
// roll a page as long as the document.
void renderDocument(QPrinter &printer, QTextDocument &doc, Layout layout, const QString &name);

// Saves the receipt as a PDF file. Throws engine::Error when the file cannot be written.
void savePdf(const QString &path, const Slip &slip, Layout layout);

// Asks for the width and whether to print or save, then does it. Throws
// engine::Error (Refused for a reader not in the registry).
void print(QWidget *parent, engine::Database &db, qlonglong reader);

} // namespace kvits

// The small choice before a receipt: its width, then print or save.
class TfKvits : public QDialog
{
    Q_OBJECT
public:
    TfKvits(const kvits::Slip &slip, QWidget *parent = nullptr);
    ~TfKvits() override;

    kvits::Layout layout() const;

private:
    void BtnDrukatClick();
    void BtnPdfClick();
    void BtnAtceltClick();

    std::unique_ptr<Ui::TfKvits> ui;
    kvits::Slip m_slip;
};
