#pragma once
// The catalogue's threads: each has its own registry connection (Qt SQL's
// connections belong to the thread that opened them), its own HTTP server
// and its own listening socket on the one address and port; the kernel
// deals the incoming connections among the sockets (SO_REUSEPORT), so a
// slow page holds up only the connections of its own thread.

#include <QHostAddress>
#include <QList>
#include <QString>

#include <memory>

namespace catalog {

class Worker;
struct ReaderState;

class Workers
{
public:
    // Starts `threads` threads answering on `address`:`port` (0: a free port)
    // from the registry of `alias`. Throws engine::Error when the address
    // cannot be listened on or the registry not opened; nothing is left running.
    Workers(const QString &alias, const QHostAddress &address, quint16 port, int threads);
    // Stops every thread after the requests it is answering.
    ~Workers();
    Workers(const Workers &) = delete;
    Workers &operator=(const Workers &) = delete;

    quint16 port() const { return m_port; }

private:
    void stop();

    quint16 m_port = 0;
    QList<Worker *> m_workers;
    std::shared_ptr<ReaderState> m_readers; // one for all threads: a session is known on each
};

} // namespace catalog
