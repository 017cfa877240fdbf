#pragma once
// The exchange's own pieces, shared by its export, import and copy: the
// tables' file formats and how their values are written, read and bound.

#include <QCryptographicHash>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <vector>

namespace engine {
class Database;
enum class Backend;
}

namespace exchange::format {

enum class Type { Int, Year, Text, Flag, Time };

struct Column
{
    QString name;
    Type type;
    bool required = false;
    bool stored = true; // false: in the file only (a book's author by name)
};

struct Format
{
    QString table;
    QString key;           // empty: rows told apart by their values (loans)
    QList<Column> columns; // the key first where there is one
    QString select;        // the rows in key order, from the key after `?`

    // The place of the column `name`; -1 when the table has none.
    int at(QStringView name) const;
};

constexpr int kChunk = 20000;
constexpr int kBatch = 100; // rows per INSERT

// The exchanged tables, in the order an import needs them.
const QList<Format> &formats();
// Throws engine::Error for a table that is not exchanged.
const Format &formatOf(const QString &table);

// A value as the file writes it.
QString text(const QVariant &v, Type type);
// A field of the file as the registry stores it, or why it cannot be.
QVariant parse(const QString &field, const Column &column, QString &why);
// A value of `type` as a statement on `backend` binds it.
QVariant bound(const QVariant &v, Type type, engine::Backend backend);

// Rows of `sql` (ending in "... IN") for every key, a few hundred at a time.
QList<QVariantList> rowsFor(engine::Database &db, const QString &sql, const QList<qlonglong> &keys);
// The places of the columns the table stores (a book's author by name is the file's only).
QList<int> storedColumns(const Format &format);
QStringList namesOf(const Format &format, const QList<int> &columns);
// Every row of the table in key order, a chunk at a time.
void forEachChunk(engine::Database &db, const Format &format, const std::function<void(const QList<QVariantList> &)> &take);
// Rows of `names` in one statement.
void insertRows(engine::Database &db, const QString &table, const QStringList &names, const std::vector<QVariantList> &rows);

// Swallows what is written, keeping only its hash.
class HashDevice : public QIODevice
{
public:
    HashDevice();
    QByteArray result() const;

protected:
    qint64 readData(char *, qint64) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    QCryptographicHash m_hash;
};

} // namespace exchange::format
