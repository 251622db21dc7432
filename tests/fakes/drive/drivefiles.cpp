// The routes that change files: create, update, trash, delete, copy, and sharing.
#include "drivehelpers.h"
#include "driveservice.h"
#include "jsonutil.h"

#include <QJsonArray>

#include <algorithm>
#include <set>

using namespace fakes;

namespace drive {

// Edits a copy of f.parents and writes it back only on success. add and remove are comma lists,
// trimmed and with empty parts dropped, where root means the store's root id. Removals run before
// additions. Each added id must name a shared drive or an existing folder the caller can edit, and
// shared-drive targets also need supportsAllDrives. On failure *error is set and f is unchanged.
bool DriveService::applyParents(const Call &call, File &f, const std::string &add, const std::string &remove,
                                Reply *error)
{
    const auto split = [](const std::string &text) {
        std::vector<std::string> out;
        for (const QString &part : QString::fromStdString(text).split(QLatin1Char(','), Qt::SkipEmptyParts))
            out.push_back(part.trimmed().toStdString());
        return out;
    };
    std::vector<std::string> parents = f.parents;
    // Removing an id that is not a parent does nothing, so removeParents alone never fails.
    for (std::string id : split(remove)) {
        if (id == "root")
            id = m_store.rootId();
        parents.erase(std::remove(parents.begin(), parents.end(), id), parents.end());
    }
    for (std::string id : split(add)) {
        if (id == "root")
            id = m_store.rootId();
        // A shared drive id is tried first. When it matches, parent stays null and the folder and
        // permission checks below are skipped.
        const SharedDrive *drive = m_store.findDrive(id);
        File *parent = drive ? nullptr : m_store.find(id);
        const bool inSharedDrive = drive || (parent && !parent->driveId.empty());
        // Unknown ids and shared-drive targets without supportsAllDrives give the same 404.
        if ((!drive && !parent) || (inSharedDrive && !supportsAllDrives(call))) {
            *error = notFoundError(id);
            return false;
        }
        if (parent && !parent->isFolder()) {
            *error = driveError(400, "badRequest", "The specified parent is not a folder.", "addParents");
            return false;
        }
        if (parent && !canEdit(*parent)) {
            *error = driveError(403, "insufficientFilePermissions",
                                "The user does not have sufficient permissions for this file.");
            return false;
        }
        // Refuses f as its own parent, and any id for which isAncestor(f.id, id) holds, that is a
        // folder below f. Either would put a cycle in the tree.
        if (id == f.id || m_store.isAncestor(f.id, id)) {
            *error = driveError(403, "cannotMoveFolderIntoItself",
                                "A folder cannot be moved into itself or its descendants.", "addParents");
            return false;
        }
        // An id that is already a parent is not added again, so repeats do not raise the count.
        if (std::find(parents.begin(), parents.end(), id) == parents.end())
            parents.push_back(id);
    }
    // The count may not exceed the larger of one and the original count. With f.parents {A},
    // removing A and adding B gives {B}, which is allowed. Adding B alone gives {A, B}, which is
    // rejected. A file with no parents may gain one.
    if (parents.size() > std::max<size_t>(1, f.parents.size())) {
        *error = driveError(403, "cannotAddParent", "Increasing the number of parents is not allowed.");
        return false;
    }
    f.parents = parents;
    // driveId follows the first parent: the drive id itself, or that folder's driveId. It stays
    // empty with no parents or when the first parent cannot be found.
    f.driveId.clear();
    if (!parents.empty()) {
        if (m_store.findDrive(parents.front()))
            f.driveId = parents.front();
        else if (File *p = m_store.find(parents.front()))
            f.driveId = p->driveId;
    }
    return true;
}

// Trashing marks f as explicitly trashed and every descendant not yet trashed as implicitly
// trashed, recording a change for each. Untrashing skips descendants trashed on their own.
// Example: folder A with child B trashed earlier: trashing A skips B, which keeps its explicit
// flag, and untrashing A leaves B in the trash.
void DriveService::setTrashed(File &f, bool trashed)
{
    // An unchanged state records nothing, so repeating the same request leaves the change log
    // alone.
    if (f.trashed == trashed)
        return;
    f.trashed = trashed;
    f.explicitlyTrashed = trashed;
    m_store.recordChange(f);
    for (const std::string &id : m_store.descendants(f.id)) {
        File *child = m_store.find(id);
        if (!child || (!trashed && child->explicitlyTrashed) || child->trashed == trashed)
            continue;
        child->trashed = trashed;
        child->explicitlyTrashed = false;
        m_store.recordChange(*child);
    }
}

// Checks every key before changing f, then copies name, description, mimeType, starred and the
// three timestamps. Other allowed keys such as properties or kind are accepted without being
// stored here, and trashed is left to the callers. Fields set before a bad timestamp stay set,
// which is why filesUpdate applies the body to a probe first.
bool DriveService::applyMetadata(File &f, const QJsonObject &body, bool creating, Reply *error)
{
    static const std::set<QString> writable {s("name"),
                                             s("description"),
                                             s("starred"),
                                             s("trashed"),
                                             s("mimeType"),
                                             s("modifiedTime"),
                                             s("viewedByMeTime"),
                                             s("originalFilename"),
                                             s("properties"),
                                             s("appProperties"),
                                             s("contentHints"),
                                             s("copyRequiresWriterPermission"),
                                             s("writersCanShare"),
                                             s("folderColorRgb"),
                                             s("contentRestrictions"),
                                             s("kind")};
    // Accepted only when creating. filesCreate and filesCopy read parents and shortcutDetails from
    // the body themselves.
    static const std::set<QString> onCreate {s("id"), s("parents"), s("createdTime"), s("shortcutDetails"),
                                             s("driveId")};
    for (auto it = body.begin(); it != body.end(); ++it) {
        if (writable.count(it.key()) || (creating && onCreate.count(it.key())))
            continue;
        // parents gets a message pointing to addParents and removeParents; any other key gets the
        // generic one.
        if (it.key() == s("parents"))
            *error = driveError(
                403, "fieldNotWritable",
                "The parents field is not directly writable in update requests. Use the addParents and "
                "removeParents parameters instead.");
        else
            *error = driveError(403, "fieldNotWritable",
                                "The resource body includes fields which are not directly writable.");
        return false;
    }
    // Changing name or description on an existing file needs edit rights; starring and the other
    // fields do not.
    if (!creating && !canEdit(f) && (body.contains(s("name")) || body.contains(s("description")))) {
        *error = driveError(403, "insufficientFilePermissions",
                            "The user does not have sufficient permissions for this file.");
        return false;
    }
    if (body.contains(s("name"))) {
        f.name = body.value(s("name")).toString().toStdString();
        // Only name and description touch modifiedTime, and an explicit modifiedTime handled below
        // overrides it.
        f.modifiedTime = QDateTime::currentDateTimeUtc();
    }
    if (body.contains(s("description"))) {
        f.description = body.value(s("description")).toString().toStdString();
        f.modifiedTime = QDateTime::currentDateTimeUtc();
    }
    if (body.contains(s("mimeType")))
        f.mimeType = body.value(s("mimeType")).toString().toStdString();
    if (body.contains(s("starred")))
        f.starred = body.value(s("starred")).toBool();
    for (const char *key : {"modifiedTime", "viewedByMeTime", "createdTime"}) {
        if (!body.contains(s(key)))
            continue;
        // A key whose value parseTime cannot turn into a valid time fails the whole request with
        // 400, naming that key.
        const QDateTime t = parseTime(body.value(s(key)).toString());
        if (!t.isValid()) {
            *error = driveError(400, "invalid", "Invalid value for: " + std::string(key));
            return false;
        }
        (std::string_view(key) == "modifiedTime"      ? f.modifiedTime
             : std::string_view(key) == "createdTime" ? f.createdTime
                                                      : f.viewedByMeTime) = t;
    }
    return true;
}

// Parses the body before taking the store lock. It then sets defaults, applies metadata, resolves
// parents with root as the default, and adds shortcut details or empty content before storing the
// file and recording the change.
Reply DriveService::filesCreate(Call &call)
{
    Reply error;
    auto body = jsonObjectBody(call, &error);
    if (!body)
        return error;
    std::lock_guard lock(m_store.mutex);
    File f;
    // A client-chosen id must be unused; a missing or empty id gets a fresh one from the store.
    f.id = body->value(s("id")).toString().toStdString();
    if (f.id.empty())
        f.id = m_store.newId();
    else if (m_store.find(f.id))
        return driveError(409, "duplicate", "A file already exists with the provided ID.");
    f.name = "Untitled";
    f.mimeType = "application/octet-stream";
    f.createdTime = f.modifiedTime = QDateTime::currentDateTimeUtc();
    if (!applyMetadata(f, *body, true, &error))
        return error;
    // Joins the parents array into the comma list applyParents expects, so ids a and b become a,b.
    std::string parents;
    for (const QJsonValue &p : body->value(s("parents")).toArray())
        parents += (parents.empty() ? "" : ",") + p.toString().toStdString();
    if (!applyParents(call, f, parents.empty() ? m_store.rootId() : parents, {}, &error))
        return error;
    if (f.parents.size() > 1)
        return driveError(403, "cannotAddParent", "Increasing the number of parents is not allowed.");
    // A shortcut must name an existing file. Its mimeType is copied so shortcutDetails can report
    // targetMimeType later.
    if (f.mimeType == kShortcutMime) {
        f.shortcutTarget =
            body->value(s("shortcutDetails")).toObject().value(s("targetId")).toString().toStdString();
        const File *target = m_store.find(f.shortcutTarget);
        if (!target)
            return driveError(400, "shortcutTargetInvalid", "The shortcut target is invalid.",
                              "shortcutDetails.targetId");
        f.shortcutTargetMime = target->mimeType;
    } else if (!f.isFolder()) {
        f.content = memoryBlob(QByteArray());
    }
    // Files created in a shared drive get the organizer role, which both canEdit and canDelete
    // accept.
    if (!f.driveId.empty())
        f.role = "organizer";
    // stored refers to the map entry, so the change record and the reply both see the stored copy.
    File &stored = m_store.files()[f.id] = f;
    m_store.recordChange(stored);
    return fileReply(200, stored, call);
}

// Runs every check on a probe copy. The stored file gets parents, driveId and metadata only after
// all checks pass, and is trashed or untrashed last.
Reply DriveService::filesUpdate(Call &call)
{
    Reply error;
    auto body = jsonObjectBody(call, &error);
    if (!body)
        return error;
    std::lock_guard lock(m_store.mutex);
    File *f = visibleFile(call, call.captures[0]);
    if (!f)
        return notFoundError(call.captures[0]);
    // Validate everything on a copy first, so a rejected request changes nothing.
    File probe = *f;
    if (!applyParents(call, probe, call.param("addParents"), call.param("removeParents"), &error))
        return error;
    // Moving needs edit rights on the file itself, in addition to the new-parent checks in
    // applyParents.
    const bool moved = probe.parents != f->parents;
    if (moved && !canEdit(*f))
        return driveError(403, "insufficientFilePermissions",
                          "The user does not have sufficient permissions for this file.");
    // trashed is taken out so applyMetadata ignores it and setTrashed can cascade to descendants.
    QJsonObject metadata = *body;
    metadata.remove(s("trashed"));
    if (!applyMetadata(probe, metadata, false, &error))
        return error;
    // Changing trash state needs owner or organizer, which is stricter than edit rights.
    if (body->contains(s("trashed")) && !canDelete(*f))
        return driveError(403, "insufficientFilePermissions",
                          "The user does not have sufficient permissions for this file.");

    f->parents = probe.parents;
    // Moving into or out of a shared drive pushes the new driveId down to every descendant, so
    // visibility and listing checks agree.
    if (f->driveId != probe.driveId) {
        f->driveId = probe.driveId;
        for (const std::string &id : m_store.descendants(f->id)) {
            if (File *below = m_store.find(id))
                below->driveId = f->driveId;
        }
    }
    // The same metadata already passed on the probe, whose role matches f, so this call cannot
    // fail.
    applyMetadata(*f, metadata, false, &error);
    // A request carrying only trashed records its change through setTrashed, and only if the state
    // actually flips.
    if (moved || !metadata.isEmpty())
        m_store.recordChange(*f);
    if (body->contains(s("trashed")))
        setTrashed(*f, body->value(s("trashed")).toBool());
    return fileReply(200, *f, call);
}

Reply DriveService::filesDelete(Call &call)
{
    std::lock_guard lock(m_store.mutex);
    File *f = visibleFile(call, call.captures[0]);
    if (!f)
        return notFoundError(call.captures[0]);
    // The root folder can never be deleted, and other files need owner or organizer.
    if (f->id == m_store.rootId() || !canDelete(*f))
        return driveError(403, "insufficientFilePermissions",
                          "The user does not have sufficient permissions for this file.");
    m_store.erase(f->id);
    return Reply::empty(204);
}

// Collects ids first and erases afterwards, so the loop never erases from files() while iterating
// it. Only files the caller owns and trashed explicitly are picked; implicitly trashed children
// are not picked themselves.
Reply DriveService::emptyTrash(Call &)
{
    std::lock_guard lock(m_store.mutex);
    std::vector<std::string> doomed;
    for (const auto &[id, f] : m_store.files()) {
        if (f.explicitlyTrashed && f.ownedByMe())
            doomed.push_back(id);
    }
    for (const std::string &id : doomed) {
        // Skips any id that is no longer present when its turn comes.
        if (m_store.find(id))
            m_store.erase(id);
    }
    return Reply::empty(204);
}

// Copies a non-folder file as a new file of the caller's. Id, ownership, sharing, star, trash and
// version are reset, then the body's metadata and parents are applied, and the quota is checked
// before storing.
Reply DriveService::filesCopy(Call &call)
{
    Reply error;
    auto body = jsonObjectBody(call, &error);
    if (!body)
        return error;
    std::lock_guard lock(m_store.mutex);
    File *source = visibleFile(call, call.captures[0]);
    if (!source)
        return notFoundError(call.captures[0]);
    if (source->isFolder())
        return driveError(403, "cannotCopyFile", "This file cannot be copied by the authenticated user.");
    File copy = *source;
    copy.id = m_store.newId();
    // With owner and sharedWithMeTime cleared, fileJson reports the caller as owner and no sharing
    // user.
    copy.owner.reset();
    copy.sharedWithMeTime = QDateTime();
    copy.role = "owner";
    copy.permissions.clear();
    copy.starred = copy.trashed = copy.explicitlyTrashed = false;
    copy.version = 1;
    copy.createdTime = copy.modifiedTime = QDateTime::currentDateTimeUtc();
    copy.parents.clear();
    copy.driveId.clear();
    if (!applyMetadata(copy, *body, true, &error))
        return error;
    std::string parents;
    for (const QJsonValue &p : body->value(s("parents")).toArray())
        parents += (parents.empty() ? "" : ",") + p.toString().toStdString();
    // The default parent is the source's first parent when the caller owns the source, and
    // otherwise the root, so a copy of a file shared by someone else lands in the caller's root.
    if (parents.empty())
        parents =
            source->ownedByMe() && !source->parents.empty() ? source->parents.front() : m_store.rootId();
    if (!applyParents(call, copy, parents, {}, &error))
        return error;
    // Only binary content counts against the quota; native documents skip this check.
    if (copy.content && copy.isBinary()) {
        if (auto quota = quotaError(copy.content->size()))
            return *quota;
    }
    File &stored = m_store.files()[copy.id] = copy;
    m_store.recordChange(stored);
    return fileReply(200, stored, call);
}

// Validates the whole body before locking. It then adds or replaces a permission on the file and
// records a change. Grantees are matched by type, emailAddress and domain.
Reply DriveService::permissionsCreate(Call &call)
{
    Reply error;
    auto body = jsonObjectBody(call, &error);
    if (!body)
        return error;
    auto mask = maskFor(call, "Permission", "kind,id,type,role", &error);
    if (!mask)
        return error;
    static const std::set<std::string> roles {"owner",  "organizer", "fileOrganizer",
                                              "writer", "commenter", "reader"};
    static const std::set<std::string> types {"user", "group", "domain", "anyone"};
    Permission p;
    p.role = body->value(s("role")).toString().toStdString();
    p.type = body->value(s("type")).toString().toStdString();
    p.email = body->value(s("emailAddress")).toString().toStdString();
    p.domain = body->value(s("domain")).toString().toStdString();
    // allowFileDiscovery may be absent or a JSON boolean, so the string true is rejected. It is
    // kept only for anyone and domain grants.
    const QJsonValue discovery = body->value(s("allowFileDiscovery"));
    if (!discovery.isUndefined() && !discovery.isBool())
        return driveError(400, "invalid", "Invalid value for: permission.allowFileDiscovery",
                          "permission.allowFileDiscovery");
    p.allowFileDiscovery = discovery.toBool(false) && (p.type == "anyone" || p.type == "domain");
    // Missing fields are reported before invalid ones, role before type.
    if (p.role.empty())
        return driveError(400, "required", "Required parameter: role", "permission.role");
    if (p.type.empty())
        return driveError(400, "required", "Required parameter: type", "permission.type");
    if (!roles.count(p.role))
        return driveError(400, "invalid", "Invalid value for: permission.role", "permission.role");
    if (!types.count(p.type))
        return driveError(400, "invalid", "Invalid value for: permission.type", "permission.type");
    if ((p.type == "user" || p.type == "group") && p.email.empty())
        return driveError(400, "invalidSharingRequest",
                          "Bad Request. User message: \"You must specify an email address for a user or "
                          "group permission.\"");
    if (p.type == "domain" && p.domain.empty())
        return driveError(400, "invalidSharingRequest",
                          "Bad Request. User message: \"You must specify a domain.\"");
    // An owner grant requires transferOwnership set to exactly true.
    if (p.role == "owner" && call.param("transferOwnership") != "true")
        return driveError(
            403, "forbidden",
            "The transferOwnership parameter must be enabled when the permission role is 'owner'.",
            "transferOwnership");

    std::lock_guard lock(m_store.mutex);
    File *f = visibleFile(call, call.captures[0]);
    if (!f)
        return notFoundError(call.captures[0]);
    // Sharing needs owner, writer or organizer; unlike canEdit, fileOrganizer is refused.
    if (f->role != "owner" && f->role != "writer" && f->role != "organizer")
        return driveError(403, "insufficientFilePermissions",
                          "The user does not have sufficient permissions for this file.");
    // anyone grants get the fixed id anyoneWithLink, domain grants get the domain plus -domain
    // (corp gives corp-domain), and the rest get a fresh id.
    p.id = p.type == "anyone" ? "anyoneWithLink" : m_store.newPermissionId();
    if (p.type == "domain")
        p.id = p.domain + "-domain";
    // A grant for the same grantee replaces the old one whole, id included. Granting writer to an
    // address that already has reader leaves a single permission.
    auto existing = std::find_if(f->permissions.begin(), f->permissions.end(), [&](const Permission &q) {
        return q.type == p.type && q.email == p.email && q.domain == p.domain;
    });
    if (existing != f->permissions.end())
        *existing = p;
    else
        f->permissions.push_back(p);
    m_store.recordChange(*f);
    return Reply::json(200, mask->apply(permissionJson(p)));
}

Reply DriveService::permissionsList(Call &call)
{
    Reply error;
    auto mask = maskFor(call, "PermissionList", "kind,nextPageToken,permissions(kind,id,type,role)", &error);
    if (!mask)
        return error;
    std::lock_guard lock(m_store.mutex);
    File *f = visibleFile(call, call.captures[0]);
    if (!f)
        return notFoundError(call.captures[0]);
    // Readers and commenters are refused. Everyone else gets the list fileJson builds under a
    // permissions-only mask, with the synthetic owner entry first outside shared drives.
    if (f->role == "reader" || f->role == "commenter")
        return driveError(403, "insufficientFilePermissions",
                          "The user does not have sufficient permissions for this file.");
    FieldMask all = FieldMask::of("permissions");
    const QJsonObject json = fileJson(*f, all, call.baseUrl);
    return Reply::json(200,
                       mask->apply(QJsonObject {{s("kind"), s("drive#permissionList")},
                                                {s("permissions"), json.value(s("permissions"))}}));
}

// A limit of zero or less means no limit. Example with limit 100 and usage 90: an extra 10 reaches
// exactly 100 and passes, while an extra 11 fails.
std::optional<Reply> DriveService::quotaError(std::uint64_t extra) const
{
    if (m_store.quotaLimit() > 0 && m_store.usage() + std::int64_t(extra) > m_store.quotaLimit())
        return driveError(403, "storageQuotaExceeded", "The user's Drive storage quota has been exceeded.",
                          {}, {}, "usageLimits");
    return std::nullopt;
}

} // namespace drive
