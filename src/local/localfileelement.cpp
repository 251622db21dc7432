/*
 * Represents each file or folder of a local-folder account as a row and does its file work on the
 * exact path bytes. A folder is listed by listChildren(): listingRequest() snapshots the current
 * children on the main thread, readListing() reads the folder on a worker and reuses the unchanged
 * elements, and applyListing() puts the result into listingTarget() on the main thread.
 * m_listingGeneration, m_listing and m_listAgain drop results made stale by listNow(), a move or a
 * child change, and fold requests that arrive meanwhile into one more read. A listed folder holds
 * a watch on its monitor, which scheduleRelease() gives up, along with the children's thumbnails,
 * once the folder has stayed collapsed for releaseDelay(). Thumbnails and previews are decoded on
 * a worker through inBackground(), and their results reach the waiting callers on the main thread.
 */
#include "localfileelement.h"

#include "accounts/account.h"
#include "fileoperations.h"
#include "filesystemmonitor.h"
#include "fileutil.h"
#include "localfolder.h"
#include "model/delegates.h"
#include "model/loadingelement.h"
#include "model/loadmoreelement.h"
#include "model/uninitializedrootelement.h"
#include "settings/defaults.h"
#include "system/applog.h"
#include "trash.h"
#include "unreadablefolderelement.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QMimeDatabase>
#include <QPainter>
#include <QPixmap>
#include <QThreadPool>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

namespace {
// Shared by every element; setReleaseDelay() changes it for the countdowns started after that.
int s_releaseDelay = 15000;

// Loads an image file from its exact path and scales it to fit `maxSize` (never enlarges).
QImage loadScaled(const QByteArray &path, int maxSize)
{
    // Opens the exact path bytes relative to the current directory; a negative descriptor yields a
    // null image.
    const int fd = FileUtil::openRegularFile(AT_FDCWD, path.constData());
    if (fd < 0)
        return {};
    QFile file;
    // With AutoCloseHandle the QFile owns the descriptor only once open() succeeds, so a failed
    // open still has to close it here.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return {};
    }
    QImageReader reader(&file);
    const QSize size = reader.size();
    // Scaling in the reader lets the decoder produce the small image directly: 4000x3000 with
    // maxSize 300 becomes 300x225. When the format cannot report a size, the image is decoded in
    // full and reduced below.
    if (size.isValid() && (size.width() > maxSize || size.height() > maxSize))
        reader.setScaledSize(size.scaled(maxSize, maxSize, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull())
        return {};
    // Catches images the reader did not scale, such as those of unknown size, so the result never
    // exceeds maxSize on either side.
    if (image.width() > maxSize || image.height() > maxSize)
        image = image.scaled(maxSize, maxSize, Qt::KeepAspectRatio, Qt::FastTransformation);
    return image;
}

// Runs `work` on a worker thread and hands its result to `done` on the main thread.
template<typename Work, typename Done> void inBackground(Work work, Done done)
{
    // The result is moved into a queued call on the application object, so `done` runs on the main
    // thread's event loop after `work` returns.
    QThreadPool::globalInstance()->start([work = std::move(work), done = std::move(done)]() mutable {
        auto result = work();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); },
            Qt::QueuedConnection);
    });
}

// Prefers the account folder's own monitor and falls back to the process-wide one; the result can
// still be null, which holdWatch() checks.
FileSystemMonitor *monitorOf(const std::shared_ptr<LocalFolder> &folder)
{
    if (folder && folder->monitor())
        return folder->monitor();
    return FileSystemMonitor::instance();
}

} // namespace

// A size is kept only for files; for a folder it is left empty even when the entry carries one.
LocalFileElement::LocalFileElement(const QUuid &accountId_, const LocalEntry &entry)
    : FileElement(accountId_, entry.id, entry.name, QString::fromUtf8(entry.path), entry.isFolder,
                  entry.attributes.lastModifiedDate, entry.attributes.createdDate,
                  entry.attributes.size && !entry.isFolder
                      ? std::optional<quint64>(quint64(*entry.attributes.size))
                      : std::nullopt)
    , m_path(entry.path)
{
}

LocalFileElement::~LocalFileElement()
{
    // Gives the watch back so the monitor does not keep watching a path for a row that no longer
    // exists.
    dropWatch();
}

std::shared_ptr<LocalFileElement> LocalFileElement::create(const QByteArray &path,
                                                           const FileElementPtr &parent)
{
    return create(FileUtil::entry(path), parent);
}

std::shared_ptr<LocalFileElement> LocalFileElement::create(const LocalEntry &entry,
                                                           const FileElementPtr &parent)
{
    // `parent` must not be null: the account id and account come from it, and excludedDir is
    // looked up by the UTF-8 path in the account's exclusion set.
    auto element = std::make_shared<LocalFileElement>(parent->accountId, entry);
    element->parent = parent;
    element->account = parent->account;
    if (element->isFolder) {
        if (const auto folder = element->localFolder())
            element->excludedDir = folder->excludedDirs.set().contains(QString::fromUtf8(entry.path));
    }
    return element;
}

QUrl LocalFileElement::url() const
{
    return FileUtil::urlForPath(m_path);
}

void LocalFileElement::setPath(const QByteArray &path)
{
    const QByteArray old = m_path;
    m_path = path;
    iconLink = QString::fromUtf8(path);
    // The watch follows only when it is on the old path. The new path is acquired before the old
    // one is released, so a path that stays the same never drops to zero watchers in between.
    if (!m_watchedPath.isEmpty() && m_watchedPath == old && m_watchMonitor) {
        m_watchMonitor->acquireWatch(path);
        m_watchMonitor->releaseWatch(old);
        m_watchedPath = path;
    }
}

std::shared_ptr<LocalFolder> LocalFileElement::localFolder() const
{
    return std::dynamic_pointer_cast<LocalFolder>(account.lock());
}

FileServiceDelegate *LocalFileElement::delegate() const
{
    const auto folder = localFolder();
    return folder ? folder->fileServiceDelegate() : nullptr;
}

bool LocalFileElement::isPackage() const
{
    // A folder counts as a package when its name's extension is exactly "app".
    return isFolder && FileUtil::splitExtension(FileUtil::fileName(m_path)).second == "app";
}

void LocalFileElement::setExpanded(bool expanded)
{
    // Expanding stops the release countdown; collapsing starts it again from zero.
    FileElement::setExpanded(expanded);
    if (m_releaseTimer)
        m_releaseTimer->stop();
    if (!expanded)
        scheduleRelease();
}

void LocalFileElement::scheduleRelease()
{
    // The timer is created once per element. Because the element owns it, its connection and the
    // `this` it captures go away with the element.
    if (!m_releaseTimer) {
        m_releaseTimer = std::make_unique<QTimer>();
        m_releaseTimer->setSingleShot(true);
        QObject::connect(m_releaseTimer.get(), &QTimer::timeout, m_releaseTimer.get(), [this] {
            releaseCachedImages();
            dropWatch();
        });
    }
    // start() on a running timer restarts it, so only the last collapse counts.
    m_releaseTimer->start(s_releaseDelay);
}

void LocalFileElement::releaseCachedImages()
{
    // Clearing m_thumbnailFailed lets a file that once failed to decode be tried again the next
    // time its row is shown.
    for (const FileElementPtr &child : children) {
        if (auto *local = dynamic_cast<LocalFileElement *>(child.get())) {
            local->cachedImage.reset();
            local->m_thumbnailFailed = false;
        }
    }
}

void LocalFileElement::holdWatch()
{
    FileSystemMonitor *monitor = monitorOf(localFolder());
    if (!monitor)
        return;
    // A different monitor or a moved path means the old watch is released and a new one is taken.
    if (m_watchMonitor != monitor || m_watchedPath != m_path) {
        dropWatch();
        monitor->acquireWatch(m_path);
        m_watchMonitor = monitor;
        m_watchedPath = m_path;
    } else {
        // Renew: the path may name another folder than when it was first watched.
        monitor->acquireWatch(m_path);
        monitor->releaseWatch(m_path);
    }
    // A collapsed folder that is listed again gets a countdown only if none is running, so the
    // watch ends releaseDelay() after the collapse and is not pushed back by every refresh.
    if (!isExpanded() && !(m_releaseTimer && m_releaseTimer->isActive()))
        scheduleRelease();
}

void LocalFileElement::dropWatch()
{
    // m_watchMonitor is a QPointer, so a monitor that has been destroyed reads as null and gets no
    // release.
    if (m_watchMonitor && !m_watchedPath.isEmpty())
        m_watchMonitor->releaseWatch(m_watchedPath);
    m_watchMonitor = nullptr;
    m_watchedPath.clear();
}

int LocalFileElement::releaseDelay()
{
    return s_releaseDelay;
}

void LocalFileElement::setReleaseDelay(int milliseconds)
{
    s_releaseDelay = milliseconds;
}

void LocalFileElement::refreshChildren(bool)
{
    // The expanding flag makes no difference: every refresh is a background listing.
    listChildren();
}

namespace {
// Reads a folder into sorted elements, reusing the known children that are unchanged. Runs on a
// worker thread: it dereferences no element of the tree, only the copies in `listing`, and holds
// no reference to a tree element when it returns (the result carries them to the main thread).
void readListing(LocalFileElement::Listing &listing, const QUuid &accountId, const FileElementWeak &parent,
                 const std::weak_ptr<Account> &account, const QSet<QString> &excluded)
{
    // On a read error the listing goes back with no chosen elements, and applyListing() turns the
    // errno into one row.
    const QList<LocalEntry> entries = FileUtil::listDirectory(listing.path, &listing.error);
    if (listing.error != 0)
        return;
    QList<FileElementPtr> fresh;
    fresh.reserve(entries.size());
    for (const LocalEntry &entry : entries) {
        auto element = std::make_shared<LocalFileElement>(accountId, entry);
        element->parent = parent;
        element->account = account;
        if (element->isFolder && !excluded.isEmpty())
            element->excludedDir = excluded.contains(QString::fromUtf8(entry.path));
        fresh.append(std::move(element));
    }
    if (listing.sort)
        FileElement::sortElements(fresh, *listing.sort);

    QHash<QString, qsizetype> knownById;
    knownById.reserve(listing.knownChildren.size());
    for (qsizetype k = 0; k < listing.knownChildren.size(); ++k)
        knownById.insert(listing.knownChildren.at(k).id, k);
    listing.chosen.reserve(fresh.size());
    listing.index.reserve(fresh.size());
    // A different count already means a change. Otherwise the chosen list is compared position by
    // position below.
    listing.changed = fresh.size() != listing.known.size();
    for (const FileElementPtr &element : std::as_const(fresh)) {
        FileElementPtr use = element;
        const qsizetype k = knownById.value(element->id, -1);
        if (k >= 0) {
            const LocalFileElement::KnownChild &known = listing.knownChildren.at(k);
            const auto *local = static_cast<const LocalFileElement *>(element.get());
            // Reuse needs the same identity, path and name. A file renamed in place keeps its
            // inode id but gets the fresh element because its name differs.
            if (known.path == local->path() && known.name == element->name) {
                if (known.lastModifiedDate == element->lastModifiedDate) {
                    use = listing.known.at(k);
                } else if (known.isFolder && element->isFolder) {
                    // A folder's date changes whenever something inside it does; its row keeps
                    // its expansion and loaded contents (which are listed on their own).
                    use = listing.known.at(k);
                    listing.redated.append({use, element->lastModifiedDate, element->createdDate});
                }
            }
        }
        // Reached only while the sizes are equal, so the index stays in range. Known [A,B] against
        // chosen [B,A] marks the listing changed at its first position.
        if (!listing.changed && use != listing.known.at(listing.chosen.size()))
            listing.changed = true;
        listing.index.insert(use->id, use);
        listing.chosen.append(std::move(use));
    }
    // The fresh elements that were not used go here, on this thread.
}
} // namespace

LocalFileElement::Listing LocalFileElement::listingRequest()
{
    // Everything the worker needs is copied here on the main thread, including the sort, so
    // readListing() never reads a live tree element.
    Listing listing;
    listing.path = m_path;
    if (const std::shared_ptr<Account> owner = account.lock())
        listing.sort = owner->sort;
    const IndexedArray<FileElementPtr> &target = listingTarget();
    listing.known = target.elements();
    listing.knownChildren.reserve(listing.known.size());
    for (const FileElementPtr &child : std::as_const(listing.known)) {
        // A non-local child gets an empty path, so it is never reused.
        const auto *local = dynamic_cast<const LocalFileElement *>(child.get());
        listing.knownChildren.append({child->id, local ? local->m_path : QByteArray(), child->name,
                                      child->lastModifiedDate, child->isFolder});
    }
    return listing;
}

void LocalFileElement::listNow()
{
    // Raising the generation makes any background listing still in flight be dropped when it
    // returns.
    ++m_listingGeneration;
    const auto folder = localFolder();
    Listing listing = listingRequest();
    readListing(listing, accountId, weak_from_this(), account,
                folder ? folder->excludedDirs.set() : QSet<QString>());
    applyListing(std::move(listing));
}

void LocalFileElement::listChildren()
{
    // Watch first, so that no change made while the folder is read goes unseen.
    holdWatch();
    // A request made during a listing only marks one more listing to run after it.
    if (m_listing) {
        m_listAgain = true;
        return;
    }
    m_listing = true;
    m_listAgain = false;
    // The captured generation is compared again when the result arrives.
    const quint64 generation = ++m_listingGeneration;
    const auto folder = localFolder();
    const std::weak_ptr<FileElement> weak = weak_from_this();
    inBackground(
        [listing = listingRequest(), id = accountId, weak, acct = account,
         excluded = folder ? folder->excludedDirs.set() : QSet<QString>()]() mutable {
            readListing(listing, id, weak, acct, excluded);
            // Freed here rather than after the listing is applied on the main thread.
            listing.knownChildren = {};
            return std::move(listing);
        },
        [weak, generation](Listing listing) {
            // The element may have been removed while the folder was read; the result is then
            // dropped.
            const auto self = std::static_pointer_cast<LocalFileElement>(weak.lock());
            if (!self)
                return;
            self->m_listing = false;
            // A listing made since (listNow()) or a move of the folder makes this one stale.
            const bool current = generation == self->m_listingGeneration && listing.path == self->m_path;
            bool applied = false;
            // notifyChanged() runs only when the rows actually changed.
            if (current && self->applyListing(std::move(listing), &applied))
                self->notifyChanged();
            // A listing that was stale, superseded or not applied also leads to a fresh read.
            if (!applied || std::exchange(self->m_listAgain, false)) {
                // Read again from the next turn of the event loop: applying this listing and
                // preparing the next are then two short pauses of the window, not one long one.
                // Requests meanwhile join that reading.
                self->m_listing = true;
                QMetaObject::invokeMethod(
                    qApp,
                    [weak] {
                        if (const auto again = std::static_pointer_cast<LocalFileElement>(weak.lock())) {
                            // The flag is cleared first; otherwise listChildren() would only set
                            // m_listAgain and read nothing.
                            again->m_listing = false;
                            again->listChildren();
                        }
                    },
                    Qt::QueuedConnection);
            }
        });
}

bool LocalFileElement::applyListing(Listing listing, bool *applied)
{
    IndexedArray<FileElementPtr> &target = listingTarget();
    // The children changed while the folder was read: the caller reads it again. (A re-sort
    // keeps the same elements and does not count.)
    const QList<FileElementPtr> &now = target.elements();
    // The listing is stale when the count differs or a current child is missing from the snapshot.
    // Known [A,B] against now [B,A] after a re-sort holds the same elements and is not stale.
    // Equal data pointers mean the list has not been touched since the snapshot.
    bool stale = now.size() != listing.known.size();
    if (!stale && now.constData() != listing.known.constData()) {
        QSet<const FileElement *> known;
        known.reserve(listing.known.size());
        for (const FileElementPtr &child : std::as_const(listing.known))
            known.insert(child.get());
        stale = std::any_of(now.cbegin(), now.cend(),
                            [&](const FileElementPtr &child) { return !known.contains(child.get()); });
    }
    if (stale) {
        if (applied)
            *applied = false;
        return false;
    }
    if (applied)
        *applied = true;
    // Set on errors too: the folder has been read, even if only to an error row.
    m_listed = true;
    if (listing.error != 0) {
        // One row says why, and keeps the folder expandable for a later try.
        const auto *shown = target.count() == 1
            ? dynamic_cast<const UnreadableFolderElement *>(target.first().get())
            : nullptr;
        const bool same = shown && shown->error == listing.error;
        m_listingError = listing.error;
        if (!same) {
            auto row = std::make_shared<UnreadableFolderElement>(accountId, listing.error);
            row->parent = weak_from_this();
            row->account = account;
            target.setElements({row});
        }
        holdWatch();
        return !same;
    }
    // A good listing after an error counts as a change, so the error row gets replaced.
    bool changed = listing.changed || m_listingError != 0;
    m_listingError = 0;
    // The dates of reused folders are updated even when the list itself is kept.
    for (const auto &[folder, modified, created] : std::as_const(listing.redated)) {
        folder->lastModifiedDate = modified;
        folder->createdDate = created;
    }
    if (changed)
        target.adopt(std::move(listing.chosen), std::move(listing.index));
    // The order of a fresh listing is already right; expanded subfolders keep theirs up to date.
    const std::shared_ptr<Account> owner = account.lock();
    // The sort changed while the folder was read, so the new children are re-sorted. Otherwise
    // only the expanded subfolders are sorted, because only their contents are shown.
    if (owner && listing.sort != owner->sort) {
        sortChildren(owner->sort);
        changed = true;
    } else if (owner) {
        for (const FileElementPtr &child : target) {
            if (child->isExpanded())
                child->sortChildren(owner->sort);
        }
    }
    // Renews the watch after the children are in place, and starts the release countdown for a
    // collapsed folder.
    holdWatch();
    return changed;
}

void LocalFileElement::notifyChanged()
{
    if (FileServiceDelegate *d = delegate())
        d->refreshFiles();
}

void LocalFileElement::expandInOutline()
{
    if (FileServiceDelegate *d = delegate())
        d->expandElement(shared_from_this());
}

void LocalFileElement::refreshRow()
{
    if (FileServiceDelegate *d = delegate())
        d->refreshRow(*this);
}

void LocalFileElement::open()
{
    QDesktopServices::openUrl(url());
}

void LocalFileElement::previewImage(bool large, ImageCompletion completion)
{
    if (!isImage(m_path) || !completion)
        return;
    // Previews are bounded to 1000 px when large and 300 px otherwise.
    const int maxSize = large ? 1000 : 300;
    const std::weak_ptr<FileElement> weak = weak_from_this();
    inBackground([path = m_path, maxSize] { return loadScaled(path, maxSize); },
                 [weak, completion = std::move(completion)](QImage image) {
                     // The completion is skipped when the element is gone or the image did not
                     // load.
                     if (!weak.expired() && !image.isNull())
                         completion(image);
                 });
}

void LocalFileElement::deliver(const QUrl &destination, DeliverCompletion completion)
{
    const QByteArray target = FileUtil::pathForUrl(destination);
    // Pre-filled for the case of a destination with no local path; moveItem() can replace it with
    // its own message.
    QString error = QStringLiteral("Not a local file: ") + destination.toDisplayString();
    if (target.isEmpty() || !FileOperations::moveItem(m_path, target, &error)) {
        AppLog::log(QStringLiteral("Local move/copy error:\n") + error);
        if (completion)
            completion(false);
        return;
    }
    // Holds a reference so the element outlives its removal from the parent while the completion
    // runs.
    const FileElementPtr self = shared_from_this();
    if (const FileElementPtr p = parent.lock()) {
        p->removeChild(self);
        p->notifyChanged();
    }
    if (completion)
        completion(true);
}

QIcon LocalFileElement::workspaceIcon() const
{
    if (isFolder)
        return QIcon::fromTheme(QStringLiteral("folder"));
    // The type comes from the name's extension alone, with the file never read, and falls back to
    // the generic icon and then to text-x-generic.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    return QIcon::fromTheme(
        type.iconName(),
        QIcon::fromTheme(type.genericIconName(), QIcon::fromTheme(QStringLiteral("text-x-generic"))));
}

QIcon LocalFileElement::icon()
{
    return workspaceIcon();
}

QIcon LocalFileElement::rowIcon(IconCompletion completion)
{
    // This setting turns off thumbnails, so every image shows its type icon.
    if (Defaults::localImageGenericIcon().isOn(false))
        return workspaceIcon();
    if (isImage(m_path)) {
        if (cachedImage)
            return QIcon(QPixmap::fromImage(*cachedImage));
        if (completion)
            m_iconCompletions.append(std::move(completion));
        // A file that did not decode is not read again on every repaint, only after its row is
        // released and shown again.
        if (!m_thumbnailPending && !m_thumbnailFailed) {
            m_thumbnailPending = true;
            // The thumbnail is 32 logical pixels: at ratio 2 it is decoded at up to 64 px and
            // tagged with ratio 2.
            const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
            const std::weak_ptr<FileElement> weak = weak_from_this();
            inBackground(
                [path = m_path, ratio] {
                    QImage image = loadScaled(path, qRound(32 * ratio));
                    image.setDevicePixelRatio(ratio);
                    return image;
                },
                [weak](QImage image) {
                    const auto self = std::static_pointer_cast<LocalFileElement>(weak.lock());
                    if (!self)
                        return;
                    self->m_thumbnailPending = false;
                    // The waiting completions are taken before the failure check, so on failure
                    // they are dropped, not kept for a later load.
                    const QList<IconCompletion> waiting = std::exchange(self->m_iconCompletions, {});
                    if (image.isNull()) {
                        self->m_thumbnailFailed = true;
                        return;
                    }
                    self->cachedImage = image;
                    const QIcon icon(QPixmap::fromImage(image));
                    for (const IconCompletion &c : waiting)
                        c(icon);
                });
        }
        // The type icon stands in until the decoded thumbnail reaches the waiting completions.
        return workspaceIcon();
    }
    // With simple local search on, an excluded folder's icon is tinted red; SourceAtop paints only
    // over the icon's existing pixels.
    if (isFolder && excludedDir && Defaults::simpleLocalSearch().isOn(false)) {
        QImage image =
            workspaceIcon().pixmap(32).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (!image.isNull()) {
            QPainter painter(&image);
            painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
            painter.fillRect(image.rect(), QColor(255, 59, 48));
            painter.end();
            return QIcon(QPixmap::fromImage(image));
        }
    }
    return workspaceIcon();
}

QString LocalFileElement::locationDescription()
{
    QStringList parts;
    // Lists every component of the full path, not only the part below the account folder.
    for (const QByteArray &component : FileUtil::components(m_path))
        parts.append(QString::fromUtf8(component));
    return parts.join(QStringLiteral(" \u25B8 "));
}

QString LocalFileElement::folderDescription() const
{
    const auto *listedUnder = dynamic_cast<const LocalFileElement *>(parent.lock().get());
    const QByteArray folder = FileUtil::parentPath(m_path);
    if (!listedUnder || listedUnder->m_path == folder)
        return {};
    const auto owner = localFolder();
    // The parent of the account folder is the base, so the account folder's own name comes first.
    // For the account /home/u/Documents and a file in /home/u/Documents/Projects, the relative
    // part is "/Documents/Projects".
    const QByteArray top = owner ? FileUtil::parentPath(owner->folderPath()) : QByteArray("/");
    QStringList parts;
    const QByteArray relative = FileUtil::isSameOrInside(folder, top) ? folder.mid(top.size()) : folder;
    for (const QByteArray &component : FileUtil::components(relative))
        parts.append(QString::fromUtf8(component));
    return parts.join(QStringLiteral(" \u25B8 "));
}

void LocalFileElement::toggleExclusion()
{
    const auto folder = localFolder();
    if (!folder)
        return;
    QSet<QString> set = folder->excludedDirs.set();
    const QString key = QString::fromUtf8(m_path);
    if (excludedDir)
        set.remove(key);
    else
        set.insert(key);
    // The whole set is written back. Its keys are UTF-8 paths, the same keys create() and
    // readListing() look up.
    folder->excludedDirs.setSet(set);
    excludedDir = !excludedDir;
}

std::shared_ptr<LocalFileElement> LocalFileElement::findDescendant(const QList<QByteArray> &components)
{
    if (components.isEmpty())
        return nullptr;
    auto current = std::static_pointer_cast<LocalFileElement>(shared_from_this());
    for (const QByteArray &component : components) {
        const QByteArray expected = FileUtil::joined(current->m_path, component);
        std::shared_ptr<LocalFileElement> found;
        // By identity first (one stat instead of a walk through a long listing), then by path.
        if (const auto byId = std::dynamic_pointer_cast<LocalFileElement>(
                current->children.value(FileUtil::entry(expected).id));
            byId && byId->m_path == expected) {
            found = byId;
        } else {
            for (const FileElementPtr &child : current->children) {
                const auto local = std::dynamic_pointer_cast<LocalFileElement>(child);
                if (local && local->m_path == expected) {
                    found = local;
                    break;
                }
            }
        }
        if (!found)
            return nullptr;
        current = found;
    }
    return current;
}

void LocalFileElement::rebaseDescendants(const QByteArray &oldBase, const QByteArray &newBase)
{
    for (const FileElementPtr &child : children) {
        auto *local = dynamic_cast<LocalFileElement *>(child.get());
        if (!local || !FileUtil::isSameOrInside(local->m_path, oldBase))
            continue;
        // With oldBase /a/b and newBase /c/d, a child /a/b/x becomes /c/d/x. cleanPath keeps a
        // trailing slash on oldBase from shifting the cut, and the recursion passes the same bases
        // because every deeper path begins with oldBase too.
        local->setPath(newBase + local->m_path.mid(FileUtil::cleanPath(oldBase).size()));
        local->rebaseDescendants(oldBase, newBase);
    }
}

bool LocalFileElement::isImage(const QByteArray &path)
{
    const QByteArray ext = FileUtil::splitExtension(FileUtil::fileName(path)).second;
    return ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "tiff" || ext == "gif" || ext == "icns";
}
