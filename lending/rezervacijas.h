#pragma once
#include "data/reservations.h"
#include "lending/printout.h"

#include <QDateTime>
#include <QDialog>
#include <QList>

#include <memory>

class QTextDocument;
class QTimer;
class QTreeWidgetItem;

namespace Ui {
class TfRezervacijas;
}

// A reader with books waiting on the hold shelf, as a pick-up notice names them.
struct SanemamaGramata
{
    qlonglong book = 0;
    QString title;
    QString author;
    QDateTime until;
};

struct GaidosaisLasitajs
{
    qlonglong reader = 0;
    bool known = false; // still in the registry
    QString surname, name, address;
    QList<SanemamaGramata> books; // by pick-up date
};

// The reservations: holds on the shelf still in time, holds past their
// pick-up date, and the queue. Read a page at a time, so the first page
// costs the same however many there are; follows other desks' changes.
// Passes expired holds on, cancels, and prints pick-up notices.
class TfRezervacijas : public QDialog
{
    Q_OBJECT
public:
    explicit TfRezervacijas(QWidget *parent = nullptr);
    ~TfRezervacijas() override;

    // Reads the chosen view again, as many rows as were shown. Throws engine::Error.
    void reload();
    // The rows listed so far in the chosen view.
    const QList<reservations::Reservation> &listed() const { return m_rows; }
    // Every reader with a hold still in time, in the order of their earliest pick-up date. Throws engine::Error.
    QList<GaidosaisLasitajs> noticesFor();
    // The notices as one document, a reader per page.
    static std::unique_ptr<QTextDocument> notices(const QList<GaidosaisLasitajs> &readers, const QDate &today,
                                                  const QString &libraryName = {}, const QString &libraryAddress = {});
    // Saves the notices as a PDF file; the number of notices. Throws engine::Error.
    int savePdf(const QString &path);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void FormShow();
    void rbSkatsClick();
    void BtnNodotClick();
    void BtnNodotVisasClick();
    void BtnAtceltClick();
    void BtnAtjaunotClick();
    void BtnAizvertClick();
    void Drukat1Click();
    void SaglabatPdf1Click();
    void tvRezervacijasScrolled();
    void tvRezervacijasSelectionChanged();

    // The pick-up notices as printed and saved.
    printout::Letters pickUpNotices();
    reservations::Listing listing() const;
    // Reads up to `count` more rows; false when none were left.
    bool fetchMore(int count);
    void showRows(qsizetype from);
    void showCount();
    void showButtons();
    // The reservation on the chosen row. Throws engine::Error when none is chosen.
    reservations::Reservation chosen() const;
    // Tells where `book` went after its hold ended.
    void tellPassed(qlonglong book, const std::optional<reservations::Reservation> &next);
    // Reads again soon, once for a burst of changes.
    void changedElsewhere(const QString &table);

    std::unique_ptr<Ui::TfRezervacijas> ui;
    QList<reservations::Reservation> m_rows;
    reservations::ListPlace m_after;
    bool m_scanned = false; // every row of the view read
    QDateTime m_now;
    QTimer *m_refresh = nullptr;
};

extern TfRezervacijas *fRezervacijas;
