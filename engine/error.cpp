#include "engine/error.h"

namespace engine {

Error::Error(const QString &message, Kind kind, const QString &details)
    : std::runtime_error((details.isEmpty() ? message : message + u'\n' + details).toStdString())
    , m_message(message)
    , m_kind(kind)
    , m_details(details.trimmed())
{
}

} // namespace engine
