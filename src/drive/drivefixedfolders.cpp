/*
 * Defines the fixed folders of a Drive account: the My Drive root, the query-listed folders
 * (shared with me, starred, trash), the shared-drives list and each shared drive. All are
 * folder-typed DriveFileElements that cannot be downloaded, except a shared drive. The trash
 * deletes what is dropped on it, and the shared-drives folder builds its rows from
 * DriveService::listSharedDrives.
 */
#include "drivefixedfolders.h"

#include "driveservice.h"

DriveRootElement::DriveRootElement(const QUuid &accountId_)
    : DriveFileElement(accountId_, QStringLiteral("root"), QStringLiteral("My Drive"),
                       QStringLiteral("myDrive"), folderMimeType)
{
    isDownloadable = false;
}

// The id is also passed as the icon link; query and queryFields are kept for listing this folder.
SpecialDriveElement::SpecialDriveElement(const QUuid &accountId_, const QString &id_, const QString &name_,
                                         const QString &query_, const std::optional<QString> &queryFields_)
    : DriveFileElement(accountId_, id_, name_, id_, folderMimeType)
    , query(query_)
    , queryFields(queryFields_)
{
    isDownloadable = false;
}

SharedWithMeDriveElement::SharedWithMeDriveElement(const QUuid &accountId_)
    : SpecialDriveElement(accountId_, QStringLiteral("sharedWithMe"), QStringLiteral("Shared With Me"),
                          QStringLiteral("sharedWithMe"))
{
}

StarredDriveElement::StarredDriveElement(const QUuid &accountId_)
    : SpecialDriveElement(accountId_, QStringLiteral("starred"), QStringLiteral("Starred"),
                          QStringLiteral("starred = true"))
{
}

TrashDriveElement::TrashDriveElement(const QUuid &accountId_)
    : SpecialDriveElement(accountId_, QStringLiteral("driveTrash"), QStringLiteral("Trash"),
                          QStringLiteral("trashed = true"), DriveService::trashQueryFields)
{
}

// Local files dropped on the trash are ignored.
void TrashDriveElement::receiveFile(const QUrl &, bool)
{
}

void TrashDriveElement::receiveFiles(const QList<QUrl> &, bool)
{
}

void TrashDriveElement::receiveElements(const FileElementList &elements, bool)
{
    // Only rows of this account are moved to the trash, without asking again.
    for (const FileElementPtr &element : elements) {
        // Rows of other accounts and non-Drive elements are skipped; each kept row is removed with
        // confirmed true and permanently false.
        if (element->accountId == accountId && dynamic_cast<DriveFileElement *>(element.get()))
            element->remove(true, false);
    }
}

void TrashDriveElement::receiveFromOtherAccount(const FileElementList &elements)
{
    // Goes through the same filter, so only rows whose account id matches this folder's are
    // trashed.
    receiveElements(elements, false);
}

DrivesDriveElement::DrivesDriveElement(const QUuid &accountId_)
    : SpecialDriveElement(accountId_, QStringLiteral("sharedDrives"), QStringLiteral("Shared Drives"),
                          QString())
{
}

void DrivesDriveElement::refreshChildren(bool)
{
    if (!driveService)
        return;
    // The weak pointer lets a folder destroyed before the listing returns be skipped.
    const std::weak_ptr<FileElement> weak = weak_from_this();
    driveService->listSharedDrives([weak](const std::optional<QJsonArray> &drives) {
        if (const auto self = std::static_pointer_cast<DrivesDriveElement>(weak.lock()))
            self->setDrives(drives);
    });
}

void DrivesDriveElement::setDrives(const std::optional<QJsonArray> &drives)
{
    // A failed listing (nullopt) clears any rows, and an empty array also leaves none;
    // notifyChanged runs in every case.
    if (drives) {
        FileElementList rows;
        rows.reserve(drives->size());
        for (const QJsonValue &value : *drives) {
            const QJsonObject drive = value.toObject();
            auto row = std::make_shared<DriveDriveElement>(
                accountId, drive.value(QLatin1String("id")).toString(QStringLiteral("NO ID")),
                drive.value(QLatin1String("name")).toString());
            // Each row takes this folder's account, service and client.
            row->adoptParent(shared_from_this());
            rows.append(row);
        }
        children.setElements(rows);
    } else if (!children.isEmpty()) {
        children.setElements({});
    }
    notifyChanged();
}

DriveDriveElement::DriveDriveElement(const QUuid &accountId_, const QString &id_, const QString &name_)
    : DriveFileElement(accountId_, id_, name_, QStringLiteral("sharedDrive"), folderMimeType)
{
    // Unlike the other fixed folders, a shared drive stays downloadable.
    isDownloadable = true;
}
