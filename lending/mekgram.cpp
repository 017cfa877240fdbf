/*
 * Searches books by title and author and takes the chosen one over into the books table. Button1
 * rebuilds and opens the query DM->qGramatasFind, sGramatas brings its rows to the grid, and
 * Button2 moves DM->tGramatas to the book on the query's current row. The query and the table live
 * in DM, not in this window, so other code using them sees the same rows and position.
 */
#include "lending/mekgram.h"
#include "ui_mekgram.h"

#include "data/datumodulis.h"
#include "engine/engine.h"
#include "widgets/guard.h"
#include "widgets/picture.h"

#include <QEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>

TfMekGram *fMekGram = nullptr;

namespace {

// The search button's picture: a magnifying glass.
QIcon magnifier()
{
    return QIcon(widgets::drawPicture(QSize(16, 16), [&](QPainter &p) {
        p.setPen(QPen(QColor(40, 40, 40), 2, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(QColor(200, 225, 255));
        p.drawEllipse(QRectF(1.5, 1.5, 9, 9));
        p.setPen(QPen(QColor(90, 60, 20), 3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(10.5, 10.5), QPointF(14.5, 14.5));
    }));
}

// One panel of the result list: title, surname, first name.
void resultPanel(QWidget *panel)
{
    struct Column
    {
        const char *name;
        const char *field;
        QRect geometry;
    };
    // Neighbours overlap by a pixel, so their borders fall on one line: the first box covers 0 to
    // 216 and the second starts at 216. The field names are columns that Button1Click selects.
    const Column columns[] = {
        {"DBEdit1", "NOSAUKUMS", QRect(0, -1, 217, 21)},
        {"DBEdit2", "UZVARDS", QRect(216, -1, 121, 21)},
        {"DBEdit3", "VARDS", QRect(336, -1, 121, 21)},
    };
    for (const Column &c : columns) {
        // The panel is the parent and deletes the boxes with itself.
        auto *edit = new QLineEdit(panel);
        edit->setObjectName(QString::fromLatin1(c.name));
        edit->setProperty("dataField", QString::fromLatin1(c.field));
        edit->setGeometry(c.geometry);
        edit->setMaxLength(50);
    }
}

} // namespace

TfMekGram::TfMekGram(QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::TfMekGram>())
{
    ui->setupUi(this);
    setFixedSize(size());
    move(398, 186); // the designed position: uic gives a window only its size
    ui->Button1->setIcon(magnifier());

    sGramatas = new engine::DataSource(DM->qGramatasFind, this);
    sGramatas->setObjectName(QStringLiteral("sGramatas"));
    ui->DBCtrlGrid1->setPanelFactory(resultPanel);
    ui->DBCtrlGrid1->setDataSource(sGramatas);

    widgets::connectHandler(this, &TfMekGram::activated, this, &TfMekGram::FormActivate);
    widgets::connectHandler(ui->Button1, &QPushButton::clicked, this, &TfMekGram::Button1Click);
    widgets::connectHandler(ui->Button2, &QPushButton::clicked, this, &TfMekGram::Button2Click);
    // Enter in any of the search texts searches, once: no button is a dialog default
    for (QPushButton *button : {ui->Button1, ui->Button2})
        button->setAutoDefault(false);
    for (QLineEdit *edit : {ui->eNosaukums, ui->eUzvards, ui->eVards})
        connect(edit, &QLineEdit::returnPressed, ui->Button1, &QPushButton::click);
}

TfMekGram::~TfMekGram() = default;

void TfMekGram::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    // The event comes both when the window gains and when it loses activation; the second test
    // lets only the gain through.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        Q_EMIT activated();
}

void TfMekGram::FormActivate()
{
    // qTemp is shared through DM, so whatever it had open is closed each time this window becomes
    // active.
    DM->qTemp->close();
    DM->qTemp->clearSql();
    DM->qTemp->addSql(QStringLiteral("SELECT GRAMATA_ID,NOSAUKUMS,UZVARDS FROM GRAMATAS,AUTORI WHERE AUTORI.AUTORS_ID=GRAMATAS.AUTORS_FK "));
    DM->qTemp->open();
}

void TfMekGram::Button1Click()
{
    // The join leaves out books with no matching author. With all three search texts empty there
    // are no further conditions and every other book is listed.
    QStringList sql = {
        QStringLiteral("SELECT GRAMATA_ID, NOSAUKUMS, UZVARDS, VARDS"),
        QStringLiteral("FROM GRAMATAS, AUTORI"),
        QStringLiteral("WHERE AUTORI.AUTORS_ID = GRAMATAS.AUTORS_FK"),
    };
    // typed text travels only as a parameter, the pattern as the librarian wrote it
    struct Condition
    {
        const QLineEdit *edit;
        const char *line;
        const char *param;
    };
    // "Ber%" finds surnames that begin so; without the percent sign the pattern has to match the
    // whole surname.
    const Condition conditions[] = {
        {ui->eNosaukums, "AND GRAMATAS.NOSAUKUMS LIKE :nosaukums", "nosaukums"},
        {ui->eUzvards, "AND AUTORI.UZVARDS LIKE :uzvards", "uzvards"},
        {ui->eVards, "AND AUTORI.VARDS LIKE :vards", "vards"},
    };
    engine::Query *find = DM->qGramatasFind;
    find->close();
    for (const Condition &c : conditions)
        if (!c.edit->text().isEmpty())
            sql << QString::fromLatin1(c.line);
    // The text is set before the parameters, which are named in it. Both loops use the same test,
    // so each added condition gets its value and no value is set for a condition left out: with
    // only a surname typed, that is one line and one parameter.
    find->setSql(sql);
    for (const Condition &c : conditions)
        if (!c.edit->text().isEmpty())
            find->setParam(QString::fromLatin1(c.param), c.edit->text());
    find->open();
}

void TfMekGram::Button2Click()
{
    // The book is taken from the query's current row, not from the grid, so it is the row the
    // shared query stands on that counts.
    const QVariant book = DM->qGramatasFind->fieldByName(QStringLiteral("GRAMATA_ID"))->value();
    DM->tGramatas->locate(QStringLiteral("gramata_id"), book, {true, true});
}
