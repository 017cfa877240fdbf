/*
 * Builds the shell's windows, hangs extra menu items on them, and deletes them again.
 * createWindows() fills the global window pointers first, because the helpers that add items take
 * their menus straight from those windows; the handlers read the pointers and DM only when an item
 * is chosen. Handlers that need a current reader or book get its key through currentKey(), which
 * throws when there is none, and the guard around the handler takes that error. Items the login
 * has no right to are hidden last, once they exist to be found by name.
 */
#include "shell/windows.h"

#include "data/datumodulis.h"
#include "data/rights.h"
#include "engine/engine.h"
#include "shell/datafiles.h"
#include "shell/fstart.h"
#include "lending/parmani.h"
#include "widgets/guard.h"
#include "widgets/showwindow.h"

#include <QAction>
#include <QMenu>

namespace {

// Takes the pointer by reference, so the global itself is cleared and not a copy. A null pointer
// passes through harmlessly, which lets destroyWindows() run twice or with nothing created.
template <typename T>
void release(T *&window)
{
    delete window;
    window = nullptr;
}

// A menu item whose handler runs inside the guard of `window`.
QAction *addItem(QMenu *menu, const char *name, const QString &text, QWidget *window, std::function<void()> handler)
{
    QAction *action = menu->addAction(text);
    // The object name is how other code finds the item: hideRefused() looks up Iestatijumi1 by it,
    // so a renamed item would silently stay visible.
    action->setObjectName(QString::fromLatin1(name));
    // With the window as context object the connection ends when the window is deleted, so the
    // captured pointer is not used after that.
    QObject::connect(action, &QAction::triggered, window,
                     [window, handler = std::move(handler)] { widgets::guard(window, handler); });
    return action;
}

// The key of the current record of `table`; throws engine::Error with `empty` when there is none.
qlonglong currentKey(engine::Table *table, const QString &field, const QString &empty)
{
    // The order matters: the field is asked for only once the table is open and has a record. A
    // record whose key is null counts as no record.
    if (!table->isActive() || table->isEmpty() || table->fieldByName(field)->isNull())
        throw engine::Error(empty);
    return table->fieldByName(field)->value().toLongLong();
}

// The change journal: the current reader's at the desk, a day's in the menu window.
void addJournalItems()
{
    QAction *reader = addItem(fUzskaite->lendingMenu(), "LasitajaZurnals1", QStringLiteral("Lasītāja izmaiņu &žurnāls…"),
                              fUzskaite, [] {
                                  fIzmainuZurnals->showReader(
                                      currentKey(DM->tPersonas, QStringLiteral("persona_id"),
                                                 QStringLiteral("Nav izvēlēts lasītājs, kura izmaiņas rādīt.")));
                                  widgets::showWindow(fIzmainuZurnals);
                              });
    reader->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_J));
    // Without a menu window or its m1 menu only the day's item is left out; the reader's item
    // above is already in place.
    QMenu *system = start ? start->findChild<QMenu *>(QStringLiteral("m1")) : nullptr;
    if (!system)
        return;
    QAction *day = addItem(system, "IzmainuZurnals1", QStringLiteral("Iz&maiņu žurnāls…"), start, [] {
        fIzmainuZurnals->showDay(QDate::currentDate());
        widgets::showWindow(fIzmainuZurnals);
    });
    // next to the bin, before the separator that the design puts there
    const QList<QAction *> items = system->actions();
    // A missing Dzestie1 gives index -1, and the new item stays at the end where addItem() put it.
    // Otherwise insertAction() moves it rather than adding it twice: with the bin at index 4 it
    // goes in front of the item at index 5.
    const qsizetype bin = items.indexOf(start->findChild<QAction *>(QStringLiteral("Dzestie1")));
    if (bin >= 0 && bin + 1 < items.size())
        system->insertAction(items.at(bin + 1), day);
}

// The lists reached from the lending window, under its lending menu.
void addLendingItems()
{
    QMenu *menu = fUzskaite->lendingMenu();
    menu->addSeparator();
    addItem(menu, "Kavetaji1", QStringLiteral("Kavētie aizdevu&mi…"), fUzskaite, [] { widgets::showWindow(fKavetaji); });
    addItem(menu, "Rezervacijas1", QStringLiteral("R&ezervācijas…"), fUzskaite, [] { widgets::showWindow(fRezervacijas); });
    addItem(menu, "LasitajaVesture1", QStringLiteral("Lasītāja &vēsture…"), fUzskaite, [] {
        fVesture->showReader(currentKey(DM->tPersonas, QStringLiteral("persona_id"),
                                        QStringLiteral("Nav izvēlēts lasītājs, kura vēsturi rādīt.")));
        widgets::showWindow(fVesture);
    });
    addItem(menu, "Etiketes1", QStringLiteral("Etiķetes u&n kartes…"), fUzskaite,
            [] { widgets::showWindow(fEtiketes); });
    addItem(menu, "Iestatijumi1", QStringLiteral("Bib&liotēkas iestatījumi…"), fUzskaite,
            [] { widgets::showWindow(fIestatijumi); });
}

// What the server would refuse this login is not offered: the settings, a CSV import.
void hideRefused()
{
    // startProgram() loads the rights before it creates the windows, so the answer is settled by
    // now. The rights are read once here; a later change to them would not alter the menus.
    const rights::Rights &may = rights::current();
    // The casts give both windows one common type for the list. Either may lack an item, so each
    // lookup is checked before use.
    for (QObject *owner : {static_cast<QObject *>(start), static_cast<QObject *>(fUzskaite)}) {
        if (!owner)
            continue;
        if (QAction *settings = owner->findChild<QAction *>(QStringLiteral("Iestatijumi1")))
            settings->setVisible(may.settings);
        if (QAction *importing = owner->findChild<QAction *>(QStringLiteral("ImportetCSV1")))
            importing->setVisible(may.importing);
    }
}

// What the registry holds on the current reader, from the desk and from the readers' register.
void addReaderRecordItems()
{
    // The window is captured by value, since the lambda's parameter is gone by the time the item
    // is chosen. Both menus act on the same DM->tPersonas record, whichever window the item was
    // chosen from.
    const auto item = [](QMenu *menu, QWidget *window) {
        addItem(menu, "ParMani1", QStringLiteral("K&o reģistrs glabā par lasītāju…"), window, [window] {
            parmani::show(window, currentKey(DM->tPersonas, QStringLiteral("persona_id"),
                                             QStringLiteral("Nav izvēlēts lasītājs, par kuru drukāt.")));
        });
    };
    item(fUzskaite->lendingMenu(), fUzskaite);
    item(fPersonas->readerMenu(), fPersonas);
    // the reader's PIN for the public catalogue
    const auto pin = [](QMenu *menu, QWidget *window) {
        addItem(menu, "KatalogaPin1", QStringLiteral("&Digitālā kataloga PIN…"), window, [] {
            fPins->showReader(currentKey(DM->tPersonas, QStringLiteral("persona_id"),
                                         QStringLiteral("Nav izvēlēts lasītājs, kura PIN iestatīt.")));
            widgets::showWindow(fPins);
        });
    };
    pin(fUzskaite->lendingMenu(), fUzskaite);
    pin(fPersonas->readerMenu(), fPersonas);
}

} // namespace

// The order of steps is fixed: windows, then the items that use their menus, then hideRefused().
// The CSV items need the menu window made earlier and are skipped without it.
void createWindows()
{
    fAutori = new TfAutori;
    fGramatas = new TfGramatas;
    fPersonas = new TfPersonas;
    fUzskaite = new TfUzskaite;
    fMekPers = new TfMekPers;
    fMekGram = new TfMekGram;
    fParProg = new TfParProg;
    fKavetaji = new TfKavetaji;
    fRezervacijas = new TfRezervacijas;
    fVesture = new TfVesture;
    fIestatijumi = new TfIestatijumi;
    fDzestie = new TfDzestie;
    fEtiketes = new TfEtiketes;
    fIzmainuZurnals = new TfIzmainuZurnals;
    fPins = new TfPins;

    // The book search is offered where the books are.
    QAction *search = fGramatas->modulesMenu()->addAction(QStringLiteral("Meklēt grāmatu"));
    search->setObjectName(QStringLiteral("MekletGramatu1"));
    QObject::connect(search, &QAction::triggered, fMekGram, [] { widgets::showWindow(fMekGram); });
    addItem(fGramatas->modulesMenu(), "GramatasVesture1", QStringLiteral("Grāmatas &vēsture…"), fGramatas, [] {
        fVesture->showBook(currentKey(DM->tGramatas, QStringLiteral("gramata_id"),
                                      QStringLiteral("Nav izvēlēta grāmata, kuras vēsturi rādīt.")));
        widgets::showWindow(fVesture);
    });
    // a reservation is for the reader the search leaves current, as at the desk
    fGramatas->chooseReader = [] {
        // The dialog's result is not looked at: the reader current when it closes is the one
        // taken, and with none current the call throws.
        fMekPers->exec();
        return currentKey(DM->tPersonas, QStringLiteral("persona_id"), QStringLiteral("Nav izvēlēts lasītājs."));
    };
    addLendingItems();
    addJournalItems();
    addReaderRecordItems();

    // CSV files, in the menu window's system menu before "Beigt"
    if (QMenu *system = start ? start->findChild<QMenu *>(QStringLiteral("m1")) : nullptr) {
        // If Beigt1 is not found this is null, and Qt then appends the new items at the menu's
        // end.
        QAction *end = start->findChild<QAction *>(QStringLiteral("Beigt1"));
        QAction *exporting = new QAction(QStringLiteral("&Eksportēt CSV…"), system);
        exporting->setObjectName(QStringLiteral("EksportetCSV1"));
        QObject::connect(exporting, &QAction::triggered, start, [] { exportCsv(start); });
        QAction *importing = new QAction(QStringLiteral("&Importēt CSV…"), system);
        importing->setObjectName(QStringLiteral("ImportetCSV1"));
        QObject::connect(importing, &QAction::triggered, start, [] { importCsv(start); });
        // Both calls insert directly before the end item, so the menu reads export, import,
        // separator, Beigt. Swapping the calls would put the separator above the CSV items.
        system->insertActions(end, {exporting, importing});
        system->insertSeparator(end);
    }
    hideRefused();
}

// Releases in the exact reverse of the order of creation; a window added to createWindows()
// belongs at the mirrored place here. stopProgram() calls this before it deletes the data module.
void destroyWindows()
{
    release(fPins);
    release(fIzmainuZurnals);
    release(fEtiketes);
    release(fDzestie);
    release(fIestatijumi);
    release(fVesture);
    release(fRezervacijas);
    release(fKavetaji);
    release(fParProg);
    release(fMekGram);
    release(fMekPers);
    release(fUzskaite);
    release(fPersonas);
    release(fGramatas);
    release(fAutori);
}
