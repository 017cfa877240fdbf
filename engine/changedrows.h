#pragma once
#include <QHash>
#include <QString>
#include <QVariant>

namespace engine {

// Rows named by the values of some of their columns: the rows a change
// touched are among those whose column (lower case) holds one of its values.
using ChangedRows = QHash<QString, QVariantList>;

} // namespace engine
