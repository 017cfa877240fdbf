#include "catalog/session.h"

#include <QRandomGenerator>

namespace catalog {

Sessions::Sessions(std::chrono::seconds idle)
    : m_idle(idle)
{
}

QByteArray Sessions::start(qlonglong reader, const QDateTime &now)
{
    forgetIdle(now);
    const QByteArray id = randomToken();
    m_sessions.insert(id, {reader, randomToken(), now});
    return id;
}

std::optional<qlonglong> Sessions::reader(const QByteArray &id, const QDateTime &now)
{
    const auto it = m_sessions.find(id);
    if (it == m_sessions.end())
        return std::nullopt;
    if (it->lastUsed.secsTo(now) >= m_idle.count()) {
        m_sessions.erase(it);
        return std::nullopt;
    }
    it->lastUsed = now;
    return it->reader;
}

void Sessions::end(const QByteArray &id)
{
    m_sessions.remove(id);
}

QByteArray Sessions::formToken(const QByteArray &id) const
{
    return m_sessions.value(id).token;
}

bool Sessions::tokenValid(const QByteArray &id, const QByteArray &token) const
{
    const auto it = m_sessions.constFind(id);
    return it != m_sessions.constEnd() && !token.isEmpty() && sameBytes(it->token, token);
}

void Sessions::forgetIdle(const QDateTime &now)
{
    for (auto it = m_sessions.begin(); it != m_sessions.end();)
        it = it->lastUsed.secsTo(now) >= m_idle.count() ? m_sessions.erase(it) : std::next(it);
}

QByteArray randomToken()
{
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char *>(words), sizeof words)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

bool sameBytes(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char differ = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        differ |= static_cast<unsigned char>(a[i] ^ b[i]);
    return differ == 0;
}

QByteArray sessionCookie(const QByteArray &id, bool secure, std::optional<int> maxAge)
{
    QByteArray out = QByteArray(Sessions::kCookie) + '=' + id + "; Path=/; HttpOnly; SameSite=Strict";
    if (secure)
        out += "; Secure";
    if (maxAge)
        out += "; Max-Age=" + QByteArray::number(*maxAge);
    return out;
}

QByteArray cookieValue(const QByteArray &header, const QByteArray &name)
{
    for (const QByteArray &part : header.split(';')) {
        const QByteArray pair = part.trimmed();
        const qsizetype eq = pair.indexOf('=');
        if (eq > 0 && pair.left(eq) == name)
            return pair.mid(eq + 1);
    }
    return {};
}

} // namespace catalog
