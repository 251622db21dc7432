/*
 * Derives a SelectionDetail from the selected rows in one pass, and keeps the process's current
 * one in a function-local static. The flags set to true after the empty check are cleared by any
 * row that breaks them, and the "at least one" flags are set by any row that has them. Null and
 * placeholder rows are left out of selectedElements, and if any are present, allDownloadable,
 * allActiveTransfers, allWebViewable, allDuplicatable, allLocal and allCloud end up false.
 */
#include "selectiondetail.h"

#include "local/localfileelement.h"
#include "model/loadingelement.h"
#include "model/loadmoreelement.h"
#include "model/uninitializedrootelement.h"
#include "transfers/cloudfileelement.h"
#include "transfers/uploadelement.h"

#include <QSet>

#include <algorithm>

namespace {
// Null and the loading, load-more and uninitialized-root placeholders are not file elements.
bool isFileElement(const FileElement *element)
{
    return element && !dynamic_cast<const LoadingElement *>(element)
        && !dynamic_cast<const LoadMoreElement *>(element)
        && !dynamic_cast<const UninitializedRootElement *>(element);
}

SelectionDetail &currentDetail()
{
    static SelectionDetail detail;
    return detail;
}
} // namespace

SelectionDetail SelectionDetail::compute(const FileElementList &rowItems, bool hasSingleCloudAccount)
{
    SelectionDetail d;
    // An empty selection keeps the defaults: trashable, showsInfo, allDrive and allStarred stay
    // true and uploadable stays false.
    if (rowItems.isEmpty())
        return d;
    d.allDownloadable = d.allActiveTransfers = d.allWebViewable = d.allDuplicatable = d.allLocal =
        d.allCloud = true;

    // One pass over the rows (each element is read once, which is what costs for 100,000 rows).
    // Most selections hold file rows only: the list of elements is then the rows' list, shared.
    bool allCount = true;
    QSet<QUuid> accountIds;
    QUuid firstAccount;
    for (qsizetype i = 0; i < rowItems.size(); ++i) {
        const FileElementPtr &element = rowItems.at(i);
        // The local check comes first, so the common case skips the three placeholder casts.
        if (!dynamic_cast<const LocalFileElement *>(element.get()) && !isFileElement(element.get())) {
            // At the first skipped row, the rows before it are copied and later file rows are
            // appended one at a time. For example, rows [a, null, b] give [a, b].
            if (allCount) {
                allCount = false;
                d.selectedElements.reserve(rowItems.size());
                d.selectedElements.append(rowItems.first(i));
            }
            continue;
        }
        if (!allCount)
            d.selectedElements.append(element);
        // The set is touched only for the first element or one whose account differs from the
        // first, so a one-account selection inserts once.
        if (accountIds.isEmpty() || element->accountId != firstAccount) {
            if (accountIds.isEmpty())
                firstAccount = element->accountId;
            accountIds.insert(element->accountId);
        }
        // Most selections are local files: one cast settles them.
        if (const auto *local = dynamic_cast<const LocalFileElement *>(element.get())) {
            if (!local->isModifiable()) {
                d.containsImmutable = true;
                d.trashable = false;
            }
            if (!local->showsInfo())
                d.showsInfo = false;
            d.allCloud = d.allDownloadable = d.allWebViewable = d.allActiveTransfers = false;
            // A package counts as a non-folder, so it enables Open.
            if (!local->isFolder || local->isPackage())
                d.atLeastOneLocalNotFolder = true;
            d.allDrive = false;
            continue;
        }
        if (!element->isModifiable()) {
            d.containsImmutable = true;
            d.trashable = false;
        }
        if (!element->showsInfo())
            d.showsInfo = false;
        if (const auto *cloud = dynamic_cast<const CloudFileElement *>(element.get())) {
            if (!cloud->isDownloadable)
                d.allDownloadable = false;
            if (cloud->isDropboxElement()) {
                d.atLeastOneDropbox = true;
                d.allDrive = false;
            }
            const TransferState s = cloud->transferStatus.transferState();
            if (isActive(s)) {
                d.allDownloadable = false;
                d.atLeastOneActiveTransfer = true;
            } else {
                d.allActiveTransfers = false;
            }
            // Cancelled transfers do not count as completed here.
            if (s == TransferState::complete || s == TransferState::error)
                d.atLeastOneCompletedTransfer = true;
            if (cloud->isDriveElement()) {
                if (cloud->isTrashed())
                    d.trashable = false;
                if (!cloud->isStarred())
                    d.allStarred = false;
                const bool uploading = dynamic_cast<const UploadElement *>(cloud) && isActive(s);
                // Active uploads, special folders and My Drive each make the selection not
                // web-viewable.
                if (uploading || cloud->isSpecialFolder() || cloud->isMyDrive())
                    d.allWebViewable = false;
            } else {
                d.allWebViewable = false;
            }
        } else {
            d.allCloud = d.allDownloadable = d.allWebViewable = d.allActiveTransfers = false;
        }
        if (const auto *local = dynamic_cast<const LocalFileElement *>(element.get())) {
            if (!local->isFolder || local->isPackage())
                d.atLeastOneLocalNotFolder = true;
            d.allDrive = false;
        } else {
            d.allLocal = d.allDuplicatable = false;
        }
    }
    if (allCount) {
        // If no row was skipped, the caller's list is shared instead of copied.
        d.selectedElements = rowItems;
    } else {
        d.allActiveTransfers = d.allDownloadable = d.allDuplicatable = d.allLocal = d.allCloud =
            d.allWebViewable = false;
    }
    d.allSameAccount = accountIds.size() == 1;
    // Share, upload and rename need exactly one file element, and special folders can be neither
    // shared nor uploaded into.
    if (d.selectedElements.size() == 1) {
        const FileElementPtr &only = d.selectedElements.first();
        const auto *cloud = dynamic_cast<const CloudFileElement *>(only.get());
        if (cloud && !cloud->isSpecialFolder())
            d.shareable = d.uploadable = true;
        d.renameable = only->isModifiable();
    }
    // With no file element at all, for example only placeholder rows, upload is offered only when
    // there is a single cloud account.
    if (d.selectedElements.isEmpty())
        d.uploadable = hasSingleCloudAccount;
    // A selection made only of active transfers cannot be trashed.
    if (d.allActiveTransfers)
        d.trashable = false;
    return d;
}

const SelectionDetail &SelectionDetail::current()
{
    return currentDetail();
}

void SelectionDetail::setCurrent(const SelectionDetail &detail)
{
    currentDetail() = detail;
}
