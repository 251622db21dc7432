/*
 * Turns raw events from a FileEventSource into refreshes of the loaded parts of LocalFolder trees.
 * Events are gathered in m_pending and handled together 50 ms after the first event of a burst.
 * Each event marks its parent folder as changed, a report of lost events marks every watched path,
 * and a watched root that changed is relocated and added back. Folders are kept by path as weak
 * pointers, while m_watchRefs counts the acquisitions of each path so the source is asked to add
 * and to remove each path's watch once.
 */
#include "filesystemmonitor.h"

#include "fileutil.h"
#include "localfileelement.h"
#include "localfolder.h"
#include "system/applog.h"

#include <QPointer>

namespace {
// QPointer makes instance() return null once the monitor has been destroyed.
QPointer<FileSystemMonitor> s_instance;

// The changes that alter a folder's listing.
constexpr qint64 s_listingMask = FileEventFlag::itemCreated | FileEventFlag::itemRemoved
    | FileEventFlag::itemInodeMetaMod | FileEventFlag::itemRenamed | FileEventFlag::itemModified;
} // namespace

FileSystemMonitor::FileSystemMonitor(std::unique_ptr<FileEventSource> source, QObject *parent)
    : QObject(parent)
    , m_source(std::move(source))
{
    m_latency.setSingleShot(true);
    // Single-shot and not restarted by later events, so a steady stream is still handled every 50
    // ms instead of being put off.
    m_latency.setInterval(50);
    connect(&m_latency, &QTimer::timeout, this, [this] {
        // Emptied before handling, so events that arrive meanwhile go into the next batch.
        const QList<FileSystemEvent> batch = std::exchange(m_pending, {});
        handleEvents(batch);
    });
    // With no valid source the monitor still keeps folders and counts but adds no watches, and
    // watchCount reports 0.
    if (!m_source || !m_source->isValid()) {
        AppLog::log(QStringLiteral("Unable to create file system monitor stream"));
        return;
    }
    connect(m_source.get(), &FileEventSource::eventsArrived, this, &FileSystemMonitor::eventsArrived);
}

FileSystemMonitor::~FileSystemMonitor()
{
    if (s_instance == this)
        s_instance = nullptr;
}

FileSystemMonitor *FileSystemMonitor::instance()
{
    return s_instance;
}

void FileSystemMonitor::setInstance(FileSystemMonitor *monitor)
{
    s_instance = monitor;
}

void FileSystemMonitor::add(const std::shared_ptr<LocalFolder> &folder)
{
    // A second folder with the same path replaces the first; the path keeps one watch.
    const QByteArray key = folder->folderPath();
    // The watch is acquired only for a path not yet present.
    const bool watched = monitoredFolders.contains(key);
    monitoredFolders.insert(key, folder);
    if (!watched)
        acquireWatch(key);
}

void FileSystemMonitor::remove(const LocalFolder *folder)
{
    // Only the entry that belongs to this folder: a later account for the same path keeps its own.
    for (auto it = monitoredFolders.begin(); it != monitoredFolders.end(); ++it) {
        const auto current = it.value().lock();
        // An expired entry is matched by path, since its folder can no longer be compared.
        if (current.get() == folder || (!current && it.key() == folder->folderPath())) {
            const QByteArray key = it.key();
            monitoredFolders.erase(it);
            releaseWatch(key);
            return;
        }
    }
}

void FileSystemMonitor::acquireWatch(const QByteArray &path)
{
    if (path.isEmpty())
        return;
    // Counted even without a valid source, so releases stay balanced.
    ++m_watchRefs[path];
    if (m_source && m_source->isValid())
        m_source->addWatch(path);
}

void FileSystemMonitor::releaseWatch(const QByteArray &path)
{
    const auto it = m_watchRefs.find(path);
    if (it == m_watchRefs.end())
        return;
    // The watch is dropped only when its last acquisition is released.
    if (--it.value() > 0)
        return;
    m_watchRefs.erase(it);
    if (m_source && m_source->isValid())
        m_source->removeWatch(path);
}

qsizetype FileSystemMonitor::watchCount() const
{
    return m_source && m_source->isValid() ? m_source->watchCount() : 0;
}

void FileSystemMonitor::eventsArrived(const QList<FileSystemEvent> &events)
{
    m_pending.append(events);
    if (!m_latency.isActive())
        m_latency.start();
}

void FileSystemMonitor::handleEvents(const QList<FileSystemEvent> &events)
{
    QSet<QByteArray> changed;
    for (const FileSystemEvent &event : events) {
        const QByteArray &path = event.path;
        const FileEventFlag flags = event.flags;
        if (path.endsWith(".DS_Store"))
            continue;
        // Only an event whose flags are exactly a root change takes this path, and only for a path
        // that is itself a watched folder.
        if (flags == FileEventFlag::rootChanged) {
            if (monitoredFolders.contains(path))
                rootChanged(path);
            continue;
        }
        // For example, with /a and /b watched, such an event marks both as changed.
        if (flags.contains(FileEventFlag::mustScanSubDirs)) {
            // Events were lost: every watched folder may have changed.
            for (auto it = m_watchRefs.cbegin(); it != m_watchRefs.cend(); ++it)
                changed.insert(it.key());
            continue;
        }
        // A download is renamed into place when it is complete; that is the last change it gets.
        if (flags.contains(FileEventFlag::itemRenamed)) {
            if (const auto downloads = LocalFolder::downloadFolder()) {
                // A completed download's rename also refreshes the download folder itself,
                // whatever folder the event names.
                if (downloads->pendingCompletedDownloads.remove(QString::fromUtf8(path)))
                    changed.insert(downloads->folderPath());
            }
        }
        if (flags.intersects(s_listingMask))
            changed.insert(FileUtil::parentPath(path));
    }
    refresh(changed);
}

void FileSystemMonitor::rootChanged(const QByteArray &path)
{
    // The entry and its watch go first; when relocate returns itemRenamed, add puts the folder
    // back under the path it now reports.
    const std::shared_ptr<LocalFolder> folder = monitoredFolders.take(path).lock();
    releaseWatch(path);
    if (!folder)
        return;
    const FileEventFlag result = folder->relocate();
    if (result == FileEventFlag::itemRenamed)
        add(folder);
}

void FileSystemMonitor::refresh(const QSet<QByteArray> &paths)
{
    if (paths.isEmpty())
        return;
    // Copy: a refresh may change the monitored folders (an element's watch, a relocation).
    const auto folders = monitoredFolders;
    for (auto it = folders.cbegin(); it != folders.cend(); ++it) {
        const std::shared_ptr<LocalFolder> folder = it.value().lock();
        if (!folder)
            continue;
        for (const QByteArray &path : paths) {
            // Only changed paths inside this folder's tree concern it.
            if (!FileUtil::isSameOrInside(path, it.key()))
                continue;
            // Only loaded parts of a tree are read again (or those being read for the first time).
            if (const auto element = folder->elementForPath(path);
                element && (element->isListed() || element->isListing())) {
                element->refreshChildren(false);
                element->notifyChanged();
                emit folderRefreshed(path);
            }
        }
    }
}
