/*
 * Turns inotify events on watched folders into batches of file events, one for each path that
 * names the folder. addWatch and removeWatch keep two maps in step: path to watch descriptor, and
 * descriptor to all its paths, so a kernel watch is removed only when its last path goes.
 * readEvents drains the descriptor whenever the socket notifier fires, maps each mask through
 * flagsFor, and drops the bookkeeping for watches the kernel has ended.
 */
#include "inotifyeventsource.h"

#include "local/fileutil.h"

#include <QLoggingCategory>
#include <QSocketNotifier>

#include <errno.h>
#include <sys/inotify.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcInotify, "perchly.local.inotify", QtWarningMsg)

namespace {
constexpr quint32 s_watchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE
    | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR;
}

InotifyEventSource::InotifyEventSource(QObject *parent)
    : FileEventSource(parent)
    , m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
    if (m_fd < 0) {
        qCWarning(lcInotify) << "inotify_init1 failed:" << FileUtil::errorText(errno);
        return;
    }
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &InotifyEventSource::readEvents);
}

InotifyEventSource::~InotifyEventSource()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool InotifyEventSource::addWatch(const QByteArray &path)
{
    if (m_fd < 0)
        return false;
    const int wd = inotify_add_watch(m_fd, path.constData(), s_watchMask);
    // A path that can no longer be watched also loses any watch it had before.
    if (wd < 0) {
        qCDebug(lcInotify) << "cannot watch" << path << FileUtil::errorText(errno);
        removeWatch(path);
        return false;
    }
    const auto previous = m_watches.constFind(path);
    // Adding the same folder again returns the same descriptor, which is kept. A different one
    // means the path now names another folder, so the old association is dropped first.
    if (previous != m_watches.cend() && previous.value() != wd)
        removeWatch(path); // the path names another folder now
    m_watches.insert(path, wd);
    QList<QByteArray> &paths = m_paths[wd];
    if (!paths.contains(path))
        paths.append(path);
    return true;
}

void InotifyEventSource::removeWatch(const QByteArray &path)
{
    const auto it = m_watches.find(path);
    if (it == m_watches.end())
        return;
    const int wd = it.value();
    m_watches.erase(it);
    const auto paths = m_paths.find(wd);
    if (paths == m_paths.end())
        return;
    paths->removeAll(path);
    // While other paths of the same folder remain, they keep the kernel watch alive.
    if (paths->isEmpty()) {
        m_paths.erase(paths);
        inotify_rm_watch(m_fd, wd);
    }
}

void InotifyEventSource::forget(int wd)
{
    const QList<QByteArray> paths = m_paths.take(wd);
    for (const QByteArray &path : paths) {
        // A path re-pointed at another descriptor since then keeps its new entry.
        if (m_watches.value(path, -1) == wd)
            m_watches.remove(path);
    }
}

FileEventFlag InotifyEventSource::flagsFor(quint32 mask)
{
    // An overflow, or a change to the watched folder itself, is returned alone, without item
    // flags.
    if (mask & IN_Q_OVERFLOW)
        return FileEventFlag::mustScanSubDirs | FileEventFlag::kernelDropped;
    if (mask & (IN_MOVE_SELF | IN_DELETE_SELF | IN_UNMOUNT))
        return FileEventFlag::rootChanged;
    qint64 flags = 0;
    if (mask & IN_CREATE)
        flags |= FileEventFlag::itemCreated;
    if (mask & IN_DELETE)
        flags |= FileEventFlag::itemRemoved;
    if (mask & (IN_MOVED_FROM | IN_MOVED_TO))
        flags |= FileEventFlag::itemRenamed;
    if (mask & (IN_CLOSE_WRITE | IN_MODIFY))
        flags |= FileEventFlag::itemModified;
    if (mask & IN_ATTRIB)
        flags |= FileEventFlag::itemInodeMetaMod;
    // itemIsDir or itemIsFile is added only next to an item flag, so a mask such as IN_IGNORED
    // alone maps to none.
    if (flags)
        flags |= (mask & IN_ISDIR) ? FileEventFlag::itemIsDir : FileEventFlag::itemIsFile;
    return flags;
}

void InotifyEventSource::readEvents()
{
    QList<FileSystemEvent> batch;
    alignas(struct inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
        if (length <= 0) {
            if (length < 0 && errno == EINTR)
                continue;
            break;
        }
        for (ssize_t offset = 0; offset < length;) {
            const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + offset);
            // Each record is the fixed header followed by len bytes of NUL-padded name.
            offset += ssize_t(sizeof(struct inotify_event) + event->len);
            const FileEventFlag flags = flagsFor(event->mask);
            if (event->mask & IN_Q_OVERFLOW) {
                // An overflow names no watch, so it is reported once with an empty path.
                batch.append({QByteArray(), flags});
                continue;
            }
            if (event->mask & IN_IGNORED) {
                // The kernel has ended this watch, so only the bookkeeping remains to be dropped.
                forget(event->wd);
                continue;
            }
            const QList<QByteArray> paths = m_paths.value(event->wd);
            // Events for descriptors no longer tracked, or whose mask maps to no flags, are
            // dropped.
            if (paths.isEmpty() || flags == FileEventFlag::none)
                continue;
            const QByteArray name = event->len ? QByteArray(event->name) : QByteArray();
            for (const QByteArray &path : paths) {
                const QByteArray full = name.isEmpty() ? path : FileUtil::joined(path, name);
                qCDebug(lcInotify) << full << flags.debugDescription();
                batch.append({full, flags});
            }
            // A moved folder keeps its watch in the kernel, but no longer under these paths.
            if (event->mask & IN_MOVE_SELF) {
                forget(event->wd);
                inotify_rm_watch(m_fd, event->wd);
            }
        }
    }
    if (!batch.isEmpty())
        emit eventsArrived(batch);
}
