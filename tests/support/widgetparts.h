#pragma once
// Finding a window's parts by the names the program gives them.

#include <QObject>
#include <QString>
#include <QtGlobal>

namespace testsupport {

// The child of `window` named `name`; a missing one ends the test run at once
// with its name, rather than as a crash further on.
template <typename T>
T *part(const QObject *window, const char *name)
{
    T *found = window->findChild<T *>(QString::fromLatin1(name));
    if (!found)
        qFatal("no %s", name);
    return found;
}

} // namespace testsupport
