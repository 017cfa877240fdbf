#pragma once
// "Atjaunot no rezerves kopijas": offered at start when the embedded
// registry is damaged or missing. Lists the copies beside it, newest first,
// with the newest sound one chosen, and puts the chosen one back as
// biblioteka-admin --restore does (checked first; the old file kept aside).

#include <QDialog>
#include <QString>

class QLabel;
class QListWidget;
class QPushButton;

class TfAtjaunot : public QDialog
{
    Q_OBJECT
public:
    // `problem`: what is wrong with the registry, in Latvian.
    TfAtjaunot(const QString &registry, const QString &problem, QWidget *parent = nullptr);

    // The copy put back; empty until one is.
    QString restored() const { return m_restored; }
    // Where the replaced registry was kept; empty when there was none.
    QString keptAside() const { return m_aside; }

    void BtnAtjaunotClick();
    void BtnFailsClick();

private:
    void restoreFrom(const QString &copy);

    QString m_registry;
    QString m_restored;
    QString m_aside;
    QLabel *m_text;
    QListWidget *m_copies;
    QPushButton *m_restore;
};
