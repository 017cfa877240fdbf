#include "data/person.h"
#include "lending/uzskaite.h"
#include "ui_uzskaite.h"

#include "data/circulation.h"
#include "data/counted.h"
#include "data/datumodulis.h"
#include "data/loans.h"
#include "data/reservations.h"
#include "editors/gramatas.h"
#include "editors/personas.h"
#include "engine/engine.h"
#include "lending/holdslip.h"
#include "lending/kvits.h"
#include "lending/mekpers.h"
#include "widgets/dialogs.h"
#include "widgets/guard.h"
#include "widgets/showwindow.h"

#include <QApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>

TfUzskaite *fUzskaite = nullptr;

using widgets::DbGrid;

namespace {

// " — Surname Name līdz 15.01.2027": who has a book, after its title in the label.
QString heldBy(const QString &reader, const QDateTime &due)
{
    return QStringLiteral(" — %1 līdz %2").arg(reader, engine::shownDay(due));
}

QString daysText(qint64 days)
{
    return counted::text(days, QStringLiteral("diena"), QStringLiteral("dienas"));
}

// A label's whole line (kept as its tooltip) cut in the middle to its width.
void fitLine(QLabel *label)
{
    label->setText(label->fontMetrics().elidedText(label->toolTip(), Qt::ElideMiddle, label->width()));
}

// What the line of a book says of its reservations: on the shelf for whom, or how many wait.
QString reservationNote(qlonglong book, bool here, bool held)
{
    if (here) {
        // the list's rows say whether it waits on the shelf; only then who for
        const auto hold = held ? reservations::holdOf(*DM->db, book) : std::nullopt;
        return hold ? QStringLiteral(" — %1").arg(reservations::heldText(*hold)) : QString();
    }
    const int waiting = reservations::waitingFor(*DM->db, book);
    if (waiting == 0)
        return {};
    return QStringLiteral("; gaida %1").arg(counted::text(waiting, QStringLiteral("lasītājs"), QStringLiteral("lasītāji")));
}

QString desksSettingsFile()
{
    return QFileInfo(engine::Database::configPath()).absolutePath() + QStringLiteral("/logi.ini");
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
    return {engine::shownDay(at), at < QDateTime::currentDateTime()};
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
    setupLists();
    followChoices();
    setupKeysAndLook();
    growToRemembered();
    connectCommands();
}

void TfUzskaite::setupLists()
{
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
    ui->lvRezervacijas->header()->setStretchLastSection(false);
    ui->lvRezervacijas->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    ui->lvRezervacijas->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    ui->DBGrid3->setDataSource(DM->sGramatuSaraksts);
    ui->DBGrid3->setColumns({QStringLiteral("gramata_id"), QStringLiteral("nosaukums"), QStringLiteral("irUzvietas"),
                             QStringLiteral("Autors")});
    ui->DBGrid3->setCellLooks([](int row, const engine::Field *field, const QVariant &value) -> DbGrid::CellLook {
        if (field->name() != u"irUzvietas")
            return {};
        engine::Dataset *books = field->dataset();
        if (value.toBool()) {
            // on the hold shelf: here, but only for the reader it waits for
            const QVariant held = books->rowValue(row, books->fieldByName(QStringLiteral("Plaukta")));
            if (held.isNull())
                return {QStringLiteral("uz vietas")};
            return {QStringLiteral("rezervēta līdz %1").arg(engine::shownDay(loans::toDateTime(held)))};
        }
        DbGrid::CellLook due = dueLook(books->rowValue(row, books->fieldByName(QStringLiteral("Termins"))));
        if (!due.text.isValid())
            return {QStringLiteral("nav uz vietas")};                  // marked away by hand
        due.text = QStringLiteral("līdz %1").arg(due.text.toString()); // lent, due then
        return due;
    });
}

void TfUzskaite::followChoices()
{
    // any change of loans or readers, here or at another desk, may change who has a book
    connect(DM->db, &engine::Database::tableChanged, this, [this](const QString &table) {
        if (table.isEmpty() || table == u"uzskaite" || table == u"personas")
            m_lentBook = -1;
        // a loan may fulfil a reservation, a return put a book on the hold shelf
        if (table.isEmpty() || table == u"rezervacijas" || table == u"uzskaite")
            reservationsChanged();
    });
    // every reading again ends by placing the record: the book is told once
    connect(DM->tGramatuSaraksts, &engine::Dataset::recordMoved, this, &TfUzskaite::showChosenBook);
    connect(DM->sGramatuSaraksts, &engine::DataSource::stateChange, this, &TfUzskaite::showChosenBook);
    showChosenBook();

    // a reader is the desk's only when the librarian chose them; a move of the
    // list by anything else (another desk deleted the reader) forgets the choice
    connect(DM->tPersonas, &engine::Dataset::recordMoved, this, [this] {
        if (m_choosing || m_reader < 0)
            return;
        engine::Table *readers = DM->tPersonas;
        const QVariant now = readers->isActive() && !readers->isEmpty()
                                 ? readers->fieldByName(QStringLiteral("persona_id"))->value()
                                 : QVariant();
        if (now.isNull() || now.toLongLong() != m_reader) {
            m_reader = -1;
            m_stateKnown = false;
            showReader();
            showReservations();
        }
    });
}

void TfUzskaite::setupKeysAndLook()
{
    // Tab leaves the readers' list: it never moves to the next reader
    ui->DBGrid1->setOption(DbGrid::Option::Tabs, false);
    ui->DBGrid1->installEventFilter(this);
    ui->DBGrid1->viewport()->installEventFilter(this);
    ui->LblRezims->setAutoFillBackground(true);
    ui->LblStatuss->setAutoFillBackground(true);
    QFont strong = ui->LblRezims->font();
    strong.setBold(true);
    ui->LblRezims->setFont(strong);
    ui->LblStatuss->setFont(strong);
    Pienemsana1Toggled(false);
    showReader();
}

void TfUzskaite::growToRemembered()
{
    // the designed places, for a window grown beyond its designed size
    m_designedSize = size();
    for (QWidget *w : ui->client->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        m_designed.insert(w, w->geometry());
    const QSize remembered =
        QSettings(desksSettingsFile(), QSettings::IniFormat).value(QStringLiteral("uzskaite/izmers")).toSize();
    if (remembered.isValid()) {
        resize(remembered.expandedTo(m_designedSize));
        // grown, it may not fit below its designed place: moved up and left as far as needed
        if (const QScreen *screen = QGuiApplication::primaryScreen()) {
            const QRect free = screen->availableGeometry();
            const int frame = 32; // the title bar a window manager adds
            move(std::max(free.left(), std::min(x(), free.right() - width())),
                 std::max(free.top(), std::min(y(), free.bottom() - height() - frame)));
        }
    }
}

void TfUzskaite::connectCommands()
{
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
    connect(ui->Pienemsana1, &QAction::toggled, this, &TfUzskaite::Pienemsana1Toggled);
    widgets::connectHandler(ui->eKarte, &QLineEdit::returnPressed, this, &TfUzskaite::eKarteReturn);
    connect(ui->Karte1, &QAction::triggered, this, [this] {
        ui->eKarte->setFocus();
        ui->eKarte->selectAll();
    });
    widgets::connectHandler(ui->Kvits1, &QAction::triggered, this, &TfUzskaite::Kvits1Click);
    widgets::connectHandler(ui->Rezervet1, &QAction::triggered, this, &TfUzskaite::Rezervet1Click);
    widgets::connectHandler(ui->AtceltRez1, &QAction::triggered, this, &TfUzskaite::AtceltRez1Click);
    connect(ui->Rezervacijas2, &QAction::triggered, ui->lvRezervacijas, qOverload<>(&QWidget::setFocus));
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
    // closing the search, by any way, leaves the reader it found current
    m_choosing = true;
    fMekPers->exec();
    m_choosing = false;
    chooseCurrentReader();
    // the reader is chosen: the books are next, code by code
    ui->DBGrid3->setFocus();
}

void TfUzskaite::Button1Click()
{
    close();
}

void TfUzskaite::Button5Click()
{
    m_choosing = true;
    const bool found = DM->tPersonas->locate(QStringLiteral("PERSONA_ID"), 7, {true, true});
    m_choosing = false;
    if (found)
        chooseCurrentReader();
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
    if (m_reader < 0)
        throw refused(QStringLiteral("Nav izvēlēts lasītājs: noskenējiet lasītāja karti (F5) vai atrodiet lasītāju ar "
                                     "«Meklēt»."));
    // what was typed into the reader's fields is the librarian's to store, never a loan's side effect
    if (readers->state() == engine::State::Edit || readers->state() == engine::State::Insert)
        throw refused(QStringLiteral("Lasītāja dati laukos «Par lasītāju» ir mainīti, bet nav saglabāti, tāpēc nekas "
                                     "netiek izsniegts. Atceliet izmaiņas ar Esc šajā laukā vai saglabājiet tās "
                                     "lasītāju logā."));
    return m_reader;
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
bool TfUzskaite::act(Action &&action)
{
    try {
        action();
        return true;
    } catch (const engine::Error &e) {
        // another desk may have been first: the lists show what is stored now
        widgets::guard(this, [this] { readListsAgain(); });
        if (e.kind() != engine::Error::Kind::Refused)
            throw;
        tell(e.message(), Tone::Refused);
        return false;
    }
}

void TfUzskaite::readListsAgain()
{
    for (engine::Dataset *list :
         {static_cast<engine::Dataset *>(DM->qNeatdotas), static_cast<engine::Dataset *>(DM->qPlaukta),
          static_cast<engine::Dataset *>(DM->qPanemtasGram), static_cast<engine::Dataset *>(DM->tGramatuSaraksts)})
        list->refresh();
}

void TfUzskaite::showChosenBook()
{
    QString line;
    try {
        engine::Table *books = DM->tGramatuSaraksts;
        if (books->isActive() && !books->isEmpty()) {
            const qlonglong book = books->fieldByName(QStringLiteral("gramata_id"))->value().toLongLong();
            line = QStringLiteral("%1: «%2»")
                       .arg(book)
                       .arg(books->fieldByName(QStringLiteral("nosaukums"))->asString().trimmed());
            // a book on the premises has no open loan: the registry keeps the two in step
            const bool here = books->fieldByName(QStringLiteral("irUzvietas"))->value().toBool();
            // who has it and until when, in one question to the registry,
            // unless it was lent here a moment ago
            const bool known = !here && book == m_lentBook;
            if (known)
                line += m_lentTo;
            const auto loan = here || known ? std::nullopt : circulation::heldBy(*DM->db, book);
            if (loan) {
                line += heldBy(loan->reader, loan->due);
            } else if (!here && !known) {
                line += QStringLiteral(" — nav uz vietas");
            }
            line += reservationNote(book, here, !books->fieldByName(QStringLiteral("Plaukta"))->value().isNull());
        }
    } catch (const engine::Error &) {
        line.clear(); // the next action meets the fault and tells it
    }
    ui->LblGramata->setToolTip(line);
    fitLine(ui->LblGramata);
}

template <typename Action>
void TfUzskaite::refusalsTold(Action &&action)
{
    // a refusal is told in the status line; the scan after it is a scan of its own
    try {
        action();
    } catch (const engine::Error &e) {
        if (e.kind() != engine::Error::Kind::Refused)
            throw;
        tell(e.message(), Tone::Refused);
    }
}

void TfUzskaite::Button3Click()
{
    refusalsTold([this] { lendBook(chosenBook()); });
}

void TfUzskaite::lendBook(qlonglong book)
{
    if (m_reader < 0)
        showBook(book); // the book scanned stands beside the word why it is not lent
    const qlonglong reader = chosenReader();
    engine::Query *readersLoans = DM->qPanemtasGram;
    // the list follows the readers' list, which stands on the chosen reader
    const bool loansKnown = readersLoans->readUpToDate()
                            && DM->tPersonas->fieldByName(QStringLiteral("persona_id"))->value().toLongLong() == reader;
    loans::Loan loan;
    const bool lent = act([&] { loan = loans::lend(*DM->db, reader, book); });
    if (lent) {
        // told after the loan's own notice, which forgets an older answer
        m_lentBook = book;
        m_lentTo = heldBy(person::name(DM->tPersonas->fieldByName(QStringLiteral("uzvards"))->value(),
                                       DM->tPersonas->fieldByName(QStringLiteral("vards"))->value()),
                          loan.due);
    }
    // stored first, then shown as stored: one reading of the book, not one before and one after
    showBook(book);
    if (!lent)
        return;
    // the reader's loans with this one, which is then chosen among them:
    // "=>" at once takes it back. What the desk stored it knows; the list is
    // read again only when it may have changed otherwise.
    if (!loansKnown || !holdLoan(loan))
        readersLoans->refresh();
    readersLoans->locateRead(book);
    tell(QStringLiteral("Izsniegta: %1%2.").arg(bookTitle(book), m_lentTo), Tone::Done);
    loanChanged(loan, +1);
}

bool TfUzskaite::holdLoan(const loans::Loan &loan)
{
    engine::Table *books = DM->tGramatuSaraksts;
    if (books->isEmpty() || books->fieldByName(QStringLiteral("gramata_id"))->value().toLongLong() != loan.book)
        return false;
    return DM->qPanemtasGram->holdStoredRow({
        {QStringLiteral("gramata_fk"), loan.book},
        {QStringLiteral("nosaukums"), books->fieldByName(QStringLiteral("nosaukums"))->value()},
        {QStringLiteral("termins"), loans::storedText(loan.due)},
        {QStringLiteral("izdosanas_dat"), loans::storedText(loan.lent)},
        {QStringLiteral("autors"), books->fieldByName(QStringLiteral("Autors"))->value()},
        {QStringLiteral("persona_fk"), loan.reader},
    });
}

void TfUzskaite::showBook(qlonglong book)
{
    engine::Table *books = DM->tGramatuSaraksts;
    if (!books->isActive() || books->state() != engine::State::Browse)
        return;
    // chosen already ("<=" after finding it): the store's notice reads its one row again
    if (!books->isEmpty() && books->recNoKnown()
        && books->fieldByName(QStringLiteral("gramata_id"))->value().toLongLong() == book)
        return;
    books->locate(QStringLiteral("gramata_id"), book);
}

void TfUzskaite::Button2Click()
{
    const qlonglong book = chosenLoan();
    const qlonglong reader = DM->qPanemtasGram->fieldByName(QStringLiteral("persona_fk"))->value().toLongLong();
    const QString title = QStringLiteral("%1 «%2»").arg(book).arg(
        DM->qPanemtasGram->fieldByName(QStringLiteral("nosaukums"))->asString().trimmed());
    loans::Loan loan;
    if (!act([&] {
            // the list may be a moment old: the book came back and went out again
            loan = loans::giveBack(*DM->db, book, QDateTime::currentDateTime(), reader);
        }))
        return;
    tellReturned(title, QString(), loan);
    loanChanged(loan, -1);
}

void TfUzskaite::Pienemt1Click()
{
    returnBook(chosenBook());
}

void TfUzskaite::returnBook(qlonglong book)
{
    const bool loansKnown = DM->qPanemtasGram->readUpToDate();
    loans::Loan loan;
    const bool back = act([&] { loan = loans::giveBack(*DM->db, book); });
    showBook(book);
    if (!back)
        return;
    // the reader's loans lose it here, if it was theirs, without reading them again
    if (loansKnown && m_returnMode)
        DM->qPanemtasGram->dropStoredRow(book);
    tellReturned(bookTitle(book), loan.readerName, loan);
    if (m_returnMode) {
        loanChanged(loan, -1);
        return;
    }
    // the reader who had it, with the rest of what they have: at the desk, it is they who came
    m_choosing = true;
    DM->tPersonas->locate(QStringLiteral("persona_id"), loan.reader);
    m_choosing = false;
    chooseCurrentReader();
}

void TfUzskaite::tellReturned(const QString &title, const QString &from, const loans::Loan &loan)
{
    const qint64 late = loan.due.isValid() && loan.returned > loan.due ? loan.due.date().daysTo(loan.returned.date())
                                                                       : 0;
    const QString who = from.isEmpty() ? QString() : QStringLiteral(" no %1").arg(from);
    const QString returned =
        late > 0 ? QStringLiteral("Pieņemta: %1%2 — %3 par vēlu (termiņš %4).").arg(title, who, daysText(late), engine::shownDay(loan.due))
                 : QStringLiteral("Pieņemta: %1%2 — laikā.").arg(title, who);
    if (loan.hold)
        tellHold(*loan.hold, returned);
    else
        tell(returned, late > 0 ? Tone::Late : Tone::Done);
}

void TfUzskaite::tellHold(const reservations::Reservation &hold, const QString &returned)
{
    // the book goes to the shelf, not back among the others: that comes first
    QString text = QStringLiteral("Rezervēta — nolieciet plauktā: %1 lasītājam %2 līdz %3. %4")
                       .arg(QStringLiteral("%1 «%2»").arg(hold.heldBook).arg(hold.title), hold.readerName,
                            engine::shownDay(hold.holdUntil), returned);
    // the return is made whatever becomes of the slip
    try {
        holdslip::issue(holdslip::of(hold, loans::settings(*DM->db).libraryName), slipFolder());
    } catch (const engine::Error &e) {
        tell(QStringLiteral("%1 Rezervācijas zīmi neizdevās izdrukāt: %2").arg(text, e.message()), Tone::Refused);
        return;
    }
    tell(text, Tone::Hold);
}

QString TfUzskaite::slipFolder()
{
    return QSettings(desksSettingsFile(), QSettings::IniFormat).value(QStringLiteral("uzskaite/rezervaciju_zimes")).toString();
}

QString TfUzskaite::bookTitle(qlonglong book) const
{
    engine::Table *books = DM->tGramatuSaraksts;
    if (books->isActive() && !books->isEmpty()
        && books->fieldByName(QStringLiteral("gramata_id"))->value().toLongLong() == book)
        return QStringLiteral("%1 «%2»").arg(book).arg(
            books->fieldByName(QStringLiteral("nosaukums"))->asString().trimmed());
    return QString::number(book);
}

void TfUzskaite::Pagarinat1Click()
{
    // the list with the focus says which book; otherwise the reader's chosen loan
    const qlonglong book = ui->DBGrid3->hasFocus() ? chosenBook() : chosenLoan();
    loans::Loan loan;
    if (!act([&] { loan = loans::renew(*DM->db, book); }))
        return;
    tell(QStringLiteral("Grāmatas ar kodu %1 termiņš pagarināts līdz %2 (%3. pagarinājums).")
             .arg(book)
             .arg(engine::shownDay(loan.due))
             .arg(loan.renewals),
         Tone::Done);
    showReader();
}

void TfUzskaite::Pienemsana1Toggled(bool on)
{
    m_returnMode = on;
    if (ui->Pienemsana1->isChecked() != on)
        ui->Pienemsana1->setChecked(on);
    ui->LblRezims->setText(on ? QStringLiteral("PIEŅEMŠANA — F9: izsniegšana")
                              : QStringLiteral("IZSNIEGŠANA — F9: pieņemšana"));
    QPalette p = ui->LblRezims->palette();
    p.setColor(QPalette::Window, on ? QColor(255, 224, 130) : QColor(200, 230, 201));
    p.setColor(QPalette::WindowText, Qt::black);
    ui->LblRezims->setPalette(p);
    if (isVisible() && (on || m_reader >= 0))
        ui->DBGrid3->setFocus();
}

void TfUzskaite::eKarteReturn()
{
    const QString typed = ui->eKarte->text().trimmed();
    ui->eKarte->clear();
    if (typed.isEmpty())
        return;
    bool number = false;
    const qlonglong code = typed.toLongLong(&number);
    if (!number) {
        tell(QStringLiteral("«%1» nav lasītāja kods: kartē ir tikai cipari. Lasītāju pēc vārda atrod ar «Meklēt».")
                 .arg(typed),
             Tone::Refused);
        return;
    }
    engine::Table *readers = DM->tPersonas;
    if (readers->state() == engine::State::Edit || readers->state() == engine::State::Insert) {
        // moving on would store what was typed into the reader's fields
        tell(QStringLiteral(
                 "Lasītāja dati laukos «Par lasītāju» ir mainīti, bet nav saglabāti. Atceliet izmaiņas ar Esc "
                 "vai saglabājiet tās lasītāju logā, tad noskenējiet karti vēlreiz."),
             Tone::Refused);
        return;
    }
    m_choosing = true;
    const bool found = readers->locate(QStringLiteral("persona_id"), code);
    m_choosing = false;
    if (!found) {
        tell(QStringLiteral("Lasītājs ar kodu %1 nav reģistrā.").arg(code), Tone::Refused);
        return;
    }
    chooseCurrentReader();
    ui->DBGrid3->setFocus();
}

void TfUzskaite::chooseCurrentReader()
{
    engine::Table *readers = DM->tPersonas;
    const QVariant reader = readers->isActive() && !readers->isEmpty()
                                ? readers->fieldByName(QStringLiteral("persona_id"))->value()
                                : QVariant();
    m_reader = reader.isNull() ? -1 : reader.toLongLong();
    m_stateKnown = false;
    showReader();
    showReservations();
}

void TfUzskaite::loanChanged(const loans::Loan &loan, int delta)
{
    // the desk knows what its own lend or return did to the reader's counts:
    // no question to the registry, unless the longest overdue may have changed
    if (!m_stateKnown || loan.reader != m_reader) {
        showReader(m_reader >= 0 && loan.reader == m_reader);
        return;
    }
    m_readerState.open += delta;
    const bool overdue = delta < 0 && loan.due.isValid() && loan.returned > loan.due;
    if (overdue && --m_readerState.overdue > 0) {
        showReader(true);
        return;
    }
    if (m_readerState.overdue <= 0)
        m_readerState.longestOverdueDays = 0;
    showReader(false);
}

void TfUzskaite::showReader(bool ask)
{
    QString line;
    bool warn = false;
    if (m_reader < 0) {
        line = QStringLiteral("Lasītājs nav izvēlēts: noskenējiet lasītāja karti.");
    } else {
        engine::Table *readers = DM->tPersonas;
        const QString who = QStringLiteral("%1 %2 (kods %3)")
                                .arg(readers->fieldByName(QStringLiteral("uzvards"))->asString().trimmed(),
                                     readers->fieldByName(QStringLiteral("vards"))->asString().trimmed())
                                .arg(m_reader)
                                .trimmed();
        try {
            if (ask || !m_stateKnown) {
                m_stateKnown = false;
                m_readerState = loans::readerState(*DM->db, m_reader);
                m_stateKnown = true;
            }
            const loans::ReaderState &state = m_readerState;
            line = QStringLiteral("%1: %2").arg(who, loans::booksText(state.open));
            if (state.overdue > 0) {
                line += QStringLiteral(", nokavētas %1 (ilgāk — %2)")
                            .arg(state.overdue)
                            .arg(daysText(state.longestOverdueDays));
                warn = true;
            }
            if (state.open >= state.limit) {
                line += QStringLiteral("; sasniegts atļautais skaits (%1)").arg(state.limit);
                warn = true;
            }
            line += u'.';
        } catch (const engine::Error &) {
            line = who; // the next action meets the fault and tells it
        }
    }
    QPalette p = ui->LblLasitajs->palette();
    p.setColor(QPalette::WindowText, warn || m_reader < 0 ? QColor(Qt::red) : palette().color(QPalette::WindowText));
    ui->LblLasitajs->setPalette(p);
    ui->LblLasitajs->setText(line);
}

void TfUzskaite::tell(const QString &text, Tone tone)
{
    QPalette p = ui->LblStatuss->palette();
    p.setColor(QPalette::WindowText, tone == Tone::Done   ? QColor(27, 94, 32)
                                     : tone == Tone::Late ? QColor(176, 80, 0)
                                     : tone == Tone::Hold ? QColor(21, 101, 192)
                                                          : QColor(Qt::red));
    ui->LblStatuss->setPalette(p);
    ui->LblStatuss->setText(text);
    ui->LblStatuss->setToolTip(text);
    if (tone == Tone::Refused)
        QApplication::beep();
}

void TfUzskaite::scanned(qlonglong book)
{
    if (m_returnMode)
        returnBook(book);
    else
        lendBook(book);
}

void TfUzskaite::placeControls()
{
    if (m_designed.isEmpty())
        return;
    // the extra width is shared by the two columns, the extra height by the
    // readers (a third) and the two lists of books (the rest)
    const int dx = std::max(0, width() - m_designedSize.width());
    const int dy = std::max(0, height() - m_designedSize.height());
    const int half = dx / 2;
    const int top = dy / 3;
    for (auto it = m_designed.cbegin(); it != m_designed.cend(); ++it) {
        QRect r = it.value();
        QWidget *w = it.key();
        const bool right = r.x() >= 264; // the right column and the controls between the columns
        const bool lists = r.y() >= 232; // the loans, the books and what is under them
        const bool under = r.y() >= 374; // below the two lists of books
        if (right)
            r.translate(half, 0);
        if (under)
            r.translate(0, dy);
        else if (lists)
            r.translate(0, top);
        if (w == ui->DBGrid1) {
            r.setWidth(r.width() + half);
            r.setHeight(r.height() + top);
        } else if (w == ui->DBGrid2 || w == ui->DBGrid3) {
            r.setWidth(r.width() + half);
            r.setHeight(r.height() + dy - top);
        } else if (w == ui->lvRezervacijas || w == ui->Label10 || w == ui->LblGramata || w == ui->LblStatuss || w == ui->LblLasitajs || w == ui->LblRezims
                   || w == ui->eMeklet || w == ui->Label8) {
            r.setWidth(r.width() + half);
        }
        w->setGeometry(r);
    }
    // the titles take what the lists of books grew by: whole titles, not their first letters
    for (DbGrid *list : {ui->DBGrid2, ui->DBGrid3}) {
        QHeaderView *header = list->horizontalHeader();
        if (header->count() < 2)
            continue;
        const QString key = list->objectName();
        if (!m_titleWidths.contains(key))
            m_titleWidths.insert(key, header->sectionSize(1));
        header->resizeSection(1, m_titleWidths.value(key) + half);
    }
}

void TfUzskaite::Kvits1Click()
{
    kvits::print(this, *DM->db, chosenReader());
}

void TfUzskaite::Rezervet1Click()
{
    refusalsTold([this] {
        const qlonglong reader = chosenReader();
        const qlonglong book = chosenBook();
        const QString title = bookTitle(book);
        bool wholeWork = false;
        if (reservations::copiesOfWork(*DM->db, book) > 1) {
            const widgets::Answer answer = widgets::dialogs().confirm(
                this, QStringLiteral("Grāmatai %1 bibliotēkā ir vairāki eksemplāri.\n\nVai lasītājam der jebkurš "
                                     "eksemplārs?\nJā — jebkurš eksemplārs, Nē — tieši šis (kods %2).")
                          .arg(title)
                          .arg(book));
            if (answer == widgets::Answer::Cancel)
                return;
            wholeWork = answer == widgets::Answer::Yes;
        }
        reservations::Reservation placed;
        if (!act([&] { placed = reservations::place(*DM->db, reader, book, wholeWork); }))
            return;
        tell(QStringLiteral("Rezervēta: %1%2 — %3.")
                 .arg(title, wholeWork ? QStringLiteral(" (jebkurš eksemplārs)") : QString(), placed.readerName),
             Tone::Done);
        showReservations();
        showChosenBook();
    });
}

void TfUzskaite::AtceltRez1Click()
{
    refusalsTold([this] {
        const QTreeWidgetItem *item = ui->lvRezervacijas->currentItem();
        if (!item)
            throw refused(QStringLiteral("Sarakstā «Rezervācijas» nav izvēlēta rezervācija."));
        const qlonglong id = item->data(0, Qt::UserRole).toLongLong();
        if (widgets::dialogs().confirm(this, QStringLiteral("Atcelt rezervāciju: %1?").arg(item->text(0)))
            != widgets::Answer::Yes)
            return;
        reservations::Reservation cancelled;
        if (!act([&] { cancelled = reservations::cancel(*DM->db, id); }))
            return;
        tell(QStringLiteral("Rezervācija atcelta: %1 — %2.").arg(reservations::whatText(cancelled), cancelled.readerName),
             Tone::Done);
        showReservations();
    });
}

void TfUzskaite::reservationsChanged()
{
    if (m_reservationsDue)
        return;
    m_reservationsDue = true;
    QTimer::singleShot(0, this, [this] {
        m_reservationsDue = false;
        showReservations();
        showChosenBook();
    });
}

void TfUzskaite::showReservations()
{
    QTreeWidget *list = ui->lvRezervacijas;
    const QTreeWidgetItem *current = list->currentItem();
    const QVariant chosen = current ? current->data(0, Qt::UserRole) : QVariant();
    QList<reservations::Reservation> found;
    try {
        if (m_reader >= 0 && isVisible())
            found = reservations::ofReader(*DM->db, m_reader);
    } catch (const engine::Error &) {
        // the next action meets the fault and tells it
    }
    list->clear();
    const QDateTime now = QDateTime::currentDateTime();
    for (const reservations::Reservation &r : found) {
        auto *item = new QTreeWidgetItem(list, {reservations::whatText(r), reservations::stateText(r, now)});
        item->setData(0, Qt::UserRole, r.id);
        item->setToolTip(0, item->text(0));
        if (r.id == chosen.toLongLong() || (chosen.isNull() && list->topLevelItemCount() == 1))
            list->setCurrentItem(item);
    }
}

void TfUzskaite::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // each opening starts with no reader: a scan before choosing one lends to nobody
    m_reader = -1;
    m_stateKnown = false;
    showReader();
    showReservations();
    ui->LblStatuss->clear();
    ui->eKarte->setFocus();
    // the lists are read when the desk is first used, not at every start
    try {
        DM->openDesk();
    } catch (const engine::Error &e) {
        widgets::reportError(this, e);
    }
}

void TfUzskaite::hideEvent(QHideEvent *event)
{
    QMainWindow::hideEvent(event);
    rememberSize();
}

void TfUzskaite::rememberSize()
{
    QSettings(desksSettingsFile(), QSettings::IniFormat).setValue(QStringLiteral("uzskaite/izmers"), size());
}

void TfUzskaite::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    // the size the librarian gave it, once they stop dragging
    if (isVisible()) {
        if (!m_sizeTimer) {
            m_sizeTimer = new QTimer(this);
            m_sizeTimer->setSingleShot(true);
            m_sizeTimer->setInterval(500);
            connect(m_sizeTimer, &QTimer::timeout, this, &TfUzskaite::rememberSize);
        }
        m_sizeTimer->start();
    }
    placeControls();
    // the book's line is cut to its new width; who has the book is not asked again
    fitLine(ui->LblGramata);
}

bool TfUzskaite::eventFilter(QObject *watched, QEvent *event)
{
    // a reader picked in the list, by mouse or by key, is the desk's reader
    if ((watched == ui->DBGrid1 && event->type() == QEvent::KeyPress)
        || (watched == ui->DBGrid1->viewport() && event->type() == QEvent::MouseButtonPress)) {
        QTimer::singleShot(0, this, [this] {
            if (ui->DBGrid1->hasFocus())
                chooseCurrentReader();
        });
        return QMainWindow::eventFilter(watched, event);
    }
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
            widgets::guard(this, [this] {
                if (m_returnMode)
                    Pienemt1Click();
                else
                    Button3Click();
            });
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
        bool number = false;
        const qlonglong book = typed.toLongLong(&number);
        if (!number) {
            tell(QStringLiteral("Grāmata ar kodu %1 nav reģistrā.").arg(typed), Tone::Refused);
            return;
        }
        // one scan, one loan (or one return): the scanner's Enter ends the code
        try {
            scanned(book);
        } catch (const engine::Error &e) {
            if (e.kind() != engine::Error::Kind::Refused)
                throw;
            tell(e.message(), Tone::Refused);
        }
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
