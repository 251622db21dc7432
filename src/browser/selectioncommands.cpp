/*
 * Carries out the browser's commands on elements and builds the menus that lead to them. Commands
 * take explicit element lists, while the generic* entry points read SelectionDetail::current()
 * after checking the view controller's enablement. Menu actions capture a QPointer to the view
 * controller and store the elements as a QVariant, so an action that fires after the browser is
 * gone does nothing. Cloud-only commands skip non-cloud elements, and per-account commands group
 * elements by accountId in the order accounts first appear.
 */
#include "selectioncommands.h"

#include "accounts/accountservice.h"
#include "cloudrows.h"
#include "drive/driveservice.h"
#include "drive/googledriveaccount.h"
#include "local/localfileelement.h"
#include "model/dialogs.h"
#include "outlinemodel.h"
#include "platform/filemanager.h"
#include "selectiondetail.h"
#include "transfers/cloudfileelement.h"
#include "viewcontroller.h"

#include <QPointer>

namespace {
// Null for non-cloud elements and for a null pointer, so callers skip local and placeholder rows.
CloudFileElement *cloud(const FileElementPtr &element)
{
    return dynamic_cast<CloudFileElement *>(element.get());
}

// Reads back the element list that multipleSelectionMenuItems stored as a menu item's represented
// object.
FileElementList elementsOf(const QVariant &represented)
{
    return represented.value<FileElementList>();
}

// Every mode other than 0 and 1 falls back to "Send".
QString titleWord(int mode)
{
    switch (mode) {
    case 0:
        return QStringLiteral("Copy");
    case 1:
        return QStringLiteral("Move");
    default:
        return QStringLiteral("Send");
    }
}
} // namespace

SelectionCommands::SelectionCommands(ViewController &browser)
    : m_browser(browser)
{
}

void SelectionCommands::promptFolder(const FileElementPtr &target,
                                     std::function<void(const FileElementPtr &)> filled)
{
    // Without a target or a dialog service nothing is prompted and `filled` never runs.
    if (!target || !Dialogs::instance())
        return;
    // The callbacks below run later, so the view controller is held by a QPointer that turns null
    // if it is destroyed in the meantime.
    QPointer<ViewController> browser(&m_browser);
    Dialogs::instance()->twoButtonInputDialog(
        QStringLiteral("New Folder"), std::nullopt, QStringLiteral("untitled folder"), QStringLiteral("OK"),
        false, [browser, target, filled = std::move(filled)](const std::optional<QString> &name) {
            // A cancelled dialog gives no name, and nothing is created.
            if (!name)
                return;
            target->createFolder(*name, [browser, target, filled](const FileElementPtr &created) {
                // If creation fails, nothing is inserted and `filled` does not run.
                if (!created)
                    return;
                // The new folder goes in at the front and is then put in place by the account's
                // sort.
                target->insertChild(created, 0);
                sortChildrenByAccount(*target);
                // `filled` runs before the browser check, so handing the elements to the folder
                // does not depend on the view still existing.
                if (filled)
                    filled(created);
                if (!browser)
                    return;
                // A weak reference keeps the refresh callback from holding the folder alive; if
                // the folder is gone or absent from the model after the refresh, the parent is
                // only expanded.
                const std::weak_ptr<FileElement> weak = created;
                browser->refreshFiles([browser, target, weak] {
                    if (!browser)
                        return;
                    browser->expandElement(target);
                    if (const FileElementPtr folder = weak.lock();
                        folder && browser->model()->indexForElement(folder.get()).isValid())
                        browser->selectElements({folder});
                });
            });
        });
}

void SelectionCommands::newFolder(const FileElementList &elements)
{
    // An empty selection gives no place for the folder.
    if (elements.isEmpty())
        return;
    FileElementPtr target;
    if (elements.size() == 1) {
        const FileElementPtr &only = elements.first();
        // With one row, the folder goes inside it if it is a container, otherwise beside it in its
        // parent; a parent that is gone gives a null target and promptFolder does nothing.
        target = only->isContainer() ? only : only->parent.lock();
    } else if (const AccountPtr account =
                   m_browser.accountService()->accountsById.value(elements.first()->accountId)) {
        // With several rows, the folder goes in the root of the first element's account.
        target = account->rootElement;
    }
    promptFolder(target, {});
}

void SelectionCommands::newFolderWithSelection(const FileElementList &elements)
{
    if (elements.isEmpty())
        return;
    // Ids of the selected folders. For example, selecting folder A and A/b keeps only A.
    QSet<QString> selectedFolderIds;
    for (const FileElementPtr &element : elements) {
        if (element->isFolder)
            selectedFolderIds.insert(element->id);
    }
    // An element inside a selected folder moves with that folder.
    FileElementList kept;
    // Matches `kept` one to one: the parent of each kept element, possibly null.
    QList<FileElementPtr> parents;
    for (const FileElementPtr &element : elements) {
        const FileElementPtr parent = element->parent.lock();
        if (parent && selectedFolderIds.contains(parent->id))
            continue;
        kept.append(element);
        parents.append(parent);
    }
    FileElementPtr target;
    // There is a common parent only when every kept element has the same non-null parent. For
    // example, a/x and a/y get a new folder under a, while a/x and b/y get one under the account
    // root.
    const bool commonParent = !parents.isEmpty() && parents.first()
        && std::all_of(parents.begin(), parents.end(), [&](const auto &p) { return p == parents.first(); });
    if (commonParent) {
        target = parents.first();
    } else if (const AccountPtr account =
                   m_browser.accountService()->accountsById.value(elements.first()->accountId)) {
        target = account->rootElement;
    }
    // With no common parent and no known account, nothing happens.
    if (!target)
        return;
    // The kept elements are handed to the new folder only once it has been created.
    promptFolder(target, [kept](const FileElementPtr &folder) { folder->receiveElements(kept, true); });
}

void SelectionCommands::openSelected(const FileElementList &elements)
{
    // The count and the noun go to confirmOpening; the elements are opened only if it runs the
    // callback, which holds its own copy of the list.
    m_browser.confirmOpening(elements.size(), QStringLiteral("windows"), [elements] {
        for (const FileElementPtr &element : elements)
            element->open();
    });
}

void SelectionCommands::getInfoSelected(const FileElementList &elements)
{
    m_browser.confirmOpening(elements.size(), QStringLiteral("information windows"), [elements] {
        for (const FileElementPtr &element : elements)
            element->showInfo();
    });
}

void SelectionCommands::showSelectedInFileManager(const FileElementList &elements)
{
    // Only local elements have file URLs. Others are skipped, and if none are left the file
    // manager is not called.
    QList<QUrl> urls;
    for (const FileElementPtr &element : elements) {
        if (const auto *local = dynamic_cast<const LocalFileElement *>(element.get()))
            urls.append(local->url());
    }
    if (!urls.isEmpty())
        revealInFileManager(urls);
}

void SelectionCommands::duplicateSelected(const FileElementList &elements)
{
    QList<std::shared_ptr<LocalFileElement>> locals;
    for (const FileElementPtr &element : elements) {
        if (auto local = std::dynamic_pointer_cast<LocalFileElement>(element))
            locals.append(std::move(local));
    }
    // duplicateAll is called once with every local element, even when the list is empty.
    LocalFileElement::duplicateAll(locals);
}

void SelectionCommands::viewSelectedOnWeb(const FileElementList &elements)
{
    for (const FileElementPtr &element : elements) {
        if (CloudFileElement *c = cloud(element))
            c->openOnWeb();
    }
}

void SelectionCommands::toggleStarredSelected(const FileElementList &elements)
{
    // One batch per Drive account. A mixed selection is starred as a whole, so an account whose
    // part is already starred has nothing to do.
    const bool star = !SelectionDetail::compute(elements, false).allStarred;
    // `order` keeps the accounts in first-seen order, because QHash iteration order is arbitrary.
    QList<QUuid> order;
    QHash<QUuid, FileElementList> groups;
    for (const FileElementPtr &element : elements) {
        CloudFileElement *c = cloud(element);
        // Only Drive cloud elements take part in starring.
        if (!c || !c->isDriveElement())
            continue;
        if (!groups.contains(element->accountId))
            order.append(element->accountId);
        groups[element->accountId].append(element);
    }
    for (const QUuid &id : std::as_const(order)) {
        const FileElementList group = groups.value(id);
        const bool groupStarred = std::all_of(group.begin(), group.end(),
                                              [](const FileElementPtr &e) { return cloud(e)->isStarred(); });
        // When starring, a group that is already fully starred is skipped. Unstarring always runs,
        // because star is false only when everything was starred.
        if (star && groupStarred)
            continue;
        // Null when the account is missing or is not a Drive account.
        const auto drive =
            std::dynamic_pointer_cast<GoogleDriveAccount>(m_browser.accountService()->accountsById.value(id));
        if (drive && drive->service()) {
            // The service gets the whole group in one call.
            drive->service()->toggleStarred(group);
            continue;
        }
        // Without a Drive service, only each element's local star flag changes.
        for (const FileElementPtr &element : group)
            cloud(element)->setStarred(star);
    }
}

void SelectionCommands::downloadSelected(const FileElementList &elements)
{
    for (const FileElementPtr &element : elements) {
        if (CloudFileElement *c = cloud(element))
            c->download();
    }
}

void SelectionCommands::downloadAndOpenSelected(const FileElementList &elements)
{
    for (const FileElementPtr &element : elements) {
        if (CloudFileElement *c = cloud(element))
            c->downloadAndOpen();
    }
}

void SelectionCommands::cancelSelected(const FileElementList &elements)
{
    for (const FileElementPtr &element : elements) {
        // Only elements with an active transfer are cancelled.
        if (CloudFileElement *c = cloud(element); c && c->transferStatus.isActive())
            c->cancelTransfer();
    }
}

void SelectionCommands::clearSelected(const FileElementList &elements)
{
    for (const FileElementPtr &element : elements) {
        CloudFileElement *c = cloud(element);
        if (!c)
            continue;
        // Finished records only: complete, failed or cancelled.
        const TransferState s = c->transferStatus.transferState();
        // none means there never was a transfer record to clear.
        if (s != TransferState::none && !isActive(s))
            c->clearTransfer();
    }
}

void SelectionCommands::removeSelected(const FileElementList &elements, bool permanent)
{
    // Accounts are kept in first-seen order, and each gets all its elements in one removeElements
    // call.
    QList<QUuid> order;
    QHash<QUuid, FileElementList> groups;
    for (const FileElementPtr &element : elements) {
        if (!groups.contains(element->accountId))
            order.append(element->accountId);
        groups[element->accountId].append(element);
    }
    for (const QUuid &id : std::as_const(order)) {
        const AccountPtr account = m_browser.accountService()->accountsById.value(id);
        // Elements of an unknown account are left alone.
        if (!account)
            continue;
        // The last argument is 1 for macOS-brand accounts and 2 for every other brand.
        account->removeElements(groups.value(id), permanent, account->brand == Brand::macOS ? 1 : 2);
    }
}

void SelectionCommands::copyShareableLink(const FileElementList &elements)
{
    // A link is copied only for a single selected element.
    if (elements.size() != 1)
        return;
    // The element must be a cloud element that allows link sharing.
    if (auto c = std::dynamic_pointer_cast<CloudFileElement>(elements.first()); c && c->canShareLink())
        CloudRows::copyShareLink(m_browser, c, LinkType::get);
}

void SelectionCommands::genericDownload()
{
    // Acts only when the window's download button is enabled for the selection.
    if (m_browser.downloadEnabledForSelection())
        downloadSelected(SelectionDetail::current().selectedElements);
}

void SelectionCommands::genericUpload()
{
    if (!m_browser.uploadEnabledForSelection())
        return;
    const FileElementList elements = SelectionDetail::current().selectedElements;
    // One element uploads into that element. An empty selection with a single cloud account
    // uploads into the first account's root. Several elements do nothing.
    if (elements.size() == 1) {
        elements.first()->chooseUpload();
    } else if (elements.isEmpty() && m_browser.accountService()->hasSingleCloudAccount()) {
        m_browser.accountService()->accounts.first()->rootElement->chooseUpload();
    }
}

void SelectionCommands::genericShowInFileManager()
{
    if (m_browser.showInFinderEnabledForSelection())
        showSelectedInFileManager(SelectionDetail::current().selectedElements);
}

void SelectionCommands::chooseDestination(const QList<QUrl> &urls, int mode, bool move)
{
    AccountService *registry = m_browser.accountService();
    // With exactly one account there is nothing to choose, so the files go straight to its root.
    if (registry->accounts.size() == 1) {
        registry->accounts.first()->rootElement->receiveFiles(urls, move);
        return;
    }
    // With no parent widget or dialog service, the files are not received anywhere.
    if (!m_browser.parentWidget() || !Dialogs::instance())
        return;
    // Weak references let an account removed while the dialog is open be skipped instead of kept
    // alive.
    QList<std::weak_ptr<Account>> choices;
    QStringList titles;
    for (const AccountPtr &account : std::as_const(registry->accounts)) {
        // Uninitialized accounts are not offered, and `choices` and `titles` stay index-aligned.
        if (dynamic_cast<const UninitializedAccount *>(account.get()))
            continue;
        choices.append(account);
        titles.append(providerName(account->brand) + QStringLiteral(": ") + account->name);
    }
    Dialogs::instance()->twoButtonDropdownDialog(
        titleWord(mode) + QStringLiteral(" to\u2026"), QStringLiteral("Select a destination"), titles,
        QStringLiteral("OK"), [choices, urls, move](std::optional<int> index) {
            // A cancelled dialog or an out-of-range index does nothing.
            if (!index || *index < 0 || *index >= choices.size())
                return;
            if (const AccountPtr account = choices.at(*index).lock())
                account->rootElement->receiveFiles(urls, move);
        });
}

MenuItems SelectionCommands::multipleSelectionMenuItems(const SelectionDetail &d)
{
    const FileElementList &elements = d.selectedElements;
    // Every item carries the same element list, which elementsOf reads back when the item fires.
    const QVariant represented = QVariant::fromValue(elements);
    QPointer<ViewController> browser(&m_browser);
    // Turns a member command into a menu action that runs it on the view controller's commands, or
    // does nothing once the view controller is gone.
    const auto command = [browser](void (SelectionCommands::*run)(const FileElementList &)) {
        return [browser, run](const QVariant &object) {
            if (browser)
                (browser->commands().*run)(elementsOf(object));
        };
    };
    MenuItems items;
    const auto add = [&](const QString &title, void (SelectionCommands::*run)(const FileElementList &)) {
        items << MenuItem::make(title, command(run), represented);
    };
    // For example, 3 modifiable, trashable items from one account give "New Folder With Selection
    // (3 Items)".
    if (d.allSameAccount && !d.containsImmutable && d.trashable)
        add(QStringLiteral("New Folder With Selection (") + QString::number(elements.size())
                + QStringLiteral(" Items)"),
            &SelectionCommands::newFolderWithSelection);
    if (d.atLeastOneLocalNotFolder)
        add(QStringLiteral("Open"), &SelectionCommands::openSelected);
    if (d.showsInfo && !d.allActiveTransfers)
        add(QStringLiteral("Get Info"), &SelectionCommands::getInfoSelected);
    if (d.allDuplicatable)
        add(QStringLiteral("Duplicate"), &SelectionCommands::duplicateSelected);
    if (d.allLocal)
        add(QStringLiteral("Show in File Manager"), &SelectionCommands::showSelectedInFileManager);
    if (d.allDownloadable) {
        add(QStringLiteral("Download"), &SelectionCommands::downloadSelected);
        add(QStringLiteral("Download and Open"), &SelectionCommands::downloadAndOpenSelected);
    }
    if (d.atLeastOneActiveTransfer)
        add(QStringLiteral("Cancel Transfers"), &SelectionCommands::cancelSelected);
    if (d.atLeastOneCompletedTransfer)
        add(QStringLiteral("Clear Finished Transfers"), &SelectionCommands::clearSelected);
    if (d.allWebViewable) {
        add(QStringLiteral("View on Web"), &SelectionCommands::viewSelectedOnWeb);
        if (d.allDrive)
            add(d.allStarred ? QStringLiteral("Remove from Starred") : QStringLiteral("Add to Starred"),
                &SelectionCommands::toggleStarredSelected);
    }
    if (d.trashable && !d.allActiveTransfers) {
        items << MenuItem::makeSeparator();
        // Trash is built by hand because removeSelected takes the extra `permanent` flag, false
        // here.
        items << MenuItem::make(
            QStringLiteral("Move to Trash"),
            [browser](const QVariant &object) {
                if (browser)
                    browser->commands().removeSelected(elementsOf(object), false);
            },
            represented);
    }
    return items;
}

MenuItems SelectionCommands::fileButtonMenuItems()
{
    // Disabled items serve as section headings.
    const auto title = [](const QString &text) {
        MenuItem item;
        item.title = text;
        item.enabled = false;
        return item;
    };
    MenuItems items;
    items << title(QStringLiteral("Add"));
    // addAccountMenuItems may be unset, in which case the "Add" heading stands alone.
    if (m_browser.addAccountMenuItems)
        items << m_browser.addAccountMenuItems();
    const FileElementList rows = m_browser.selectedRowItems();
    // With no selected rows, only the Add section is shown.
    if (rows.isEmpty())
        return items;
    items << MenuItem::makeSeparator() << title(QStringLiteral("Selection"));
    if (rows.size() == 1) {
        // A single null row gets the Selection heading but no items.
        if (!rows.first())
            return items;
        const QModelIndex index = m_browser.model()->indexForElement(rows.first().get());
        // A single row shows that row's own context menu, found through its model index.
        items << m_browser.contextMenuItems(index);
    } else {
        items << multipleSelectionMenuItems(
            SelectionDetail::compute(rows, m_browser.accountService()->hasSingleCloudAccount()));
    }
    return items;
}
