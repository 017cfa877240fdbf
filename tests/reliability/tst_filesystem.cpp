// Storing when the database cannot take it: locked by another program,
// read-only, or on a full disk. The librarian gets a clear message at once
// and keeps every typed value; once the cause is gone, storing works.

#include "data/datumodulis.h"
#include "data/schema.h"
#include "editors/personas.h"
#include "engine/engine.h"
#include "tests/reliability/common.h"
#include "tests/support/registry.h"
#include "widgets/dbgrid.h"
#include "widgets/dialogs.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonArray>
#include <QProcess>
#include <QPushButton>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace engine;
using reliability::Worker;

namespace {

// Puts the database out of reach by a lock, a read-only mount or a full disk, and checks that
// storing, exporting, backing up and restoring are refused with the right message and lose
// nothing. The mount cases talk to a worker process: command() builds a JSON request,
// Worker::call() sends it and returns a JSON answer. There the order is fixed: mount, store the
// fixture reader, spoil the medium, expect the refusal, repair, look again. The lock case runs the
// real form in the test process, and the worker program merely holds the lock. The "do" key
// carries the name of the requested command.
const QString kDo = QStringLiteral("do");

// Puts the command name under "do" and the arguments beside it. For example, "set" with field
// "vards" and value "x" becomes {"do":"set","field":"vards","value":"x"}. An argument that was
// itself called "do" would replace the command name, because insert() overwrites an existing key.
QJsonObject command(const QString &what, std::initializer_list<std::pair<QString, QJsonValue>> args = {})
{
    QJsonObject c{{kDo, what}};
    for (const auto &a : args)
        c.insert(a.first, a.second);
    return c;
}

// One-line JSON for failure messages, so a failed check shows the worker's whole answer.
QString describe(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// Pairs values with readerFields() by position. The list must not be longer than the field list,
// and its order must be the field order.
QJsonObject typedValues(const QStringList &values)
{
    QJsonObject out;
    for (int i = 0; i < values.size(); ++i)
        out.insert(reliability::readerFields()[i], values[i]);
    return out;
}

// The worker's current reader matches `values` in `state`.
bool shows(const QJsonObject &shown, const QString &state, const QStringList &values)
{
    if (shown.value(QStringLiteral("state")).toString() != state)
        return false;
    // Fields that were not typed, such as the key, are left out of the comparison. A typed field
    // missing from the answer reads as undefined, which differs from a string and so counts as a
    // mismatch.
    const QJsonObject v = shown.value(QStringLiteral("values")).toObject();
    const QJsonObject typed = typedValues(values);
    for (auto it = typed.begin(); it != typed.end(); ++it)
        if (v.value(it.key()) != it.value())
            return false;
    return true;
}

// The main texts of a registry that takes no writes and of a full disk.
const QString kReadOnly = QStringLiteral("Reģistrs atrodas vietā, kur nevar rakstīt (tikai lasāms datu nesējs vai nav tiesību)");
const QString kFull = QStringLiteral("Diskā nav vietas: izmaiņas nav saglabātas.");

// A refusal whose details hold the back end's or the system's own words,
// and whose message does not.
bool englishOnlyInDetails(const QJsonObject &refused)
{
    // An answer without details reads as an empty string here and fails the check, so a refusal
    // has to carry the technical text somewhere.
    const QString details = refused.value(QStringLiteral("details")).toString();
    return !details.isEmpty() && !refused.value(QStringLiteral("error")).toString().contains(details);
}

} // namespace

// The backend and the scripted dialogs serve the lock case alone; the mount cases share just the
// temporary directory and start a worker per data row. As a mount lives in the namespace of its
// worker, two rows can use the same mount point name without seeing each other's files.
class TestFilesystem : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::TestBackend> m_backend;
    // Collects the error messages in a list instead of waiting for somebody to close a dialog, so
    // the tests can count and read them.
    std::unique_ptr<widgets::ScriptedDialogs> m_dialogs;
    // Holds the worker's configuration file and the mount points.
    QTemporaryDir m_dir;

    // A worker in its own user and mount namespace, so it may mount a
    // tmpfs whatever user runs the tests (root ignores file permissions).
    std::unique_ptr<Worker> isolatedWorker(const QString &mountPoint, const QString &options)
    {
        // The same file name serves each worker: it is truncated and written again with the path
        // below the new mount point.
        const QString config = m_dir.filePath(QStringLiteral("isolated.ini"));
        QFile ini(config);
        if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return nullptr;
        // The registry has to lie inside the mount, or remounting and filling would not touch it.
        // For the mount point /tmp/t/ro the path becomes /tmp/t/ro/tovrel.sqlite.
        ini.write(QStringLiteral("[Tovrel]\ndriver=sqlite\npath=%1/tovrel.sqlite\n").arg(mountPoint).toUtf8());
        // Closing flushes the text to disk before the worker is started with this file.
        ini.close();
        // mount needs an existing directory as its target.
        QDir().mkpath(mountPoint);
        // Mapping the current user to root inside the new user namespace gives the process the
        // right to mount there, and the separate mount namespace keeps the tmpfs invisible to the
        // rest of the system.
        auto worker = std::make_unique<Worker>(
            QStringList{QStringLiteral("unshare"), QStringLiteral("--user"), QStringLiteral("--map-root-user"),
                        QStringLiteral("--mount")},
            config);
        // A worker that did not start is still returned, so that the caller can print its
        // startError(). A null result stands for the other failures: the configuration could not
        // be written or the mount was refused.
        if (!worker->started())
            return worker;
        const QJsonObject mounted = worker->call(command(QStringLiteral("mount"), {{QStringLiteral("target"), mountPoint},
                                                                                   {QStringLiteral("options"), options}}));
        if (!mounted.value(QStringLiteral("ok")).toBool())
            worker.reset();
        return worker;
    }

    // Tries out the same unshare options with the harmless program "true". An empty result means
    // that the mount cases can run; any other text is the reason with which they are skipped.
    static QString namespaceProblem()
    {
        QProcess probe;
        probe.start(QStringLiteral("unshare"), {QStringLiteral("--user"), QStringLiteral("--map-root-user"),
                                                QStringLiteral("--mount"), QStringLiteral("true")});
        // waitForFinished() also returns false when unshare is not installed, and a kernel that
        // forbids the namespaces shows up as a non-zero exit code. The message therefore carries
        // both the process error and the standard error output.
        if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
            return QStringLiteral("cannot create a user and mount namespace here (unshare: %1%2); "
                                  "a read-only or full file system cannot be made without privileges")
                .arg(probe.errorString(), QString::fromLocal8Bit(probe.readAllStandardError()).trimmed());
        return {};
    }

    // Looks the button up by object name. The callers click the result directly, so the name must
    // match one in the form.
    static QPushButton *button(QWidget *w, const char *name)
    {
        return w->findChild<QPushButton *>(QString::fromLatin1(name));
    }

    // Finds the cell of a field in the grid's current row, so the record being edited must be the
    // current one. A column may have no field, hence the null test before its name is read. An
    // unknown field gives an invalid index.
    static QModelIndex cell(widgets::DbGrid *grid, const QString &field)
    {
        for (int c = 0; c < grid->model()->columnCount(); ++c)
            if (grid->columnField(c) && grid->columnField(c)->name() == field)
                return grid->model()->index(grid->currentIndex().row(), c);
        return {};
    }

    // Opens the registry on the fresh mount and stores one reader. Later steps edit and check this
    // reader under key 1, so it must be the first one stored.
    void storeFixtureIn(Worker &w)
    {
        QVERIFY(w.call(command(QStringLiteral("open"))).value(QStringLiteral("ok")).toBool());
        QVERIFY(w.call(command(QStringLiteral("append"))).value(QStringLiteral("ok")).toBool());
        const QStringList fixture = reliability::readerValues(1);
        for (int i = 0; i < fixture.size(); ++i)
            w.call(command(QStringLiteral("set"), {{QStringLiteral("field"), reliability::readerFields()[i]},
                                                  {QStringLiteral("value"), fixture[i]}}));
        const QJsonObject posted = w.call(command(QStringLiteral("post")));
        QVERIFY2(posted.value(QStringLiteral("ok")).toBool(), qPrintable(describe(posted)));
    }

    // Types a new reader (or changes reader 1) in the worker, runs `spoil`,
    // and expects the store to fail with `message`, keeping the record;
    // after `repair` the same record stores.
    void refusedThenStored(Worker &w, bool newRecord, engine::Error::Kind kind, const std::function<void()> &spoil,
                           const std::function<void()> &repair, const QString &dbPath)
    {
        // The number and the prefix differ from those of the fixture, so a changed reader really
        // gets new values and a stale row cannot pass for a stored one.
        const QStringList values = reliability::readerValues(newRecord ? 2 : 3, QStringLiteral("Pēc kļūdas "));
        if (newRecord)
            QVERIFY(w.call(command(QStringLiteral("append"))).value(QStringLiteral("ok")).toBool());
        else
            QVERIFY(w.call(command(QStringLiteral("edit"), {{QStringLiteral("key"), 1}})).value(QStringLiteral("ok")).toBool());
        // The state name the worker must go on reporting after the refusal; falling back to
        // "browse" would mean that the typed record was given up.
        const QString editing = newRecord ? QStringLiteral("insert") : QStringLiteral("edit");
        for (int i = 0; i < values.size(); ++i)
            QVERIFY(w.call(command(QStringLiteral("set"), {{QStringLiteral("field"), reliability::readerFields()[i]},
                                                          {QStringLiteral("value"), values[i]}}))
                        .value(QStringLiteral("ok"))
                        .toBool());
        // The medium is spoiled after typing, so that the failure meets the post and not the
        // append, edit or set commands checked above. The read-only case passes an empty function
        // because its medium is already read-only by then.
        spoil();
        const QJsonObject refused = w.call(command(QStringLiteral("post")));
        QVERIFY2(!refused.value(QStringLiteral("ok")).toBool(), qPrintable(describe(refused)));
        QVERIFY2(refused.value(QStringLiteral("kind")).toInt() == int(kind), qPrintable(describe(refused)));
        // A kind other than ReadOnly is expected to carry the full-disk text, so a third kind
        // would need its own message here.
        QVERIFY2(refused.value(QStringLiteral("error")).toString().contains(kind == engine::Error::Kind::ReadOnly ? kReadOnly : kFull),
                 qPrintable(describe(refused)));
        QVERIFY2(englishOnlyInDetails(refused), qPrintable(describe(refused)));
        // The refusal has to come within ten seconds, by the time in milliseconds given in the
        // answer.
        QVERIFY2(refused.value(QStringLiteral("ms")).toDouble() < 10000, qPrintable(describe(refused)));
        // The record must still be open in the same state with all the typed values, since the
        // librarian should not have to type them again.
        const QJsonObject kept = w.call(command(QStringLiteral("show")));
        QVERIFY2(shows(kept, editing, values), qPrintable(describe(kept)));
        // a second try while still refused changes nothing either
        QVERIFY(!w.call(command(QStringLiteral("post"))).value(QStringLiteral("ok")).toBool());
        QVERIFY2(shows(w.call(command(QStringLiteral("show"))), editing, values), "record lost on the second try");
        // Without a repair function the cause stays, so the record is cancelled and the second
        // half, which needs a working medium, is left out.
        if (!repair) {
            w.call(command(QStringLiteral("cancel")));
            return;
        }
        repair();
        // Nothing is typed or reopened between the repair and this post: what gets stored is the
        // record that was refused before.
        const QJsonObject stored = w.call(command(QStringLiteral("post")));
        QVERIFY2(stored.value(QStringLiteral("ok")).toBool(), qPrintable(describe(stored)));
        // The key of a new reader is given by the program, so it is asked for rather than assumed.
        // For a changed reader it is 1.
        const qint64 key = w.call(command(QStringLiteral("show"))).value(QStringLiteral("values")).toObject()
                               .value(QStringLiteral("persona_id")).toInteger();
        // Reads the row back from the database file with plain SQL. The columns stand in the order
        // of readerFields(), because the expected row is built from the values by position.
        const QJsonObject row = w.call(command(
            QStringLiteral("check"),
            {{QStringLiteral("path"), dbPath},
             {QStringLiteral("sql"), QStringLiteral("SELECT uzvards, vards, adrese, telefons FROM personas WHERE persona_id = %1")
                                         .arg(key)}}));
        QJsonArray expected;
        for (const QString &v : values)
            expected.append(v);
        QCOMPARE(row.value(QStringLiteral("rows")).toArray(), QJsonArray{expected});
        const QJsonObject integrity = w.call(command(QStringLiteral("check"), {{QStringLiteral("path"), dbPath},
                                                                           {QStringLiteral("sql"), QStringLiteral("PRAGMA integrity_check")}}));
        QCOMPARE(integrity.value(QStringLiteral("rows")).toArray(), QJsonArray{QJsonArray{QStringLiteral("ok")}});
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A failure here keeps Qt Test from running the other test functions, which all need the
        // directory or the worker program.
        QVERIFY(m_dir.isValid());
        QVERIFY(QFile::exists(reliability::workerPath()));
    }

    void lockedByAnotherProgram_data()
    {
        // The two rows take different paths: a new reader is stored from the Insert state under
        // key 2, a changed one from the Edit state under key 1.
        QTest::addColumn<bool>("newRecord");
        QTest::newRow("new reader") << true;
        QTest::newRow("changed reader") << false;
    }

    void lockedByAnotherProgram()
    {
        QFETCH(bool, newRecord);
        m_backend = std::make_unique<testsupport::TestBackend>();
        {
            // The inner block ends the setup connection before the data module opens the registry,
            // so it takes no part in the locking below.
            testsupport::createRegistry(*m_backend);
            engine::Database setup(QStringLiteral("Tovrel"), QStringLiteral("dbTovrel"));
            setup.open();
            // Reader 1 is the record that the "changed reader" row edits, and the one that makes
            // the new reader number 2.
            setup.execute(QStringLiteral("INSERT INTO personas VALUES (1, 'Kalniņš', 'Andris', 'Rīga', '2000')"));
        }
        m_dialogs = std::make_unique<widgets::ScriptedDialogs>();
        DM = new TDM;
        fPersonas = new TfPersonas;
        // A failed QVERIFY returns from the middle of the test, so the clearing up sits in a guard
        // that runs on every way out. The form goes before the data module whose table it shows,
        // and the registry goes last. The null pointers leave a clean start for the next row.
        const auto cleanup = qScopeGuard([this] {
            delete fPersonas;
            fPersonas = nullptr;
            delete DM;
            DM = nullptr;
            m_dialogs.reset();
            m_backend.reset();
        });
        auto *grid = fPersonas->findChild<widgets::DbGrid *>();
        QVERIFY(grid);
        // No button is needed to change a reader: writing into a cell puts the table into the Edit
        // state by itself, which the state check below confirms.
        if (newRecord)
            button(fPersonas, "BtnPievienot")->click();
        const QStringList values = reliability::readerValues(newRecord ? 2 : 1, QStringLiteral("Aizņemts "));
        for (int i = 0; i < values.size(); ++i)
            QVERIFY(grid->model()->setData(cell(grid, reliability::readerFields()[i]), values[i], Qt::EditRole));
        const State editing = newRecord ? State::Insert : State::Edit;
        QCOMPARE(DM->tPersonas->state(), editing);

        // Declared after the guard and so destroyed before it runs. If a check fails early, the
        // QProcess destructor kills the locker before the registry is taken down.
        QProcess locker;
        locker.start(reliability::workerPath(), {QStringLiteral("lock"), m_backend->sqlitePath()});
        // The locker prints "locked" once it holds the lock. Without this wait the click could
        // store the record before the lock exists.
        QVERIFY(locker.waitForReadyRead(10000));
        QCOMPARE(locker.readLine().trimmed(), QByteArray("locked"));

        QElapsedTimer timer;
        timer.start();
        button(fPersonas, "BtnApstip")->click();
        // The click returns after the attempt to store has ended, so the timer measures how long
        // the librarian would face a frozen form.
        QVERIFY2(timer.elapsed() < 8000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(m_dialogs->errors.size(), 1);
        QVERIFY2(m_dialogs->errors.first().startsWith(QStringLiteral("Datubāzi pašlaik aizņem cita programma")),
                 qPrintable(m_dialogs->errors.first()));
        QCOMPARE(DM->tPersonas->state(), editing);
        // The values are read twice, from the table and from the grid, because the grid could show
        // something other than what the table still holds.
        for (int i = 0; i < values.size(); ++i) {
            QCOMPARE(DM->tPersonas->fieldByName(reliability::readerFields()[i])->asString(), values[i]);
            QCOMPARE(cell(grid, reliability::readerFields()[i]).data().toString(), values[i]);
        }

        // A line on standard input tells the locker to let go. Waiting for its exit makes sure
        // that the lock is gone before the next click.
        locker.write("\n");
        QVERIFY(locker.waitForFinished(10000));
        // The same record is stored by a second click without retyping. The error count staying at
        // 1 shows that this time no message came up.
        button(fPersonas, "BtnApstip")->click();
        QCOMPARE(m_dialogs->errors.size(), 1);
        QCOMPARE(DM->tPersonas->state(), State::Browse);
        // Read with SQL past the data module, so the check sees what reached the database and not
        // what the table keeps in memory.
        QSqlQuery q(m_backend->checkConnection());
        QVERIFY(q.exec(QStringLiteral("SELECT uzvards, vards, adrese, telefons FROM personas WHERE persona_id = %1")
                           .arg(newRecord ? 2 : 1)));
        QVERIFY(q.next());
        for (int i = 0; i < values.size(); ++i)
            QCOMPARE(q.value(i).toString(), values[i]);
    }

    void readOnlyFileSystem_data()
    {
        QTest::addColumn<bool>("newRecord");
        QTest::newRow("new reader") << true;
        QTest::newRow("changed reader") << false;
    }

    void readOnlyFileSystem()
    {
        QFETCH(bool, newRecord);
        if (const QString problem = namespaceProblem(); !problem.isEmpty())
            QSKIP(qPrintable(problem));
        const QString mountPoint = m_dir.filePath(QStringLiteral("ro"));
        // Four megabytes leave room for the registry, so the refusal comes from the read-only
        // remount and not from lack of space.
        auto w = isolatedWorker(mountPoint, QStringLiteral("size=4m"));
        QVERIFY2(w && w->started(), w ? qPrintable(w->startError()) : "tmpfs mount refused");
        storeFixtureIn(*w);
        // Linux refuses to make a mount read-only while a file on it is open for writing, so the
        // registry is closed first.
        QVERIFY(w->call(command(QStringLiteral("close"))).value(QStringLiteral("ok")).toBool());
        const QJsonObject ro = w->call(command(QStringLiteral("remount"), {{QStringLiteral("target"), mountPoint},
                                                                        {QStringLiteral("ro"), true}}));
        QVERIFY2(ro.value(QStringLiteral("ok")).toBool(), qPrintable(describe(ro)));
        // the registry still opens for reading
        const QJsonObject opened = w->call(command(QStringLiteral("open")));
        QVERIFY2(opened.value(QStringLiteral("ok")).toBool(), qPrintable(describe(opened)));
        QVERIFY(shows(w->call(command(QStringLiteral("show"))), QStringLiteral("browse"), reliability::readerValues(1)));
        // once the medium is writable again, the same record stores without a restart
        refusedThenStored(
            *w, newRecord, engine::Error::Kind::ReadOnly, [] {},
            [&] {
                // The registry stays open during this remount, and no close or open command comes
                // between the refusal and the next post.
                QVERIFY(w->call(command(QStringLiteral("remount"), {{QStringLiteral("target"), mountPoint}, {QStringLiteral("ro"), false}}))
                            .value(QStringLiteral("ok"))
                            .toBool());
            },
            mountPoint + QStringLiteral("/tovrel.sqlite"));
    }

    void filesOnAFullOrReadOnlyMedium_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<bool>("full");
        QTest::addColumn<QString>("told");
        const QString noSpace = QStringLiteral("Diskā nav vietas");
        // A full medium still lets the file be created and fails on writing its contents, while a
        // read-only one refuses to create it. The two export rows therefore expect different
        // sentences.
        QTest::newRow("CSV export, full") << QStringLiteral("export") << true << QStringLiteral("neizdevās ierakstīt. ") + noSpace;
        QTest::newRow("CSV export, read-only") << QStringLiteral("export") << false
                                               << QStringLiteral("nevar izveidot. Datu nesējs ir tikai lasāms.");
        // For the backup and the restore on a full medium the fragment names just the operation
        // that failed; the cause is checked through the error kind.
        QTest::newRow("backup copy, full") << QStringLiteral("backup") << true << QStringLiteral("rezerves kopiju");
        QTest::newRow("backup copy, read-only") << QStringLiteral("backup") << false
                                                << QStringLiteral("kopija, nevar rakstīt (tikai lasāms");
        QTest::newRow("restore, full") << QStringLiteral("restore") << true << QStringLiteral("neatjaunoja");
        QTest::newRow("restore, read-only") << QStringLiteral("restore") << false
                                            << QStringLiteral("reģistra vietā nevar rakstīt (tikai lasāms");
    }

    // What the program writes besides the registry: the cause in Latvian, the
    // system's words only in the details, and the kind for code that reacts.
    void filesOnAFullOrReadOnlyMedium()
    {
        QFETCH(QString, what);
        QFETCH(bool, full);
        QFETCH(QString, told);
        if (const QString problem = namespaceProblem(); !problem.isEmpty())
            QSKIP(qPrintable(problem));
        // a mount of its own for each case (a comma would end the path in the alias file)
        static int cases = 0;
        // The counter is static because the function is called anew for each data row. The six
        // rows get files-1 to files-6, unless they are skipped above.
        const QString mountPoint = m_dir.filePath(QStringLiteral("files-%1").arg(++cases));
        auto w = isolatedWorker(mountPoint, QStringLiteral("size=1m"));
        QVERIFY2(w && w->started(), w ? qPrintable(w->startError()) : "tmpfs mount refused");
        storeFixtureIn(*w);
        const QString registry = mountPoint + QStringLiteral("/tovrel.sqlite");
        // the copy to restore (a second copy in the same second would be this one)
        QJsonObject backup;
        if (what == u"restore") {
            // Made while the medium still takes writes. The "copy" value of the answer is what the
            // restore command gets further down.
            backup = w->call(command(QStringLiteral("backup"), {{QStringLiteral("registry"), registry}}));
            QVERIFY2(backup.value(QStringLiteral("ok")).toBool(), qPrintable(describe(backup)));
        }
        // a restore needs the registry closed, a remount every file closed
        if (what == u"restore" || !full)
            QVERIFY(w->call(command(QStringLiteral("close"))).value(QStringLiteral("ok")).toBool());
        const QString filler = mountPoint + QStringLiteral("/filler");
        if (full) {
            // The filler file uses up the free space; the "free" command on the same path gives it
            // back at the end.
            QVERIFY(w->call(command(QStringLiteral("fill"), {{QStringLiteral("path"), filler}})).value(QStringLiteral("ok")).toBool());
        } else {
            const QJsonObject ro = w->call(command(QStringLiteral("remount"), {{QStringLiteral("target"), mountPoint},
                                                                            {QStringLiteral("ro"), true}}));
            QVERIFY2(ro.value(QStringLiteral("ok")).toBool(), qPrintable(describe(ro)));
            // Exporting and backing up work on an open registry, so it is opened again on the
            // medium that is now read-only. For the restore it stays closed.
            if (what != u"restore")
                QVERIFY(w->call(command(QStringLiteral("open"))).value(QStringLiteral("ok")).toBool());
        }
        QJsonObject failed;
        if (what == u"export")
            failed = w->call(command(QStringLiteral("export"), {{QStringLiteral("table"), QStringLiteral("personas")},
                                                              {QStringLiteral("path"), mountPoint + QStringLiteral("/lasitaji.csv")}}));
        else if (what == u"backup")
            failed = w->call(command(QStringLiteral("backup"), {{QStringLiteral("registry"), registry}}));
        else
            failed = w->call(command(QStringLiteral("restore"), {{QStringLiteral("registry"), registry},
                                                               {QStringLiteral("copy"), backup.value(QStringLiteral("copy"))}}));
        QVERIFY2(!failed.value(QStringLiteral("ok")).toBool(), qPrintable(describe(failed)));
        // All three operations must report the same kind for the same cause, whatever their
        // messages say.
        QVERIFY2(failed.value(QStringLiteral("kind")).toInt()
                     == int(full ? engine::Error::Kind::DiskFull : engine::Error::Kind::ReadOnly),
                 qPrintable(describe(failed)));
        QVERIFY2(failed.value(QStringLiteral("error")).toString().contains(told), qPrintable(describe(failed)));
        QVERIFY2(englishOnlyInDetails(failed), qPrintable(describe(failed)));
        // once the cause is gone the registry is whole
        w->call(command(QStringLiteral("close")));
        if (full)
            QVERIFY(w->call(command(QStringLiteral("free"), {{QStringLiteral("path"), filler}})).value(QStringLiteral("ok")).toBool());
        else
            QVERIFY(w->call(command(QStringLiteral("remount"), {{QStringLiteral("target"), mountPoint}, {QStringLiteral("ro"), false}}))
                        .value(QStringLiteral("ok"))
                        .toBool());
        // The count must be 1, the fixture reader. A restore that had emptied or half replaced the
        // registry before failing would show up here.
        const QJsonObject registryRows = w->call(command(QStringLiteral("check"), {{QStringLiteral("path"), registry},
                                                                                {QStringLiteral("sql"), QStringLiteral("SELECT COUNT(*) FROM personas")}}));
        QCOMPARE(registryRows.value(QStringLiteral("rows")).toArray(), QJsonArray{QJsonArray{1}});
    }

    void fullDisk_data()
    {
        QTest::addColumn<bool>("newRecord");
        QTest::newRow("new reader") << true;
        QTest::newRow("changed reader") << false;
    }

    void fullDisk()
    {
        QFETCH(bool, newRecord);
        if (const QString problem = namespaceProblem(); !problem.isEmpty())
            QSKIP(qPrintable(problem));
        const QString mountPoint = m_dir.filePath(QStringLiteral("full"));
        auto w = isolatedWorker(mountPoint, QStringLiteral("size=1m"));
        QVERIFY2(w && w->started(), w ? qPrintable(w->startError()) : "tmpfs mount refused");
        storeFixtureIn(*w);
        const QString filler = mountPoint + QStringLiteral("/filler");
        const QString db = mountPoint + QStringLiteral("/tovrel.sqlite");
        // The disk is filled after the values are typed and while the registry is open, as it
        // would happen during work. The filler is then removed, and the same record has to go in.
        refusedThenStored(
            *w, newRecord, engine::Error::Kind::DiskFull,
            [&] {
                const QJsonObject filled = w->call(command(QStringLiteral("fill"), {{QStringLiteral("path"), filler}}));
                QVERIFY2(filled.value(QStringLiteral("ok")).toBool(), qPrintable(describe(filled)));
            },
            [&] { QVERIFY(w->call(command(QStringLiteral("free"), {{QStringLiteral("path"), filler}})).value(QStringLiteral("ok")).toBool()); },
            db);
        // the stored fixture is untouched by the failed attempts
        if (newRecord) {
            // This can be checked for a new reader only; in the other row reader 1 itself was
            // changed, and its new values were compared already.
            const QJsonObject row = w->call(command(QStringLiteral("check"),
                                                    {{QStringLiteral("path"), db},
                                                     {QStringLiteral("sql"), QStringLiteral("SELECT uzvards FROM personas WHERE persona_id = 1")}}));
            QCOMPARE(row.value(QStringLiteral("rows")).toArray(),
                     QJsonArray{QJsonArray{reliability::readerValues(1).first()}});
        }
    }
};

// The forms need a QApplication, which this macro creates before it runs the test functions.
QTEST_MAIN(TestFilesystem)
#include "tst_filesystem.moc"
