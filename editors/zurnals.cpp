/*
 * Lists change journal entries and shows the chosen one in full below the list. showRecord(),
 * showReader() and showDay() each store what to show in the m_of group of fields and call load(),
 * which empties the list and reads from the start. A day is read in pages, with m_last as the
 * point to continue from and m_all as the sign that the end was reached; the other two modes make
 * one limited read. Table changes reported by the database start a short timer that leads to
 * reread().
 */
#include "editors/zurnals.h"
#include "ui_zurnals.h"

#include "data/datumodulis.h"
#include "data/journal.h"
#include "data/journalrules.h"
#include "data/loans.h"
#include "data/person.h"
#include "engine/engine.h"
#include "widgets/guard.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>

#include <algorithm>

// The constructor does not set this, so users test it for null first, as
// RecordEditor::Zurnals1Click does.
TfIzmainuZurnals *fIzmainuZurnals = nullptr;

namespace {

// Also the test for the end: a page shorter than this is taken as the last.
constexpr int kPage = 200;    // a day's entries read at a time
constexpr int kLimit = 1000;  // a record's or reader's newest entries shown
// Must match the position of the changes text in the list built by itemOf(), counted from 0.
constexpr int kChanges = 6;   // the column of the changes
// Kept on column 0; reread() finds the chosen entry again by it.
constexpr int kId = Qt::UserRole;
constexpr int kLines = Qt::UserRole + 1;

// Whether the journal records changes of `table`.
bool journaled(const QString &table)
{
    const auto &all = schema::journaledTables();
    return std::any_of(all.cbegin(), all.cend(), [&](const schema::Journaled &t) { return t.table == table; });
}

// The entry told in full: what, who, where, then each field on a line of its own.
QString detailText(const journal::Entry &e)
{
    QStringList lines{QStringLiteral("%1 — %2%3, %4; darbinieks: %5, darba vieta: %6")
                          .arg(e.when.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")), journal::tableText(e.table),
                               e.code.isNull() ? QString() : QStringLiteral(", kods %1").arg(e.code.toString()),
                               journal::operationText(e.operation), journal::staffText(e),
                               e.desk.isEmpty() ? QStringLiteral("—") : e.desk)};
    for (const journal::Change &c : e.changes) {
        // A copy of the entry holding a single change lets changesText() word each change by
        // itself, so three changes add three items after the heading.
        journal::Entry one = e;
        one.changes = {c};
        lines << journal::changesText(one);
    }
    return lines.join(u'\n');
}

// The item has no parent yet; the tree takes ownership when addEntries() adds it.
QTreeWidgetItem *itemOf(const journal::Entry &e)
{
    auto *item = new QTreeWidgetItem(QStringList{
        e.when.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")), journal::staffText(e), e.desk,
        journal::tableText(e.table), e.code.isNull() ? QString() : e.code.toString(), journal::operationText(e.operation),
        journal::changesText(e)});
    item->setData(0, kId, e.id);
    const QString detail = detailText(e);
    item->setData(0, kLines, detail);
    item->setToolTip(kChanges, detail);
    item->setTextAlignment(4, Qt::AlignRight | Qt::AlignVCenter);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled); // nothing here edits an entry
    return item;
}

} // namespace

TfIzmainuZurnals::TfIzmainuZurnals(QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::TfIzmainuZurnals>())
{
    ui->setupUi(this);
    move(70, 90); // the designed place; setupUi sets only the size
    // Covers columns 0 to 5; the changes column is not sized here.
    const QList<int> widths{130, 110, 110, 95, 55, 90};
    for (int i = 0; i < widths.size(); ++i)
        ui->tvZurnals->header()->resizeSection(i, widths[i]);
    // Set before dateChanged is connected: m_of starts as Day with an invalid m_day, so
    // edDienaChange() would otherwise start a read from the constructor.
    ui->edDiena->setDate(QDate::currentDate());
    widgets::connectHandler(ui->BtnAtjaunot, &QPushButton::clicked, this, &TfIzmainuZurnals::BtnAtjaunotClick);
    widgets::connectHandler(ui->BtnAizvert, &QPushButton::clicked, this, &TfIzmainuZurnals::BtnAizvertClick);
    widgets::connectHandler(ui->edDiena, &QDateEdit::dateChanged, this, &TfIzmainuZurnals::edDienaChange);
    widgets::connectHandler(ui->tvZurnals->verticalScrollBar(), &QScrollBar::valueChanged, this,
                            &TfIzmainuZurnals::tvZurnalsScrolled);
    widgets::connectHandler(ui->tvZurnals, &QTreeWidget::currentItemChanged, this,
                            &TfIzmainuZurnals::tvZurnalsChange);
    // changes come in bursts (a loan touches several tables): read once, soon after
    m_rereadTimer = new QTimer(this);
    m_rereadTimer->setSingleShot(true);
    // Each start() begins the wait anew, so changes at 0, 40 and 80 ms lead to one reading at
    // about 180 ms.
    m_rereadTimer->setInterval(100);
    connect(m_rereadTimer, &QTimer::timeout, this, [this] {
        try {
            reread();
        } catch (const engine::Error &) {
            // read in passing: the list stays as it was, and Atjaunot tells the fault
        }
    });
    // DM and its database must exist before this window is built. An empty table name counts as a
    // change to any table; a hidden window ignores changes, as every show call loads afresh.
    connect(DM->db, &engine::Database::tableChanged, this, [this](const QString &table) {
        if (isVisible() && (table.isEmpty() || journaled(table)))
            m_rereadTimer->start();
    });
}

TfIzmainuZurnals::~TfIzmainuZurnals() = default;

void TfIzmainuZurnals::showRecord(const QString &table, qlonglong code)
{
    m_of = Of::Record;
    // Lower case, because whoText() compares it with lower-case table names.
    m_table = table.toLower();
    m_key = code;
    load();
}

void TfIzmainuZurnals::showReader(qlonglong reader)
{
    m_of = Of::Reader;
    m_table = QStringLiteral("personas");
    m_key = reader;
    load();
}

void TfIzmainuZurnals::showDay(const QDate &day)
{
    m_of = Of::Day;
    m_day = day;
    // Keeps a date set from code from coming back through edDienaChange() as the user's choice.
    const QSignalBlocker quiet(ui->edDiena);
    ui->edDiena->setDate(day);
    load();
}

void TfIzmainuZurnals::BtnAtjaunotClick()
{
    load();
}

void TfIzmainuZurnals::BtnAizvertClick()
{
    close();
}

void TfIzmainuZurnals::edDienaChange()
{
    // The date counts only in day mode, and a date equal to the one shown does not cause another
    // read.
    if (m_of == Of::Day && ui->edDiena->date() != m_day)
        showDay(ui->edDiena->date());
}

void TfIzmainuZurnals::tvZurnalsScrolled()
{
    const QScrollBar *bar = ui->tvZurnals->verticalScrollBar();
    // Reads ahead two screens before the end: with a maximum of 180 and a page step of 20, from
    // position 140 on.
    if (!m_all && bar->value() >= bar->maximum() - 2 * bar->pageStep())
        fetchMore();
}

void TfIzmainuZurnals::tvZurnalsChange()
{
    // There is no current item once the list is emptied, and the text below is then emptied too.
    const QTreeWidgetItem *item = ui->tvZurnals->currentItem();
    ui->mmIzmainas->setPlainText(item ? item->data(0, kLines).toString() : QString());
}

void TfIzmainuZurnals::load()
{
    const bool day = m_of == Of::Day;
    ui->LblDiena->setVisible(day);
    ui->edDiena->setVisible(day);
    ui->LblKas->setText(day ? QStringLiteral("Visas reģistra izmaiņas dienā, kārtībā, kādā tās izdarītas.") : whoText());
    ui->tvZurnals->clear();
    ui->mmIzmainas->clear();
    // Both are reset before fetchMore(), which continues after m_last and returns at once while
    // m_all is set.
    m_last = 0;
    m_all = false;
    engine::Database &db = *DM->db;
    if (day)
        fetchMore();
    else
        addEntries(m_of == Of::Reader ? journal::ofReader(db, m_key, kLimit)
                                      : journal::ofRecord(db, m_table, m_key, kLimit));
    // A record's or reader's list is complete after its single read, so scrolling fetches nothing
    // more; a day keeps what fetchMore() found.
    m_all = !day || m_all;
    showCount();
    if (QTreeWidgetItem *first = ui->tvZurnals->topLevelItem(0))
        ui->tvZurnals->setCurrentItem(first);
}

void TfIzmainuZurnals::reread()
{
    if (m_of == Of::Day) {
        // entries are only ever added, after the last: the list grows at its end
        if (m_all) {
            // Reopens a finished list so that fetchMore() asks for entries after m_last. While
            // pages are still unread this is skipped, since scrolling will reach the new entries
            // anyway.
            m_all = false;
            fetchMore();
        }
        showCount();
        return;
    }
    const QTreeWidgetItem *chosen = ui->tvZurnals->currentItem();
    const qlonglong id = chosen ? chosen->data(0, kId).toLongLong() : 0;
    const int place = ui->tvZurnals->verticalScrollBar()->value();
    // Selects the first row, which stays chosen if the earlier entry is no longer among those
    // read.
    load();
    for (int i = 0; i < ui->tvZurnals->topLevelItemCount(); ++i)
        if (ui->tvZurnals->topLevelItem(i)->data(0, kId).toLongLong() == id)
            ui->tvZurnals->setCurrentItem(ui->tvZurnals->topLevelItem(i));
    // Comes last, because choosing an item can scroll the list to it.
    ui->tvZurnals->verticalScrollBar()->setValue(place);
}

bool TfIzmainuZurnals::fetchMore()
{
    if (m_all)
        return false;
    const QList<journal::Entry> page = journal::ofDay(*DM->db, m_day, m_last, kPage);
    // With exactly 400 entries the second page is full, so a third, empty read is what sets m_all.
    m_all = page.size() < kPage;
    addEntries(page);
    return !page.isEmpty();
}

void TfIzmainuZurnals::addEntries(const QList<journal::Entry> &entries)
{
    QList<QTreeWidgetItem *> items;
    for (const journal::Entry &e : entries) {
        // Takes the highest id whatever the order of the entries; only day mode continues from it.
        m_last = qMax(m_last, e.id);
        items << itemOf(e);
    }
    ui->tvZurnals->addTopLevelItems(items);
}

void TfIzmainuZurnals::showCount()
{
    if (m_of == Of::Day) {
        // Asked of the database, as the list may hold only the first pages: 450 entries with 200
        // loaded still show 450.
        ui->LblSkaits->setText(QStringLiteral("Ierakstu: %1").arg(journal::countOfDay(*DM->db, m_day)));
        return;
    }
    const int shown = ui->tvZurnals->topLevelItemCount();
    // A list of 999 is given as complete; at 1000 the text says that the newest are shown.
    ui->LblSkaits->setText(shown < kLimit ? QStringLiteral("Ierakstu: %1").arg(shown)
                                          : QStringLiteral("Ierakstu: %1 (rādīti jaunākie)").arg(shown));
}

QString TfIzmainuZurnals::whoText() const
{
    engine::Database &db = *DM->db;
    if (m_of == Of::Reader)
        return QStringLiteral("Lasītājs %1 — ieraksts, aizdevumi un rezervācijas; jaunākās izmaiņas vispirms.")
            .arg(loans::readerName(db, m_key));
    QString who;
    if (m_table == u"gramatas") {
        who = QStringLiteral("Grāmata %1").arg(loans::bookName(db, m_key));
    } else if (m_table == u"personas") {
        who = QStringLiteral("Lasītājs %1").arg(loans::readerName(db, m_key));
    } else {
        // Any table other than the two above is treated as the authors'.
        const auto rows =
            db.select(QStringLiteral("SELECT uzvards, vards FROM autori WHERE autors_id = ?"), {m_key}).rows;
        // The journal can be shown for an author whose row is gone; the code then stands in for
        // the name.
        who = rows.isEmpty() ? QStringLiteral("Autors ar kodu %1").arg(m_key)
                             : QStringLiteral("Autors %1 (kods %2)")
                                   .arg(person::name(rows.first().value(0), rows.first().value(1)))
                                   .arg(m_key);
    }
    return who + QStringLiteral(" — jaunākās izmaiņas vispirms.");
}
