#pragma once

#include "filesystemmonitor.h"
#include "localentry.h"
#include "model/brand.h"
#include "model/dialogs.h"
#include "model/fileelement.h"

#include <QImage>
#include <QPointer>

#include <memory>
#include <optional>
#include <tuple>

class FileServiceDelegate;
class LocalFolder;
class QTimer;

// A file or folder of a local-folder account. Every operation is a direct file-system operation
// on the item's exact path bytes; the display name is never turned back into a path.
//
// A listed folder holds a watch of the account's file-system monitor until it has been collapsed
// for a while or is destroyed. Main thread only; thumbnails are scaled on a worker thread and
// handed back with a queued call.
class LocalFileElement : public FileElement
{
public:
    LocalFileElement(const QUuid &accountId, const LocalEntry &entry);
    ~LocalFileElement() override;

    // A new element for the item at `path` under `parent` (parent, account and excludedDir set).
    static std::shared_ptr<LocalFileElement> create(const QByteArray &path, const FileElementPtr &parent);
    static std::shared_ptr<LocalFileElement> create(const LocalEntry &entry, const FileElementPtr &parent);

    QUrl url() const;
    const QByteArray &path() const { return m_path; }
    // Moves the element to a new path (after a rename or a relocation); a folder's watch follows.
    void setPath(const QByteArray &path);

    std::optional<QImage> cachedImage;
    bool excludedDir = false;

    // True once the folder's contents have been read.
    bool isListed() const { return m_listed; }
    // True while a listing is being read on a worker thread.
    bool isListing() const { return m_listing; }
    // The errno of the last listing that could not read the folder; 0 after a good one.
    int listingError() const { return m_listingError; }
    // Reads the folder at once on the main thread, for the program's own operations that go on
    // with the new listing (refreshChildren() reads it on a worker thread).
    void listNow();

    std::shared_ptr<LocalFolder> localFolder() const;
    FileServiceDelegate *delegate() const;

    bool isPackage() const override;
    void setExpanded(bool expanded) override;
    void refreshChildren(bool expanding) override;
    void notifyChanged() override;
    void expandInOutline() override;
    void refreshRow() override;
    void rename(const QString &newName) override;
    void remove(bool confirmed, bool permanently) override;
    void createFolder(const QString &name, ElementCompletion completion) override;
    void createFile(const QString &name, ElementCompletion completion) override;
    void receiveFile(const QUrl &url, bool move) override;
    void receiveFiles(const QList<QUrl> &urls, bool move) override;
    void receiveElements(const FileElementList &elements, bool move) override;
    void open() override;
    void previewImage(bool large, ImageCompletion completion) override;
    void deliver(const QUrl &destination, DeliverCompletion completion) override;
    QIcon icon() override;
    QIcon rowIcon(IconCompletion completion = {}) override;
    QString locationDescription() override;
    // The folder the item lies in, from the account folder down ("Documents ▸ Projects"); empty
    // when the item is listed under its own folder's row (it is then plain to see).
    QString folderDescription() const;

    void duplicate();
    void toggleExclusion();

    // One command on many elements: each runs as one file job off the main thread, with its
    // progress shown when it takes a while and its failures told in one alert. Rows change as the
    // items finish.
    static void removeAll(const QList<std::shared_ptr<LocalFileElement>> &elements, bool permanently);
    static void duplicateAll(const QList<std::shared_ptr<LocalFileElement>> &elements);

    // Applies the replace dialog's answer to the sources that were not placed.
    void resolveConflicts(ReplaceResponse response, const QList<QUrl> &sources, bool move);

    // The descendant reached by these file names, one level per name; none when one is missing.
    std::shared_ptr<LocalFileElement> findDescendant(const QList<QByteArray> &components);
    // After this element's folder moved from `oldBase` to `newBase`: every loaded descendant
    // whose path lies below `oldBase` gets the same place below `newBase`.
    virtual void rebaseDescendants(const QByteArray &oldBase, const QByteArray &newBase);

    // The image-file test: by extension png, jpg, jpeg, tiff, gif or icns, as written.
    static bool isImage(const QByteArray &path);
    // How long after a collapse the children's thumbnails (and the folder's watch) are released.
    static int releaseDelay();
    static void setReleaseDelay(int milliseconds);

    // What a child looked like when a listing started, copied on the main thread for the worker.
    struct KnownChild
    {
        QString id;
        QByteArray path;
        QString name;
        std::optional<QDateTime> lastModifiedDate;
        bool isFolder = false;
    };
    // One listing. The main thread fills the request part; the worker reads the folder, makes
    // sorted elements, and reuses the known children that are unchanged (same identity, path,
    // name and date; a folder whose date alone changed) without touching any of them, building
    // the new child list and its index; the main thread then puts that in place in one step.
    struct Listing
    {
        QByteArray path;
        std::optional<Sort> sort;
        QList<FileElementPtr> known;
        QList<KnownChild> knownChildren;

        int error = 0;
        QList<FileElementPtr> chosen;
        QHash<QString, FileElementPtr> index;
        // Reused folders whose date changed, with their new modification and creation dates.
        QList<std::tuple<FileElementPtr, std::optional<QDateTime>, std::optional<QDateTime>>> redated;
        bool changed = false;
    };

protected:
    // Starts a listing on a worker thread; its result replaces the children in one step on the
    // main thread, keeping unchanged elements, and then the outline is told. A request while one
    // runs is folded into one more listing after it.
    void listChildren();
    // Where a listing goes (the root keeps its listing aside while search results are shown).
    virtual IndexedArray<FileElementPtr> &listingTarget() { return children; }
    void askToReplace(const QList<QUrl> &sources, bool move);
    // Moves or copies the sources into this folder on a file job. `elements` (parallel to the
    // sources, possibly expired) are the rows that follow their items when moved; items whose
    // name is taken here go to the replace dialog, failures to one alert.
    void placeHere(const QList<QUrl> &urls, const QList<QByteArray> &sources,
                   const QList<std::weak_ptr<LocalFileElement>> &elements, bool move);

private:
    // New Folder and New File: makes the entry or tells the user why it could not be made.
    void createEntry(const QString &entryName, bool folder, ElementCompletion completion);
    void scheduleRelease();
    void releaseCachedImages();
    void holdWatch();
    void dropWatch();
    QIcon workspaceIcon() const;
    Listing listingRequest();
    // Puts a listing into the tree; false when nothing changed. `applied` is false when the
    // children changed since the listing started (it is then stale).
    bool applyListing(Listing listing, bool *applied = nullptr);

    QByteArray m_path;
    std::unique_ptr<QTimer> m_releaseTimer;
    QPointer<FileSystemMonitor> m_watchMonitor;
    QByteArray m_watchedPath;
    bool m_thumbnailPending = false;
    bool m_thumbnailFailed = false;
    bool m_listed = false;
    bool m_listing = false;
    bool m_listAgain = false;
    int m_listingError = 0;
    quint64 m_listingGeneration = 0;
    QList<IconCompletion> m_iconCompletions;
};
