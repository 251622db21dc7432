#pragma once

#include "model/queue.h"
#include "transferbackend.h"
#include "transferstatus.h"

#include <QSet>
#include <QString>
#include <QUrl>

#include <memory>
#include <unordered_map>

class CloudFileElement;
class TransferDelegate;
class TransferPipeline;
class UploadLedger;

// A reference to a pipeline that reads as null once the pipeline is gone: for elements that may
// outlive their service (a stored selection, a row the outline still holds).
class TransferPipelineRef
{
public:
    TransferPipelineRef() = default;
    explicit TransferPipelineRef(TransferPipeline *pipeline);
    TransferPipeline *get() const;

private:
    TransferPipeline *m_pipeline = nullptr;
    std::weak_ptr<const bool> m_alive;
};

// The bounded download and upload pipelines of one cloud service. At most
// numConcurrentTransfers requests run per direction; the rest wait in first-in, first-out
// queues and start one by one as running ones end. Folder downloads and uploads are expanded
// into one transfer per file, and each folder's record is rolled up from its children.
//
// A download is written to a hidden partial file next to its destination and renamed into place
// only when it completes, so a failed, stopped or cancelled download never leaves anything under
// the final name.
//
// Owned by the service, which also implements the backend and outlives the pipeline. Elements
// reach it through CloudFileElement::transferPipeline(). Main thread only.
class TransferPipeline
{
public:
    using CloudPtr = std::shared_ptr<CloudFileElement>;
    using Completion = TransferStatus::Completion;

    // A transfer waiting for a slot, with the episode it was queued in; an entry whose element
    // has moved on to another episode or state is skipped.
    struct Entry
    {
        CloudPtr element;
        qint64 episode = 0;
    };

    // `numConcurrentTransfers` is read once (the concurrentTransfers setting by default).
    explicit TransferPipeline(TransferBackend *backend, qint64 numConcurrentTransfers = -1);
    // Cancels the requests still running and removes their partial files.
    ~TransferPipeline();

    TransferPipeline(const TransferPipeline &) = delete;
    TransferPipeline &operator=(const TransferPipeline &) = delete;

    const qint64 numConcurrentTransfers;
    // Keys (element ids) of the running downloads; two elements with one id share an entry.
    QSet<QString> inProgressDownloads;
    Queue<Entry> downloadQueue;
    // Keys (the upload rows' ids, one per row) of the running uploads.
    QSet<QString> inProgressUploads;
    Queue<Entry> uploadQueue;
    TransferDelegate *transferDelegate = nullptr;

    // Admission of a file whose record was just queued: starts it or puts it at the tail.
    void startDownload(const CloudPtr &element);
    // Creates the folder's local directory, lists the folder and queues every child with
    // `completion`; an empty folder completes at once.
    void startFolderDownload(const CloudPtr &folder, Completion completion);
    // Frees the slot of `id` and starts the head of the queue.
    void downloadFinished(const QString &id);
    // Takes a download back, waiting or running; the record is reset.
    void removeFromQueue(const CloudPtr &element);
    void stopRunningTransfer(const CloudPtr &element);

    // Inserts an upload row for the file at the top of `folder` and admits it. The row gets an
    // id of its own. The completion's info carries the UploadLedger of the upload.
    void uploadFile(const CloudPtr &folder, const QUrl &url, Completion completion);
    // Creates the folder in the cloud and uploads the local folder's visible entries into it.
    // A placeholder row stands at the top of `folder` until the cloud folder exists. The
    // completion's info carries the UploadLedger of the whole tree.
    void uploadFolder(const CloudPtr &folder, const QUrl &url, Completion completion);
    void admitUpload(const CloudPtr &uploadElement);
    // Stops or dequeues the upload, ends its record as cancelled and removes its row.
    void cancelUpload(const CloudPtr &uploadElement);

    bool isRunning(const CloudFileElement *element) const;

private:
    friend class TransferPipelineRef;

    struct Running
    {
        TransferRequestPtr request;
        QString key;
        QString partialFile;
        qint64 episode = 0;
    };

    void beginDownload(const CloudPtr &element);
    void endDownload(const CloudPtr &element, const TransferErrorPtr &error);
    void startNextDownload();
    void beginUpload(const CloudPtr &element);
    void endUpload(const CloudPtr &element, const CloudPtr &uploaded, const TransferErrorPtr &error);
    void startNextUpload();
    void failBeforeStart(const CloudPtr &element, const TransferErrorPtr &error);
    void folderListed(const CloudPtr &folder, qint64 episode, const QString &path, bool made,
                      Completion completion, const TransferErrorPtr &error);
    void folderCreated(const CloudPtr &folder, const CloudPtr &placeholder, const QUrl &url,
                       const CloudPtr &created, const TransferErrorPtr &error);
    void uploadFile(const CloudPtr &folder, const QUrl &url, Completion completion,
                    std::shared_ptr<UploadLedger> ledger);
    void uploadFolder(const CloudPtr &folder, const QUrl &url, Completion completion,
                      std::shared_ptr<UploadLedger> ledger);
    void uploadFolderContents(const CloudPtr &folder, const QUrl &url);
    void refreshFiles();
    // Marks the active folders above `element` so that they do not report a clean completion.
    static void noteTakenBack(const CloudPtr &element);
    static TransferErrorPtr land(TransferStatus &status, const QString &partialFile);

    TransferBackend *const m_backend;
    std::unordered_map<const CloudFileElement *, Running> m_runningDownloads;
    std::unordered_map<const CloudFileElement *, Running> m_runningUploads;
    // Callbacks hold it weakly: a pipeline that is gone ignores late results.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
