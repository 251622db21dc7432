/*
 * Builds the browser's context menus as MenuItems lists. contextMenuItems routes a clicked index
 * to the header menu, the multiple-selection menu or the single-row menu. Each action that reaches
 * the controller holds a QPointer to it and does nothing once the controller is gone. A row menu
 * is assembled from info, folder, clipboard, transfer and trash sections, and registered extenders
 * may change these before they are joined. Header menus depend on the account's brand, login state
 * and place in the account list. Sort menus check the account's current sort, and chooseSort saves
 * a new one and reloads the outline.
 */
#include "accounts/accountservice.h"
#include "model/accountelement.h"
#include "model/loadingelement.h"
#include "model/loadmoreelement.h"
#include "model/uninitializedrootelement.h"
#include "outlinedragdrop.h"
#include "outlinemodel.h"
#include "rowdelegate.h"
#include "searchstate.h"
#include "selectioncommands.h"
#include "selectiondetail.h"
#include "transfers/uploadelement.h"
#include "viewcontroller.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>

#include <algorithm>

// The browser's context menus, described as data.

namespace {
// A function-local static is constructed on its first call, so extenders can be registered from
// any static initializer without depending on initialization order. Entries are only ever
// appended, and fileRowMenuItems runs them in registration order.
std::vector<ViewController::RowMenuExtender> &menuExtenders()
{
    static std::vector<ViewController::RowMenuExtender> list;
    return list;
}

// Whether the clipboard holds something a paste takes: files, or rows of this outline.
bool clipboardHasFiles(const OutlineDragDrop &dragDrop)
{
    // The clipboard can have no mime data at all; that counts as nothing to paste.
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    if (!data)
        return false;
    // Outline rows take precedence. When their format is present, only the rows decide, even if
    // URLs are also on the clipboard.
    if (data->hasFormat(OutlineDragDrop::outlineItemType))
        return !dragDrop.clipboardRows(data).isEmpty();
    if (!data->hasUrls())
        return false;
    // A single non-local URL rejects the whole clipboard. An empty URL list also gives false.
    const QList<QUrl> urls = data->urls();
    return !urls.isEmpty()
        && std::all_of(urls.cbegin(), urls.cend(), [](const QUrl &url) { return url.isLocalFile(); });
}

// Only an AccountElement can be disabled; every other root counts as enabled.
bool isRootEnabled(const FileElement &root)
{
    const auto *role = dynamic_cast<const AccountElement *>(&root);
    return !role || role->enabled();
}
} // namespace

// The extender is called for every later row menu, in the order the extenders were added.
void ViewController::addRowMenuExtender(RowMenuExtender extender)
{
    menuExtenders().push_back(std::move(extender));
}

// ---- Menus ---------------------------------------------------------------------------------

MenuItems ViewController::contextMenuItems(const QModelIndex &clicked)
{
    // A click on a row without an element gives an empty menu.
    const FileElementPtr element = m_model->elementAt(clicked);
    if (!element)
        return {};
    // Headers and placeholder rows (loading, load more) clear the selection. Their menus do not
    // act on the selected rows, or they show no menu at all.
    const bool header = clicked.data(OutlineModel::IsHeaderRole).toBool();
    const bool placeholder =
        dynamic_cast<LoadingElement *>(element.get()) || dynamic_cast<LoadMoreElement *>(element.get());
    if (header || placeholder)
        m_outline->clearSelection();
    if (placeholder)
        return {};
    if (header)
        return headerMenuItems(element);
    // The multiple-selection menu is used only when two or more rows are selected and the clicked
    // row is one of them. selectedRows reports column-0 indexes, so the clicked index is compared
    // at column 0. For example, right-clicking an unselected row while three others are selected
    // gives that row's own menu.
    const QModelIndexList selected = m_outline->selectionModel()->selectedRows();
    if (selected.size() >= 2 && selected.contains(clicked.siblingAtColumn(0)))
        return m_commands->multipleSelectionMenuItems(
            SelectionDetail::compute(selectedRowItems(), m_accounts->hasSingleCloudAccount()));
    return fileRowMenuItems(element);
}

MenuItems ViewController::fileRowMenuItems(const FileElementPtr &element)
{
    // Menu actions can run after the controller is destroyed, so the ones that use it check this
    // guarded pointer first. Get Info and Move to Trash capture only the element.
    QPointer<ViewController> self(this);
    MenuItems info;
    if (element->showsInfo())
        info << MenuItem::make(QStringLiteral("Get Info"),
                               [element](const QVariant &) { element->showInfo(); });
    if (element->isModifiable())
        info << MenuItem::make(QStringLiteral("Rename"), [self, element](const QVariant &) {
            if (self)
                self->promptRename(element);
        });
    MenuItems folder;
    if (element->isFolder) {
        folder << MenuItem::makeSeparator();
        folder << MenuItem::make(QStringLiteral("New Folder in ") + element->name,
                                 [self, element](const QVariant &) {
                                     if (self)
                                         self->promptNewFolder(element);
                                 });
    }
    MenuItems transfer;
    MenuItems trash;
    if (element->isModifiable()) {
        trash << MenuItem::makeSeparator();
        trash << MenuItem::make(QStringLiteral("Move to Trash"),
                                [element](const QVariant &) { element->remove(true, false); });
    }
    // Extenders see the four base sections after they are filled. The clipboard section is built
    // afterwards, so extenders cannot change it.
    for (const auto &extend : menuExtenders())
        extend(*this, element, info, folder, transfer, trash);
    // Rows of the user's own files and folders; a row that stands for an upload is no file yet.
    MenuItems clipboard;
    // Copy and Cut are offered for modifiable rows, but not for upload rows.
    if (element->isModifiable() && !dynamic_cast<const UploadElement *>(element.get())) {
        clipboard << MenuItem::makeSeparator();
        clipboard << MenuItem::make(QStringLiteral("Copy"), [self, element](const QVariant &) {
            if (self)
                self->m_dragDrop->copy(self->m_dragDrop->rowsFor(element), false);
        });
        clipboard << MenuItem::make(QStringLiteral("Cut"), [self, element](const QVariant &) {
            if (self)
                self->m_dragDrop->copy(self->m_dragDrop->rowsFor(element), true);
        });
    }
    // Paste targets the container of the clicked row and is offered only if the clipboard holds
    // something pasteable.
    const FileElementPtr into = OutlineDragDrop::containerOf(element);
    if (into && clipboardHasFiles(*m_dragDrop)) {
        // Copy and Cut already start the section with a separator; this adds one only when they
        // are absent.
        if (clipboard.isEmpty())
            clipboard << MenuItem::makeSeparator();
        clipboard << MenuItem::make(QStringLiteral("Paste in ") + into->name, [self, into](const QVariant &) {
            if (self)
                self->m_dragDrop->paste(into, QGuiApplication::clipboard()->mimeData());
        });
    }
    // Sections appear in this order; an empty section adds nothing.
    return info + folder + clipboard + transfer + trash;
}

MenuItems ViewController::headerMenuItems(const FileElementPtr &root)
{
    MenuItems items;
    QPointer<ViewController> self(this);
    // The lookup yields a null account when the id is unknown, so every use below checks it.
    const AccountPtr account = m_accounts->accountsById.value(root->accountId);
    if (account && m_accounts->offersRetryLogin(account)) {
        items << MenuItem::make(QStringLiteral("Retry Login"), [self, account](const QVariant &) {
            if (self)
                self->m_accounts->retryLogin(account);
        });
        items << MenuItem::makeSeparator();
    }
    // Disabled accounts and uninitialized roots get no file commands, only Retry Login, reordering
    // and Remove.
    if (isRootEnabled(*root) && !dynamic_cast<UninitializedRootElement *>(root.get())) {
        // A root without an account is handled as the macOS brand.
        const Brand brand = account ? account->brand : Brand::macOS;
        if (brand == Brand::dropbox)
            items << MenuItem::make(QStringLiteral("Upload to Root\u2026"),
                                    [root](const QVariant &) { root->chooseUpload(); });
        // New Folder and New File are hidden while a search is active.
        if (!SearchState::shared().isActive() && root->isContainer()) {
            items << MenuItem::make(QStringLiteral("New Folder"), [self, root](const QVariant &) {
                if (self)
                    self->promptNewFolder(root);
            });
            if (brand == Brand::macOS)
                items << MenuItem::make(QStringLiteral("New File"), [self, root](const QVariant &) {
                    if (self)
                        self->promptNewFile(root);
                });
        }
        if (root->isContainer()) {
            if (clipboardHasFiles(*m_dragDrop))
                items << MenuItem::make(QStringLiteral("Paste"), [self, root](const QVariant &) {
                    if (self)
                        self->m_dragDrop->paste(root, QGuiApplication::clipboard()->mimeData());
                });
        }
        if (brand != Brand::macOS && root->isExpanded())
            items << MenuItem::make(QStringLiteral("Refresh"),
                                    [root](const QVariant &) { root->refreshExpanded(); });
        items << MenuItem::makeSeparator();
    }
    // The index is -1 without an account, which turns off reordering. For example, with three
    // accounts, index 0 gets only Move Down and index 2 gets only Move Up.
    const qsizetype index = account ? m_accounts->indexOf(account->uuid) : -1;
    if (m_accounts->accounts.size() >= 2 && index >= 0) {
        const auto move = [self](bool up) {
            return [self, up](const QVariant &represented) {
                if (!self)
                    return;
                // The index is carried in the item's represented value and read back here, not
                // taken from the closure.
                self->m_accounts->moveAccount(represented.toLongLong(), up);
                self->refreshFiles();
            };
        };
        if (index > 0)
            items << MenuItem::make(QStringLiteral("Move Up"), move(true), QVariant(qint64(index)));
        if (index < m_accounts->accounts.size() - 1)
            items << MenuItem::make(QStringLiteral("Move Down"), move(false), QVariant(qint64(index)));
        items << MenuItem::makeSeparator();
    }
    // Remove is always present and does nothing when there is no account.
    items << MenuItem::make(QStringLiteral("Remove"), [self, account](const QVariant &) {
        if (!self || !account)
            return;
        self->m_accounts->removeAccount(account);
        self->refreshFiles();
    });
    return items;
}

MenuItems ViewController::sortMenuItems(const FileElementPtr &root)
{
    MenuItems items;
    const AccountPtr account = root->account.lock();
    if (!account)
        return items;
    QPointer<ViewController> self(this);
    // The helper captures items by reference, but each action keeps its own copy of self and
    // account. The sort rides in the represented value.
    const auto add = [&](const QString &title, Sort sort) {
        MenuItem item = MenuItem::make(
            title,
            [self, account](const QVariant &represented) {
                if (self)
                    self->chooseSort(account, represented.toInt());
            },
            QVariant(int(sort)));
        item.imageName = RowDelegate::sortImageName(int(sort));
        item.checkable = true;
        item.checked = account->sort == sort;
        items << item;
    };
    add(QStringLiteral("Alphabetical"), Sort::aZ);
    add(QStringLiteral("Reverse Alphabetical"), Sort::zA);
    add(QStringLiteral("Recently Modified"), Sort::recent);
    // Only Google Drive accounts get the fourth sort choice.
    if (account->brand == Brand::googleDrive)
        add(QStringLiteral("10 Most Recently Modified"), Sort::recent10);
    return items;
}

void ViewController::chooseSort(const std::shared_ptr<Account> &account, int sort)
{
    // Choosing the current sort changes nothing: there is no save and no reload.
    if (int(account->sort) == sort)
        return;
    // The account is changed and notified first, then saved, and only then is the outline reloaded
    // with the new order.
    account->sort = Sort(sort);
    account->sortChanged();
    m_accounts->save();
    refreshFiles();
}
