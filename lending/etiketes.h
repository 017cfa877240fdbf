#pragma once
#include <QDialog>
#include <QList>
#include <QString>

#include <array>
#include <memory>

class QPrinter;

namespace Ui {
class TfEtiketes;
}

// One label or card: the code its barcode carries and the words above it.
struct Etikete
{
    qlonglong code = 0;
    QString title;  // a book's title, or a reader's surname and name
    QString author; // the surname of a book's author; empty on a card
};

// A sheet of labels, in millimetres from the paper's top left corner.
struct EtiketuLapa
{
    int columns = 3;
    int rows = 8;
    double width = 70;
    double height = 37;
    double left = 0;
    double top = 0.5;
    double gapX = 0;
    double gapY = 0;
    double padding = 4; // kept clear inside each label

    int perPage() const { return columns * rows; }
    bool operator==(const EtiketuLapa &) const = default;
};

// Book labels and reader cards with the code as a Code 128 barcode, on A4
// label sheets, to a printer or a PDF file. The sheets' measures are this
// desk's own: one for the labels and one for the cards, kept in
// "etiketes.ini" beside the engine's configuration file.
class TfEtiketes : public QDialog
{
    Q_OBJECT
public:
    enum class Veids {
        Gramatas,
        Lasitaji
    };

    explicit TfEtiketes(QWidget *parent = nullptr);
    ~TfEtiketes() override;

    // The labels the window's choice names, by code: a range of codes, the
    // last added (the largest codes), or the books added since a day. Throws
    // engine::Error when the choice names none.
    QList<Etikete> chosen() const;
    // The sheet as set in the window.
    EtiketuLapa lapa() const;
    Veids veids() const;

    static EtiketuLapa defaults(Veids veids);
    // This desk's sheet for `veids`; the defaults where nothing is kept.
    static EtiketuLapa stored(Veids veids);
    static QString settingsPath();

    // Draws `labels` on `printer`'s pages, the first at place `startAt`
    // (from 1) of the first sheet; the number of pages. Throws engine::Error
    // when the sheet does not fit the paper or a label cannot hold its
    // barcode, before anything is drawn.
    static int paint(QPrinter &printer, Veids veids, const QList<Etikete> &labels, const EtiketuLapa &lapa,
                     int startAt = 1);

    // Prints the chosen labels on `printer` and keeps the sheet's measures;
    // the number of labels. Throws engine::Error.
    int printLabels(QPrinter &printer);
    // Saves the chosen labels as a PDF file; the number of labels. Throws engine::Error.
    int savePdf(const QString &path);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void FormShow();
    void rbGramatasToggled();
    void LapaChange();
    void BtnNoklusetieClick();
    void BtnDrukatClick();
    void BtnPdfClick();
    void BtnAizvertClick();

    void showLapa(const EtiketuLapa &lapa);
    // Tells the largest code of the chosen kind and returns it; 0 when there is none.
    qlonglong showLargest();
    // Whether some books came before the registry kept their dates.
    bool undatedBooks() const;
    void keep(Veids veids, const EtiketuLapa &lapa);

    std::unique_ptr<Ui::TfEtiketes> ui;
    std::array<EtiketuLapa, 2> m_lapas; // on screen or last shown, per kind
    Veids m_shown = Veids::Gramatas;
    bool m_started = false;
};

extern TfEtiketes *fEtiketes;
