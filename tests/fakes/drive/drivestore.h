#pragma once

#include "blob.h"

#include <QDateTime>
#include <QJsonObject>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace drive {

inline constexpr char kFolderMime[] = "application/vnd.google-apps.folder";
inline constexpr char kShortcutMime[] = "application/vnd.google-apps.shortcut";
inline constexpr char kNativePrefix[] = "application/vnd.google-apps.";

struct Person
{
    std::string email;
    std::string name;
    std::string permissionId;
};

struct Permission
{
    std::string id, type, role, email, domain, displayName;
    bool allowFileDiscovery = false; // anyone/domain: findable by search without the link
};

struct File
{
    std::string id;
    std::string name;
    std::string mimeType;
    std::string description;
    std::vector<std::string> parents;
    bool trashed = false;
    bool explicitlyTrashed = false;
    bool starred = false;
    QDateTime createdTime;
    QDateTime modifiedTime;
    QDateTime viewedByMeTime;
    QDateTime sharedWithMeTime; // set: the file was shared with the user by someone else
    std::optional<Person> owner; // unset: the user owns it
    std::string role = "owner"; // the user's role on the file
    std::int64_t version = 1;
    std::int64_t revision = 1;
    fakes::BlobPtr content; // binary files, and the text of Google-native documents
    std::string shortcutTarget;
    std::string shortcutTargetMime;
    std::string driveId; // shared drive that holds the file
    std::vector<Permission> permissions;

    bool isFolder() const { return mimeType == kFolderMime; }
    bool isNative() const { return mimeType.rfind(kNativePrefix, 0) == 0; }
    bool isBinary() const { return !isNative(); }
    bool ownedByMe() const { return !owner && driveId.empty(); }
};

struct SharedDrive
{
    std::string id;
    std::string name;
    QDateTime createdTime;
    bool hidden = false;
};

struct Change
{
    std::int64_t id;
    std::string fileId;
    bool removed;
    QDateTime time;
};

// The whole Drive of one user. Not thread-safe by itself: routes hold mutex while they touch it.
class DriveStore
{
public:
    std::mutex mutex;

    bool load(const QJsonObject &fixture, std::string *error);
    QJsonObject dump() const;

    File *find(const std::string &idOrAlias); // "root" is the My Drive folder
    const std::string &rootId() const { return m_rootId; }
    const Person &me() const { return m_me; }
    std::int64_t quotaLimit() const { return m_quotaLimit; }
    std::int64_t usage() const;

    std::map<std::string, File> &files() { return m_files; }
    const std::vector<SharedDrive> &drives() const { return m_drives; }
    const SharedDrive *findDrive(const std::string &id) const;
    std::vector<Change> &changes() { return m_changes; }

    std::string newId();
    std::string newPermissionId();
    // Appends to the change log; every mutation of a file goes through here.
    void recordChange(File &file);
    void recordRemoval(const std::string &fileId);
    std::int64_t nextChangeId() const { return std::int64_t(m_changes.size()) + 1; }

    std::vector<std::string> children(const std::string &folderId) const;
    std::vector<std::string> descendants(const std::string &folderId) const;
    bool isAncestor(const std::string &ancestor, const std::string &id) const;
    // Removes the file and everything below it; returns the ids removed.
    std::vector<std::string> erase(const std::string &id);

private:
    std::string m_rootId;
    Person m_me;
    std::int64_t m_quotaLimit = 0;
    std::map<std::string, File> m_files;
    std::vector<SharedDrive> m_drives;
    std::vector<Change> m_changes;
    std::uint64_t m_counter = 0;
};

} // namespace drive
