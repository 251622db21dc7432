// The HTTP(S) layer: cpp-httplib underneath, the request pipeline of FakeServer on top.
#include "fakeserver.h"

#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <thread>

namespace fakes {

namespace {

constexpr size_t kChunk = 1 << 20;

int portOf(const sockaddr_storage &a)
{
    if (a.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in &>(a).sin_port);
    if (a.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 &>(a).sin6_port);
    return -1;
}

// httplib hides the accepted socket from handlers; the fault paths find it by its two ports.
int findSocket(int localPort, int remotePort)
{
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        const int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_storage local {}, peer {};
        socklen_t l1 = sizeof local, l2 = sizeof peer;
        if (::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &l1) == 0 && portOf(local) == localPort
            && ::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &l2) == 0 && portOf(peer) == remotePort)
            return fd;
    }
    return -1;
}

// Shuts down every accepted connection of the listening port: idle keep-alive connections would
// otherwise hold the worker threads, and so the exit, until their timeout.
void dropAllConnections(int localPort)
{
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        const int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_storage local {}, peer {};
        socklen_t l1 = sizeof local, l2 = sizeof peer;
        if (::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &l1) == 0 && portOf(local) == localPort
            && ::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &l2) == 0)
            ::shutdown(fd, SHUT_RDWR);
    }
}

Connection connectionFor(const httplib::Request &req)
{
    const int localPort = req.local_port, remotePort = req.remote_port;
    Connection c;
    c.drop = [=] {
        const int fd = findSocket(localPort, remotePort);
        if (fd >= 0)
            ::shutdown(fd, SHUT_RDWR);
    };
    c.peerGone = [=] {
        const int fd = findSocket(localPort, remotePort);
        if (fd < 0)
            return true;
        pollfd p {fd, POLLRDHUP, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
    };
    c.socket = [=] { return findSocket(localPort, remotePort); };
    return c;
}

// Paces a body to a byte rate by sleeping whenever it runs ahead of schedule.
class Throttle
{
public:
    explicit Throttle(std::int64_t bytesPerSecond)
        : m_rate(bytesPerSecond)
    {
    }
    void account(size_t n)
    {
        if (m_rate <= 0)
            return;
        m_bytes += n;
        const auto due = m_start + std::chrono::microseconds(m_bytes * 1000000 / m_rate);
        std::this_thread::sleep_until(due);
    }
    size_t chunk() const
    {
        return m_rate > 0 ? std::clamp<size_t>(size_t(m_rate / 20), 1024, kChunk) : kChunk;
    }

private:
    std::int64_t m_rate;
    std::int64_t m_bytes = 0;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

// The request body straight from the socket. A sink that gives up does not stop the reading:
// the rest is drained so the connection stays in step for the next request.
// The request body straight from the socket. A sink that gives up does not stop the reading:
// the rest is drained so the connection stays in step for the next request.
//
// httplib hands a body over in 4 KiB pieces with a poll() before each, which caps uploads at a
// few hundred MB/s. Large plain-TCP bodies therefore take httplib's first piece (which empties
// its read buffer) and read the rest of the Content-Length from the socket directly.
class SocketBody final : public BodySource
{
public:
    SocketBody(const httplib::ContentReader *reader, std::optional<std::uint64_t> length, bool direct,
               const FaultAction &fault, Connection &connection)
        : m_reader(reader)
        , m_length(length)
        , m_direct(direct && length && *length > kDirectThreshold)
        , m_fault(fault)
        , m_connection(connection)
    {
    }
    bool read(const ByteSink &sink) override
    {
        m_touched = true;
        if (!m_reader || !m_length || *m_length == 0)
            return true;
        Throttle throttle(m_fault.bandwidth);
        const std::int64_t limit = m_fault.dropsRequest ? m_fault.dropAfter : -1;
        std::int64_t seen = 0;
        bool sinkOk = true;
        const auto deliver = [&](const char *data, size_t len) {
            if (limit >= 0 && seen + std::int64_t(len) >= limit) {
                if (sinkOk && limit > seen)
                    sink(data, size_t(limit - seen));
                m_dropped = true;
                m_connection.drop();
                return false;
            }
            seen += std::int64_t(len);
            if (sinkOk && !sink(data, len))
                sinkOk = false;
            throttle.account(len);
            return true;
        };
        bool switched = false;
        const bool ok = (*m_reader)([&](const char *data, size_t len) {
            if (!deliver(data, len))
                return false;
            switched = m_direct && std::uint64_t(seen) < *m_length;
            return !switched;
        });
        if (!switched)
            return ok && sinkOk && !m_dropped;

        const int fd = m_connection.socket();
        std::vector<char> buffer(kChunk);
        while (fd >= 0 && std::uint64_t(seen) < *m_length) {
            pollfd p {fd, POLLIN, 0};
            if (::poll(&p, 1, 60000) <= 0)
                break;
            const ssize_t n =
                ::recv(fd, buffer.data(),
                       size_t(std::min<std::uint64_t>(buffer.size(), *m_length - std::uint64_t(seen))), 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0 || !deliver(buffer.data(), size_t(n)))
                break;
        }
        if (std::uint64_t(seen) < *m_length && !m_dropped) { // the client stalled or went away
            m_dropped = true;
            m_connection.drop();
        }
        return sinkOk && !m_dropped;
    }
    void drain()
    {
        if (!m_touched)
            read([](const char *, size_t) { return true; });
    }
    bool dropped() const { return m_dropped; }

private:
    static constexpr std::uint64_t kDirectThreshold = 64 * 1024;
    const httplib::ContentReader *m_reader;
    std::optional<std::uint64_t> m_length; // HTTP/1.1: no Content-Length and no chunked coding, no body
    bool m_direct;
    const FaultAction &m_fault;
    Connection &m_connection;
    bool m_touched = false;
    bool m_dropped = false;
};

void writeReply(Reply &reply, httplib::Response &res, const FaultAction &fault)
{
    res.status = reply.status;
    for (const auto &[k, v] : reply.headers)
        res.headers.emplace(k, v);
    const std::int64_t dropAt = fault.dropsRequest ? -1 : fault.dropAfter;
    if ((!reply.blob && dropAt < 0 && fault.bandwidth <= 0) || (reply.blob && reply.length == 0)) {
        if (!reply.contentType.empty() || !reply.body.empty())
            res.set_content(std::move(reply.body),
                            reply.contentType.empty() ? "text/plain" : reply.contentType);
        return;
    }
    BlobPtr blob = reply.blob ? reply.blob : memoryBlob(QByteArray::fromStdString(reply.body));
    const std::uint64_t base = reply.blob ? reply.offset : 0;
    const std::uint64_t length = reply.blob ? reply.length : blob->size();
    auto throttle = std::make_shared<Throttle>(fault.bandwidth);
    auto buffer = std::make_shared<std::vector<char>>(throttle->chunk());
    res.set_content_provider(
        size_t(length), reply.contentType.empty() ? "application/octet-stream" : reply.contentType,
        [=](size_t offset, size_t len, httplib::DataSink &sink) {
            size_t n = std::min(len, buffer->size());
            if (dropAt >= 0) {
                if (offset >= std::uint64_t(dropAt))
                    return false; // the connection closes with the body cut short
                n = std::min<size_t>(n, size_t(dropAt - std::int64_t(offset)));
            }
            const std::int64_t got = blob->read(base + offset, buffer->data(), std::int64_t(n));
            if (got <= 0 || !sink.write(buffer->data(), size_t(got)))
                return false;
            throttle->account(size_t(got));
            return true;
        });
}

void handle(FakeServer &server, const httplib::Request &req, httplib::Response &res,
            const httplib::ContentReader *reader, bool tls)
{
    // Ranges mean different things per route, so the routes apply them; httplib must not slice
    // replies on its own. The request object is not const where httplib owns it.
    const_cast<httplib::Request &>(req).ranges.clear();

    Call call;
    call.method = req.method;
    call.path = req.path;
    const size_t q = req.target.find('?');
    call.query = q == std::string::npos ? std::string() : req.target.substr(q + 1);
    for (const auto &[k, v] : req.headers)
        call.headers.emplace(k, v);
    for (const auto &[k, v] : req.params)
        call.params.emplace(k, v);
    const std::string host = req.get_header_value("Host");
    call.baseUrl = std::string(tls ? "https://" : "http://")
        + (host.empty() ? req.local_addr + ':' + std::to_string(req.local_port) : host);

    Connection connection = connectionFor(req);
    FaultAction fault;
    std::optional<std::uint64_t> length;
    bool direct = false;
    if (req.has_header("Transfer-Encoding")) {
        length = std::numeric_limits<std::uint64_t>::max(); // chunked: httplib decodes it, to the end
    } else if (req.has_header("Content-Length")) {
        length = std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10);
        direct = !tls;
    }
    SocketBody body(reader, length, direct, fault, connection);
    call.source = &body;
    Reply reply = server.dispatch(call, connection, fault);
    if (reply.status == 0 || body.dropped()) {
        connection.drop();
        res.status = 500; // never reaches the client: the socket is gone
        return;
    }
    body.drain();
    writeReply(reply, res, fault);
}

} // namespace

int runHttp(FakeServer &server)
{
    const Options &o = server.options();
    const bool tls = !o.tlsCert.empty();
    std::unique_ptr<httplib::Server> http;
    if (tls)
        http = std::make_unique<httplib::SSLServer>(o.tlsCert.c_str(), o.tlsKey.c_str());
    else
        http = std::make_unique<httplib::Server>();
    if (!http->is_valid()) {
        std::fprintf(stderr, "cannot load the TLS certificate or key\n");
        return 1;
    }
    const int threads = o.threads;
    http->new_task_queue = [threads] { return new httplib::ThreadPool(size_t(threads)); };
    http->set_keep_alive_max_count(1000);
    http->set_keep_alive_timeout(30);
    http->set_read_timeout(60);
    http->set_write_timeout(60);
    http->set_tcp_nodelay(true);

    const auto plain = [&server, tls](const httplib::Request &req, httplib::Response &res) {
        handle(server, req, res, nullptr, tls);
    };
    const auto withBody = [&server, tls](const httplib::Request &req, httplib::Response &res,
                                         const httplib::ContentReader &reader) {
        handle(server, req, res, &reader, tls);
    };
    http->Get(".*", plain);
    http->Post(".*", withBody);
    http->Put(".*", withBody);
    http->Patch(".*", withBody);
    http->Delete(".*", withBody);
    http->set_exception_handler([](const httplib::Request &, httplib::Response &res, std::exception_ptr) {
        res.status = 500;
        res.set_content("internal error\n", "text/plain");
    });

    // SIGINT/SIGTERM stop the server cleanly; so does the death of the parent (a test runner).
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);

    const int port =
        o.port == 0 ? http->bind_to_any_port(o.host) : (http->bind_to_port(o.host, o.port) ? o.port : -1);
    if (port <= 0) {
        std::fprintf(stderr, "cannot listen on %s:%d\n", o.host.c_str(), o.port);
        return 1;
    }
    const bool v6 = o.host.find(':') != std::string::npos;
    std::printf("listening %s%s%s:%d\n", v6 ? "[" : "", o.host.c_str(), v6 ? "]" : "", port);
    std::fflush(stdout);

    std::thread waiter([&] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        {
            std::lock_guard lock(server.m_hangMutex);
            server.m_stopping = true;
        }
        server.m_hangWake.notify_all();
        http->stop();
        dropAllConnections(port);
    });
    waiter.detach();
    http->listen_after_bind();
    return 0;
}

} // namespace fakes
