#pragma once
#include <QDialog>
#include <memory>

namespace Ui {
class TfMekGram;
}

namespace engine {
class DataSource;
}

// The book search window: books by title, author's surname and first name,
// listed in a control grid; Button2 puts the books table on the chosen book.
class TfMekGram : public QDialog
{
    Q_OBJECT
public:
    explicit TfMekGram(QWidget *parent = nullptr);
    ~TfMekGram() override;

Q_SIGNALS:
    // The window became the active one; FormActivate follows it.
    void activated();

protected:
    void changeEvent(QEvent *event) override;

private:
    void FormActivate();
    void Button1Click();
    void Button2Click();

    std::unique_ptr<Ui::TfMekGram> ui;
    engine::DataSource *sGramatas;
};

extern TfMekGram *fMekGram;
