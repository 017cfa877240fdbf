/*
 * Remembers which result value belongs to a key value, separately for each pair of key and result
 * fields, until it is cleared. A single lookup queries on a miss, while prefetching fills the same
 * map in batches so that later lookups need no query. The source is not part of the cache key, so
 * entries hold only while a pair is read from the same source.
 */
#include "engine/lookupcache.h"
#include "engine/database.h"
#include "engine/dialect.h"
#include "engine/field.h"
#include "engine/rowwindow.h"

namespace engine {

namespace {

// Limits the placeholders in one statement: 1000 missing keys are read as 400, 400 and 200.
constexpr int kLookupBatch = 400;

} // namespace

LookupCache::LookupCache(Database *db)
    : m_db(db)
{
}

void LookupCache::clear()
{
    m_cache.clear();
}

QHash<QString, QVariant> &LookupCache::cacheFor(const Field &key, const Field &result)
{
    return m_cache[key.name() + u'|' + result.name()];
}

QVariant LookupCache::value(const RowSource &source, const Field &key, const Field &result, const QVariant &keyValue)
{
    auto &cache = cacheFor(key, result);
    const QString cacheKey = keyValue.toString();
    const auto it = cache.constFind(cacheKey);
    if (it != cache.cend())
        return *it;
    const QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ? LIMIT 1")
                            .arg(source.readSql(result.column()), source.from, source.columnSql[key.column()]);
    const ResultSet r = m_db->select(sql, source.fromParams + QVariantList{keyValue});
    // A key without a row is stored as an invalid value, so it is not queried again.
    const QVariant value = r.rows.isEmpty() ? QVariant() : result.normalize(r.rows.first().value(0));
    cache.insert(cacheKey, value);
    return value;
}

void LookupCache::prefetch(const RowSource &source, const Field &key, const Field &result, const QVariantList &keys)
{
    auto &cache = cacheFor(key, result);
    QVariantList missing;
    for (const QVariant &k : keys)
        if (!cache.contains(k.toString()))
            missing << k;
    for (qsizetype done = 0; done < missing.size(); done += kLookupBatch) {
        const QVariantList part = missing.mid(done, kLookupBatch);
        const QString sql = QStringLiteral("SELECT %1, %2 FROM %3 WHERE %1 IN (%4)")
                                .arg(source.columnSql[key.column()], source.readSql(result.column()), source.from,
                                     dialect::placeholders(part.size()));
        const ResultSet r = m_db->select(sql, source.fromParams + part);
        // Marks the whole batch as having no result first; the rows found then replace those
        // marks.
        for (const QVariant &k : part)
            cache.insert(k.toString(), QVariant());
        for (const QVariantList &row : r.rows) {
            const QString text = key.normalize(row.value(0)).toString();
            // When several rows share a key, the first result that is not null stays.
            if (cache.value(text).isNull())
                cache.insert(text, result.normalize(row.value(1)));
        }
    }
}

} // namespace engine
