#pragma once
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>

namespace engine {

enum class Backend { SQLite, PostgreSQL };

// The system's SQL dialect and how each back end is made to speak it.
//
// Texts written by the windows and the data module follow these rules:
//  - `a + b` joins two texts when either side is a text column or a quoted
//    text; a null part gives null (both back ends: `||`);
//  - an expression column without a name in the outermost select list is
//    named Expr1000 plus its zero-based position ("Expr1001" for the second);
//  - MAX of an empty table is null; LIKE uses `%` and `_`, is case-sensitive
//    and has no escape character;
//  - `:name` is a parameter, bound as a value, never spliced into the text;
//  - unquoted identifiers are compared without regard to case;
//  - a result column is named in lower case unless its name was written in
//    double quotes (as PostgreSQL folds names): `SELECT AUTORS_ID` gives
//    `autors_id` and `SELECT * FROM gramatas` gives `iruzvietas` on both back
//    ends, while `AS "Vārds"` and the Expr1000 names keep their case.
namespace dialect {

struct Translated
{
    QString sql;             // with positional `?` placeholders
    QStringList paramNames;  // one per placeholder, in order
    QStringList quotedNames; // every name written in double quotes, as written
    // Each `text column LIKE :param` standing alone: where its word LIKE is
    // in `sql` and which placeholder is its pattern.
    struct Like
    {
        qsizetype at;
        qsizetype param;
    };
    QList<Like> likes;
};

// Says whether a bare column name is a text column of the tables in use.
using TextColumnTest = std::function<bool(const QString &column)>;

// Translates a text of the system's dialect for one back end.
Translated translate(Backend backend, const QString &sql, const TextColumnTest &isTextColumn);

// `translated.sql` with `=` for each LIKE whose pattern `plain` says has no
// wildcard: the same rows (case-sensitive LIKE on a text column), but SQLite
// plans a LIKE for the pattern bound and plans it again for every new one.
QString withPlainLikes(const Translated &translated, const std::function<bool(qsizetype param)> &plain);

// Folds case the way foldSql() does in the database: ASCII and Latvian capitals.
QString foldText(const QString &text);

// An SQL expression that folds `expr` exactly as foldText() does, with
// bytewise ordering, built only from the database's built-in functions so
// an index on it stays usable by other tools.
QString foldSql(Backend backend, const QString &expr);

// The key that puts texts in Latvian alphabetical order, whatever their case:
// č after c, ģ after g, ķ after k, ļ after l, ņ after n, š after s, ž after z,
// a long vowel with its short one (so texts that only a long vowel tells
// apart have one key, though foldText() keeps them apart).
QString orderKeyText(const QString &text);
// The same key computed by the database from `expr`, from built-in functions only.
QString orderKeySql(Backend backend, const QString &expr);

// A cheap condition that `orderKeySql(expr) >= key` (or `>`) implies: the
// text's first character can lead to a key that reaches `key`'s first one.
// Put before the key's own test, it turns most texts away without folding
// them; empty where it would not help (PostgreSQL, whose walk reads the key
// from an index) or cannot be written. Its values are appended to `params`.
QString orderKeyReachesSql(Backend backend, const QString &expr, const QString &key, QVariantList &params);

// `expr` compared and ordered bytewise (code point order) on both back ends.
QString bytewise(Backend backend, const QString &expr);

// A column of an index that serves a dataset ordered by it (nulls first on both back ends).
QString orderIndexColumn(Backend backend, const QString &column);

// The least text, in code point order, after every text starting with `prefix`;
// null when there is none (the prefix is empty or only U+10FFFF).
QString prefixUpperBound(const QString &prefix);

// A timestamp column read as its stored text, `yyyy-MM-dd HH:mm:ss.zzz`: the
// drivers would read it as a local time, and one in the hour that the clocks
// skip in spring would be lost. Empty where it is stored as text (SQLite).
QString timestampAsText(Backend backend, const QString &expr);

// A date and time as the registry stores it on both back ends: 2026-12-31 14:05:00.000.
QString storedMoment(const QDateTime &at);
// A value as a statement binds it on `backend`: a date and time as stored
// text, a flag as 0 or 1 on SQLite.
QVariant bindable(Backend backend, const QVariant &value);
// What keeps others from changing the rows a SELECT reads until the
// transaction ends: a clause on a server; none for a local file, which a
// write transaction locks whole.
QString lockRowsClause(Backend backend);

// `?, ?, …`: n positional placeholders.
QString placeholders(qsizetype n);

// A name that both back ends accept unquoted (letters, digits, underscore).
bool isPlainIdentifier(const QString &name);

// --- the row writer's statements
// What follows an INSERT or an UPDATE to give back the row's hidden key
// (`keySql`: rowid, ctid) as it is after the write: a RETURNING clause on a
// server, where an update moves the row; none on a local file, whose rowid
// an update keeps and insertedHiddenKeySql() gives after an insert.
QString returningHiddenKey(Backend backend, const QString &keySql);
// The statement that gives the hidden key of the row a plain INSERT just added.
QString insertedHiddenKeySql(Backend backend);

// ---- what reading the rows that meet a condition costs on each back end
// How a back end reads the rows that meet a condition, as the row window
// weighs scanning the order against finding them through the condition's
// index and sorting them (measured with the folded-text indexes at 100,000
// and 1,000,000 rows).
struct ScanCosts
{
    // A row found through the condition's index and sorted, in rows scanned
    // in the order testing the condition: SQLite reads the key from the index
    // entry but tests a folded text slowly; PostgreSQL visits the table for
    // each row found.
    double sortedRow = 1.0;
    // Counting through the condition's index judges the plan up to this many
    // rows probes' worth (SQLite counts index entries about sixteen times
    // faster than it tests a folded text); 0: a probe judges first.
    int countedProbes = 0;
    // A probe that saw too few rows to judge is followed by a count however
    // far it may go; otherwise only as far as a probe would scan.
    bool countsFar = false;
    // The planner judges an equality from its statistics, and an index that
    // ends with the key gives the rows in order: better than a probe, which
    // cannot tell a frequent value from a rare one.
    bool plansEquality = false;
    // A probe scans only up to the last key of the first rows, the
    // conditions hidden from every index, and stops once it has found enough.
    bool probesUpToLastKey = false;
    // A row's place is found by building the position index on up to it,
    // not by counting the rows before it: an entry costs about its rows'
    // count, and another desk's change leaves every position index stale
    // anyway. (PostgreSQL counts faster than it steps entries one statement
    // each, and its position index outlives other tables' changes.)
    bool placesByIndex = false;
};
ScanCosts scanCosts(Backend backend);

// --- The pieces of the lending rules that each back end writes its own way

// The last millisecond of the day `days` (an SQL expression of whole days)
// after the day of `moment`: when a loan lent at `moment` for `days` is due.
QString endOfDayAfterSql(Backend backend, const QString &moment, const QString &days);
// The same moment in the program.
QDateTime endOfDayAfter(const QDateTime &moment, int days);
// A flag written into a statement: TRUE or FALSE, 1 or 0 on SQLite.
QString flagLiteral(Backend backend, bool value);
// Whether a table's rules are trigger functions that raise an exception (a
// server) rather than triggers of statements that abort (a local file).
bool rulesInTriggerFunctions(Backend backend);
// Whether columns already made take NOT NULL and CHECK by ALTER TABLE (not on SQLite).
bool altersColumnConstraints(Backend backend);
// Whether many new rows go in faster through a table of the connection's
// own and one INSERT … SELECT at the end: SQLite keeps the pages each
// statement changes, to undo it alone, and a statement a row copies the
// same index pages again and again.
bool stagesManyInserts(Backend backend);

// --- Result column names, and the schema's rules and steps

// A result column's name as the dialect names it (see above): a file's
// driver gives it as written, a server has folded it already.
QString resultColumnName(Backend backend, const QString &given, const Translated &translated);

// The schema's rules and steps: each stated once by the data module, written here per back end
// (SQLite's triggers run their own statements; PostgreSQL's run a PL/pgSQL function).

// Whether each column keeps to its declared type (a server); a file's
// columns hold whatever a tool writes, so its rules check times themselves.
bool typedColumns(Backend backend);
// Whether a trigger runs a function of its own (PL/pgSQL on a server)
// rather than the statements written in it (a file).
bool triggersRunFunctions(Backend backend);
// Whether the database composes stored texts itself (a server's normalize());
// a file has no such function and refuses a text written decomposed.
bool composesTexts(Backend backend);
// Whether the reader search needs the row key beside the folded texts in its
// indexes to list readers in key order: PostgreSQL's planner does; SQLite's
// indexes end with the row key already, and its scan stops at the rows shown.
bool searchIndexesNeedKey(Backend backend);

// An index column computed by `expr` (`column` when it is just that column):
// PostgreSQL wants an expression in parentheses of its own.
QString indexedExpression(Backend backend, const QString &expr, const QString &column);
// A query that returns a row when an index named by its one parameter exists.
QString indexExistsSql(Backend backend);
// The type of a key the database numbers itself.
QString generatedKeyType(Backend backend);
// The hidden row key SQLite keeps for a table without a key of its own, made
// a column on a server: its definition with a leading comma; empty on a file.
QString rowidColumn(Backend backend);
// Statements that start a schema upgrade's or creation's work on the
// connection: a server's notices for nobody ("does not exist, skipping") silenced.
QStringList quietSchemaNotices(Backend backend);
// A statement that waits for the lock named by its one number parameter and
// holds it to the transaction's end; empty on a file, which a write
// transaction locks whole.
QString transactionLockSql(Backend backend);

// trim(value, characters) and the character with the code `code`.
QString trimSql(Backend backend, const QString &value, const QString &characters);
QString charSql(Backend backend, int code);
// The year after this one by the database's clock, as a number.
QString nextYearSql(Backend backend);
// A year column compared as a number: a file's column may hold a text.
QString yearSql(Backend backend, const QString &column);
// Now, by the database's clock and zone, as a moment column stores it.
QString nowSql(Backend backend);
// A moment column compared in one form: a file's holds other tools' ISO forms too.
QString comparableMomentSql(Backend backend, const QString &column);
// An expression with one parameter, and the value to bind to it.
struct Bound
{
    QString sql;
    QVariant value;
};
// The moment `days` days before now, by the database's clock.
Bound daysBeforeNow(Backend backend, int days);

// `a` and `b` differ, a null differing from any value.
QString differsSql(Backend backend, const QString &a, const QString &b);
// `text` as an SQL string literal.
QString textLiteral(const QString &text);
// What stops the statement with `message`, the registry's rule in its own words.
QString raiseSql(Backend backend, const QString &message);
// One statement of a trigger's body, a space after it: the change is refused
// with `message` when `condition` holds.
QString refuseWhen(Backend backend, const QString &condition, const QString &message);
// A trigger named `name` that refuses `event` ("INSERT", "UPDATE OF x",
// "DELETE") on `table` with `message` when `condition` (of NEW and OLD, a
// subquery allowed) holds.
QStringList refusingTrigger(Backend backend, const QString &name, const QString &event, const QString &table,
                            const QString &condition, const QString &message);
// A trigger named `name` that runs `statements` (each ended by ';', of NEW
// and OLD) `timing` ("BEFORE", "AFTER") `event` on `table`, for each row
// where `condition` (a subquery allowed; empty: every row) holds.
// Sets the generator of `table`'s `key` past its largest stored value, after
// rows went in with their own keys (nothing for a key without a generator);
// empty where the next key is found anew.
QString generatedKeyResyncSql(Backend backend, const QString &table, const QString &key);
QStringList actingTrigger(Backend backend, const QString &name, const QString &timing, const QString &event,
                          const QString &table, const QString &condition, const QString &statements);

} // namespace dialect
} // namespace engine
