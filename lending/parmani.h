#pragma once
// "Ko reģistrs glabā par mani": a printout for one reader of everything the
// registry holds on them (their record, open loans, the loan history still
// naming them, reservations, the journal's entries about them), headed by the
// library, printed or saved as PDF as the letters to readers are.

#include "lending/printout.h"

#include <QDate>
#include <QDialog>
#include <QString>

#include <memory>

namespace privacy {
struct ReaderRecord;
}

namespace Ui {
class TfParMani;
}

namespace parmani {

// The printout's page (HTML, under the library's heading).
QString pageHtml(const privacy::ReaderRecord &record, const QDate &today);
// The printout of `reader` as a run of letters of one, read when printed.
printout::Letters letters(qlonglong reader);
// Saves it as a PDF file. Throws engine::Error.
void savePdf(const QString &path, qlonglong reader);
// Shows the choice of printing or saving for `reader`. Throws engine::Error
// (for a reader not in the registry).
void show(QWidget *parent, qlonglong reader);

} // namespace parmani

// What the printout holds, then print or save.
class TfParMani : public QDialog
{
    Q_OBJECT
public:
    TfParMani(qlonglong reader, const QString &summary, QWidget *parent = nullptr);
    ~TfParMani() override;

private:
    void BtnDrukatClick();
    void BtnPdfClick();
    void BtnAtceltClick();

    std::unique_ptr<Ui::TfParMani> ui;
    qlonglong m_reader;
};
