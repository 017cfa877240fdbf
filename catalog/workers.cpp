/*
 * Gives each thread a listening socket on one shared address and port, and runs a database
 * connection and an HTTP server there. The constructor starts the threads one at a time and waits
 * for each, so the port found by the first serves the rest and a failure stops those already
 * started. A socket is made on the constructing thread and then belongs to its worker.
 */
#include "catalog/workers.h"

#include "catalog/server.h"
#include "catalog/session.h"
#include "engine/database.h"
#include "engine/error.h"

#include <QSemaphore>
#include <QTcpServer>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace catalog {

namespace {

// A listening socket, one that others may share when `shared`; -1 when it cannot be made.
int listeningSocket(const QHostAddress &address, quint16 port, bool shared)
{
    const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Must be set before bind() and on each sharing socket, or the second thread's bind() would
    // fail.
    if (shared)
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    sockaddr_storage where{};
    socklen_t size = 0;
    if (v6) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&where);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        // The IPv6 bytes are already in network order and are copied as they stand; the IPv4
        // number needs htonl().
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        memcpy(&a->sin6_addr, &bytes, sizeof bytes);
        size = sizeof *a;
    } else {
        auto *a = reinterpret_cast<sockaddr_in *>(&where);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        a->sin_addr.s_addr = htonl(address.toIPv4Address());
        size = sizeof *a;
    }
    if (::bind(fd, reinterpret_cast<sockaddr *>(&where), size) != 0 || ::listen(fd, 512) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Asks the kernel, since binding to port 0 lets it choose the number.
quint16 boundPort(int fd)
{
    sockaddr_storage where{};
    socklen_t size = sizeof where;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&where), &size);
    return ntohs(where.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&where)->sin6_port
                                             : reinterpret_cast<sockaddr_in *>(&where)->sin_port);
}

} // namespace

// One thread: its connection, its server, its socket, made and ended inside it.
class Worker : public QThread
{
public:
    Worker(const QString &alias, int number, int socket, std::shared_ptr<ReaderState> readers)
        : m_alias(alias)
        , m_number(number)
        , m_socket(socket)
        , m_readers(std::move(readers))
    {
    }

    // Waits until the thread answers or has failed; the failure's message.
    QString waitReady()
    {
        // run() releases once, after m_failure is final, so a second call here would block
        // forever.
        m_ready.acquire();
        return m_failure;
    }

protected:
    void run() override
    {
        // Opened inside run() because the connection belongs to this thread; declared before the
        // server, so it outlives it.
        engine::Database db(m_alias, QStringLiteral("dbKatalogs%1").arg(m_number));
        try {
            // No listener owns the socket yet, so a failure here has to close it by hand.
            db.open();
        } catch (const engine::Error &e) {
            ::close(m_socket);
            m_failure = e.message();
            m_ready.release();
            return;
        }
        Server server(db, m_readers);
        auto *listener = new QTcpServer(&server);
        listener->setSocketDescriptor(m_socket);
        server.bind(listener);
        // The socket already listens, so connections arriving before exec() wait in its queue.
        m_ready.release();
        exec();
    }

private:
    QString m_alias;
    int m_number;
    int m_socket;
    std::shared_ptr<ReaderState> m_readers;
    QString m_failure;
    QSemaphore m_ready;
};

Workers::Workers(const QString &alias, const QHostAddress &address, quint16 port, int threads)
    : m_readers(std::make_shared<ReaderState>())
{
    const auto busy = [&] {
        return engine::Error(QStringLiteral("Neizdevās gaidīt pieprasījumus adresē %1:%2 (varbūt ports ir aizņemts).")
                                 .arg(address.toString())
                                 .arg(port));
    };
    // a port that another catalogue already shares would take this one in
    // silently, dealing it half of the connections: a plain socket finds it busy
    if (port != 0) {
        // Closed again at once: without SO_REUSEPORT it would make the workers' own binds fail.
        const int probe = listeningSocket(address, port, false);
        if (probe < 0)
            throw busy();
        ::close(probe);
    }
    // A count of zero or less still starts one thread.
    for (int i = 0; i < qMax(1, threads); ++i) {
        // the first socket finds a free port when asked to; the others share it
        const int socket = listeningSocket(address, m_port ? m_port : port, true);
        if (socket < 0) {
            // A constructor that throws gets no destructor call, so the threads already running
            // must be stopped here.
            stop();
            throw busy();
        }
        m_port = boundPort(socket);
        auto *worker = new Worker(alias, i, socket, m_readers);
        // Listed before it starts, so that stop() also joins and deletes a worker that fails to
        // open its registry.
        m_workers << worker;
        worker->start();
        if (const QString failure = worker->waitReady(); !failure.isEmpty()) {
            stop();
            throw engine::Error(failure);
        }
    }
}

Workers::~Workers()
{
    stop();
}

void Workers::stop()
{
    for (Worker *worker : std::as_const(m_workers)) {
        worker->quit();
        // Deleting a QThread that still runs ends the program, so the thread is joined first.
        worker->wait();
        delete worker;
    }
    m_workers.clear();
}

} // namespace catalog
