/*
 * Implements the episodes of one transfer record. queue stores the destination, flags, element and
 * completion and moves to queued; began stamps the start; finish and cancel end the episode and
 * then call the completion; reset clears every field and takes a new id. setTransferState keeps
 * the parent folder's active-child count in step. queue, finish, cancel and reset also report to
 * TransferTracking.
 */
#include "transferstatus.h"

#include "cloudfileelement.h"
#include "transferstatusidcreator.h"
#include "transfertracking.h"

TransferStatus::TransferStatus(CloudFileElement *owner)
    : id(TransferStatusIdCreator::nextId())
    , m_owner(owner)
{
}

TransferStatus::~TransferStatus()
{
    // An element that goes away mid-transfer must not keep the busy image on for good.
    if (isActive()) {
        countInParent(false);
        // forget rather than update: the record is going away, and forget stays quiet during
        // shutdown.
        TransferTracking::forget(id);
    }
}

void TransferStatus::setTransferState(TransferState state)
{
    const bool wasActive = isActive();
    m_transferState = state;
    // A move between two active states, or between two inactive ones, leaves the parent's count
    // alone, so each increment is matched by exactly one decrement.
    if (wasActive != isActive())
        countInParent(isActive());
}

std::shared_ptr<FileElement> TransferStatus::owner() const
{
    // The completion may drop the last outside reference to the element that holds this record.
    return m_owner ? m_owner->weak_from_this().lock() : nullptr;
}

void TransferStatus::countInParent(bool active)
{
    if (active) {
        if (!m_owner)
            return;
        const auto parent = std::dynamic_pointer_cast<CloudFileElement>(m_owner->parent.lock());
        if (!parent)
            return;
        ++parent->m_activeChildren;
        // The folder that was counted is remembered, so the decrement reaches the same folder even
        // if the element has since been moved or has lost its parent.
        m_countedIn = parent;
    } else {
        // If nothing was counted (no owner or parent at activation), there is nothing to undo.
        if (const auto parent = m_countedIn.lock())
            --parent->m_activeChildren;
        m_countedIn.reset();
    }
}

void TransferStatus::queue(const std::optional<QUrl> &destination, bool partOfDirTransfer,
                           bool rootOfTransfer, const std::shared_ptr<CloudFileElement> &element,
                           Completion newCompletion)
{
    destURL = destination;
    isPartOfDirTransfer = partOfDirTransfer;
    isRootOfTransfer = rootOfTransfer;
    cloudFileElement = element;
    completion = std::move(newCompletion);
    // A new episode starts without any taken-back child of the previous one.
    m_childTakenBack = false;
    setTransferState(TransferState::queued);
    TransferTracking::update(*this);
}

void TransferStatus::began()
{
    startDate = QDateTime::currentDateTime();
    fractionCompleted = 0.0;
    clearWaiting();
    setTransferState(TransferState::began);
}

void TransferStatus::finish(const TransferErrorPtr &newError)
{
    // Holds the element, which owns this record, alive while the completion runs.
    const auto keepAlive = owner();
    error = newError;
    clearWaiting();
    // The state is set before tracking and the completion, so both already see the ended episode.
    setTransferState(newError ? TransferState::error : TransferState::complete);
    TransferTracking::update(*this);
    completionDate = QDateTime::currentDateTime();
    callCompletion(makeInfo(m_transferState, newError, completionDate));
    exportType.reset();
    // Counted only after the completion has run.
    if (newError)
        ++failCount;
}

void TransferStatus::cancel()
{
    const auto keepAlive = owner();
    clearWaiting();
    setTransferState(TransferState::cancelled);
    TransferTracking::update(*this);
    // No error is stored, and completionDate stays unset for a cancellation.
    callCompletion(makeInfo(TransferState::cancelled, nullptr, QDateTime::currentDateTime()));
}

void TransferStatus::reset()
{
    setTransferState(TransferState::none);
    size = 0;
    totalBytesTransferred.reset();
    startDate.reset();
    completionDate.reset();
    error.reset();
    destURL.reset();
    fractionCompleted.reset();
    clearWaiting();
    completion = nullptr;
    isPartOfDirTransfer = false;
    isRootOfTransfer = false;
    cloudFileElement.reset();
    uploadLedger.reset();
    failCount = 0;
    m_destinationIsExact = false;
    m_childTakenBack = false;
    TransferTracking::update(*this);
    id = TransferStatusIdCreator::nextId();
    transferType = TransferType::download;
}

TransferInfo TransferStatus::makeInfo(TransferState state, const TransferErrorPtr &infoError,
                                      const std::optional<QDateTime> &infoCompletionDate) const
{
    // State and error come in as arguments because cancel reports cancelled without storing them;
    // the element may already be gone, giving null.
    return TransferInfo {
        state,          destURL,     infoError, startDate, infoCompletionDate, cloudFileElement.lock(),
        m_retryFollows, uploadLedger};
}

void TransferStatus::callCompletion(const TransferInfo &info)
{
    // A copy: the completion may reset this status, which drops the stored callback.
    if (const Completion call = completion)
        call(info);
}

size_t qHash(const TransferStatus &status, size_t seed)
{
    // Hashes the id alone, matching operator==.
    return qHash(status.id, seed);
}
