/*
 * Puts the same loan to the desk's check, to the registry's triggers and to the import's analysis,
 * and expects the same rule from all three. Two more cases hold the registry against the program
 * in the same way, for due dates and for the allowed ranges of the settings. The fixture in init()
 * supplies a reader and a book for each rule tested, with the limit at one loan. The order matters
 * in the agreement case: the registry's trial loan is left uncommitted, so the import is judged on
 * the state the desk saw.
 */
#include "data/exchange.h"
#include "data/loanrules.h"
#include "data/loans.h"
#include "engine/engine.h"
#include "tests/support/registry.h"

#include <QBuffer>
#include <QTest>

#include <memory>

using namespace engine;
using schema::LendRule;

namespace {
// A rule as the table of cases writes it: -1 for none.
int number(std::optional<LendRule> rule)
{
    // Turns an optional rule into a plain number, so that QCOMPARE can check it against the int
    // column and print both sides on failure.
    return rule ? int(*rule) : -1;
}
// Must match what number() returns for no rule.
constexpr int kNone = -1;
} // namespace

// Each lending rule is written for the desk, the import and the registry's
// own triggers: on both back ends the three must agree on every case.
class TestLoanRules : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::TestBackend> m_backend;
    std::unique_ptr<Database> m_db;

    // The registry's own answer to a statement that opens the loan.
    std::optional<LendRule> registrySays(qlonglong reader, qlonglong book)
    {
        // Left without a commit on both paths. If the loan stayed, the book would be out and the
        // import check that follows would refuse a case that should pass.
        Transaction transaction(*m_db);
        try {
            m_db->execute(QStringLiteral("INSERT INTO uzskaite (persona_fk, gramata_fk, izdosanas_dat, pagarinats) "
                                         "VALUES (?, ?, '2026-05-04 10:00:00.000', 0)"),
                          {reader, book});
        } catch (const Error &e) {
            const auto rule = schema::ruleOfRefusal(e.message());
            // An error that is no lending rule returns an empty value, as success does, so the
            // warning is what tells the two apart in the output.
            if (!rule)
                qWarning() << "not a lending rule:" << e.message();
            return rule;
        }
        return std::nullopt; // not committed
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_backend = testsupport::startRegistry();
        if (!m_backend)
            return;
        m_db = testsupport::TestBackend::open(QStringLiteral("dbLoanRules"));
    }

    void init()
    {
        if (!m_db)
            QSKIP("no database");
        m_db->executeScript(testsupport::emptyingStatements());
        // Book 3 goes in as present because the loan further down would otherwise break the NotIn
        // rule. With the limit at 1, that loan also puts reader 2 at the limit.
        m_db->executeScript({
            QStringLiteral("INSERT INTO personas VALUES (1, 'Kalniņš', 'Andris', NULL, NULL), (2, 'Ozola', 'Ilze', NULL, NULL)"),
            // book 3 is out with reader 2, book 4 away by hand
            QStringLiteral("INSERT INTO gramatas VALUES (1, 'Dzejoļi', 1990, NULL, TRUE), (2, 'Stāsti', 2001, NULL, TRUE), "
                           "(3, 'Romāns', 1975, NULL, TRUE), (4, 'Atlants', 1999, NULL, FALSE)"),
            QStringLiteral("UPDATE iestatijumi SET aizdevuma_dienas = 30, aizdevumu_skaits = 1"),
            QStringLiteral("INSERT INTO uzskaite (persona_fk, gramata_fk, izdosanas_dat, pagarinats) "
                           "VALUES (2, 3, '2026-05-01 09:00:00.000', 0)"),
            // book 2 waits on the hold shelf for reader 2
            QStringLiteral("INSERT INTO rezervacijas (persona_fk, gramata_fk, stavoklis, plaukta_gramata_fk, plaukta_lidz) "
                           "VALUES (2, 2, 'plaukta', 2, '2026-05-10 23:59:59.999')"),
        });
    }

    void theDeskTheImportAndTheRegistryAgree_data()
    {
        QTest::addColumn<qlonglong>("reader");
        QTest::addColumn<qlonglong>("book");
        QTest::addColumn<int>("rule");
        QTest::newRow("nothing in the way") << 1LL << 1LL << kNone;
        QTest::newRow("unknown reader") << 99LL << 1LL << int(LendRule::UnknownReader);
        // Both are unknown, and the reader is reported: the rows with two broken rules fix which
        // one comes first.
        QTest::newRow("unknown reader and book") << 99LL << 999LL << int(LendRule::UnknownReader);
        QTest::newRow("unknown book") << 1LL << 999LL << int(LendRule::UnknownBook);
        QTest::newRow("lent to another") << 1LL << 3LL << int(LendRule::AlreadyLent);
        // Reader 2 is at the limit too, but the book being out takes precedence.
        QTest::newRow("lent to this reader, at the limit") << 2LL << 3LL << int(LendRule::AlreadyLent);
        QTest::newRow("away by hand") << 1LL << 4LL << int(LendRule::NotIn);
        QTest::newRow("at the limit") << 2LL << 1LL << int(LendRule::Limit);
        QTest::newRow("held for another") << 1LL << 2LL << int(LendRule::HeldForOther);
        // The hold is reader 2's own, so it does not stand in the way, but it does not lift the
        // limit either.
        QTest::newRow("held for this reader, at the limit") << 2LL << 2LL << int(LendRule::Limit);
    }

    void theDeskTheImportAndTheRegistryAgree()
    {
        QFETCH(qlonglong, reader);
        QFETCH(qlonglong, book);
        QFETCH(int, rule);
        QCOMPARE(number(loans::brokenLendRule(*m_db, reader, book)), rule);
        QCOMPARE(number(registrySays(reader, book)), rule);

        QBuffer file;
        // The data is set before the buffer is opened, since QBuffer ignores setData() on an open
        // device. The empty termins and nodosanas_dat make the row an open loan without a due
        // date.
        file.setData(QStringLiteral("persona_fk;gramata_fk;izdosanas_dat;termins;nodosanas_dat;pagarinats\r\n"
                                    "%1;%2;2026-05-04 10:00:00;;;0\r\n")
                         .arg(reader)
                         .arg(book)
                         .toUtf8());
        file.open(QIODevice::ReadOnly);
        const exchange::Plan plan = exchange::analyse(*m_db, QStringLiteral("uzskaite"), file);
        // Has to return here: -1 is no LendRule, so it must not reach the cast below.
        if (rule == kNone) {
            QVERIFY2(plan.refused.isEmpty(), qPrintable(plan.summary()));
            return;
        }
        QCOMPARE(plan.refused.size(), 1);
        // The refusal text is built with the reader's number of open loans: 1 for reader 2, and 0
        // for reader 1 and the unknown 99.
        const int open = m_db->scalar(QStringLiteral("SELECT COUNT(*) FROM uzskaite WHERE persona_fk = ? "
                                                     "AND nodosanas_dat IS NULL"),
                                      {reader})
                             .toInt();
        const schema::ImportRefusal expected = schema::importRefusal(LendRule(rule), reader, book, open);
        QCOMPARE(plan.refused.first().field, expected.field);
        QCOMPARE(plan.refused.first().reason, expected.reason);
    }

    // The registry fills in the due date a loan comes without: the same day
    // and moment the program reckons, across month, year and clock changes.
    void theRegistryDueDateIsTheProgramsOne()
    {
        // Moments at the edges of the calendar: one day after 28 February 2028 is the 29th, as
        // 2028 is a leap year, and one day after 31 December 2026 falls in the next year. The
        // milliseconds show whether the time of day survives.
        const QList<QDateTime> lent = {
            QDateTime(QDate(2026, 5, 4), QTime(10, 0)),       QDateTime(QDate(2026, 1, 31), QTime(0, 0)),
            QDateTime(QDate(2028, 2, 28), QTime(23, 59, 59, 999)), QDateTime(QDate(2026, 12, 31), QTime(12, 30, 5, 250)),
            QDateTime(QDate(2026, 3, 29), QTime(2, 30)), // the hour the clocks skip in spring
        };
        const QString asText = dialect::timestampAsText(m_db->backend(), QStringLiteral("termins"));
        for (const int days : {1, 30, 3650}) {
            m_db->execute(QStringLiteral("UPDATE iestatijumi SET aizdevuma_dienas = ?, aizdevumu_skaits = 999"), {days});
            for (const QDateTime &at : lent) {
                m_db->execute(QStringLiteral("INSERT INTO uzskaite (persona_fk, gramata_fk, izdosanas_dat, pagarinats) "
                                             "VALUES (1, 1, ?, 0)"),
                              {dialect::storedMoment(at)});
                // Where the dialect offers an expression that renders the timestamp as text, it is
                // used; otherwise the column is read as it is. Either way the comparison is of
                // strings in the stored form.
                const QVariant due = m_db->scalar(QStringLiteral("SELECT %1 FROM uzskaite WHERE gramata_fk = 1")
                                                      .arg(asText.isEmpty() ? QStringLiteral("termins") : asText));
                QCOMPARE(due.toString(), dialect::storedMoment(loans::dueAfter(at, days)));
                // Book 1 is lent anew for each moment, and an open loan left behind would get the
                // next insert refused.
                m_db->execute(QStringLiteral("DELETE FROM uzskaite WHERE gramata_fk = 1"));
            }
        }
    }

    // The program's ranges of the settings are the registry's CHECKs: each
    // bound is taken by both, one past it refused by both.
    void theSettingsRangesAreTheRegistrys()
    {
        const loans::Settings kept = loans::settings(*m_db);
        for (const schema::SettingRange &r : schema::settingRanges()) {
            // Both bounds and their outer neighbours: a range of 1 to 10 would try 0, 1, 10 and
            // 11.
            for (const int value : {r.low - 1, r.low, r.high, r.high + 1}) {
                const bool within = value >= r.low && value <= r.high;
                bool stored = true;
                try {
                    // Not committed, so an accepted value is undone and the settings read next are
                    // those from before the trial.
                    Transaction transaction(*m_db);
                    m_db->execute(QStringLiteral("UPDATE iestatijumi SET %1 = ?").arg(r.column), {value});
                } catch (const Error &) {
                    stored = false;
                }
                QVERIFY2(stored == within, qPrintable(QStringLiteral("%1 = %2").arg(r.column).arg(value)));

                const loans::Settings s = loans::settings(*m_db);
                // Holds the program's refusal message, or stays empty when the value was saved.
                const QString said = [&] {
                    try {
                        saveWith(s, r.column, value);
                        return QString();
                    } catch (const Error &e) {
                        return e.message();
                    }
                }();
                QCOMPARE(said.isEmpty(), within);
                if (!within)
                    QCOMPARE(said, QStringLiteral("%1 jābūt no %2 līdz %3.").arg(r.what).arg(r.low).arg(r.high));
            }
        }
        // The accepted values were really saved through the program, so the settings read at the
        // start are put back.
        loans::saveSettings(*m_db, kept);
    }

private:
    // Under plain private and not among the slots, so Qt Test does not run it as a case. The
    // settings come by value, which leaves the caller's copy unchanged.
    void saveWith(loans::Settings s, const QString &column, int value)
    {
        // the settings by the registry's column names
        const QHash<QString, int loans::Settings::*> fields = {
            {QStringLiteral("aizdevuma_dienas"), &loans::Settings::loanDays},
            {QStringLiteral("pagarinajuma_dienas"), &loans::Settings::renewalDays},
            {QStringLiteral("pagarinajumu_skaits"), &loans::Settings::maxRenewals},
            {QStringLiteral("aizdevumu_skaits"), &loans::Settings::maxLoans},
            {QStringLiteral("atkritnes_dienas"), &loans::Settings::binDays},
            {QStringLiteral("rezervaciju_skaits"), &loans::Settings::maxReservations},
            {QStringLiteral("rezervacijas_dienas"), &loans::Settings::holdDays},
            {QStringLiteral("vestures_menesi"), &loans::Settings::historyMonths},
        };
        // On a column missing from the table this returns from the helper before the next line
        // would use a null member pointer. A new setting range therefore needs an entry above.
        QVERIFY2(fields.contains(column), qPrintable(column));
        s.*fields.value(column) = value;
        loans::saveSettings(*m_db, s);
    }
};

QTEST_GUILESS_MAIN(TestLoanRules)
#include "tst_loanrules.moc"
