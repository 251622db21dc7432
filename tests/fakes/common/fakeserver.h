#pragma once

#include "blob.h"
#include "faults.h"

#include <QJsonObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

class QCoreApplication;

namespace fakes {

class OAuth;

struct CaseLess
{
    bool operator()(const std::string &a, const std::string &b) const;
};
using HeaderMap = std::multimap<std::string, std::string, CaseLess>;
using ParamMap = std::multimap<std::string, std::string>;
using ByteSink = std::function<bool(const char *data, size_t len)>;

// Where a call's body comes from: the socket (streamed on demand) or a buffer (batch parts).
class BodySource
{
public:
    virtual ~BodySource() = default;
    virtual bool read(const ByteSink &sink) = 0; // at most once
};

// One HTTP request as the routes see it. Used on one worker thread only.
struct Call
{
    std::string method;
    std::string path; // decoded URL path, no query
    std::string query; // raw query string
    HeaderMap headers;
    ParamMap params;
    std::vector<std::string> captures; // regex groups of the matched route
    std::string baseUrl; // scheme://host:port the client used
    BodySource *source = nullptr;

    std::string header(const std::string &name) const;
    bool hasHeader(const std::string &name) const { return headers.count(name) > 0; }
    std::string param(const std::string &name) const;
    bool hasParam(const std::string &name) const { return params.count(name) > 0; }
    std::optional<std::uint64_t> contentLength() const;

    // Whole body, read once and kept; nullopt when it exceeds limit (then nothing is kept).
    std::optional<std::string> body(size_t limit = 32u << 20);
    // Streams the body to sink; false if the sink or the connection gave up.
    bool streamBody(const ByteSink &sink);
    bool bodyConsumed() const { return m_consumed; }

private:
    bool m_consumed = false;
    std::optional<std::string> m_body;
};

struct Reply
{
    int status = 200;
    HeaderMap headers;
    std::string contentType;
    std::string body;
    BlobPtr blob; // streamed instead of body: [offset, offset + length)
    std::uint64_t offset = 0;
    std::uint64_t length = 0;

    static Reply json(int status, const QJsonValue &value);
    static Reply text(int status, std::string text, std::string type = "text/plain; charset=utf-8");
    static Reply empty(int status);
    static Reply stream(int status, BlobPtr blob, std::string type);
    Reply &header(const std::string &name, const std::string &value);
};

enum class RangeResult { Whole, Partial, Unsatisfiable };
// Applies a single "Range: bytes=..." header to a blob reply (206 + Content-Range); multi-range
// requests are served whole.
RangeResult applyRange(const Call &call, Reply &reply);

using Handler = std::function<Reply(Call &)>;

struct RouteOptions
{
    bool auth = true; // needs a valid access token
    bool upload = false; // streams its own body: the server must not buffer it
    QJsonObject info; // published by GET /__control/routes
};

struct Route
{
    std::string method;
    std::string pattern;
    std::regex regex;
    Handler handler;
    RouteOptions options;
};

class Router
{
public:
    void add(const std::string &method, const std::string &pattern, Handler handler,
             RouteOptions options = {});
    const Route *match(const std::string &method, const std::string &path,
                       std::vector<std::string> &captures) const;
    bool pathExists(const std::string &path) const;
    const std::vector<Route> &routes() const { return m_routes; }

private:
    std::vector<Route> m_routes;
};

enum class AuthStatus { Ok, Missing, Invalid, Expired };

// One fake service: its routes, its error shapes and its state.
class Service
{
public:
    virtual ~Service() = default;
    virtual void addRoutes(Router &router) = 0;
    virtual std::optional<std::string> accessToken(const Call &call) const;
    virtual Reply notFound(const Call &call) = 0;
    virtual Reply methodNotAllowed(const Call &call);
    virtual Reply authFailure(const Call &call, AuthStatus status) = 0;
    virtual Reply faultReply(const Call &call, const FaultAction &fault) = 0;
    virtual Reply internalError(const Call &call, const std::string &what) = 0;
    virtual QJsonObject state() = 0;
    virtual bool load(const QJsonObject &fixture, std::string *error) = 0;
};

struct Options
{
    std::string host = "127.0.0.1";
    int port = 0;
    std::string fixture;
    std::string tlsCert;
    std::string tlsKey;
    std::string storageDir;
    std::string faultsFile;
    int latencyMs = 0;
    std::int64_t bandwidth = 0;
    int tokenLifetime = -1; // seconds; -1: the service default
    bool refuseConsent = false;
    int threads = 32;
};

// Parses the shared command line; exits with a usage message on errors.
Options parseOptions(QCoreApplication &app, const QString &description);

// Per-connection capabilities the HTTP layer gives to the request pipeline.
struct Connection
{
    std::function<void()> drop; // abort the TCP connection now
    std::function<bool()> peerGone; // the client closed its end
    std::function<int()> socket; // the plain-TCP socket, or -1
};

// Runs one service over HTTP(S) on loopback.
class FakeServer
{
public:
    FakeServer(Options options, Service &service, OAuth &oauth);
    ~FakeServer();

    // Seeds from the fixture, binds, prints "listening HOST:PORT" and serves until SIGINT/SIGTERM.
    int exec();

    // The whole life of one request except writing the reply; called by the HTTP layer.
    Reply dispatch(Call &call, Connection &connection, FaultAction &fault);
    // Runs one call in-process without faults (batch parts); auth is still checked.
    Reply dispatchInner(Call &call);

    bool stopping() const { return m_stopping.load(); }
    void waitWhileHanging(Connection &connection);
    const Options &options() const { return m_options; }

private:
    struct LogEntry
    {
        std::string method, path, target;
        int status;
        std::int64_t msSinceStart;
    };
    void addControlRoutes();
    Reply runRoute(const Route &route, Call &call);
    void log(const Call &call, const std::string &target, int status);

    Options m_options;
    Service &m_service;
    OAuth &m_oauth;
    Faults m_faults;
    Router m_router;
    std::atomic<bool> m_stopping {false};
    std::mutex m_hangMutex;
    std::condition_variable m_hangWake;
    std::mutex m_logMutex;
    std::deque<LogEntry> m_log;
    std::chrono::steady_clock::time_point m_started = std::chrono::steady_clock::now();
    friend int runHttp(FakeServer &server);
};

} // namespace fakes
