/*
 * Parses field selectors such as "files(id,name),nextPageToken" into a tree of FieldMask nodes,
 * checks them against a fixed table of resource properties, and trims JSON objects to what they
 * select. Each node holds m_all for "*" and a map from property name to an optional child mask,
 * where no child means the whole value is kept. parse is the strict entry that must consume all
 * the text and then validate against a schema. of is the lenient entry that ignores errors. apply
 * walks the finished tree alongside the JSON, descending into objects and into arrays of objects.
 */
#include "fieldmask.h"

#include <QJsonArray>

#include <set>

namespace drive {

namespace {

// Properties of the v3 resources this fake returns, from the discovery document. "Name:Schema"
// marks an object or array property whose items the mask may select into.
const std::map<std::string, std::map<std::string, std::string>> &schemas()
{
    // The table is built once, on first use, by a function-local static initializer.
    static const std::map<std::string, std::map<std::string, std::string>> table = [] {
        std::map<std::string, std::map<std::string, std::string>> t;
        const auto add = [&](const std::string &name, std::initializer_list<std::string> props) {
            for (const std::string &p : props) {
                const size_t colon = p.find(':');
                // "owners:User" maps owners to the User schema. A plain name such as "name" maps
                // to no schema, which validate treats as free-form and accepts any sub-selection
                // under it.
                t[name][p.substr(0, colon)] =
                    colon == std::string::npos ? std::string() : p.substr(colon + 1);
            }
        };
        add("File",
            {"appProperties",
             "capabilities",
             "clientEncryptionDetails",
             "contentHints",
             "contentRestrictions",
             "copyRequiresWriterPermission",
             "createdTime",
             "description",
             "downloadRestrictions",
             "driveId",
             "explicitlyTrashed",
             "exportLinks",
             "fileExtension",
             "folderColorRgb",
             "fullFileExtension",
             "hasAugmentedPermissions",
             "hasThumbnail",
             "headRevisionId",
             "iconLink",
             "id",
             "imageMediaMetadata",
             "inheritedPermissionsDisabled",
             "isAppAuthorized",
             "kind",
             "labelInfo",
             "lastModifyingUser:User",
             "linkShareMetadata",
             "md5Checksum",
             "mimeType",
             "modifiedByMe",
             "modifiedByMeTime",
             "modifiedTime",
             "name",
             "originalFilename",
             "ownedByMe",
             "owners:User",
             "parents",
             "permissionIds",
             "permissions:Permission",
             "properties",
             "quotaBytesUsed",
             "resourceKey",
             "sha1Checksum",
             "sha256Checksum",
             "shared",
             "sharedWithMeTime",
             "sharingUser:User",
             "shortcutDetails",
             "size",
             "spaces",
             "starred",
             "teamDriveId",
             "thumbnailLink",
             "thumbnailVersion",
             "trashed",
             "trashedTime",
             "trashingUser:User",
             "version",
             "videoMediaMetadata",
             "viewedByMe",
             "viewedByMeTime",
             "viewersCanCopyContent",
             "webContentLink",
             "webViewLink",
             "writersCanShare"});
        add("FileList", {"files:File", "incompleteSearch", "kind", "nextPageToken"});
        add("User", {"displayName", "emailAddress", "kind", "me", "permissionId", "photoLink"});
        add("Permission",
            {"allowFileDiscovery", "deleted", "displayName", "domain", "emailAddress", "expirationTime", "id",
             "inheritedPermissionsDisabled", "kind", "pendingOwner", "permissionDetails", "photoLink", "role",
             "teamDrivePermissionDetails", "type", "view"});
        add("PermissionList", {"kind", "nextPageToken", "permissions:Permission"});
        add("Change",
            {"changeType", "drive:Drive", "driveId", "file:File", "fileId", "kind", "removed", "teamDrive",
             "teamDriveId", "time", "type"});
        add("ChangeList", {"changes:Change", "kind", "newStartPageToken", "nextPageToken"});
        add("StartPageToken", {"kind", "startPageToken"});
        add("Drive",
            {"backgroundImageFile", "backgroundImageLink", "capabilities", "colorRgb", "createdTime",
             "hidden", "id", "kind", "name", "orgUnitId", "restrictions", "themeId"});
        add("DriveList", {"drives:Drive", "kind", "nextPageToken"});
        add("About",
            {"appInstalled", "canCreateDrives", "canCreateTeamDrives", "driveThemes", "exportFormats",
             "folderColorPalette", "importFormats", "kind", "maxImportSizes", "maxUploadSize", "storageQuota",
             "teamDriveThemes", "user:User"});
        return t;
    }();
    return table;
}

bool isNameChar(char c)
{
    // Letters, digits, '_', '$' and '.' form names; '/' is handled separately as a path separator.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '.';
}

} // namespace

// Strict parse: leftover text fails. For example, "id)" stops at ')' and reports "Invalid field
// selection )".
std::optional<FieldMask> FieldMask::parse(std::string_view text, const std::string &schema,
                                          std::string *error)
{
    FieldMask mask;
    size_t pos = 0;
    if (!mask.parseList(text, pos, error))
        return std::nullopt;
    if (pos != text.size()) {
        *error = "Invalid field selection " + std::string(text.substr(pos));
        return std::nullopt;
    }
    if (!mask.validate(schema, error))
        return std::nullopt;
    return mask;
}

// Lenient parse for masks written in code: the error is discarded and whatever was parsed before
// it is kept.
FieldMask FieldMask::of(std::string_view text)
{
    FieldMask mask;
    size_t pos = 0;
    std::string ignored;
    mask.parseList(text, pos, &ignored);
    return mask;
}

// Reads comma-separated items, each either '*' or name(/name)* with an optional parenthesised
// sub-list, with spaces allowed around items. It returns at the first character that is not a
// comma, leaving the caller to check for ')' or the end. For example, "files/owners(emailAddress)"
// builds files → owners → {emailAddress}.
bool FieldMask::parseList(std::string_view text, size_t &pos, std::string *error)
{
    for (;;) {
        while (pos < text.size() && text[pos] == ' ')
            ++pos;
        if (pos < text.size() && text[pos] == '*') {
            m_all = true;
            ++pos;
        } else {
            // name(/name)* optionally followed by (sub-list)
            FieldMask *level = this;
            // slot tracks the last name in the path, so a following '(' attaches its sub-list
            // there.
            std::unique_ptr<FieldMask> *slot = nullptr;
            for (;;) {
                const size_t start = pos;
                while (pos < text.size() && isNameChar(text[pos]))
                    ++pos;
                // An empty name fails, as in an empty mask, ",id" or "id,".
                if (pos == start) {
                    *error = "Invalid field selection " + std::string(text.substr(start));
                    return false;
                }
                auto &entry = level->m_fields[std::string(text.substr(start, pos - start))];
                slot = &entry;
                if (pos < text.size() && text[pos] == '/') {
                    ++pos;
                    if (!entry)
                        entry = std::make_unique<FieldMask>();
                    level = entry.get();
                    continue;
                }
                break;
            }
            if (pos < text.size() && text[pos] == '(') {
                ++pos;
                // An existing child mask is reused, so "files(id),files(name)" merges into one
                // files(id,name).
                if (!*slot)
                    *slot = std::make_unique<FieldMask>();
                if (!(*slot)->parseList(text, pos, error))
                    return false;
                if (pos >= text.size() || text[pos] != ')') {
                    *error = "Invalid field selection: missing )";
                    return false;
                }
                ++pos;
            }
        }
        while (pos < text.size() && text[pos] == ' ')
            ++pos;
        if (pos < text.size() && text[pos] == ',') {
            ++pos;
            continue;
        }
        return true;
    }
}

// Each selected name must be a property of the schema, and child masks are checked against that
// property's own schema. For example, "files(owners(emailAddress))" on FileList checks files in
// FileList, owners in File and emailAddress in User.
bool FieldMask::validate(const std::string &schema, std::string *error) const
{
    auto it = schemas().find(schema);
    if (it == schemas().end())
        return true; // free-form objects (capabilities, exportLinks, ...)
    for (const auto &[name, sub] : m_fields) {
        auto prop = it->second.find(name);
        if (prop == it->second.end()) {
            *error = "Invalid field selection " + name;
            return false;
        }
        if (sub && !sub->validate(prop->second, error))
            return false;
    }
    return true;
}

const FieldMask *FieldMask::sub(const std::string &field) const
{
    auto it = m_fields.find(field);
    return it == m_fields.end() ? nullptr : it->second.get();
}

// At a "*" level the object is returned whole, and selected keys missing from the object are
// skipped. With a child mask, objects are filtered, arrays have their object items filtered while
// other items are copied, and scalars are copied unchanged.
QJsonObject FieldMask::apply(const QJsonObject &object) const
{
    if (m_all)
        return object;
    QJsonObject out;
    for (const auto &[name, sub] : m_fields) {
        const QString key = QString::fromStdString(name);
        if (!object.contains(key))
            continue;
        const QJsonValue v = object.value(key);
        if (!sub) {
            out.insert(key, v);
        } else if (v.isArray()) {
            QJsonArray filtered;
            for (const QJsonValue &item : v.toArray())
                filtered.append(item.isObject() ? QJsonValue(sub->apply(item.toObject())) : item);
            out.insert(key, filtered);
        } else if (v.isObject()) {
            out.insert(key, sub->apply(v.toObject()));
        } else {
            out.insert(key, v);
        }
    }
    return out;
}

} // namespace drive
