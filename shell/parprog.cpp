/*
 * Shows the about window, with its pictures painted in code, the program's name and a line on how
 * the registry is connected. The constructor prepares what stays the same, while showEvent() reads
 * the connection and centres the window at each showing. The window's parts pass their mouse
 * events through eventFilter(), where a double click ends the dialog.
 */
#include "shell/parprog.h"
#include "ui_parprog.h"

#include "data/datumodulis.h"
#include "engine/database.h"
#include "engine/error.h"
#include "widgets/picture.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

TfParProg *fParProg = nullptr;

namespace {

// An open book on a blue tile.
QPixmap logoPicture()
{
    return widgets::drawPicture(QSize(53, 53), [&](QPainter &p) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x1f, 0x4e, 0x8c));
        p.drawRoundedRect(QRectF(0.5, 0.5, 52, 52), 7, 7);
        p.setPen(QPen(QColor(0x1f, 0x4e, 0x8c).darker(140), 1.2));
        p.setBrush(QColor(0xfb, 0xf7, 0xea));
        QPainterPath left;
        // The left page only. Its inner edge lies at x = 26.5, the middle of the 53 wide picture,
        // so that its mirror image meets it there.
        left.moveTo(26.5, 16);
        left.cubicTo(20, 11, 13, 11, 8, 13);
        left.lineTo(8, 40);
        left.cubicTo(13, 38, 20, 38, 26.5, 43);
        left.closeSubpath();
        p.drawPath(left);
        // The right page is the left one mirrored by x' = 53 - x: the outer edge at 8 lands on 45
        // and the spine at 26.5 stays put.
        p.drawPath(QTransform(-1, 0, 0, 1, 53, 0).map(left));
        p.setPen(QPen(QColor(0x8a, 0x8a, 0x8a), 1));
        for (int i = 0; i < 4; ++i) {
            // Four lines of text on each page, at y = 20, 25, 30 and 35, each falling 1.5 towards
            // the spine. The right page's ends are mirrored by hand: 12 becomes 41 and 23 becomes
            // 30.
            const qreal y = 20 + i * 5;
            p.drawLine(QPointF(12, y), QPointF(23, y + 1.5));
            p.drawLine(QPointF(41, y), QPointF(30, y + 1.5));
        }
    });
}

// The maker's credit: a ribbon with the team's name.
QPixmap creditPicture(const QFont &base)
{
    return widgets::drawPicture(QSize(270, 25), [&](QPainter &p) {
        QLinearGradient fill(0, 0, 270, 0);
        fill.setColorAt(0, QColor(0x1f, 0x4e, 0x8c));
        fill.setColorAt(1, QColor(0x5b, 0x8f, 0xd1));
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(0, 2, 270, 21), 4, 4);
        QFont font = base;
        font.setPixelSize(14);
        font.setItalic(true);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(QRect(0, 2, 270, 21), Qt::AlignCenter, QStringLiteral("Izstrādāja bibliotēkas komanda"));
    });
}

// What the about window says of the registry's connection; `warning` when it is a server's, unencrypted.
QString connectionLine(bool &warning)
{
    // Cleared first, so each early return below leaves it false; only the last case, a server
    // without encryption, sets it.
    warning = false;
    if (!DM || !DM->db)
        return {};
    engine::Database::Encryption state;
    try {
        state = DM->db->encryption();
    } catch (const engine::Error &) {
        // The question itself may fail. The window still opens then, and says that the state is
        // unknown without the warning colour.
        return QStringLiteral("Savienojuma ar serveri stāvoklis nav zināms.");
    }
    if (!state.server)
        return QStringLiteral("Iegultais reģistrs šajā datorā");
    if (state.encrypted)
        return QStringLiteral("Savienojums ar serveri ir šifrēts (%1)").arg(state.version);
    warning = true;
    return QStringLiteral("Savienojums ar serveri NAV šifrēts");
}

} // namespace

TfParProg::TfParProg(QWidget *parent)
    : QDialog(parent, Qt::FramelessWindowHint)
    , ui(std::make_unique<Ui::TfParProg>())
{
    ui->setupUi(this);
    setFixedSize(451, 150);
    setModal(true);
    QFont font(QStringLiteral("RimTimes"));
    // Sizes are in pixels because the window's size is fixed in pixels too; text sized in points
    // would grow with the screen's resolution setting and might no longer fit.
    font.setPixelSize(19);
    setFont(font);
    QFont credit(QStringLiteral("Times New Roman"));
    credit.setPixelSize(21);
    ui->LblIzstradaja->setFont(credit);
    ui->ShpParProgrammu->setBackgroundRole(QPalette::Button);
    ui->ImgLogo->setPixmap(logoPicture());
    ui->ImgOrvela->setPixmap(creditPicture(font));
    // A mouse event goes to the child under the pointer first, so the parts are watched rather
    // than the window alone. The casts give the braced list the single element type that the loop
    // needs.
    for (QWidget *part : {static_cast<QWidget *>(ui->PnlParProgrammu), static_cast<QWidget *>(ui->PnlTeksts),
                          static_cast<QWidget *>(ui->ImgLogo), static_cast<QWidget *>(ui->LblNosaukums),
                          static_cast<QWidget *>(ui->LblVersija), static_cast<QWidget *>(ui->ImgOrvela),
                          static_cast<QWidget *>(ui->LblGads), static_cast<QWidget *>(ui->LblIzstradaja),
                          static_cast<QWidget *>(ui->LblSavienojums)})
        part->installEventFilter(this);
    FormCreate();
}

TfParProg::~TfParProg() = default;

void TfParProg::FormCreate()
{
    // The program sets no title of its own: its file's name stands for it.
    ui->LblNosaukums->setText(QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName());
}

void TfParProg::DblClick()
{
    accept();
}

bool TfParProg::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonDblClick) {
        DblClick();
        // Handled here, so the event goes no further and one double click closes the window once.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TfParProg::keyPressEvent(QKeyEvent *event)
{
    // only a double click closes it: Escape too leaves it open
    if (event->key() == Qt::Key_Escape) {
        // Not passed on, because QDialog would answer Escape with reject().
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TfParProg::showEvent(QShowEvent *event)
{
    // read at each showing: a server reached again may speak otherwise
    bool warning = false;
    ui->LblSavienojums->setText(connectionLine(warning));
    // The empty style sheet takes away the red left from an earlier showing.
    ui->LblSavienojums->setStyleSheet(warning ? QStringLiteral("color: #c00000") : QString());
    // Centre minus half the window: on a free area of 1920 by 1040 at the origin the centres are
    // (959, 519) and (225, 74), so the window goes to (734, 445).
    if (const QScreen *screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
    QDialog::showEvent(event);
}
