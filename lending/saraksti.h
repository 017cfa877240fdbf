#pragma once
// What the overdue list and the history windows share: how a person, an
// author and a date are written in their lists and letters.

#include <QDateTime>
#include <QString>
#include <QVariant>

namespace saraksti {

// "Uzvārds Vārds", without the spaces a fixed-width column left.
inline QString personName(const QVariant &surname, const QVariant &name)
{
    return (surname.toString().trimmed() + u' ' + name.toString().trimmed()).trimmed();
}

inline QString dayText(const QDateTime &at)
{
    return at.isValid() ? at.toString(QStringLiteral("dd.MM.yyyy")) : QString();
}

inline QString timeText(const QDateTime &at)
{
    return at.isValid() ? at.toString(QStringLiteral("dd.MM.yyyy HH:mm")) : QString();
}

// Said of a reader or a book deleted since the loan.
inline QString goneText()
{
    return QStringLiteral("(reģistrā vairs nav)");
}

} // namespace saraksti
