/*
 * Implements the local-folder account. It keeps the folder's path and its root element in step,
 * registers with a file-system monitor, and records the current Downloads folder in a process-wide
 * weak pointer. The constructor only computes fields. didCreate, called once the shared object
 * exists, does the registration that needs shared_from_this. When the folder disappears, relocate
 * resolves its stored bookmark, first quickly on the main thread and then, if needed, with a full
 * search on the thread pool. That result is applied back on the main thread through moveTo or
 * lose.
 */
#include "localfolder.h"

#include "filesystemmonitor.h"
#include "fileutil.h"
#include "folderbookmark.h"
#include "localaccountelement.h"
#include "model/delegates.h"
#include "settings/defaults.h"

#include <QCoreApplication>
#include <QThreadPool>

namespace {
// Held weakly, so the Downloads account going away clears it without an explicit reset. When
// several accounts are the Downloads folder, the last one created wins.
std::weak_ptr<LocalFolder> s_downloadFolder;

QByteArray pathOf(const QUrl &url)
{
    return FileUtil::cleanPath(FileUtil::pathForUrl(url));
}

// False when no Downloads directory is reported. The Downloads URL is cleaned the same way as
// account paths before the comparison.
bool isDownloads(const QByteArray &path)
{
    const std::optional<QUrl> downloads = FileUtil::downloadsDirectory();
    if (!downloads)
        return false;
    return FileUtil::isDownloadsPath(QString::fromUtf8(path), QString::fromUtf8(pathOf(*downloads)));
}
} // namespace

// Every member derived from the URL uses the same cleaned path. isDownloadFolder is fixed for the
// account's whole life, even if moveTo changes the path later.
LocalFolder::LocalFolder(const AccountConfig &config, const QUrl &folderUrl_, FileSystemMonitor *monitor_)
    : Account(FileUtil::displayName(pathOf(folderUrl_)), Brand::macOS,
              std::make_shared<LocalAccountElement>(config.uuid, pathOf(folderUrl_)), config.uuid,
              config.altId, config.sort, config.open)
    , isDownloadFolder(isDownloads(pathOf(folderUrl_)))
    , excludedDirs(Defaults::excluded(config.uuid))
    , m_folderPath(pathOf(folderUrl_))
    , m_monitor(monitor_)
{
}

LocalFolder::~LocalFolder()
{
    // m_monitor is a QPointer, so a monitor that was already destroyed is skipped.
    if (m_monitor)
        m_monitor->remove(this);
}

// The registration happens here rather than in the constructor because it needs shared_from_this,
// which works only once a shared_ptr owns the object.
void LocalFolder::didCreate()
{
    const auto self = std::static_pointer_cast<LocalFolder>(shared_from_this());
    if (isDownloadFolder) {
        s_downloadFolder = self;
        CompletedDownloadRecorder::setCurrent(this);
    }
    if (m_monitor)
        m_monitor->add(self);
}

QUrl LocalFolder::folderUrl() const
{
    return FileUtil::urlForPath(m_folderPath);
}

std::shared_ptr<LocalAccountElement> LocalFolder::root() const
{
    return std::dynamic_pointer_cast<LocalAccountElement>(rootElement);
}

std::shared_ptr<LocalFolder> LocalFolder::downloadFolder()
{
    return s_downloadFolder.lock();
}

void LocalFolder::setDownloadFolder(const std::shared_ptr<LocalFolder> &folder)
{
    s_downloadFolder = folder;
}

std::shared_ptr<LocalFileElement> LocalFolder::elementForPath(const QByteArray &rawPath) const
{
    const auto rootElement_ = root();
    if (!rootElement_)
        return nullptr;
    const QByteArray path = FileUtil::cleanPath(rawPath);
    if (path == m_folderPath)
        return rootElement_;
    // Paths outside the folder give no element. For a path inside, the part after the folder path
    // is split into components and looked up from the root; e.g. folder /a/b and path /a/b/c/d
    // looks up c, then d.
    if (!FileUtil::isSameOrInside(path, m_folderPath))
        return nullptr;
    return rootElement_->findDescendant(FileUtil::components(path.mid(m_folderPath.size())));
}

FileEventFlag LocalFolder::relocate()
{
    const auto rootElement_ = root();
    // A search that is already running is not started a second time.
    if (!rootElement_ || rootElement_->isRelocating())
        return FileEventFlag::none;
    // No stored bookmark means the account has no record to go by, so the folder is lost at once.
    const std::optional<FolderBookmark> bookmark = FolderBookmark::load(uuid);
    if (!bookmark) {
        lose();
        return FileEventFlag::itemRemoved;
    }
    if (const std::optional<QByteArray> found = bookmark->resolve(0)) {
        moveTo(*found);
        return FileEventFlag::itemRenamed;
    }
    // The relocating flag is set before the worker starts and is cleared only by its main-thread
    // callback. That callback drops its result if the flag was already cleared.
    rootElement_->setRelocating(true);
    rootElement_->notifyChanged();
    const std::weak_ptr<Account> weak = weak_from_this();
    // The bookmark is copied into the worker, and the account is reached only through a weak
    // pointer. The result is queued to the application object, so moveTo, lose and the signal all
    // run on the main thread.
    QThreadPool::globalInstance()->start([weak, bookmark = *bookmark] {
        std::optional<QByteArray> found = bookmark.resolve();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, found = std::move(found)] {
                const auto self = std::static_pointer_cast<LocalFolder>(weak.lock());
                const auto rootElement = self ? self->root() : nullptr;
                if (!rootElement || !rootElement->isRelocating())
                    return;
                rootElement->setRelocating(false);
                // The account may have been removed while the walk ran.
                if (!found || !FolderBookmark::load(self->uuid)) {
                    self->lose();
                    emit self->relocationFinished(false);
                    return;
                }
                self->moveTo(*found);
                if (self->m_monitor)
                    self->m_monitor->add(self);
                rootElement->notifyChanged();
                emit self->relocationFinished(true);
            },
            Qt::QueuedConnection);
    });
    return FileEventFlag::none;
}

bool LocalFolder::isRelocating() const
{
    const auto rootElement_ = root();
    return rootElement_ && rootElement_->isRelocating();
}

// The root is disabled and, when expanded, emptied. A collapsed root keeps whatever children it
// had.
void LocalFolder::lose()
{
    const auto rootElement_ = root();
    rootElement_->setEnabled(false);
    if (rootElement_->isExpanded())
        rootElement_->children.setElements({});
    rootElement_->notifyChanged();
}

// A fresh bookmark is saved for the new path only when one can be made; otherwise the old record
// stays. The folder path, the root's name and path, and all loaded descendants' paths then move
// from the old prefix to the new one.
void LocalFolder::moveTo(const QByteArray &found)
{
    const auto rootElement_ = root();
    if (const auto renewed = FolderBookmark::create(found))
        renewed->save(uuid);
    const QByteArray old = m_folderPath;
    m_folderPath = found;
    rootElement_->name = FileUtil::displayName(found);
    rootElement_->setPath(found);
    rootElement_->rebaseDescendants(old, found);
    rootElement_->refreshRow();
}

void LocalFolder::addPendingCompletedDownload(const QString &path)
{
    pendingCompletedDownloads.insert(path);
}

void LocalFolder::setFileServiceDelegate(FileServiceDelegate *delegate)
{
    m_delegate = delegate;
}

// With confirmationStyle 0 the elements are removed at once. Any other value goes through the
// delegate's confirmation, so with no delegate set nothing is removed. Non-local elements in the
// list are dropped.
void LocalFolder::removeElements(const FileElementList &elements, bool permanently, int confirmationStyle)
{
    // One job for the whole command: one progress, one alert for its failures.
    const auto removeAll = [elements, permanently] {
        QList<std::shared_ptr<LocalFileElement>> locals;
        for (const FileElementPtr &element : elements) {
            if (auto local = std::dynamic_pointer_cast<LocalFileElement>(element))
                locals.append(std::move(local));
        }
        LocalFileElement::removeAll(locals, permanently);
    };
    if (confirmationStyle == 0) {
        removeAll();
        return;
    }
    // Nothing is removed without the user's confirmation.
    if (m_delegate)
        m_delegate->confirmRemoval(elements, uuid, permanently, removeAll);
}

void LocalFolder::trashElements(const FileElementList &elements)
{
    // Trash moves always go through confirmation, using style 1.
    removeElements(elements, false, 1);
}

// A null folder is ignored. Otherwise the folder's own receiveElements does the move, as a drop
// would.
void LocalFolder::moveElements(const FileElementList &elements, const FileElementPtr &folder)
{
    if (folder)
        folder->receiveElements(elements, true);
}
