#pragma once

#include "downloadableelement.h"
#include "linktype.h"
#include "model/fileelement.h"
#include "transfererror.h"
#include "transferstatus.h"
#include "uploaddestinationelement.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class TransferPipeline;

// A file or folder of a cloud account. Owns its transfer record for its whole life and
// implements, once for every cloud service, downloading, opening, uploading into it, the folder
// roll-up and taking transfers back. The service-specific requests run through the service's
// TransferPipeline, which subclasses hand out from transferPipeline(). Main thread only.
class CloudFileElement : public FileElement, public DownloadableElement, public UploadDestinationElement
{
public:
    using TransferCompletion = TransferStatus::Completion;

    CloudFileElement(const QUuid &accountId, const QString &id, const QString &name, const QString &iconLink,
                     bool isFolder, const std::optional<QDateTime> &lastModifiedDate = std::nullopt,
                     const std::optional<QDateTime> &createdDate = std::nullopt,
                     std::optional<quint64> size = std::nullopt);
    ~CloudFileElement() override;

    bool readilyDownloadable = false;
    bool isDownloadable = false;
    TransferStatus transferStatus;

    // The pipeline of this element's service; null when the element has none (then the
    // service operations below do nothing).
    virtual TransferPipeline *transferPipeline() const { return nullptr; }

    virtual bool canShareLink() const { return true; }
    virtual void download();
    virtual void downloadAndOpen();
    virtual void downloadOrOpenOnWeb();
    virtual void startDownload();
    virtual void startFolderDownload(TransferCompletion completion);
    virtual void updateParentTransferStatus();
    virtual void removeFromQueue();
    virtual void stopRunningTransfer();
    virtual void stopTransfer();
    virtual void clearTransfer();
    virtual std::optional<QUrl> destinationURL(const QString &name, const std::optional<QUrl> &directory);
    // Puts the record in `queued` with its destination: `destination` as it stands, or a free
    // download name in `directory` (the Downloads directory when none). False when there is
    // nowhere to write, in which case the record ends in error.
    virtual bool queueTransfer(bool isPartOfDirTransfer, bool isRootOfTransfer,
                               const std::optional<QUrl> &directory, const std::optional<QUrl> &destination,
                               TransferCompletion completion);
    virtual QString downloadName() const { return name; }
    // Elements of another cloud account dropped here: copied through a local staging folder.
    virtual void receiveFromOtherAccount(const FileElementList &elements);
    virtual std::optional<QUrl> makeStagingDirectory();
    virtual void chooseFilesToUpload(TransferCompletion completion);
    virtual void uploadFile(const QUrl &url, TransferCompletion completion);
    virtual void uploadFolder(const QUrl &url, TransferCompletion completion);
    // Uploads into this folder, or into the folder that holds this file.
    virtual void upload(const QUrl &url, TransferCompletion completion);
    virtual void cancelTransfer();
    virtual void notifyTransferRowRemoved() { }
    virtual void openOnWeb() { }

    // Family and Drive-only properties, overridden by the Drive and Dropbox element families.
    virtual bool isDriveElement() const { return false; }
    virtual bool isDropboxElement() const { return false; }
    virtual bool isTrashed() const { return false; }
    virtual bool isStarred() const { return false; }
    // Shared-with-me, starred, trash and shared-drives folders of Drive.
    virtual bool isSpecialFolder() const { return false; }
    virtual bool isMyDrive() const { return false; }
    // Asks the service to star or unstar the element.
    virtual void setStarred(bool) { }
    // Copies a shareable link of the element to the clipboard.
    virtual void copyShareableLink() { }
    // The service's MIME type of the element (Drive), empty where the service has none.
    virtual QString serviceMimeType() const { return {}; }
    // The element's page in the service's web interface, when it has one.
    virtual std::optional<QString> webLink() const { return std::nullopt; }
    // Hands a share link of the kind asked for, or the reason there is none, to the completion
    // (on the main thread, possibly before returning). The base has no link to give.
    using ShareLinkCompletion =
        std::function<void(const std::optional<QString> &link, const std::optional<QString> &error)>;
    virtual void shareLink(LinkType type, ShareLinkCompletion completion);
    // Creates an empty item of the service's `mimeType` (a Google document, spreadsheet ...)
    // named `name` in this folder; the completion receives the new element, not yet in the tree.
    // It is not called when the creation fails.
    virtual void createDriveFile(const QString &mimeType, const QString &name, ElementCompletion completion)
    {
        Q_UNUSED(mimeType)
        Q_UNUSED(name)
        Q_UNUSED(completion)
    }
    // Flips the star at once and tells the service (Drive).
    virtual void toggleStar() { }

    // Downloads to exactly `destination`; the completion learns the error, or null when the
    // file is in place. A cancelled transfer reports an error too.
    void move(const QUrl &destination, std::function<void(const TransferErrorPtr &)> completion);

    // Applies one progress report of this element's running request.
    void reportProgress(double fraction);
    // The running request waits `delayMs` before trying again, because of `reason`.
    void reportWaiting(qint64 delayMs, const QString &reason);

    // Cloud children of this element whose records are active (kept by the records themselves).
    qint64 activeChildCount() const { return m_activeChildren; }

    std::shared_ptr<CloudFileElement> sharedCloud();

    void receiveFile(const QUrl &url, bool move) override;
    void open() override;
    // Into `destination` when it is a local folder (a drop on a folder row), under a free download
    // name; otherwise to exactly `destination` (the file a direct-save drag target named).
    void deliver(const QUrl &destination, DeliverCompletion completion) override;
    void chooseUpload() override;
    // The icon service's image of iconLink (the placeholder until a remote icon arrives).
    QIcon rowIcon(IconCompletion completion = {}) override;

private:
    friend class TransferStatus;

    void queueAndStart(const std::optional<QUrl> &destination, TransferCompletion completion,
                       const std::optional<QUrl> &directory = std::nullopt);
    static TransferCompletion outcomeOnce(std::function<void(const TransferErrorPtr &)> completion);
    void finishRollUp();

    qint64 m_activeChildren = 0;
};

using CloudFileElementPtr = std::shared_ptr<CloudFileElement>;
