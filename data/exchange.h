#pragma once
// Authors, books, readers and loans to and from CSV files (csv.h), one file
// per table with a header row of the table's column names. Dates and times
// are written "yyyy-MM-dd HH:mm:ss", flags 1 and 0. Books carry their
// author's surname and first name as well, so an import can match authors
// by name where the key is missing. A text a spreadsheet would take for a
// formula goes out behind an apostrophe (csv::shield) and comes in without it.

#include "data/csv.h"

#include <QIODevice>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <vector>

namespace engine {
class Database;
}

namespace exchange {

// The tables that are exchanged, in the order an import needs them.
QStringList tables();
// The columns of `table`'s file, in order. Throws engine::Error for an unknown table.
QStringList columns(const QString &table);

// Writes every row of `table` to `out`, in key order; returns the number of
// rows. `progress` hears the rows written so far. Throws engine::Error.
qint64 exportTable(engine::Database &db, const QString &table, QIODevice &out,
                   const std::function<void(qint64)> &progress = {});

// A row of the file that cannot be stored, and why.
struct Refusal
{
    int line = 0;
    QString field;
    QString reason;
};

// What an import would do; nothing is stored until store().
struct Plan
{
    enum class Kind { New, Changed, Unchanged };
    struct Row
    {
        Kind kind = Kind::New;
        QVariantList values; // in columns() order; the key null for a new row without one
        int line = 0;
    };
    QString table;
    csv::Encoding encoding = csv::Encoding::Utf8; // as the file was read
    QChar separator = u';';
    QStringList ignored; // the file's columns the table does not have
    int added = 0;
    int changed = 0;
    int unchanged = 0;
    QList<Refusal> refused;
    std::vector<Row> rows;

    // "12 jauni, 3 mainīti, 40 nemainīti, 1 atteikts", how the file was read
    // (notes()) and each refusal, in Latvian.
    QString summary(int refusalsShown = 50) const;
    // The encoding read, the separator when it is ",", the columns ignored;
    // a line each.
    QString notes() const;
};

// Reads the file (in `encoding`, or the one csv::examine finds) and compares
// it with the registry. Throws engine::Error for a file that is not such a
// table (its header), or a database failure.
Plan analyse(engine::Database &db, const QString &table, QIODevice &in, csv::Encoding encoding = csv::Encoding::Auto);
// Stores the plan's new and changed rows in one transaction. Refuses, storing
// nothing, a plan with refused rows; throws engine::Error then, and when the
// registry refuses a row (it was changed meanwhile).
void store(engine::Database &db, const Plan &plan);

// One table's row count and checksum (of its file as exportTable writes it).
struct TableCheck
{
    QString table;
    qint64 rows = 0;
    QByteArray checksum;
    bool operator==(const TableCheck &) const = default;
};
// Each exchanged table's count and checksum. Throws engine::Error.
QList<TableCheck> checks(engine::Database &db);

// Copies every row of `from` into `to`, whose registry must have no rows
// (its tables are made when it has none), in one transaction: the library's
// settings, the codes given and the bin first, so that `to` judges the rows
// by the library's own rules, and the books' dates last. Then compares both
// with checks(), and their settings, codes given, bins and books' dates;
// returns the checks. Throws engine::Error:
// before anything is copied, listing every row `to` would refuse (Refused;
// `to` untouched); before the end of the copy `to` keeps nothing of it; a
// copy that does not check out stays for a look. `progress` hears what is
// being done.
QList<TableCheck> copyRegistry(engine::Database &from, engine::Database &to,
                               const std::function<void(const QString &)> &progress = {});

} // namespace exchange
