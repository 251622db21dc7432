/*
 * Builds the fake Drive's in-memory state from a JSON fixture, writes it back out, and gives the
 * route code lookups, fresh ids, a change log and walks over the folder tree. load() must run
 * before anything else: it resets all state, creates the root folder, then the shared drives, then
 * the files, and only once every file is present derives drive membership and checks parents and
 * shortcut targets. dump() produces the same fixture shape, but content above 64 KiB is written as
 * a size only, so reloading it yields generated pattern content. erase(), recordChange() and
 * recordRemoval() append to the change log.
 */
#include "drivestore.h"

#include "jsonutil.h"

#include <QJsonArray>

#include <functional>
#include <set>

using namespace fakes;

namespace drive {

namespace {

QString s(const char *text)
{
    // Converts through Latin-1, so only Latin-1 key text is meant to pass through here.
    return QLatin1String(text);
}

// An empty object means no person; a non-empty one with missing keys yields empty strings rather
// than nullopt.
std::optional<Person> personFrom(const QJsonObject &o)
{
    if (o.isEmpty())
        return std::nullopt;
    return Person {o.value(s("emailAddress")).toString().toStdString(),
                   o.value(s("displayName")).toString().toStdString(),
                   o.value(s("permissionId")).toString().toStdString()};
}

QJsonObject personJson(const Person &p)
{
    return {{s("emailAddress"), qs(p.email)},
            {s("displayName"), qs(p.name)},
            {s("permissionId"), qs(p.permissionId)}};
}

// Falls back when the key is missing, empty or unparseable, e.g. "createdTime": "x" gives an
// invalid parse and so the fallback.
QDateTime timeOr(const QJsonObject &o, const char *key, const QDateTime &fallback)
{
    const QString text = o.value(s(key)).toString();
    const QDateTime t = text.isEmpty() ? QDateTime() : parseTime(text);
    return t.isValid() ? t : fallback;
}

} // namespace

bool DriveStore::load(const QJsonObject &fixture, std::string *error)
{
    // Clearing everything and the counter first makes a reload replace the old state instead of
    // merging into it.
    m_files.clear();
    m_drives.clear();
    m_changes.clear();
    m_counter = 0;
    const QDateTime epoch = QDateTime::fromString(s("2024-01-01T09:00:00Z"), Qt::ISODate);

    const QJsonObject user = fixture.value(s("user")).toObject();
    m_me.email = user.value(s("emailAddress")).toString(s("me@example.com")).toStdString();
    m_me.name = user.value(s("displayName")).toString(s("Test User")).toStdString();
    m_me.permissionId = user.value(s("permissionId")).toString(s("00000000000000000001")).toStdString();
    // The limit is read as a string; a non-numeric one converts to 0.
    m_quotaLimit =
        fixture.value(s("storageQuota")).toObject().value(s("limit")).toString(s("16106127360")).toLongLong();

    // The root is inserted before the fixture files, so a fixture file reusing the root id fails
    // the duplicate check below.
    m_rootId = fixture.value(s("rootId")).toString(s("0AMyDriveRootFolder0000")).toStdString();
    File root;
    root.id = m_rootId;
    root.name = "My Drive";
    root.mimeType = kFolderMime;
    root.createdTime = root.modifiedTime = epoch;
    m_files[root.id] = root;

    for (const QJsonValue &v : fixture.value(s("drives")).toArray()) {
        const QJsonObject o = v.toObject();
        SharedDrive d {o.value(s("id")).toString().toStdString(), o.value(s("name")).toString().toStdString(),
                       timeOr(o, "createdTime", epoch), o.value(s("hidden")).toBool()};
        // A drive without an id gets a random one, which no fixture file can then name as a
        // parent.
        if (d.id.empty())
            d.id = "0A" + randomToken(17);
        m_drives.push_back(d);
    }

    const QJsonArray list = fixture.value(s("files")).toArray();
    // Files whose role came from the fixture, so the drive pass below keeps it instead of forcing
    // "organizer".
    std::set<std::string> roleGiven;
    for (const QJsonValue &v : list) {
        const QJsonObject o = v.toObject();
        File f;
        f.id = o.value(s("id")).toString().toStdString();
        if (f.id.empty())
            f.id = newId();
        if (m_files.count(f.id)) {
            *error = "duplicate file id " + f.id;
            return false;
        }
        f.name = o.value(s("name")).toString().toStdString();
        f.mimeType = o.value(s("mimeType")).toString(s("application/octet-stream")).toStdString();
        f.description = o.value(s("description")).toString().toStdString();
        // A missing "parents" key defaults to the root; the alias "root" in any list is replaced
        // by the real root id.
        for (const QJsonValue &p : o.value(s("parents")).toArray(QJsonArray {s("root")}))
            f.parents.push_back(p.toString() == s("root") ? m_rootId : p.toString().toStdString());
        f.trashed = o.value(s("trashed")).toBool();
        // Defaults to the trashed flag, so {"trashed": true} alone counts as explicitly trashed.
        f.explicitlyTrashed = o.value(s("explicitlyTrashed")).toBool(f.trashed);
        f.starred = o.value(s("starred")).toBool();
        f.createdTime = timeOr(o, "createdTime", epoch);
        f.modifiedTime = timeOr(o, "modifiedTime", f.createdTime);
        f.viewedByMeTime = timeOr(o, "viewedByMeTime", QDateTime());
        f.owner = personFrom(o.value(s("owner")).toObject());
        // An owner or sharedWithMe marks a file shared with the user: e.g. {"sharedWithMe": true}
        // gets another user as owner, sharedWithMeTime equal to modifiedTime, and no parents,
        // because the root default only applies when the fixture gave none.
        if (o.value(s("sharedWithMe")).toBool() || f.owner) {
            f.sharedWithMeTime = timeOr(o, "sharedWithMeTime", f.modifiedTime);
            if (!f.owner)
                f.owner = Person {"owner@example.com", "Another User", "00000000000000000002"};
            if (!o.contains(s("parents")))
                f.parents.clear();
        }
        // Shared files default to "reader", the user's own to "owner".
        f.role = o.value(s("role")).toString(f.owner ? s("reader") : s("owner")).toStdString();
        f.driveId = o.value(s("driveId")).toString().toStdString(); // or from its parents, below
        if (o.contains(s("role")))
            roleGiven.insert(f.id);
        f.version = o.value(s("version")).toString(s("1")).toLongLong();

        // Content precedence is contentBase64, then content, then a generated pattern of the given
        // size seeded by "seed" or the id's hash; other non-folder, non-shortcut files get empty
        // content, while folders and shortcuts get none.
        if (o.contains(s("contentBase64")))
            f.content = memoryBlob(QByteArray::fromBase64(o.value(s("contentBase64")).toString().toLatin1()));
        else if (o.contains(s("content")))
            f.content = memoryBlob(o.value(s("content")).toString().toUtf8());
        else if (o.contains(s("size")))
            f.content = patternBlob(std::uint64_t(o.value(s("size")).toVariant().toLongLong()),
                                    std::uint32_t(o.value(s("seed")).toInt(int(qHash(qs(f.id))))));
        else if (!f.isFolder() && f.mimeType != kShortcutMime)
            f.content = memoryBlob(QByteArray());
        // A fixture checksum replaces the computed MD5, and is ignored when the file has no
        // content.
        if (o.contains(s("md5Checksum")) && f.content)
            f.content->setDigest(Digest::Md5, o.value(s("md5Checksum")).toString().toStdString());

        f.shortcutTarget =
            o.value(s("shortcutDetails")).toObject().value(s("targetId")).toString().toStdString();
        for (const QJsonValue &pv : o.value(s("permissions")).toArray()) {
            const QJsonObject po = pv.toObject();
            // The default id is computed before the lookup, so every permission advances m_counter
            // even when the fixture supplies its own id.
            f.permissions.push_back(
                Permission {po.value(s("id")).toString(qs(newPermissionId())).toStdString(),
                            po.value(s("type")).toString(s("user")).toStdString(),
                            po.value(s("role")).toString(s("reader")).toStdString(),
                            po.value(s("emailAddress")).toString().toStdString(),
                            po.value(s("domain")).toString().toStdString(),
                            po.value(s("displayName")).toString().toStdString(),
                            po.value(s("allowFileDiscovery")).toBool()});
        }
        m_files[f.id] = std::move(f);
    }

    // A file below a folder of a shared drive is in that drive too.
    for (auto &[id, f] : m_files) {
        // Follows only first parents upward until one is a shared drive; seen stops cycles. E.g. F
        // in folder X, X in drive D: up=X is no drive, moves to D, findDrive(D) succeeds and F
        // takes D.
        std::string up = f.parents.empty() ? std::string() : f.parents.front();
        std::set<std::string> seen;
        while (f.driveId.empty() && !up.empty() && seen.insert(up).second) {
            if (findDrive(up))
                f.driveId = up;
            auto parent = m_files.find(up);
            up = parent == m_files.end() || parent->second.parents.empty() ? std::string()
                                                                           : parent->second.parents.front();
        }
        // Files in a shared drive default to "organizer" unless the fixture set a role.
        if (!f.driveId.empty() && !roleGiven.count(id))
            f.role = "organizer";
    }
    for (auto &[id, f] : m_files) {
        for (const std::string &p : f.parents) {
            // A parent must be a known file or a shared drive; this runs only after all files are
            // loaded, so fixture order does not matter.
            if (!m_files.count(p) && !findDrive(p)) {
                *error = "file " + id + " has an unknown parent " + p;
                return false;
            }
        }
        // The target's MIME type is copied here, so a later change to the target does not update
        // it.
        if (f.mimeType == kShortcutMime) {
            auto target = m_files.find(f.shortcutTarget);
            if (target == m_files.end()) {
                *error = "shortcut " + id + " points to an unknown file";
                return false;
            }
            f.shortcutTargetMime = target->second.mimeType;
        }
    }
    return true;
}

QJsonObject DriveStore::dump() const
{
    QJsonArray files;
    for (const auto &[id, f] : m_files) {
        // The root is not listed among files; its id is written separately as rootId.
        if (id == m_rootId)
            continue;
        QJsonArray parents;
        for (const std::string &p : f.parents)
            parents.append(qs(p));
        QJsonObject o {{s("id"), qs(f.id)},
                       {s("name"), qs(f.name)},
                       {s("mimeType"), qs(f.mimeType)},
                       {s("parents"), parents},
                       {s("trashed"), f.trashed},
                       {s("explicitlyTrashed"), f.explicitlyTrashed},
                       {s("starred"), f.starred},
                       {s("createdTime"), rfc3339Millis(f.createdTime)},
                       {s("modifiedTime"), rfc3339Millis(f.modifiedTime)},
                       {s("role"), qs(f.role)},
                       {s("version"), QString::number(f.version)}};
        if (!f.description.empty())
            o[s("description")] = qs(f.description);
        if (f.owner)
            o[s("owner")] = personJson(*f.owner);
        if (f.sharedWithMeTime.isValid())
            o[s("sharedWithMeTime")] = rfc3339Millis(f.sharedWithMeTime);
        if (!f.driveId.empty())
            o[s("driveId")] = qs(f.driveId);
        if (!f.shortcutTarget.empty())
            o[s("shortcutDetails")] = QJsonObject {{s("targetId"), qs(f.shortcutTarget)}};
        if (f.content) {
            o[s("size")] = qint64(f.content->size());
            // Only content up to 64 KiB is inlined; larger files keep just their size.
            if (f.content->size() <= 64 * 1024)
                o[s("contentBase64")] = QString::fromLatin1(f.content->readAll().toBase64());
        }
        QJsonArray perms;
        for (const Permission &p : f.permissions)
            perms.append(QJsonObject {{s("id"), qs(p.id)},
                                      {s("type"), qs(p.type)},
                                      {s("role"), qs(p.role)},
                                      {s("emailAddress"), qs(p.email)},
                                      {s("domain"), qs(p.domain)},
                                      {s("allowFileDiscovery"), p.allowFileDiscovery}});
        if (!perms.isEmpty())
            o[s("permissions")] = perms;
        files.append(o);
    }
    QJsonArray drives;
    for (const SharedDrive &d : m_drives)
        drives.append(QJsonObject {{s("id"), qs(d.id)}, {s("name"), qs(d.name)}, {s("hidden"), d.hidden}});
    // nextChangeId is included so a dump shows how far the change log has advanced.
    return {{s("rootId"), qs(m_rootId)},
            {s("user"), personJson(m_me)},
            {s("drives"), drives},
            {s("files"), files},
            {s("nextChangeId"), QString::number(nextChangeId())}};
}

File *DriveStore::find(const std::string &idOrAlias)
{
    // Accepts the alias "root" as well as real ids.
    auto it = m_files.find(idOrAlias == "root" ? m_rootId : idOrAlias);
    return it == m_files.end() ? nullptr : &it->second;
}

const SharedDrive *DriveStore::findDrive(const std::string &id) const
{
    // Linear scan; the number of drives is expected to stay small.
    for (const SharedDrive &d : m_drives) {
        if (d.id == id)
            return &d;
    }
    return nullptr;
}

std::int64_t DriveStore::usage() const
{
    std::int64_t total = 0;
    for (const auto &[id, f] : m_files) {
        // Only binary content owned by the user counts toward quota, so shared files and folders
        // add nothing.
        if (f.content && f.isBinary() && f.ownedByMe())
            total += std::int64_t(f.content->size());
    }
    return total;
}

std::string DriveStore::newId()
{
    // The counter suffix keeps ids distinct within one load even if the random part repeats.
    return "1" + randomToken(20) + std::to_string(++m_counter);
}

std::string DriveStore::newPermissionId()
{
    // Shares m_counter with newId(); e.g. counter 4 becomes 10000000000000000005, which still fits
    // in 64 bits.
    return std::to_string(10000000000000000000ull + ++m_counter);
}

void DriveStore::recordChange(File &file)
{
    // The version is bumped before logging, so the change entry matches the file's new version.
    ++file.version;
    m_changes.push_back(Change {nextChangeId(), file.id, false, QDateTime::currentDateTimeUtc()});
}

void DriveStore::recordRemoval(const std::string &fileId)
{
    m_changes.push_back(Change {nextChangeId(), fileId, true, QDateTime::currentDateTimeUtc()});
}

// Scans every file; a file listing the same parent twice is returned twice.
std::vector<std::string> DriveStore::children(const std::string &folderId) const
{
    std::vector<std::string> out;
    for (const auto &[id, f] : m_files) {
        for (const std::string &p : f.parents) {
            if (p == folderId)
                out.push_back(id);
        }
    }
    return out;
}

// Depth-first with a stack; seen keeps cycles and files reachable by several paths from repeating,
// and folderId itself is not in the result.
std::vector<std::string> DriveStore::descendants(const std::string &folderId) const
{
    std::vector<std::string> out;
    std::vector<std::string> queue {folderId};
    std::set<std::string> seen {folderId};
    while (!queue.empty()) {
        const std::string next = queue.back();
        queue.pop_back();
        for (const std::string &child : children(next)) {
            if (seen.insert(child).second) {
                out.push_back(child);
                queue.push_back(child);
            }
        }
    }
    return out;
}

// Compares each parent before looking it up, so a shared drive id, which is not in m_files, is
// still found as an ancestor.
bool DriveStore::isAncestor(const std::string &ancestor, const std::string &id) const
{
    std::set<std::string> seen;
    std::vector<std::string> queue {id};
    while (!queue.empty()) {
        const std::string next = queue.back();
        queue.pop_back();
        auto it = m_files.find(next);
        if (it == m_files.end())
            continue;
        for (const std::string &p : it->second.parents) {
            if (p == ancestor)
                return true;
            if (seen.insert(p).second)
                queue.push_back(p);
        }
    }
    return false;
}

std::vector<std::string> DriveStore::erase(const std::string &id)
{
    // The subtree is collected before anything is removed; a descendant that also has parents
    // outside it is erased too.
    std::vector<std::string> gone = descendants(id);
    gone.insert(gone.begin(), id);
    // E.g. erasing folder A holding B, which holds C, removes A, B and C and logs three removal
    // entries in that order.
    for (const std::string &g : gone) {
        m_files.erase(g);
        recordRemoval(g);
    }
    return gone;
}

} // namespace drive
