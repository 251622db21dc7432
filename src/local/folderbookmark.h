#pragma once

#include <QByteArray>
#include <QUuid>

#include <optional>

// A lasting reference to a folder chosen by the user: its path and its device and inode numbers.
// Stored per account in the settings under "bookmark-<UUID>" as binary data.
//
// Resolving answers the path where the folder is now: the recorded path while it still names the
// same folder; otherwise a folder with the same identity in the former parent folder, and then,
// within a bounded walk, below the home folder (hidden folders and the trash are not searched, so
// a folder moved to the trash counts as gone).
class FolderBookmark
{
public:
    QByteArray path;
    quint64 device = 0;
    quint64 inode = 0;

    // None when the path does not name a readable folder.
    static std::optional<FolderBookmark> create(const QByteArray &path);

    QByteArray encoded() const;
    static std::optional<FolderBookmark> decoded(const QByteArray &data);

    // `searchBudget` caps the number of folders read below the home folder.
    std::optional<QByteArray> resolve(int searchBudget = 50000) const;

    static QString settingsKey(const QUuid &account);
    // None when nothing is stored or what is stored cannot be decoded (isStored() tells them apart).
    static std::optional<FolderBookmark> load(const QUuid &account);
    static bool isStored(const QUuid &account);
    void save(const QUuid &account) const;
    static void remove(const QUuid &account);

    bool operator==(const FolderBookmark &) const = default;
};
