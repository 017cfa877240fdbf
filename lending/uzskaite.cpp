#include "lending/uzskaite.h"
#include "ui_uzskaite.h"

#include "data/datumodulis.h"
#include "data/loans.h"
#include "editors/gramatas.h"
#include "editors/personas.h"
#include "engine/engine.h"
#include "lending/kvits.h"
#include "lending/mekpers.h"
#include "widgets/dialogs.h"
#include "widgets/guard.h"
#include "widgets/showwindow.h"

#include <QKeyEvent>

#include <algorithm>

TfUzskaite *fUzskaite = nullptr;

using widgets::DbGrid;

namespace {

QString day(const QDateTime &at)
{
    return at.date().toString(QStringLiteral("dd.MM.yyyy"));
}

// " — Surname Name līdz 15.01.2027": who has a book, after its title in the label.
QString heldBy(const QVariant &surname, const QVariant &name, const QDateTime &due)
{
    const QString who = (surname.toString().trimmed() + u' ' + name.toString().trimmed()).trimmed();
    return QStringLiteral(" — %1 līdz %2").arg(who, day(due));
}

engine::Error refused(const QString &message)
{
    return engine::Error(message, engine::Error::Kind::Refused);
}

// A due date shown as a day, in red once it has passed.
DbGrid::CellLook dueLook(const QVariant &due)
{
    const QDateTime at = loans::toDateTime(due);
    if (!at.isValid())
        return {};
    return {day(at), at < QDateTime::currentDateTime()};
}

} // namespace

TfUzskaite::TfUzskaite(QWidget *parent)
    : QMainWindow(parent)
    , ui(std::make_unique<Ui::TfUzskaite>())
{
    ui->setupUi(this);
    setCentralWidget(ui->client);
    move(37, 378); // the designed place; setupUi sets only the size
    // a new text at each loan repaints the line alone, not the window under it
    ui->LblGramata->setAutoFillBackground(true);
    // the readers' grid keeps the grid's default options
    ui->DBGrid1->setDataSource(DM->sPersonas);

    const char *fields[] = {"uzvards", "vards", "adrese", "telefons"};
    widgets::DbEdit *edits[] = {ui->DBEdit1, ui->DBEdit2, ui->DBEdit3, ui->DBEdit5};
    for (int i = 0; i < 4; ++i) {
        edits[i]->setDataSource(DM->sPersonas);
        edits[i]->setDataField(QString::fromLatin1(fields[i]));
    }

    // The two lists below only show: a row is chosen whole, Tab leaves the list.
    for (DbGrid *list : {ui->DBGrid2, ui->DBGrid3}) {
        list->setReadOnly(true);
        list->setOption(DbGrid::Option::RowSelect);
        list->setOption(DbGrid::Option::AlwaysShowSelection);
        list->setOption(DbGrid::Option::Tabs, false);
        list->installEventFilter(this);
    }
    ui->DBGrid2->setDataSource(DM->sPanemtasGram);
    ui->DBGrid2->setColumns({QStringLiteral("gramata_fk"), QStringLiteral("nosaukums"), QStringLiteral("termins"),
                             QStringLiteral("izdosanas_dat"), QStringLiteral("autors")});
    ui->DBGrid2->setCellLooks([](int, const engine::Field *field, const QVariant &value) -> DbGrid::CellLook {
        return field->name() == u"termins" ? dueLook(value) : DbGrid::CellLook{};
    });
    ui->DBGrid3->setDataSource(DM->sGramatuSaraksts);
    ui->DBGrid3->setColumns({QStringLiteral("gramata_id"), QStringLiteral("nosaukums"), QStringLiteral("irUzvietas"),
                             QStringLiteral("Autors")});
    ui->DBGrid3->setCellLooks([](int row, const engine::Field *field, const QVariant &value) -> DbGrid::CellLook {
        if (field->name() != u"irUzvietas")
            return {};
        if (value.toBool())
            return {QStringLiteral("uz vietas")};
        engine::Dataset *books = field->dataset();
        DbGrid::CellLook due = dueLook(books->rowValue(row, books->fieldByName(QStringLiteral("Termins"))));
        if (!due.text.isValid())
            return {QStringLiteral("nav uz vietas")}; // marked away by hand
        due.text = QStringLiteral("līdz %1").arg(due.text.toString()); // lent, due then
        return due;
    });

    // any change of loans or readers, here or at another desk, may change who has a book
    connect(DM->db, &engine::Database::tableChanged, this, [this](const QString &table) {
        if (table.isEmpty() || table == u"uzskaite" || table == u"personas")
            m_lentBook = -1;
    });
    // every reading again ends by placing the record: the book is told once
    connect(DM->tGramatuSaraksts, &engine::Dataset::recordMoved, this, &TfUzskaite::showChosenBook);
    connect(DM->sGramatuSaraksts, &engine::DataSource::stateChange, this, &TfUzskaite::showChosenBook);
    showChosenBook();

    widgets::connectHandler(ui->Button4, &QPushButton::clicked, this, &TfUzskaite::Button4Click);
    widgets::connectHandler(ui->Button1, &QPushButton::clicked, this, &TfUzskaite::Button1Click);
    widgets::connectHandler(ui->Button5, &QPushButton::clicked, this, &TfUzskaite::Button5Click);
    widgets::connectHandler(ui->Button2, &QPushButton::clicked, this, &TfUzskaite::Button2Click);
    widgets::connectHandler(ui->Button3, &QPushButton::clicked, this, &TfUzskaite::Button3Click);
    widgets::connectHandler(ui->Lastji1, &QAction::triggered, this, &TfUzskaite::Lastji1Click);
    widgets::connectHandler(ui->Grmatas1, &QAction::triggered, this, &TfUzskaite::Grmatas1Click);
    widgets::connectHandler(ui->Beigt1, &QAction::triggered, this, &TfUzskaite::Beigt1Click);
    widgets::connectHandler(ui->Izsniegt1, &QAction::triggered, this, &TfUzskaite::Button3Click);
    widgets::connectHandler(ui->Pienemt2, &QAction::triggered, this, &TfUzskaite::Button2Click);
    widgets::connectHandler(ui->Pienemt1, &QAction::triggered, this, &TfUzskaite::Pienemt1Click);
    widgets::connectHandler(ui->Pagarinat1, &QAction::triggered, this, &TfUzskaite::Pagarinat1Click);
    widgets::connectHandler(ui->Kvits1, &QAction::triggered, this, &TfUzskaite::Kvits1Click);
    connect(ui->Lasitaji2, &QAction::triggered, ui->DBGrid1, qOverload<>(&QWidget::setFocus));
    connect(ui->Panemtas1, &QAction::triggered, ui->DBGrid2, qOverload<>(&QWidget::setFocus));
    connect(ui->Gramatas2, &QAction::triggered, ui->DBGrid3, qOverload<>(&QWidget::setFocus));
}

TfUzskaite::~TfUzskaite() = default;

QMenu *TfUzskaite::lendingMenu() const
{
    return ui->Izsniegsana1;
}

void TfUzskaite::Button4Click()
{
    fMekPers->exec();
    // the reader is chosen: the books are next, code by code
    ui->DBGrid3->setFocus();
}

void TfUzskaite::Button1Click()
{
    close();
}

void TfUzskaite::Button5Click()
{
    DM->tPersonas->locate(QStringLiteral("PERSONA_ID"), 7, {true, true});
}

void TfUzskaite::Lastji1Click()
{
    widgets::showWindow(fPersonas);
}

void TfUzskaite::Grmatas1Click()
{
    widgets::showWindow(fGramatas);
}

void TfUzskaite::Beigt1Click()
{
    close();
}

qlonglong TfUzskaite::chosenReader()
{
    engine::Table *readers = DM->tPersonas;
    const engine::Error none = refused(QStringLiteral("Vispirms izvēlieties lasītāju: poga «Meklēt» vai saraksts «Lasītāji»."));
    const engine::State state = readers->state();
    if (state == engine::State::Insert && !readers->modified())
        throw none;
    // a reader just typed in is stored first, as moving on would store it
    if (state == engine::State::Edit || state == engine::State::Insert)
        readers->post();
    const QVariant reader = readers->isActive() && !readers->isEmpty()
                                ? readers->fieldByName(QStringLiteral("persona_id"))->value()
                                : QVariant();
    if (reader.isNull())
        throw none;
    return reader.toLongLong();
}

qlonglong TfUzskaite::chosenBook()
{
    engine::Table *books = DM->tGramatuSaraksts;
    const QVariant book = books->isEmpty() ? QVariant() : books->fieldByName(QStringLiteral("gramata_id"))->value();
    if (book.isNull())
        throw refused(QStringLiteral("Sarakstā «Grāmatas» nav izvēlēta grāmata."));
    return book.toLongLong();
}

qlonglong TfUzskaite::chosenLoan()
{
    engine::Query *loans = DM->qPanemtasGram;
    // after a return read again, the loan chosen is the neighbour of the one gone
    const QVariant book = loans->recNo() < 0 ? QVariant() : loans->fieldByName(QStringLiteral("gramata_fk"))->value();
    if (book.isNull())
        throw refused(QStringLiteral("Sarakstā «Paņemtas grāmatas» nav izvēlēta grāmata."));
    return book.toLongLong();
}

template <typename Action>
void TfUzskaite::act(Action &&action)
{
    try {
        action();
    } catch (const engine::Error &) {
        // another desk may have been first: the lists show what is stored now
        widgets::guard(this, [this] { readListsAgain(); });
        throw;
    }
}

void TfUzskaite::readListsAgain()
{
    for (engine::Dataset *list : {static_cast<engine::Dataset *>(DM->qNeatdotas),
                                  static_cast<engine::Dataset *>(DM->qPanemtasGram),
                                  static_cast<engine::Dataset *>(DM->tGramatuSaraksts)})
        list->refresh();
}

void TfUzskaite::showChosenBook()
{
    QString line;
    try {
        engine::Table *books = DM->tGramatuSaraksts;
        if (books->isActive() && !books->isEmpty()) {
            const qlonglong book = books->fieldByName(QStringLiteral("gramata_id"))->value().toLongLong();
            line = QStringLiteral("%1: «%2»").arg(book).arg(books->fieldByName(QStringLiteral("nosaukums"))->asString().trimmed());
            // a book on the premises has no open loan: the registry keeps the two in step
            const bool here = books->fieldByName(QStringLiteral("irUzvietas"))->value().toBool();
            // who has it and until when, in one question to the registry,
            // unless it was lent here a moment ago
            const bool known = !here && book == m_lentBook;
            if (known)
                line += m_lentTo;
            const auto loan = here || known ? QList<QVariantList>() : DM->db->select(QStringLiteral("SELECT u.termins, p.uzvards, p.vards FROM uzskaite u "
                                                            "LEFT JOIN personas p ON p.persona_id = u.persona_fk "
                                                            "WHERE u.gramata_fk = ? AND u.nodosanas_dat IS NULL"),
                                             {book})
                                  .rows;
            if (!loan.isEmpty()) {
                const QVariantList &r = loan.first();
                line += heldBy(r.value(1), r.value(2), loans::toDateTime(r.value(0)));
            } else if (!here && !known) {
                line += QStringLiteral(" — nav uz vietas");
            }
        }
    } catch (const engine::Error &) {
        line.clear(); // the next action meets the fault and tells it
    }
    ui->LblGramata->setToolTip(line);
    ui->LblGramata->setText(ui->LblGramata->fontMetrics().elidedText(line, Qt::ElideMiddle, ui->LblGramata->width()));
}

void TfUzskaite::Button3Click()
{
    const qlonglong reader = chosenReader();
    const qlonglong book = chosenBook();
    loans::Loan loan;
    act([&] { loan = loans::lend(*DM->db, reader, book); });
    // the book just lent is the loan chosen: "=>" at once takes it back
    DM->qPanemtasGram->locate(QStringLiteral("gramata_fk"), book);
    // told after the loan's own notice, which forgets an older answer
    m_lentBook = book;
    m_lentTo = heldBy(DM->tPersonas->fieldByName(QStringLiteral("uzvards"))->value(),
                      DM->tPersonas->fieldByName(QStringLiteral("vards"))->value(), loan.due);
}

void TfUzskaite::Button2Click()
{
    const qlonglong book = chosenLoan();
    const qlonglong reader = DM->qPanemtasGram->fieldByName(QStringLiteral("persona_fk"))->value().toLongLong();
    act([&] {
        // the list may be a moment old: the book came back and went out again
        loans::giveBack(*DM->db, book, QDateTime::currentDateTime(), reader);
    });
}

void TfUzskaite::Pienemt1Click()
{
    const qlonglong book = chosenBook();
    loans::Loan loan;
    act([&] {
        loan = loans::giveBack(*DM->db, book);
    });
    // the reader who had it, with the rest of what they have
    DM->tPersonas->locate(QStringLiteral("persona_id"), loan.reader);
}

void TfUzskaite::Pagarinat1Click()
{
    // the list with the focus says which book; otherwise the reader's chosen loan
    const qlonglong book = ui->DBGrid3->hasFocus() ? chosenBook() : chosenLoan();
    loans::Loan loan;
    act([&] { loan = loans::renew(*DM->db, book); });
    // say until when it is now due, and how many renewals are used
    widgets::dialogs().notice(this, QStringLiteral("Grāmatas ar kodu %1 termiņš pagarināts līdz %2 (%3. pagarinājums).")
                                        .arg(book)
                                        .arg(day(loan.due))
                                        .arg(loan.renewals));
}

void TfUzskaite::Kvits1Click()
{
    kvits::print(this, *DM->db, chosenReader());
}

void TfUzskaite::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // the lists are read when the desk is first used, not at every start
    try {
        DM->openDesk();
    } catch (const engine::Error &e) {
        widgets::reportError(this, e);
    }
}

bool TfUzskaite::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->DBGrid3 && event->type() == QEvent::FocusOut)
        setTyped({});
    if (event->type() != QEvent::KeyPress || (watched != ui->DBGrid2 && watched != ui->DBGrid3))
        return QMainWindow::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (watched == ui->DBGrid2) {
        if (!enter || key->modifiers() & ~Qt::KeypadModifier)
            return false;
        widgets::guard(this, [this] { Button2Click(); });
        return true;
    }
    // Shift and AltGr make letters; Ctrl and Alt make commands
    const Qt::KeyboardModifiers letters = Qt::KeypadModifier | Qt::ShiftModifier | Qt::GroupSwitchModifier;
    return typeAhead(key->modifiers() & ~letters ? -1 : key->key(), key->text());
}

bool TfUzskaite::typeAhead(int key, const QString &text)
{
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        if (m_typed.isEmpty())
            widgets::guard(this, [this] { Button3Click(); });
        else
            widgets::guard(this, [this] { findTyped(true); });
        return true;
    }
    if (key == Qt::Key_Escape || key == Qt::Key_Backspace) {
        if (m_typed.isEmpty())
            return false;
        setTyped(key == Qt::Key_Escape ? QString() : m_typed.chopped(1));
        widgets::guard(this, [this] { findTyped(false); });
        return true;
    }
    // printable text only; a space cannot start what is typed
    if (key < 0 || text.isEmpty() || !text.at(0).isPrint() || (m_typed.isEmpty() && text.at(0).isSpace()))
        return false;
    setTyped(m_typed + text);
    widgets::guard(this, [this] { findTyped(false); });
    return true;
}

void TfUzskaite::setTyped(const QString &typed)
{
    m_typed = typed;
    ui->eMeklet->setText(typed);
    ui->eMeklet->setPalette(QPalette());
}

void TfUzskaite::findTyped(bool entered)
{
    const QString typed = m_typed.trimmed();
    if (typed.isEmpty())
        return;
    engine::Table *books = DM->tGramatuSaraksts;
    const bool code = std::all_of(typed.cbegin(), typed.cend(), [](QChar c) { return c.isDigit(); });
    if (code) {
        // a code is whole only once Enter ends it (a scanner sends it so)
        if (!entered)
            return;
        setTyped({});
        if (!books->locate(QStringLiteral("gramata_id"), typed))
            throw refused(QStringLiteral("Grāmata ar kodu %1 nav reģistrā.").arg(typed));
        return;
    }
    const bool found = books->locate(QStringLiteral("nosaukums"), typed, {true, true});
    if (entered) {
        setTyped({});
        if (!found)
            throw refused(QStringLiteral("Nav grāmatas, kuras nosaukums sākas ar «%1».").arg(typed));
        return;
    }
    if (!found) {
        QPalette p = ui->eMeklet->palette();
        p.setColor(QPalette::Text, Qt::red);
        ui->eMeklet->setPalette(p);
    }
}
