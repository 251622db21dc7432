/*
 * Registers the fake's Dropbox routes on a Router and implements list_folder paging, its cursors
 * and longpoll, plus shared helpers for metadata JSON, path resolution and error replies. route()
 * wraps each typed handler: it checks Content-Type by route style, reads the JSON argument from
 * the body, the Dropbox-API-Arg header or the "arg" URL parameter, and validates it against its
 * ArgType before calling the handler. Handlers share the store under m_store.mutex, which also
 * guards m_jobs and m_asyncPolls. Upload sessions have their own mutex, taken after the store's.
 * Cursors are "AAG"-prefixed base64url JSON carrying the store epoch, so bumping the epoch makes
 * continue and longpoll answer reset for older cursors.
 */
#include "dropboxservice.h"

#include "jsonutil.h"
#include "oauth.h"

#include <QJsonArray>

#include <algorithm>
#include <chrono>
#include <set>

using namespace fakes;

namespace dropbox {

namespace {

// Compares the whole trimmed header, case-insensitively, against each allowed value with no
// parameter parsing. So "application/json;charset=utf-8", lacking the space, is refused.
bool contentTypeIn(const std::string &value, std::initializer_list<const char *> allowed)
{
    const QString v = qs(value).trimmed();
    for (const char *a : allowed) {
        if (v.compare(QLatin1String(a), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Non-recursive cursors see only direct children of c.path. Recursive ones see every descendant
// and the folder itself, except for the root, whose path is empty. For path "/a", "/a/b" is always
// in scope, "/a/b/c" and "/a" only when recursive, and "/ab" never.
bool inScope(const std::string &key, const Cursor &c)
{
    if (c.recursive && key == c.path && !c.path.empty())
        return true;
    const std::string prefix = c.path + '/';
    if (key.rfind(prefix, 0) != 0)
        return false;
    return c.recursive || key.find('/', prefix.size()) == std::string::npos;
}

} // namespace

// Short keys keep the cursor compact. "a" is written only while the listing phase is still under
// way; its absence marks the change-feed phase.
std::string encodeCursor(const Cursor &c)
{
    QJsonObject o {{s("e"), c.epoch},          {s("p"), qs(c.path)},    {s("r"), c.recursive},
                   {s("d"), c.includeDeleted}, {s("s"), qint64(c.seq)}, {s("l"), c.limit}};
    if (c.after)
        o[s("a")] = qs(*c.after);
    return "AAG" + base64Url(compactJson(o));
}

// Rejects text lacking the "AAG" prefix or not decoding to a JSON object. Missing fields fall back
// to zero, false or empty, except limit, which defaults to 2000. The presence of "a" alone
// restores the listing phase, even when it is an empty string.
std::optional<Cursor> decodeCursor(const std::string &text)
{
    if (text.rfind("AAG", 0) != 0)
        return std::nullopt;
    const auto raw = fromBase64Url(text.substr(3));
    const auto v = raw ? parseJson(*raw) : std::nullopt;
    if (!v || !v->isObject())
        return std::nullopt;
    const QJsonObject o = v->toObject();
    Cursor c;
    c.epoch = o.value(s("e")).toInt();
    c.path = o.value(s("p")).toString().toStdString();
    c.recursive = o.value(s("r")).toBool();
    c.includeDeleted = o.value(s("d")).toBool();
    c.seq = o.value(s("s")).toInteger();
    c.limit = o.value(s("l")).toInt(2000);
    if (o.contains(s("a")))
        c.after = o.value(s("a")).toString().toStdString();
    return c;
}

void DropboxService::route(Router &router, const std::string &name, int version, const std::string &host,
                           const std::string &style, const ArgType &arg, ArgHandler handler, bool auth)
{
    // Versions above 1 get a suffix, so "files/delete" version 2 is served at
    // "/2/files/delete_v2".
    const std::string function = name + (version > 1 ? "_v" + std::to_string(version) : "");
    const ArgType *argType = &arg;
    Handler wrapped = [=](Call &call) -> Reply {
        const auto bad = [&](const std::string &message) {
            return Reply::text(400, "Error in call to API function \"" + function + "\": " + message);
        };
        const std::string contentType = call.header("Content-Type");
        std::string text, source;
        if (style == "rpc") {
            // RPC routes whose argument type has no fields accept a missing Content-Type; every
            // other RPC call must send one of the three listed values.
            const bool noArg = argType->fields.empty();
            if (!(noArg && contentType.empty())
                && !contentTypeIn(contentType,
                                  {"application/json", "application/json; charset=utf-8",
                                   "text/plain; charset=dropbox-cors-hack"}))
                return bad(
                    "Bad HTTP \"Content-Type\" header: \"" + contentType
                    + "\".  Expecting one of \"application/json\", \"application/json; charset=utf-8\", "
                      "\"text/plain; charset=dropbox-cors-hack\".");
            // The body is read with a 1 MiB cap (1 << 20 bytes), and an empty result is reported
            // as too large.
            const auto body = call.body(1 << 20);
            if (!body)
                return bad("request body too large");
            text = *body;
            source = "request body";
        } else {
            // Upload routes must declare octet-stream, because the body is file content and the
            // argument travels in the header or URL. Download routes also accept a missing
            // Content-Type.
            if (style == "upload"
                && !contentTypeIn(contentType,
                                  {"application/octet-stream", "application/octet-stream; charset=utf-8",
                                   "text/plain; charset=dropbox-cors-hack"}))
                return bad("Bad HTTP \"Content-Type\" header: \"" + contentType
                           + "\".  Expecting one of \"application/octet-stream\", \"text/plain; "
                             "charset=dropbox-cors-hack\".");
            if (style == "download" && !contentType.empty()
                && !contentTypeIn(contentType,
                                  {"text/plain", "text/plain; charset=utf-8", "application/octet-stream",
                                   "application/octet-stream; charset=utf-8"}))
                return bad("Bad HTTP \"Content-Type\" header: \"" + contentType
                           + "\".  Expecting one of \"text/plain\", \"text/plain; charset=utf-8\", "
                             "\"application/octet-stream\", \"application/octet-stream; charset=utf-8\".");
            if (call.hasHeader("Dropbox-API-Arg")) {
                text = call.header("Dropbox-API-Arg");
                source = "HTTP header \"Dropbox-API-Arg\"";
                if (std::any_of(text.begin(), text.end(),
                                [](char c) { return static_cast<unsigned char>(c) >= 0x7f; }))
                    return bad(source
                               + ": could not decode input as JSON: non-ASCII characters must be escaped as "
                                 "\\uXXXX");
            } else if (call.hasParam("arg")) {
                text = call.param("arg");
                source = "URL parameter \"arg\"";
            } else if (!argType->fields.empty()) {
                return bad("Must provide HTTP header \"Dropbox-API-Arg\" or URL parameter \"arg\".");
            }
        }
        QJsonValue value;
        // Empty or whitespace-only text leaves value undefined. That is accepted only for
        // field-less types, which are still validated, and the handler then receives an empty
        // object.
        if (text.find_first_not_of(" \r\n\t") != std::string::npos) {
            const auto parsed = parseJson(text);
            if (!parsed)
                return bad(source + ": could not decode input as JSON");
            value = *parsed;
        } else if (!argType->fields.empty()) {
            return bad(source + ": could not decode input as JSON");
        }
        // validate's wording follows the source, as in "request body: unknown field 'x'".
        std::string why;
        if (!validate(value, *argType, &why))
            return bad(source + ": " + why);
        return handler(call, value.toObject());
    };
    RouteOptions options;
    options.auth = auth;
    options.upload = style == "upload";
    // Records the route's name, version, host, style, argument type and each field's name and
    // required flag in the route options.
    options.info = QJsonObject {{s("route"), qs(name)},
                                {s("version"), version},
                                {s("host"), qs(host)},
                                {s("style"), qs(style)},
                                {s("arg"), qs(arg.name)}};
    QJsonArray fields;
    for (const ArgField &f : arg.fields)
        fields.append(QJsonObject {{s("name"), qs(f.name)}, {s("required"), f.required}});
    options.info[s("argFields")] = fields;
    router.add("POST", "/2/" + function, wrapped, options);
    // Download routes answer GET as well as POST, with the same wrapper.
    if (style == "download")
        router.add("GET", "/2/" + function, wrapped, options);
}

void DropboxService::addRoutes(Router &router)
{
    // Adapts a member-function pointer to the ArgHandler signature, capturing this.
    const auto bind = [this](Reply (DropboxService::*fn)(Call &, const QJsonObject &)) {
        return [this, fn](Call &c, const QJsonObject &a) { return (this->*fn)(c, a); };
    };
    using namespace args;
    route(router, "files/list_folder", 1, "api", "rpc", ListFolderArg, bind(&DropboxService::listFolder));
    route(router, "files/list_folder/continue", 1, "api", "rpc", ListFolderContinueArg,
          bind(&DropboxService::listFolderContinue));
    route(router, "files/list_folder/get_latest_cursor", 1, "api", "rpc", ListFolderArg,
          bind(&DropboxService::latestCursor));
    // Longpoll is the one files route registered on the notify host, and it is registered with
    // auth off.
    route(router, "files/list_folder/longpoll", 1, "notify", "rpc", ListFolderLongpollArg,
          bind(&DropboxService::longpoll), false);
    route(router, "files/get_metadata", 1, "api", "rpc", GetMetadataArg, bind(&DropboxService::getMetadata));
    route(router, "files/delete", 2, "api", "rpc", DeleteArg, bind(&DropboxService::deleteV2));
    route(router, "files/delete_batch", 1, "api", "rpc", DeleteBatchArg, bind(&DropboxService::deleteBatch));
    route(router, "files/delete_batch/check", 1, "api", "rpc", PollArg, bind(&DropboxService::checkJob));
    route(router, "files/move", 2, "api", "rpc", RelocationArg, bind(&DropboxService::moveV2));
    route(router, "files/move_batch", 2, "api", "rpc", MoveBatchArg, bind(&DropboxService::moveBatchV2));
    route(router, "files/move_batch/check", 2, "api", "rpc", PollArg, bind(&DropboxService::checkJob));
    route(router, "files/create_folder", 2, "api", "rpc", CreateFolderArg,
          bind(&DropboxService::createFolderV2));
    route(router, "files/search", 2, "api", "rpc", SearchV2Arg, bind(&DropboxService::searchV2));
    route(router, "files/search/continue", 2, "api", "rpc", SearchV2ContinueArg,
          bind(&DropboxService::searchContinueV2));
    route(router, "files/download", 1, "content", "download", DownloadArg, bind(&DropboxService::download));
    route(router, "files/upload", 1, "content", "upload", UploadArg, bind(&DropboxService::upload));
    route(router, "files/upload_session/start", 1, "content", "upload", UploadSessionStartArg,
          bind(&DropboxService::sessionStart));
    route(router, "files/upload_session/append", 2, "content", "upload", UploadSessionAppendArg,
          bind(&DropboxService::sessionAppend));
    route(router, "files/upload_session/finish", 1, "content", "upload", UploadSessionFinishArg,
          bind(&DropboxService::sessionFinish));
    // Both thumbnail versions share one implementation, told apart by the flag.
    route(router, "files/get_thumbnail", 1, "content", "download", ThumbnailArg,
          [this](Call &c, const QJsonObject &a) { return thumbnail(c, a, false); });
    route(router, "files/get_thumbnail", 2, "content", "download", ThumbnailV2Arg,
          [this](Call &c, const QJsonObject &a) { return thumbnail(c, a, true); });
    route(router, "sharing/list_shared_links", 1, "api", "rpc", ListSharedLinksArg,
          bind(&DropboxService::listSharedLinks));
    route(router, "sharing/create_shared_link_with_settings", 1, "api", "rpc",
          CreateSharedLinkWithSettingsArg, bind(&DropboxService::createSharedLink));
    route(router, "sharing/revoke_shared_link", 1, "api", "rpc", RevokeSharedLinkArg,
          bind(&DropboxService::revokeSharedLink));
    route(router, "users/get_current_account", 1, "api", "rpc", Void, [this](Call &, const QJsonObject &) {
        std::lock_guard lock(m_store.mutex);
        return Reply::json(200, m_store.account());
    });
    route(router, "users/get_space_usage", 1, "api", "rpc", Void, [this](Call &, const QJsonObject &) {
        std::lock_guard lock(m_store.mutex);
        return Reply::json(200,
                           QJsonObject {{s("used"), qint64(m_store.used())},
                                        {s("allocation"),
                                         QJsonObject {{s(".tag"), s("individual")},
                                                      {s("allocated"), qint64(m_store.allocated())}}}});
    });
    route(router, "auth/token/revoke", 1, "api", "rpc", Void, [this](Call &call, const QJsonObject &) {
        // Revokes the token taken from the header or the "authorization" parameter; with none, an
        // empty string is passed.
        m_oauth.revoke(accessToken(call).value_or(std::string()));
        return nullReply();
    });

    // The control endpoints skip auth. reset-cursors bumps the epoch, so every earlier list_folder
    // cursor gets reset.
    RouteOptions open;
    open.auth = false;
    router.add(
        "POST", "/__control/reset-cursors",
        [this](Call &) {
            std::lock_guard lock(m_store.mutex);
            m_store.bumpEpoch();
            return Reply::json(200, QJsonObject {{s("epoch"), m_store.epoch()}});
        },
        open);
    router.add(
        "POST", "/__control/async",
        [this](Call &call) {
            // A missing body counts as "{}". An absent inProgressPolls keeps the current value.
            // The new count affects only jobs started afterwards, since startJob copies it.
            const auto v = parseJson(call.body().value_or("{}"));
            std::lock_guard lock(m_store.mutex);
            if (v && v->isObject())
                m_asyncPolls = v->toObject().value(s("inProgressPolls")).toInt(m_asyncPolls);
            return Reply::json(200, QJsonObject {{s("inProgressPolls"), m_asyncPolls}});
        },
        open);
}

// Falls back to the "authorization" URL parameter, accepted only with the "Bearer " prefix, so
// "Bearer abc" yields "abc".
std::optional<std::string> DropboxService::accessToken(const Call &call) const
{
    if (auto t = Service::accessToken(call))
        return t;
    const std::string param = call.param("authorization");
    if (param.rfind("Bearer ", 0) == 0)
        return param.substr(7);
    return std::nullopt;
}

Reply DropboxService::notFound(const Call &call)
{
    return Reply::text(404, "Unknown API function: \"" + call.path + "\"\n");
}

// A missing credential gets a plain 400. Expired gets a 401 expired_access_token, and any other
// status a 401 invalid_access_token, both with a WWW-Authenticate challenge.
Reply DropboxService::authFailure(const Call &, AuthStatus status)
{
    if (status == AuthStatus::Missing)
        return Reply::text(400,
                           "Error in call to API function: Must provide HTTP header \"Authorization\" or URL "
                           "parameter \"authorization\".");
    return routeError(tag(status == AuthStatus::Expired ? "expired_access_token" : "invalid_access_token"),
                      401)
        .header("WWW-Authenticate", "Bearer");
}

Reply DropboxService::faultReply(const Call &, const FaultAction &fault)
{
    // A negative retryAfter falls back to 1 second, and the same value goes into the JSON body and
    // the Retry-After header.
    if (fault.status == 429) {
        const int after = fault.retryAfter >= 0 ? fault.retryAfter : 1;
        return Reply::json(429,
                           QJsonObject {
                               {s("error_summary"), s("too_many_requests/..")},
                               {s("error"),
                                QJsonObject {{s("reason"), QJsonObject {{s(".tag"), s("too_many_requests")}}},
                                             {s("retry_after"), after}}}})
            .header("Retry-After", std::to_string(after));
    }
    // 401 and 409 become route errors; 500 and above, and everything else, become plain text with
    // the injected status.
    if (fault.status == 401)
        return routeError(tag("expired_access_token"), 401);
    if (fault.status == 409)
        return routeError(tag("other"));
    if (fault.status >= 500)
        return Reply::text(fault.status, "Internal Server Error\n");
    return Reply::text(fault.status, "Error in call to API function: injected error\n");
}

Reply DropboxService::internalError(const Call &, const std::string &what)
{
    return Reply::text(500, "Internal Server Error: " + what + "\n");
}

// Takes the store lock, then the sessions lock, the same order load uses.
QJsonObject DropboxService::state()
{
    std::lock_guard lock(m_store.mutex);
    QJsonObject dump = m_store.dump();
    std::lock_guard sessions(m_sessionsMutex);
    dump[s("uploadSessions")] = int(m_sessions.size());
    return dump;
}

// Clears upload sessions and async jobs and resets the in-progress poll count, defaulting to 1,
// before loading the fixture into the store, all under the store lock.
bool DropboxService::load(const QJsonObject &fixture, std::string *error)
{
    std::lock_guard lock(m_store.mutex);
    {
        std::lock_guard sessions(m_sessionsMutex);
        m_sessions.clear();
    }
    m_jobs.clear();
    m_asyncPolls = fixture.value(s("asyncInProgressPolls")).toInt(1);
    return m_store.load(fixture, error);
}

// Folders carry only name, paths and id. Files add their times, rev, size, is_downloadable and the
// content hash of their bytes. The ".tag" is added only when tagged, so callers choose between
// union-typed metadata and the plain form create_folder returns.
QJsonObject DropboxService::metadataJson(const Entry &e, bool tagged) const
{
    QJsonObject o {{s("name"), qs(e.name())},
                   {s("path_lower"), qs(lower(e.pathDisplay))},
                   {s("path_display"), qs(e.pathDisplay)},
                   {s("id"), qs(e.id)}};
    if (!e.folder) {
        o[s("client_modified")] = rfc3339Seconds(e.clientModified);
        o[s("server_modified")] = rfc3339Seconds(e.serverModified);
        o[s("rev")] = qs(e.rev);
        o[s("size")] = qint64(e.content->size());
        o[s("is_downloadable")] = true;
        o[s("content_hash")] = qs(e.content->digest(Digest::DropboxContentHash));
    }
    if (tagged)
        o[s(".tag")] = e.folder ? s("folder") : s("file");
    return o;
}

// Built from the display path alone, because a tombstone keeps nothing else.
QJsonObject DropboxService::deletedJson(const std::string &display) const
{
    return {{s(".tag"), s("deleted")},
            {s("name"), qs(display.substr(display.rfind('/') + 1))},
            {s("path_lower"), qs(lower(display))},
            {s("path_display"), qs(display)}};
}

// "id:" paths are found by id. "ns:" and "rev:" prefixes, a trailing '/' on anything but "/", and
// "//" are malformed. Everything else is looked up by its lowercase key. lookupError is written
// only on failure.
Entry *DropboxService::resolve(const std::string &path, QJsonObject *lookupError)
{
    if (path.rfind("id:", 0) == 0) {
        Entry *e = m_store.findById(path);
        if (!e)
            *lookupError = tag("not_found");
        return e;
    }
    if (path.rfind("ns:", 0) == 0 || path.rfind("rev:", 0) == 0 || (path.size() > 1 && path.back() == '/')
        || path.find("//") != std::string::npos) {
        *lookupError = tag("malformed_path");
        return nullptr;
    }
    Entry *e = m_store.find(lower(path));
    if (!e)
        *lookupError = tag("not_found");
    return e;
}

// Serves one page in either of two phases. The listing phase, where after is set, walks keys past
// after in order, plus tombstones when includeDeleted. Once that is exhausted, after is cleared
// while seq keeps the value set by listFolder, so changes made during the listing show up again in
// the change feed. The change phase reports keys touched after seq, in seq order.
Reply DropboxService::listPage(Cursor c)
{
    QJsonArray entries;
    bool hasMore = false;
    if (c.after) {
        std::vector<std::pair<std::string, const Entry *>> keys;
        // upper_bound works here because entries() is ordered by lowercase key, so live keys come
        // out already ascending.
        for (auto it = m_store.entries().upper_bound(*c.after); it != m_store.entries().end(); ++it) {
            if (inScope(it->first, c))
                keys.emplace_back(it->first, &it->second);
        }
        if (c.includeDeleted) {
            for (const auto &[key, display] : m_store.tombstones()) {
                if (key > *c.after && inScope(key, c))
                    keys.emplace_back(key, nullptr);
            }
            // Sorting is needed only once tombstones are appended; the pairs sort by key.
            std::sort(keys.begin(), keys.end());
        }
        const size_t n = std::min(keys.size(), size_t(c.limit));
        for (size_t i = 0; i < n; ++i) {
            const auto &[key, entry] = keys[i];
            entries.append(entry ? metadataJson(*entry, true) : deletedJson(m_store.tombstones().at(key)));
        }
        hasMore = n < keys.size();
        // With limit 2 and keys [a, b, c], a and b are returned and after becomes b; the next call
        // starts past b, at c.
        c.after = hasMore ? std::optional<std::string>(keys[n - 1].first) : std::nullopt;
    } else {
        std::vector<std::pair<std::int64_t, std::string>> changes;
        for (const auto &[key, seq] : m_store.touched()) {
            if (seq > c.seq && inScope(key, c))
                changes.emplace_back(seq, key);
        }
        std::sort(changes.begin(), changes.end());
        const size_t n = std::min(changes.size(), size_t(c.limit));
        for (size_t i = 0; i < n; ++i) {
            const std::string &key = changes[i].second;
            const Entry *e = m_store.find(key);
            // Each change is reported with the key's current state: the live entry, or deleted
            // metadata from its tombstone.
            entries.append(e ? metadataJson(*e, true) : deletedJson(m_store.tombstones().at(key)));
        }
        hasMore = n < changes.size();
        // With limit 2 and changes at seq 5, 7 and 9, this page returns 5 and 7 and sets seq to 7.
        // Once nothing remains, seq jumps to the store's current seq.
        c.seq = hasMore ? changes[n - 1].first : m_store.seq();
    }
    return Reply::json(
        200,
        QJsonObject {{s("entries"), entries}, {s("cursor"), qs(encodeCursor(c))}, {s("has_more"), hasMore}});
}

// The root must be given as "" rather than "/", and limit must lie in 1..2000, defaulting to 2000.
// A non-root path must resolve to a folder, and the cursor stores its lowercase display path, so
// "id:" paths work. after is set to "" so the listing starts at the first key.
Reply DropboxService::listFolder(Call &, const QJsonObject &arg)
{
    const std::string path = arg.value(s("path")).toString().toStdString();
    if (path == "/")
        return Reply::text(
            400,
            "Error in call to API function \"files/list_folder\": request body: path: Specify the "
            "root folder as an empty string rather than as \"/\".");
    if (!pathMatches(path, PathKind::PathROrId))
        return Reply::text(
            400,
            "Error in call to API function \"files/list_folder\": request body: path: '" + path
                + "' did not match pattern '(/(.|[\\r\\n])*)?|id:.*|(ns:[0-9]+(/(.|[\\r\\n])*)?)'");
    if (arg.contains(s("limit"))
        && (arg.value(s("limit")).toInt() < 1 || arg.value(s("limit")).toInt() > 2000))
        return Reply::text(
            400,
            "Error in call to API function \"files/list_folder\": request body: limit: value must be "
            "between 1 and 2000");
    std::lock_guard lock(m_store.mutex);
    Cursor c;
    if (!path.empty()) {
        QJsonObject error;
        Entry *e = resolve(path, &error);
        if (!e)
            return routeError(nest("path", error));
        if (!e->folder)
            return routeError(nest("path", tag("not_folder")));
        c.path = lower(e->pathDisplay);
    }
    c.epoch = m_store.epoch();
    c.recursive = arg.value(s("recursive")).toBool();
    c.includeDeleted = arg.value(s("include_deleted")).toBool();
    c.limit = std::clamp(arg.value(s("limit")).toInt(2000), 1, 2000);
    c.seq = m_store.seq();
    c.after = std::string();
    return listPage(c);
}

// Reuses listFolder for validation and cursor fields and discards the page. It returns a
// change-phase cursor at the current seq, retaking the lock that listFolder released.
Reply DropboxService::latestCursor(Call &call, const QJsonObject &arg)
{
    Reply page = listFolder(call, arg);
    if (page.status != 200)
        return page;
    std::lock_guard lock(m_store.mutex);
    auto c = decodeCursor(parseJson(page.body)->toObject().value(s("cursor")).toString().toStdString());
    c->after.reset();
    c->seq = m_store.seq();
    return Reply::json(200, QJsonObject {{s("cursor"), qs(encodeCursor(*c))}});
}

// An epoch mismatch gives a 409 reset, and a cursor whose folder no longer exists gives
// path/not_found.
Reply DropboxService::listFolderContinue(Call &, const QJsonObject &arg)
{
    const auto c = decodeCursor(arg.value(s("cursor")).toString().toStdString());
    if (!c)
        return Reply::text(
            400,
            "Error in call to API function \"files/list_folder/continue\": Invalid \"cursor\" parameter");
    std::lock_guard lock(m_store.mutex);
    if (c->epoch != m_store.epoch())
        return routeError(tag("reset"));
    if (!c->path.empty() && !m_store.find(c->path))
        return routeError(nest("path", tag("not_found")));
    return listPage(*c);
}

Reply DropboxService::longpoll(Call &, const QJsonObject &arg)
{
    const auto c = decodeCursor(arg.value(s("cursor")).toString().toStdString());
    if (!c)
        return Reply::text(
            400,
            "Error in call to API function \"files/list_folder/longpoll\": Invalid \"cursor\" parameter");
    // timeout defaults to 30 and must lie in 30..480 seconds.
    const int timeout = arg.value(s("timeout")).toInt(30);
    if (timeout < 30 || timeout > 480)
        return Reply::text(
            400,
            "Error in call to API function \"files/list_folder/longpoll\": request body: timeout: "
            "value must be between 30 and 480");
    std::unique_lock lock(m_store.mutex);
    if (c->epoch != m_store.epoch())
        return routeError(tag("reset"));
    // Only changes after the cursor's seq within its scope count; the cursor itself is never
    // advanced here.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
    const auto changed = [&] {
        for (const auto &[key, seq] : m_store.touched()) {
            if (seq > c->seq && inScope(key, *c))
                return true;
        }
        return false;
    };
    // wait_for releases the store mutex while sleeping. The 200 ms bound rechecks the deadline and
    // server shutdown at least that often, even without a notify.
    while (!changed() && std::chrono::steady_clock::now() < deadline && !(m_server && m_server->stopping()))
        m_store.changed.wait_for(lock, std::chrono::milliseconds(200));
    return Reply::json(200, QJsonObject {{s("changes"), changed()}});
}

} // namespace dropbox
