/*
 * Keeps two mutex-guarded tables in memory: sessions by random id, and failed login times by
 * address text. A successful reader() lookup renews a session; the token and notice calls neither
 * renew it nor check its age. No timer runs: stale entries go when start(), reader() or allowed()
 * is called with the current time. The free functions make and compare tokens and write or read
 * the cookie.
 */
#include "catalog/session.h"

#include <QMutexLocker>
#include <QRandomGenerator>

namespace catalog {

Sessions::Sessions(std::chrono::seconds idle)
    : m_idle(idle)
{
}

QByteArray Sessions::start(qlonglong reader, const QDateTime &now)
{
    const QMutexLocker lock(&m_lock);
    // QMutex is not recursive, so forgetIdle() takes no lock and relies on this one.
    forgetIdle(now);
    const QByteArray id = randomToken();
    // The form token is drawn apart from the id, so a page carrying it does not reveal the cookie.
    m_sessions.insert(id, {reader, randomToken(), now});
    return id;
}

std::optional<qlonglong> Sessions::reader(const QByteArray &id, const QDateTime &now)
{
    const QMutexLocker lock(&m_lock);
    const auto it = m_sessions.find(id);
    if (it == m_sessions.end())
        return std::nullopt;
    // With a limit of 30 minutes, a gap of 1799 s renews the session and 1800 s ends it.
    if (it->lastUsed.secsTo(now) >= m_idle.count()) {
        m_sessions.erase(it);
        return std::nullopt;
    }
    it->lastUsed = now;
    return it->reader;
}

void Sessions::end(const QByteArray &id)
{
    const QMutexLocker lock(&m_lock);
    m_sessions.remove(id);
}

QByteArray Sessions::formToken(const QByteArray &id) const
{
    const QMutexLocker lock(&m_lock);
    return m_sessions.value(id).token;
}

bool Sessions::tokenValid(const QByteArray &id, const QByteArray &token) const
{
    const QMutexLocker lock(&m_lock);
    const auto it = m_sessions.constFind(id);
    return it != m_sessions.constEnd() && !token.isEmpty() && sameBytes(it->token, token);
}

void Sessions::setNotice(const QByteArray &id, const QString &text, bool error)
{
    const QMutexLocker lock(&m_lock);
    if (const auto it = m_sessions.find(id); it != m_sessions.end())
        it->notice = {text, error};
}

Sessions::Notice Sessions::takeNotice(const QByteArray &id)
{
    const QMutexLocker lock(&m_lock);
    const auto it = m_sessions.find(id);
    // The exchange leaves an empty notice under the same lock, so two threads cannot both show it.
    return it == m_sessions.end() ? Notice() : std::exchange(it->notice, Notice());
}

LoginLimit::LoginLimit(int most, std::chrono::seconds window)
    : m_most(most)
    , m_window(window)
{
}

bool LoginLimit::allowed(const QHostAddress &address, const QDateTime &now)
{
    const QMutexLocker lock(&m_lock);
    forgetOld(now);
    // With a limit of 20, 19 remembered failures still pass and the 20th refuses.
    return m_failures.value(address.toString()).size() < m_most;
}

void LoginLimit::failed(const QHostAddress &address, const QDateTime &now)
{
    const QMutexLocker lock(&m_lock);
    m_failures[address.toString()] << now;
}

void LoginLimit::forgetOld(const QDateTime &now)
{
    for (auto it = m_failures.begin(); it != m_failures.end();) {
        // Times are appended as they come, so the oldest is in front and the loop can stop at the
        // first recent one.
        while (!it->isEmpty() && it->first().secsTo(now) >= m_window.count())
            it->removeFirst();
        it = it->isEmpty() ? m_failures.erase(it) : std::next(it);
    }
}

void Sessions::forgetIdle(const QDateTime &now)
{
    for (auto it = m_sessions.begin(); it != m_sessions.end();)
        it = it->lastUsed.secsTo(now) >= m_idle.count() ? m_sessions.erase(it) : std::next(it);
}

QByteArray randomToken()
{
    // 8 words of 4 bytes make 32 bytes, which become 43 characters.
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
    // Differences are gathered over the whole length with no early exit.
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
        // Only the first '=' splits, so "b=x=y" gives "x=y" for b.
        if (eq > 0 && pair.left(eq) == name)
            return pair.mid(eq + 1);
    }
    return {};
}

} // namespace catalog
