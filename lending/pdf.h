#pragma once
// Saving what is printed as a PDF file, for the letters and the receipts.

#include <QString>

#include <functional>

class QPrinter;

namespace pdf {

// Points `printer` at a PDF file `path` and prints on it with `print`.
// Throws engine::Error when the file cannot be written, and what `print` throws.
void write(QPrinter &printer, const QString &path, const std::function<void()> &print);

} // namespace pdf
