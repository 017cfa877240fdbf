#pragma once
// A relay between the program and its PostgreSQL server that holds what the
// program sends for a while before passing it on, as a server that far away
// would, and counts the round trips the program waits for.

#include <QString>

#include <atomic>
#include <thread>

namespace bench {

class DelayProxy
{
public:
    // Listens on 127.0.0.1 (a port of the system's choosing) and relays each
    // connection to `host`:`port`; a host starting with '/' is libpq's socket
    // directory. Throws std::runtime_error when it cannot listen.
    // With `trace`, each round trip's statements go to stderr.
    DelayProxy(const QString &host, int port, int delayMs, bool trace = false);
    ~DelayProxy();
    DelayProxy(const DelayProxy &) = delete;
    DelayProxy &operator=(const DelayProxy &) = delete;

    int port() const { return m_port; }
    // The steady clock the trace lines are stamped with, in microseconds.
    static qint64 clockMicroseconds();
    // Each time the program spoke after the server had answered, over every
    // connection since the start.
    qint64 roundTrips() const { return m_trips.load(); }

private:
    void run();

    QString m_host;
    int m_serverPort;
    int m_delayMs;
    bool m_trace;
    int m_listen = -1;
    int m_port = 0;
    int m_wake[2] = {-1, -1};
    std::atomic<qint64> m_trips{0};
    std::thread m_thread;
};

} // namespace bench
