#include "engine/dialect.h"

// The pieces of the lending rules that each back end writes its own way.

namespace engine::dialect {

namespace {
// A loan is due at the end of its last day, to the millisecond the registry keeps.
const QTime kEndOfDay(23, 59, 59, 999);
} // namespace

QString endOfDayAfterSql(Backend backend, const QString &moment, const QString &days)
{
    if (backend == Backend::PostgreSQL)
        return QStringLiteral("date_trunc('day', %1) + (%2 + 1) * interval '1 day' - interval '1 millisecond'")
            .arg(moment, days);
    return QStringLiteral("strftime('%Y-%m-%d %1', %2, '+' || %3 || ' days')")
        .arg(kEndOfDay.toString(QStringLiteral("HH:mm:ss.zzz")), moment, days);
}

QDateTime endOfDayAfter(const QDateTime &moment, int days)
{
    return QDateTime(moment.date().addDays(days), kEndOfDay);
}

QString flagLiteral(Backend backend, bool value)
{
    if (backend == Backend::SQLite)
        return value ? QStringLiteral("1") : QStringLiteral("0");
    return value ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
}

bool rulesInTriggerFunctions(Backend backend)
{
    return backend == Backend::PostgreSQL;
}

bool altersColumnConstraints(Backend backend)
{
    return backend == Backend::PostgreSQL;
}

bool stagesManyInserts(Backend backend)
{
    return backend == Backend::SQLite;
}

} // namespace engine::dialect
