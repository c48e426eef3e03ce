/*
 * Accepts client connections on a loopback port, opens a connection to the target per client and
 * copies bytes both ways on a single thread. Bytes read from one side are queued with a due time
 * and written to the other side once that time has come, in the order they came. The poll loop
 * owns the links and their queues, so they need no lock; the test's thread sees the atomic
 * counters and stops the loop through a pipe. An end of stream travels like data: it is passed on
 * after the bytes before it.
 */
#include "relay.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <deque>
#include <exception>
#include <fcntl.h>
#include <list>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace pgsandbox {
namespace {

using Clock = std::chrono::steady_clock;

// A piece of the stream on its way. The delay is the same for the whole relay, so a queue is in
// due order and looking at its front is enough.
struct Chunk {
    Clock::time_point due;
    std::string bytes;
    // Bytes already written: a nearly full socket may take part of a chunk, and the next write
    // goes on from here.
    size_t sent = 0;
};

// One client connection and its connection to the server.
struct Link {
    int client = -1;
    int server = -1;
    std::deque<Chunk> toServer, toClient;
    // Eof: that side sends no more, or reading it failed. Shut: the relay has ended its own
    // sending to that side.
    bool clientEof = false, serverEof = false;
    bool clientShut = false, serverShut = false;
    bool answered = true; // server bytes reached the client since it last sent
    bool broken = false;
};

// One thread serves all links, so a write to a peer that does not read must return instead of
// holding up the rest. The socket is connected by then: connectTo connects while it is still
// blocking.
void setNonBlocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Each chunk goes on as it came: no coalescing that would hide or add a turn.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Tries the addresses the host resolves to in turn, IPv4 or IPv6, and keeps the first that
// accepts; -1 when the name does not resolve or no address accepts.
int connectTo(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
    int fd = -1;
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    return fd;
}

// Reads what is there into a chunk due after the delay; false at the end of
// the stream or on an error.
bool readInto(int fd, std::deque<Chunk>& queue, int delayMs, qint64& got) {
    // At most 64 KiB a call: a longer burst becomes several chunks with their own due times, and
    // poll reports the rest in the next turn.
    char buffer[65536];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        got = 0;
        return true;
    }
    if (n <= 0) return false;
    got = n;
    queue.push_back({Clock::now() + std::chrono::milliseconds(delayMs), std::string(buffer, n)});
    return true;
}

// Writes the chunks that are due; returns whether any byte went out, and
// marks the link broken when the peer is gone.
bool writeDue(int fd, std::deque<Chunk>& queue, Link& link) {
    bool wrote = false;
    const auto now = Clock::now();
    while (!queue.empty() && queue.front().due <= now) {
        Chunk& c = queue.front();
        // MSG_NOSIGNAL: a peer that has gone would otherwise raise SIGPIPE, which ends the test
        // process by default.
        const ssize_t n = send(fd, c.bytes.data() + c.sent, c.bytes.size() - c.sent, MSG_NOSIGNAL);
        if (n < 0) {
            // A full socket leaves the chunk at the front, still due, so run polls for POLLOUT and
            // tries again.
            if (errno != EAGAIN && errno != EINTR) link.broken = true;
            break;
        }
        wrote = wrote || n > 0;
        c.sent += size_t(n);
        if (c.sent < c.bytes.size()) break;
        queue.pop_front();
    }
    return wrote;
}

} // namespace

Relay::Relay(const QString& host, const QString& port, int delayMs)
    : delayMs_(delayMs), targetHost_(host.toStdString()), targetPort_(port.toStdString()) {
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free one; getsockname reads it back below, for port().
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listenFd_, 16) != 0 ||
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        pipe2(wakeFds_, O_CLOEXEC) != 0) {
        if (listenFd_ >= 0) close(listenFd_);
        throw std::runtime_error("the relay cannot listen on 127.0.0.1");
    }
    port_ = ntohs(addr.sin_port);
    // Started last: the thread uses the listener, the pipe and the target from its first turn.
    thread_ = std::thread(&Relay::run, this);
}

Relay::~Relay() {
    const char stop = 's';
    if (write(wakeFds_[1], &stop, 1) != 1) {
        // The thread would never end; better to end the test run loudly.
        std::terminate();
    }
    // The descriptors are closed after the join, as run polls them until it ends.
    thread_.join();
    close(listenFd_);
    close(wakeFds_[0]);
    close(wakeFds_[1]);
}

void Relay::run() {
    std::list<Link> links;
    std::vector<pollfd> fds;
    for (;;) {
        // Poll: the wake pipe, the listener, then each link's two sockets.
        fds.clear();
        fds.push_back({wakeFds_[0], POLLIN, 0});
        fds.push_back({listenFd_, POLLIN, 0});
        const auto now = Clock::now();
        int timeout = -1;
        // Asks for POLLOUT when the front chunk is due; otherwise shortens the poll timeout to its
        // due time. The wait is rounded up: with 2.3 ms left it is 3 ms, while 2 would wake the
        // loop too early.
        const auto consider = [&](const std::deque<Chunk>& q) {
            if (q.empty()) return short(0);
            if (q.front().due <= now) return short(POLLOUT);
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(q.front().due - now);
            timeout = timeout < 0 ? int(wait.count()) : std::min(timeout, int(wait.count()));
            return short(0);
        };
        for (Link& l : links) {
            const short toClient = consider(l.toClient), toServer = consider(l.toServer);
            const short c = short((l.clientEof ? 0 : POLLIN) | toClient);
            const short s = short((l.serverEof ? 0 : POLLIN) | toServer);
            // poll skips a negative descriptor. Given the real one with no events it would still
            // report POLLHUP, and the loop would spin on a side that has ended.
            fds.push_back({c ? l.client : -1, c, 0});
            fds.push_back({s ? l.server : -1, s, 0});
        }
        if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return;
        if (fds[0].revents) break;
        if (fds[1].revents & POLLIN) {
            const int client = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                const int server = connectTo(targetHost_, targetPort_);
                // The client sees an unreachable target as a closed connection, which is not
                // counted.
                if (server < 0) {
                    close(client);
                } else {
                    setNonBlocking(client);
                    setNonBlocking(server);
                    Link l;
                    l.client = client;
                    l.server = server;
                    links.push_back(std::move(l));
                    ++connections_;
                    ++openConnections_;
                }
            }
        }
        // With one link, fds holds four entries; a link accepted just now gets k = 4, past the
        // end, and reads as no events. k moves on by two after an erase as well, so it stays in
        // step with the list.
        size_t k = 2;
        for (auto it = links.begin(); it != links.end(); k += 2) {
            Link& l = *it;
            // Links accepted in this turn have no poll entries yet.
            const short cr = k < fds.size() ? fds[k].revents : short(0);
            const short sr = k + 1 < fds.size() ? fds[k + 1].revents : short(0);
            qint64 got = 0;
            if (!l.clientEof && (cr & (POLLIN | POLLHUP | POLLERR))) {
                l.clientEof = !readInto(l.client, l.toServer, delayMs_, got);
                if (got > 0) {
                    clientBytes_ += got;
                    if (l.answered) ++roundTrips_;
                    l.answered = false;
                }
            }
            if (!l.serverEof && (sr & (POLLIN | POLLHUP | POLLERR))) {
                l.serverEof = !readInto(l.server, l.toClient, delayMs_, got);
                if (got > 0) serverBytes_ += got;
            }
            // Tried whatever poll reported: a chunk just read without a delay goes out at once,
            // and one whose delay ran out during the poll had no POLLOUT asked for.
            writeDue(l.server, l.toServer, l);
            if (writeDue(l.client, l.toClient, l)) l.answered = true;
            // A side that has ended ends the other once everything is handed on.
            if (l.clientEof && l.toServer.empty() && !l.serverShut) {
                shutdown(l.server, SHUT_WR);
                l.serverShut = true;
            }
            if (l.serverEof && l.toClient.empty() && !l.clientShut) {
                shutdown(l.client, SHUT_WR);
                l.clientShut = true;
            }
            // Both directions must have ended, as a client that has stopped sending may still be
            // owed answers. A broken link is dropped with whatever its queues hold.
            if (l.broken || (l.clientShut && l.serverShut)) {
                close(l.client);
                close(l.server);
                it = links.erase(it);
                --openConnections_;
            } else {
                ++it;
            }
        }
    }
    for (Link& l : links) {
        close(l.client);
        close(l.server);
    }
}

} // namespace pgsandbox
