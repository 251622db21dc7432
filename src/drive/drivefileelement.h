#pragma once

#include "transfers/cloudfileelement.h"

#include <QJsonObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class DriveClient;
class DriveService;

// A file or folder of a Google Drive account, and the base of the account's fixed folders.
// Built from a Drive file resource by fromResource(); a shortcut becomes its target (id, type
// and icon), so opening, downloading, moving and starring act on the target. Listings and batch
// operations go through the account's DriveService; rename, star, create and share-link calls
// are made here with the service's client. Main thread only.
class DriveFileElement : public CloudFileElement
{
public:
    static inline const QString folderMimeType = QStringLiteral("application/vnd.google-apps.folder");
    static inline const QString shortcutMimeType = QStringLiteral("application/vnd.google-apps.shortcut");
    static inline const QString mapMimeType = QStringLiteral("application/vnd.google-apps.map");

    DriveFileElement(const QUuid &accountId, const QString &id, const QString &name, const QString &iconLink,
                     const QString &mimeType, const std::optional<QDateTime> &lastModifiedDate = std::nullopt,
                     const std::optional<QDateTime> &createdDate = std::nullopt,
                     std::optional<quint64> size = std::nullopt);
    ~DriveFileElement() override;

    // An element for the resource under `parent`, taking the parent's service, client, account
    // and account id.
    static std::shared_ptr<DriveFileElement> fromResource(const QJsonObject &file,
                                                          const std::shared_ptr<DriveFileElement> &parent);
    // The seven Google-native types that have no bytes of their own (they are exported or
    // opened on the web).
    static bool isGoogleNative(const QString &mimeType);

    const QString mimeType;
    std::optional<QString> webViewLink;
    std::optional<QString> thumbnailLink;
    bool starred = false;
    std::optional<QJsonObject> file;
    bool trashed = false;
    QPointer<DriveService> driveService;
    QPointer<DriveClient> googleDriveService;

    // Takes the service, client, account and account id of `parent` and makes it the parent.
    void adoptParent(const std::shared_ptr<FileElement> &parent);
    std::shared_ptr<DriveFileElement> sharedDrive();

    TransferPipeline *transferPipeline() const override;

    void refreshChildren(bool expanding) override;
    void loadNextPage(const QString &token) override;
    void notifyChanged() override;
    void expandInOutline() override;
    void refreshRow() override;
    void rename(const QString &newName) override;
    void remove(bool confirmed, bool permanently) override;
    void createFolder(const QString &name, ElementCompletion completion) override;
    void createDriveFile(const QString &mimeType, const QString &name, ElementCompletion completion) override;
    void receiveElements(const FileElementList &elements, bool move) override;
    void previewImage(bool large, ImageCompletion completion) override;
    // Sorts by the account's order: in place when every child is loaded, otherwise by listing
    // again (the server decides the order of a partial listing).
    using FileElement::sortChildren;
    virtual void sortChildren();
    virtual void applySortChange();
    void toggleStar() override;
    void downloadOrOpenOnWeb() override;
    void openOnWeb() override;
    void shareLink(LinkType type, ShareLinkCompletion completion) override;
    void copyShareableLink() override;
    QString downloadName() const override;

    bool isDriveElement() const override { return true; }
    bool isTrashed() const override { return trashed; }
    bool isStarred() const override { return starred; }
    void setStarred(bool value) override;
    QString serviceMimeType() const override { return mimeType; }
    std::optional<QString> webLink() const override { return webViewLink; }

    // The export used when this element is downloaded: the chosen one, or the default of its
    // type; nullopt for files with bytes of their own and for types that cannot be exported.
    struct Export
    {
        QString mimeType;
        QString extension;
    };
    std::optional<Export> exportFormat() const;
    static std::optional<Export> defaultExport(const QString &googleMimeType);

    // A cloud name made safe as one local file name: "/" becomes ":", control characters
    // become "_", and an empty name, "." or ".." becomes "untitled".
    static QString safeLocalName(const QString &name);
};

using DriveFileElementPtr = std::shared_ptr<DriveFileElement>;
