#pragma once
// What the overdue list and the history windows share: how a person, an
// author and a date are written in their lists and letters.

#include "data/person.h"
#include "engine/field.h"
#include <QDateTime>
#include <QString>
#include <QVariant>

namespace saraksti {

inline QString dayText(const QDateTime &at)
{
    return engine::shownDay(at);
}

inline QString timeText(const QDateTime &at)
{
    return engine::shownMoment(at);
}

// Said of a reader or a book deleted since the loan.
inline QString goneText()
{
    return QStringLiteral("(reģistrā vairs nav)");
}

// Said of a returned loan whose reader the registry no longer keeps.
inline QString anonymisedText()
{
    return QStringLiteral("(lasītājs anonimizēts)");
}

} // namespace saraksti
