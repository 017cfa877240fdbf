#include "engine/error.h"

namespace engine {

Error::Error(const QString &message, Kind kind)
    : std::runtime_error(message.toStdString())
    , m_message(message)
    , m_kind(kind)
{
}

} // namespace engine
