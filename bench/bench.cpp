// Drives the real program on a generated registry and sets each figure
// beside the minimum SQL that the same work needs on a connection of its own.

#include "bench/alias.h"
#include "bench/delayproxy.h"
#include "data/csv.h"
#include "data/datumodulis.h"
#include "data/exchange.h"
#include "data/loans.h"
#include "data/reservations.h"
#include "data/schema.h"
#include "engine/database.h"
#include "engine/engine.h"
#include "engine/sqlitefile.h"
#include "shell/fstart.h"
#include "shell/startup.h"
#include "shell/windows.h"
#include "widgets/dbgrid.h"
#include "widgets/dialogs.h"
#include "widgets/look.h"
#include "widgets/showwindow.h"

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QKeyEvent>
#include <QLabel>
#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTextStream>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

using engine::Backend;

namespace {

QTextStream out(stdout);

// --delay: the relay every connection of the program goes through, or null.
bench::DelayProxy *relay = nullptr;

// --trace: every SQLite statement slower than this goes to stderr with its time.
double traceThresholdMs = -1;
QString tracePhase;

int traceStatement(unsigned, void *, void *statement, void *nanoseconds)
{
    const double ms = double(*static_cast<sqlite3_int64 *>(nanoseconds)) / 1e6;
    if (ms >= traceThresholdMs) {
        char *sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt *>(statement));
        QTextStream(stderr) << QStringLiteral("[%1] %2 ms  ").arg(tracePhase).arg(ms, 0, 'f', 2) << (sql ? sql : "") << '\n';
        sqlite3_free(sql);
    }
    return 0;
}

int traceConnection(sqlite3 *db, const char **, const sqlite3_api_routines *)
{
    sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE, traceStatement, nullptr);
    return SQLITE_OK;
}

// The offscreen platform cannot raise windows; that says nothing about the program.
void quietPlatform(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.startsWith(QLatin1String("This plugin does not support")))
        return;
    qt_message_output(type, context, message);
}

struct Samples
{
    std::vector<double> values;

    void add(double v) { values.push_back(v); }
    // Nearest rank, so p95 of a few samples is an observed value.
    double percentile(double p) const
    {
        if (values.empty())
            return std::nan("");
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        const auto rank = std::size_t(std::ceil(p * double(sorted.size())));
        return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
    }
    double median() const { return percentile(0.5); }
    double p95() const { return percentile(0.95); }
};

double msSince(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

// Lets the program do what it queued, then paints the window as the user would see it.
void settle(QWidget *window)
{
    QApplication::processEvents();
    if (window->isVisible())
        window->repaint();
}

// Lets the program do what it queued, pass after pass, until a pass paints
// nothing more in the window; returns how many widgets were painted. Unlike
// settle() it paints only what the program marked as changed: what the user
// waits for after a change in a window already shown.
int finishPainting(QWidget *window)
{
    struct Paints : QObject
    {
        QWidget *window = nullptr;
        int count = 0;
        bool eventFilter(QObject *o, QEvent *e) override
        {
            if (e->type() == QEvent::Paint && o->isWidgetType() && static_cast<QWidget *>(o)->window() == window)
                ++count;
            return false;
        }
    } paints;
    paints.window = window;
    qApp->installEventFilter(&paints);
    int total = 0;
    for (int pass = 0; pass < 20; ++pass) {
        paints.count = 0;
        QApplication::processEvents();
        total += paints.count;
        if (paints.count == 0 && (total > 0 || pass >= 2))
            break;
    }
    qApp->removeEventFilter(&paints);
    return total;
}

// The same for a change that must show: throws when nothing was painted.
void settleChange(QWidget *window)
{
    if (finishPainting(window) == 0)
        throw std::runtime_error("the change was never painted");
}

// Lets the windows follow changes made outside the program (another desk's
// notices, a file's change seen at its next look) before the next measurement.
void catchUp()
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 500)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

// Shows the window until it is painted; milliseconds.
double timeShown(QWidget *window)
{
    QElapsedTimer t;
    t.start();
    widgets::showWindow(window);
    settle(window);
    return msSince(t);
}

// Waits until the dataset's rows are counted in the background, as they are a
// few seconds after a window opens; returns the milliseconds waited.
double waitForCounting(engine::Dataset *dataset)
{
    QElapsedTimer t;
    t.start();
    dataset->countWhenIdle();
    while (!dataset->counted()) {
        if (t.elapsed() > 600000)
            throw std::runtime_error("the rows were not counted in ten minutes");
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return msSince(t);
}

// What a figure must meet; each part that is set must hold.
struct Bars
{
    std::optional<double> median;
    std::optional<double> p95;
    std::optional<double> ratio; // median over raw
};

struct Figure
{
    Figure(const QString &name, const Bars &bars, const QString &unit = QStringLiteral("ms"))
        : name(name), bars(bars), unit(unit)
    {
    }
    QString name;
    Samples app;
    Samples trips; // round trips per sample, counted by the relay
    std::optional<double> raw;
    Bars bars;
    QString unit;
    QString failure;

    bool judged() const { return bars.median || bars.p95 || bars.ratio; }
    bool met() const
    {
        if (!failure.isEmpty())
            return false;
        if (bars.median && !(app.median() <= *bars.median))
            return false;
        if (bars.p95 && !(app.p95() <= *bars.p95))
            return false;
        return !bars.ratio || (raw && app.median() / *raw <= *bars.ratio);
    }
    QString barText() const
    {
        QStringList parts;
        const QString unitText = unit == u"ms" ? QString() : u' ' + unit;
        if (bars.median)
            parts << QStringLiteral("<= %1%2").arg(*bars.median).arg(unitText);
        if (bars.p95)
            parts << QStringLiteral("p95 <= %1").arg(*bars.p95);
        if (bars.ratio)
            parts << QStringLiteral("<= %1x raw").arg(*bars.ratio);
        return parts.isEmpty() ? QStringLiteral("-") : parts.join(QStringLiteral(", "));
    }
};

// The steady clock in ms, as the relay's trace lines give it, to set them side by side.
QString clockMs()
{
    return QString::number(double(bench::DelayProxy::clockMicroseconds()) / 1000.0, 'f', 1);
}

// One sample of `f`: the time `work` takes and, through the relay, the round trips it waits for.
template <typename Work>
void timed(Figure &f, Work &&work)
{
    const qint64 tripsBefore = relay ? relay->roundTrips() : 0;
    if (relay && traceThresholdMs >= 0)
        QTextStream(stderr) << "--- " << f.name << " at " << clockMs() << " ms\n";
    QElapsedTimer t;
    t.start();
    work();
    f.app.add(msSince(t));
    if (relay && traceThresholdMs >= 0)
        QTextStream(stderr) << "--- end at " << clockMs() << " ms\n";
    if (relay)
        f.trips.add(double(relay->roundTrips() - tripsBefore));
}

// Books window: shown with its first rows, after a start in this process and
// in a fresh one alike.
const Bars kBooksWindow{30, 50, {}};

// A separate connection running the minimum SQL by hand.
class Raw
{
public:
    Raw()
        : m_db(QStringLiteral("Tovrel"), QStringLiteral("raw"))
    {
        m_db.open();
    }
    Backend backend() const { return m_db.backend(); }
    QString description() const { return m_db.description(); }
    QSqlDatabase connection() const { return m_db.connection(); }

    // Runs `sql` and reads every row; milliseconds.
    double time(const QString &sql, const QVariantList &params = {})
    {
        QSqlQuery &q = prepared(sql);
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < params.size(); ++i)
            q.bindValue(i, params[i]);
        if (!q.exec())
            throw std::runtime_error(q.lastError().text().toStdString());
        const int columns = q.record().count();
        while (q.next())
            for (int c = 0; c < columns; ++c)
                q.value(c);
        const double ms = msSince(t);
        q.finish();
        return ms;
    }
    QList<QVariantList> rows(const QString &sql, const QVariantList &params = {})
    {
        QSqlQuery &q = prepared(sql);
        for (int i = 0; i < params.size(); ++i)
            q.bindValue(i, params[i]);
        if (!q.exec())
            throw std::runtime_error(q.lastError().text().toStdString());
        QList<QVariantList> result;
        const int columns = q.record().count();
        while (q.next()) {
            QVariantList row;
            for (int c = 0; c < columns; ++c)
                row << q.value(c);
            result << row;
        }
        q.finish();
        return result;
    }
    qlonglong count(const QString &table) { return rows(QStringLiteral("SELECT COUNT(*) FROM ") + table).value(0).value(0).toLongLong(); }

    // Back-end spelling of what the raw SQL needs.
    QString nullsFirst() const { return backend() == Backend::PostgreSQL ? QStringLiteral(" NULLS FIRST") : QString(); }
    QString descNullsLast() const { return backend() == Backend::PostgreSQL ? QStringLiteral(" DESC NULLS LAST") : QStringLiteral(" DESC"); }
    QString bytewise(const QString &column) const { return engine::dialect::bytewise(backend(), column); }

private:
    QSqlQuery &prepared(const QString &sql)
    {
        auto it = m_queries.find(sql);
        if (it == m_queries.end()) {
            QSqlQuery q(m_db.connection());
            q.setForwardOnly(true);
            if (!q.prepare(sql))
                throw std::runtime_error(q.lastError().text().toStdString());
            it = m_queries.insert(sql, q);
        }
        return *it;
    }

    engine::Database m_db;
    QHash<QString, QSqlQuery> m_queries;
};

// The alias configuration to switch between: the registry under test and an empty one.
class Registries
{
public:
    explicit Registries(Raw &raw)
        : m_raw(raw)
        , m_full(qgetenv("BIBLIOTEKA_ENGINE_CONFIG"))
    {
        const QString sqlite = bench::sqliteFile();
        QString section;
        if (!sqlite.isEmpty()) {
            section = QStringLiteral("driver=sqlite\npath=%1\n").arg(m_dir.filePath(QStringLiteral("empty.sqlite")));
        } else {
            QHash<QString, QString> settings = bench::aliasSettings();
            m_pgEmpty = QStringLiteral("biblioteka_bench_empty_%1").arg(QCoreApplication::applicationPid());
            QSqlQuery q(m_raw.connection());
            if (!q.exec(QStringLiteral("CREATE DATABASE %1").arg(m_pgEmpty)))
                throw std::runtime_error("cannot make the empty registry: " + q.lastError().text().toStdString());
            settings.insert(QStringLiteral("dbname"), m_pgEmpty);
            settings.remove(QStringLiteral("service")); // the service would name the full database
            for (auto it = settings.cbegin(); it != settings.cend(); ++it)
                section += it.key() + u'=' + it.value() + u'\n';
        }
        m_empty = bench::pointAliasAt(m_dir, QStringLiteral("empty.ini"), section).toUtf8();
        {
            engine::Database db(QStringLiteral("Tovrel"), QStringLiteral("empty"));
            db.open();
            schema::create(db);
        }
        useFull();
    }
    ~Registries()
    {
        useFull();
        if (!m_pgEmpty.isEmpty())
            QSqlQuery(m_raw.connection()).exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_pgEmpty));
    }
    void useFull() const { set(m_full); }
    void useEmpty() const { set(m_empty); }

private:
    static void set(const QByteArray &path)
    {
        if (path.isEmpty())
            qunsetenv("BIBLIOTEKA_ENGINE_CONFIG");
        else
            qputenv("BIBLIOTEKA_ENGINE_CONFIG", path);
    }

    Raw &m_raw;
    QTemporaryDir m_dir;
    QByteArray m_full;
    QByteArray m_empty;
    QString m_pgEmpty;
};

// Errors that reached the user while a figure ran.
class Watch : public widgets::ScriptedDialogs
{
public:
    void check(const char *what)
    {
        if (!errors.isEmpty()) {
            const QString text = errors.join(QStringLiteral("; "));
            errors.clear();
            throw std::runtime_error(std::string(what) + ": " + text.toStdString());
        }
    }
};

template <typename T>
T *child(QWidget *window, const char *name)
{
    T *found = window->findChild<T *>(QString::fromLatin1(name));
    if (!found)
        throw std::runtime_error(std::string("no control ") + name);
    return found;
}

void stopAll()
{
    stopProgram();
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

double startOnce(Watch &watch)
{
    QElapsedTimer t;
    t.start();
    const bool started = startProgram();
    QApplication::processEvents();
    const double ms = msSince(t);
    watch.check("start-up");
    if (!started || !start->isVisible())
        throw std::runtime_error("the menu window did not show");
    return ms;
}

QString bookColumns()
{
    return QStringLiteral("SELECT g.gramata_id, g.nosaukums, g.izdosanas_dat, g.autors_fk, g.irUzvietas, a.uzvards || a.vards "
                          "FROM gramatas g LEFT JOIN autori a ON a.autors_id = g.autors_fk ");
}

long peakMemoryKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

struct Options
{
    bool small = false;
    QString only; // run just the figures whose name holds this (for profiling)
    bool withoutData = false; // the data figures' bars are stated at 1,000,000 books
    int delayMs = 0; // a PostgreSQL server measured through the delaying relay
    int reps = 15;
    int startReps = 7; // in this process and in fresh processes each
    int scrollSteps = 200;
};

const QString kFirstShowOption = QStringLiteral("first-show");

// One fresh process of this program started as the real one starts (the
// data module, every window, the menu), showing the books window once.
struct FirstShow
{
    double startUp = 0;
    double booksWindow = 0;
};

FirstShow firstShowInFreshProcess()
{
    QProcess child;
    QStringList arguments{QStringLiteral("--") + kFirstShowOption};
    if (traceThresholdMs >= 0)
        arguments << QStringLiteral("--trace") << QString::number(traceThresholdMs);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    if (!child.waitForFinished(300000) || child.exitStatus() != QProcess::NormalExit)
        throw std::runtime_error("the fresh process did not finish");
    const QString output = QString::fromUtf8(child.readAllStandardOutput());
    FirstShow shown;
    bool startOk = false, showOk = false;
    for (const QString &line : output.split(u'\n')) {
        if (line.startsWith(QLatin1String("start-up ")))
            shown.startUp = line.mid(9).toDouble(&startOk);
        else if (line.startsWith(QLatin1String("books window ")))
            shown.booksWindow = line.mid(13).toDouble(&showOk);
    }
    if (child.exitCode() != 0 || !startOk || !showOk)
        throw std::runtime_error("the fresh process failed: " + output.trimmed().toStdString());
    return shown;
}


class Bench
{
public:
    Bench(const Options &options, Raw &raw, Registries &registries, Watch &watch)
        : o(options), raw(raw), registries(registries), watch(watch)
    {
    }

    std::vector<Figure> figures;

    void run()
    {
        startUpAndBooksWindow();
        booksWindowInFreshProcess();
        registries.useFull();
        startOnce(watch);
        const Bars farJump{16, {}, {}};
        measure(QStringLiteral("books: counted while idle (info)"), {}, [this](Figure &f) {
            widgets::showWindow(fGramatas);
            settle(fGramatas);
            DM->tGramatas->refresh();
            f.app.add(waitForCounting(DM->tGramatas));
        });
        measure(QStringLiteral("books: to last row"), farJump, [this](Figure &f) { moveInBooks(f, true); });
        measure(QStringLiteral("books: to middle row"), farJump, [this](Figure &f) { moveInBooks(f, false); });
        measure(QStringLiteral("books: scroll-bar drag"), farJump, [this](Figure &f) { dragScrollBar(f); });
        measure(QStringLiteral("reader search keystroke"), {{}, 16, {}}, [this](Figure &f) { readerSearch(f); });
        measure(QStringLiteral("books: append to key"), {1, {}, {}}, [this](Figure &f) { appendBook(f); });
        // the raw query paints nothing: the search is judged up to the filled
        // list, and shown with its repaint beside it
        measure(QStringLiteral("book search"), {{}, {}, 3}, [this](Figure &f) { bookSearch(f, false); });
        measure(QStringLiteral("book search, repainted (info)"), {}, [this](Figure &f) { bookSearch(f, true); });
        lending();
        measure(QStringLiteral("lending: switch reader"), {16, {}, {}}, [this](Figure &f) { switchReader(f); });
        measure(QStringLiteral("lending: code typed"), {16, {}, {}}, [this](Figure &f) { typeCode(f); });
        measure(QStringLiteral("overdue window: first page"), {30, {}, {}}, [this](Figure &f) { overdueFirstPage(f); });
        measure(QStringLiteral("grid scroll step"), {8, {}, {}}, [this](Figure &f) { scrollEverything(f); });
        reservationsAtDesk();
        measure(QStringLiteral("rezervāciju saraksts: pirmā lapa"), {30, {}, {}}, [this](Figure &f) { reservationListFirstPage(f); });
        // the windows' peak; an import holds every row of its file until stored, apart
        Figure memory(QStringLiteral("peak memory (VmHWM)"), {150, {}, {}}, QStringLiteral("MB"));
        memory.app.add(double(peakMemoryKb()) / 1024.0);
        figures.push_back(memory);
        if (o.withoutData) {
            stopAll();
            return;
        }
        measure(QStringLiteral("data: export all books to CSV"), {10000, {}, {}}, [this](Figure &f) { exportBooks(f); });
        measure(QStringLiteral("data: import the readers from CSV"), {10000, {}, {}}, [this](Figure &f) { importReaders(f); });
        if (DM && !DM->db->sqlitePath().isEmpty())
            measure(QStringLiteral("data: backup copy of the registry"), {5000, {}, {}}, [this](Figure &f) { backupCopy(f); });
        Figure dataMemory(QStringLiteral("peak memory, data too (info)"), {}, QStringLiteral("MB"));
        dataMemory.app.add(double(peakMemoryKb()) / 1024.0);
        figures.push_back(dataMemory);
        stopAll();
    }

private:
    // Every book written as CSV (to memory: the disk is not what is measured).
    void exportBooks(Figure &f)
    {
        for (int i = 0; i < 2; ++i) {
            QBuffer out;
            out.open(QIODevice::WriteOnly);
            QElapsedTimer t;
            t.start();
            exchange::exportTable(*DM->db, QStringLiteral("gramatas"), out);
            f.app.add(msSince(t));
        }
    }

    // Every reader as a new one (keys moved past the stored ones), read,
    // compared and stored in one transaction; then taken out again.
    void importReaders(Figure &f)
    {
        const qlonglong offset = DM->db->scalar(QStringLiteral("SELECT MAX(persona_id) FROM personas")).toLongLong() + 1;
        // written a chunk at a time: the benchmark's own copy of every
        // reader would count in the program's peak memory
        QByteArray file = csv::bom() + csv::row(exchange::columns(QStringLiteral("personas")));
        for (qlonglong after = -1;;) {
            const auto rows = DM->db->select(QStringLiteral("SELECT persona_id, uzvards, vards, adrese, telefons FROM personas "
                                                            "WHERE persona_id > ? ORDER BY persona_id LIMIT 5000"),
                                             {after})
                                  .rows;
            if (rows.isEmpty())
                break;
            for (const QVariantList &r : rows)
                file += csv::row({QString::number(r[0].toLongLong() + offset), r[1].toString(), r[2].toString(),
                                  r[3].toString(), r[4].toString()});
            after = rows.last()[0].toLongLong();
        }
        QBuffer in(&file);
        in.open(QIODevice::ReadOnly);
        QElapsedTimer t;
        t.start();
        const exchange::Plan plan = exchange::analyse(*DM->db, QStringLiteral("personas"), in);
        exchange::store(*DM->db, plan);
        f.app.add(msSince(t));
        const QVariant mark = DM->db->scalar(QStringLiteral("SELECT kods FROM augstakie_kodi WHERE tabula = 'personas'"));
        DM->db->execute(QStringLiteral("DELETE FROM personas WHERE persona_id >= ?"), {offset});
        // and out of the bin, their codes free again: the registry is left as it was
        DM->db->execute(QStringLiteral("DELETE FROM personas_dzestie WHERE persona_id >= ?"), {offset});
        DM->db->execute(QStringLiteral("UPDATE augstakie_kodi SET kods = ? WHERE tabula = 'personas'"), {mark});
        // left as autovacuum soon leaves a registry in use: the readers taken
        // out would otherwise slow every reading of them in the next run
        if (DM->db->backend() == Backend::PostgreSQL)
            DM->db->executeScript({QStringLiteral("VACUUM (ANALYZE) personas")});
        if (plan.added == 0 || !plan.refused.isEmpty())
            throw std::runtime_error("the readers' file was not taken as new rows");
    }

    // The copy the program takes at start and daily, to a file beside none.
    void backupCopy(Figure &f)
    {
        QTemporaryDir dir;
        for (int i = 0; i < 3; ++i) {
            const QString target = dir.filePath(QStringLiteral("kopija-%1.sqlite").arg(i));
            QElapsedTimer t;
            t.start();
            engine::sqlitefile::copy(DM->db->sqlitePath(), target);
            f.app.add(msSince(t));
            QFile::remove(target);
        }
    }

    void measure(const QString &name, const Bars &bars, const std::function<void(Figure &)> &work)
    {
        tracePhase = name;
        if (!o.only.isEmpty() && !name.contains(o.only))
            return;
        Figure f(name, bars);
        try {
            work(f);
            watch.check(qPrintable(name));
            if (f.app.values.empty())
                f.failure = QStringLiteral("no samples");
        } catch (const std::exception &e) {
            f.failure = QString::fromStdString(e.what());
        }
        figures.push_back(f);
    }

    void startUpAndBooksWindow()
    {
        Figure startup(QStringLiteral("start-up to menu shown"), {{}, {}, 1.5});
        Figure show(QStringLiteral("books window shown"), kBooksWindow);
        Samples empty;
        tracePhase = startup.name;
        try {
            // the first start in a process pays for fonts and styles: not the registry's doing
            registries.useEmpty();
            startOnce(watch);
            stopAll();
            for (int i = 0; i < o.startReps; ++i) {
                registries.useEmpty();
                empty.add(startOnce(watch));
                stopAll();
                registries.useFull();
                startup.app.add(startOnce(watch));
                // each start gives a cold books window to show
                show.app.add(timeShown(fGramatas));
                watch.check("books window");
                stopAll();
            }
            startup.raw = empty.median();
            Samples rawFirst;
            for (int i = 0; i < o.reps; ++i)
                rawFirst.add(raw.time(bookColumns() + QStringLiteral("ORDER BY g.autors_fk%1, g.gramata_id LIMIT 50").arg(raw.nullsFirst())));
            show.raw = rawFirst.median();
        } catch (const std::exception &e) {
            startup.failure = show.failure = QString::fromStdString(e.what());
            if (start)
                stopAll();
        }
        figures.push_back(startup);
        figures.push_back(show);
    }

    // What a librarian sees first each morning: nothing of the registry in
    // this process's caches yet (the system's file cache stays warm).
    void booksWindowInFreshProcess()
    {
        Figure show(QStringLiteral("books window, fresh process"), kBooksWindow);
        Figure startup(QStringLiteral("start-up, fresh process (info)"), {});
        tracePhase = show.name;
        if (!o.only.isEmpty() && !show.name.contains(o.only))
            return;
        try {
            registries.useFull();
            for (int i = 0; i < o.startReps; ++i) {
                const FirstShow shown = firstShowInFreshProcess();
                startup.app.add(shown.startUp);
                show.app.add(shown.booksWindow);
            }
        } catch (const std::exception &e) {
            show.failure = QString::fromStdString(e.what());
        }
        figures.push_back(show);
        figures.push_back(startup);
    }

    // Readers with no open loan and books on the premises, from across the registry.
    QList<std::pair<qlonglong, qlonglong>> freeReadersAndBooks(int wanted)
    {
        const qlonglong readers = raw.rows(QStringLiteral("SELECT MAX(persona_id) FROM personas")).value(0).value(0).toLongLong();
        const qlonglong books = raw.rows(QStringLiteral("SELECT MAX(gramata_id) FROM gramatas")).value(0).value(0).toLongLong();
        QList<std::pair<qlonglong, qlonglong>> pairs;
        for (int k = 0; k < wanted; ++k) {
            const auto reader = raw.rows(QStringLiteral("SELECT persona_id FROM personas p WHERE persona_id >= ? AND NOT EXISTS "
                                                        "(SELECT 1 FROM uzskaite u WHERE u.persona_fk = p.persona_id "
                                                        "AND u.nodosanas_dat IS NULL) ORDER BY persona_id LIMIT 1"),
                                         {readers * k / wanted});
            const auto book = raw.rows(QStringLiteral("SELECT gramata_id FROM gramatas WHERE gramata_id >= ? AND irUzvietas "
                                                      "ORDER BY gramata_id LIMIT 1"),
                                       {books * k / wanted});
            if (!reader.isEmpty() && !book.isEmpty())
                pairs.append({reader.first().value(0).toLongLong(), book.first().value(0).toLongLong()});
        }
        if (pairs.isEmpty())
            throw std::runtime_error("no reader without loans, or no book on the premises");
        return pairs;
    }

    // A book lent at the desk and taken back, each end to end: the stored
    // loan and the windows told, until what changed is painted. At a fresh start with the
    // lending window shown; then again with the books window open at its
    // middle row, which follows every loan's change of a book.
    void lending()
    {
        const auto wanted = [this](const Figure &f) { return o.only.isEmpty() || f.name.contains(o.only); };
        Figure lend(QStringLiteral("lending: lend one book"), {5, {}, {}});
        Figure giveBack(QStringLiteral("lending: return one book"), {5, {}, {}});
        if (wanted(lend) || wanted(giveBack)) {
            tracePhase = lend.name;
            try {
                stopAll();
                startOnce(watch);
                widgets::showWindow(fUzskaite);
                settle(fUzskaite);
                lendAndReturn(lend, giveBack, o.reps * 4);
            } catch (const std::exception &e) {
                lend.failure = giveBack.failure = QString::fromStdString(e.what());
            }
            figures.push_back(lend);
            figures.push_back(giveBack);
        }
        Figure scanLent(QStringLiteral("lending: scan to lent"), {16, {}, {}});
        Figure scanReturned(QStringLiteral("lending: scan to returned"), {16, {}, {}});
        if (o.delayMs > 0) {
            // a far server: what the desk pays beyond its own work is its round trips
            scanLent = Figure(scanLent.name + QStringLiteral(", %1 ms away").arg(o.delayMs), {4.0 * o.delayMs, {}, {}});
            scanReturned = Figure(scanReturned.name + QStringLiteral(", %1 ms away").arg(o.delayMs), {4.0 * o.delayMs, {}, {}});
        }
        if (wanted(scanLent) || wanted(scanReturned)) {
            tracePhase = scanLent.name;
            try {
                widgets::showWindow(fUzskaite);
                settle(fUzskaite);
                scanLendAndReturn(scanLent, scanReturned, o.reps);
            } catch (const std::exception &e) {
                scanLent.failure = scanReturned.failure = QString::fromStdString(e.what());
            }
            figures.push_back(scanLent);
            figures.push_back(scanReturned);
        }
        Figure lendBooksOpen(QStringLiteral("lend, books at middle (info)"), {});
        Figure giveBackBooksOpen(QStringLiteral("return, books at middle (info)"), {});
        if (wanted(lendBooksOpen) || wanted(giveBackBooksOpen)) {
            tracePhase = lendBooksOpen.name;
            try {
                widgets::showWindow(fGramatas);
                settle(fGramatas);
                waitForCounting(DM->tGramatas);
                DM->tGramatas->moveTo(DM->tGramatas->recordCount() / 2);
                settle(fGramatas);
                widgets::showWindow(fUzskaite);
                settle(fUzskaite);
                lendAndReturn(lendBooksOpen, giveBackBooksOpen, o.reps);
            } catch (const std::exception &e) {
                lendBooksOpen.failure = giveBackBooksOpen.failure = QString::fromStdString(e.what());
            }
            fGramatas->hide();
            figures.push_back(lendBooksOpen);
            figures.push_back(giveBackBooksOpen);
        }
        fUzskaite->hide();
    }

    // `count` readers without loans each take a book on the premises, from
    // across the registry, at the desk's buttons, and give it back; beside
    // them the bare INSERT and UPDATE in transactions of their own, which the
    // registry's triggers still check. The loans made are deleted at the end, leaving the registry as it was.
    void lendAndReturn(Figure &lend, Figure &giveBack, int count)
    {
        QSqlDatabase rawDb = raw.connection();
        const auto inTransaction = [&](const QString &sql, const QVariantList &params) {
            QElapsedTimer t;
            t.start();
            if (!rawDb.transaction())
                throw std::runtime_error(rawDb.lastError().text().toStdString());
            raw.rows(sql, params);
            if (!rawDb.commit())
                throw std::runtime_error(rawDb.lastError().text().toStdString());
            return msSince(t);
        };
        leavingLoansAsTheyWere([&] {
            Samples rawLend, rawReturn;
            const auto pairs = freeReadersAndBooks(count);
            engine::Dataset *booksShown = shownBy("DBGrid3");
            engine::Dataset *loansShown = shownBy("DBGrid2");
            auto *lendButton = child<QPushButton>(fUzskaite, "Button3");
            auto *returnButton = child<QPushButton>(fUzskaite, "Button2");
            auto *card = child<QLineEdit>(fUzskaite, "eKarte");
            waitForCounting(booksShown); // the desk has been open a while
            for (const auto &[reader, book] : pairs) {
                // as at the desk: the reader's card scanned and the book's
                // code typed first, then "<=" pressed; the loan then stands
                // chosen in "Paņemtas grāmatas" and "=>" takes it back
                card->setText(QString::number(reader));
                Q_EMIT card->returnPressed();
                if (!fUzskaite->readerChosen() || !booksShown->locate(QStringLiteral("gramata_id"), book))
                    throw std::runtime_error("the reader or the book to lend was not found");
                settle(fUzskaite);
                finishPainting(fUzskaite); // the grids' own follow-up of the moves, not the loan's
                timed(lend, [&] {
                    lendButton->click();
                    settleChange(fUzskaite);
                });
                watch.check("lending");
                if (loansShown->fieldByName(QStringLiteral("gramata_fk"))->value().toLongLong() != book)
                    throw std::runtime_error("DBGrid2 does not stand on the loan just made");
                timed(giveBack, [&] {
                    returnButton->click();
                    settleChange(fUzskaite);
                });
                watch.check("lending");
                if (!loansShown->isEmpty())
                    throw std::runtime_error("DBGrid2 still shows the loan given back");
            }
            // after the program's own: the windows follow these as another
            // desk's changes, which is not what is measured above
            for (const auto &[reader, book] : pairs) {
                const QDateTime now = QDateTime::currentDateTime();
                rawLend.add(inTransaction(QStringLiteral("INSERT INTO uzskaite (persona_fk, gramata_fk, izdosanas_dat, termins, "
                                                         "pagarinats) VALUES (?, ?, ?, ?, 0)"),
                                          {reader, book, loans::storedText(now), loans::storedText(loans::dueAfter(now, 30))}));
                rawReturn.add(inTransaction(QStringLiteral("UPDATE uzskaite SET nodosanas_dat = ? WHERE gramata_fk = ? "
                                                           "AND nodosanas_dat IS NULL"),
                                            {loans::storedText(now.addMSecs(1)), book}));
            }
            lend.raw = rawLend.median();
            giveBack.raw = rawReturn.median();
        });
    }

    // A code typed into `widget` as a scanner types it: its digits, then Enter.
    static void scan(QWidget *widget, qlonglong code)
    {
        const auto key = [widget](int key, const QString &text) {
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
            QApplication::sendEvent(widget, &press);
            QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
            QApplication::sendEvent(widget, &release);
        };
        for (const QChar digit : QString::number(code))
            key(Qt::Key_0 + digit.digitValue(), QString(digit));
        key(Qt::Key_Return, QStringLiteral("\r"));
    }

    // `count` readers without loans each have their card scanned, then a book
    // on the premises scanned into "Grāmatas" until "lent" and both lists are
    // painted; in return mode the same book scanned back. The loans made are
    // deleted at the end.
    void scanLendAndReturn(Figure &lent, Figure &returned, int count)
    {
        const auto pairs = freeReadersAndBooks(count);
        auto *books = child<widgets::DbGrid>(fUzskaite, "DBGrid3");
        auto *card = child<QLineEdit>(fUzskaite, "eKarte");
        auto *status = child<QLabel>(fUzskaite, "LblStatuss");
        auto *returnMode = child<QAction>(fUzskaite, "Pienemsana1");
        // the desk has been open a while, its books counted (as for "code typed")
        waitForCounting(shownBy("DBGrid3"));
        // one scan, timed until painted, and what the status line then says
        const auto scanned = [&](Figure &f, qlonglong book, const QString &told) {
            settle(fUzskaite);
            finishPainting(fUzskaite);
            timed(f, [&] {
                scan(books, book);
                settleChange(fUzskaite);
            });
            watch.check(qPrintable(f.name));
            if (!status->text().startsWith(told.arg(book)))
                throw std::runtime_error("the status line says: " + status->text().toStdString());
        };
        leavingLoansAsTheyWere([&] {
            for (const auto &[reader, book] : pairs) {
                card->setFocus();
                scan(card, reader);
                if (!fUzskaite->readerChosen() || QApplication::focusWidget() != books)
                    throw std::runtime_error("the reader's card did not choose the reader");
                scanned(lent, book, QStringLiteral("Izsniegta: %1"));
                returnMode->trigger();
                scanned(returned, book, QStringLiteral("Pieņemta: %1"));
                returnMode->trigger();
            }
        });
    }

    // Runs `work`, then deletes every loan made since, leaving the registry as it was.
    void leavingLoansAsTheyWere(const std::function<void()> &work)
    {
        leavingRowsAsTheyWere(QStringLiteral("uzskaite"), QStringLiteral("rowid"), work);
    }

    // Runs `work`, then deletes the rows of `table` it added (keyed by `key`, which only grows).
    void leavingRowsAsTheyWere(const QString &table, const QString &key, const std::function<void()> &work)
    {
        const QVariant last = raw.rows(QStringLiteral("SELECT MAX(%1) FROM %2").arg(key, table)).value(0).value(0);
        std::optional<std::runtime_error> failed;
        try {
            work();
        } catch (const std::exception &e) {
            failed.emplace(e.what());
        }
        try {
            raw.rows(QStringLiteral("DELETE FROM %1 WHERE %2 > ?").arg(table, key), {last.isNull() ? QVariant(0) : last});
        } catch (const std::exception &e) {
            failed.emplace(std::string(failed ? failed->what() : "") + " The rows made in " + table.toStdString()
                           + " were not deleted: " + e.what());
        }
        catchUp();
        if (failed)
            throw *failed;
    }

    // Readers who may borrow and reserve (no loan, no reservation in force)
    // and books free to lend (on the premises, held for nobody), spread
    // across the registry: `wanted` of each.
    std::pair<QList<qlonglong>, QList<qlonglong>> freeForReserving(int wanted)
    {
        const qlonglong readers = raw.rows(QStringLiteral("SELECT MAX(persona_id) FROM personas")).value(0).value(0).toLongLong();
        const qlonglong books = raw.rows(QStringLiteral("SELECT MAX(gramata_id) FROM gramatas")).value(0).value(0).toLongLong();
        QList<qlonglong> who, what;
        for (int k = 0; k < wanted; ++k) {
            const auto reader = raw.rows(QStringLiteral("SELECT persona_id FROM personas p WHERE persona_id >= ? AND NOT EXISTS "
                                                        "(SELECT 1 FROM uzskaite u WHERE u.persona_fk = p.persona_id "
                                                        "AND u.nodosanas_dat IS NULL) AND NOT EXISTS (SELECT 1 FROM "
                                                        "rezervacijas r WHERE r.persona_fk = p.persona_id AND r.stavoklis "
                                                        "IN ('gaida', 'plaukta')) ORDER BY persona_id LIMIT 1"),
                                         {readers * k / wanted});
            const auto book = raw.rows(QStringLiteral("SELECT gramata_id FROM gramatas g WHERE gramata_id >= ? AND irUzvietas "
                                                      "AND NOT EXISTS (SELECT 1 FROM rezervacijas h WHERE "
                                                      "h.plaukta_gramata_fk = g.gramata_id AND h.stavoklis = 'plaukta') "
                                                      "ORDER BY gramata_id LIMIT 1"),
                                       {books * k / wanted});
            if (!reader.isEmpty() && !who.contains(reader.first().value(0).toLongLong()))
                who << reader.first().value(0).toLongLong();
            if (!book.isEmpty() && !what.contains(book.first().value(0).toLongLong()))
                what << book.first().value(0).toLongLong();
        }
        if (who.size() < 2 || what.isEmpty())
            throw std::runtime_error("no two readers free to reserve, or no book free to lend");
        return {who, what};
    }

    // At the desk, through the data functions the windows call: a reader
    // reserves a book that another has (placed), cancels it, reserves it
    // again, and the book given back goes to the hold shelf for them (the
    // return and the hold read as the desk tells it). Loans and reservations
    // made are deleted at the end.
    void reservationsAtDesk()
    {
        Figure place(QStringLiteral("rezervācija: pieteikt"), {5, {}, {}});
        Figure cancel(QStringLiteral("rezervācija: atcelt"), {5, {}, {}});
        Figure shelf(QStringLiteral("atdošana uz rezervāciju plauktu"), {5, {}, {}});
        if (!o.only.isEmpty() && !(place.name + cancel.name + shelf.name).contains(o.only))
            return;
        tracePhase = place.name;
        try {
            engine::Database &db = *DM->db;
            leavingLoansAsTheyWere([&] {
                leavingRowsAsTheyWere(QStringLiteral("rezervacijas"), QStringLiteral("rezervacija_id"), [&] {
                    const auto free = freeForReserving(o.reps + 1);
                    const QList<qlonglong> &readers = free.first, &books = free.second;
                    for (int i = 0; i < books.size(); ++i) {
                        const qlonglong holder = readers[i % readers.size()];
                        const qlonglong waiter = readers[(i + 1) % readers.size()];
                        loans::lend(db, holder, books[i]);
                        reservations::Reservation r;
                        timed(place, [&] { r = reservations::place(db, waiter, books[i], false); });
                        timed(cancel, [&] { reservations::cancel(db, r.id); });
                        r = reservations::place(db, waiter, books[i], false);
                        QString told;
                        timed(shelf, [&] {
                            const loans::Loan back = loans::giveBack(db, books[i]);
                            if (back.hold)
                                told = reservations::heldText(*back.hold);
                        });
                        if (!told.contains(QStringLiteral("rezervēta")) || !reservations::holdOf(db, books[i]))
                            throw std::runtime_error("the book given back is not on the hold shelf");
                        reservations::cancel(db, r.id);
                        catchUp();
                        watch.check("reservations");
                    }
                });
            });
        } catch (const std::exception &e) {
            place.failure = cancel.failure = shelf.failure = QString::fromStdString(e.what());
        }
        figures.push_back(place);
        figures.push_back(cancel);
        figures.push_back(shelf);
    }

    // The reservations list as it opens on "Gaida" and on "Plauktā": the
    // count and the first page, each view a sample of its own.
    void reservationListFirstPage(Figure &f)
    {
        engine::Database &db = *DM->db;
        for (int i = 0; i < o.reps; ++i)
            for (const reservations::Listing view : {reservations::Listing::Waiting, reservations::Listing::OnShelf})
                timed(f, [&] {
                    const QDateTime now = QDateTime::currentDateTime();
                    reservations::listCount(db, view, now);
                    reservations::listPage(db, view, now, {}, 40);
                });
    }

    // The data a grid of the lending window shows.
    engine::Dataset *shownBy(const char *grid)
    {
        const engine::DataSource *source = child<widgets::DbGrid>(fUzskaite, grid)->dataSource();
        if (!source || !source->dataset())
            throw std::runtime_error(std::string(grid) + " shows nothing");
        return source->dataset();
    }

    // Moving to another reader with loans, as the reader search leaves it,
    // until "Paņemtas grāmatas" (DBGrid2) is painted with that reader's loans;
    // raw is those loans with their books.
    void switchReader(Figure &f)
    {
        widgets::showWindow(fUzskaite);
        settle(fUzskaite);
        engine::Dataset *loansShown = shownBy("DBGrid2");
        const qlonglong readers = raw.rows(QStringLiteral("SELECT MAX(persona_id) FROM personas")).value(0).value(0).toLongLong();
        const int steps = o.reps * 2;
        Samples rawLoans;
        for (int i = 1; i <= steps; ++i) {
            const auto found = raw.rows(QStringLiteral("SELECT persona_fk FROM uzskaite WHERE persona_fk >= ? AND nodosanas_dat IS NULL "
                                                       "ORDER BY persona_fk LIMIT 1"),
                                        {readers * i / (steps + 1)});
            if (found.isEmpty())
                continue;
            const qlonglong reader = found.first().value(0).toLongLong();
            const int open = raw.rows(QStringLiteral("SELECT COUNT(*) FROM uzskaite WHERE persona_fk = ? AND nodosanas_dat IS NULL"), {reader})
                                 .value(0).value(0).toInt();
            timed(f, [&] {
                if (!DM->tPersonas->locate(QStringLiteral("persona_id"), reader))
                    throw std::runtime_error("a reader with loans was not found");
                settleChange(fUzskaite);
            });
            if (loansShown->recordCount() != open)
                throw std::runtime_error("DBGrid2 does not show the reader's loans");
            rawLoans.add(raw.time(QStringLiteral("SELECT u.gramata_fk, g.nosaukums, u.termins FROM uzskaite u "
                                                 "LEFT JOIN gramatas g ON g.gramata_id = u.gramata_fk "
                                                 "WHERE u.persona_fk = ? AND u.nodosanas_dat IS NULL"),
                                  {reader}));
        }
        fUzskaite->hide();
        f.raw = rawLoans.median();
    }

    // A book's code typed into "Grāmatas" (DBGrid3) as a scanner types it,
    // digits and Enter, until the list is painted standing on that book; raw
    // is the book read by its key.
    void typeCode(Figure &f)
    {
        widgets::showWindow(fUzskaite);
        auto *grid = child<widgets::DbGrid>(fUzskaite, "DBGrid3");
        grid->setFocus();
        settle(fUzskaite);
        engine::Dataset *books = shownBy("DBGrid3");
        // the desk's window has been open a moment, as the far jumps' has:
        // until its rows are counted a code's place costs a count
        waitForCounting(books);
        const qlonglong count = raw.rows(QStringLiteral("SELECT MAX(gramata_id) FROM gramatas")).value(0).value(0).toLongLong();
        const int steps = o.reps * 2;
        Samples rawFind;
        for (int i = 1; i <= steps; ++i) {
            const auto found = raw.rows(QStringLiteral("SELECT gramata_id FROM gramatas WHERE gramata_id >= ? ORDER BY gramata_id LIMIT 1"),
                                        {count * i / (steps + 1)});
            if (found.isEmpty())
                continue;
            const qlonglong book = found.first().value(0).toLongLong();
            timed(f, [&] {
                scan(grid, book);
                settleChange(fUzskaite);
            });
            watch.check("code typed");
            if (books->fieldByName(QStringLiteral("gramata_id"))->value().toLongLong() != book)
                throw std::runtime_error("DBGrid3 does not stand on the book whose code was typed");
            rawFind.add(raw.time(QStringLiteral("SELECT gramata_id, nosaukums, irUzvietas FROM gramatas WHERE gramata_id = ?"), {book}));
        }
        fUzskaite->hide();
        f.raw = rawFind.median();
    }

    // The overdue list opened until painted with its first readers; raw is
    // the count and the 40 most overdue loans with their readers and books.
    void overdueFirstPage(Figure &f)
    {
        Samples rawPage;
        for (int i = 0; i < o.reps; ++i) {
            fKavetaji->hide();
            settle(start);
            f.app.add(timeShown(fKavetaji));
            watch.check("overdue window");
            if (fKavetaji->readers().isEmpty())
                throw std::runtime_error("the overdue window lists nobody");
            const QString now = loans::storedText(QDateTime::currentDateTime());
            const double count = raw.time(QStringLiteral("SELECT COUNT(*) FROM uzskaite WHERE nodosanas_dat IS NULL AND termins < ?"),
                                          {now});
            rawPage.add(count + raw.time(QStringLiteral("SELECT u.termins, u.gramata_fk, g.nosaukums, p.uzvards, p.vards, p.adrese, "
                                                        "p.telefons FROM uzskaite u JOIN personas p ON p.persona_id = u.persona_fk "
                                                        "LEFT JOIN gramatas g ON g.gramata_id = u.gramata_fk "
                                                        "WHERE u.nodosanas_dat IS NULL AND u.termins < ? ORDER BY u.termins, u.rowid LIMIT 40"),
                                         {now}));
        }
        fKavetaji->hide();
        f.raw = rawPage.median();
    }

    void moveInBooks(Figure &f, bool toLast)
    {
        engine::Table *books = DM->tGramatas;
        widgets::showWindow(fGramatas);
        settle(fGramatas);
        const int count = books->recordCount();
        waitForCounting(books);
        Samples rawMove;
        for (int i = 0; i < o.reps; ++i) {
            books->first();
            books->refresh(); // no row cached from the last round
            settle(fGramatas);
            QElapsedTimer t;
            t.start();
            if (toLast)
                books->last();
            else
                books->moveTo(count / 2);
            settle(fGramatas);
            f.app.add(msSince(t));
            if (toLast)
                rawMove.add(raw.time(bookColumns() + QStringLiteral("ORDER BY g.autors_fk%1, g.gramata_id DESC LIMIT 50").arg(raw.descNullsLast())));
            else
                // skipping by the order's index alone: the rows with their
                // authors after a far OFFSET take a minute at 10,000,000 books
                rawMove.add(raw.time(QStringLiteral("SELECT gramata_id FROM gramatas ORDER BY autors_fk%1, gramata_id LIMIT 1 OFFSET %2")
                                         .arg(raw.nullsFirst()).arg(count / 2)));
        }
        if (books->recNo() != (toLast ? count - 1 : count / 2))
            throw std::runtime_error("the books table is not on the row asked for");
        f.raw = rawMove.median();
    }

    // Dragging the thumb to the middle and on to three quarters, with no row
    // there read before.
    void dragScrollBar(Figure &f)
    {
        engine::Table *books = DM->tGramatas;
        widgets::showWindow(fGramatas);
        settle(fGramatas);
        QScrollBar *bar = child<widgets::DbGrid>(fGramatas, "dbgGramatas")->verticalScrollBar();
        waitForCounting(books);
        for (int i = 0; i < o.reps; ++i) {
            books->first();
            books->refresh();
            bar->setValue(0);
            settle(fGramatas);
            for (const int quarters : {2, 3}) {
                const int target = int(qlonglong(bar->maximum()) * quarters / 4);
                QElapsedTimer t;
                t.start();
                bar->setValue(target);
                settle(fGramatas);
                f.app.add(msSince(t));
            }
        }
    }

    void readerSearch(Figure &f)
    {
        QStringList typed = {QStringLiteral("Bērziņa"), QStringLiteral("Kalniņš"), QStringLiteral("ozoliņa"),
                             QStringLiteral("Vītols"), QStringLiteral("Šmite"), QStringLiteral("Ķēniņš"),
                             QStringLiteral("Jēkabsone"), QStringLiteral("Ūdris"), QStringLiteral("Zvaigzne"),
                             QStringLiteral("Xyz")};
        if (o.small)
            typed = typed.mid(0, 2);
        widgets::showWindow(fMekPers);
        child<QComboBox>(fMekPers, "cField")->setEditText(QStringLiteral("Uzvārds"));
        auto *edit = child<QLineEdit>(fMekPers, "Edit1");
        settle(fMekPers);
        const QString rawSql = QStringLiteral("SELECT persona_id, uzvards, vards, adrese, telefons FROM personas "
                                              "WHERE %1 >= ? AND %1 < ? ORDER BY persona_id LIMIT 50")
                                   .arg(raw.bytewise(QStringLiteral("uzvards")));
        Samples rawKeys;
        for (const QString &word : typed) {
            edit->clear();
            settle(fMekPers);
            for (const QChar c : word) {
                QElapsedTimer t;
                t.start();
                edit->end(false);
                edit->insert(QString(c));
                settle(fMekPers);
                f.app.add(msSince(t));
                watch.check("reader search");
                rawKeys.add(raw.time(rawSql, {edit->text(), engine::dialect::prefixUpperBound(edit->text())}));
            }
        }
        edit->clear();
        fMekPers->hide();
        f.raw = rawKeys.median();
    }

    void appendBook(Figure &f)
    {
        engine::Table *books = DM->tGramatas;
        widgets::showWindow(fGramatas);
        settle(fGramatas);
        Samples rawKey;
        for (int i = 0; i < o.reps * 2; ++i) {
            QElapsedTimer t;
            t.start();
            books->append();
            const QVariant key = books->field(0)->value();
            f.app.add(msSince(t));
            books->cancel();
            settle(fGramatas);
            if (key.isNull())
                throw std::runtime_error("the new book has no key");
            rawKey.add(raw.time(QStringLiteral("SELECT MAX(gramata_id) FROM gramatas")));
        }
        f.raw = rawKey.median();
    }

    void bookSearch(Figure &f, bool repainted)
    {
        // titles and surnames that are in the registry, from across the table
        const qlonglong count = raw.count(QStringLiteral("gramatas"));
        QList<QVariantList> pairs;
        for (int k = 1; k <= 6; ++k)
            pairs << raw.rows(QStringLiteral("SELECT g.nosaukums, a.uzvards FROM gramatas g JOIN autori a ON a.autors_id = g.autors_fk "
                                             "WHERE g.gramata_id >= ? ORDER BY g.gramata_id LIMIT 1"),
                              {count * k / 7});
        pairs.removeIf([](const QVariantList &row) { return row.isEmpty(); });
        if (pairs.isEmpty())
            throw std::runtime_error("no book with an author to search for");

        widgets::showWindow(fMekGram);
        settle(fMekGram);
        auto *title = child<QLineEdit>(fMekGram, "eNosaukums");
        auto *surname = child<QLineEdit>(fMekGram, "eUzvards");
        child<QLineEdit>(fMekGram, "eVards")->clear();
        auto *search = child<QPushButton>(fMekGram, "Button1");
        // compared as the indexes order them
        const QString rawSql = QStringLiteral("SELECT g.gramata_id, g.nosaukums, a.uzvards, a.vards FROM gramatas g "
                                              "JOIN autori a ON a.autors_id = g.autors_fk WHERE %1 = ? AND %2 = ?")
                                   .arg(raw.bytewise(QStringLiteral("g.nosaukums")), raw.bytewise(QStringLiteral("a.uzvards")));
        Samples rawSearch;
        for (int i = 0; i < o.reps; ++i) {
            const QVariantList &pair = pairs[i % pairs.size()];
            title->setText(pair[0].toString());
            surname->setText(pair[1].toString());
            settle(fMekGram);
            QElapsedTimer t;
            t.start();
            search->click();
            if (repainted)
                settle(fMekGram);
            f.app.add(msSince(t));
            settle(fMekGram);
            if (DM->qGramatasFind->isEmpty())
                throw std::runtime_error("the book search found nothing for a book that is there");
            rawSearch.add(raw.time(rawSql, pair));
        }
        fMekGram->hide();
        f.raw = rawSearch.median();
    }

    void scrollEverything(Figure &f)
    {
        for (QWidget *w : std::initializer_list<QWidget *>{start, fAutori, fGramatas, fPersonas, fUzskaite, fMekPers, fMekGram, fParProg}) {
            widgets::showWindow(w);
            settle(w);
        }
        auto *grid = child<widgets::DbGrid>(fGramatas, "dbgGramatas");
        // as for the far jumps: the window shown again counts its rows first,
        // after the other desks' changes it followed on showing
        waitForCounting(DM->tGramatas);
        QScrollBar *bar = grid->verticalScrollBar();
        bar->setValue(0);
        settle(fGramatas);
        const int steps = o.small ? 10 : o.scrollSteps;
        for (int i = 1; i <= steps; ++i) {
            QElapsedTimer t;
            t.start();
            bar->setValue(int(qlonglong(bar->maximum()) * i / steps));
            settle(fGramatas);
            f.app.add(msSince(t));
        }
        if (bar->value() != bar->maximum())
            throw std::runtime_error("the books grid did not reach its end");
    }

    const Options &o;
    Raw &raw;
    Registries &registries;
    Watch &watch;
};

QString number(double v)
{
    if (std::isnan(v))
        return QStringLiteral("-");
    return QString::number(v, 'f', v < 10 ? 2 : 1);
}

struct Outcome
{
    int met = 0;
    int bars = 0;
    int status = 0; // the exit status: 0 all met, 3 one missed, 1 failed
};

Outcome print(const std::vector<Figure> &figures, bool judge, bool oneOfSeveral)
{
    const auto row = [](const QStringList &cells) {
        static const int widths[] = {-32, 10, 10, 10, 8, 22, 4};
        QString line;
        for (int i = 0; i < cells.size(); ++i)
            line += QStringLiteral("%1 ").arg(cells[i], widths[i]);
        out << line.trimmed() << '\n';
    };
    row({QStringLiteral("figure"), QStringLiteral("median"), QStringLiteral("p95"), QStringLiteral("raw"),
         QStringLiteral("ratio"), QStringLiteral("bar"), QStringLiteral("met")});
    Outcome outcome;
    bool ran = true;
    for (const Figure &f : figures) {
        const bool hasRaw = f.raw.has_value();
        const QString unit = f.unit == u"ms" ? QString() : u' ' + f.unit;
        if (f.judged()) {
            ++outcome.bars;
            outcome.met += f.met() ? 1 : 0;
        }
        QString verdict = !f.judged() || !judge ? QStringLiteral("-") : f.met() ? QStringLiteral("yes") : QStringLiteral("NO");
        if (!f.failure.isEmpty()) {
            verdict = QStringLiteral("FAILED");
            ran = false;
        }
        row({f.name, number(f.app.median()) + unit, f.unit == u"ms" ? number(f.app.p95()) : QStringLiteral("-"),
             hasRaw ? number(*f.raw) : QStringLiteral("-"), hasRaw ? number(f.app.median() / *f.raw) + u'x' : QStringLiteral("-"),
             f.barText(), verdict});
        if (!f.trips.values.empty())
            out << "    round trips: median " << f.trips.median() << ", most " << f.trips.percentile(1) << '\n';
        if (!f.failure.isEmpty())
            out << "    failed: " << f.failure << '\n';
    }
    if (!judge)
        out << "(small run: bars not judged)\n";
    else
        out << (oneOfSeveral ? "this table: " : "") << outcome.met << " of " << outcome.bars << " bars met\n";
    outcome.status = !ran ? 1 : judge && outcome.met < outcome.bars ? 3 : 0;
    return outcome;
}

// One table: the registry the alias points at now, beside an empty one.
Outcome runTable(const Options &options, Watch &watch, bool oneOfSeveral)
{
    std::vector<Figure> figures;
    try {
        Raw raw;
        const QStringList tables = {QStringLiteral("autori"), QStringLiteral("gramatas"), QStringLiteral("personas"), QStringLiteral("uzskaite")};
        QStringList sizes;
        for (const QString &table : tables)
            sizes << QStringLiteral("%1 %2").arg(table).arg(raw.count(table));
        if (raw.count(QStringLiteral("gramatas")) == 0 || raw.count(QStringLiteral("personas")) == 0)
            throw std::runtime_error("the registry is empty: run biblioteka-generate first");
        out << "biblioteka benchmark on " << raw.description() << "\n" << sizes.join(QStringLiteral(", "))
            << "\nQt " << qVersion() << ", " << BIBLIOTEKA_BUILD_TYPE << " build, times in ms\n\n" << Qt::flush;
        Registries registries(raw);
        Bench bench(options, raw, registries, watch);
        bench.run();
        figures = bench.figures;
        if (options.delayMs > 0)
            for (Figure &f : figures)
                if (!f.name.endsWith(QStringLiteral("ms away")))
                    f.bars = {};
    } catch (const std::exception &e) {
        out << "Error: " << e.what() << '\n';
        return {0, 0, 1};
    }
    return print(figures, !options.small, oneOfSeveral);
}

// The child's side of firstShowInFreshProcess(): starts as main.cpp does.
int firstShow(Watch &watch)
{
    try {
        tracePhase = QStringLiteral("start-up, fresh process");
        const double startUp = startOnce(watch);
        tracePhase = QStringLiteral("books window, fresh process");
        const double shown = timeShown(fGramatas);
        watch.check("books window");
        out << "start-up " << startUp << "\nbooks window " << shown << '\n';
        stopAll();
    } catch (const std::exception &e) {
        out << "Error: " << e.what() << '\n';
        return 1;
    }
    return 0;
}

// The alias configuration for --postgresql: an INI file as it is, or libpq
// settings ("host=... port=... dbname=...") written into one.
QString postgresqlConfig(const QString &given, const QTemporaryDir &dir)
{
    if (QFileInfo(given).isFile())
        return QFileInfo(given).absoluteFilePath();
    QString section = QStringLiteral("driver=postgresql\n");
    for (const QString &setting : given.split(u' ', Qt::SkipEmptyParts)) {
        if (setting.indexOf(u'=') < 1)
            throw std::runtime_error("--postgresql needs an INI file or settings like \"host=localhost dbname=bench1\"");
        section += setting + u'\n';
    }
    const QString path = dir.filePath(QStringLiteral("postgresql.ini"));
    QFile ini(path);
    if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate) || ini.write("[Tovrel]\n" + section.toUtf8()) < 0)
        throw std::runtime_error("cannot write " + path.toStdString());
    return path;
}

// Puts the relay between the program and the alias's PostgreSQL server;
// false when the alias means an SQLite file, which has no round trips.
bool startRelay(std::optional<bench::DelayProxy> &relayed, int delayMs, const QTemporaryDir &dir)
{
    QHash<QString, QString> settings = bench::aliasSettings();
    if (settings.value(QStringLiteral("driver")).toLower() != u"postgresql")
        return false;
    const QString host = settings.value(QStringLiteral("host"), qEnvironmentVariable("PGHOST", QStringLiteral("localhost")));
    const int port = settings.value(QStringLiteral("port"), qEnvironmentVariable("PGPORT", QStringLiteral("5432"))).toInt();
    relayed.emplace(host, port, delayMs, traceThresholdMs >= 0);
    relay = &*relayed;
    settings.insert(QStringLiteral("host"), QStringLiteral("127.0.0.1"));
    settings.insert(QStringLiteral("port"), QString::number(relayed->port()));
    QString section;
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        section += it.key() + u'=' + it.value() + u'\n';
    bench::pointAliasAt(dir, QStringLiteral("relay.ini"), section);
    out << "through a relay holding what the program sends for " << delayMs << " ms\n";
    return true;
}

// Runs one table per configuration, each in a process of its own so that each
// peak memory is its own; ends with the count over every table.
int runTables(const QStringList &configs, const QStringList &passArguments, const QTemporaryDir &dir, bool judge)
{
    Outcome total;
    for (int i = 0; i < configs.size(); ++i) {
        if (i > 0)
            out << '\n';
        out << Qt::flush;
        const QString resultFile = dir.filePath(QStringLiteral("table%1.txt").arg(i));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (configs[i].isEmpty())
            environment.remove(QStringLiteral("BIBLIOTEKA_ENGINE_CONFIG"));
        else
            environment.insert(QStringLiteral("BIBLIOTEKA_ENGINE_CONFIG"), configs[i]);
        QProcess table;
        table.setProcessEnvironment(environment);
        table.setProcessChannelMode(QProcess::ForwardedChannels);
        table.start(QCoreApplication::applicationFilePath(), passArguments + QStringList{QStringLiteral("--table-result"), resultFile});
        table.waitForFinished(-1);
        QFile result(resultFile);
        const QStringList counts = result.open(QIODevice::ReadOnly) ? QString::fromUtf8(result.readAll()).split(u' ') : QStringList();
        if (table.exitStatus() != QProcess::NormalExit || counts.size() != 3) {
            out << "Error: the table on " << (configs[i].isEmpty() ? QStringLiteral("the embedded default") : configs[i]) << " did not finish\n";
            total.status = 1;
            continue;
        }
        total.met += counts[0].toInt();
        total.bars += counts[1].toInt();
        const int status = counts[2].toInt();
        total.status = total.status == 1 || status == 1 ? 1 : std::max(total.status, status);
    }
    out << '\n';
    if (judge)
        out << total.met << " of " << total.bars << " bars met\n";
    return total.status;
}

} // namespace

// The options, each with what it is for; `hidden` are the ones the benchmark gives itself.
void addOptions(QCommandLineParser &parser, const QList<QCommandLineOption> &hidden)
{
    parser.addOptions({
        {QStringLiteral("database"), QStringLiteral("Use this SQLite file instead of the configured alias."), QStringLiteral("file")},
        {QStringLiteral("postgresql"),
         QStringLiteral("Also measure this PostgreSQL registry, in a second table: an engine INI file with a [Tovrel] section, "
                        "or libpq settings such as \"host=localhost port=5433 dbname=bench1\"."),
         QStringLiteral("ini-or-settings")},
        {QStringLiteral("small"), QStringLiteral("Few repetitions, bars not judged: exit 0 when every operation ran.")},
        {QStringLiteral("trace"), QStringLiteral("Print SQLite statements slower than ms to stderr."), QStringLiteral("ms")},
        {QStringLiteral("only"), QStringLiteral("Run just the figures whose name holds this text."), QStringLiteral("text")},
        {QStringLiteral("without-data"),
         QStringLiteral("Leave out the data figures (export, import, backup), whose bars are stated at 1,000,000 books.")},
        {QStringLiteral("delay"),
         QStringLiteral("Reach the PostgreSQL registry through a relay that holds what the program sends for ms, as a server that "
                        "far away; every figure then counts its round trips, and only the scans are judged."),
         QStringLiteral("ms")},
        {QStringLiteral("reps"), QStringLiteral("Repetitions of each timed figure."), QStringLiteral("n"), QStringLiteral("15")},
        {QStringLiteral("starts"), QStringLiteral("Start-ups in this process, and fresh processes, each."), QStringLiteral("n"), QStringLiteral("7")},
    });
    parser.addOptions(hidden);
}

Options optionsOf(const QCommandLineParser &parser)
{
    Options options;
    options.small = parser.isSet(QStringLiteral("small"));
    options.reps = std::max(1, parser.value(QStringLiteral("reps")).toInt());
    options.startReps = std::max(1, parser.value(QStringLiteral("starts")).toInt());
    options.only = parser.value(QStringLiteral("only"));
    options.withoutData = parser.isSet(QStringLiteral("without-data"));
    if (options.small) {
        options.reps = 3;
        options.startReps = 1;
    }
    return options;
}

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir runtimeDir;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        qputenv("XDG_RUNTIME_DIR", runtimeDir.path().toUtf8());
    qInstallMessageHandler(quietPlatform);
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Measures the program on the registry of the alias Tovrel (BIBLIOTEKA_ENGINE_CONFIG), made by biblioteka-generate."));
    parser.addHelpOption();
    QCommandLineOption firstShowOption(kFirstShowOption, QStringLiteral("Start as the program does, show the books window once."));
    firstShowOption.setFlags(QCommandLineOption::HiddenFromHelp);
    QCommandLineOption tableResultOption(QStringLiteral("table-result"), QStringLiteral("Write met, bars and status here."), QStringLiteral("file"));
    tableResultOption.setFlags(QCommandLineOption::HiddenFromHelp);
    addOptions(parser, {firstShowOption, tableResultOption});
    parser.process(app);
    Options options = optionsOf(parser);
    QTemporaryDir configDir;
    if (parser.isSet(QStringLiteral("database")))
        bench::pointAliasAtSqlite(configDir, parser.value(QStringLiteral("database")));
    if (parser.isSet(QStringLiteral("trace"))) {
        traceThresholdMs = parser.value(QStringLiteral("trace")).toDouble();
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(traceConnection));
    }

    if (parser.isSet(QStringLiteral("postgresql"))) {
        QStringList passArguments;
        for (const char *name : {"small", "without-data", "trace", "only", "reps", "starts", "delay"}) {
            const QString option = QString::fromLatin1(name);
            if (!parser.isSet(option))
                continue;
            passArguments << QStringLiteral("--") + option;
            if (option != u"small" && option != u"without-data")
                passArguments << parser.value(option);
        }
        try {
            const QStringList configs{qEnvironmentVariable("BIBLIOTEKA_ENGINE_CONFIG"),
                                      postgresqlConfig(parser.value(QStringLiteral("postgresql")), configDir)};
            return runTables(configs, passArguments, configDir, !options.small);
        } catch (const std::exception &e) {
            out << "Error: " << e.what() << '\n';
            return 1;
        }
    }

    std::optional<bench::DelayProxy> delaying;
    if (parser.isSet(QStringLiteral("delay"))) {
        options.delayMs = std::max(0, parser.value(QStringLiteral("delay")).toInt());
        try {
            if (!startRelay(delaying, options.delayMs, configDir))
                options.delayMs = 0;
        } catch (const std::exception &e) {
            out << "Error: " << e.what() << '\n';
            return 1;
        }
    }

    widgets::installLook(app);
    Watch watch;
    widgets::setDialogs(&watch);
    int status = 0;
    if (parser.isSet(firstShowOption)) {
        status = firstShow(watch);
    } else {
        const bool oneOfSeveral = parser.isSet(tableResultOption);
        const Outcome outcome = runTable(options, watch, oneOfSeveral);
        status = outcome.status;
        if (oneOfSeveral) {
            QFile result(parser.value(tableResultOption));
            if (result.open(QIODevice::WriteOnly | QIODevice::Truncate))
                result.write(QStringLiteral("%1 %2 %3").arg(outcome.met).arg(outcome.bars).arg(outcome.status).toUtf8());
        }
    }
    widgets::setDialogs(nullptr);
    return status;
}
