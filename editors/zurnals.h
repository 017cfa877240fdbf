#pragma once
#include <QDate>
#include <QDialog>

#include <memory>

class QTimer;
class QTreeWidgetItem;

namespace Ui {
class TfIzmainuZurnals;
}
namespace journal {
struct Entry;
}

// The registry's change journal, read only: a record's changes, a reader's
// (their record, loans and reservations), or a day's, read a page at a time.
// The chosen entry's changes show below the list, one field per line.
class TfIzmainuZurnals : public QDialog
{
    Q_OBJECT
public:
    explicit TfIzmainuZurnals(QWidget *parent = nullptr);
    ~TfIzmainuZurnals() override;

    // Show record `code` of `table` (autori, gramatas, personas). Throw engine::Error.
    void showRecord(const QString &table, qlonglong code);
    // Show what concerns reader `reader`. Throws engine::Error.
    void showReader(qlonglong reader);
    // Show day `day`'s entries in the order written. Throws engine::Error.
    void showDay(const QDate &day);

private:
    enum class Of { Record, Reader, Day };

    void BtnAtjaunotClick();
    void BtnAizvertClick();
    void edDienaChange();
    void tvZurnalsScrolled();
    void tvZurnalsChange();

    // Reads what is shown from the start.
    void load();
    // Reads what was written since, keeping the chosen entry and the place.
    void reread();
    // The day's next page; false when there was nothing left.
    bool fetchMore();
    void addEntries(const QList<journal::Entry> &entries);
    void showCount();
    // Names the record or reader shown.
    QString whoText() const;

    std::unique_ptr<Ui::TfIzmainuZurnals> ui;
    Of m_of = Of::Day;
    QString m_table;
    qlonglong m_key = 0;
    QDate m_day;
    qlonglong m_last = 0; // the day's last entry read
    bool m_all = false;
    QTimer *m_rereadTimer;
};

extern TfIzmainuZurnals *fIzmainuZurnals;
