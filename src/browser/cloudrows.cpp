/*
 * Teaches the browser's generic outline how to handle cloud rows by registering callbacks, once,
 * with the outline model, the row status drawing and the view controller. Those callbacks pick out
 * CloudFileElement rows by their dynamic type and hand everything else back, then turn
 * status-button clicks, Alt+clicks and menu requests into transfers, share links, exports and new
 * Drive items. Most deferred actions capture the element weakly and the view controller through a
 * QPointer, so a click or service answer that arrives after either is gone does nothing. Two
 * pieces of state are shared: a static table of running name-flash animations keyed by row tag,
 * which flashName fills and nameOpacity reads while drawing, and a message popover that is created
 * on first use as a child of each view controller.
 */
#include "cloudrows.h"

#include "messagepopover.h"
#include "model/dialogs.h"
#include "outlinemodel.h"
#include "platform/filemanager.h"
#include "promptpopover.h"
#include "rowstatus.h"
#include "settings/defaults.h"
#include "transfers/cloudfileelement.h"
#include "transfers/downloadpaths.h"
#include "transfers/uploadelement.h"
#include "viewcontroller.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QEasingCurve>
#include <QGuiApplication>
#include <QHash>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QVariantAnimation>

namespace {
// Yields a null pointer for a row that is not a CloudFileElement, which is how each handler below
// declines rows it does not own.
std::shared_ptr<CloudFileElement> cloudElement(const FileElementPtr &element)
{
    return std::dynamic_pointer_cast<CloudFileElement>(element);
}

// Upload rows are told apart only by their dynamic type; a null element gives false.
bool isUploadRow(const FileElement *element)
{
    return dynamic_cast<const UploadElement *>(element) != nullptr;
}

// Pops the menu up under the button, its right edge lined up with the button's.
void popUpUnder(QWidget *view, const QRect &button, const MenuItems &items)
{
    // The menu is parented to the view and deleted when it closes, so each pop-up leaves nothing
    // behind.
    auto *menu = new QMenu(view);
    menu->setObjectName(QStringLiteral("transferMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    renderMenu(menu, items);
    // QRect::right() is the last pixel inside the button, hence the +1: a button spanning x
    // 170..200 with a 150-wide menu gives x = 201 - 150 = 51, so the menu ends at 200. The extra 2
    // leaves a small gap below the button.
    const QPoint at(button.right() + 1 - menu->sizeHint().width(), button.bottom() + 1 + 2);
    // popup() takes global coordinates, while `button` is in the view's coordinates.
    menu->popup(view->mapToGlobal(at));
}

// The popovers of the outline's rows that the view controller does not keep itself.
class RowPopovers : public QObject
{
public:
    // The object name is the key messagePopover uses to find this object again among the view
    // controller's children.
    explicit RowPopovers(QObject *parent)
        : QObject(parent)
    {
        setObjectName(QStringLiteral("rowPopovers"));
    }
    // One popover shared by every row of a view controller; it lives and dies with that controller
    // because its owner is the controller's child.
    MessagePopover message;
};

MessagePopover &messagePopover(ViewController &vc)
{
    // Only direct children are searched, and the static_cast relies on this name being set only by
    // RowPopovers; the object is made on the first call, so later calls reuse it.
    auto *popovers = static_cast<RowPopovers *>(
        vc.findChild<QObject *>(QStringLiteral("rowPopovers"), Qt::FindDirectChildrenOnly));
    if (!popovers)
        popovers = new RowPopovers(&vc);
    return popovers->message;
}

// Where the row's name is drawn, in the viewport: right of the icon, left of the buttons.
QRect nameRect(ViewController &vc, const FileElement &element)
{
    // A row the model cannot find gives a null rect, which copyShareLink checks before showing its
    // popover.
    const QModelIndex index = vc.model()->indexForElement(&element);
    if (!index.isValid())
        return {};
    const QRect row = vc.outline()->visualRect(index);
    // The full viewport width is passed because the star button's place is measured from the
    // viewport's edges rather than from the row's cell.
    const QRect full(vc.outline()->viewport()->rect().left(), row.top(), vc.outline()->viewport()->width(),
                     row.height());
    const int left = row.left() + 2 + 16 + 6;
    // For a row starting at x 40 and a star button at x 300: left = 64 and width = 300 - 4 - 64 =
    // 232. The width never drops below 1, so a squeezed row still yields a non-null rect.
    return QRect(left, row.top(), std::max(1, RowStatus::starButtonRect(full).left() - 4 - left),
                 row.height());
}

// Running name flashes by row tag.
QHash<qint64, QPointer<QVariantAnimation>> &flashes()
{
    // Entries are QPointers: an animation deletes itself when it stops, and the entry then reads
    // as null, which nameOpacity treats as no flash.
    static QHash<qint64, QPointer<QVariantAnimation>> running;
    return running;
}

// Decodes the link type that a "Get Link" submenu item carries as an int; a value that is not a
// number or lies outside get..sharedCommenter falls back to get.
LinkType linkTypeOf(const QVariant &represented)
{
    bool ok = false;
    const int value = represented.toInt(&ok);
    if (!ok || value < int(LinkType::get) || value > int(LinkType::sharedCommenter))
        return LinkType::get;
    return LinkType(value);
}
} // namespace

bool CloudRows::isInDownloads(const std::optional<QUrl> &destination)
{
    const std::optional<QUrl> downloads = DownloadPaths::downloadsDirectory();
    if (!destination || !downloads)
        return false;
    // A case-insensitive prefix test on the URLs' string forms; with either URL missing the answer
    // is false.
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
        // "Show in File Manager" is offered even without a destination, so the check is made when
        // it is chosen.
        if (destination)
            revealInFileManager({*destination});
    });
    items << MenuItem::makeSeparator();
    // The item holds the element by shared_ptr, so the element stays alive as long as the menu's
    // items do.
    items << MenuItem::make(QStringLiteral("Clear"), [element](const QVariant &) { clear(element); });
    return items;
}

void CloudRows::clear(const std::shared_ptr<CloudFileElement> &element)
{
    // An upload row is removed from its parent only while that parent still exists; otherwise
    // nothing happens. The row is detached before either notification, so listeners already see
    // the tree without it.
    if (isUploadRow(element.get())) {
        if (const FileElementPtr parent = element->parent.lock()) {
            parent->removeChild(element);
            element->notifyTransferRowRemoved();
            parent->notifyChanged();
        }
    } else if (element->isFolder) {
        element->clearTransfer();
    } else {
        // A downloaded file keeps its row: only its record is reset, and the redraw switches the
        // status button back to the download image.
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
        // Queued and running transfers all end here: a folder is both cancelled and stopped, an
        // upload is cancelled and a download is stopped.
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
        // With no error object there is nothing to describe, so no popover appears, although the
        // row is still redrawn below.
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
        // None and cancelled share the action: the status button restarts the download.
        element->download();
        break;
    }
    // Every branch ends with a redraw, so the button image follows the new transfer state at once.
    element->refreshRow();
}

void installCloudRows()
{
    // Later calls return at once, so each callback is registered only once however often this
    // runs.
    static bool installed = false;
    if (installed)
        return;
    installed = true;

    // An empty string means the row is not a cloud row. The upload test comes first, so an upload
    // row gets its own cell kind whatever service it belongs to.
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
        // The button is shown for every state except none and cancelled, where it appears only
        // while the row is hovered and the element can be downloaded.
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
            if (const auto &until = cloud->transferStatus.waitingUntil) {
                // Rounded up, so the count never shows 0 while the wait lasts.
                const qint64 ms = QDateTime::currentDateTime().msecsTo(*until);
                if (ms > 0) {
                    // The remaining wait is rounded up to whole seconds: 1500 ms shows "2 s", 1 ms
                    // shows "1 s" and 2000 ms shows "2 s". Once the time has passed, no text is
                    // shown and the tooltip stays "Cancel".
                    status.statusText = QStringLiteral("Waiting to retry in %1 s").arg((ms + 999) / 1000);
                    status.statusToolTip = status.statusText;
                    if (!cloud->transferStatus.waitingReason.isEmpty())
                        status.statusToolTip += QStringLiteral(": ") + cloud->transferStatus.waitingReason;
                    // The tooltip still ends with "Cancel" because during the wait the button
                    // still cancels the transfer.
                    status.statusToolTip += QStringLiteral("\nCancel");
                }
            }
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
        // The upload button is offered only on hover, and only for a folder that can hold
        // children.
        status.showUploadButton = hovered && cloud->isFolder && cloud->isContainer();
        status.dimName = isUploadRow(&element);
        status.showStarButton = cloud->isDriveElement() && cloud->isStarred();
        // This is how a running flash reaches drawing: the row's name is dimmed to the animation's
        // current value.
        status.nameOpacity = CloudRows::nameOpacity(element);
        return status;
    });

    ViewController::addStatusButtonHandler(
        [](ViewController &vc, const FileElementPtr &element, const QRect &button) {
            const auto cloud = cloudElement(element);
            if (!cloud)
                return false;
            CloudRows::statusButtonClicked(vc, cloud, button);
            // Returning true claims the click for a cloud row; false leaves a non-cloud row to
            // other handlers.
            return true;
        });

    ViewController::addAltClickHandler([](ViewController &, const FileElementPtr &element) {
        const auto cloud = cloudElement(element);
        if (!cloud)
            return false;
        // The setting chooses between download-and-open and a plain download for Alt+click.
        if (Defaults::optionClickDownloadOpen().isOn(false))
            cloud->downloadAndOpen();
        else
            cloud->download();
        return true;
    });

    RowStatus::setStarHandler([](FileElement &element, QWidget *viewport, const QRect &button) {
        // shared_from_this requires the element to be owned by a shared_ptr; a non-cloud element
        // is ignored.
        if (const auto cloud = cloudElement(element.shared_from_this()))
            CloudRows::starButtonClicked(cloud, viewport, button);
    });

    ViewController::addRowMenuExtender([](ViewController &vc, const FileElementPtr &element, MenuItems &info,
                                          MenuItems &folder, MenuItems &transfer, MenuItems &trash) {
        const auto cloud = cloudElement(element);
        if (!cloud)
            return;
        // An upload row gets a single "Cancel" in place of its info items and an empty folder
        // section, and returns before any other items are added.
        if (isUploadRow(cloud.get())) {
            info = {MenuItem::make(QStringLiteral("Cancel"),
                                   [cloud](const QVariant &) { cloud->cancelTransfer(); })};
            folder.clear();
            return;
        }
        if (cloud->isDownloadable) {
            // An active transfer offers only a stop; an idle one offers the two ways to start.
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
            // "Refresh" is offered only while the folder's row is expanded.
            if (row.isValid() && vc.outline()->isExpanded(row))
                folder << MenuItem::make(QStringLiteral("Refresh ") + cloud->name,
                                         [cloud](const QVariant &) { cloud->refreshChildren(false); });
        }
        // A completed download adds its own section, opened by a separator, with the same actions
        // as the status button's menu.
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
        // Service-specific items come last, so they can rearrange or clear what was built above.
        if (cloud->isDriveElement())
            CloudRows::addDriveMenuItems(vc, cloud, info, folder, trash);
        else if (cloud->isDropboxElement())
            CloudRows::addDropboxMenuItems(vc, cloud, info);
    });
}

void CloudRows::addDriveMenuItems(ViewController &vc, const std::shared_ptr<CloudFileElement> &element,
                                  MenuItems &info, MenuItems &folder, MenuItems &trash)
{
    // A special folder offers no info, folder or trash items at all, and returns before anything
    // is added.
    if (element->isSpecialFolder()) {
        info.clear();
        folder.clear();
        trash.clear();
        return;
    }
    const std::weak_ptr<CloudFileElement> weak = element;
    MenuItems first;
    for (const ExportType type : exportChoices(element->serviceMimeType()))
        first << MenuItem::make(menuTitle(type), [weak, title = menuTitle(type)](const QVariant &) {
            if (const auto shown = weak.lock())
                exportAs(shown, title);
        });
    if (const std::optional<QString> link = element->webLink(); link && !link->isEmpty())
        first << MenuItem::make(QStringLiteral("View on Web"), [weak](const QVariant &) {
            if (const auto shown = weak.lock())
                shown->openOnWeb();
        });
    // No star toggle is offered for My Drive itself; the title shows the star state as it was when
    // the menu was built.
    if (!element->isMyDrive())
        first << MenuItem::make(element->isStarred() ? QStringLiteral("Remove from Starred")
                                                     : QStringLiteral("Add to Starred"),
                                [weak](const QVariant &) {
                                    if (const auto shown = weak.lock())
                                        shown->toggleStar();
                                });
    // Prepending these puts the export, web and star items ahead of the common items.
    info = first + info;

    QPointer<ViewController> self(&vc);
    if (element->canShareLink()) {
        MenuItem getLink;
        getLink.title = QStringLiteral("Get Link");
        // One action serves all four submenu items; the link type reaches it as the chosen item's
        // value and linkTypeOf decodes it.
        const auto copy = [self, weak](const QVariant &represented) {
            const auto shown = weak.lock();
            if (self && shown)
                copyShareLink(*self, shown, linkTypeOf(represented));
        };
        const std::pair<QString, LinkType> kinds[] = {
            {QStringLiteral("With Current Permissions"), LinkType::get},
            {QStringLiteral("For Shared Viewing"), LinkType::sharedViewer},
            {QStringLiteral("For Shared Editing"), LinkType::sharedEditor},
            {QStringLiteral("For Shared Commenting"), LinkType::sharedCommenter},
        };
        for (const auto &[title, type] : kinds)
            getLink.submenu << MenuItem::make(title, copy, QVariant(int(type)));
        info << getLink;
    }

    if (element->isFolder) {
        // A separator goes in only when the section already has items and does not already end
        // with one.
        if (!folder.isEmpty() && !folder.last().separator)
            folder << MenuItem::makeSeparator();
        // The helper captures by reference, which is sound because it runs only in the three calls
        // just below.
        const auto add = [&](const QString &what, MimeType type) {
            folder << MenuItem::make(
                QStringLiteral("New ") + what + QStringLiteral(" in ") + element->name
                    + QStringLiteral("\u2026"),
                [self, weak](const QVariant &represented) {
                    const auto target = weak.lock();
                    if (self && target)
                        promptNewDriveItem(*self, target, MimeType(represented.toInt()));
                },
                QVariant(int(type)));
        };
        add(QStringLiteral("Document"), MimeType::gDocument);
        add(QStringLiteral("Spreadsheet"), MimeType::gSpreadsheet);
        add(QStringLiteral("Presentation"), MimeType::gPresentation);
    }

    // An item already in the Drive trash cannot be trashed again.
    if (element->isTrashed())
        trash.clear();
}

void CloudRows::addDropboxMenuItems(ViewController &vc, const std::shared_ptr<CloudFileElement> &element,
                                    MenuItems &info)
{
    const std::weak_ptr<CloudFileElement> weak = element;
    if (element->canShareLink()) {
        const QPointer<ViewController> self(&vc);
        info << MenuItem::make(QStringLiteral("Copy Shareable Link"), [self, weak](const QVariant &) {
            const auto shown = weak.lock();
            if (self && shown)
                copyShareLink(*self, shown, LinkType::get);
        });
    }
    // The item is hidden only once the user has declined the notice; unset or accepted both show
    // it.
    if (Defaults::dropboxViewOnWebOk().enabled() != std::optional<bool>(false))
        info.prepend(MenuItem::make(QStringLiteral("View on Web"), [weak](const QVariant &) {
            if (const auto shown = weak.lock())
                viewDropboxOnWeb(shown);
        }));
}

void CloudRows::viewDropboxOnWeb(const std::shared_ptr<CloudFileElement> &element)
{
    // A tri-state setting: unset asks the user, true opens the element, and false does nothing at
    // all.
    OptionalBoolDefault &accepted = Defaults::dropboxViewOnWebOk();
    if (accepted.enabled()) {
        if (*accepted.enabled())
            element->openOnWeb();
        return;
    }
    Dialogs *dialogs = Dialogs::instance();
    // Without a dialog service the user cannot be asked, so nothing opens.
    if (!dialogs)
        return;
    const std::weak_ptr<CloudFileElement> weak = element;
    dialogs->twoButtonDialog(
        QStringLiteral("Viewing Dropbox Files in the Browser"),
        QStringLiteral("For all Dropbox files and folders that do not already have a shareable "
                       "link, one is generated for viewing then immediately removed."),
        QStringLiteral("OK"), QStringLiteral("Not OK, disable this functionality"), [weak](int response) {
            const bool ok = response == AlertResponse::first;
            // The answer is stored whichever button is pressed, so the notice is asked only once;
            // only the first button also opens the element.
            Defaults::dropboxViewOnWebOk().setEnabled(ok);
            if (const auto shown = weak.lock(); ok && shown)
                shown->openOnWeb();
        });
}

void CloudRows::exportAs(const std::shared_ptr<CloudFileElement> &element, const QString &menuTitle)
{
    const auto found = exportTypesByTitle().constFind(menuTitle);
    // The title must be a key of the export table, and the element must be a Drive element;
    // otherwise nothing happens.
    if (found == exportTypesByTitle().cend() || !element || !element->isDriveElement())
        return;
    // A running download ends first: its end must not take the chosen format with it.
    if (element->transferStatus.isActive())
        element->stopTransfer();
    // The format is set before queueing, so the transfer about to start uses it.
    element->transferStatus.exportType = mimeType(*found);
    // When queueing refuses, no download is started.
    if (!element->queueTransfer(false, element->isFolder, std::nullopt, std::nullopt, nullptr))
        return;
    if (element->isFolder)
        element->startFolderDownload(nullptr);
    else
        element->startDownload();
}

void CloudRows::copyShareLink(ViewController &vc, const std::shared_ptr<CloudFileElement> &element,
                              LinkType type)
{
    const QPointer<ViewController> self(&vc);
    const std::weak_ptr<CloudFileElement> weak = element;
    element->shareLink(
        type, [self, weak](const std::optional<QString> &link, const std::optional<QString> &error) {
            const auto shown = weak.lock();
            // The name flashes whether the service returned a link or an error, as long as both
            // the view and the row still exist.
            if (self && shown)
                flashName(*self, *shown);
            if (error) {
                if (!self || !shown)
                    return;
                MessagePopover &popover = messagePopover(*self);
                popover.messagePopoverView->message =
                    QStringLiteral("Unable to obtain shareable link\n\n") + *error;
                // The message is assigned before the popover view is prepared, so the text it
                // shows is the new one.
                popover.messagePopoverView->viewWillAppear();
                const QRect name = nameRect(*self, *shown);
                // A row that has no rect gets no popover, so the error goes unshown.
                if (!name.isNull())
                    popover.popover->showRelativeTo(name, self->outline()->viewport(), Qt::BottomEdge);
                return;
            }
            if (!link)
                return;
            const QUrl url(*link, QUrl::StrictMode);
            // Only a strictly parsed URL with a scheme reaches the clipboard; anything else is
            // silently dropped.
            if (!url.isValid() || url.scheme().isEmpty())
                return;
            auto *data = new QMimeData;
            data->setText(*link);
            data->setUrls({url});
            // The clipboard receives both plain text and a URL, so the link pastes either way.
            QGuiApplication::clipboard()->setMimeData(data);
        });
}

void CloudRows::promptNewDriveItem(ViewController &vc, const std::shared_ptr<CloudFileElement> &folder,
                                   MimeType type)
{
    // Without a dialog service or a folder nothing is asked. The default name is "Untitled " plus
    // the type's word, such as "Untitled Document".
    if (!Dialogs::instance() || !folder)
        return;
    const QString word = typeWord(type);
    const QString serviceType = mimeType(type);
    const QPointer<ViewController> self(&vc);
    const std::weak_ptr<CloudFileElement> weak = folder;
    Dialogs::instance()->twoButtonInputDialog(
        QStringLiteral("New ") + word, std::nullopt, QStringLiteral("Untitled ") + word, QStringLiteral("OK"),
        false, [self, weak, serviceType](const std::optional<QString> &name) {
            const auto target = weak.lock();
            // Cancel yields no name, and a folder that is gone by then is ignored.
            if (!name || !target)
                return;
            target->createDriveFile(serviceType, *name, [self, weak](const FileElementPtr &created) {
                const auto target = weak.lock();
                // Both the created item and the folder are checked again because creation finishes
                // later, after the service answers.
                if (!created || !target)
                    return;
                // A new Google document is edited in the browser.
                created->open();
                // Inserted at position 0, so the new item becomes the folder's first row.
                target->insertChild(created, 0);
                if (!self)
                    return;
                self->refreshFiles([self, weak] {
                    const auto shown = weak.lock();
                    // The folder is expanded only after the file list has been refreshed, and only
                    // when it is still collapsed.
                    if (self && shown && !shown->isExpanded())
                        self->expandElement(shown);
                });
            });
        });
}

void CloudRows::starButtonClicked(const std::shared_ptr<CloudFileElement> &element, QWidget *viewport,
                                  const QRect &button)
{
    const std::weak_ptr<CloudFileElement> weak = element;
    // Only removal is offered, because the star button is shown only on starred Drive rows.
    popUpUnder(viewport, button,
               {MenuItem::make(QStringLiteral("Remove from Starred"), [weak](const QVariant &) {
                   if (const auto starred = weak.lock())
                       starred->toggleStar();
               })});
}

double CloudRows::nameOpacity(const FileElement &element)
{
    const auto it = flashes().constFind(element.tag);
    // With no entry, or with an animation that has already deleted itself, the name is drawn fully
    // opaque.
    if (it == flashes().cend() || !*it)
        return 1.0;
    return (*it)->currentValue().toDouble();
}

void CloudRows::flashName(ViewController &vc, const FileElement &element)
{
    const qint64 tag = element.tag;
    // A new flash on the same row replaces the old one: it is taken out of the table and stopped,
    // which deletes it.
    if (const QPointer<QVariantAnimation> running = flashes().take(tag))
        running->stop();
    // Parented to the viewport so the animation cannot outlive the view it redraws.
    auto *animation = new QVariantAnimation(vc.outline()->viewport());
    animation->setStartValue(0.3);
    animation->setEndValue(1.0);
    animation->setDuration(flashDurationMs);
    QEasingCurve easeInOut(QEasingCurve::BezierSpline);
    // The control points (0.42, 0) and (0.58, 1) give a curve that starts and ends slowly,
    // reaching the end point (1, 1).
    easeInOut.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    animation->setEasingCurve(easeInOut);
    const QPointer<ViewController> self(&vc);
    const auto redraw = [self, tag] {
        if (self)
            self->model()->refreshRow(tag);
    };
    // Each change of value redraws the row, and nameOpacity then reads the new value.
    QObject::connect(animation, &QVariantAnimation::valueChanged, animation, redraw);
    QObject::connect(animation, &QVariantAnimation::finished, animation, [tag, animation, redraw] {
        // The entry is removed only if it is still this animation, so a flash that has already
        // been replaced does not remove its successor's entry.
        if (flashes().value(tag) == animation)
            flashes().remove(tag);
        // This last redraw happens after the entry is gone, so the name is drawn at full opacity.
        redraw();
    });
    // The entry goes in before the animation starts, so the first redraw already finds it.
    flashes().insert(tag, animation);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}
