/*
 * Relays database connections on a background thread, delaying traffic in one direction only. The
 * constructor opens a loopback listener and starts run(), which pairs each accepted connection
 * with a new one to the server. Bytes from the program wait in a queue until their due time, then
 * move to an output buffer that is flushed as the socket accepts them; replies skip the queue. The
 * destructor stops the loop by writing to a pipe that the loop polls, and joins the thread before
 * closing the listener and the pipe.
 */
#include "bench/delayproxy.h"

#include <QByteArray>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <deque>
#include <fcntl.h>
#include <list>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

// readInto() reads until the socket would block, so on a blocking socket it would stall the one
// thread that serves all relays. With TCP_NODELAY small pieces go out at once, without Nagle's
// wait on top of the configured delay.
void nonBlocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on); // refused quietly on a local socket
}

// Returns a connected descriptor, still blocking, that the caller must close, or -1 on failure.
int connectTo(const QString &host, int port)
{
    if (host.startsWith(u'/')) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = (host + QStringLiteral("/.s.PGSQL.%1").arg(port)).toLocal8Bit();
        // The address starts zeroed, so a path shorter than the array keeps its terminating zero:
        // with the 108 bytes Linux has, 107 is the longest that passes.
        if (size_t(path.size()) >= sizeof address.sun_path)
            return -1;
        std::copy(path.begin(), path.end(), address.sun_path);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
            return fd;
        if (fd >= 0)
            close(fd);
        return -1;
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(host.toLocal8Bit().constData(), QByteArray::number(port).constData(), &hints, &found) != 0)
        return -1;
    int fd = -1;
    // A name can resolve to several addresses, for example ::1 and 127.0.0.1. They are tried in
    // order, and resetting fd to -1 after a failure keeps the loop going.
    for (addrinfo *a = found; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    return fd;
}

// Writes what it can without waiting; false when the peer is gone.
bool flush(int fd, QByteArray &pending)
{
    while (!pending.isEmpty()) {
        // Without MSG_NOSIGNAL, sending to a closed peer would raise SIGPIPE, which by default
        // ends the process.
        const ssize_t n = ::send(fd, pending.constData(), size_t(pending.size()), MSG_NOSIGNAL);
        // A full socket buffer is no failure: the rest stays in pending, and run() polls for
        // POLLOUT while it is there.
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        pending.remove(0, n);
    }
    return true;
}

// One program connection with its server connection. It owns both descriptors, and a copy would
// close them a second time, so run() builds each relay in place in a std::list.
struct Relay
{
    int program = -1;
    int server = -1;
    // what the program sent, each piece with the moment it may go on
    std::deque<std::pair<Clock::time_point, QByteArray>> held;
    QByteArray toServer;
    QByteArray toProgram;
    bool serverAnswered = true;
    bool closed = false;

    ~Relay()
    {
        if (program >= 0)
            close(program);
        if (server >= 0)
            close(server);
    }
};

// The statements in what the program sent (the protocol's Query and Parse
// messages), for --trace; the start-up message has no type byte and is skipped.
QByteArray statements(const QByteArray &sent)
{
    QByteArray found;
    qsizetype at = 0;
    while (at + 5 <= sent.size()) {
        const char type = sent[at];
        const auto *p = reinterpret_cast<const unsigned char *>(sent.constData() + at + 1);
        // The big-endian length counts its own four bytes but not the type byte. "SELECT 1" with
        // its zero is 9 bytes, so a Query carries 13 and takes up 14 in the stream.
        const qsizetype length = qsizetype(p[0]) << 24 | qsizetype(p[1]) << 16 | qsizetype(p[2]) << 8 | qsizetype(p[3]);
        if (length < 4 || at + 1 + length > sent.size())
            break;
        const QByteArray body = sent.mid(at + 5, length - 4);
        if (type == 'Q')
            found += "Q " + body.left(body.indexOf('\0')) + '\n';
        else if (type == 'P') {
            // A Parse body starts with the statement's name, empty or not, and its zero; the SQL
            // text follows.
            const qsizetype query = body.indexOf('\0') + 1;
            found += "P " + body.mid(query, body.indexOf('\0', query) - query) + '\n';
        } else if (type == 'E' || type == 'S' || type == 'B')
            found += QByteArray(1, type) + ' ';
        at += 1 + length;
    }
    return found;
}

// Reads what is there; false at the end of the stream or on an error.
bool readInto(int fd, QByteArray &into)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            into.append(buffer, n);
            continue;
        }
        if (n == 0)
            return false;
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    }
}

} // namespace

DelayProxy::DelayProxy(const QString &host, int port, int delayMs, bool trace)
    : m_host(host), m_serverPort(port), m_delayMs(delayMs), m_trace(trace)
{
    m_listen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The destructor does not run when a constructor throws, so the listener is closed here. The
    // pipe comes last and leaves nothing else to undo.
    if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || listen(m_listen, 16) != 0 || getsockname(m_listen, reinterpret_cast<sockaddr *>(&address), &length) != 0
        || pipe(m_wake) != 0) {
        if (m_listen >= 0)
            close(m_listen);
        throw std::runtime_error("the delaying relay cannot listen on 127.0.0.1");
    }
    // Port 0 was bound, so the real one is known only after getsockname().
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { run(); });
}

qint64 DelayProxy::clockMicroseconds()
{
    // The remainder wraps every 1,000,000 seconds, about 11.6 days; a difference taken across a
    // wrap is negative.
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count() % 1000000000000;
}

DelayProxy::~DelayProxy()
{
    const char stop = 1;
    if (::write(m_wake[1], &stop, 1) < 0) {
        // the thread then ends with the process
    }
    // Joining first keeps the thread from polling closed descriptors. The relays are local to
    // run() and close their sockets as it returns.
    if (m_thread.joinable())
        m_thread.join();
    close(m_listen);
    close(m_wake[0]);
    close(m_wake[1]);
}

void DelayProxy::run()
{
    const auto delay = std::chrono::milliseconds(m_delayMs);
    std::list<Relay> relays;
    std::vector<pollfd> fds;
    for (;;) {
        // pieces whose time has come go on to the server
        const Clock::time_point now = Clock::now();
        Clock::time_point next = Clock::time_point::max();
        for (Relay &r : relays) {
            // Every piece gets the same delay, so the queue is in due order and checking the front
            // is enough. At 50 ms, pieces read at 0 and 10 ms leave at 50 and 60.
            while (!r.held.empty() && r.held.front().first <= now) {
                r.toServer += r.held.front().second;
                r.held.pop_front();
            }
            if (!r.held.empty())
                next = std::min(next, r.held.front().first);
            if (!flush(r.server, r.toServer) || !flush(r.program, r.toProgram))
                r.closed = true;
        }
        // Must precede filling fds, whose pairs follow the order of this list.
        relays.remove_if([](const Relay &r) { return r.closed; });

        fds.clear();
        fds.push_back({m_wake[0], POLLIN, 0});
        fds.push_back({m_listen, POLLIN, 0});
        for (const Relay &r : relays) {
            fds.push_back({r.program, short(POLLIN | (r.toProgram.isEmpty() ? 0 : POLLOUT)), 0});
            fds.push_back({r.server, short(POLLIN | (r.toServer.isEmpty() ? 0 : POLLOUT)), 0});
        }
        const int timeout = next == Clock::time_point::max()
                                ? -1
                                : int(std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count());
        if (poll(fds.data(), fds.size(), std::max(0, timeout)) < 0 && errno != EINTR)
            return;
        if (fds[0].revents)
            return;
        if (fds[1].revents & POLLIN) {
            const int program = accept(m_listen, nullptr, nullptr);
            if (program >= 0) {
                const int server = connectTo(m_host, m_serverPort);
                // Closing the accepted connection shows the program that the server could not be
                // reached.
                if (server < 0) {
                    close(program);
                } else {
                    relays.emplace_back();
                    relays.back().program = program;
                    relays.back().server = server;
                    nonBlocking(program);
                    nonBlocking(server);
                }
            }
        }
        // Entries 0 and 1 are the pipe and the listener; each relay then has two, program before
        // server.
        std::size_t i = 2;
        for (Relay &r : relays) {
            if (i + 1 >= fds.size() || fds[i].fd != r.program)
                break; // accepted in this pass: polled from the next
            const short fromProgram = fds[i++].revents;
            const short fromServer = fds[i++].revents;
            if (fromProgram & (POLLIN | POLLHUP | POLLERR)) {
                QByteArray sent;
                const bool open = readInto(r.program, sent);
                if (!sent.isEmpty()) {
                    // Only the first piece after an answer counts: three sends in a row before any
                    // reply make one trip. The flag starts true, so a connection's opening message
                    // counts too.
                    if (r.serverAnswered)
                        ++m_trips;
                    if (m_trace)
                        std::fprintf(stderr, "[relay %lld, %.1f ms] %s\n", static_cast<long long>(m_trips.load()),
                                     double(clockMicroseconds()) / 1000.0, statements(sent).constData());
                    r.serverAnswered = false;
                    r.held.emplace_back(Clock::now() + delay, sent);
                }
                if (!open)
                    r.closed = true;
            }
            if (fromServer & (POLLIN | POLLHUP | POLLERR)) {
                // Unsent replies may still be in the buffer, so only growth shows that the server
                // has answered.
                const qsizetype before = r.toProgram.size();
                if (!readInto(r.server, r.toProgram))
                    r.closed = true;
                if (r.toProgram.size() > before)
                    r.serverAnswered = true;
            }
        }
    }
}

} // namespace bench
