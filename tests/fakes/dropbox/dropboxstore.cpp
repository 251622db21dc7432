/*
 * Keeps one account's Dropbox in memory: entries in an ordered map keyed by lowercased path,
 * tombstones for removed paths, shared links, and a change log that maps each touched path to a
 * sequence number. Every mutation made through putFolder, putFile, remove or move ends in touch,
 * which bumps m_seq and wakes anyone waiting on `changed`. load wipes all of this and bumps the
 * epoch, so state from before a load carries a different epoch. Because the map is ordered,
 * subtree is a contiguous range scan. The put methods take display paths, while find, remove, move
 * and subtree take lowercased keys.
 */
#include "dropboxstore.h"

#include "jsonutil.h"

#include <QJsonArray>

#include <cstdio>

using namespace fakes;

namespace dropbox {

namespace {

QString s(const char *text)
{
    return QLatin1String(text);
}

} // namespace

// Lowering goes through QString::toLower, so non-ASCII letters fold too, for example "/Ä" becomes
// "/ä".
std::string lower(const std::string &path)
{
    return QString::fromStdString(path).toLower().toStdString();
}

// "/a/b" gives "/a", while "/a" gives "" because its slash is at index 0, and "a" with no slash
// also gives "".
std::string parentOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

bool DropboxStore::load(const QJsonObject &fixture, std::string *error)
{
    // Every collection and the sequence are reset, and the epoch moves on, so nothing from an
    // earlier load survives.
    m_entries.clear();
    m_touched.clear();
    m_tombstones.clear();
    m_links.clear();
    m_seq = 0;
    ++m_epoch;
    const QJsonObject account = fixture.value(s("account")).toObject();
    // Account fields fall back to built-in values when the fixture omits them; the abbreviated
    // name takes the first letter of each part, for example "Robin Example" gives "RE".
    const QString given = account.value(s("givenName")).toString(s("Robin"));
    const QString surname = account.value(s("surname")).toString(s("Example"));
    m_account =
        QJsonObject {{s("account_id"),
                      account.value(s("accountId")).toString(s("dbid:AAH4f99T0taONIb-OurWxbNQ6ywGRopQngc"))},
                     {s("name"),
                      QJsonObject {{s("given_name"), given},
                                   {s("surname"), surname},
                                   {s("familiar_name"), given},
                                   {s("display_name"), QString(given + QLatin1Char(' ') + surname)},
                                   {s("abbreviated_name"), QString(given.left(1) + surname.left(1))}}},
                     {s("email"), account.value(s("email")).toString(s("robin@example.com"))},
                     {s("email_verified"), true},
                     {s("disabled"), false},
                     {s("country"), account.value(s("country")).toString(s("GB"))},
                     {s("locale"), account.value(s("locale")).toString(s("en"))},
                     {s("referral_link"), s("https://db.tt/ZITNuhtI")},
                     {s("is_paired"), false},
                     {s("account_type"), QJsonObject {{s(".tag"), s("basic")}}},
                     {s("root_info"),
                      QJsonObject {{s(".tag"), s("user")},
                                   {s("root_namespace_id"), s("3235641")},
                                   {s("home_namespace_id"), s("3235641")}}}};
    // The allocated size is read as a double so that values outside int range survive, and the
    // built-in value is used when it is absent.
    m_allocated = std::uint64_t(account.value(s("allocated")).toDouble(2147483648.0));

    // This fixed time becomes client_modified for any file whose fixture time is missing or
    // invalid.
    const QDateTime epoch = QDateTime::fromString(s("2024-01-01T09:00:00Z"), Qt::ISODate);
    for (const QJsonValue &v : fixture.value(s("entries")).toArray()) {
        const QJsonObject o = v.toObject();
        const std::string path = o.value(s("path")).toString().toStdString();
        // Paths must start with '/' and must not end with one, so "/" itself is rejected too.
        if (path.empty() || path.front() != '/' || path.back() == '/') {
            *error = "bad entry path '" + path + "'";
            return false;
        }
        // Ancestors are walked from the nearest upward: "/a/b/c.txt" visits "/a/b", then "/a", and
        // stops at "". Missing ones are created as folders that take their display case from this
        // path, while a file in the way fails the load.
        for (std::string p = parentOf(path); !p.empty(); p = parentOf(p)) {
            if (!find(lower(p)))
                putFolder(p); // missing ancestors are implied
            else if (!find(lower(p))->folder) {
                *error = "entry " + path + " is below a file";
                return false;
            }
        }
        Entry *e;
        // An entry is a folder when its .tag is "folder" or its folder flag is true.
        if (o.value(s(".tag")).toString() == s("folder") || o.value(s("folder")).toBool()) {
            e = &putFolder(path);
        } else {
            BlobPtr content;
            // Content comes from contentBase64 first, then UTF-8 content, and otherwise from a
            // generated blob of "size" bytes whose seed defaults to a hash of the path, so the
            // same path yields the same bytes.
            if (o.contains(s("contentBase64")))
                content =
                    memoryBlob(QByteArray::fromBase64(o.value(s("contentBase64")).toString().toLatin1()));
            else if (o.contains(s("content")))
                content = memoryBlob(o.value(s("content")).toString().toUtf8());
            else
                content = patternBlob(std::uint64_t(o.value(s("size")).toVariant().toLongLong()),
                                      std::uint32_t(o.value(s("seed")).toInt(int(qHash(qs(path))))));
            // A given content_hash is set as the digest without being checked against the bytes.
            if (o.contains(s("content_hash")))
                content->setDigest(Digest::DropboxContentHash,
                                   o.value(s("content_hash")).toString().toStdString());
            const QDateTime modified = parseTime(o.value(s("client_modified")).toString());
            e = &putFile(path, content, modified.isValid() ? modified : epoch);
            const QDateTime server = parseTime(o.value(s("server_modified")).toString());
            // putFile stamped serverModified with the current time; it is replaced here by the
            // fixture value, or else by clientModified.
            e->serverModified = server.isValid() ? server : e->clientModified;
        }
        // A fixture id or rev replaces the generated one after the put; these values are not
        // checked for duplicates.
        if (o.contains(s("id")))
            e->id = o.value(s("id")).toString().toStdString();
        if (o.contains(s("rev")))
            e->rev = o.value(s("rev")).toString().toStdString();
    }
    // The puts above advanced m_seq and filled m_touched; clearing both makes the loaded tree a
    // baseline with no changes.
    m_seq = 0; // the fixture is the starting state, not a history
    m_touched.clear();
    return true;
}

QJsonObject DropboxStore::dump() const
{
    QJsonArray entries;
    for (const auto &[key, e] : m_entries) {
        QJsonObject o {{s(".tag"), e.folder ? s("folder") : s("file")},
                       {s("path"), qs(e.pathDisplay)},
                       {s("id"), qs(e.id)}};
        if (!e.folder) {
            o[s("rev")] = qs(e.rev);
            o[s("size")] = qint64(e.content->size());
            o[s("client_modified")] = rfc3339Seconds(e.clientModified);
            o[s("server_modified")] = rfc3339Seconds(e.serverModified);
            // Files up to 64 KiB are dumped with their bytes; larger ones carry only their size.
            if (e.content->size() <= 64 * 1024)
                o[s("contentBase64")] = QString::fromLatin1(e.content->readAll().toBase64());
        }
        entries.append(o);
    }
    QJsonArray links;
    for (const SharedLink &l : m_links)
        links.append(QJsonObject {{s("url"), qs(l.url)}, {s("path_lower"), qs(l.pathLower)}});
    return {{s("entries"), entries}, {s("sharedLinks"), links}, {s("seq"), qint64(m_seq)}};
}

Entry *DropboxStore::find(const std::string &pathLower)
{
    auto it = m_entries.find(pathLower);
    return it == m_entries.end() ? nullptr : &it->second;
}

// This is a linear scan over every entry.
Entry *DropboxStore::findById(const std::string &id)
{
    for (auto &[key, e] : m_entries) {
        if (e.id == id)
            return &e;
    }
    return nullptr;
}

std::string DropboxStore::newRev()
{
    char buf[32];
    // A fixed prefix is followed by the counter as 11 zero-padded hex digits; newId shares the
    // counter, so each call gives a new value.
    std::snprintf(buf, sizeof buf, "5f1a%011llx", static_cast<unsigned long long>(++m_counter));
    return buf;
}

std::string DropboxStore::newId()
{
    return "id:" + randomToken(18) + std::to_string(++m_counter);
}

void DropboxStore::touch(const std::string &pathLower)
{
    // m_touched keeps only the newest sequence number per path.
    m_touched[pathLower] = ++m_seq;
    changed.notify_all();
}

Entry &DropboxStore::putFolder(const std::string &pathDisplay)
{
    const std::string key = lower(pathDisplay);
    // The entry is reset in full, so putting a folder over a file drops its content and rev; the
    // folder always gets a fresh id.
    Entry &e = m_entries[key];
    e = Entry {};
    e.folder = true;
    e.pathDisplay = pathDisplay;
    e.id = newId();
    m_tombstones.erase(key);
    touch(key);
    return e;
}

Entry &DropboxStore::putFile(const std::string &pathDisplay, BlobPtr content, const QDateTime &clientModified,
                             const std::string &keepId)
{
    const std::string key = lower(pathDisplay);
    Entry &e = m_entries[key];
    e.folder = false;
    e.pathDisplay = pathDisplay;
    // A non-empty keepId lets an overwrite keep the entry's id; otherwise a new one is issued.
    e.id = keepId.empty() ? newId() : keepId;
    e.rev = newRev();
    e.content = std::move(content);
    e.serverModified = QDateTime::currentDateTimeUtc();
    // The server time is cut to whole seconds by subtracting its milliseconds, for example
    // 12:00:00.750 becomes 12:00:00.
    e.serverModified.setTime(e.serverModified.time().addMSecs(-e.serverModified.time().msec()));
    e.clientModified = clientModified.isValid() ? clientModified : e.serverModified;
    m_tombstones.erase(key);
    touch(key);
    return e;
}

std::vector<std::string> DropboxStore::subtree(const std::string &pathLower) const
{
    std::vector<std::string> out;
    const std::string prefix = pathLower + '/';
    // Scanning starts at the first key at or after pathLower + '/' and stops at the first key
    // without that prefix, so "/a/x" is included but "/ab" is not.
    for (auto it = m_entries.lower_bound(prefix); it != m_entries.end() && it->first.rfind(prefix, 0) == 0;
         ++it)
        out.push_back(it->first);
    return out;
}

void DropboxStore::remove(const std::string &pathLower)
{
    std::vector<std::string> keys = subtree(pathLower);
    // The path comes first and its children follow; keys with no entry are skipped, and each
    // removed one becomes a tombstone and is touched.
    keys.insert(keys.begin(), pathLower);
    // Children are touched too: a cursor that collapses history to the newest state per path
    // must still see them go when their folder is deleted and then made again.
    for (const std::string &k : keys) {
        auto it = m_entries.find(k);
        if (it == m_entries.end())
            continue;
        m_tombstones[k] = it->second.pathDisplay;
        m_entries.erase(it);
        touch(k);
    }
    // Links on the removed path or anywhere below it are dropped.
    m_links.erase(std::remove_if(m_links.begin(), m_links.end(),
                                 [&](const SharedLink &l) {
                                     return l.pathLower == pathLower
                                         || l.pathLower.rfind(pathLower + '/', 0) == 0;
                                 }),
                  m_links.end());
}

void DropboxStore::move(const std::string &fromLower, const std::string &toDisplay)
{
    // at() throws when fromLower is absent, so the source must exist.
    const std::string fromDisplay = m_entries.at(fromLower).pathDisplay;
    std::vector<std::pair<std::string, Entry>> moving;
    std::vector<std::string> keys = subtree(fromLower);
    keys.insert(keys.begin(), fromLower);
    for (const std::string &k : keys) {
        Entry e = m_entries.at(k);
        // The new display path keeps the suffix after the old prefix: moving "/A" to "/B" turns
        // "/A/x.txt" into "/B/x.txt". Copies are taken first because remove erases the originals.
        e.pathDisplay = toDisplay + e.pathDisplay.substr(fromDisplay.size());
        moving.emplace_back(lower(e.pathDisplay), e);
    }
    // remove would drop the links under the source, so they are saved and restored, then
    // re-pointed below.
    std::vector<SharedLink> links = m_links;
    remove(fromLower);
    m_links = links;
    // Moved copies keep their ids and revs; the old keys stay tombstoned, so change readers see
    // deletions at the old paths and additions at the new ones.
    for (auto &[key, e] : moving) {
        m_entries[key] = e;
        m_tombstones.erase(key);
        touch(key);
    }
    const std::string toLower = lower(toDisplay);
    for (SharedLink &l : m_links) {
        // Link paths are rewritten by swapping the prefix, using the same rule as the entries.
        if (l.pathLower == fromLower || l.pathLower.rfind(fromLower + '/', 0) == 0)
            l.pathLower = toLower + l.pathLower.substr(fromLower.size());
    }
}

std::uint64_t DropboxStore::used() const
{
    std::uint64_t total = 0;
    // Only files count toward usage, and folders add nothing.
    for (const auto &[key, e] : m_entries) {
        if (!e.folder)
            total += e.content->size();
    }
    return total;
}

} // namespace dropbox
