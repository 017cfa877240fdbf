#pragma once
// A file the program writes for the librarian (an export): whole or not at all.

#include <QString>

#include <functional>

class QIODevice;

namespace files {

// Writes `path` through `write` under a temporary name and puts it in place
// only once all is written. Throws engine::Error: in Latvian, naming the
// file and, where the system tells it, a full disk or a place that cannot be
// written (the system's own words are the details); an error `write` throws
// goes on as it is unless the file itself failed. Nothing is left behind.
void save(const QString &path, const std::function<void(QIODevice &)> &write);

} // namespace files
