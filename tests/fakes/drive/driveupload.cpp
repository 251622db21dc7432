// Media uploads: uploadType=media, multipart (multipart/related) and resumable sessions.
#include "drivehelpers.h"
#include "driveservice.h"
#include "jsonutil.h"
#include "multipart.h"

using namespace fakes;

namespace drive {

namespace {

// Resumable uploads keep only whole multiples of this size (262144 bytes); see the truncation at
// the end of uploadChunk.
constexpr std::uint64_t kChunkGranularity = 256 * 1024;
// Cap on metadata JSON, 1 MiB (1048576 bytes), used for the multipart first part and for the
// resumable opening body.
constexpr size_t kMaxMetadata = 1 << 20;

struct ContentRange
{
    // present is false only when the header was absent; probe marks a status query that carries no
    // bytes.
    bool present = false;
    bool probe = false; // "bytes */total"
    std::uint64_t first = 0, last = 0;
    std::int64_t total = -1; // -1: "*"
};

std::optional<ContentRange> parseContentRange(const std::string &header)
{
    ContentRange r;
    if (header.empty())
        return r;
    r.present = true;
    if (header.rfind("bytes ", 0) != 0)
        return std::nullopt;
    const std::string rangeText = header.substr(6);
    const size_t slash = rangeText.find('/');
    if (slash == std::string::npos)
        return std::nullopt;
    const std::string range = rangeText.substr(0, slash), total = rangeText.substr(slash + 1);
    try {
        if (total != "*")
            r.total = std::stoll(total);
        // The total is parsed before the probe check, so a probe can still declare the total size.
        if (range == "*") {
            r.probe = true;
            return r;
        }
        const size_t dash = range.find('-');
        if (dash == std::string::npos)
            return std::nullopt;
        r.first = std::stoull(range.substr(0, dash));
        r.last = std::stoull(range.substr(dash + 1));
    } catch (...) {
        return std::nullopt;
    }
    // last must stay below total: "bytes 0-99/100" passes, while "bytes 0-100/100" and "bytes
    // 5-4/100" return nullopt.
    if (r.last < r.first || (r.total >= 0 && r.last >= std::uint64_t(r.total)))
        return std::nullopt;
    return r;
}

// Builds the 308 reply telling a resumable client how many bytes are kept. With 0 persisted no
// Range header is sent; with 524288 it sends "bytes=0-524287".
Reply incomplete(std::uint64_t persisted)
{
    Reply r = Reply::empty(308);
    if (persisted > 0)
        r.header("Range", "bytes=0-" + std::to_string(persisted - 1));
    return r.header("Content-Length", "0");
}

} // namespace

// Creates a file when fileId is empty, otherwise replaces an existing file's content. Both callers
// hold m_store.mutex before calling. On success it records one change and returns the file shaped
// by call's params, which is how uploadChunk later finds the new id.
Reply DriveService::commitUpload(const Call &call, const std::string &fileId, const QJsonObject &metadata,
                                 const std::string &mediaType, BlobPtr content)
{
    Reply error;
    if (!content)
        return driveError(500, "backendError", "Could not store the upload.");
    // A new file starts as "Untitled" with the upload's media type, or octet-stream if there is
    // none. The metadata then overrides these, and the parents in the metadata are joined with
    // commas, falling back to the My Drive root.
    if (fileId.empty()) {
        File f;
        f.id = m_store.newId();
        f.name = "Untitled";
        f.mimeType = mediaType.empty() ? "application/octet-stream" : mediaType;
        f.createdTime = f.modifiedTime = QDateTime::currentDateTimeUtc();
        if (!applyMetadata(f, metadata, true, &error))
            return error;
        std::string parents;
        for (const QJsonValue &p : metadata.value(s("parents")).toArray())
            parents += (parents.empty() ? "" : ",") + p.toString().toStdString();
        if (!applyParents(call, f, parents.empty() ? m_store.rootId() : parents, {}, &error))
            return error;
        // Checked after applyMetadata, because the metadata can set the folder mime type.
        if (f.isFolder())
            return driveError(400, "badContent", "Folders cannot have content.");
        // A new file is charged its full size against the quota.
        if (auto quota = quotaError(content->size()))
            return *quota;
        if (!f.driveId.empty())
            f.role = "organizer";
        f.content = std::move(content);
        // The change is recorded against the copy stored in the map, not against the local f.
        File &stored = m_store.files()[f.id] = f;
        m_store.recordChange(stored);
        return fileReply(200, stored, call);
    }
    File *f = visibleFile(call, fileId);
    if (!f)
        return notFoundError(fileId);
    if (!canEdit(*f))
        return driveError(403, "insufficientFilePermissions",
                          "The user does not have sufficient permissions for this file.");
    // Parents and metadata are applied to a copy, so a failure leaves the stored file untouched.
    // The trashed field is dropped, so an upload cannot change trash state.
    File probe = *f;
    QJsonObject rest = metadata;
    rest.remove(s("trashed"));
    if (!applyParents(call, probe, call.param("addParents"), call.param("removeParents"), &error)
        || !applyMetadata(probe, rest, false, &error))
        return error;
    // Only growth is charged to the quota. Replacing a 100-byte binary with 150 bytes checks 50
    // bytes, while a native file's old size counts as 0, so its whole new size is checked.
    const std::uint64_t old = f->content && f->isBinary() ? f->content->size() : 0;
    if (content->size() > old) {
        if (auto quota = quotaError(content->size() - old))
            return *quota;
    }
    *f = probe;
    f->content = std::move(content);
    // Each content replacement bumps revision, and modifiedTime becomes now unless the metadata
    // set it.
    ++f->revision;
    if (!metadata.contains(s("modifiedTime")))
        f->modifiedTime = QDateTime::currentDateTimeUtc();
    m_store.recordChange(*f);
    return fileReply(200, *f, call);
}

// Dispatches on uploadType: resumable goes to startResumable, while media and multipart read the
// whole body into a spool file and commit it in one step.
Reply DriveService::upload(Call &call)
{
    const std::string fileId = call.captures.empty() ? std::string() : call.captures[0];
    const std::string type = call.param("uploadType");
    if (type == "resumable")
        return startResumable(call, fileId);
    if (type != "media" && type != "multipart")
        return driveError(400, "invalid", "Invalid Value", "uploadType");
    // The existence check runs under a short lock that is released before the body is streamed, so
    // the store is not held during a long read.
    if (!fileId.empty()) {
        std::lock_guard lock(m_store.mutex);
        if (!visibleFile(call, fileId))
            return notFoundError(fileId);
    }

    auto spool = std::make_unique<SpoolFile>();
    QJsonObject metadata;
    std::string mediaType;
    if (type == "media") {
        mediaType = call.header("Content-Type");
        if (!call.streamBody([&](const char *d, size_t n) { return spool->append(d, n); }))
            return driveError(400, "badContent", "The upload body could not be read.");
    } else {
        // The body must be multipart/related with a boundary. Part 1 is JSON metadata and part 2
        // is the content. Returning false from a callback stops the parser: a third part, or
        // metadata over kMaxMetadata, ends parsing early.
        const auto boundary = multipartBoundary(call.header("Content-Type"));
        if (!boundary || call.header("Content-Type").rfind("multipart/related", 0) != 0)
            return driveError(400, "badContent", "Invalid multipart request with 0 mime parts.");
        MultipartParser parser(*boundary);
        int part = 0;
        std::string metaText;
        // The media type comes from part 2's own Content-Type header, not from the request's.
        parser.onPartBegin = [&](const HeaderMap &headers) {
            ++part;
            if (part == 2) {
                auto it = headers.find("Content-Type");
                mediaType = it == headers.end() ? std::string() : it->second;
            }
            return part <= 2;
        };
        parser.onPartData = [&](const char *d, size_t n) {
            if (part == 1) {
                metaText.append(d, n);
                return metaText.size() <= kMaxMetadata;
            }
            return spool->append(d, n);
        };
        // The streamBody result is not checked here; a cut-off or rejected body shows up as an
        // unfinished parser or a wrong part count.
        call.streamBody([&](const char *d, size_t n) { return parser.feed(d, n); });
        if (!parser.finished() || part != 2)
            return driveError(400, "badContent", "Malformed multipart body.");
        // A metadata part that is only whitespace is treated as empty metadata rather than a parse
        // error.
        if (metaText.find_first_not_of(" \r\n\t") != std::string::npos) {
            const auto v = parseJson(metaText);
            if (!v || !v->isObject())
                return driveError(400, "parseError", "Parse Error");
            metadata = v->toObject();
        }
    }
    // An explicit mimeType in the metadata wins: clearing mediaType leaves applyMetadata to set
    // the type.
    if (metadata.contains(s("mimeType")))
        mediaType.clear();
    std::lock_guard lock(m_store.mutex);
    return commitUpload(call, fileId, metadata, mediaType, spool->toBlob());
}

// Reads and validates the metadata, then registers a session holding an empty spool and a copy of
// the request params. It replies with a Location URL whose upload_id the client sends to
// uploadChunk.
Reply DriveService::startResumable(Call &call, const std::string &fileId)
{
    const auto body = call.body(kMaxMetadata);
    if (!body)
        return driveError(413, "uploadTooLarge", "Metadata too large.");
    QJsonObject metadata;
    if (body->find_first_not_of(" \r\n\t") != std::string::npos) {
        const auto v = parseJson(*body);
        if (!v || !v->isObject())
            return driveError(400, "parseError", "Parse Error");
        metadata = v->toObject();
    }
    auto session = std::make_shared<UploadSession>();
    // The declared length is optional; a non-numeric value gives a 400 naming the header.
    const std::string length = call.header("X-Upload-Content-Length");
    if (!length.empty()) {
        try {
            session->total = std::stoll(length);
        } catch (...) {
            return driveError(400, "invalid", "Invalid X-Upload-Content-Length", "X-Upload-Content-Length",
                              "header");
        }
    }
    {
        // The request is validated now, as the service does, so that a bad parent fails early.
        std::lock_guard lock(m_store.mutex);
        Reply error;
        // probe is thrown away; it exists only so that bad metadata or parents fail now rather
        // than at commit.
        if (fileId.empty()) {
            File probe;
            if (!applyMetadata(probe, metadata, true, &error))
                return error;
            std::string parents;
            for (const QJsonValue &p : metadata.value(s("parents")).toArray())
                parents += (parents.empty() ? "" : ",") + p.toString().toStdString();
            if (!applyParents(call, probe, parents.empty() ? m_store.rootId() : parents, {}, &error))
                return error;
        } else {
            File *f = visibleFile(call, fileId);
            if (!f)
                return notFoundError(fileId);
            if (!canEdit(*f))
                return driveError(403, "insufficientFilePermissions",
                                  "The user does not have sufficient permissions for this file.");
        }
        // When the total is declared up front, quota is checked against it before any bytes
        // arrive.
        if (session->total > 0) {
            if (auto quota = quotaError(std::uint64_t(session->total)))
                return *quota;
        }
    }
    session->id = "ABd" + randomToken(60);
    session->fileId = fileId;
    session->metadata = metadata;
    session->mimeType = call.header("X-Upload-Content-Type");
    // The opening request's params are kept so the final reply uses its fields and drive options.
    session->params = call.params;
    session->spool = std::make_unique<SpoolFile>();
    {
        std::lock_guard lock(m_sessionsMutex);
        m_sessions[session->id] = session;
    }
    // Example: ".../upload/drive/v3/files/ID?uploadType=resumable&upload_id=ABd...", with the file
    // path segment present only when updating.
    const std::string location = call.baseUrl + "/upload/drive/v3/files"
        + (fileId.empty() ? "" : "/" + fileId) + "?uploadType=resumable&upload_id=" + session->id;
    return Reply::empty(200)
        .header("Location", location)
        .header("X-GUploader-UploadID", session->id)
        .header("Content-Length", "0");
}

// Appends one chunk to a resumable session. The sessions mutex is held only for the lookup,
// session->mutex serializes requests within one session, and the store mutex is taken only to
// commit or to re-read the finished file.
Reply DriveService::uploadChunk(Call &call)
{
    std::shared_ptr<UploadSession> session;
    {
        std::lock_guard lock(m_sessionsMutex);
        auto it = m_sessions.find(call.param("upload_id"));
        if (it != m_sessions.end())
            session = it->second;
    }
    if (!session || call.param("uploadType") != "resumable")
        return driveError(404, "notFound", "No upload session found for this upload_id.", "upload_id");
    std::lock_guard sessionLock(session->mutex);

    Call context; // the opening request decides the reply's fields and drive support
    context.params = session->params;
    context.baseUrl = call.baseUrl;
    // Once a session has committed, any later request returns the stored file again with 200
    // instead of appending.
    if (!session->doneFileId.empty()) {
        std::lock_guard lock(m_store.mutex);
        File *f = m_store.find(session->doneFileId);
        return f ? fileReply(200, *f, context) : notFoundError(session->doneFileId);
    }

    const auto range = parseContentRange(call.header("Content-Range"));
    if (!range)
        return driveError(400, "badRequest", "Invalid Content-Range header.", "Content-Range", "header");
    // Any chunk may declare the total, but it must agree with earlier declarations and
    // X-Upload-Content-Length.
    if (range->total >= 0) {
        if (session->total >= 0 && session->total != range->total)
            return driveError(400, "badRequest", "The total size does not match the earlier requests.");
        session->total = range->total;
    }
    SpoolFile &spool = *session->spool;
    const std::uint64_t persisted = spool.size();

    // A probe reads no body and goes straight to the completion check or the 308 reply.
    if (!range->probe) {
        const std::uint64_t first = range->present ? range->first : 0; // no range: the whole file
        if (first > persisted)
            return driveError(400, "badRequest", "Content-Range starts past the bytes received so far.");
        // Bytes the spool already holds are skipped. For example, with 524288 persisted, a chunk
        // starting at 262144 drops its first 262144 bytes, while a start past 524288 would leave a
        // gap and is rejected above.
        std::uint64_t skip = persisted - first;
        std::uint64_t received = 0;
        call.streamBody([&](const char *d, size_t n) {
            received += n;
            const size_t drop = size_t(std::min<std::uint64_t>(skip, n));
            skip -= drop;
            // Returns true when the whole piece was skipped; otherwise only the unseen tail is
            // appended.
            return n == drop || spool.append(d + drop, n - drop);
        });
        // Without Content-Range the body is the whole file, so the total becomes Content-Length,
        // or the bytes received if it is absent.
        if (!range->present)
            session->total = std::int64_t(call.contentLength().value_or(received));
        // A short body (a dropped connection) keeps what arrived, in whole chunks, below.
        const bool complete = !range->present || received == range->last - range->first + 1;
        // Overrunning the total discards the entire chunk by cutting the spool back to what was
        // persisted before it.
        if (complete && session->total >= 0 && spool.size() > std::uint64_t(session->total)) {
            spool.truncate(persisted);
            return driveError(400, "badRequest", "More data than the declared total size.");
        }
    }
    // When the spool reaches the total, the file is committed. On success the session remembers
    // the new file id and frees the spool, and on failure it stays open with its bytes.
    if (session->total >= 0 && spool.size() == std::uint64_t(session->total)) {
        std::lock_guard lock(m_store.mutex);
        std::string mediaType = session->metadata.contains(s("mimeType")) ? std::string() : session->mimeType;
        Reply reply = commitUpload(context, session->fileId, session->metadata, mediaType, spool.toBlob());
        if (reply.status == 200) { // commitUpload logged the file last
            session->doneFileId = m_store.changes().back().fileId;
            session->spool.reset();
        }
        return reply;
    }
    // Bytes past the last whole 256 KiB chunk are not kept: the client resends them.
    spool.truncate(spool.size() - spool.size() % kChunkGranularity);
    return incomplete(spool.size());
}

} // namespace drive
