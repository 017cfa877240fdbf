#pragma once
#include "data/circulation.h"
#include "lending/printout.h"

#include <QDateTime>
#include <QDialog>
#include <QList>
#include <QSet>
#include <QVariant>

#include <memory>

class QPrinter;
class QTextDocument;

namespace Ui {
class TfKavetaji;
}

// One overdue loan and the reader who has it, as the list and the letters show them.
struct KavetaGramata
{
    qlonglong book = 0;
    QString title;  // empty when the book is no longer in the registry
    QString author;
    QDateTime due;
    int daysOver = 0;
};

struct KavetajsLasitajs
{
    qlonglong reader = 0;
    bool known = false; // still in the registry
    QString surname, name, address, phone;
    QList<KavetaGramata> books; // by due date
};

// The overdue loans, grouped by reader: the reader whose loan has been
// overdue longest comes first. Read a page at a time along the due-date
// index, so the first page costs the same however many loans there are.
// Prints reminder letters, one page per reader.
class TfKavetaji : public QDialog
{
    Q_OBJECT
public:
    explicit TfKavetaji(QWidget *parent = nullptr);
    ~TfKavetaji() override;

    // Reads the list again from the start. Throws engine::Error.
    void reload();
    // The readers listed so far.
    const QList<KavetajsLasitajs> &readers() const { return m_readers; }
    // Letters to every overdue reader, or to the chosen ones only when
    // "only chosen" is ticked. Throws engine::Error.
    QList<KavetajsLasitajs> lettersFor();
    // The letters as one document, a reader per page, each headed by the
    // library's name and address where they are set.
    static std::unique_ptr<QTextDocument> letters(const QList<KavetajsLasitajs> &readers, const QDate &today,
                                                  const QString &libraryName = {}, const QString &libraryAddress = {});
    // Prints the letters on `printer`; the number of letters. Throws engine::Error.
    int printLetters(QPrinter &printer);
    // Saves the letters as a PDF file; the number of letters. Throws engine::Error.
    int savePdf(const QString &path);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void FormShow();
    void BtnAtjaunotClick();
    void BtnDrukatClick();
    void BtnPdfClick();
    void BtnAizvertClick();
    void tvKavetajiScrolled();

    // The reminder letters as printed and saved.
    printout::Letters reminders();
    // Reads up to `readers` more readers along the due dates; false when none were left.
    bool fetchMore(int readers);
    void fetchAll();
    void showReaders(int from);

    std::unique_ptr<Ui::TfKavetaji> ui;
    QList<KavetajsLasitajs> m_readers;
    QSet<qlonglong> m_listed;
    QDateTime m_now;
    circulation::DuePlace m_after; // where the walk along the due dates stopped
    bool m_scanned = false; // every overdue loan seen
};

extern TfKavetaji *fKavetaji;
