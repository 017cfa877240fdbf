#pragma once
#include "engine/dialect.h"

#include <QString>
#include <QVariant>
#include <functional>

namespace engine {

class Field;

struct FilterColumn
{
    QString sql;          // how the column is named in SQL
    const Field *field;   // converts the literals compared with it
};

struct CompiledFilter
{
    QString sql;          // a condition with `?` placeholders
    QVariantList params;  // the literals, converted to their fields' types
    bool equality = false; // one field compared by '=' alone
    // A cheap condition that the whole filter implies, to turn rows away
    // before the filter's own test; empty when there is none.
    QString prefilter;
    QVariantList prefilterParams;
};

// Parses a filter text (syntax: see Dataset) into a condition whose values are
// all bound parameters. Throws Error for a text that does not parse, an
// unknown field (from `resolve`), or a value that its field cannot hold.
CompiledFilter compileFilter(const QString &text, Backend backend,
                             const std::function<FilterColumn(const QString &name)> &resolve);

struct LocateOptions
{
    bool caseInsensitive = false;
    bool partialKey = false;
};

// The condition Locate puts on `column` (the field's column as SQL names it)
// for rows whose `field` matches `value`; its values are appended to
// `params`. `impossible`: no row can match (a value the field can never hold).
QString locateCondition(Backend backend, const QString &column, const Field &field, const QVariant &value,
                        LocateOptions options, QVariantList &params, bool &impossible);

// A text as a filter literal: quoted, an apostrophe in it doubled, so typed
// text can never add a condition.
QString filterLiteral(const QString &value);

} // namespace engine
