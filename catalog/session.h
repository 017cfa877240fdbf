#pragma once
// Readers' sessions for the pages behind a login: a random session id in a
// cookie that script cannot read and other sites never send, and a token
// per session that every form carries back (a page of another site cannot
// know it). Kept in memory: a restart logs everyone out. One object serves
// every worker thread (a lock inside), so a reader is known on each.

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QString>

#include <chrono>

#include <optional>
#include <utility>

namespace catalog {

class Sessions
{
public:
    static constexpr char kCookie[] = "katalogs_sesija";

    // `idle`: a session not used for this long ends.
    explicit Sessions(std::chrono::seconds idle = std::chrono::minutes(30));

    // A new session for `reader`; its id (random, 256 bits, base64url).
    QByteArray start(qlonglong reader, const QDateTime &now = QDateTime::currentDateTimeUtc());
    // The reader of a session in force, which this use keeps alive; none for
    // an unknown, ended or idle one.
    std::optional<qlonglong> reader(const QByteArray &id, const QDateTime &now = QDateTime::currentDateTimeUtc());
    void end(const QByteArray &id);
    // The token a form of session `id` must send back; empty for no such session.
    QByteArray formToken(const QByteArray &id) const;
    // Whether `token` is session `id`'s form token (compared in constant time).
    bool tokenValid(const QByteArray &id, const QByteArray &token) const;
    // A notice the session's next page shows once (after a form's redirect).
    void setNotice(const QByteArray &id, const QString &text, bool error);
    struct Notice
    {
        QString text;
        bool error = false;
    };
    Notice takeNotice(const QByteArray &id);

private:
    struct Session
    {
        qlonglong reader = 0;
        QByteArray token;
        QDateTime lastUsed;
        Notice notice;
    };
    void forgetIdle(const QDateTime &now);

    std::chrono::seconds m_idle;
    mutable QMutex m_lock;
    QHash<QByteArray, Session> m_sessions;
};

// Failed logins counted per client address in memory, shared by every
// worker thread: past `most` failures within `window` an address is refused
// until its oldest failure leaves the window.
class LoginLimit
{
public:
    explicit LoginLimit(int most = 20, std::chrono::seconds window = std::chrono::minutes(15));
    bool allowed(const QHostAddress &address, const QDateTime &now = QDateTime::currentDateTimeUtc());
    void failed(const QHostAddress &address, const QDateTime &now = QDateTime::currentDateTimeUtc());

private:
    void forgetOld(const QDateTime &now);

    int m_most;
    std::chrono::seconds m_window;
    QMutex m_lock;
    QHash<QString, QList<QDateTime>> m_failures;
};

// What every worker's server shares about readers.
struct ReaderState
{
    Sessions sessions;
    LoginLimit logins;
};

// 32 random bytes from the system's secure source, base64url without padding.
QByteArray randomToken();
// Equal byte strings, in a time that does not tell where they differ.
bool sameBytes(const QByteArray &a, const QByteArray &b);

// The Set-Cookie value for a session: HttpOnly, SameSite=Strict, the whole
// site; Secure when the reader came over TLS. `maxAge` 0: ends it now.
QByteArray sessionCookie(const QByteArray &id, bool secure, std::optional<int> maxAge = std::nullopt);
// A cookie's value from a request's Cookie header; empty when absent.
QByteArray cookieValue(const QByteArray &header, const QByteArray &name);

} // namespace catalog
