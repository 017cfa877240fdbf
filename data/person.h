#pragma once
// How a person is written in every list, letter and message.

#include <QString>
#include <QVariant>

namespace person {

// "Uzvārds Vārds", without the spaces a fixed-width column left and without
// a gap for a part that is missing.
inline QString name(const QVariant &surname, const QVariant &name)
{
    return (surname.toString().trimmed() + u' ' + name.toString().trimmed()).trimmed();
}

} // namespace person
