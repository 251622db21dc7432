/*
 * Implements the fake Drive v3 HTTP service. addRoutes binds each method and path pattern to a
 * DriveService handler. Each handler checks its query parameters and its fields mask, holds
 * m_store.mutex while it touches the store, and answers with Drive-shaped JSON or a driveError
 * envelope. fileJson turns a File into JSON for gets, lists, changes and the mutation routes, and
 * the mask trims the finished object. File and drive lists page with opaque tokens that carry an
 * offset and a fingerprint of the query, while changesList pages through the store's change log by
 * change id.
 */
#include "driveservice.h"

#include "drivehelpers.h"
#include "imaging.h"
#include "jsonutil.h"
#include "query.h"

#include <QJsonArray>

#include <algorithm>
#include <set>

using namespace fakes;

namespace drive {

namespace {

// Default mask for single-file replies when the request has no fields parameter.
constexpr char kFileDefault[] = "kind,id,name,mimeType";
// Export cap of 10 MiB, checked once against the stored content and again against the generated
// output.
constexpr std::uint64_t kMaxExport = 10 * 1024 * 1024;

// Maps each native document type to the export targets it allows. The same table decides
// hasThumbnail, the exportLinks entries and about.exportFormats. As a function-local static it is
// built once, on first use.
const std::map<std::string, std::vector<std::string>> &exportFormats()
{
    static const std::map<std::string, std::vector<std::string>> table {
        {"application/vnd.google-apps.document",
         {"text/plain", "text/html", "application/pdf", "text/markdown", "application/rtf",
          "application/vnd.oasis.opendocument.text", "application/epub+zip", "application/zip",
          "application/vnd.openxmlformats-officedocument.wordprocessingml.document"}},
        {"application/vnd.google-apps.spreadsheet",
         {"text/csv", "text/tab-separated-values", "application/pdf", "application/zip",
          "application/vnd.oasis.opendocument.spreadsheet",
          "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"}},
        {"application/vnd.google-apps.presentation",
         {"text/plain", "application/pdf", "image/jpeg", "image/png", "image/svg+xml",
          "application/vnd.oasis.opendocument.presentation",
          "application/vnd.openxmlformats-officedocument.presentationml.presentation"}},
        {"application/vnd.google-apps.drawing",
         {"application/pdf", "image/jpeg", "image/png", "image/svg+xml"}},
        {"application/vnd.google-apps.script", {"application/vnd.google-apps.script+json"}},
    };
    return table;
}

// An absent parameter yields the fallback. Only the exact strings true and false are accepted, so
// 1 or True sets a 400 error and returns nullopt.
std::optional<bool> boolParam(const Call &call, const std::string &name, bool fallback, Reply *error)
{
    if (!call.hasParam(name))
        return fallback;
    const std::string v = call.param(name);
    if (v == "true")
        return true;
    if (v == "false")
        return false;
    *error = driveError(400, "invalid", "Invalid value for boolean parameter " + name, name);
    return std::nullopt;
}

// The whole string must parse as a number and be at least min. Above max it is clamped when
// coerceMax is set and rejected otherwise. Example with range 1 to 1000 and coerceMax: 5000
// becomes 1000, 0 fails, and 12abc fails because used is 2, not 5. Any stol exception also ends in
// the range error.
std::optional<int> intParam(const Call &call, const std::string &name, int fallback, int min, int max,
                            bool coerceMax, Reply *error)
{
    if (!call.hasParam(name))
        return fallback;
    try {
        size_t used = 0;
        const std::string v = call.param(name);
        const long n = std::stol(v, &used);
        if (used == v.size() && n >= min && (n <= max || coerceMax))
            return int(std::min<long>(n, max));
    } catch (...) {
    }
    *error = driveError(400, "invalid",
                        "Invalid value '" + call.param(name) + "'. Values must be within the range: ["
                            + std::to_string(min) + ", " + std::to_string(max) + "]",
                        name);
    return std::nullopt;
}

// Opaque list page token: position plus a fingerprint of the query it belongs to.
std::string pageToken(size_t offset, const std::string &fingerprint)
{
    // The token is base64url of the offset, a colon and the fingerprint, for example offset 100
    // encodes 100 followed by a colon and the fingerprint.
    return base64Url(std::to_string(offset) + ':' + fingerprint);
}

// No token means the first page. A token counts only if it decodes, has a colon and carries
// exactly this query's fingerprint, so a token from a list with a different q or orderBy is
// rejected. A non-numeric offset is rejected with the same 400.
std::optional<size_t> pageOffset(const Call &call, const std::string &fingerprint, Reply *error)
{
    if (!call.hasParam("pageToken"))
        return 0;
    const auto raw = fromBase64Url(call.param("pageToken"));
    if (raw) {
        const size_t colon = raw->find(':');
        if (colon != std::string::npos && raw->substr(colon + 1) == fingerprint) {
            try {
                return size_t(std::stoull(raw->substr(0, colon)));
            } catch (...) {
            }
        }
    }
    *error = driveError(400, "invalid", "Invalid Value", "pageToken");
    return std::nullopt;
}

// Each named parameter is followed by a 0x1f separator before hashing, so the values ab and empty
// cannot collide with a and b. The first 12 base64url characters of the SHA-256 digest are kept.
std::string fingerprint(const Call &call, std::initializer_list<const char *> names)
{
    std::string joined;
    for (const char *n : names)
        joined += call.param(n) + '\x1f';
    return base64Url(sha256Raw(joined)).substr(0, 12);
}

// me marks whether the person is the authenticated user; callers pass true only with m_store.me().
QJsonObject userJson(const Person &p, bool me)
{
    return {{s("kind"), s("drive#user")},
            {s("displayName"), qs(p.name)},
            {s("emailAddress"), qs(p.email)},
            {s("permissionId"), qs(p.permissionId)},
            {s("me"), me}};
}

// Takes the text after the last dot. It returns empty when there is no dot, when the only dot
// leads the name, or when the name ends in a dot. Example: archive.tar.gz gives gz, .bashrc gives
// nothing.
std::string extensionOf(const std::string &name)
{
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 || dot + 1 == name.size() ? std::string()
                                                                          : name.substr(dot + 1);
}

} // namespace

// Builds the Drive error envelope: code and message at top level, plus one errors entry. location
// and locationType are added to that entry only when location is non-empty.
Reply driveError(int code, const std::string &reason, const std::string &message, const std::string &location,
                 const std::string &locationType, const std::string &domain)
{
    QJsonObject item {{s("domain"), qs(domain)}, {s("reason"), qs(reason)}, {s("message"), qs(message)}};
    if (!location.empty()) {
        item[s("location")] = qs(location);
        item[s("locationType")] = qs(locationType);
    }
    return Reply::json(code,
                       QJsonObject {{s("error"),
                                     QJsonObject {{s("code"), code},
                                                  {s("message"), qs(message)},
                                                  {s("errors"), QJsonArray {item}}}}});
}

// Returns a 401 with a bearer challenge header. missing picks the required wording for an absent
// token, and false picks the authError wording for a rejected one.
Reply unauthenticatedError(bool missing)
{
    // The service's own words: the top-level message explains, errors[0] names the reason.
    const std::string tail =
        " Expected OAuth 2 access token, login cookie or other valid authentication "
        "credential. See https://developers.google.com/identity/sign-in/web/devconsole-project.";
    const std::string message = missing ? "Request is missing required authentication credential." + tail
                                        : "Request had invalid authentication credentials." + tail;
    const QJsonObject item {{s("message"), missing ? s("Login Required.") : s("Invalid Credentials")},
                            {s("domain"), s("global")},
                            {s("reason"), missing ? s("required") : s("authError")},
                            {s("location"), s("Authorization")},
                            {s("locationType"), s("header")}};
    return Reply::json(401,
                       QJsonObject {{s("error"),
                                     QJsonObject {{s("code"), 401},
                                                  {s("message"), qs(message)},
                                                  {s("errors"), QJsonArray {item}},
                                                  {s("status"), s("UNAUTHENTICATED")}}}})
        .header("WWW-Authenticate", "Bearer realm=\"https://accounts.google.com/\", error=\"invalid_token\"");
}

// Always reports the fileId location, so unknown ids and hidden shared-drive files give identical
// replies.
Reply notFoundError(const std::string &fileId)
{
    return driveError(404, "notFound", "File not found: " + fileId + ".", "fileId");
}

// Registers every route. Upload routes parse upload bodies. Session routes skip authentication
// because the session URI authorises its chunks. Open routes skip authentication altogether.
void DriveService::addRoutes(Router &router)
{
    // Adapts a member-function pointer into a callable that captures this, so each route invokes
    // the handler on this service.
    const auto bind = [this](Reply (DriveService::*fn)(Call &)) {
        return [this, fn](Call &c) { return (this->*fn)(c); };
    };
    RouteOptions upload;
    upload.upload = true;
    RouteOptions session = upload; // the session URI itself authorises its chunks
    session.auth = false;
    RouteOptions open;
    open.auth = false;
    // One path segment, delivered to handlers as call.captures[0].
    const std::string id = "([^/]+)";
    router.add("GET", "/drive/v3/about", bind(&DriveService::about));
    router.add("GET", "/drive/v3/files", bind(&DriveService::filesList));
    router.add("POST", "/drive/v3/files", bind(&DriveService::filesCreate));
    // Added ahead of the generic id routes, whose one-segment pattern would also match the word
    // trash.
    router.add("DELETE", "/drive/v3/files/trash", bind(&DriveService::emptyTrash));
    router.add("GET", "/drive/v3/files/" + id, bind(&DriveService::filesGet));
    router.add("PATCH", "/drive/v3/files/" + id, bind(&DriveService::filesUpdate));
    router.add("DELETE", "/drive/v3/files/" + id, bind(&DriveService::filesDelete));
    router.add("POST", "/drive/v3/files/" + id + "/copy", bind(&DriveService::filesCopy));
    router.add("GET", "/drive/v3/files/" + id + "/export", bind(&DriveService::filesExport));
    router.add("POST", "/drive/v3/files/" + id + "/permissions", bind(&DriveService::permissionsCreate));
    router.add("GET", "/drive/v3/files/" + id + "/permissions", bind(&DriveService::permissionsList));
    router.add("GET", "/drive/v3/drives", bind(&DriveService::drivesList));
    router.add("GET", "/drive/v3/changes/startPageToken", bind(&DriveService::startPageToken));
    router.add("GET", "/drive/v3/changes", bind(&DriveService::changesList));
    router.add("POST", "/upload/drive/v3/files", bind(&DriveService::upload), upload);
    router.add("PATCH", "/upload/drive/v3/files/" + id, bind(&DriveService::upload), upload);
    router.add("PUT", "/upload/drive/v3/files", bind(&DriveService::uploadChunk), session);
    router.add("PUT", "/upload/drive/v3/files/" + id, bind(&DriveService::uploadChunk), session);
    router.add("POST", "/batch/drive/v3", bind(&DriveService::batch),
               open); // each part is authorised on its own
    // The service serves every type icon at several sizes; clients ask for the 32-pixel variant.
    router.add("GET", "/(16|32|64|128)/type/(.+)", bind(&DriveService::icon), open);
    // A thumbnailLink of a file that is not public must be fetched with the user's credentials.
    router.add("GET", "/thumbnail/" + id, bind(&DriveService::thumbnail));
}

// Tries the base service's lookup first and only then the access_token query parameter.
std::optional<std::string> DriveService::accessToken(const Call &call) const
{
    if (auto t = Service::accessToken(call))
        return t;
    if (call.hasParam("access_token"))
        return call.param("access_token");
    return std::nullopt;
}

// Plain HTML 404 for paths no route matches, in place of a JSON error.
Reply DriveService::notFound(const Call &call)
{
    return Reply::text(404,
                       "<!DOCTYPE html><title>Error 404 (Not Found)</title><p>The requested URL <code>"
                           + call.path + "</code> was not found on this server.\n",
                       "text/html; charset=UTF-8");
}

// Distinguishes an absent credential from a rejected one so clients see the matching reason.
Reply DriveService::authFailure(const Call &, AuthStatus status)
{
    return unauthenticatedError(status == AuthStatus::Missing);
}

// Turns an injected fault status into a Drive-shaped body. 403 and 429 become rate-limit errors in
// the usageLimits domain, any other 5xx becomes backendError, and anything else gets a generic
// injected error.
Reply DriveService::faultReply(const Call &, const FaultAction &fault)
{
    switch (fault.status) {
    case 400:
        return driveError(400, "badRequest", "Bad Request");
    case 401:
        return unauthenticatedError(false);
    case 403:
        return driveError(403, "userRateLimitExceeded", "User Rate Limit Exceeded", {}, {}, "usageLimits");
    case 404:
        return driveError(404, "notFound", "File not found.");
    case 429:
        return driveError(429, "rateLimitExceeded", "Rate Limit Exceeded", {}, {}, "usageLimits");
    default:
        return fault.status >= 500 ? driveError(fault.status, "backendError", "Backend Error")
                                   : driveError(fault.status, "error", "Injected error");
    }
}

Reply DriveService::internalError(const Call &, const std::string &what)
{
    return driveError(500, "internalError", "Internal Error: " + what);
}

// Takes m_store.mutex before m_sessionsMutex, the same order load uses. Keeping one order wherever
// both are held prevents a deadlock between them.
QJsonObject DriveService::state()
{
    std::lock_guard lock(m_store.mutex);
    QJsonObject dump = m_store.dump();
    std::lock_guard sessions(m_sessionsMutex);
    dump[s("uploadSessions")] = int(m_sessions.size());
    return dump;
}

// Clears the upload sessions while holding the store lock, so no session outlives the fixture it
// was started against.
bool DriveService::load(const QJsonObject &fixture, std::string *error)
{
    std::lock_guard lock(m_store.mutex);
    {
        std::lock_guard sessions(m_sessionsMutex);
        m_sessions.clear();
    }
    return m_store.load(fixture, error);
}

std::string DriveService::userEmail()
{
    std::lock_guard lock(m_store.mutex);
    return m_store.me().email;
}

// Without fields the fallback mask applies. Otherwise the parameter is parsed against the named
// schema, and a parse failure becomes a 400 invalidParameter that carries the parser's reason.
std::optional<FieldMask> DriveService::maskFor(const Call &call, const std::string &schema,
                                               std::string_view fallback, Reply *error) const
{
    if (!call.hasParam("fields"))
        return FieldMask::of(fallback);
    std::string why;
    auto mask = FieldMask::parse(call.param("fields"), schema, &why);
    if (!mask)
        *error = driveError(400, "invalidParameter", why, "fields");
    return mask;
}

// Either the current flag or the older supportsTeamDrives flag counts, and only the exact value
// true.
bool DriveService::supportsAllDrives(const Call &call)
{
    return call.param("supportsAllDrives") == "true" || call.param("supportsTeamDrives") == "true";
}

// Files inside a shared drive are hidden unless the request opts in. They then look exactly like
// missing files.
File *DriveService::visibleFile(const Call &call, const std::string &id)
{
    File *f = m_store.find(id);
    if (f && !f->driveId.empty() && !supportsAllDrives(call))
        return nullptr;
    return f;
}

// emailAddress, domain and displayName appear only when non-empty. allowFileDiscovery appears only
// for anyone and domain grants.
QJsonObject DriveService::permissionJson(const Permission &p) const
{
    QJsonObject o {{s("kind"), s("drive#permission")},
                   {s("id"), qs(p.id)},
                   {s("type"), qs(p.type)},
                   {s("role"), qs(p.role)}};
    if (!p.email.empty())
        o[s("emailAddress")] = qs(p.email);
    if (!p.domain.empty())
        o[s("domain")] = qs(p.domain);
    if (!p.displayName.empty())
        o[s("displayName")] = qs(p.displayName);
    if (p.type == "anyone" || p.type == "domain")
        o[s("allowFileDiscovery")] = p.allowFileDiscovery;
    return o;
}

// Builds the full file object, adds fields that depend on content type, role and sharing, and lets
// mask.apply trim the result. Checksums, and the permission fields from the block further down,
// are computed only when the mask selects them.
QJsonObject DriveService::fileJson(const File &f, const FieldMask &mask, const std::string &base)
{
    QJsonObject o {{s("kind"), s("drive#file")},
                   {s("id"), qs(f.id)},
                   {s("name"), qs(f.name)},
                   {s("mimeType"), qs(f.mimeType)},
                   {s("starred"), f.starred},
                   {s("trashed"), f.trashed},
                   {s("explicitlyTrashed"), f.explicitlyTrashed},
                   {s("createdTime"), rfc3339Millis(f.createdTime)},
                   {s("modifiedTime"), rfc3339Millis(f.modifiedTime)},
                   {s("version"), QString::number(f.version)},
                   {s("spaces"), QJsonArray {s("drive")}},
                   {s("viewedByMe"), f.viewedByMeTime.isValid()},
                   {s("ownedByMe"), f.ownedByMe()},
                   {s("shared"), !f.permissions.empty() || f.owner.has_value()},
                   {s("isAppAuthorized"), false},
                   {s("copyRequiresWriterPermission"), false},
                   {s("writersCanShare"), true},
                   {s("viewersCanCopyContent"), true},
                   {s("hasAugmentedPermissions"), false},
                   {s("modifiedByMe"), canEdit(f)}};
    if (!f.description.empty())
        o[s("description")] = qs(f.description);
    // Parents are hidden only for someone else's file that was shared with the caller and lives
    // outside a shared drive.
    if (!f.parents.empty() && (f.ownedByMe() || !f.driveId.empty() || !f.sharedWithMeTime.isValid())) {
        QJsonArray parents;
        for (const std::string &p : f.parents)
            parents.append(qs(p));
        o[s("parents")] = parents;
    }
    if (f.viewedByMeTime.isValid())
        o[s("viewedByMeTime")] = rfc3339Millis(f.viewedByMeTime);
    if (canEdit(f))
        o[s("modifiedByMeTime")] = rfc3339Millis(f.modifiedTime);
    // Dereferences owner, so any file with a valid sharedWithMeTime must also have an owner.
    if (f.sharedWithMeTime.isValid()) {
        o[s("sharedWithMeTime")] = rfc3339Millis(f.sharedWithMeTime);
        o[s("sharingUser")] = userJson(*f.owner, false);
    }
    // Shared-drive files report driveId under both names and no owners array. All other files list
    // the owner, or the caller when none is set.
    if (!f.driveId.empty()) {
        o[s("driveId")] = qs(f.driveId);
        o[s("teamDriveId")] = qs(f.driveId);
    } else {
        o[s("owners")] = QJsonArray {f.owner ? userJson(*f.owner, false) : userJson(m_store.me(), true)};
    }
    o[s("lastModifyingUser")] =
        f.owner && !canEdit(f) ? userJson(*f.owner, false) : userJson(m_store.me(), true);

    // size is reported for binary files with content and for native non-folder, non-shortcut
    // files, where a missing blob reports 0. Only binary content counts toward quotaBytesUsed.
    const bool binary = f.isBinary() && f.content;
    const std::uint64_t size = f.content ? f.content->size() : 0;
    if (binary || (f.isNative() && !f.isFolder() && f.mimeType != kShortcutMime))
        o[s("size")] = QString::number(size);
    o[s("quotaBytesUsed")] = QString::number(binary ? size : 0);
    if (binary) {
        // Built from the first 8 characters of the id and the revision counter, so it changes
        // whenever revision does.
        o[s("headRevisionId")] = qs("0B" + f.id.substr(0, 8) + "rev" + std::to_string(f.revision));
        o[s("originalFilename")] = qs(f.name);
        o[s("webContentLink")] = qs("https://drive.google.com/uc?id=" + f.id + "&export=download");
        const std::string ext = extensionOf(f.name);
        if (!ext.empty()) {
            o[s("fullFileExtension")] = qs(ext);
            o[s("fileExtension")] = qs(ext);
        }
        if (mask.selects("md5Checksum"))
            o[s("md5Checksum")] = qs(f.content->digest(Digest::Md5));
        if (mask.selects("sha1Checksum"))
            o[s("sha1Checksum")] = qs(f.content->digest(Digest::Sha1));
        if (mask.selects("sha256Checksum"))
            o[s("sha256Checksum")] = qs(f.content->digest(Digest::Sha256));
    }

    // Images, PDFs and exportable native types have thumbnails. The link carries the version so a
    // changed file gets a new URL.
    const bool thumb = f.mimeType.rfind("image/", 0) == 0 || f.mimeType == "application/pdf"
        || exportFormats().count(f.mimeType) > 0;
    o[s("hasThumbnail")] = thumb;
    o[s("thumbnailVersion")] = s("0");
    if (thumb)
        o[s("thumbnailLink")] = qs(base + "/thumbnail/" + f.id + "?sz=s220&v=" + std::to_string(f.version));
    // Points at the icon route from addRoutes at size 16. Folders with at least one permission get
    // the shared variant.
    const bool shared = !f.permissions.empty() && f.isFolder();
    o[s("iconLink")] = qs(base + "/16/type/" + f.mimeType + (shared ? "+shared" : ""));

    if (f.isFolder())
        o[s("webViewLink")] = qs("https://drive.google.com/drive/folders/" + f.id);
    else if (f.mimeType == "application/vnd.google-apps.document")
        o[s("webViewLink")] = qs("https://docs.google.com/document/d/" + f.id + "/edit?usp=drivesdk");
    else if (f.mimeType == "application/vnd.google-apps.spreadsheet")
        o[s("webViewLink")] = qs("https://docs.google.com/spreadsheets/d/" + f.id + "/edit?usp=drivesdk");
    else if (f.mimeType == "application/vnd.google-apps.presentation")
        o[s("webViewLink")] = qs("https://docs.google.com/presentation/d/" + f.id + "/edit?usp=drivesdk");
    else
        o[s("webViewLink")] = qs("https://drive.google.com/file/d/" + f.id + "/view?usp=drivesdk");

    // One link per export target, with the target type URL-encoded into the export route's
    // mimeType parameter.
    if (auto formats = exportFormats().find(f.mimeType); formats != exportFormats().end()) {
        QJsonObject links;
        for (const std::string &mime : formats->second)
            links[qs(mime)] = qs(base + "/drive/v3/files/" + f.id + "/export?mimeType=" + urlEncode(mime));
        o[s("exportLinks")] = links;
    }
    if (f.mimeType == kShortcutMime)
        o[s("shortcutDetails")] = QJsonObject {{s("targetId"), qs(f.shortcutTarget)},
                                               {s("targetMimeType"), qs(f.shortcutTargetMime)}};

    // Outside shared drives a synthetic owner permission comes first. The full permissions array
    // is returned only to owner, writer or organizer, while permissionIds goes to every role.
    if (mask.selects("permissions") || mask.selects("permissionIds")) {
        QJsonArray perms, ids;
        const Person &owner = f.owner ? *f.owner : m_store.me();
        if (f.driveId.empty()) {
            perms.append(permissionJson(
                Permission {owner.permissionId, "user", "owner", owner.email, {}, owner.name, false}));
            ids.append(qs(owner.permissionId));
        }
        for (const Permission &p : f.permissions) {
            perms.append(permissionJson(p));
            ids.append(qs(p.id));
        }
        if (f.role == "owner" || f.role == "writer" || f.role == "organizer")
            o[s("permissions")] = perms;
        o[s("permissionIds")] = ids;
    }

    // Edit-type capabilities also require the file not to be trashed. canReadRevisions uses
    // canEdit alone.
    const bool edit = canEdit(f) && !f.trashed;
    const bool folder = f.isFolder();
    o[s("capabilities")] =
        QJsonObject {{s("canAddChildren"), folder && edit},
                     {s("canComment"), f.role != "reader"},
                     {s("canCopy"), !folder},
                     {s("canDelete"), canDelete(f)},
                     {s("canDownload"), true},
                     {s("canEdit"), edit},
                     {s("canListChildren"), folder},
                     {s("canModifyContent"), edit},
                     {s("canMoveItemWithinDrive"), edit},
                     {s("canReadRevisions"), canEdit(f)},
                     {s("canRemoveChildren"), folder && edit},
                     {s("canRename"), edit},
                     {s("canShare"), f.role == "owner" || f.role == "writer" || f.role == "organizer"},
                     {s("canTrash"), canDelete(f)},
                     {s("canUntrash"), canDelete(f)}};
    return mask.apply(o);
}

Reply DriveService::fileReply(int status, const File &file, const Call &call)
{
    Reply error;
    auto mask = maskFor(call, "File", kFileDefault, &error);
    if (!mask)
        return error;
    return Reply::json(status, fileJson(file, *mask, call.baseUrl));
}

// fields is mandatory here, so the empty fallback mask is never used. The quota limit is reported
// only when one is set.
Reply DriveService::about(Call &call)
{
    if (!call.hasParam("fields"))
        return driveError(400, "required", "The 'fields' parameter is required for this method.", "fields");
    Reply error;
    auto mask = maskFor(call, "About", "", &error);
    if (!mask)
        return error;
    std::lock_guard lock(m_store.mutex);
    QJsonObject formats;
    for (const auto &[from, targets] : exportFormats()) {
        QJsonArray list;
        for (const std::string &t : targets)
            list.append(qs(t));
        formats[qs(from)] = list;
    }
    const std::int64_t usage = m_store.usage();
    QJsonObject quota {{s("usage"), QString::number(usage)},
                       {s("usageInDrive"), QString::number(usage)},
                       {s("usageInDriveTrash"), s("0")}};
    if (m_store.quotaLimit() > 0)
        quota[s("limit")] = QString::number(m_store.quotaLimit());
    const QJsonObject about {{s("kind"), s("drive#about")},
                             {s("user"), userJson(m_store.me(), true)},
                             {s("storageQuota"), quota},
                             {s("maxUploadSize"), s("5497558138880")},
                             {s("appInstalled"), false},
                             {s("canCreateDrives"), true},
                             {s("exportFormats"), formats},
                             {s("importFormats"), QJsonObject()},
                             {s("folderColorPalette"), QJsonArray {s("#ac725e"), s("#d06b64")}}};
    return Reply::json(200, mask->apply(about));
}

// Validates every parameter before locking. It then filters the store, sorts the matches and
// returns one page. Example: 250 matches with pageSize 100 gives pages ending at 100, 200 and 250,
// and the last page has no nextPageToken.
Reply DriveService::filesList(Call &call)
{
    Reply error;
    auto mask =
        maskFor(call, "FileList", "kind,incompleteSearch,nextPageToken,files(kind,id,name,mimeType)", &error);
    if (!mask)
        return error;
    const auto pageSize = intParam(call, "pageSize", 100, 1, 1000, true, &error);
    const auto allDrives = boolParam(call, "includeItemsFromAllDrives", false, &error);
    const auto supportsAll = boolParam(call, "supportsAllDrives", false, &error);
    if (!pageSize || !allDrives || !supportsAll)
        return error;
    const std::string corpora = call.hasParam("corpora") ? call.param("corpora") : "user";
    const std::string driveId = call.param("driveId");
    if (corpora != "user" && corpora != "drive" && corpora != "allDrives" && corpora != "domain")
        return driveError(400, "invalid", "Invalid Value", "corpora");
    if (corpora == "drive" && driveId.empty())
        return driveError(400, "invalid",
                          "The driveId parameter must be specified if and only if corpora is set to drive.",
                          "driveId");
    // Listing a shared drive, or all drives, needs both includeItemsFromAllDrives and
    // supportsAllDrives set to true.
    if ((corpora == "drive" || corpora == "allDrives") && !(*allDrives && *supportsAll))
        return driveError(
            403, "teamDriveAccessRequired",
            "The includeItemsFromAllDrives parameter must be set to true when corpora is set to " + corpora
                + ".");

    std::lock_guard lock(m_store.mutex);
    std::string why;
    auto predicate = parseQuery(call.param("q"), m_store, &why);
    if (!predicate)
        return driveError(400, "invalid", "Invalid Value", "q");
    auto ordering = parseOrderBy(call.param("orderBy"), &why);
    if (!ordering)
        return driveError(400, "invalid", "Invalid Value", "orderBy");
    // The fingerprint ties a page token to these parameters, so changing any of them invalidates
    // existing tokens.
    const std::string print =
        fingerprint(call, {"q", "orderBy", "corpora", "driveId", "includeItemsFromAllDrives", "spaces"});
    const auto offset = pageOffset(call, print, &error);
    if (!offset)
        return error;

    std::vector<const File *> matches;
    for (const auto &[id, f] : m_store.files()) {
        // The root folder itself never appears in results.
        if (id == m_store.rootId())
            continue;
        // With corpora drive only that drive's files qualify. Otherwise shared-drive files appear
        // only for allDrives with includeItemsFromAllDrives set.
        if (corpora == "drive" ? f.driveId != driveId
                               : (!f.driveId.empty() && !(*allDrives && corpora == "allDrives")))
            continue;
        if ((*predicate)(f))
            matches.push_back(&f);
    }
    // A stable sort keeps the store's iteration order among entries the ordering treats as equal,
    // so page boundaries stay consistent between requests.
    std::stable_sort(matches.begin(), matches.end(),
                     [&](const File *a, const File *b) { return (*ordering)(*a, *b); });

    const bool wantFiles = mask->selects("files");
    FieldMask full = FieldMask::of("*");
    // A files(...) sub-mask in fields limits each entry. When fields names files without a
    // sub-mask, every field is returned.
    const FieldMask *fileMask = mask->sub("files") ? mask->sub("files") : &full;
    QJsonArray files;
    const size_t end = std::min(matches.size(), *offset + size_t(*pageSize));
    // If the mask leaves out files, no file JSON is built, but nextPageToken is still computed.
    for (size_t i = *offset; wantFiles && i < end; ++i)
        files.append(fileJson(*matches[i], *fileMask, call.baseUrl));
    QJsonObject list {{s("kind"), s("drive#fileList")}, {s("incompleteSearch"), false}, {s("files"), files}};
    if (end < matches.size())
        list[s("nextPageToken")] = qs(pageToken(end, print));
    return Reply::json(200, mask->apply(list));
}

// Without alt=media it returns metadata. With it, the blob and type are copied under the lock and
// streamed after the lock is released.
Reply DriveService::filesGet(Call &call)
{
    Reply error;
    const auto media = call.param("alt") == "media";
    if (!media) {
        std::lock_guard lock(m_store.mutex);
        File *f = visibleFile(call, call.captures[0]);
        return f ? fileReply(200, *f, call) : notFoundError(call.captures[0]);
    }
    BlobPtr blob;
    std::string mime;
    {
        std::lock_guard lock(m_store.mutex);
        File *f = visibleFile(call, call.captures[0]);
        if (!f)
            return notFoundError(call.captures[0]);
        if (!f->isBinary() || !f->content)
            return driveError(
                403, "fileNotDownloadable",
                "Only files with binary content can be downloaded. Use Export with Docs Editors files.",
                "alt");
        blob = f->content;
        mime = f->mimeType;
    }
    Reply reply = Reply::stream(200, blob, mime);
    if (applyRange(call, reply) == RangeResult::Unsatisfiable)
        return driveError(416, "requestedRangeNotSatisfiable", "Request range not satisfiable", "Range",
                          "header")
            .header("Content-Range", "bytes */" + std::to_string(blob->size()));
    return reply.header("Accept-Ranges", "bytes");
}

// Looks up the file, checks that the target type is allowed for its native type, and renders
// output by target. Raster images become placeholders, HTML and PDF wrap the escaped or raw text,
// and the remaining targets return the stored text.
Reply DriveService::filesExport(Call &call)
{
    const std::string target = call.param("mimeType");
    if (target.empty())
        return driveError(400, "required", "Required parameter: mimeType", "mimeType");
    QByteArray text;
    std::string id, name, mime;
    {
        std::lock_guard lock(m_store.mutex);
        // files.export has no supportsAllDrives parameter: it reaches shared-drive documents
        // without one.
        File *f = m_store.find(call.captures[0]);
        if (!f)
            return notFoundError(call.captures[0]);
        auto formats = exportFormats().find(f->mimeType);
        if (formats == exportFormats().end())
            return driveError(403, "fileNotExportable", "Export only supports Docs Editors files.");
        if (std::find(formats->second.begin(), formats->second.end(), target) == formats->second.end())
            return driveError(400, "badRequest", "The requested conversion is not supported.", "convertTo");
        if (f->content && f->content->size() > kMaxExport)
            return driveError(403, "exportSizeLimitExceeded", "This file is too large to be exported.");
        text = f->content ? f->content->readAll() : QByteArray();
        id = f->id;
        name = f->name;
        mime = f->mimeType;
    }
    QByteArray out;
    // SVG is excluded here and falls through to the raw text branch.
    if (target.rfind("image/", 0) == 0 && target != "image/svg+xml") {
        out = placeholderImage(256, qs(id), target == "image/png" ? "png" : "jpeg");
    } else if (target == "text/html") {
        out = "<html><head><title>" + qs(name).toHtmlEscaped().toUtf8() + "</title></head><body><p>"
            + QString::fromUtf8(text).toHtmlEscaped().toUtf8() + "</p></body></html>\n";
    } else if (target == "application/pdf") {
        out = "%PDF-1.4\n% exported by the fake service\n" + text + "\n%%EOF\n";
    } else if (target == "text/plain" && mime == "application/vnd.google-apps.document") {
        out = "\xEF\xBB\xBF" + text; // the service starts a document's plain text with a byte-order mark
    } else {
        out = text; // text formats carry the document text; others are opaque to clients anyway
    }
    if (std::uint64_t(out.size()) > kMaxExport)
        return driveError(403, "exportSizeLimitExceeded", "This file is too large to be exported.");
    return Reply::text(200, out.toStdString(), target);
}

// pageSize above 100 is rejected, not clamped. The query is evaluated against a folder-shaped File
// that carries only the drive's name, so only name and folder-type terms can match.
Reply DriveService::drivesList(Call &call)
{
    Reply error;
    auto mask = maskFor(call, "DriveList", "kind,nextPageToken,drives(kind,id,name)", &error);
    if (!mask)
        return error;
    const auto pageSize = intParam(call, "pageSize", 10, 1, 100, false, &error);
    if (!pageSize)
        return error;
    std::lock_guard lock(m_store.mutex);
    std::string why;
    auto predicate = parseQuery(call.param("q"), m_store, &why);
    if (!predicate)
        return driveError(400, "invalid", "Invalid Value", "q");
    const std::string print = fingerprint(call, {"q", "useDomainAdminAccess"});
    const auto offset = pageOffset(call, print, &error);
    if (!offset)
        return error;
    std::vector<const SharedDrive *> matches;
    for (const SharedDrive &d : m_store.drives()) {
        File view;
        view.name = d.name;
        view.mimeType = kFolderMime;
        if ((*predicate)(view))
            matches.push_back(&d);
    }
    QJsonArray drives;
    const size_t end = std::min(matches.size(), *offset + size_t(*pageSize));
    for (size_t i = *offset; i < end; ++i) {
        const SharedDrive &d = *matches[i];
        drives.append(QJsonObject {
            {s("kind"), s("drive#drive")},
            {s("id"), qs(d.id)},
            {s("name"), qs(d.name)},
            {s("createdTime"), rfc3339Millis(d.createdTime)},
            {s("hidden"), d.hidden},
            {s("capabilities"),
             QJsonObject {{s("canAddChildren"), true}, {s("canEdit"), true}, {s("canListChildren"), true}}}});
    }
    QJsonObject list {{s("kind"), s("drive#driveList")}, {s("drives"), drives}};
    if (end < matches.size())
        list[s("nextPageToken")] = qs(pageToken(end, print));
    return Reply::json(200, mask->apply(list));
}

// Returns the store's next change id. Passing it to changesList later lists only changes made
// after this call.
Reply DriveService::startPageToken(Call &call)
{
    Reply error;
    auto mask = maskFor(call, "StartPageToken", "kind,startPageToken", &error);
    if (!mask)
        return error;
    std::lock_guard lock(m_store.mutex);
    return Reply::json(
        200,
        mask->apply(QJsonObject {{s("kind"), s("drive#startPageToken")},
                                 {s("startPageToken"), QString::number(m_store.nextChangeId())}}));
}

// Lists changes from the given id onward, keeping only each file's newest change and returning
// them in log order. When all fit on the page it returns newStartPageToken; otherwise
// nextPageToken is the id after the last change returned.
Reply DriveService::changesList(Call &call)
{
    Reply error;
    auto mask =
        maskFor(call, "ChangeList",
                "kind,nextPageToken,newStartPageToken,changes(kind,type,changeType,time,removed,fileId,"
                "file(kind,id,name,mimeType))",
                &error);
    if (!mask)
        return error;
    if (!call.hasParam("pageToken"))
        return driveError(400, "required", "Required parameter: pageToken", "pageToken");
    const auto pageSize = intParam(call, "pageSize", 100, 1, 1000, true, &error);
    const auto includeRemoved = boolParam(call, "includeRemoved", true, &error);
    const auto allDrives = boolParam(call, "includeItemsFromAllDrives", false, &error);
    if (!pageSize || !includeRemoved || !allDrives)
        return error;

    std::lock_guard lock(m_store.mutex);
    std::int64_t from = 0;
    // An unparsable token, or one with trailing text, leaves from at 0 and is rejected below.
    try {
        size_t used = 0;
        from = std::stoll(call.param("pageToken"), &used);
        if (used != call.param("pageToken").size())
            from = 0;
    } catch (...) {
    }
    if (from < 1 || from > m_store.nextChangeId())
        return driveError(400, "invalid", "Invalid Value", "pageToken");

    // The newest change per file since the token, in log order.
    const std::vector<Change> &log = m_store.changes();
    std::map<std::string, size_t> latest;
    // The log index of change id n is taken to be n-1. Example: token 5 over 8 entries scans
    // indices 4 to 7, and a file changed at 4 and 6 keeps only 6.
    for (size_t i = size_t(from - 1); i < log.size(); ++i)
        latest[log[i].fileId] = i;
    std::vector<size_t> picked;
    for (const auto &[fileId, index] : latest) {
        const Change &c = log[index];
        const File *f = m_store.find(c.fileId);
        if (c.removed && !*includeRemoved)
            continue;
        // A removed file has no record, so its change is never filtered out as belonging to a
        // shared drive.
        if (f && !f->driveId.empty() && !*allDrives)
            continue;
        picked.push_back(index);
    }
    // latest is keyed by file id, so sorting the indices restores log order.
    std::sort(picked.begin(), picked.end());

    FieldMask full = FieldMask::of("*");
    const FieldMask *changesMask = mask->sub("changes");
    const FieldMask *fileMask = changesMask && changesMask->sub("file") ? changesMask->sub("file") : &full;
    QJsonArray changes;
    const size_t count = std::min(picked.size(), size_t(*pageSize));
    for (size_t i = 0; i < count; ++i) {
        const Change &c = log[picked[i]];
        QJsonObject change {{s("kind"), s("drive#change")}, {s("type"), s("file")},
                            {s("changeType"), s("file")},   {s("time"), rfc3339Millis(c.time)},
                            {s("removed"), c.removed},      {s("fileId"), qs(c.fileId)}};
        // Removed changes never carry a file object.
        const File *f = c.removed ? nullptr : m_store.find(c.fileId);
        if (f) {
            change[s("file")] = fileJson(*f, *fileMask, call.baseUrl);
            if (!f->driveId.empty())
                change[s("driveId")] = qs(f->driveId);
        }
        changes.append(change);
    }
    QJsonObject list {{s("kind"), s("drive#changeList")}, {s("changes"), changes}};
    if (count < picked.size())
        list[s("nextPageToken")] = QString::number(log[picked[count - 1]].id + 1);
    else
        list[s("newStartPageToken")] = QString::number(m_store.nextChangeId());
    return Reply::json(200, mask->apply(list));
}

// captures[0] is the size group and captures[1] the type path, which is used only to vary the
// placeholder image.
Reply DriveService::icon(Call &call)
{
    const int size = std::atoi(call.captures[0].c_str());
    return Reply::text(200, placeholderImage(size, qs(call.captures[1]), "png").toStdString(), "image/png")
        .header("Cache-Control", "public, max-age=86400");
}

Reply DriveService::thumbnail(Call &call)
{
    int size = 220;
    const std::string sz = call.param("sz");
    // Accepts sz values such as s220 or w400 and clamps the size to 16 to 1600, so s5000 gives
    // 1600. Other forms keep 220.
    if (sz.size() > 1 && (sz[0] == 's' || sz[0] == 'w'))
        size = std::clamp(std::atoi(sz.c_str() + 1), 16, 1600);
    BlobPtr content;
    std::string mime, id;
    {
        std::lock_guard lock(m_store.mutex);
        File *f = m_store.find(call.captures[0]);
        if (!f)
            return Reply::text(404, "Not Found\n");
        content = f->content;
        mime = f->mimeType;
        id = f->id;
    }
    // A real thumbnail is made only for images up to 20 MiB. In every other case, including a
    // failed thumbnail, a placeholder keyed by the id is returned.
    if (mime.rfind("image/", 0) == 0 && content && content->size() <= 20u << 20) {
        if (auto image = fakes::thumbnail(content->readAll(), size, size, Fit::Inside, "png"))
            return Reply::text(200, image->toStdString(), "image/png");
    }
    return Reply::text(200, placeholderImage(size, qs(id), "png").toStdString(), "image/png");
}

} // namespace drive
