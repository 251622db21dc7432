#pragma once

#include "blob.h"

#include <QDateTime>
#include <QJsonObject>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace dropbox {

struct Entry
{
    bool folder = false;
    std::string pathDisplay; // "/Docs/Report.pdf"
    std::string id; // "id:..."
    std::string rev; // files only
    QDateTime clientModified;
    QDateTime serverModified;
    fakes::BlobPtr content;

    std::string name() const { return pathDisplay.substr(pathDisplay.rfind('/') + 1); }
};

struct SharedLink
{
    std::string url;
    std::string id;
    std::string pathLower;
    QDateTime expires;
    std::string visibility = "public";
};

// Lowercased path: the key Dropbox compares paths by.
std::string lower(const std::string &path);
std::string parentOf(const std::string &path); // "" for top-level entries

// One user's Dropbox. Routes hold mutex while they touch it. Every mutation touches the paths it
// changes, which is what list_folder cursors replay.
class DropboxStore
{
public:
    std::mutex mutex;
    std::condition_variable changed; // notified (with mutex held) on every touch

    bool load(const QJsonObject &fixture, std::string *error);
    QJsonObject dump() const;

    Entry *find(const std::string &pathLower);
    Entry *findById(const std::string &id);
    std::map<std::string, Entry> &entries() { return m_entries; }

    Entry &putFolder(const std::string &pathDisplay);
    Entry &putFile(const std::string &pathDisplay, fakes::BlobPtr content, const QDateTime &clientModified,
                   const std::string &keepId = {});
    void remove(const std::string &pathLower); // with everything below it
    // Moves an entry and its subtree; ids survive, paths change.
    void move(const std::string &fromLower, const std::string &toDisplay);
    std::vector<std::string> subtree(const std::string &pathLower) const; // keys below, not the path itself

    std::int64_t seq() const { return m_seq; }
    const std::map<std::string, std::int64_t> &touched() const { return m_touched; }
    const std::map<std::string, std::string> &tombstones() const { return m_tombstones; }
    int epoch() const { return m_epoch; }
    void bumpEpoch() { ++m_epoch; }

    std::vector<SharedLink> &links() { return m_links; }
    const QJsonObject &account() const { return m_account; }
    std::uint64_t allocated() const { return m_allocated; }
    std::uint64_t used() const;
    std::string newRev();
    std::string newId();

private:
    void touch(const std::string &pathLower);
    std::map<std::string, Entry> m_entries; // by lowercased path
    std::map<std::string, std::int64_t> m_touched;
    std::map<std::string, std::string> m_tombstones; // lower -> display of removed paths
    std::vector<SharedLink> m_links;
    QJsonObject m_account;
    std::uint64_t m_allocated = 0;
    std::int64_t m_seq = 0;
    std::uint64_t m_counter = 0;
    int m_epoch = 1;
};

} // namespace dropbox
