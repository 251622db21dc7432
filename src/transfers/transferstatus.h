#pragma once

#include "model/transferstate.h"
#include "transferinfo.h"
#include "transferrequest.h"

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class CloudFileElement;
class FileElement;
class UploadLedger;

// The transfer record of one cloud element, alive as long as the element. One record runs
// through many episodes; every reset starts a new episode with a new id.
//
// Every change into or out of the active states goes through TransferTracking::update, and
// keeps the owner's parent folder informed of how many of its children are active, which is
// what makes rolling a folder's status up from its children cheap. Main thread only.
class TransferStatus
{
public:
    using Completion = std::function<void(const TransferInfo &)>;

    // `owner` is the element that holds this record as a member, or null for a free record.
    explicit TransferStatus(CloudFileElement *owner = nullptr);
    ~TransferStatus();

    TransferStatus(const TransferStatus &) = delete;
    TransferStatus &operator=(const TransferStatus &) = delete;

    qint64 id = 0;
    quint64 size = 0;
    TransferType transferType = TransferType::download;
    std::optional<qint64> totalBytesTransferred;
    std::optional<QDateTime> startDate;
    std::optional<QDateTime> completionDate;
    TransferErrorPtr error;
    std::optional<QUrl> destURL;
    std::optional<double> fractionCompleted;
    Completion completion;
    bool isPartOfDirTransfer = false;
    bool isRootOfTransfer = false;
    qint64 failCount = 0;
    std::weak_ptr<CloudFileElement> cloudFileElement;
    // Export format chosen for a document that has to be converted, as the MIME type of its
    // ExportType (typetables.h); empty means the default format of the document's type.
    std::optional<QString> exportType;
    // The running requests, owned by the pipeline that started them.
    std::weak_ptr<TransferRequest> downloadRequest;
    std::weak_ptr<TransferRequest> uploadRequest;
    // While the running request waits before trying again: when the wait ends, and why. Cleared
    // by the next progress and when the episode ends.
    std::optional<QDateTime> waitingUntil;
    QString waitingReason;
    void clearWaiting()
    {
        waitingUntil.reset();
        waitingReason.clear();
    }
    // Upload episodes: what the uploads of this tree read from the disk (UploadLedger).
    std::shared_ptr<UploadLedger> uploadLedger;

    TransferState transferState() const { return m_transferState; }
    // Sets the state without telling TransferTracking; callers moving into or out of the active
    // states call TransferTracking::update themselves.
    void setTransferState(TransferState state);
    bool isActive() const { return ::isActive(m_transferState); }

    void queue(const std::optional<QUrl> &destURL, bool isPartOfDirTransfer, bool isRootOfTransfer,
               const std::shared_ptr<CloudFileElement> &element, Completion completion);
    void began();
    void finish(const TransferErrorPtr &error);
    void cancel();
    void reset();

    // True when destURL was named by the caller and must be used as it stands; false when it
    // was chosen as a free name and may be renamed if that name is taken when the file lands.
    bool destinationIsExact() const { return m_destinationIsExact; }
    void setDestinationIsExact(bool exact) { m_destinationIsExact = exact; }

    // A child transfer of this folder was stopped or cancelled during this episode, so the
    // folder must not report a clean completion.
    bool childTakenBack() const { return m_childTakenBack; }
    void noteChildTakenBack() { m_childTakenBack = true; }

    // Set by the pipeline around the finish of a failed attempt that it is about to retry.
    void setRetryFollows(bool retry) { m_retryFollows = retry; }

    bool operator==(const TransferStatus &other) const { return id == other.id; }

private:
    TransferInfo makeInfo(TransferState state, const TransferErrorPtr &error,
                          const std::optional<QDateTime> &completionDate) const;
    void callCompletion(const TransferInfo &info);
    void countInParent(bool active);
    std::shared_ptr<FileElement> owner() const;

    CloudFileElement *const m_owner;
    TransferState m_transferState = TransferState::none;
    bool m_destinationIsExact = false;
    bool m_childTakenBack = false;
    bool m_retryFollows = false;
    std::weak_ptr<CloudFileElement> m_countedIn;
};

size_t qHash(const TransferStatus &status, size_t seed = 0);
