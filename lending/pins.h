#pragma once
#include <QDialog>

#include <memory>

namespace Ui {
class TfPins;
}

// A reader's PIN for the public catalogue, set at the desk: typed twice, or
// made at random and shown once to hand over, or removed. The registry
// keeps only its hash; the window shows whether one is set and whether the
// card is locked after wrong attempts (setting a new PIN unlocks it).
class TfPins : public QDialog
{
    Q_OBJECT
public:
    explicit TfPins(QWidget *parent = nullptr);
    ~TfPins() override;

    // Shows reader `reader`'s PIN state. Throws engine::Error.
    void showReader(qlonglong reader);

private:
    void BtnSaglabatClick();
    void BtnNejaussClick();
    void BtnNonemtClick();
    void BtnAizvertClick();

    void showState();
    void clearTyped();

    std::unique_ptr<Ui::TfPins> ui;
    qlonglong m_reader = 0;
    QString m_name; // "Surname Name (kods 7)"
};

extern TfPins *fPins;
