#pragma once
// Lookup fields: the text a lookup field shows for a row, found by key in its
// lookup dataset (whose lookup cache keeps it) or read with the rows by a
// subquery, and the texts read ahead for many rows at once.
#include <QString>
#include <QVariant>
#include <vector>

namespace engine {

class Dataset;
class Field;
struct RowSource;

// The text the lookup field `field` of `dataset` shows for `row`, cut to the
// field's size; null when there is none. Never throws: the lookup dataset
// reports its own errors.
QVariant lookupText(const Dataset &dataset, const Field &field, const QVariantList &row);

// Has each lookup dataset read ahead the texts the lookup fields of
// `dataset` will show for `rows`, once per key.
void prefetchLookupTexts(const Dataset &dataset, const std::vector<QVariantList> &rows);

// The subquery that reads a lookup with the rows of `from`: column
// `resultColumn` of the row of `there` whose column `keyColumn` equals the
// row's `localKeySql`.
QString lookupSubquery(const RowSource &there, int resultColumn, int keyColumn, const QString &from,
                       const QString &localKeySql);

} // namespace engine
