#pragma once

#include "accounts/account.h"
#include "accounts/accountconfig.h"
#include "completeddownloadrecorder.h"
#include "fileeventflag.h"
#include "filesystemmonitor.h"
#include "settings/settingtypes.h"

#include <QPointer>
#include <QSet>
#include <QUrl>

#include <memory>

class FileServiceDelegate;
class LocalAccountElement;
class LocalFileElement;

// A folder of the user's disk shown as an account. Build it with Account::create<LocalFolder>();
// once created it registers with the file-system monitor it was given (which may be null: no
// monitoring) and, when it is the user's Downloads folder, becomes the download folder, which the
// transfers tell about each file that has landed. Main thread only.
class LocalFolder : public Account, public CompletedDownloadRecorder
{
    Q_OBJECT
public:
    LocalFolder(const AccountConfig &config, const QUrl &folderUrl, FileSystemMonitor *monitor);
    ~LocalFolder() override;

    const bool isDownloadFolder;
    // Paths of finished downloads whose final change (the rename into place) is still to come.
    QSet<QString> pendingCompletedDownloads;
    // Paths of folders the simple search skips ("excluded-<UUID>").
    SetDefault<QString> &excludedDirs;

    QUrl folderUrl() const;
    const QByteArray &folderPath() const { return m_folderPath; }
    FileServiceDelegate *fileServiceDelegate() const { return m_delegate; }
    FileSystemMonitor *monitor() const { return m_monitor; }
    std::shared_ptr<LocalAccountElement> root() const;

    // The most recently created folder that is the Downloads folder, while it lives.
    static std::shared_ptr<LocalFolder> downloadFolder();
    static void setDownloadFolder(const std::shared_ptr<LocalFolder> &folder);

    // The loaded element for a path inside this folder, or none.
    std::shared_ptr<LocalFileElement> elementForPath(const QByteArray &path) const;
    // Finds the folder again through its bookmark after it was moved or removed: `itemRenamed`
    // when it was found at its recorded place or in its former parent folder (the tree now lives
    // at the new path), `itemRemoved` when it is gone for good (the root is disabled and emptied),
    // `none` when there is nothing to relocate or the search goes on. The search below the home
    // folder reads many folders, so it runs on a worker thread: meanwhile the root is disabled and
    // isRelocating(); when it ends the folder is moved or lost as above, re-registered with its
    // monitor when found, and relocationFinished() is emitted.
    FileEventFlag relocate();
    bool isRelocating() const;

signals:
    void relocationFinished(bool found);

public:
    void setFileServiceDelegate(FileServiceDelegate *delegate) override;
    void removeElements(const FileElementList &elements, bool permanently, int confirmationStyle) override;
    void trashElements(const FileElementList &elements) override;
    void addPendingCompletedDownload(const QString &path) override;

    // The account's element drop: moves the elements into `folder`.
    void moveElements(const FileElementList &elements, const FileElementPtr &folder);

    // Called by Account::create().
    void didCreate() override;

private:
    void moveTo(const QByteArray &path);
    void lose();

    QByteArray m_folderPath;
    QPointer<FileSystemMonitor> m_monitor;
    FileServiceDelegate *m_delegate = nullptr;
};
