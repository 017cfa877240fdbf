#pragma once
// A number with its noun in Latvian agreement: "1 grāmata", "21 grāmata",
// "11 grāmatas", "3 grāmatas" (the singular after a number ending in 1, but
// not in 11).

#include <QString>

namespace counted {

inline bool singular(qint64 n)
{
    return n % 10 == 1 && n % 100 != 11;
}

inline QString text(qint64 n, const QString &one, const QString &many)
{
    return QStringLiteral("%1 %2").arg(n).arg(singular(n) ? one : many);
}

} // namespace counted
