/*
 * Hosts the shared machinery of a fake HTTP service: request and reply helpers, single-range
 * handling, a regex router, command-line parsing, and the FakeServer that ties them to a Service,
 * an OAuth object and fault rules. The constructor registers control routes, then OAuth routes,
 * then service routes, and match() picks the first that fits, so this order sets precedence.
 * exec() loads the fixture, OAuth settings and fault knobs before handing over to runHttp, which
 * calls dispatch() per request. dispatch() sends /__control/ paths straight to their handlers.
 * Other requests may be delayed, hung or answered by a fault; otherwise they go through the auth
 * check and the handler, and are logged.
 */
#include "fakeserver.h"

#include "jsonutil.h"
#include "oauth.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <thread>

namespace fakes {

// Runs the HTTP loop for the server; exec() calls it once setup succeeds and returns its result.
int runHttp(FakeServer &server); // httpserver.cpp

// Compares byte by byte after std::tolower, so names that differ only in letter case, such as
// Content-Length and content-length, are equivalent under this ordering.
bool CaseLess::operator()(const std::string &a, const std::string &b) const
{
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(),
        [](unsigned char x, unsigned char y) { return std::tolower(x) < std::tolower(y); });
}

// A missing header yields an empty string, which looks the same as a header sent empty.
std::string Call::header(const std::string &name) const
{
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

// As with header(), an absent parameter gives an empty string.
std::string Call::param(const std::string &name) const
{
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
}

// An absent header, or one std::stoull cannot parse, gives nullopt; the exception from stoull is
// swallowed.
std::optional<std::uint64_t> Call::contentLength() const
{
    const std::string v = header("Content-Length");
    if (v.empty())
        return std::nullopt;
    try {
        return std::stoull(v);
    } catch (...) {
        return std::nullopt;
    }
}

// Reads the whole body at most once and caches it. A body already streamed without caching cannot
// be recovered, so this returns nullopt. A declared Content-Length over limit is rejected before
// anything is read. Otherwise the sink aborts the stream as soon as the total would pass limit,
// and that body cannot be read again because streaming has begun.
std::optional<std::string> Call::body(size_t limit)
{
    if (m_body)
        return m_body;
    if (m_consumed)
        return std::nullopt;
    if (auto len = contentLength(); len && *len > limit)
        return std::nullopt;
    std::string out;
    bool tooBig = false;
    streamBody([&](const char *d, size_t n) {
        if (out.size() + n > limit) {
            tooBig = true;
            return false;
        }
        out.append(d, n);
        return true;
    });
    if (tooBig)
        return std::nullopt;
    m_body = std::move(out);
    return m_body;
}

// A cached body is replayed as one chunk, so body() followed by streamBody() still works.
// Otherwise the source is read once, and a call with no source counts as an empty, successful
// body.
bool Call::streamBody(const ByteSink &sink)
{
    if (m_body)
        return sink(m_body->data(), m_body->size());
    if (m_consumed)
        return false;
    m_consumed = true;
    return source ? source->read(sink) : true;
}

Reply Reply::json(int status, const QJsonValue &value)
{
    Reply r;
    r.status = status;
    r.contentType = "application/json; charset=UTF-8";
    r.body = compactJson(value);
    return r;
}

Reply Reply::text(int status, std::string text, std::string type)
{
    Reply r;
    r.status = status;
    r.contentType = std::move(type);
    r.body = std::move(text);
    return r;
}

Reply Reply::empty(int status)
{
    Reply r;
    r.status = status;
    return r;
}

Reply Reply::stream(int status, BlobPtr blob, std::string type)
{
    Reply r;
    r.status = status;
    r.contentType = std::move(type);
    // length starts as the whole blob, and applyRange may narrow it together with offset.
    r.length = blob ? blob->size() : 0;
    r.blob = std::move(blob);
    return r;
}

// Returns the reply so header calls can be chained.
Reply &Reply::header(const std::string &name, const std::string &value)
{
    headers.emplace(name, value);
    return *this;
}

// Honours one byte range in the forms first-last, first- and -N. Any other unit, several ranges or
// unparsable numbers serve the whole blob. With a 1000-byte blob: bytes=-200 gives 800-999,
// bytes=-5000 gives 0-999, bytes=100- gives 100-999, bytes=100-5000 is clipped to 100-999,
// bytes=1000- is unsatisfiable, and bytes=5-3 is ignored.
RangeResult applyRange(const Call &call, Reply &reply)
{
    const std::string range = call.header("Range");
    const std::uint64_t size = reply.blob ? reply.blob->size() : 0;
    if (range.rfind("bytes=", 0) != 0 || range.find(',') != std::string::npos)
        return RangeResult::Whole;
    const std::string rangeText = range.substr(6);
    const size_t dash = rangeText.find('-');
    if (dash == std::string::npos)
        return RangeResult::Whole;
    std::uint64_t first = 0, last = 0;
    try {
        if (dash == 0) { // suffix: the last N bytes
            const std::uint64_t n = std::stoull(rangeText.substr(1));
            if (n == 0 || size == 0)
                return RangeResult::Unsatisfiable;
            first = n >= size ? 0 : size - n;
            last = size - 1;
        } else {
            first = std::stoull(rangeText.substr(0, dash));
            const bool open = dash + 1 >= rangeText.size();
            // For an open range, last is set to first only so that the order check passes; it is
            // widened to the end below.
            last = open ? first : std::stoull(rangeText.substr(dash + 1));
            if (last < first)
                return RangeResult::Whole; // syntactically invalid: ignored, as RFC 9110 says
            if (first >= size)
                return RangeResult::Unsatisfiable;
            if (open)
                last = size - 1;
            last = std::min(last, size - 1);
        }
    } catch (...) {
        return RangeResult::Whole;
    }
    // Only a satisfiable range changes the reply: it sets status 206, the slice to send, and a
    // Content-Range such as bytes 100-999/1000.
    reply.status = 206;
    reply.offset = first;
    reply.length = last - first + 1;
    reply.header("Content-Range",
                 "bytes " + std::to_string(first) + '-' + std::to_string(last) + '/' + std::to_string(size));
    return RangeResult::Partial;
}

void Router::add(const std::string &method, const std::string &pattern, Handler handler, RouteOptions options)
{
    // The pattern is compiled once here and also kept as text for the routes listing.
    m_routes.push_back(Route {method, pattern, std::regex(pattern), std::move(handler), std::move(options)});
}

const Route *Router::match(const std::string &method, const std::string &path,
                           std::vector<std::string> &captures) const
{
    // Routes are tried in registration order, and the first with an equal method whose regex
    // matches the whole path wins. captures receives groups 1 to n and is left untouched when
    // nothing matches.
    for (const Route &r : m_routes) {
        std::smatch m;
        if (r.method == method && std::regex_match(path, m, r.regex)) {
            captures.clear();
            for (size_t i = 1; i < m.size(); ++i)
                captures.push_back(m[i].str());
            return &r;
        }
    }
    return nullptr;
}

// Ignores the method, so dispatch can tell a path served for other methods from a path served for
// none.
bool Router::pathExists(const std::string &path) const
{
    return std::any_of(m_routes.begin(), m_routes.end(),
                       [&](const Route &r) { return std::regex_match(path, r.regex); });
}

std::optional<std::string> Service::accessToken(const Call &call) const
{
    const std::string auth = call.header("Authorization");
    // Accepts only "Bearer " or "bearer " followed by at least one character: "Bearer abc" yields
    // abc, and a bare "Bearer " yields nullopt.
    if (auth.size() > 7 && (auth.rfind("Bearer ", 0) == 0 || auth.rfind("bearer ", 0) == 0))
        return auth.substr(7);
    return std::nullopt;
}

Reply Service::methodNotAllowed(const Call &call)
{
    // By default a wrong method gets the same reply as an unknown path.
    return notFound(call);
}

Options parseOptions(QCoreApplication &app, const QString &description)
{
    QCommandLineParser p;
    p.setApplicationDescription(description);
    p.addHelpOption();
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("Port to listen on; 0 picks a free one."),
                                  QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption host(QStringLiteral("host"), QStringLiteral("Loopback address to bind."),
                                  QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption fixture(QStringLiteral("fixture"),
                                     QStringLiteral("JSON file with the initial state."),
                                     QStringLiteral("file"));
    const QCommandLineOption cert(QStringLiteral("tls-cert"), QStringLiteral("PEM certificate: serve HTTPS."),
                                  QStringLiteral("file"));
    const QCommandLineOption key(QStringLiteral("tls-key"), QStringLiteral("PEM private key for --tls-cert."),
                                 QStringLiteral("file"));
    const QCommandLineOption storage(
        QStringLiteral("storage"),
        QStringLiteral("Directory for uploaded content (unnamed temporary files)."), QStringLiteral("dir"));
    const QCommandLineOption faults(QStringLiteral("faults"), QStringLiteral("JSON file with fault knobs."),
                                    QStringLiteral("file"));
    const QCommandLineOption latency(QStringLiteral("latency"),
                                     QStringLiteral("Delay added to every request."), QStringLiteral("ms"),
                                     QStringLiteral("0"));
    const QCommandLineOption bandwidth(QStringLiteral("bandwidth"),
                                       QStringLiteral("Body bytes per second; 0 = no cap."),
                                       QStringLiteral("bytes"), QStringLiteral("0"));
    const QCommandLineOption lifetime(QStringLiteral("token-lifetime"),
                                      QStringLiteral("Lifetime of issued access tokens."),
                                      QStringLiteral("seconds"));
    const QCommandLineOption refuse(QStringLiteral("refuse-consent"),
                                    QStringLiteral("The authorisation endpoint denies access."));
    const QCommandLineOption threads(QStringLiteral("threads"), QStringLiteral("Worker threads."),
                                     QStringLiteral("n"), QStringLiteral("32"));
    p.addOptions(
        {port, host, fixture, cert, key, storage, faults, latency, bandwidth, lifetime, refuse, threads});
    p.process(app);

    // Any invalid value prints a message and exits the process with status 2 rather than
    // returning.
    const auto fail = [](const QString &message) {
        std::fprintf(stderr, "%s\n", qPrintable(message));
        std::exit(2);
    };
    Options o;
    bool ok = false;
    o.port = p.value(port).toInt(&ok);
    if (!ok || o.port < 0 || o.port > 65535)
        fail(QStringLiteral("bad --port"));
    o.host = p.value(host).toStdString();
    // The fakes have no real security: never let them listen beyond this machine.
    const QHostAddress address(p.value(host));
    // QHostAddress parses only numeric addresses, so localhost is allowed by name; any other value
    // must parse as a loopback address.
    if (p.value(host) != QLatin1String("localhost") && !address.isLoopback())
        fail(QStringLiteral("--host must be a loopback address"));
    o.fixture = p.value(fixture).toStdString();
    o.tlsCert = p.value(cert).toStdString();
    o.tlsKey = p.value(key).toStdString();
    if (o.tlsCert.empty() != o.tlsKey.empty())
        fail(QStringLiteral("--tls-cert and --tls-key go together"));
    o.storageDir = p.value(storage).toStdString();
    o.faultsFile = p.value(faults).toStdString();
    // Non-numeric latency or bandwidth values become 0 through QString's conversions, which means
    // no delay and no cap.
    o.latencyMs = p.value(latency).toInt();
    o.bandwidth = p.value(bandwidth).toLongLong();
    // -1 marks the lifetime as unset; exec() passes it to OAuth only when it is non-negative.
    o.tokenLifetime = p.isSet(lifetime) ? p.value(lifetime).toInt() : -1;
    o.refuseConsent = p.isSet(refuse);
    // At least 4 worker threads are used: --threads 1 still gives 4.
    o.threads = std::max(4, p.value(threads).toInt());
    return o;
}

namespace {

// The file must hold a JSON object at the top level. On failure the reason goes to *error and
// nullopt is returned.
std::optional<QJsonObject> readJsonFile(const std::string &path, std::string *error)
{
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly)) {
        *error = "cannot open " + path;
        return std::nullopt;
    }
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &pe);
    if (!doc.isObject()) {
        *error = path + ": " + pe.errorString().toStdString();
        return std::nullopt;
    }
    return doc.object();
}

Reply controlError(const std::string &message)
{
    return Reply::json(400, QJsonObject {{QLatin1String("error"), qs(message)}});
}

// An empty body counts as an empty object. An unreadable body, or one that is not a JSON object,
// gives nullopt.
std::optional<QJsonObject> jsonBody(Call &call)
{
    const auto body = call.body();
    if (!body)
        return std::nullopt;
    if (body->empty())
        return QJsonObject();
    const auto v = parseJson(*body);
    if (!v || !v->isObject())
        return std::nullopt;
    return v->toObject();
}

} // namespace

FakeServer::FakeServer(Options options, Service &service, OAuth &oauth)
    : m_options(std::move(options))
    , m_service(service)
    , m_oauth(oauth)
{
    // The spool directory is set before any route can spool an upload. Route registration order
    // follows, and since matching takes the first fit, earlier routes win where patterns overlap.
    if (!m_options.storageDir.empty())
        SpoolFile::setDirectory(m_options.storageDir);
    addControlRoutes();
    m_oauth.addRoutes(m_router);
    m_service.addRoutes(m_router);
}

FakeServer::~FakeServer() = default;

int FakeServer::exec()
{
    std::string error;
    QJsonObject fixture;
    // Setup runs in a fixed order: the fixture goes into the service, then the fixture's oauth
    // object and the command-line knobs go into OAuth, then the fault knobs are configured. Any
    // failure prints to stderr and returns 1 before listening starts.
    if (!m_options.fixture.empty()) {
        auto loaded = readJsonFile(m_options.fixture, &error);
        if (!loaded) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        fixture = *loaded;
    }
    if (!m_service.load(fixture, &error)) {
        std::fprintf(stderr, "fixture: %s\n", error.c_str());
        return 1;
    }
    m_oauth.configure(fixture.value(QLatin1String("oauth")).toObject());
    QJsonObject knobs {{QLatin1String("refuseConsent"), m_options.refuseConsent}};
    if (m_options.tokenLifetime >= 0)
        knobs[QLatin1String("tokenLifetime")] = m_options.tokenLifetime;
    m_oauth.setKnobs(knobs);

    QJsonObject faults;
    if (!m_options.faultsFile.empty()) {
        auto loaded = readJsonFile(m_options.faultsFile, &error);
        if (!loaded) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        faults = *loaded;
    }
    // Command-line latency and bandwidth replace the fault file's values only when positive.
    if (m_options.latencyMs > 0)
        faults[QLatin1String("latencyMs")] = m_options.latencyMs;
    if (m_options.bandwidth > 0)
        faults[QLatin1String("bandwidth")] = qint64(m_options.bandwidth);
    if (!m_faults.configure(faults, &error)) {
        std::fprintf(stderr, "faults: %s\n", error.c_str());
        return 1;
    }
    const int rc = runHttp(*this);
    // Set once the HTTP loop has returned; a request still held in waitWhileHanging sees it within
    // one poll.
    m_stopping = true;
    return rc;
}

void FakeServer::waitWhileHanging(Connection &connection)
{
    std::unique_lock lock(m_hangMutex);
    // Polls every 50 ms instead of relying on a notify. The wait ends when the server stops or
    // when the connection's optional peerGone callback reports that the client has left.
    while (!m_stopping && !(connection.peerGone && connection.peerGone()))
        m_hangWake.wait_for(lock, std::chrono::milliseconds(50));
}

void FakeServer::log(const Call &call, const std::string &target, int status)
{
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_started);
    std::lock_guard lock(m_logMutex);
    m_log.push_back(LogEntry {call.method, call.path, target, status, ms.count()});
    // Keeps at most 5000 entries, dropping the oldest. Times are milliseconds since m_started on
    // the steady clock.
    if (m_log.size() > 5000)
        m_log.pop_front();
}

Reply FakeServer::runRoute(const Route &route, Call &call)
{
    // Routes marked auth check the bearer token first, with an absent token checked as an empty
    // string. A handler's std::exception becomes the service's internal-error reply instead of
    // escaping to the connection.
    if (route.options.auth) {
        const auto token = m_service.accessToken(call);
        const AuthStatus status = m_oauth.check(token.value_or(std::string()));
        if (status != AuthStatus::Ok)
            return m_service.authFailure(call, status);
    }
    try {
        return route.handler(call);
    } catch (const std::exception &e) {
        return m_service.internalError(call, e.what());
    }
}

Reply FakeServer::dispatch(Call &call, Connection &connection, FaultAction &fault)
{
    std::vector<std::string> captures;
    const Route *route = m_router.match(call.method, call.path, captures);
    call.captures = captures;
    // Control paths skip faults, auth and logging, so tests can always inspect and reset the fake.
    if (call.path.rfind("/__control/", 0) == 0)
        return route ? route->handler(call) : Reply::text(404, "no such control route\n");

    // target is what fault rules match on and what the log records. It holds the path plus query
    // and, for requests some fault rule wants, the Dropbox-API-Arg header and up to 1 MiB of body,
    // each after a newline.
    std::string target = call.path;
    if (!call.query.empty())
        target += '?' + call.query;
    if (m_faults.wantsTarget(call.method, call.path)) {
        target += '\n' + call.header("Dropbox-API-Arg");
        // Upload bodies are left unread for their handler. Other bodies are cached by body(), so
        // the handler can still read them.
        if (route && !route->options.upload) {
            if (auto body = call.body(1 << 20))
                target += '\n' + *body;
        }
    }
    fault = m_faults.take(call.method, call.path, target);
    // dropsRequest comes from the route, not the fault rule: it is true only for upload routes.
    fault.dropsRequest = route && route->options.upload;
    if (fault.delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(fault.delayMs));

    Reply reply;
    // A hang yields a reply with status 0 once the wait ends.
    if (fault.hang) {
        waitWhileHanging(connection);
        reply = Reply::empty(0);
    } else if (fault.status != 0) {
        // The service's fault reply gets the fault's status. A fault body replaces both body and
        // blob. Retry-After is added only when the reply lacks one, while fault headers are always
        // added.
        reply = m_service.faultReply(call, fault);
        reply.status = fault.status;
        if (!fault.body.empty()) {
            reply.body = fault.body;
            reply.blob.reset();
        }
        if (fault.retryAfter >= 0 && !reply.headers.count("Retry-After"))
            reply.header("Retry-After", std::to_string(fault.retryAfter));
        for (const auto &[k, v] : fault.headers)
            reply.header(k, v);
    } else if (!route) {
        // For an unmatched method and path, the choice between methodNotAllowed and notFound
        // depends on whether any route's pattern matches the path.
        reply = m_router.pathExists(call.path) ? m_service.methodNotAllowed(call) : m_service.notFound(call);
    } else {
        reply = runRoute(*route, call);
    }
    // Every non-control request is logged, including hangs and fault replies.
    log(call, target, reply.status);
    return reply;
}

// Routes a call like dispatch but with no fault lookup, delay or log entry; auth checks and
// exception handling still apply.
Reply FakeServer::dispatchInner(Call &call)
{
    std::vector<std::string> captures;
    const Route *route = m_router.match(call.method, call.path, captures);
    if (!route)
        return m_router.pathExists(call.path) ? m_service.methodNotAllowed(call) : m_service.notFound(call);
    call.captures = captures;
    return runRoute(*route, call);
}

void FakeServer::addControlRoutes()
{
    // Control routes never require a token.
    RouteOptions open;
    open.auth = false;
    Router &r = m_router;
    r.add(
        "GET", "/__control/state", [this](Call &) { return Reply::json(200, m_service.state()); }, open);
    r.add(
        "POST", "/__control/load",
        [this](Call &call) {
            // Replaces the service state and the OAuth configuration from the posted fixture, but
            // leaves OAuth knobs as they are. An empty body loads an empty fixture.
            const auto fixture = jsonBody(call);
            if (!fixture)
                return controlError("body must be a JSON object");
            std::string error;
            if (!m_service.load(*fixture, &error))
                return controlError(error);
            m_oauth.configure(fixture->value(QLatin1String("oauth")).toObject());
            return Reply::json(200, m_service.state());
        },
        open);
    r.add(
        "GET", "/__control/faults", [this](Call &) { return Reply::json(200, m_faults.toJson()); }, open);
    r.add(
        "POST", "/__control/faults",
        [this](Call &call) {
            const auto config = jsonBody(call);
            // This default message stands when the body is not an object; configure() overwrites
            // it with its own reason.
            std::string error = "body must be a JSON object";
            if (!config || !m_faults.configure(*config, &error))
                return controlError(error);
            return Reply::json(200, m_faults.toJson());
        },
        open);
    r.add(
        "DELETE", "/__control/faults",
        [this](Call &) {
            m_faults.clear();
            return Reply::json(200, m_faults.toJson());
        },
        open);
    r.add(
        "GET", "/__control/oauth", [this](Call &) { return Reply::json(200, m_oauth.knobs()); }, open);
    r.add(
        "POST", "/__control/oauth",
        [this](Call &call) {
            const auto knobs = jsonBody(call);
            if (!knobs)
                return controlError("body must be a JSON object");
            m_oauth.setKnobs(*knobs);
            return Reply::json(200, m_oauth.knobs());
        },
        open);
    r.add(
        "POST", "/__control/oauth/expire",
        [this](Call &) {
            m_oauth.expireAll();
            return Reply::json(200, m_oauth.knobs());
        },
        open);
    r.add(
        "GET", "/__control/log",
        [this](Call &) {
            QJsonArray entries;
            // The log mutex is held while the array is built, so log() cannot append mid-copy.
            std::lock_guard lock(m_logMutex);
            for (const LogEntry &e : m_log) {
                entries.append(QJsonObject {{QLatin1String("method"), qs(e.method)},
                                            {QLatin1String("path"), qs(e.path)},
                                            {QLatin1String("target"), qs(e.target)},
                                            {QLatin1String("status"), e.status},
                                            {QLatin1String("ms"), qint64(e.msSinceStart)}});
            }
            return Reply::json(200, QJsonObject {{QLatin1String("requests"), entries}});
        },
        open);
    r.add(
        "DELETE", "/__control/log",
        [this](Call &) {
            std::lock_guard lock(m_logMutex);
            m_log.clear();
            return Reply::json(200, QJsonObject {{QLatin1String("requests"), QJsonArray()}});
        },
        open);
    r.add(
        "GET", "/__control/routes",
        [this](Call &) {
            QJsonArray routes;
            for (const Route &route : m_router.routes()) {
                // Control routes are left out. Each entry starts from the route's info object, and
                // method, pattern and auth are then written over it.
                if (route.pattern.rfind("/__control/", 0) == 0)
                    continue;
                QJsonObject o = route.options.info;
                o[QLatin1String("method")] = qs(route.method);
                o[QLatin1String("pattern")] = qs(route.pattern);
                o[QLatin1String("auth")] = route.options.auth;
                routes.append(o);
            }
            return Reply::json(200, QJsonObject {{QLatin1String("routes"), routes}});
        },
        open);
}

} // namespace fakes
