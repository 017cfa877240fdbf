// Drives the real program on a generated registry and sets each figure
// beside the minimum SQL that the same work needs on a connection of its own.

#include "bench/alias.h"
#include "data/datumodulis.h"
#include "data/schema.h"
#include "engine/database.h"
#include "engine/engine.h"
#include "shell/fstart.h"
#include "shell/startup.h"
#include "shell/windows.h"
#include "widgets/dbgrid.h"
#include "widgets/dialogs.h"
#include "widgets/look.h"
#include "widgets/showwindow.h"

#include <QApplication>
#include <QComboBox>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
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

struct Figure
{
    enum class Judge { None, RatioToRaw, Median, P95 };
    Figure(const QString &name, Judge judge, double bar, const QString &unit = QStringLiteral("ms"))
        : name(name), judge(judge), bar(bar), unit(unit)
    {
    }
    QString name;
    Samples app;
    std::optional<double> raw;
    Judge judge = Judge::None;
    double bar = 0;
    QString unit;
    QString failure;

    double judged() const
    {
        switch (judge) {
        case Judge::RatioToRaw: return app.median() / *raw;
        case Judge::P95: return app.p95();
        default: return app.median();
        }
    }
    bool met() const { return failure.isEmpty() && judged() <= bar; }
    QString barText() const
    {
        switch (judge) {
        case Judge::None: return QStringLiteral("-");
        case Judge::RatioToRaw: return QStringLiteral("<= %1x raw").arg(bar);
        case Judge::P95: return QStringLiteral("p95 <= %1 %2").arg(bar).arg(unit);
        case Judge::Median: return QStringLiteral("<= %1 %2").arg(bar).arg(unit);
        }
        return {};
    }
};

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
    int reps = 15;
    int startReps = 5;
    int scrollSteps = 200;
};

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
        registries.useFull();
        startOnce(watch);
        measure(QStringLiteral("books: to last row"), Figure::Judge::Median, 16, [this](Figure &f) { moveInBooks(f, true); });
        measure(QStringLiteral("books: to middle row"), Figure::Judge::Median, 16, [this](Figure &f) { moveInBooks(f, false); });
        measure(QStringLiteral("reader search keystroke"), Figure::Judge::P95, 16, [this](Figure &f) { readerSearch(f); });
        measure(QStringLiteral("books: append to key"), Figure::Judge::Median, 1, [this](Figure &f) { appendBook(f); });
        // the raw query paints nothing: the search is judged up to the filled
        // list, and shown with its repaint beside it
        measure(QStringLiteral("book search"), Figure::Judge::RatioToRaw, 3, [this](Figure &f) { bookSearch(f, false); });
        measure(QStringLiteral("book search, repainted (info)"), Figure::Judge::None, 0,
                [this](Figure &f) { bookSearch(f, true); });
        measure(QStringLiteral("grid scroll step (info)"), Figure::Judge::None, 0, [this](Figure &f) { scrollEverything(f); });
        Figure memory(QStringLiteral("peak memory (VmHWM)"), Figure::Judge::Median, 150, QStringLiteral("MB"));
        memory.app.add(double(peakMemoryKb()) / 1024.0);
        figures.push_back(memory);
        stopAll();
    }

private:
    void measure(const QString &name, Figure::Judge judge, double bar, const std::function<void(Figure &)> &work)
    {
        tracePhase = name;
        if (!o.only.isEmpty() && !name.contains(o.only))
            return;
        Figure f(name, judge, bar);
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
        Figure startup(QStringLiteral("start-up to menu shown"), Figure::Judge::RatioToRaw, 1.5);
        Figure show(QStringLiteral("books window shown"), Figure::Judge::Median, 30);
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
                QElapsedTimer t;
                t.start();
                fGramatas->show();
                settle(fGramatas);
                show.app.add(msSince(t));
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

    void moveInBooks(Figure &f, bool toLast)
    {
        engine::Table *books = DM->tGramatas;
        widgets::showWindow(fGramatas);
        settle(fGramatas);
        const int count = books->recordCount();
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
                rawMove.add(raw.time(bookColumns() + QStringLiteral("ORDER BY g.autors_fk%1, g.gramata_id LIMIT 50 OFFSET %2")
                                                         .arg(raw.nullsFirst()).arg(std::max(0, count / 2 - 25))));
        }
        if (books->recNo() != (toLast ? count - 1 : count / 2))
            throw std::runtime_error("the books table is not on the row asked for");
        f.raw = rawMove.median();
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

void print(const std::vector<Figure> &figures, bool judge)
{
    const auto row = [](const QStringList &cells) {
        static const int widths[] = {-26, 10, 10, 10, 8, 16, 4};
        QString line;
        for (int i = 0; i < cells.size(); ++i)
            line += QStringLiteral("%1 ").arg(cells[i], widths[i]);
        out << line.trimmed() << '\n';
    };
    row({QStringLiteral("figure"), QStringLiteral("median"), QStringLiteral("p95"), QStringLiteral("raw"),
         QStringLiteral("ratio"), QStringLiteral("bar"), QStringLiteral("met")});
    int bars = 0, met = 0;
    for (const Figure &f : figures) {
        const bool hasRaw = f.raw.has_value();
        const QString unit = f.unit == u"ms" ? QString() : u' ' + f.unit;
        if (f.judge != Figure::Judge::None) {
            ++bars;
            met += f.met() ? 1 : 0;
        }
        QString verdict = f.judge == Figure::Judge::None || !judge ? QStringLiteral("-") : f.met() ? QStringLiteral("yes") : QStringLiteral("NO");
        if (!f.failure.isEmpty())
            verdict = QStringLiteral("FAILED");
        row({f.name, number(f.app.median()) + unit, f.unit == u"ms" ? number(f.app.p95()) : QStringLiteral("-"),
             hasRaw ? number(*f.raw) : QStringLiteral("-"), hasRaw ? number(f.app.median() / *f.raw) + u'x' : QStringLiteral("-"),
             f.barText(), verdict});
        if (!f.failure.isEmpty())
            out << "    failed: " << f.failure << '\n';
    }
    if (judge)
        out << met << " of " << bars << " bars met\n";
    else
        out << "(small run: bars not judged)\n";
}

} // namespace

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
    parser.addOptions({
        {QStringLiteral("database"), QStringLiteral("Use this SQLite file instead of the configured alias."), QStringLiteral("file")},
        {QStringLiteral("small"), QStringLiteral("Few repetitions, bars not judged: exit 0 when every operation ran.")},
        {QStringLiteral("trace"), QStringLiteral("Print SQLite statements slower than ms to stderr."), QStringLiteral("ms")},
        {QStringLiteral("only"), QStringLiteral("Run just the figures whose name holds this text."), QStringLiteral("text")},
        {QStringLiteral("reps"), QStringLiteral("Repetitions of each timed figure."), QStringLiteral("n"), QStringLiteral("15")},
    });
    parser.process(app);
    Options options;
    options.small = parser.isSet(QStringLiteral("small"));
    options.reps = std::max(1, parser.value(QStringLiteral("reps")).toInt());
    options.only = parser.value(QStringLiteral("only"));
    if (options.small) {
        options.reps = 3;
        options.startReps = 1;
    }
    QTemporaryDir configDir;
    if (parser.isSet(QStringLiteral("database")))
        bench::pointAliasAtSqlite(configDir, parser.value(QStringLiteral("database")));
    if (parser.isSet(QStringLiteral("trace"))) {
        traceThresholdMs = parser.value(QStringLiteral("trace")).toDouble();
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(traceConnection));
    }

    widgets::installLook(app);
    Watch watch;
    widgets::setDialogs(&watch);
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
    } catch (const std::exception &e) {
        out << "Error: " << e.what() << '\n';
        widgets::setDialogs(nullptr);
        return 1;
    }
    widgets::setDialogs(nullptr);
    print(figures, !options.small);
    const bool ran = std::all_of(figures.begin(), figures.end(), [](const Figure &f) { return f.failure.isEmpty(); });
    if (!ran)
        return 1;
    if (options.small)
        return 0;
    return std::all_of(figures.begin(), figures.end(), [](const Figure &f) { return f.judge == Figure::Judge::None || f.met(); }) ? 0 : 3;
}
