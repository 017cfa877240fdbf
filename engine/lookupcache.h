#pragma once
#include <QHash>
#include <QString>
#include <QVariant>

namespace engine {

class Database;
class Field;
struct RowSource;

// Texts looked up in one dataset's rows by key (an author's name for a book's
// author key), kept until that dataset's rows change. Each dataset owns the
// cache of its own rows; others read it through the dataset.
class LookupCache
{
public:
    explicit LookupCache(Database *db);

    void clear();
    // `result` of the row whose `key` equals `keyValue` (converted to the key's
    // type); null when none. Throws Error from the database.
    QVariant value(const RowSource &source, const Field &key, const Field &result, const QVariant &keyValue);
    // Reads ahead the values for many keys at once, a few hundred per statement.
    void prefetch(const RowSource &source, const Field &key, const Field &result, const QVariantList &keys);

private:
    QHash<QString, QVariant> &cacheFor(const Field &key, const Field &result);

    Database *m_db;
    QHash<QString, QHash<QString, QVariant>> m_cache; // "key|result" -> key text -> value
};

} // namespace engine
