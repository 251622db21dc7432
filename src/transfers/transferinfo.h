#pragma once

#include "model/transferstate.h"
#include "transfererror.h"

#include <QDateTime>
#include <QUrl>

#include <memory>
#include <optional>

class CloudFileElement;
class UploadLedger;

// What a completion callback learns about the end of a transfer.
struct TransferInfo
{
    TransferState state = TransferState::none;
    std::optional<QUrl> destUrl;
    TransferErrorPtr error;
    std::optional<QDateTime> startDate;
    std::optional<QDateTime> completionDate;
    // Null when the element went away before its transfer ended.
    std::shared_ptr<CloudFileElement> cloudFileElement;
    // A failed download that the pipeline is about to try once more; its next outcome follows.
    bool retryFollows = false;
    // Uploads: what was read from the disk and which uploads completed, for the whole tree.
    std::shared_ptr<const UploadLedger> uploadLedger;
};
