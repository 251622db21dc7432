#include "cloudrows.h"

#include "outlinemodel.h"
#include "platform/filemanager.h"
#include "promptpopover.h"
#include "rowstatus.h"
#include "settings/defaults.h"
#include "transfers/cloudfileelement.h"
#include "transfers/downloadpaths.h"
#include "transfers/uploadelement.h"
#include "viewcontroller.h"

#include <QDesktopServices>
#include <QMenu>

namespace {
std::shared_ptr<CloudFileElement> cloudElement(const FileElementPtr &element)
{
    return std::dynamic_pointer_cast<CloudFileElement>(element);
}

bool isUploadRow(const FileElement *element)
{
    return dynamic_cast<const UploadElement *>(element) != nullptr;
}

// Pops the menu up under the button, its right edge lined up with the button's.
void popUpUnder(QWidget *view, const QRect &button, const MenuItems &items)
{
    auto *menu = new QMenu(view);
    menu->setObjectName(QStringLiteral("transferMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    renderMenu(menu, items);
    const QPoint at(button.right() + 1 - menu->sizeHint().width(), button.bottom() + 1 + 2);
    menu->popup(view->mapToGlobal(at));
}
} // namespace

bool CloudRows::isInDownloads(const std::optional<QUrl> &destination)
{
    const std::optional<QUrl> downloads = DownloadPaths::downloadsDirectory();
    if (!destination || !downloads)
        return false;
    return destination->toString().toLower().startsWith(downloads->toString().toLower());
}

MenuItems CloudRows::transferMenuItems(const std::shared_ptr<CloudFileElement> &element)
{
    MenuItems items;
    const std::optional<QUrl> destination = element->transferStatus.destURL;
    if (isInDownloads(destination))
        items << MenuItem::make(QStringLiteral("Open"),
                                [destination](const QVariant &) { QDesktopServices::openUrl(*destination); });
    items << MenuItem::make(QStringLiteral("Show in File Manager"), [destination](const QVariant &) {
        if (destination)
            revealInFileManager({*destination});
    });
    items << MenuItem::makeSeparator();
    items << MenuItem::make(QStringLiteral("Clear"), [element](const QVariant &) { clear(element); });
    return items;
}

void CloudRows::clear(const std::shared_ptr<CloudFileElement> &element)
{
    if (isUploadRow(element.get())) {
        if (const FileElementPtr parent = element->parent.lock()) {
            parent->removeChild(element);
            element->notifyTransferRowRemoved();
            parent->notifyChanged();
        }
    } else if (element->isFolder) {
        element->clearTransfer();
    } else {
        element->transferStatus.reset();
        element->refreshRow();
    }
}

void CloudRows::statusButtonClicked(ViewController &vc, const std::shared_ptr<CloudFileElement> &element,
                                    const QRect &button)
{
    QWidget *view = vc.outline()->viewport();
    switch (element->transferStatus.transferState()) {
    case TransferState::queued:
    case TransferState::began:
    case TransferState::inProgress:
        if (element->isFolder) {
            element->cancelTransfer();
            element->stopTransfer();
        } else if (isUploadRow(element.get())) {
            element->cancelTransfer();
        } else {
            element->stopTransfer();
        }
        break;
    case TransferState::complete:
        popUpUnder(view, button, transferMenuItems(element));
        break;
    case TransferState::error: {
        if (!element->transferStatus.error)
            break;
        // The error's description with a single "Dismiss", which clears the transfer.
        const std::weak_ptr<CloudFileElement> weak = element;
        vc.promptPopover().show(element->transferStatus.error->localizedDescription(),
                                QStringLiteral("Dismiss"), view, button, Qt::BottomEdge, [weak] {
                                    if (const auto failed = weak.lock())
                                        clear(failed);
                                });
        break;
    }
    case TransferState::none:
    case TransferState::cancelled:
        element->download();
        break;
    }
    element->refreshRow();
}

void installCloudRows()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;

    OutlineModel::addRowKindResolver([](const FileElement *element) {
        const auto *cloud = dynamic_cast<const CloudFileElement *>(element);
        if (!cloud)
            return QString();
        if (isUploadRow(element))
            return QStringLiteral("UploadTableCellView");
        if (cloud->isDriveElement())
            return QStringLiteral("DriveFileTableCellView");
        if (cloud->isDropboxElement())
            return QStringLiteral("DropboxFileTableCellView");
        return QStringLiteral("FileTableCellView");
    });

    RowStatus::addProvider([](const FileElement &element, bool hovered) -> std::optional<RowStatus> {
        const auto *cloud = dynamic_cast<const CloudFileElement *>(&element);
        if (!cloud)
            return std::nullopt;
        RowStatus status;
        status.showStatusButton = true;
        switch (cloud->transferStatus.transferState()) {
        case TransferState::queued:
            status.statusImage = QStringLiteral("xTemplate");
            status.statusToolTip = QStringLiteral("Remove from queue");
            break;
        case TransferState::began:
        case TransferState::inProgress:
            status.showProgress = true;
            status.fraction = cloud->transferStatus.fractionCompleted;
            status.statusImage = QStringLiteral("xTemplate");
            status.statusToolTip = QStringLiteral("Cancel");
            break;
        case TransferState::complete:
            status.statusImage = QStringLiteral("downCaretTemplate");
            break;
        case TransferState::error:
            status.statusImage = QStringLiteral("bangTemplate");
            status.statusToolTip = QStringLiteral("Error");
            break;
        case TransferState::none:
        case TransferState::cancelled:
            status.showStatusButton = hovered && cloud->isDownloadable;
            status.statusImage = QStringLiteral("touchBarDownloadTemplate");
            break;
        }
        status.showUploadButton = hovered && cloud->isFolder && cloud->isContainer();
        status.dimName = isUploadRow(&element);
        return status;
    });

    ViewController::addStatusButtonHandler(
        [](ViewController &vc, const FileElementPtr &element, const QRect &button) {
            const auto cloud = cloudElement(element);
            if (!cloud)
                return false;
            CloudRows::statusButtonClicked(vc, cloud, button);
            return true;
        });

    ViewController::addAltClickHandler([](ViewController &, const FileElementPtr &element) {
        const auto cloud = cloudElement(element);
        if (!cloud)
            return false;
        if (Defaults::optionClickDownloadOpen().isOn(false))
            cloud->downloadAndOpen();
        else
            cloud->download();
        return true;
    });

    ViewController::addRowMenuExtender([](ViewController &vc, const FileElementPtr &element, MenuItems &info,
                                          MenuItems &folder, MenuItems &transfer) {
        const auto cloud = cloudElement(element);
        if (!cloud)
            return;
        if (isUploadRow(cloud.get())) {
            info = {MenuItem::make(QStringLiteral("Cancel"),
                                   [cloud](const QVariant &) { cloud->cancelTransfer(); })};
            folder.clear();
            return;
        }
        if (cloud->isDownloadable) {
            if (cloud->transferStatus.isActive()) {
                info << MenuItem::make(QStringLiteral("Cancel Download"),
                                       [cloud](const QVariant &) { cloud->stopTransfer(); });
            } else {
                info << MenuItem::make(QStringLiteral("Download"),
                                       [cloud](const QVariant &) { cloud->download(); });
                info << MenuItem::make(QStringLiteral("Download and Open"),
                                       [cloud](const QVariant &) { cloud->downloadAndOpen(); });
            }
        }
        if (cloud->isFolder) {
            folder << MenuItem::make(QStringLiteral("Upload to ") + cloud->name + QStringLiteral("..."),
                                     [cloud](const QVariant &) { cloud->chooseFilesToUpload(nullptr); });
            const QModelIndex row = vc.model()->indexForElement(cloud.get());
            if (row.isValid() && vc.outline()->isExpanded(row))
                folder << MenuItem::make(QStringLiteral("Refresh ") + cloud->name,
                                         [cloud](const QVariant &) { cloud->refreshChildren(false); });
        }
        if (cloud->transferStatus.transferState() == TransferState::complete) {
            const std::optional<QUrl> destination = cloud->transferStatus.destURL;
            transfer << MenuItem::makeSeparator();
            if (CloudRows::isInDownloads(destination))
                transfer << MenuItem::make(QStringLiteral("Open Download"), [destination](const QVariant &) {
                    QDesktopServices::openUrl(*destination);
                });
            transfer << MenuItem::make(QStringLiteral("Show in File Manager"),
                                       [destination](const QVariant &) {
                                           if (destination)
                                               revealInFileManager({*destination});
                                       });
            transfer << MenuItem::make(QStringLiteral("Clear Download"),
                                       [cloud](const QVariant &) { CloudRows::clear(cloud); });
        }
    });
}
