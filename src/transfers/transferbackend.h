#pragma once

#include "transfererror.h"
#include "transferrequest.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class CloudFileElement;

// The requests of one cloud service that the transfer pipeline needs. Each cloud service
// implements it once; the pipeline does everything else (admission, queues, retry, folders,
// progress and the records). Results arrive on the main thread, never from inside the call
// that asked for them.
class TransferBackend
{
public:
    virtual ~TransferBackend() = default;

    using ProgressHandler = std::function<void(double fraction)>;
    using DownloadHandler = std::function<void(const TransferErrorPtr &error)>;
    // `uploaded`: the new cloud element built from the service's reply, or null.
    using UploadHandler =
        std::function<void(const std::shared_ptr<CloudFileElement> &uploaded, const TransferErrorPtr &error)>;
    using ListHandler = std::function<void(const TransferErrorPtr &error)>;
    using FolderHandler =
        std::function<void(const std::shared_ptr<CloudFileElement> &folder, const TransferErrorPtr &error)>;

    // A request that started, or the reason it could not.
    struct Started
    {
        TransferRequestPtr request;
        TransferErrorPtr error;
    };

    // Writes the element's content into `filePath`, an empty file that already exists.
    virtual Started download(const std::shared_ptr<CloudFileElement> &element, const QString &filePath,
                             ProgressHandler progress, DownloadHandler done) = 0;
    // The upload row for a local file under `folder`: an UploadElement whose parent and account
    // are the folder's. The pipeline gives the row an id of its own.
    virtual std::shared_ptr<CloudFileElement>
    makeUploadElement(const std::shared_ptr<CloudFileElement> &folder, const QUrl &fileUrl) = 0;
    // Uploads the local file into the upload element's parent folder.
    virtual Started upload(const std::shared_ptr<CloudFileElement> &uploadElement, const QUrl &fileUrl,
                           ProgressHandler progress, UploadHandler done) = 0;
    // Lists every page of the folder and replaces its children with the result.
    virtual void listAllChildren(const std::shared_ptr<CloudFileElement> &folder, ListHandler done) = 0;
    // Creates a folder named `name` in `parent` and hands back its element (not yet in the tree).
    virtual void createFolder(const std::shared_ptr<CloudFileElement> &parent, const QString &name,
                              FolderHandler done) = 0;
};
