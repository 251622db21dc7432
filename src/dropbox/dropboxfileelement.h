#pragma once

#include "transfers/cloudfileelement.h"

#include <QJsonObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class DropboxClient;
class DropboxService;

// A file or folder of a Dropbox account, and the base of the account's root and upload rows.
// Built from the service's metadata by fromMetadata(). Each element carries its Dropbox `path`
// (path_lower when the service gave one); folders keep the cursor of their last listing so that
// later listings bring only the changes. Listings, deletions and moves go through the account's
// DropboxService; rename, folder creation, links and thumbnails are requested here with the
// service's client. Main thread only.
class DropboxFileElement : public CloudFileElement
{
public:
    DropboxFileElement(const QUuid &accountId, const QString &id, const QString &name,
                       const QString &iconLink, bool isFolder, const QString &path,
                       const std::optional<QDateTime> &lastModifiedDate = std::nullopt,
                       std::optional<quint64> size = std::nullopt);
    ~DropboxFileElement() override;

    // An element for the service's metadata (a listing entry, search match, created folder or
    // uploaded file) under `parent`, taking the parent's service, account and account id.
    static std::shared_ptr<DropboxFileElement>
    fromMetadata(const QJsonObject &metadata, const std::shared_ptr<DropboxFileElement> &parent);
    // `name` inside the folder path `folder`, where an empty folder path counts as "/".
    static QString childPath(const QString &folder, const QString &name);
    // `path` with the leading path `from` replaced by `to` when `from` names `path` itself or
    // one of its ancestors, compared case-insensitively and by whole components; nullopt when
    // `path` does not lie under `from`.
    static std::optional<QString> rebasedPath(const QString &path, const QString &from, const QString &to);
    // A cloud name made safe as one local file name: "/" becomes ":", control characters
    // become "_", and an empty name, "." or ".." becomes "untitled".
    static QString safeLocalName(const QString &name);

    QString path;
    std::optional<QString> folderCursor;
    // The service's content_hash of a file, when the metadata carried one.
    QString contentHash;
    QPointer<DropboxService> dropboxService;

    DropboxClient *client() const;
    // Takes the service, account and account id of `parent` and makes it the parent.
    void adoptParent(const std::shared_ptr<FileElement> &parent);
    std::shared_ptr<DropboxFileElement> sharedDropbox();
    // Rewrites this element's path, and its descendants', from the old leading path `from` to
    // `to`; folders forget their cursors, so their next listing starts from scratch.
    void updatePath(const QString &from, const QString &to);

    TransferPipeline *transferPipeline() const override;

    void refreshChildren(bool expanding) override;
    void notifyChanged() override;
    void expandInOutline() override;
    void refreshRow() override;
    void rename(const QString &newName) override;
    void remove(bool confirmed, bool permanently) override;
    void createFolder(const QString &name, ElementCompletion completion) override;
    void receiveElements(const FileElementList &elements, bool move) override;
    void previewImage(bool large, ImageCompletion completion) override;
    void openOnWeb() override;
    void shareLink(LinkType type, ShareLinkCompletion completion) override;
    void copyShareableLink() override;
    QString downloadName() const override;
    void notifyTransferRowRemoved() override;

    bool isDropboxElement() const override { return true; }
};

using DropboxFileElementPtr = std::shared_ptr<DropboxFileElement>;
