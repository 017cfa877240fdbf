#pragma once
#include <QDialog>
#include <QString>
#include <memory>

namespace Ui {
class TfMekPers;
}

// The reader search dialog: the list of readers narrows as the value is typed.
// It searches its own cursor and moves the readers table only when it closes.
class TfMekPers : public QDialog
{
    Q_OBJECT
public:
    explicit TfMekPers(QWidget *parent = nullptr);
    ~TfMekPers() override;

    // Every way of closing (double click, close box, Escape) ends here.
    void done(int result) override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QString FieldNameForCaption(const QString &caption) const;
    void cFieldComplete();
    void cFieldChange();
    void cFieldExit();
    void Edit1Change();
    void dbgPersDblClick();
    void FormClose();

    std::unique_ptr<Ui::TfMekPers> ui;
    bool m_deletingInField = false; // the key being handled in cField deletes
    QString m_reportedField; // the field text last reported as naming no field
};

extern TfMekPers *fMekPers;
