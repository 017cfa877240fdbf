/*
 * Gets a lookup text in one of two ways, told apart by the field's column: at 0 or above the value
 * already stands in the row, below 0 the row's local key is looked up in the lookup dataset.
 * Reading ahead concerns the second kind alone, and normalizes the keys just as the later single
 * lookup does.
 */
#include "engine/lookupfield.h"
#include "engine/dataset.h"
#include "engine/error.h"
#include "engine/field.h"

#include <QSet>

namespace engine {

QVariant lookupText(const Dataset &dataset, const Field &field, const QVariantList &row)
{
    Dataset *there = field.lookupDataset();
    QVariant value;
    if (field.column() >= 0) {
        const Field *result = there->findField(field.lookupResultFieldName());
        value = result ? result->normalize(row.value(field.column())) : QVariant();
    } else {
        // A key that is itself a lookup field gives null, so lookups do not chain.
        const Field *key = dataset.findField(field.keyFieldName());
        if (!key || key->isLookup())
            return {};
        const QVariant keyValue = key->normalize(row.value(key->column()));
        if (keyValue.isNull() || !there->isActive())
            return {};
        try {
            value = there->lookup(field.lookupKeyFieldName(), keyValue, field.lookupResultFieldName());
        } catch (const Error &) {
            return {}; // a text on screen cannot fail; the lookup dataset reports its own errors
        }
    }
    if (value.isNull())
        return {};
    QString text = value.toString();
    // A size of 0 means no limit. The cut steps over surrogate pairs whole: at size 2, an "a", an
    // emoji and a "b" take four UTF-16 units, and the cut moves to 1, then 3, keeping the emoji
    // intact.
    if (field.size() > 0 && characterCount(text) > field.size()) {
        qsizetype cut = 0;
        for (int n = 0; n < field.size(); ++n)
            cut += text[cut].isHighSurrogate() ? 2 : 1;
        text.truncate(cut);
    }
    return text;
}

void prefetchLookupTexts(const Dataset &dataset, const std::vector<QVariantList> &rows)
{
    if (rows.empty())
        return;
    for (const Field *f : dataset.fields()) {
        if (!f->isLookup() || f->column() >= 0)
            continue;
        const Field *localKey = dataset.findField(f->keyFieldName());
        if (!localKey || localKey->isLookup())
            continue;
        QVariantList keys;
        QSet<QString> seen;
        for (const QVariantList &row : rows) {
            const QVariant k = localKey->normalize(row.value(localKey->column()));
            if (!k.isNull() && !seen.contains(k.toString())) {
                seen.insert(k.toString());
                keys << k;
            }
        }
        f->lookupDataset()->prefetchLookup(f->lookupKeyFieldName(), f->lookupResultFieldName(), keys);
    }
}

QString lookupSubquery(const RowSource &there, int resultColumn, int keyColumn, const QString &from,
                       const QString &localKeySql)
{
    // LIMIT 1 keeps this a single value even where several rows share the key; no match gives
    // NULL.
    return QStringLiteral("(SELECT %1 FROM %2 WHERE %3 = %4.%5 LIMIT 1)")
        .arg(there.readSql(resultColumn), there.from, there.columnSql[keyColumn], from, localKeySql);
}

} // namespace engine
