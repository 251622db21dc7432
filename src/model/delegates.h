#pragma once

#include "fileelement.h"

#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>

class Account;

// Roles through which the services and local folders report to the browser's view controller.
// Every call arrives on the main thread.

class FileServiceDelegate
{
public:
    virtual ~FileServiceDelegate() = default;
    // Throttled reload of the outline; the completion runs after the reload.
    virtual void refreshFiles(std::function<void()> completion = {}) = 0;
    // Rows that were deleted or trashed; the outline drops them and fixes the selection.
    virtual void elementsRemoved(const FileElementList &elements) = 0;
    // Asks the user before removing; `onConfirm` runs when the user confirms.
    virtual void confirmRemoval(const FileElementList &elements, const QUuid &accountId, bool permanently,
                                std::function<void()> onConfirm) = 0;
    // Expands the element's row in the outline (FileElement::expandInOutline).
    virtual void expandElement(const FileElementPtr &element) = 0;
    // Lays out the element's row again and lets a file row update its contents (refreshRow).
    virtual void refreshRow(const FileElement &element) = 0;
    // After a duplicate: deselects the original's row, reloads the outline keeping the other
    // selected rows selected, then adds the duplicate's row to the selection. The default only
    // reloads.
    virtual void selectDuplicate(const FileElementPtr &original, const FileElementPtr &duplicate)
    {
        Q_UNUSED(original)
        Q_UNUSED(duplicate)
        refreshFiles();
    }
};

class TransferDelegate
{
public:
    virtual ~TransferDelegate() = default;
    virtual void refreshFiles(std::function<void()> completion = {}) = 0;
    // The upload chooser (files and folders); the completion receives each chosen URL.
    virtual void showUploadPanel(std::function<void(const QList<QUrl> &)> completion) = 0;
};

class ChangesDelegate
{
public:
    virtual ~ChangesDelegate() = default;
    virtual void refreshVisibleFolders(const std::shared_ptr<Account> &account) = 0;
    virtual void driveChangesArrived(const QUuid &accountId, const QSet<QString> &folderIds) = 0;
};
