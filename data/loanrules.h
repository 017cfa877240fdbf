#pragma once
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace engine {
class Database;
enum class Backend;
}

namespace schema {

// The step that makes the database keep the lending rules: a due date and a
// renewal count on every loan, the library's settings in the registry, one
// open loan per book, the limit per reader, a book's flag set by its loan and
// its return (a book out is never marked on the premises; one marked away by
// hand is not lent), and no delete of a reader or a book with an open loan. Refuses,
// listing them, loans that already break a rule. Throws engine::Error.
void addLoanRules(engine::Database &db);

// Loans and their books as the rules want them, on a local file: each
// statement is checked by a trigger, and writers take turns, so what a
// trigger counts nobody else changes meanwhile.
// A returned loan needs no reader: its reader may be removed for privacy.
QStringList sqliteLoanRules();
QStringList dropSqliteLoanRules();
// The same rules on a server; the first statement is the loans' function.
QStringList serverLoanRules();

// The step to version 10: the library's name and address among its settings
// (empty until set), and a renewal counted only when it moves the due date
// later, whichever tool writes it. Throws engine::Error.
void addLibraryAndRenewalRule(engine::Database &db);

// When a loan lent at `lent` (an SQL expression) is due: the end of the day
// the library's loan period after it, as loans::dueAfter() reckons it.
QString dueSql(engine::Backend backend, const QString &lent);

// A setting of the library and the values it may take, one table for the
// program's check and the registry's CHECK constraint.
struct SettingRange
{
    QString column;
    int low;
    int high;
    QString what; // the setting, as the refusal names it: "%1 jābūt no %2 līdz %3."
};
// Every ranged setting, in the order the settings are checked.
const QList<SettingRange> &settingRanges();
// `column`'s CHECK constraint as the registry writes it.
QString rangeCheck(const QString &column);

// May a reader take a book: the rules the desk, the import and the
// registry's triggers keep, in the order they are checked.
enum class LendRule { UnknownReader, UnknownBook, AlreadyLent, NotIn, Limit, HeldForOther };

// How one reader and one book stand when a loan would open.
struct LendState
{
    bool readerKnown = false;
    bool bookKnown = false;
    bool bookLent = false; // out on another loan
    bool bookIn = false;   // on the premises
    // the library's limit of open loans; none where the loan is open already
    std::optional<int> limit;
    bool heldForOther = false; // waits on the hold shelf for another reader
};
// The first rule `state` breaks, if any; `readerOpen` counts the reader's
// open loans and is asked only when the limit is reached in the order.
std::optional<LendRule> brokenRule(const LendState &state, const std::function<int()> &readerOpen);
// What the registry itself says when a statement breaks `rule`.
QString registryRefusal(LendRule rule);
// The rule whose refusal the registry gave in `message`; none for another.
std::optional<LendRule> ruleOfRefusal(const QString &message);

// A rule broken by an imported loan: the file's column and the reason.
struct ImportRefusal
{
    QString field;
    QString reason;
};
ImportRefusal importRefusal(LendRule rule, qlonglong reader, qlonglong book, int readerOpen);

} // namespace schema
