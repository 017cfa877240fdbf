// A separate process for the reliability tests: a workstation that can be
// killed, locked out, put on a read-only or full file system, or raced.
//
//   reliability_worker loop          append and post readers forever, printing each key once stored
//   reliability_worker lending <n>   lend and return books 1..n forever: "L book" or "R book" before
//                                    each, "ok" once it is stored
//   reliability_worker serve         commands on stdin, one JSON object per line, answers likewise
//   reliability_worker lock <file>   hold an exclusive SQLite lock until a line arrives on stdin
//   reliability_worker desk          the program's lending window fed by a scanner: one JSON scan per
//                                    line on stdin ({"do":"card"|"book","code":n}, {"do":"f9"}), one
//                                    answer per scan with what the desk's lines show once it is handled

#include "data/backups.h"
#include "data/datumodulis.h"
#include "data/exchange.h"
#include "data/loans.h"
#include "data/reservations.h"
#include "data/savefile.h"
#include "engine/engine.h"
#include "lending/uzskaite.h"
#include "shell/startup.h"
#include "tests/reliability/common.h"
#include "tests/support/scanner.h"
#include "widgets/dialogs.h"
#include "widgets/look.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QSocketNotifier>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

using namespace engine;

namespace {

// Answers go out as one compact JSON object per line, so the newline is the only framing the
// parent process needs. The flush is essential: stdout to a pipe is fully buffered, and an answer
// left in the buffer would keep a waiting parent waiting.
void say(const QJsonObject &answer)
{
    const QByteArray line = QJsonDocument(answer).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

// A value outside the four cases falls through to an empty string. With no default branch, a
// compiler can warn here when a new state is added.
QString stateName(State s)
{
    switch (s) {
    case State::Inactive:
        return QStringLiteral("inactive");
    case State::Browse:
        return QStringLiteral("browse");
    case State::Edit:
        return QStringLiteral("edit");
    case State::Insert:
        return QStringLiteral("insert");
    }
    return {};
}

// Finds the dataset among the children of DM by object name. An empty name means tPersonas, so a
// command may leave out its table. Both failures throw, which serve() turns into an answer instead
// of a crash.
Dataset *datasetNamed(const QString &name)
{
    if (!DM)
        throw Error(QStringLiteral("data module not open"));
    auto *d = DM->findChild<Dataset *>(name.isEmpty() ? QStringLiteral("tPersonas") : name);
    if (!d)
        throw Error(QStringLiteral("no dataset %1").arg(name));
    return d;
}

// The current record as the dataset holds it, unsaved values included. Lookup fields are left out.
QJsonObject shown(Dataset *d)
{
    QJsonObject values;
    for (const Field *f : d->fields())
        if (!f->isLookup())
            values.insert(f->name(), QJsonValue::fromVariant(f->value()));
    return {{QStringLiteral("state"), stateName(d->state())}, {QStringLiteral("values"), values}};
}

// Pairs values with readerFields() by position. QStringList::value gives an empty string past the
// end, so a short list blanks the remaining fields and never reads out of range.
void setReader(Dataset *d, const QStringList &values)
{
    const QStringList &fields = reliability::readerFields();
    for (int i = 0; i < fields.size(); ++i)
        d->fieldByName(fields[i])->setValue(values.value(i));
}

// True when a refused post lost nothing: each reader field still holds what setReader() put there,
// compared as text, and the dataset is still in Insert, so the record can be posted again.
bool readerKept(Dataset *d, const QStringList &values)
{
    const QStringList &fields = reliability::readerFields();
    for (int i = 0; i < fields.size(); ++i)
        if (d->fieldByName(fields[i])->value().toString() != values.value(i))
            return false;
    return d->state() == State::Insert;
}

// Uses up the free space by writing until the file system refuses. Success here means that the
// last refusal was ENOSPC; a stop for any other reason answers ok false with its error text.
QJsonObject fill(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), QString::fromLocal8Bit(std::strerror(errno))}};
    qint64 total = 0;
    int lastErrno = 0;
    // Every chunk is written from this one block, so no chunk size in the list below may exceed
    // its 65536 bytes.
    static const QByteArray block(65536, 'x');
    // Falling sizes squeeze out the remainder that a large write cannot fit. With 6000 bytes left,
    // and writes refused whole, 65536 fails, 4096 fits once, 512 three times and 1 the last 368
    // times. Short writes are counted by what they really wrote.
    for (int chunk : {65536, 4096, 512, 1}) {
        for (;;) {
            const ssize_t n = ::write(fd, block.constData(), size_t(chunk));
            if (n <= 0) {
                lastErrno = errno;
                break;
            }
            total += n;
        }
    }
    ::fsync(fd);
    ::close(fd);
    return {{QStringLiteral("ok"), lastErrno == ENOSPC},
            {QStringLiteral("bytes"), double(total)},
            {QStringLiteral("error"), QString::fromLocal8Bit(std::strerror(lastErrno))}};
}

// Queries a database file over a connection of its own, apart from DM, so it works with the data
// module closed and sees what is stored in the file. Each row comes back as an array in column
// order.
QJsonObject check(const QString &path, const QString &sql)
{
    QJsonArray rows;
    QString error;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        db.setDatabaseName(path);
        if (!db.open()) {
            error = db.lastError().text();
        } else {
            QSqlQuery q(db);
            if (!q.exec(sql))
                error = q.lastError().text();
            // After a failed exec the query has no result and next() returns false at once, so an
            // error comes with no rows.
            while (q.next()) {
                QJsonArray row;
                for (int i = 0; i < q.record().count(); ++i)
                    row.append(QJsonValue::fromVariant(q.value(i)));
                rows.append(row);
            }
        }
    }
    // Both the query and the database handle must be gone before the connection is removed, hence
    // the inner block; Qt warns about a connection still in use otherwise.
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
    return {{QStringLiteral("ok"), error.isEmpty()}, {QStringLiteral("error"), error}, {QStringLiteral("rows"), rows}};
}

// Appends a reader and stores it against competing processes. Say the append gives key 41 and
// another desk stores 41 first: the post throws, losses becomes 1, the highest key is 41, so 42 is
// set and posted. The answer is key 42, firstKey 41, losses 1. DM must already be open, as it is
// used here unchecked.
QJsonObject race(const QStringList &values)
{
    Dataset *d = DM->tPersonas;
    d->append();
    const qint64 first = d->field(0)->value().toLongLong();
    setReader(d, values);
    int losses = 0;
    QString firstError;
    int firstKind = -1;
    bool kept = true;
    for (int attempt = 0; attempt < 100; ++attempt) {
        try {
            d->post();
            return {{QStringLiteral("key"), double(d->field(0)->value().toLongLong())},
                    {QStringLiteral("firstKey"), double(first)},
                    {QStringLiteral("losses"), losses},
                    {QStringLiteral("error"), firstError},
                    {QStringLiteral("kind"), firstKind},
                    {QStringLiteral("kept"), kept}};
        } catch (const Error &e) {
            ++losses;
            // Only the first refusal is reported in words; later ones just raise the count.
            if (firstError.isEmpty()) {
                firstError = e.message();
                firstKind = int(e.kind());
            }
            // Checked before the key is replaced, while the record is still as the refusal left
            // it. Once false, kept stays false, whatever later attempts do.
            kept = kept && readerKept(d, values);
            // the librarian's way out: take the next free key and store again
            const qint64 next = DM->db->scalar(QStringLiteral("SELECT MAX(persona_id) FROM personas")).toLongLong() + 1;
            d->field(0)->setValue(next);
        }
    }
    // Reached after 100 refused posts. Key -1 marks the failure, and losses and kept are absent
    // from this answer. Nothing here cancels the insert.
    return {{QStringLiteral("key"), -1}, {QStringLiteral("error"), firstError}};
}

// Runs `work`; a refusal is the answer, with its message and kind.
QJsonObject timed(const std::function<void()> &work)
{
    QJsonObject out{{QStringLiteral("ok"), true}};
    QElapsedTimer timer;
    timer.start();
    try {
        work();
    } catch (const Error &e) {
        // The assignment replaces the whole object, dropping the earlier ok true. Only Error is
        // caught; other exceptions pass through to the caller.
        out = {{QStringLiteral("ok"), false},
               {QStringLiteral("error"), e.message()},
               {QStringLiteral("details"), e.details()},
               {QStringLiteral("kind"), int(e.kind())}};
    }
    // Added after the try block, so a refusal is timed as well as a success, for instance how long
    // a locked database held the caller up.
    out.insert(QStringLiteral("ms"), double(timer.elapsed()));
    return out;
}

// Runs the event loop until another desk's change of the reservations has
// been noticed and `book` waits on the hold shelf: what a desk's list and
// status line rely on. The hold as the desk tells it.
QJsonObject awaitHold(qlonglong book, int limitMs)
{
    bool noticed = false;
    const QMetaObject::Connection watching = QObject::connect(
        DM->db, &engine::Database::tableChanged,
        [&](const QString &table, const QObject *by, bool, const QStringList &, const engine::ChangedRows &) {
            // A change counts only when it comes without an originating object. An empty table
            // name is taken to cover every table, the reservations among them. Once set, the flag
            // stays set.
            noticed = noticed || (!by && (table.isEmpty() || table == u"rezervacijas"));
        });
    QElapsedTimer timer;
    timer.start();
    std::optional<reservations::Reservation> hold;
    while (timer.elapsed() < limitMs) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        // The hold is looked up only after the notice, so a hold that is already stored does not
        // end the wait by itself. On a timeout, noticed tells whether the signal or the hold was
        // what failed to come.
        if (noticed && (hold = reservations::holdOf(*DM->db, book)))
            break;
    }
    // The lambda refers to a local variable, so the connection has to end before this function
    // returns; a later signal would write to a dead stack slot.
    QObject::disconnect(watching);
    return {{QStringLiteral("ok"), bool(hold)},
            {QStringLiteral("noticed"), noticed},
            {QStringLiteral("held"), hold ? reservations::heldText(*hold) : QString()},
            {QStringLiteral("ms"), double(timer.elapsed())}};
}

// Carries out one command. The answer starts as ok true, and a branch adds to it or replaces it.
// Work run through timed() reports an Error as an ordinary answer with its duration; an Error from
// another branch leaves this function and is answered by serve().
QJsonObject perform(const QJsonObject &c)
{
    const QString what = c.value(QStringLiteral("do")).toString();
    const QString table = c.value(QStringLiteral("table")).toString();
    QJsonObject out{{QStringLiteral("ok"), true}};
    if (what == u"open") {
        DM = new TDM;
    } else if (what == u"close") {
        delete DM;
        // datasetNamed() tests DM, so the reset makes later table commands answer with an error
        // instead of using a deleted object.
        DM = nullptr;
    } else if (what == u"append") {
        Dataset *d = datasetNamed(table);
        d->append();
        out.insert(QStringLiteral("key"), QJsonValue::fromVariant(d->field(0)->value()));
    } else if (what == u"edit") {
        Dataset *d = datasetNamed(table);
        // Field 0 serves as the key field. A key that is not found throws before edit(), which
        // would otherwise open whatever record happens to be current.
        if (!d->locate(d->field(0)->name(), c.value(QStringLiteral("key")).toVariant()))
            throw Error(QStringLiteral("no such key"));
        d->edit();
    } else if (what == u"set") {
        datasetNamed(table)->fieldByName(c.value(QStringLiteral("field")).toString())
            ->setValue(c.value(QStringLiteral("value")).toVariant());
    } else if (what == u"post") {
        out = timed([&] { datasetNamed(table)->post(); });
    } else if (what == u"lend") {
        out = timed([&] {
            loans::lend(*DM->db, c.value(QStringLiteral("reader")).toInteger(), c.value(QStringLiteral("book")).toInteger());
        });
    } else if (what == u"giveback") {
        out = timed([&] { loans::giveBack(*DM->db, c.value(QStringLiteral("book")).toInteger()); });
    } else if (what == u"reserve") {
        // Stays 0 when the reservation is refused, so the answer then has ok false and id 0.
        qlonglong id = 0;
        out = timed([&] {
            id = reservations::place(*DM->db, c.value(QStringLiteral("reader")).toInteger(),
                                     c.value(QStringLiteral("book")).toInteger(), c.value(QStringLiteral("work")).toBool())
                     .id;
        });
        out.insert(QStringLiteral("id"), double(id));
    } else if (what == u"awaithold") {
        out = awaitHold(c.value(QStringLiteral("book")).toInteger(), c.value(QStringLiteral("ms")).toInt(3000));
    } else if (what == u"cancel") {
        datasetNamed(table)->cancel();
    } else if (what == u"remove") {
        datasetNamed(table)->remove();
    } else if (what == u"show") {
        out = shown(datasetNamed(table));
    } else if (what == u"await") {
        // runs the event loop until the record shows `value` in `field`, or the
        // list holds `count` rows: another desk's change arriving by itself
        Dataset *d = datasetNamed(table);
        const QString field = c.value(QStringLiteral("field")).toString();
        const QVariant value = c.value(QStringLiteral("value")).toVariant();
        // A count of -1 switches the row condition off, as an empty field name does for the value
        // condition. With neither given, the wait is over at once.
        const int count = c.value(QStringLiteral("count")).toInt(-1);
        const auto arrived = [&] {
            // Compared as text, so the number 5 from JSON matches a stored 5 whatever integer type
            // the database gives it.
            if (!field.isEmpty() && d->fieldByName(field)->value().toString() != value.toString())
                return false;
            return count < 0 || d->recordCount() == count;
        };
        QElapsedTimer timer;
        timer.start();
        const int limit = c.value(QStringLiteral("ms")).toInt(3000);
        // The condition is tested before any events are processed, so a change that has already
        // arrived costs no wait.
        while (!arrived() && timer.elapsed() < limit)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        out = shown(d);
        // The condition is evaluated once more for the answer. After a timeout the answer still
        // shows the record as it stands, which tells what was there instead.
        out.insert(QStringLiteral("ok"), arrived());
        out.insert(QStringLiteral("ms"), double(timer.elapsed()));
    } else if (what == u"race") {
        QStringList values;
        for (const QJsonValue &v : c.value(QStringLiteral("values")).toArray())
            values << v.toString();
        out = race(values);
    } else if (what == u"mount") {
        const QByteArray target = QFile::encodeName(c.value(QStringLiteral("target")).toString());
        const QByteArray options = c.value(QStringLiteral("options")).toString().toUtf8();
        // Needs the right to mount. The options string goes to tmpfs unchanged and can set its
        // size, which makes a small disk for the fill command.
        if (::mount("tmpfs", target.constData(), "tmpfs", 0, options.constData()) != 0)
            out = {{QStringLiteral("ok"), false}, {QStringLiteral("error"), QString::fromLocal8Bit(std::strerror(errno))}};
    } else if (what == u"remount") {
        const QByteArray target = QFile::encodeName(c.value(QStringLiteral("target")).toString());
        // Without MS_RDONLY the same call makes the file system writable again. Going read-only
        // fails with EBUSY while a file on it is open for writing.
        const unsigned long flags = MS_REMOUNT | (c.value(QStringLiteral("ro")).toBool() ? MS_RDONLY : 0);
        if (::mount(nullptr, target.constData(), nullptr, flags, nullptr) != 0)
            out = {{QStringLiteral("ok"), false}, {QStringLiteral("error"), QString::fromLocal8Bit(std::strerror(errno))}};
    } else if (what == u"copy") {
        const QString to = c.value(QStringLiteral("to")).toString();
        // QFile::copy refuses to overwrite, so an old target has to go first. The result is
        // ignored because there may be no target yet.
        QFile::remove(to);
        out.insert(QStringLiteral("ok"), QFile::copy(c.value(QStringLiteral("from")).toString(), to));
    } else if (what == u"fill") {
        out = fill(c.value(QStringLiteral("path")).toString());
    } else if (what == u"free") {
        // The counterpart of fill: removing the filler file gives its space back.
        out.insert(QStringLiteral("ok"), QFile::remove(c.value(QStringLiteral("path")).toString()));
    } else if (what == u"export") {
        // the librarian's CSV export, to a file of its own
        out = timed([&] {
            files::save(c.value(QStringLiteral("path")).toString(),
                        [&](QIODevice &file) { exchange::exportTable(*DM->db, table, file); });
        });
    } else if (what == u"backup") {
        // Stays empty when the backup is refused, while timed() supplies the error.
        QString copy;
        out = timed([&] { copy = backups::take(c.value(QStringLiteral("registry")).toString()); });
        out.insert(QStringLiteral("copy"), copy);
    } else if (what == u"restore") {
        out = timed([&] {
            backups::restore(c.value(QStringLiteral("registry")).toString(), c.value(QStringLiteral("copy")).toString());
        });
    } else if (what == u"check") {
        out = check(c.value(QStringLiteral("path")).toString(), c.value(QStringLiteral("sql")).toString());
    } else {
        out = {{QStringLiteral("ok"), false}, {QStringLiteral("error"), QStringLiteral("unknown command")}};
    }
    return out;
}

// Answers commands strictly one after another, each with one line. A line that is not valid JSON
// becomes an empty object and is answered as an unknown command, so the parent's count of answers
// stays right. Both quit, which gets no answer, and the end of input finish the loop.
int serve()
{
    say({{QStringLiteral("ready"), true}});
    std::string line;
    while (std::getline(std::cin, line)) {
        const QJsonObject command = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        if (command.value(QStringLiteral("do")).toString() == u"quit")
            break;
        try {
            say(perform(command));
        } catch (const Error &e) {
            // The threw mark tells an Error that escaped perform() from a refusal that timed()
            // caught.
            say({{QStringLiteral("ok"), false},
                 {QStringLiteral("error"), e.message()},
                 {QStringLiteral("details"), e.details()},
                 {QStringLiteral("kind"), int(e.kind())},
                 {QStringLiteral("threw"), true}});
        }
    }
    // The data module is closed here even if no close command came; deleting a null pointer does
    // nothing.
    delete DM;
    DM = nullptr;
    return 0;
}

// A key is printed only after its post has returned, so a printed key is one whose post succeeded.
// A kill between the post and the flush can leave one stored reader unprinted.
int loop()
{
    DM = new TDM;
    Dataset *d = DM->tPersonas;
    for (;;) {
        d->append();
        const qint64 key = d->field(0)->value().toLongLong();
        // The values are derived from the key, so whoever reads the database later can work out
        // what each reader should contain.
        setReader(d, reliability::readerValues(key));
        d->post();
        std::printf("%lld\n", key);
        std::fflush(stdout);
    }
}

// Books 1..n in turn: lent when on the premises (to readers 1..3 by turns),
// returned when out. Each step is announced before it starts and confirmed
// once committed, so a kill leaves at most the announced step in doubt. The
// only desk writing, it reads where the books are once.
int lending(int books)
{
    DM = new TDM;
    // One element more than there are books, so a book number is its own index; element 0 is
    // unused.
    std::vector<bool> out(size_t(books) + 1);
    for (qlonglong book = 1; book <= books; ++book)
        out[size_t(book)] = loans::openLoanOf(*DM->db, book).has_value();
    for (qlonglong step = 0;; ++step) {
        // With three books, steps 0, 1, 2, 3 give books 1, 2, 3, 1. The count must be at least 1,
        // which main() ensures, or the modulo would divide by zero.
        const qlonglong book = step % books + 1;
        std::printf("%s %lld\n", out[size_t(book)] ? "R" : "L", book);
        std::fflush(stdout);
        if (out[size_t(book)])
            loans::giveBack(*DM->db, book);
        else
            loans::lend(*DM->db, (book - 1) % 3 + 1, book);
        // Flipped only after the call has returned. An Error skips both this and the ok, and ends
        // the process through main().
        out[size_t(book)] = !out[size_t(book)];
        std::printf("ok\n");
        std::fflush(stdout);
    }
}

// Reservations and loans over `books` books and three readers, at random
// (from `seed`): a book out is given back or reserved (a copy or its work),
// a book in is lent (to its holder when held), now and then a reservation is
// cancelled. A refusal is part of the game. Each step announced ("S n"),
// then confirmed ("ok"), until killed.
int reserving(int books, quint32 seed)
{
    DM = new TDM;
    engine::Database &db = *DM->db;
    // A fixed seed repeats the same stream of random numbers, but other desks can still change
    // which branches are taken.
    QRandomGenerator random(seed);
    for (qlonglong step = 0;; ++step) {
        const qlonglong book = random.bounded(books) + 1;
        const qlonglong reader = random.bounded(3) + 1;
        // One draw of 0 to 7 decides the step. 0 cancels one of the reader's reservations, if
        // there is any. For a book that is out, 1 to 3 give it back and 4 to 7 reserve it, the
        // even ones by work, the odd ones by copy. For a book that is in, 1 to 5 lend it to the
        // holder if it is held, and 6 and 7 to the drawn reader regardless.
        const int choice = int(random.bounded(8));
        std::printf("S %lld\n", step);
        std::fflush(stdout);
        try {
            if (choice == 0) {
                const QList<reservations::Reservation> held = reservations::ofReader(db, reader);
                if (!held.isEmpty())
                    reservations::cancel(db, held.at(int(random.bounded(held.size()))).id);
            } else if (loans::openLoanOf(db, book)) {
                if (choice < 4)
                    loans::giveBack(db, book);
                else
                    reservations::place(db, reader, book, choice % 2 == 0);
            } else {
                const std::optional<reservations::Reservation> hold = reservations::holdOf(db, book);
                loans::lend(db, hold && choice < 6 ? hold->reader : reader, book);
            }
        } catch (const Error &e) {
            // Only a refusal by the lending rules is expected and still followed by ok. An Error
            // of another kind ends the process through main(), leaving its step announced but
            // unconfirmed.
            if (e.kind() != Error::Kind::Refused)
                throw;
        }
        std::printf("ok\n");
        std::fflush(stdout);
    }
}

// Keeps the lock by holding a transaction open. The word locked is printed only once SQLite has
// granted it, so the parent knows when to begin.
int lock(const QString &path)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("lock"));
        db.setDatabaseName(path);
        QSqlQuery q(db);
        if (!db.open() || !q.exec(QStringLiteral("BEGIN EXCLUSIVE"))) {
            std::fprintf(stderr, "cannot lock: %s\n", qPrintable(q.lastError().text()));
            return 1;
        }
        std::printf("locked\n");
        std::fflush(stdout);
        std::string line;
        // Returns at the end of input too, so the lock is also released when the parent dies or
        // closes the pipe.
        std::getline(std::cin, line);
        q.exec(QStringLiteral("ROLLBACK"));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("lock"));
    return 0;
}

// A librarian's desk: the program started as a librarian starts it, its
// lending window shown, no box ever waiting for a click (a box would be an
// error of the answer). Scans are read as they come, also while the desk is
// busy, and queued for the window as a scanner's keys are.
int desk()
{
    widgets::installLook(*qApp);
    // Declared before the program starts and alive until this function returns, so boxes raised
    // during the start are collected as well; their texts explain a failed start below.
    widgets::ScriptedDialogs dialogs;
    if (!startProgram()) {
        std::fprintf(stderr, "the program did not start: %s\n", qPrintable(dialogs.errors.join(u'\n')));
        return 2;
    }
    fUzskaite->show();
    QApplication::setActiveWindow(fUzskaite);
    QElapsedTimer waited;
    waited.start();
    // Keyboard focus depends on the window being active, and activation arrives through the event
    // loop. After five seconds the desk goes on anyway.
    while (!fUzskaite->isActiveWindow() && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Built only after show(), because windowHandle() is null until the native window exists.
    const testsupport::Scanner scanner(fUzskaite->windowHandle());
    const auto line = [](const char *name) { return fUzskaite->findChild<QLabel *>(QString::fromLatin1(name))->text(); };

    // Turns one line of input into queued key presses, followed by a queued answer. Nothing is
    // handled within this call, so scans can pile up while the window is busy.
    const auto scan = [&](const QByteArray &text) {
        const QJsonObject c = QJsonDocument::fromJson(text).object();
        const QString what = c.value(QStringLiteral("do")).toString();
        const QString code = QString::number(c.value(QStringLiteral("code")).toInteger());
        if (what == u"quit") {
            // Queued behind the scans already waiting, so these are handled and answered before
            // the program quits.
            scanner.then([] { QCoreApplication::quit(); });
            return;
        }
        if (what == u"card") {
            scanner.key(Qt::Key_F5); // the card field first
            scanner.scan(code);
        } else if (what == u"book") {
            scanner.scan(code);
        } else if (what == u"f9") {
            scanner.key(Qt::Key_F9);
        }
        // Runs after this call has returned, so the scan is captured by value. An unknown command
        // sends no keys but still gets its answer.
        scanner.then([&dialogs, line, c] {
            QWidget *focus = QApplication::focusWidget();
            say({{QStringLiteral("scan"), c},
                 {QStringLiteral("status"), line("LblStatuss")},
                 {QStringLiteral("reader"), line("LblLasitajs")},
                 {QStringLiteral("returnMode"), fUzskaite->returnMode()},
                 {QStringLiteral("focus"), focus ? focus->objectName() : QString()},
                 {QStringLiteral("errors"), QJsonArray::fromStringList(dialogs.errors + dialogs.notices)}});
            // Cleared after each answer, so a box is reported once, with the scan it followed.
            dialogs.errors.clear();
            dialogs.notices.clear();
        });
    };
    // Holds the start of a line whose end has not been read yet.
    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char chunk[4096];
        // Reads the descriptor directly because the notifier watches the descriptor: lines held in
        // a stream's own buffer would raise no further notification.
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            // At the end of input the descriptor stays readable, so an enabled notifier would fire
            // without end while the remaining scans are handled.
            input.setEnabled(false);
            scanner.then([] { QCoreApplication::quit(); });
            return;
        }
        pending.append(chunk, n);
        // One read can bring several lines, or part of one. Each complete line is scanned and then
        // removed together with its newline; the rest waits in pending for the next read.
        for (qsizetype end; (end = pending.indexOf('\n')) >= 0; pending.remove(0, end + 1))
            scan(pending.left(end));
    });
    // Sent once the window is up and the input is connected, so the parent can start scanning on
    // seeing it.
    say({{QStringLiteral("ready"), true}});
    const int status = QCoreApplication::exec();
    stopProgram();
    return status;
}

} // namespace

int main(int argc, char *argv[])
{
    // a desk is a window; the others need no display
    const bool window = argc > 1 && std::strcmp(argv[1], "desk") == 0;
    const std::unique_ptr<QCoreApplication> app = window ? std::make_unique<QApplication>(argc, argv)
                                                         : std::make_unique<QCoreApplication>(argc, argv);
    const QStringList args = app->arguments();
    const QString mode = args.value(1);
    try {
        if (mode == u"desk")
            return desk();
        if (mode == u"loop")
            return loop();
        if (mode == u"serve")
            return serve();
        // A missing or unreadable count parses as 0 and becomes 1, since lending() divides by it
        // and reserving() draws book numbers from it.
        if (mode == u"lending")
            return lending(std::max(1, args.value(2).toInt()));
        if (mode == u"reserving")
            return reserving(std::max(1, args.value(2).toInt()), args.value(3).toUInt());
        if (mode == u"lock")
            return lock(args.value(2));
    } catch (const Error &e) {
        // An Error that no mode handled ends here with status 2, apart from the 64 for a wrong
        // call.
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
        return 2;
    }
    std::fprintf(stderr, "usage: reliability_worker loop|serve|lending <books>|reserving <books> <seed>|lock <file>|desk\n");
    return 64;
}
