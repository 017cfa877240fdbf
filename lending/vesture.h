#pragma once
#include "data/circulation.h"

#include <QDialog>
#include <QVariant>

#include <memory>

class QTimer;

namespace Ui {
class TfVesture;
}

// A reader's or a book's loans, newest first, read a page at a time, and
// under them its reservations, which follow other desks' changes. A reader
// or book deleted since is shown by its code.
class TfVesture : public QDialog
{
    Q_OBJECT
public:
    explicit TfVesture(QWidget *parent = nullptr);
    ~TfVesture() override;

    // Show the loans of reader `reader` / of book `book`. Throw engine::Error.
    void showReader(qlonglong reader);
    void showBook(qlonglong book);

private:
    using Of = circulation::Of;

    void BtnAtjaunotClick();
    void BtnAizvertClick();
    void tvVestureScrolled();

    void load(Of of, qlonglong key);
    void loadReservations();
    // Reads the next page; false when there was nothing left.
    bool fetchMore();

    std::unique_ptr<Ui::TfVesture> ui;
    Of m_of = Of::Reader;
    qlonglong m_key = 0;
    circulation::LentPlace m_after; // where the last page ended
    bool m_all = false;
    QTimer *m_reservationsTimer;
};

extern TfVesture *fVesture;
