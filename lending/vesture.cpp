#include "lending/vesture.h"
#include "ui_vesture.h"

#include "data/datumodulis.h"
#include "data/loans.h"
#include "engine/engine.h"
#include "lending/saraksti.h"
#include "widgets/guard.h"

#include <QScrollBar>

TfVesture *fVesture = nullptr;

namespace {

constexpr int kPage = 200;

// What each kind of history reads, and after what it continues.
const QString kReaderLoans = QStringLiteral(
    "SELECT u.izdosanas_dat, u.rowid, u.termins, u.nodosanas_dat, u.pagarinats, "
    "u.gramata_fk, g.gramata_id, g.nosaukums, a.uzvards, a.vards "
    "FROM uzskaite u LEFT JOIN gramatas g ON g.gramata_id = u.gramata_fk "
    "LEFT JOIN autori a ON a.autors_id = g.autors_fk WHERE u.persona_fk = ? %1"
    "ORDER BY u.izdosanas_dat DESC, u.rowid DESC LIMIT %2");
const QString kBookLoans = QStringLiteral(
    "SELECT u.izdosanas_dat, u.rowid, u.termins, u.nodosanas_dat, u.pagarinats, "
    "u.persona_fk, p.persona_id, p.uzvards, p.vards, p.telefons "
    "FROM uzskaite u LEFT JOIN personas p ON p.persona_id = u.persona_fk WHERE u.gramata_fk = ? %1"
    "ORDER BY u.izdosanas_dat DESC, u.rowid DESC LIMIT %2");
const QString kAfter = QStringLiteral("AND u.izdosanas_dat <= ? AND NOT (u.izdosanas_dat = ? AND u.rowid >= ?) ");

} // namespace

TfVesture::TfVesture(QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::TfVesture>())
{
    ui->setupUi(this);
    widgets::connectHandler(ui->BtnAtjaunot, &QPushButton::clicked, this, &TfVesture::BtnAtjaunotClick);
    widgets::connectHandler(ui->BtnAizvert, &QPushButton::clicked, this, &TfVesture::BtnAizvertClick);
    widgets::connectHandler(ui->tvVesture->verticalScrollBar(), &QScrollBar::valueChanged, this,
                            &TfVesture::tvVestureScrolled);
}

TfVesture::~TfVesture() = default;

void TfVesture::showReader(qlonglong reader)
{
    load(Of::Reader, reader);
}

void TfVesture::showBook(qlonglong book)
{
    load(Of::Book, book);
}

void TfVesture::BtnAtjaunotClick()
{
    load(m_of, m_key);
}

void TfVesture::BtnAizvertClick()
{
    close();
}

void TfVesture::tvVestureScrolled()
{
    const QScrollBar *bar = ui->tvVesture->verticalScrollBar();
    if (!m_all && bar->value() >= bar->maximum() - 2 * bar->pageStep())
        fetchMore();
}

void TfVesture::load(Of of, qlonglong key)
{
    engine::Database &db = *DM->db;
    m_of = of;
    m_key = key;
    m_afterLent = QVariant();
    m_afterRow = 0;
    m_started = false;
    m_all = false;
    QTreeWidget *tree = ui->tvVesture;
    tree->clear();
    const QStringList common{QStringLiteral("Izsniegta"), QStringLiteral("Termiņš"), QStringLiteral("Atdota"),
                             QStringLiteral("Pagarināta")};
    const QString column = of == Of::Reader ? QStringLiteral("persona_fk") : QStringLiteral("gramata_fk");
    if (of == Of::Reader) {
        setWindowTitle(QStringLiteral("Lasītāja vēsture"));
        tree->setHeaderLabels(QStringList{QStringLiteral("Kods"), QStringLiteral("Grāmata"), QStringLiteral("Autors")}
                              + common);
        const auto rows = db.select(QStringLiteral("SELECT uzvards, vards, adrese, telefons FROM personas "
                                                   "WHERE persona_id = ?"),
                                    {key})
                              .rows;
        if (rows.isEmpty()) {
            ui->LblKas->setText(QStringLiteral("Lasītājs ar kodu %1 %2").arg(key).arg(saraksti::goneText()));
        } else {
            const QVariantList &r = rows.first();
            QStringList parts{QStringLiteral("Lasītājs: %1 (kods %2)")
                                  .arg(person::name(r[0], r[1]), QString::number(key))};
            if (!r[2].toString().trimmed().isEmpty())
                parts << r[2].toString().trimmed();
            if (!r[3].toString().trimmed().isEmpty())
                parts << QStringLiteral("tālr. %1").arg(r[3].toString().trimmed());
            ui->LblKas->setText(parts.join(QStringLiteral(", ")));
        }
    } else {
        setWindowTitle(QStringLiteral("Grāmatas vēsture"));
        tree->setHeaderLabels(QStringList{QStringLiteral("Kods"), QStringLiteral("Lasītājs"), QStringLiteral("Tālrunis")}
                              + common);
        const auto rows = db.select(QStringLiteral("SELECT g.nosaukums, a.uzvards, a.vards FROM gramatas g "
                                                   "LEFT JOIN autori a ON a.autors_id = g.autors_fk "
                                                   "WHERE g.gramata_id = ?"),
                                    {key})
                              .rows;
        if (rows.isEmpty()) {
            ui->LblKas->setText(QStringLiteral("Grāmata ar kodu %1 %2").arg(key).arg(saraksti::goneText()));
        } else {
            const QVariantList &r = rows.first();
            QString text = QStringLiteral("Grāmata: «%1» (kods %2)").arg(r[0].toString().trimmed(), QString::number(key));
            const QString author = person::name(r[1], r[2]);
            if (!author.isEmpty())
                text += QStringLiteral(", autors %1").arg(author);
            ui->LblKas->setText(text);
        }
    }
    const auto counts = db.select(QStringLiteral("SELECT COUNT(*), COUNT(*) - COUNT(nodosanas_dat) FROM uzskaite "
                                                 "WHERE %1 = ?")
                                      .arg(column),
                                  {key})
                            .rows.value(0);
    ui->LblSkaits->setText(QStringLiteral("Aizdevumu kopā: %1, no tiem neatdoti: %2")
                               .arg(counts.value(0).toLongLong())
                               .arg(counts.value(1).toLongLong()));
    fetchMore();
    auto *header = tree->header();
    const QList<int> widths = of == Of::Reader ? QList<int>{55, 200, 135, 105, 72, 105, 60}
                                               : QList<int>{55, 200, 110, 105, 72, 105, 60};
    for (int i = 0; i < widths.size(); ++i)
        header->resizeSection(i, widths[i]);
}

bool TfVesture::fetchMore()
{
    if (m_all)
        return false;
    const QString &sql = m_of == Of::Reader ? kReaderLoans : kBookLoans;
    QVariantList params{m_key};
    if (m_started)
        params << m_afterLent << m_afterLent << m_afterRow;
    const engine::ResultSet page = DM->db->select(sql.arg(m_started ? kAfter : QString()).arg(kPage), params);
    m_started = true;
    m_all = page.rows.size() < kPage;
    const QDateTime now = QDateTime::currentDateTime();
    QList<QTreeWidgetItem *> items;
    for (const QVariantList &row : page.rows) {
        m_afterLent = row.value(0);
        m_afterRow = row.value(1).toLongLong();
        const QDateTime lent = loans::toDateTime(row.value(0));
        const QDateTime due = loans::toDateTime(row.value(2));
        const QDateTime returned = loans::toDateTime(row.value(3));
        const bool gone = row.value(6).isNull();
        QStringList texts{row.value(5).toString()};
        if (gone)
            texts << saraksti::goneText() << QString();
        else if (m_of == Of::Reader)
            texts << row.value(7).toString().trimmed() << person::name(row.value(8), row.value(9));
        else
            texts << person::name(row.value(7), row.value(8)) << row.value(9).toString().trimmed();
        const bool late = !returned.isValid() && due < now;
        texts << saraksti::timeText(lent) << saraksti::dayText(due)
              << (returned.isValid() ? saraksti::timeText(returned)
                                     : late ? QStringLiteral("neatdota, kavēta") : QStringLiteral("neatdota"))
              << QString::number(row.value(4).toInt());
        auto *item = new QTreeWidgetItem(texts);
        item->setTextAlignment(6, Qt::AlignRight | Qt::AlignVCenter);
        if (late)
            item->setForeground(5, QColor(Qt::red).darker(130));
        items << item;
    }
    ui->tvVesture->addTopLevelItems(items);
    return !items.isEmpty();
}
