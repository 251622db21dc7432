/*
 * Records a folder as its absolute path plus its device and inode, stores that per account as a
 * QDataStream blob in the settings store, and later finds where the folder lives now. create and
 * decoded both reject paths that are not absolute. resolve checks the recorded path first, then
 * the entries of its former parent, and then walks breadth-first below HOME. That walk goes
 * through scan, which tests each entry for the identity and also queues subfolders for the next
 * level.
 */
#include "folderbookmark.h"

#include "fileutil.h"
#include "settings/defaults.h"
#include "trash.h"

#include <QDataStream>
#include <QIODevice>
#include <QQueue>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {
constexpr quint32 s_magic = 0x50424d31; // "PBM1"
// Folders at this depth below home are still searched for a match, but their subfolders are not
// queued.
constexpr int s_maxDepth = 16;

bool isSameFolder(const QByteArray &path, quint64 device, quint64 inode)
{
    struct stat st;
    return ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && quint64(st.st_dev) == device
        && quint64(st.st_ino) == inode;
}

// Reads one folder: a match is returned; subfolders worth searching are appended to `below`.
std::optional<QByteArray> scan(const QByteArray &folder, quint64 device, quint64 inode,
                               QList<QByteArray> *below, const QByteArray &skip)
{
    DIR *dir = opendir(folder.constData());
    if (!dir)
        return std::nullopt;
    std::optional<QByteArray> found;
    while (const struct dirent *d = readdir(dir)) {
        const char *name = d->d_name;
        if (name[0] == '.')
            continue;
        const QByteArray path = FileUtil::joined(folder, QByteArray(name));
        // The inode from readdir is compared first, so most entries are dismissed without a stat.
        // Since that is the entry's own inode, a symbolic link pointing at the folder does not
        // match.
        if (quint64(d->d_ino) == inode && isSameFolder(path, device, inode)) {
            found = path;
            break;
        }
        if (!below || (d->d_type != DT_DIR && d->d_type != DT_UNKNOWN))
            continue;
        // Where the file system reports no type, fstatat without following links decides, so links
        // to folders are never descended into.
        if (d->d_type == DT_UNKNOWN) {
            struct stat st;
            if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
                continue;
        }
        // The path passed as skip, which in resolve is the home trash, is never queued.
        if (path != skip)
            below->append(path);
    }
    closedir(dir);
    return found;
}
} // namespace

std::optional<FolderBookmark> FolderBookmark::create(const QByteArray &rawPath)
{
    const QByteArray path = FileUtil::cleanPath(rawPath);
    struct stat st;
    // stat follows links, so for a link to a folder the bookmark records the link's path but the
    // target's identity.
    if (!path.startsWith('/') || ::stat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    return FolderBookmark {path, quint64(st.st_dev), quint64(st.st_ino)};
}

QByteArray FolderBookmark::encoded() const
{
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << s_magic << device << inode << path;
    return data;
}

std::optional<FolderBookmark> FolderBookmark::decoded(const QByteArray &data)
{
    QDataStream in(data);
    in.setVersion(QDataStream::Qt_6_0);
    quint32 magic = 0;
    FolderBookmark b;
    in >> magic >> b.device >> b.inode >> b.path;
    // A short or foreign blob fails either the stream status or the magic check; the fixed stream
    // version keeps the layout that encoded() writes.
    if (in.status() != QDataStream::Ok || magic != s_magic || !b.path.startsWith('/'))
        return std::nullopt;
    return b;
}

std::optional<QByteArray> FolderBookmark::resolve(int searchBudget) const
{
    if (isSameFolder(path, device, inode))
        return path;
    const QByteArray formerParent = FileUtil::parentPath(path);
    // Without a list for subfolders, only the former parent's own entries are checked, which finds
    // a folder renamed in place.
    if (auto found = scan(formerParent, device, inode, nullptr, {}))
        return found;

    const QByteArray home = FileUtil::cleanPath(qgetenv("HOME"));
    if (home.isEmpty() || !home.startsWith('/'))
        return std::nullopt;
    const QByteArray trash = Trash::homeTrashPath();
    QQueue<std::pair<QByteArray, int>> queue;
    queue.enqueue({home, 0});
    int visited = 0;
    while (!queue.isEmpty() && visited < searchBudget) {
        const auto [folder, depth] = queue.dequeue();
        // visited counts every folder taken from the queue, readable or not, against searchBudget.
        ++visited;
        QList<QByteArray> below;
        if (auto found = scan(folder, device, inode, depth < s_maxDepth ? &below : nullptr, trash)) {
            // A match at or below the trash is ignored, and the walk goes on.
            if (!FileUtil::isSameOrInside(*found, trash))
                return found;
        }
        for (const QByteArray &sub : std::as_const(below))
            queue.enqueue({sub, depth + 1});
    }
    return std::nullopt;
}

QString FolderBookmark::settingsKey(const QUuid &account)
{
    return QStringLiteral("bookmark-") + uuidKeyString(account);
}

std::optional<FolderBookmark> FolderBookmark::load(const QUuid &account)
{
    const QVariant value = settingsStore().value(settingsKey(account));
    if (!value.isValid())
        return std::nullopt;
    return decoded(value.toByteArray());
}

bool FolderBookmark::isStored(const QUuid &account)
{
    return settingsStore().contains(settingsKey(account));
}

void FolderBookmark::save(const QUuid &account) const
{
    settingsStore().setValue(settingsKey(account), encoded());
    // sync writes the change out immediately instead of leaving it for a later flush.
    settingsStore().sync();
}

void FolderBookmark::remove(const QUuid &account)
{
    settingsStore().remove(settingsKey(account));
    settingsStore().sync();
}
