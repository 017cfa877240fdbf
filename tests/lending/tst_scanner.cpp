// A scanner at the desk at a real scanner's pace: 30 ms a character, 150 ms
// between scans, each key queued for the window as a device's key is, so
// scans that come while the desk is still lending wait their turn. A hundred
// books lent to readers by turns, then taken back in return mode: one loan
// per scan, to the right reader, each scan told in the status line at once.
#include "data/datumodulis.h"
#include "data/loans.h"
#include "lending/uzskaite.h"
#include "shell/startup.h"
#include "tests/support/program.h"
#include "tests/support/registry.h"
#include "tests/support/scanner.h"
#include "tests/support/widgetparts.h"
#include "widgets/dialogs.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kReaders = 10;
constexpr int kFirstBook = 101;
constexpr int kBooks = 100;

// One scan, or one key the librarian presses (F5 before a card comes with the card).
struct Step
{
    enum class Kind {
        Card,
        Book,
        ReturnMode
    } kind;
    QString code;
    int reader = 0;                  // a card: the reader it chooses (0: none such)
    std::function<QString()> told{}; // the status line after it, asked once the pass is over
};

// What the desk showed once a step's keys had been handled.
struct Seen
{
    QString status;
    QString readerLine;
    QString focus;
    bool readerChosen = false;
    bool returnMode = false;
    qint64 lagMs = 0; // from the scan's Enter to its handling done
};

QString title(int book)
{
    static const char *const words[] = {"Dzejoļi", "Stāsti", "Romāns", "Ābeles zied", "Pasakas", "Ceļojums"};
    return QStringLiteral("%1 %2").arg(QString::fromUtf8(words[book % 6])).arg(book);
}

QString readerName(int reader)
{
    static const char *const names[kReaders] = {"Kalniņš Andris", "Ozola Ilze",   "Bērziņa Līga", "Ērgle Māra",
                                                "Liepiņš Jānis",  "Šteins Ēriks", "Ūdre Ņina",    "Žagata Dace",
                                                "Čakste Kārlis",  "Ģēģere Aija"};
    return QString::fromUtf8(names[reader - 1]);
}

} // namespace

class TestScanner : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::TestBackend> m_backend;
    std::unique_ptr<widgets::ScriptedDialogs> m_dialogs;
    QList<Seen> m_seen;

    template <typename T>
    static T *part(const char *name) { return testsupport::part<T>(fUzskaite, name); }

    QString due(int book)
    {
        return loans::toDateTime(
                   m_backend->value(QStringLiteral("SELECT termins FROM uzskaite WHERE gramata_fk = %1").arg(book)))
            .toString(QStringLiteral("dd.MM.yyyy"));
    }

    // Readers come in turn and have `books` lent, in that order, with the
    // desk's refusals on the way: an unknown card and book, a book another
    // reader has, a book scanned twice. `lentTo` gets each book's reader.
    QList<Step> visits(const QList<int> &books, QMap<int, int> &lentTo)
    {
        QList<Step> lend;
        const auto lent = [this](int book, int reader) {
            return [=, this] {
                return QStringLiteral("Izsniegta: %1 «%2» — %3 līdz %4.")
                    .arg(book)
                    .arg(title(book), readerName(reader), due(book));
            };
        };
        int next = 0;
        for (int visit = 0; next < books.size(); ++visit) {
            const int reader = visit % kReaders + 1;
            if (visit == 11)
                lend.append({Step::Kind::Card, QStringLiteral("77"), 0,
                             [] { return QStringLiteral("Lasītājs ar kodu 77 nav reģistrā."); }});
            lend.append({Step::Kind::Card, QString::number(reader), reader});
            const int count = 3 + visit * 7 % 5;
            for (int i = 0; i < count && next < books.size(); ++i) {
                const int book = books[next++];
                lentTo[book] = reader;
                lend.append({Step::Kind::Book, QString::number(book), 0, lent(book, reader)});
                if (visit == 2 && i == 0)
                    lend.append({Step::Kind::Book, QStringLiteral("999"), 0,
                                 [] { return QStringLiteral("Grāmata ar kodu 999 nav reģistrā."); }});
                if (visit == 5 && i == 1) {
                    const int other = books[next - 1 - count]; // lent at the visit before
                    lend.append({Step::Kind::Book, QString::number(other), 0, [=, this] {
                                     return QStringLiteral("Grāmata «%1» (kods %2) jau ir izsniegta lasītājam %3 (kods "
                                                           "%4); jāatdod līdz %5.")
                                         .arg(title(other))
                                         .arg(other)
                                         .arg(readerName(lentTo[other]))
                                         .arg(lentTo[other])
                                         .arg(due(other));
                                 }});
                }
                if (visit == 8 && i == 2)
                    lend.append({Step::Kind::Book, QString::number(book), 0, [=, this] {
                                     return QStringLiteral("Grāmata «%1» (kods %2) jau ir izsniegta šim lasītājam; "
                                                           "jāatdod līdz %3.")
                                         .arg(title(book))
                                         .arg(book)
                                         .arg(due(book));
                                 }});
            }
        }
        return lend;
    }

    // Return mode, then `books` returned in that order, with an unknown book
    // and a book returned twice on the way.
    QList<Step> returns(const QList<int> &books, const QMap<int, int> &lentTo)
    {
        QList<Step> giveBack{{Step::Kind::ReturnMode, QString(), 0, {}}};
        for (int i = 0; i < books.size(); ++i) {
            const int book = books[i];
            giveBack.append({Step::Kind::Book, QString::number(book), 0, [=] {
                                 return QStringLiteral("Pieņemta: %1 «%2» no %3 — laikā.")
                                     .arg(book)
                                     .arg(title(book), readerName(lentTo[book]));
                             }});
            if (i == 10)
                giveBack.append({Step::Kind::Book, QStringLiteral("999"), 0,
                                 [] { return QStringLiteral("Grāmata ar kodu 999 nav reģistrā."); }});
            if (i == 50)
                giveBack.append({Step::Kind::Book, QString::number(book), 0, [=] {
                                     return QStringLiteral("Grāmata «%1» (kods %2) nav izsniegta: tā ir uz vietas.")
                                         .arg(title(book))
                                         .arg(book);
                                 }});
        }
        return giveBack;
    }

    // The steps typed by a scanner thread at the device's pace while the desk
    // runs its own event loop; what the desk shows is noted after each step.
    // From step `busyAt` another workstation holds the loans for a second:
    // the desk waits for it while the scans keep coming.
    void play(const QList<Step> &steps, int busyAt = -1)
    {
        m_seen.clear();
        const testsupport::Scanner scanner(fUzskaite->windowHandle());
        const QString registry = m_backend->checkConnection().connectionName();
        const bool postgres = m_backend->isPostgres();
        QString busyError;
        QEventLoop loop;
        QElapsedTimer took;
        took.start();
        std::thread device([&] {
            auto at = Clock::now() + 100ms;
            QSqlDatabase other = QSqlDatabase::cloneDatabase(registry, QStringLiteral("other desk"));
            std::optional<Clock::time_point> busyUntil;
            const auto sleepUntil = [&](Clock::time_point when) {
                if (busyUntil && *busyUntil <= when) {
                    std::this_thread::sleep_until(*busyUntil);
                    QSqlQuery(other).exec(QStringLiteral("COMMIT"));
                    busyUntil.reset();
                }
                std::this_thread::sleep_until(when);
            };
            const auto note = [&](Clock::time_point sent) {
                scanner.then([this, sent] {
                    QWidget *focus = QApplication::focusWidget();
                    m_seen.append({part<QLabel>("LblStatuss")->text(), part<QLabel>("LblLasitajs")->text(),
                                   focus ? focus->objectName() : QString(), fUzskaite->readerChosen(),
                                   fUzskaite->returnMode(),
                                   std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count()});
                });
            };
            for (int i = 0; i < steps.size(); ++i) {
                const Step &step = steps[i];
                if (i == busyAt) {
                    sleepUntil(at);
                    QSqlQuery q(other);
                    const bool held = other.open()
                                      && (postgres
                                              ? q.exec(QStringLiteral("BEGIN"))
                                                    && q.exec(QStringLiteral("LOCK TABLE uzskaite IN EXCLUSIVE MODE"))
                                              : q.exec(QStringLiteral("BEGIN IMMEDIATE")));
                    if (held)
                        busyUntil = Clock::now() + 1000ms;
                    else
                        busyError = other.lastError().text() + q.lastError().text();
                }
                if (step.kind == Step::Kind::ReturnMode) {
                    sleepUntil(at);
                    scanner.key(Qt::Key_F9);
                    note(at);
                    at += 150ms;
                    continue;
                }
                if (step.kind == Step::Kind::Card) {
                    // the card field first, then the card
                    sleepUntil(at);
                    scanner.key(Qt::Key_F5);
                    at += 150ms;
                }
                for (const QChar c : step.code) {
                    sleepUntil(at);
                    scanner.key(testsupport::Scanner::keyOf(c), QString(c));
                    at += 30ms;
                }
                sleepUntil(at);
                scanner.key(Qt::Key_Return, QStringLiteral("\r"));
                note(at);
                at += 150ms;
            }
            if (busyUntil)
                sleepUntil(*busyUntil);
            other.close();
            other = QSqlDatabase();
            QSqlDatabase::removeDatabase(QStringLiteral("other desk"));
            scanner.then([&loop] { loop.quit(); });
        });
        QTimer::singleShot(std::chrono::milliseconds(steps.size() * 2000), &loop, &QEventLoop::quit);
        loop.exec();
        device.join();
        QCoreApplication::sendPostedEvents(); // what the device sent after a timeout, while `loop` lives
        const auto late = std::count_if(m_seen.cbegin(), m_seen.cend(), [](const Seen &s) { return s.lagMs > 150; });
        const auto slowest = std::max_element(m_seen.cbegin(), m_seen.cend(),
                                              [](const Seen &a, const Seen &b) { return a.lagMs < b.lagMs; });
        qInfo("%lld steps in %lld ms; %lld handled after the next scan had begun, the slowest %lld ms after its Enter",
              qlonglong(steps.size()), qlonglong(took.elapsed()), qlonglong(late),
              qlonglong(slowest == m_seen.cend() ? 0 : slowest->lagMs));
        QVERIFY2(busyError.isEmpty(), qPrintable(busyError));
        QCOMPARE(m_seen.size(), steps.size());
        QVERIFY2(m_dialogs->errors.isEmpty(), qPrintable(m_dialogs->errors.join(u'\n')));
        checkSeen(steps);
    }

    // What the desk showed after each step is what the step should have told.
    void checkSeen(const QList<Step> &steps)
    {
        for (int i = 0; i < steps.size(); ++i) {
            const Step &step = steps[i];
            const Seen &seen = m_seen[i];
            const QString where = QStringLiteral("step %1 (%2): status «%3», reader «%4», focus %5")
                                      .arg(i)
                                      .arg(step.code.isEmpty() ? QStringLiteral("F9") : step.code, seen.status,
                                           seen.readerLine, seen.focus);
            if (step.told)
                QVERIFY2(seen.status == step.told(),
                         qPrintable(where + QStringLiteral(", expected «%1»").arg(step.told())));
            if (step.kind == Step::Kind::Card && step.reader > 0) {
                QVERIFY2(seen.readerChosen
                             && seen.readerLine.startsWith(
                                 QStringLiteral("%1 (kods %2): ").arg(readerName(step.reader)).arg(step.reader)),
                         qPrintable(where));
            }
            // the focus is where the next scan belongs: the books, or the card field after an unknown card
            const QString focus = step.kind == Step::Kind::Card && step.reader == 0 ? QStringLiteral("eKarte")
                                                                                    : QStringLiteral("DBGrid3");
            QVERIFY2(seen.focus == focus, qPrintable(where));
            QVERIFY2(seen.returnMode == (steps.first().kind == Step::Kind::ReturnMode), qPrintable(where));
        }
    }

    // Each book's open loans and loans in all, per reader, as stored.
    QMap<int, QPair<int, int>> loansByBook(const QString &where = QString())
    {
        QMap<int, QPair<int, int>> out;
        QSqlQuery q(m_backend->checkConnection());
        q.exec(
            QStringLiteral("SELECT gramata_fk, persona_fk, COUNT(*) FROM uzskaite %1 GROUP BY gramata_fk, persona_fk")
                .arg(where));
        while (q.next()) {
            const int book = q.value(0).toInt();
            out[book] = out.contains(book) ? qMakePair(-1, -1) : qMakePair(q.value(1).toInt(), q.value(2).toInt());
        }
        return out;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_backend = testsupport::startProgramRegistry();
        if (!m_backend)
            return;
        m_backend->exec(QStringLiteral("UPDATE iestatijumi SET aizdevumu_skaits = 50"));
        for (int r = 1; r <= kReaders; ++r) {
            const QStringList name = readerName(r).split(u' ');
            m_backend->exec(QStringLiteral("INSERT INTO personas VALUES (%1, '%2', '%3', 'Rīga', '%4')")
                                .arg(r)
                                .arg(name[0], name[1])
                                .arg(2000 + r));
        }
        for (int b = kFirstBook; b < kFirstBook + kBooks; ++b)
            m_backend->exec(
                QStringLiteral("INSERT INTO gramatas VALUES (%1, '%2', 2000, NULL, TRUE)").arg(b).arg(title(b)));
        QVERIFY(testsupport::startScripted(m_dialogs));
        QVERIFY(testsupport::showActive(fUzskaite));
    }

    void cleanupTestCase()
    {
        if (m_backend)
            stopProgram();
        m_dialogs.reset();
        m_backend.reset();
    }

    // Readers come by turns with a few books each; refusals in between (an
    // unknown code, a book out with another reader, a double scan, an unknown
    // card) are told and swallow nothing. Then F9 and every book comes back.
    void hundredLentAndReturned()
    {
        if (!m_backend)
            QSKIP("no registry");
        QCOMPARE(QApplication::focusWidget(), part<QWidget>("eKarte"));
        QRandomGenerator random(20240611);
        QList<int> books;
        for (int b = kFirstBook; b < kFirstBook + kBooks; ++b)
            books << b;
        std::shuffle(books.begin(), books.end(), random);

        QMap<int, int> lentTo; // book -> reader
        QList<Step> lend = visits(books, lentTo);
        // the other workstation's long write just before a reader comes
        int busyAt = 40;
        while (lend[busyAt + 2].kind != Step::Kind::Card)
            ++busyAt;
        play(lend, busyAt);
        if (QTest::currentTestFailed())
            return;
        // one loan per book, to the reader whose card came before it
        QMap<int, QPair<int, int>> expected;
        for (auto it = lentTo.cbegin(); it != lentTo.cend(); ++it)
            expected[it.key()] = qMakePair(it.value(), 1);
        QCOMPARE(loansByBook(QStringLiteral("WHERE nodosanas_dat IS NULL")), expected);
        QCOMPARE(loansByBook(), expected);
        QCOMPARE(m_backend->value(QStringLiteral("SELECT COUNT(*) FROM gramatas WHERE NOT irUzvietas")).toInt(), kBooks);

        // return mode: the book lent last first, then the rest in another order
        const int last = books.last();
        books.removeLast();
        std::shuffle(books.begin(), books.end(), random);
        books.prepend(last);
        const QList<Step> giveBack = returns(books, lentTo);
        play(giveBack);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(part<QLabel>("LblRezims")->text().startsWith(QStringLiteral("PIEŅEMŠANA")),
                 qPrintable(part<QLabel>("LblRezims")->text()));
        QCOMPARE(loansByBook(QStringLiteral("WHERE nodosanas_dat IS NULL")), (QMap<int, QPair<int, int>>()));
        QCOMPARE(loansByBook(), expected);
        QCOMPARE(m_backend->value(QStringLiteral("SELECT COUNT(*) FROM gramatas WHERE irUzvietas")).toInt(), kBooks);
    }
};

QTEST_MAIN(TestScanner)
#include "tst_scanner.moc"
