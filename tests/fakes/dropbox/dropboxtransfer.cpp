// Content routes: download, upload, upload sessions and thumbnails.
#include "dropboxservice.h"
#include "imaging.h"
#include "jsonutil.h"

#include <QJsonArray>

#include <set>

using namespace fakes;

namespace dropbox {

namespace {

// Caps each request body at 150 MiB (157,286,400 bytes). It is checked up front from
// Content-Length and again while streaming, because a body may arrive without a declared length.
constexpr std::uint64_t kMaxRequestBody = 150ull * 1024 * 1024;
// The total size of one upload session across all its appends, checked in appendTo after each
// append.
constexpr std::uint64_t kMaxSession = 350ull * 1024 * 1024 * 1024;
// Files above 20 MiB are refused as unsupported_image before any decoding.
constexpr std::uint64_t kMaxThumbnailSource = 20ull * 1024 * 1024;

// Argument-validation failures get a plain-text 400 that names the route, rather than a structured
// routeError.
Reply bad(const std::string &function, const std::string &message)
{
    return Reply::text(400, "Error in call to API function \"" + function + "\": " + message);
}

// Content routes return raw bytes as the body, so the entry's metadata JSON travels in the
// Dropbox-API-Result header.
Reply withResult(Reply reply, const QJsonObject &result)
{
    return reply.header("Dropbox-API-Result", headerSafeJson(result));
}

// Judges only the declared length. With no Content-Length header it returns false, and the
// streaming checks enforce the cap instead.
bool tooLarge(const Call &call)
{
    const auto length = call.contentLength();
    return length && *length > kMaxRequestBody;
}

} // namespace

// Checks the target path, decides whether the write conflicts under its mode, and stores the file,
// creating any missing parent folders. It returns the stored entry, or nullptr with writeError
// filled. Both shown callers hold m_store.mutex across the call.
Entry *DropboxService::commit(const QJsonObject &info, BlobPtr content, QJsonObject *writeError)
{
    std::string path = info.value(s("path")).toString().toStdString();
    if (path.rfind("id:", 0) == 0) { // an id names an existing file to write over
        // An unknown id fails as malformed_path. A known id is swapped for its display path, so
        // every check below runs on a real path.
        Entry *e = m_store.findById(path);
        if (!e) {
            *writeError = tag("malformed_path");
            return nullptr;
        }
        path = e->pathDisplay;
    }
    // A trailing slash, an empty segment ("//") and "ns:"-relative paths are refused, even where
    // the pattern would admit them.
    if (!pathMatches(path, PathKind::WritePathOrId) || path.back() == '/'
        || path.find("//") != std::string::npos || path.rfind("ns:", 0) == 0) {
        *writeError = tag("malformed_path");
        return nullptr;
    }
    // Walks every ancestor up to the root, where parentOf gives an empty string. Any ancestor that
    // is a file blocks the write; writing /a.txt/b when /a.txt is a file gives file_ancestor.
    for (std::string p = parentOf(path); !p.empty(); p = parentOf(p)) {
        if (Entry *ancestor = m_store.find(lower(p)); ancestor && !ancestor->folder) {
            *writeError = nest("conflict", tag("file_ancestor"));
            return nullptr;
        }
    }
    const QJsonValue mode = info.value(s("mode"));
    // An omitted mode means add.
    const std::string modeTag = mode.isUndefined() ? "add" : unionTag(mode);
    const bool autorename = info.value(s("autorename")).toBool();
    QDateTime clientModified;
    if (info.contains(s("client_modified"))) {
        // client_modified is optional. A value that does not parse as ISO 8601 is reported with
        // the same malformed_path tag as a bad path.
        clientModified = QDateTime::fromString(info.value(s("client_modified")).toString(), Qt::ISODate);
        if (!clientModified.isValid()) {
            *writeError = tag("malformed_path");
            return nullptr;
        }
    }
    if (modeTag != "add" && modeTag != "overwrite" && modeTag != "update") {
        *writeError = tag("malformed_path");
        return nullptr;
    }

    std::string keepId;
    // Worked cases: an existing folder always conflicts. In add mode, an existing file with the
    // same content hash is returned untouched, and a different hash conflicts. In update mode, the
    // existing rev must equal mode.update. Overwrite onto a file never conflicts.
    if (Entry *existing = m_store.find(lower(path))) {
        bool conflict = existing->folder;
        if (!conflict && modeTag == "add")
            conflict = existing->content->digest(Digest::DropboxContentHash)
                != content->digest(Digest::DropboxContentHash);
        if (!conflict && modeTag == "update")
            conflict = existing->rev != mode.toObject().value(s("update")).toString().toStdString();
        if (!conflict && modeTag == "add")
            return existing; // the same content is already there: nothing to do
        // Without autorename, the error says whether a file or a folder occupies the path.
        if (conflict && !autorename) {
            *writeError = nest("conflict", tag(existing->folder ? "folder" : "file"));
            return nullptr;
        }
        // A conflict with autorename writes to the name freeName picks. A clean overwrite or
        // update passes the existing id, so the replacement keeps it.
        if (conflict)
            path = freeName(path);
        else
            keepId = existing->id;
    } else if (modeTag == "update") {
        // In update mode, a missing target is a conflict unless autorename is set, in which case
        // it is written as a new file.
        if (!autorename) {
            *writeError = nest("conflict", tag("file"));
            return nullptr;
        }
    }
    // Missing ancestors are collected from the deepest up, stopping at the first that exists, then
    // created outermost first so each folder's parent is already there. For example, if /a exists,
    // writing /a/b/c/f.txt collects /a/b/c and /a/b, then creates /a/b before /a/b/c.
    std::vector<std::string> missing;
    for (std::string p = parentOf(path); !p.empty() && !m_store.find(lower(p)); p = parentOf(p))
        missing.push_back(p);
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        m_store.putFolder(*it);
    // Uses the possibly renamed path; keepId is empty for a new file.
    return &m_store.putFile(path, std::move(content), clientModified, keepId);
}

// The blob, rev and metadata are copied out under the store lock, so the body streams after the
// lock is released.
Reply DropboxService::download(Call &call, const QJsonObject &arg)
{
    const std::string path = arg.value(s("path")).toString().toStdString();
    if (!pathMatches(path, PathKind::ReadPath))
        return bad("files/download", "request body: path: '" + path + "' did not match pattern");
    BlobPtr blob;
    QJsonObject metadata;
    std::string rev;
    {
        std::lock_guard lock(m_store.mutex);
        QJsonObject error;
        Entry *e = resolve(path, &error);
        if (!e)
            return routeError(nest("path", error));
        if (e->folder)
            return routeError(nest("path", tag("not_file")));
        // A rev that does not match the current one is reported as not_found.
        if (arg.contains(s("rev")) && arg.value(s("rev")).toString().toStdString() != e->rev)
            return routeError(nest("path", tag("not_found")));
        blob = e->content;
        rev = e->rev;
        metadata = metadataJson(*e, false);
    }
    // The weak ETag is built from the rev; rev "015f" gives W/"015f". A matching If-None-Match
    // gets 304 with no body.
    const std::string etag = "W/\"" + rev + '"';
    if (call.header("If-None-Match") == etag)
        return Reply::empty(304).header("ETag", etag);
    Reply reply = Reply::stream(200, blob, "application/octet-stream");
    if (applyRange(call, reply) == RangeResult::Unsatisfiable)
        return Reply::text(416, "Requested range not satisfiable\n")
            .header("Content-Range", "bytes */" + std::to_string(blob->size()));
    return withResult(std::move(reply), metadata).header("ETag", etag).header("Accept-Ranges", "bytes");
}

// Streams the body into a spool file while hashing it, enforces the cap and the optional
// content_hash, then commits under the store lock.
Reply DropboxService::upload(Call &call, const QJsonObject &arg)
{
    if (tooLarge(call))
        return routeError(tag("payload_too_large"));
    auto spool = std::make_unique<SpoolFile>();
    ContentHasher hasher;
    std::uint64_t received = 0;
    // Returning false stops the read. received still counts the chunk that went over the cap,
    // which is how the check below tells an oversize body from a read failure.
    const bool ok = call.streamBody([&](const char *d, size_t n) {
        received += n;
        hasher.add(d, n);
        return received <= kMaxRequestBody && spool->append(d, n);
    });
    // Checked before ok, because crossing the cap also makes ok false.
    if (received > kMaxRequestBody)
        return routeError(tag("payload_too_large"));
    if (!ok)
        return bad("files/upload", "the request body could not be read");
    const std::string hash = hasher.hex();
    if (arg.contains(s("content_hash")) && arg.value(s("content_hash")).toString().toStdString() != hash)
        return routeError(tag("content_hash_mismatch"));
    BlobPtr blob = spool->toBlob();
    // The hash computed while streaming is set on the blob; commit compares it in add mode.
    blob->setDigest(Digest::DropboxContentHash, hash);
    std::lock_guard lock(m_store.mutex);
    QJsonObject error;
    Entry *e = commit(arg, blob, &error);
    if (!e) {
        // The bytes stay in a closed session, so the client can commit them under another name
        // with upload_session/finish instead of sending them again.
        auto session = std::make_shared<Session>();
        // The session keeps the running hash, so a later finish can set the same digest without
        // reading the bytes again.
        session->hasher = hasher;
        session->spool = std::move(spool);
        // Being closed, the session refuses further data; only a finish with an empty body and
        // offset equal to the size can use it.
        session->closed = true;
        const std::string id = "pid_upload_session:" + randomToken(40);
        {
            std::lock_guard sessions(m_sessionsMutex);
            m_sessions[id] = session;
        }
        return routeError(flat("path", QJsonObject {{s("reason"), error}, {s("upload_session_id"), qs(id)}}));
    }
    return Reply::json(200, metadataJson(*e, false));
}

// Only sequential sessions are served. A concurrent request is still checked for its two argument
// errors before being refused with a 400.
Reply DropboxService::sessionStart(Call &call, const QJsonObject &arg)
{
    if (tooLarge(call))
        return routeError(tag("payload_too_large"));
    const bool concurrent = unionTag(arg.value(s("session_type"))) == "concurrent";
    // A missing Content-Length counts as zero.
    if (concurrent && call.contentLength().value_or(0) > 0)
        return routeError(tag("concurrent_session_data_not_allowed"));
    if (concurrent && arg.value(s("close")).toBool())
        return routeError(tag("concurrent_session_close_not_allowed"));
    if (concurrent)
        return bad("files/upload_session/start",
                   "concurrent upload sessions are not supported by this server");
    auto session = std::make_shared<Session>();
    session->spool = std::make_unique<SpoolFile>();
    // The local hasher covers only this request, for content_hash. session->hasher accumulates the
    // whole session and becomes the file's digest at finish.
    ContentHasher hasher;
    const bool checkHash = arg.contains(s("content_hash"));
    call.streamBody([&](const char *d, size_t n) {
        if (checkHash)
            hasher.add(d, n);
        session->hasher.add(d, n);
        return session->spool->append(d, n);
    });
    // On a mismatch the session is never registered, so its data is dropped.
    if (checkHash && arg.value(s("content_hash")).toString().toStdString() != hasher.hex())
        return routeError(tag("content_hash_mismatch"));
    // close:true at start means no appends are accepted afterwards.
    session->closed = arg.value(s("close")).toBool();
    const std::string id = "pid_upload_session:" + randomToken(40);
    std::lock_guard lock(m_sessionsMutex);
    m_sessions[id] = session;
    return Reply::json(200, QJsonObject {{s("session_id"), qs(id)}});
}

namespace {

// Appends a request body to a session after the offset checks; nullopt on success, else the
// UploadSessionLookupError. A body that does not arrive whole is not kept.
std::optional<QJsonObject> appendTo(Call &call, SpoolFile &spool, ContentHasher &total, bool closed,
                                    std::uint64_t offset, const QJsonObject &arg)
{
    // A closed session may still receive an empty body; that is how a finish on a closed session
    // passes.
    if (closed && call.contentLength().value_or(0) > 0)
        return tag("closed");
    // The offset must equal the bytes held so far. With 100 bytes spooled, offset 80 gives
    // incorrect_offset with correct_offset 100.
    if (offset != spool.size())
        return flat("incorrect_offset", QJsonObject {{s("correct_offset"), qint64(spool.size())}});
    // Any failure restores the spool length and the running hash exactly. Otherwise a partial body
    // would move the expected offset and change the session's digest.
    const std::uint64_t before = spool.size();
    const ContentHasher snapshot = total;
    const auto rollBack = [&](const char *error) {
        spool.truncate(before);
        total = snapshot;
        return tag(error);
    };
    ContentHasher hasher;
    const bool checkHash = arg.contains(s("content_hash"));
    std::uint64_t received = 0;
    const bool ok = call.streamBody([&](const char *d, size_t n) {
        received += n;
        if (checkHash)
            hasher.add(d, n);
        total.add(d, n);
        return received <= kMaxRequestBody && spool.append(d, n);
    });
    if (received > kMaxRequestBody)
        return rollBack("payload_too_large");
    // A body that could not be read is reported as not_found.
    if (!ok)
        return rollBack("not_found");
    if (checkHash && arg.value(s("content_hash")).toString().toStdString() != hasher.hex())
        return rollBack("content_hash_mismatch");
    // The session total is checked after the append, so the whole append is rolled back.
    if (spool.size() > kMaxSession)
        return rollBack("too_large");
    return std::nullopt;
}

} // namespace

Reply DropboxService::sessionAppend(Call &call, const QJsonObject &arg)
{
    const QJsonObject cursor = arg.value(s("cursor")).toObject();
    std::shared_ptr<Session> session;
    {
        // The session is copied out under m_sessionsMutex and then locked on its own mutex, so
        // appends to different sessions do not block each other. The shared_ptr keeps it alive
        // even if a finish erases it meanwhile.
        std::lock_guard lock(m_sessionsMutex);
        auto it = m_sessions.find(cursor.value(s("session_id")).toString().toStdString());
        if (it != m_sessions.end())
            session = it->second;
    }
    if (!session)
        return routeError(tag("not_found"));
    std::lock_guard lock(session->mutex);
    // A null spool marks a session that a finish has already committed.
    if (!session->spool)
        return routeError(tag("not_found"));
    if (session->closed)
        return routeError(tag("closed"));
    // false is passed because the closed flag was checked just above.
    if (auto error = appendTo(call, *session->spool, session->hasher, false,
                              std::uint64_t(cursor.value(s("offset")).toInteger()), arg))
        return routeError(*error);
    // close in this request closes the session after its data is appended.
    session->closed = arg.value(s("close")).toBool();
    return Reply::text(200, "null", "application/json");
}

Reply DropboxService::sessionFinish(Call &call, const QJsonObject &arg)
{
    const QJsonObject cursor = arg.value(s("cursor")).toObject();
    const std::string id = cursor.value(s("session_id")).toString().toStdString();
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(m_sessionsMutex);
        auto it = m_sessions.find(id);
        if (it != m_sessions.end())
            session = it->second;
    }
    // Finish reports every session error under lookup_failed.
    if (!session)
        return routeError(nest("lookup_failed", tag("not_found")));
    std::lock_guard lock(session->mutex);
    if (!session->spool)
        return routeError(nest("lookup_failed", tag("not_found")));
    // An empty argument object skips the per-chunk content_hash check. Finish's content_hash is
    // compared below against the hash of the whole file instead.
    if (auto error = appendTo(call, *session->spool, session->hasher, session->closed,
                              std::uint64_t(cursor.value(s("offset")).toInteger()), QJsonObject()))
        return routeError(nest("lookup_failed", *error));
    BlobPtr blob = session->spool->toBlob();
    if (blob)
        blob->setDigest(Digest::DropboxContentHash, session->hasher.hex());
    if (arg.contains(s("content_hash"))
        && arg.value(s("content_hash")).toString().toStdString() != blob->digest(Digest::DropboxContentHash))
        return routeError(tag("content_hash_mismatch"));
    // Locks are taken in this order: the session mutex, then the store mutex, then the sessions
    // map mutex.
    std::lock_guard storeLock(m_store.mutex);
    QJsonObject error;
    Entry *e = commit(arg.value(s("commit")).toObject(), blob, &error);
    // On a failed commit the session stays with its appended data, so a retry with offset equal to
    // its size and an empty body can commit elsewhere.
    if (!e)
        return routeError(nest("path", error));
    // Resetting the spool makes any thread still holding this session see it as not_found.
    session->spool.reset();
    {
        std::lock_guard sessions(m_sessionsMutex);
        m_sessions.erase(id);
    }
    return Reply::json(200, metadataJson(*e, false));
}

// Checks the path pattern, then size, format and mode, then looks the entry up, then checks the
// extension and size cap before rendering.
Reply DropboxService::thumbnail(Call &, const QJsonObject &arg, bool v2)
{
    const std::string function = v2 ? "files/get_thumbnail_v2" : "files/get_thumbnail";
    std::string path;
    if (v2) {
        const QJsonObject resource = arg.value(s("resource")).toObject();
        // In v2 only the path variant of resource is served; any other tag gives access_denied.
        if (unionTag(resource) != "path")
            return routeError(tag("access_denied"));
        path = resource.value(s("path")).toString().toStdString();
    } else {
        path = arg.value(s("path")).toString().toStdString();
    }
    if (!pathMatches(path, PathKind::ReadPath))
        return bad(function, "request body: path: '" + path + "' did not match pattern");

    static const std::set<std::string> sizes {"w32h32",     "w64h64",    "w128h128", "w256h256",
                                              "w480h320",   "w640h480",  "w960h640", "w1024h768",
                                              "w2048h1536", "w3200h2400"};
    static const std::set<std::string> formats {"jpeg", "png", "webp"};
    static const std::set<std::string> modes {"strict", "bestfit", "fitone_bestfit", "original"};
    // Omitted fields default to jpeg, w64h64 and strict.
    const std::string format = arg.contains(s("format")) ? unionTag(arg.value(s("format"))) : "jpeg";
    const std::string size = arg.contains(s("size")) ? unionTag(arg.value(s("size"))) : "w64h64";
    const std::string mode = arg.contains(s("mode")) ? unionTag(arg.value(s("mode"))) : "strict";
    int w = 0, h = 0;
    // The size must be one of the listed tags, from which sscanf takes the box; "w640h480" gives w
    // 640 and h 480.
    if (!sizes.count(size) || std::sscanf(size.c_str(), "w%dh%d", &w, &h) != 2)
        return bad(function, "request body: size: unknown tag '" + size + "'");
    if (!formats.count(format))
        return bad(function, "request body: format: unknown tag '" + format + "'");
    if (!modes.count(mode))
        return bad(function, "request body: mode: unknown tag '" + mode + "'");

    BlobPtr content;
    QJsonObject metadata;
    std::string name;
    {
        std::lock_guard lock(m_store.mutex);
        QJsonObject error;
        Entry *e = resolve(path, &error);
        if (!e)
            return routeError(nest("path", error));
        if (e->folder)
            return routeError(nest("path", tag("not_file")));
        content = e->content;
        // The name is lowercased, so extensions match regardless of case: "Photo.JPG" yields
        // "jpg". A name with no dot gives unsupported_extension.
        name = lower(e->name());
        metadata = metadataJson(*e, false);
    }
    static const std::set<std::string> extensions {"jpg", "jpeg", "png", "tiff", "tif",
                                                   "gif", "webp", "ppm", "bmp"};
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || !extensions.count(name.substr(dot + 1)))
        return routeError(tag("unsupported_extension"));
    if (content->size() > kMaxThumbnailSource)
        return routeError(tag("unsupported_image"));
    // fitone_bestfit crops to the box, while strict and bestfit fit inside it. original returns
    // the file's bytes untouched, ignoring size and format.
    const Fit fit = mode == "fitone_bestfit" ? Fit::Crop : Fit::Inside;
    const auto image = mode == "original" ? std::optional<QByteArray>(content->readAll())
                                          : fakes::thumbnail(content->readAll(), w, h, fit, format.c_str());
    // An image that cannot be decoded gives unsupported_image.
    if (!image)
        return routeError(tag("unsupported_image"));
    Reply reply = Reply::text(200, image->toStdString(), "application/octet-stream");
    // v2 wraps the metadata in file_metadata; v1 returns it bare.
    return withResult(std::move(reply), v2 ? QJsonObject {{s("file_metadata"), metadata}} : metadata);
}

} // namespace dropbox
