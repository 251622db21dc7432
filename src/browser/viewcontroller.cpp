/*
 * Hosts the file browser: a search field and a "File" menu button above an outline tree over
 * OutlineModel, with Download, Upload and Show in File Manager buttons below. The controller
 * becomes the file service and transfer delegate of every account. Reloads go through
 * refreshFiles, which coalesces and delays them, then reloadTask, which rebuilds the model and
 * restores open folders, pending account expansions, the selection and queued duplicate
 * selections. Selection changes are throttled into a SelectionDetail that enables the buttons and
 * is posted to observers. Search text is kept in the shared SearchState and forwarded to the roots
 * of expanded, enabled accounts. Key and pointer events reach the controller through the outline's
 * eventDelegate, and most commands are handed to SelectionCommands.
 */
#include "viewcontroller.h"

#include "accounts/accountservice.h"
#include "imagepopover.h"
#include "local/localfileelement.h"
#include "model/accountelement.h"
#include "model/dialogs.h"
#include "model/displayname.h"
#include "model/loadingelement.h"
#include "model/loadmoreelement.h"
#include "model/notificationcenter.h"
#include "model/throttled.h"
#include "model/uninitializedrootelement.h"
#include "outlinedragdrop.h"
#include "outlinemodel.h"
#include "promptpopover.h"
#include "rowdelegate.h"
#include "searchstate.h"
#include "searchtextfield.h"
#include "selectioncommands.h"
#include "selectiondetail.h"
#include "settings/defaults.h"
#include "transfers/cloudfileelement.h"
#include "uploadchooser.h"

#include <QApplication>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLocale>
#include <QLoggingCategory>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

// With QtWarningMsg as the default level, the qCDebug traces below stay silent unless logging
// rules enable this category.
Q_LOGGING_CATEGORY(lcBrowser, "perchly.browser", QtWarningMsg)

namespace {
// Function-local static registry, built on first use and shared by every ViewController in the
// process. Handlers are tried in the order they were added, and the first one that returns true
// ends the search.
std::vector<ViewController::StatusButtonHandler> &statusHandlers()
{
    static std::vector<ViewController::StatusButtonHandler> list;
    return list;
}
std::vector<ViewController::AltClickHandler> &altClickHandlers()
{
    static std::vector<ViewController::AltClickHandler> list;
    return list;
}

// Only an AccountElement can be disabled; any other kind of root counts as enabled.
bool isRootEnabled(const FileElement &root)
{
    const auto *role = dynamic_cast<const AccountElement *>(&root);
    return !role || role->enabled();
}
} // namespace

// Appends without checking for duplicates. Because the list is process-wide, a handler added here
// applies to all controllers.
void ViewController::addStatusButtonHandler(StatusButtonHandler handler)
{
    statusHandlers().push_back(std::move(handler));
}

void ViewController::addAltClickHandler(AltClickHandler handler)
{
    altClickHandlers().push_back(std::move(handler));
}

ViewController::ViewController(AccountService *accounts, QWidget *parent)
    : QWidget(parent)
    , m_accounts(accounts)
    , m_model(new OutlineModel(accounts, this))
    , m_outline(new FileOutlineView(this))
    , m_searchField(new SearchTextField(this))
    , m_downloadButton(new QPushButton(QStringLiteral("Download"), this))
    , m_uploadButton(new QPushButton(QStringLiteral("Upload"), this))
    , m_showButton(new QPushButton(QStringLiteral("Show in File Manager"), this))
    , m_fileButton(new QToolButton(this))
    , m_commands(std::make_unique<SelectionCommands>(*this))
    , m_dragDrop(new OutlineDragDrop(*this))
{
    // The remaining object names make the widgets findable by name, for example from tests or
    // style sheets.
    setObjectName(QStringLiteral("ViewController"));
    // The model has to be set before the selectionModel() connection below, because the view
    // creates its selection model in setModel.
    m_outline->setModel(m_model);
    m_outline->setItemDelegate(new RowDelegate(m_outline));
    // Routes the outline's key and click events to this controller's handle… and …Clicked methods.
    m_outline->eventDelegate = this;
    m_outline->setDragHandler(m_dragDrop);

    // The buttons stay disabled until updateSelectionDetail enables them from a selection. Each
    // button's accessible name is its label.
    for (QPushButton *b : {m_downloadButton, m_uploadButton, m_showButton}) {
        b->setEnabled(false);
        b->setAccessibleName(b->text());
    }
    m_downloadButton->setObjectName(QStringLiteral("downloadButton"));
    m_uploadButton->setObjectName(QStringLiteral("uploadButton"));
    m_showButton->setObjectName(QStringLiteral("showInFileManagerButton"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(6);
    auto *top = new QHBoxLayout();
    // A stretch factor of 1 gives the search field all of the row's width that the file button
    // does not use.
    top->addWidget(m_searchField, 1);
    top->addWidget(m_fileButton);
    layout->addLayout(top);
    layout->addWidget(m_outline, 1);
    auto *buttons = new QHBoxLayout();
    buttons->addWidget(m_downloadButton);
    buttons->addWidget(m_uploadButton);
    // The stretch pushes Show in File Manager to the right edge, away from Download and Upload.
    buttons->addStretch(1);
    buttons->addWidget(m_showButton);
    layout->addLayout(buttons);
    m_fileButton->setObjectName(QStringLiteral("fileButton"));
    m_fileButton->setAccessibleName(QStringLiteral("File"));
    m_fileButton->setToolTip(QStringLiteral("File"));
    m_fileButton->setIcon(builtinIcon(QStringLiteral("threeHorizontalDotsTemplate")));
    // InstantPopup opens the menu on a plain click, with no separate arrow.
    m_fileButton->setPopupMode(QToolButton::InstantPopup);
    auto *fileMenu = new QMenu(m_fileButton);
    fileMenu->setObjectName(QStringLiteral("fileMenu"));
    m_fileButton->setMenu(fileMenu);
    // Rebuilt each time it opens, from the selection of that moment.
    connect(fileMenu, &QMenu::aboutToShow, this,
            [this, fileMenu] { renderMenu(fileMenu, m_commands->fileButtonMenuItems()); });
    // The buttons only forward to SelectionCommands, which reads the current selection itself.
    connect(m_downloadButton, &QPushButton::clicked, this, [this] { m_commands->genericDownload(); });
    connect(m_uploadButton, &QPushButton::clicked, this, [this] { m_commands->genericUpload(); });
    connect(m_showButton, &QPushButton::clicked, this, [this] { m_commands->genericShowInFileManager(); });

    // Shift+Tab from the outline keeps reaching the search field; the file button follows.
    setTabOrder(m_searchField, m_outline);
    // Continues the chain search field → outline → file button → Download → Upload → Show.
    setTabOrder(m_outline, m_fileButton);
    setTabOrder(m_fileButton, m_downloadButton);
    setTabOrder(m_downloadButton, m_uploadButton);
    setTabOrder(m_uploadButton, m_showButton);

    connect(m_outline, &QTreeView::expanded, this, &ViewController::onExpanded);
    connect(m_outline, &QTreeView::collapsed, this, &ViewController::onCollapsed);
    connect(m_outline->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ViewController::onSelectionChanged);
    // Qt::UniqueConnection makes this a no-op while the same connection already exists. A
    // connection is therefore added only when a reset has left the view with a selection model
    // that is not yet connected.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        connect(m_outline->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                &ViewController::onSelectionChanged, Qt::UniqueConnection);
    });
    // On empty space, indexAt returns an invalid index, and contextMenuItems receives it as is.
    // The position is mapped from viewport coordinates because that is where the outline reports
    // them.
    connect(m_outline, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        const QModelIndex index = m_outline->indexAt(pos);
        popUp(contextMenuItems(index), m_outline->viewport()->mapToGlobal(pos));
    });
    // A double click on a folder toggles it open or closed, and on anything else it opens the
    // element. Rows without an element do nothing.
    connect(m_outline, &QTreeView::doubleClicked, this, [this](const QModelIndex &index) {
        if (const FileElementPtr element = m_model->elementAt(index)) {
            if (element->isFolder)
                m_outline->setExpanded(index, !m_outline->isExpanded(index));
            else
                element->open();
        }
    });
    connect(m_searchField, &QLineEdit::textChanged, this, &ViewController::searchTextChanged);
    connect(m_searchField, &QLineEdit::returnPressed, this, &ViewController::onSearch);
    // Down in the search field moves focus into the outline. If nothing is current yet, the first
    // top-level row becomes current so that arrow keys work at once.
    connect(m_searchField, &SearchTextField::downPressed, this, [this] {
        m_outline->setFocus();
        if (!m_outline->currentIndex().isValid() && m_model->rowCount() > 0)
            m_outline->setCurrentIndex(m_model->index(0, 0));
    });
    // Clearing emits textChanged with an empty string, so searchTextChanged ends any active
    // search.
    connect(m_searchField, &SearchTextField::escapePressed, this, [this] { m_searchField->clear(); });

    // Accounts that exist before the browser do are shown like newly added ones: expanded.
    for (const AccountPtr &account : std::as_const(m_accounts->accounts)) {
        attachToAccount(account);
        m_pendingRootExpansions.append(account->rootElement);
    }
    QTimer::singleShot(0, this, [this] { expandPendingRoots(); });
    auto *center = NotificationCenter::defaultCenter();
    // Both notifications lead to the same throttled refreshFiles, so a burst of them yields one
    // reload.
    center->observe(Notifications::throttledReload(), this, [this](const QVariant &) { refreshFiles(); });
    center->observe(Notifications::accountsLoaded(), this, [this](const QVariant &) { refreshFiles(); });
    // A notification without an account is ignored. Otherwise the root is queued and expanded
    // later, because its row only exists once the reload has run.
    center->observe(Notifications::accountAdded(), this, [this](const QVariant &object) {
        const AccountPtr account = object.value<AccountPtr>();
        if (!account)
            return;
        attachToAccount(account);
        qCDebug(lcBrowser) << "account added" << account->name;
        // The new row appears with the next reload; it is expanded as soon as it is there.
        m_pendingRootExpansions.append(account->rootElement);
        refreshFiles();
        QTimer::singleShot(0, this, [this] { expandPendingRoots(); });
    });
    // Once the reload ends, if exactly one account remains, its root is opened so that its files
    // show without a click.
    center->observe(Notifications::accountRemoved(), this, [this](const QVariant &) {
        refreshFiles([this] {
            if (m_accounts->accounts.size() != 1)
                return;
            const QModelIndex root =
                m_model->indexForElement(m_accounts->accounts.first()->rootElement.get());
            if (!m_outline->isExpanded(root))
                m_outline->expand(root);
        });
    });
    // Fills the model straight away instead of waiting for a throttled reload.
    m_model->reload();
}

// Detaching the delegates keeps accounts from calling back into a controller that is being
// destroyed.
ViewController::~ViewController()
{
    // The summary holds elements; it must not outlive the browser that made it.
    SelectionDetail::setCurrent({});
    for (const AccountPtr &account : std::as_const(m_accounts->accounts)) {
        account->setFileServiceDelegate(nullptr);
        account->setTransferDelegate(nullptr);
    }
}

void ViewController::attachToAccount(const std::shared_ptr<Account> &account)
{
    account->setFileServiceDelegate(this);
    account->setTransferDelegate(this);
}

// focusSearch defaults to off. When it is off, the search field is barred from taking focus until
// the deferred step has put focus on the outline.
void ViewController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    const bool focusSearch = Defaults::focusSearch().isOn(false);
    if (!focusSearch)
        m_searchField->setCanBecomeFirstResponder(false);
    // Deferred so that focus is set after the window is shown. The search field takes focus only
    // when focusSearch is on and m_appType is 1; every other case focuses the outline and lets the
    // search field take focus again.
    QTimer::singleShot(0, this, [this, focusSearch] {
        if (focusSearch && m_appType == 1) {
            m_searchField->setFocus();
        } else {
            m_outline->setFocus();
            m_searchField->setCanBecomeFirstResponder(true);
        }
    });
}

// ---- Reloads ---------------------------------------------------------------------------------

void ViewController::refreshFiles(std::function<void()> completion)
{
    // At most one reload is pending at a time. Later calls before it runs are absorbed into it.
    if (m_refreshPending)
        return; // joins the pending reload; this completion is not kept
    m_refreshPending = true;
    // If more than m_refreshFilesDelay seconds have passed since the last reload finished, the
    // reload runs on the next event loop turn; otherwise it waits the whole delay, not the
    // remainder. With a delay of 0.5 and the last reload at 100.0, a call at 100.3 gives 100.3 −
    // 0.5 = 99.8, which is not greater than 100, so the wait is 500 ms. A call at 100.7 gives
    // 100.2, so it runs at once.
    const double now = Throttled::secondsSinceReferenceDate();
    const int delayMs =
        now - m_refreshFilesDelay > m_lastRefreshFilesFired ? 0 : int(m_refreshFilesDelay * 1000);
    QTimer::singleShot(delayMs, this, [this, completion = std::move(completion)] { reloadTask(completion); });
}

void ViewController::reloadTask(std::function<void()> completion)
{
    // The model announces only the rows that change and the selection model keeps the selection
    // of rows that stay, so the selection is read and set again only when rows go (a selected
    // element may have moved, or all rows of a folder are replaced).
    std::optional<FileElementList> selected;
    // The lambda captures by reference and snapshots the selection only on the first row removal.
    // model->reload() emits synchronously on this thread, and the disconnect right after it has to
    // happen before `selected` goes out of scope.
    const QMetaObject::Connection removing = connect(m_model, &OutlineModel::aboutToRemoveRows, this, [&] {
        if (!selected)
            selected = selectedElements();
    });
    // Hover is dropped before reloading, since the hovered row may be among those the reload
    // removes.
    m_outline->clearHover();
    m_model->reload();
    disconnect(removing);
    ++m_reloadCount;
    qCDebug(lcBrowser) << "reload" << m_reloadCount << "selecting again" << (selected ? selected->size() : 0);
    // Order matters: folders and new account rows are reopened first, then the saved selection is
    // restored. Pending duplicates come last, because selectPendingDuplicates reads that restored
    // selection and swaps originals for their copies.
    reexpand();
    expandPendingRoots();
    if (selected)
        selectElements(*selected);
    selectPendingDuplicates();
    // The timestamp is taken when the reload ends, so the next delay in refreshFiles is measured
    // from completion.
    m_lastRefreshFilesFired = Throttled::secondsSinceReferenceDate();
    // The pending flag is cleared before the completion runs, so a completion that calls
    // refreshFiles schedules a new reload instead of being absorbed into this one.
    m_refreshPending = false;
    if (completion)
        completion();
}

// Walks only elements whose own expanded flag is set, parents before children, so a child's row is
// reopened after its parent's. skipRefreshNextExpand makes the onExpanded that expandElement
// triggers return without listing again; expandElement clears the flag itself when no expansion
// will happen.
void ViewController::reexpand()
{
    // Re-open the rows that were open, without fetching their listings again.
    std::function<void(const FileElementPtr &)> walk = [&](const FileElementPtr &element) {
        if (!element->isExpanded())
            return;
        element->skipRefreshNextExpand = true;
        expandElement(element);
        const FileElementList children = element->children.elements();
        for (const FileElementPtr &child : children)
            walk(child);
    };
    for (const AccountPtr &account : std::as_const(m_accounts->accounts))
        walk(account->rootElement);
}

void ViewController::expandPendingRoots()
{
    // The index advances only when an entry is kept. An entry whose root still lives but has no
    // row yet stays for a later call; an expired root or a root whose row exists is removed. With
    // [A with a row, B without, C expired], A is expanded, B stays queued and C is dropped.
    for (qsizetype i = 0; i < m_pendingRootExpansions.size();) {
        const FileElementPtr root = m_pendingRootExpansions.at(i).lock();
        const QModelIndex index = root ? m_model->indexForElement(root.get()) : QModelIndex();
        if (root && !index.isValid()) {
            ++i;
            continue;
        }
        m_pendingRootExpansions.removeAt(i);
        qCDebug(lcBrowser) << "expanding new account row" << index.isValid();
        if (index.isValid() && !m_outline->isExpanded(index))
            m_outline->expand(index);
    }
}

// When the element has no row, or its row is already open, no expanded signal will come to consume
// the skip flag. The flag is therefore cleared here, so a later real expansion still refreshes.
void ViewController::expandElement(const FileElementPtr &element)
{
    const QModelIndex index = m_model->indexForElement(element.get());
    if (!index.isValid()) {
        element->skipRefreshNextExpand = false;
        return;
    }
    if (m_outline->isExpanded(index)) {
        element->skipRefreshNextExpand = false;
        return;
    }
    m_outline->expand(index);
}

// Redraws the element's row, found by its tag, without reloading the model.
void ViewController::refreshRow(const FileElement &element)
{
    m_model->refreshRow(element.tag);
}

// The pair is applied by selectPendingDuplicates at the end of the reload this schedules. Both
// pointers are weak, so elements freed in the meantime are skipped.
void ViewController::selectDuplicate(const FileElementPtr &original, const FileElementPtr &duplicate)
{
    m_duplicatesToSelect.append({original, duplicate});
    refreshFiles();
}

// With selection {A, B} and the pair (A, A′), the new selection is {B, A′}. The view then scrolls
// to the last copy in the list.
void ViewController::selectPendingDuplicates()
{
    if (m_duplicatesToSelect.isEmpty())
        return;
    // The copies join the selection in place of their originals.
    FileElementList selection = selectedElements();
    FileElementList copies;
    for (const auto &[original, duplicate] : std::as_const(m_duplicatesToSelect)) {
        if (const FileElementPtr o = original.lock())
            selection.removeAll(o);
        if (const FileElementPtr d = duplicate.lock())
            copies.append(d);
    }
    m_duplicatesToSelect.clear();
    selectElements(selection + copies);
    if (!copies.isEmpty()) {
        const QModelIndex last = m_model->indexForElement(copies.last().get());
        if (last.isValid())
            m_outline->scrollTo(last);
    }
}

// The row to select afterwards is the sibling after a removed element, taken before the removal.
// Each later element that has a following sibling overwrites it. Removing [B, D] from [A, B, C, D]
// leaves C, because D has no following sibling. The candidate is dropped if it has lost its parent
// or was itself removed.
void ViewController::elementsRemoved(const FileElementList &elements)
{
    FileElementPtr next;
    for (const FileElementPtr &element : elements) {
        const FileElementPtr parent = element->parent.lock();
        if (!parent)
            continue;
        const auto &siblings = parent->children.elements();
        const qsizetype at = siblings.indexOf(element);
        if (at >= 0 && at + 1 < siblings.size())
            next = siblings.at(at + 1);
        parent->removeChild(element);
    }
    if (next && (next->parent.expired() || elements.contains(next)))
        next.reset();
    m_outline->clearHover();
    // Reloads immediately, bypassing refreshFiles' delay, so the removed rows vanish at once. Open
    // folders are then reopened before the neighbour is selected.
    m_model->reload();
    ++m_reloadCount;
    reexpand();
    if (next)
        selectElements({next});
}

// Does nothing for an empty list or when no Dialogs instance exists. An unknown account leaves the
// provider name empty. Three elements give "Move 3 items to the Trash?". QLocale formats the count
// with the user's digit grouping.
void ViewController::confirmRemoval(const FileElementList &elements, const QUuid &accountId, bool permanently,
                                    std::function<void()> onConfirm)
{
    if (elements.isEmpty() || !Dialogs::instance())
        return;
    const AccountPtr account = m_accounts->accountsById.value(accountId);
    const QString provider = account ? providerName(account->brand) : QString();
    const bool one = elements.size() == 1;
    // Several items are counted, so that the question says how much it covers.
    const QString subject = one ? displayName(elements.first()->name)
                                : QLocale().toString(elements.size()) + QStringLiteral(" items");
    const QString noun = one ? QStringLiteral("item") : QStringLiteral("items");
    QString title;
    QString text;
    QString button;
    if (permanently) {
        title = QStringLiteral("Delete ") + subject + QStringLiteral("?");
        text = QStringLiteral("The ") + noun + QStringLiteral(" will be permanently deleted from ") + provider
            + QStringLiteral(".");
        button = QStringLiteral("Delete");
    } else {
        title = QStringLiteral("Move ") + subject
            + (one ? QStringLiteral(" to trash?") : QStringLiteral(" to the Trash?"));
        text = QStringLiteral("The ") + noun + QStringLiteral(" will be moved to the trash in ") + provider
            + (one ? QStringLiteral(". It") : QStringLiteral(". They"))
            + QStringLiteral(" will no longer be displayed here.");
        button = QStringLiteral("Remove");
    }
    // Only AlertResponse::first runs onConfirm; any other answer, Cancel included, drops it.
    auto answered = [onConfirm = std::move(onConfirm)](int response) {
        if (response == AlertResponse::first && onConfirm)
            onConfirm();
    };
    // Nothing brings back a permanent deletion: Return alone must not confirm it.
    if (permanently)
        Dialogs::instance()->destructiveDialog(title, text, button, QStringLiteral("Cancel"),
                                               std::move(answered));
    else
        Dialogs::instance()->twoButtonDialog(title, text, button, QStringLiteral("Cancel"),
                                             std::move(answered));
}

// The chooser is window-modal on the top-level window and frees itself. Per UploadChooser, the
// completion runs only when the user confirms, so it may never run.
void ViewController::showUploadPanel(std::function<void(const QList<QUrl> &)> completion)
{
    UploadChooser::choose(window(), std::move(completion));
}

// A null account is ignored.
void ViewController::refreshVisibleFolders(const std::shared_ptr<Account> &account)
{
    if (account)
        account->rootElement->refreshExpanded();
}

// Unknown accounts are ignored. Only expanded folders that are listed in folderIds and have a row
// are relisted. The walk stops at collapsed folders, so changes inside them are picked up when
// they are next expanded, through onExpanded.
void ViewController::driveChangesArrived(const QUuid &accountId, const QSet<QString> &folderIds)
{
    const AccountPtr account = m_accounts->accountsById.value(accountId);
    if (!account)
        return;
    std::function<void(const FileElementPtr &)> walk = [&](const FileElementPtr &element) {
        if (!element->isExpanded())
            return;
        if (folderIds.contains(element->id) && m_model->indexForElement(element.get()).isValid())
            element->refreshChildren(false);
        const FileElementList children = element->children.elements();
        for (const auto &child : children)
            walk(child);
    };
    walk(account->rootElement);
}

// ---- Expansion and selection -----------------------------------------------------------------

void ViewController::onExpanded(const QModelIndex &index)
{
    const FileElementPtr element = m_model->elementAt(index);
    if (!element)
        return;
    qCDebug(lcBrowser) << "expanded" << element->name << "skip" << element->skipRefreshNextExpand;
    // A skip flag set by reexpand is consumed here, once, so restoring an open folder after a
    // reload does not fetch its listing again.
    if (element->skipRefreshNextExpand) {
        element->skipRefreshNextExpand = false;
        return;
    }
    element->setExpanded(true);
    const SearchState &search = SearchState::shared();
    // An account's header row reruns the active search instead of listing its files: a committed
    // search takes precedence over a pending one, and only with neither is the root listed
    // normally.
    if (index.data(OutlineModel::IsHeaderRole).toBool()) {
        if (!search.committed.isEmpty())
            element->search(search.committed);
        else if (!search.pending.isEmpty())
            element->requestSearch(search.pending);
        else
            element->refreshChildren(true);
    } else {
        element->refreshChildren(true);
    }
    // A provider that lists at once has replaced the children the view just read; show them once
    // the view has finished expanding the row.
    QMetaObject::invokeMethod(
        this,
        [this, weak = std::weak_ptr<FileElement>(element)] {
            const FileElementPtr expanded = weak.lock();
            const QModelIndex current = expanded ? m_model->indexForElement(expanded.get()) : QModelIndex();
            if (current.isValid() && m_outline->isExpanded(current))
                m_model->syncChildren(current);
        },
        Qt::QueuedConnection);
}

// Clears the element's flag so reexpand will not reopen it. Collapsing an open child emits
// collapsed again, so this recurses and closes the whole subtree.
void ViewController::onCollapsed(const QModelIndex &index)
{
    const FileElementPtr element = m_model->elementAt(index);
    if (!element)
        return;
    qCDebug(lcBrowser) << "collapsed" << element->name;
    element->setExpanded(false);
    const int rows = m_model->rowCount(index);
    for (int i = 0; i < rows; ++i) {
        const QModelIndex child = m_model->index(i, 0, index);
        if (m_outline->isExpanded(child))
            m_outline->collapse(child);
    }
}

// Iterates selected rows as runs per parent, and the model appends only the elements of selectable
// rows.
FileElementList ViewController::selectedRowItems() const
{
    FileElementList out;
    m_outline->forEachSelectedRun([&](const QModelIndex &parent, int top, int bottom) {
        m_model->appendSelectableElements(parent, top, bottom, out);
    });
    return out;
}

FileElementList ViewController::selectedElements() const
{
    // Every selectable row stands for an element.
    return selectedRowItems();
}

// Elements without a row or with a non-selectable row are skipped, and ClearAndSelect means an
// empty result clears the selection. Rows 2, 3, 4 and 7 under one parent become the ranges 2–4 and
// 7.
void ViewController::selectElements(const FileElementList &elements)
{
    // Rows are grouped into runs of consecutive rows under one parent: a selection made of one
    // range per row is merged quadratically by the selection model.
    QHash<QModelIndex, QList<int>> rowsByParent;
    QModelIndex last;
    for (const FileElementPtr &element : elements) {
        const QModelIndex index = m_model->indexForElement(element.get());
        if (index.isValid() && (m_model->flags(index) & Qt::ItemIsSelectable)) {
            rowsByParent[index.parent()].append(index.row());
            last = index;
        }
    }
    QItemSelection selection;
    for (auto it = rowsByParent.begin(); it != rowsByParent.end(); ++it) {
        QList<int> &rows = it.value();
        std::sort(rows.begin(), rows.end());
        qsizetype start = 0;
        // Running k up to rows.size() lets the final pass close the last run.
        for (qsizetype k = 1; k <= rows.size(); ++k) {
            if (k == rows.size() || rows.at(k) != rows.at(k - 1) + 1) {
                selection.append(QItemSelectionRange(m_model->index(rows.at(start), 0, it.key()),
                                                     m_model->index(rows.at(k - 1), 0, it.key())));
                start = k;
            }
        }
    }
    m_outline->selectionModel()->select(selection,
                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // The current index moves to the last selectable element in input order without changing the
    // selection itself.
    if (last.isValid())
        m_outline->selectionModel()->setCurrentIndex(last, QItemSelectionModel::NoUpdate);
}

// Created on first use with an interval of 0.1, so a burst of selection changes runs
// updateSelectionDetail through Throttled instead of once per change.
void ViewController::onSelectionChanged()
{
    if (!m_throttledDetailSelection) {
        m_throttledDetailSelection = std::make_unique<Throttled>([this] { updateSelectionDetail(); }, 0.1);
    }
    m_throttledDetailSelection->call();
}

// Computes the summary once, caches the three enabled states, applies them to the buttons, then
// informs local listeners via selectionChanged and others via the notification center.
void ViewController::updateSelectionDetail()
{
    const SelectionDetail detail =
        SelectionDetail::compute(selectedRowItems(), m_accounts->hasSingleCloudAccount());
    SelectionDetail::setCurrent(detail);
    m_downloadEnabled = detail.allDownloadable;
    m_uploadEnabled = detail.uploadable;
    m_showEnabled = detail.allLocal;
    m_downloadButton->setEnabled(m_downloadEnabled);
    m_uploadButton->setEnabled(m_uploadEnabled);
    m_showButton->setEnabled(m_showEnabled);
    emit selectionChanged();
    NotificationCenter::defaultCenter()->post(Notifications::selectionUpdated(), QVariant::fromValue(detail));
}

// ---- Search ----------------------------------------------------------------------------------

QList<std::shared_ptr<Account>> ViewController::expandedEnabledAccounts() const
{
    // Searches reach only accounts whose root is open and enabled.
    QList<std::shared_ptr<Account>> out;
    for (const AccountPtr &account : std::as_const(m_accounts->accounts)) {
        if (account->rootElement->isExpanded() && isRootEnabled(*account->rootElement))
            out.append(account);
    }
    return out;
}

// When the field is emptied during an active search, both search strings are cleared, every
// searching root stops and relists, and a reload follows. Every change then becomes the pending
// search, drops any committed one and clears the selection. Non-empty text asks each expanded,
// enabled root to search.
void ViewController::searchTextChanged(const QString &text)
{
    SearchState &search = SearchState::shared();
    if (text.isEmpty() && search.isActive()) {
        search.committed.clear();
        search.pending.clear();
        for (const AccountPtr &account : expandedEnabledAccounts()) {
            account->rootElement->stopSearching();
            account->rootElement->refreshChildren(false);
        }
        refreshFiles();
    }
    search.pending = text;
    search.committed.clear();
    m_outline->clearSelection();
    if (!search.pending.isEmpty()) {
        for (const AccountPtr &account : expandedEnabledAccounts())
            account->rootElement->requestSearch(search.pending);
    }
}

// Return commits the text as the search and clears the pending one. Empty text does nothing.
void ViewController::onSearch()
{
    const QString text = m_searchField->text();
    if (text.isEmpty())
        return;
    SearchState &search = SearchState::shared();
    search.committed = text;
    search.pending.clear();
    for (const AccountPtr &account : expandedEnabledAccounts())
        account->rootElement->search(text);
}

// ---- Keyboard and pointer ------------------------------------------------------------------

bool ViewController::handleOutlineKey(QKeyEvent *event)
{
    // The keypad flag is stripped so that Enter on the keypad matches the same modifier
    // combinations as Return. The method returns true when it consumed the key.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    // Without the menu bar (the panel) the outline takes the clipboard keys itself.
    if (event->matches(QKeySequence::Copy) || event->matches(QKeySequence::Cut)) {
        // Cut and Copy share one path; the flag tells copySelection which of the two it is.
        m_dragDrop->copySelection(event->matches(QKeySequence::Cut));
        return true;
    }
    if (event->matches(QKeySequence::Paste)) {
        m_dragDrop->pasteOnSelection();
        return true;
    }
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        // Return is always consumed here. With nothing selected, only an account header that shows
        // a disclosure toggles, and only a load-more row loads.
        if (selectedElements().isEmpty()) {
            // Rows that cannot be selected keep their own Return: an account row opens or closes,
            // a load-more row loads the next page.
            const QModelIndex current = m_outline->currentIndex();
            if (current.isValid() && current.data(OutlineModel::IsHeaderRole).toBool()
                && current.data(OutlineModel::ShowsDisclosureRole).toBool())
                m_outline->setExpanded(current, !m_outline->isExpanded(current));
            else if (current.isValid()
                     && current.data(OutlineModel::RowKindRole).toString() == QStringLiteral("LoadMoreCell"))
                loadMoreClicked(current);
            return true;
        }
        // Combinations are compared exactly, so Meta+Shift+Return falls through to the
        // open-or-rename choice below.
        if (mods == Qt::MetaModifier) {
            m_commands->viewSelectedOnWeb(selectedElements());
            return true;
        }
        if (mods == (Qt::MetaModifier | Qt::AltModifier)) {
            m_commands->downloadSelected(selectedElements());
            return true;
        }
        // Return opens, as everywhere on this desktop (F2 renames); stored off, "enterOpens" makes
        // Return rename instead. Ctrl+Return does the other of the two.
        const bool enterOpens = Defaults::enterOpens().isOn(true);
        // With enterOpens on, Return opens and Ctrl+Return renames. With it off, the two swap. Any
        // other modifier combination acts like plain Return.
        const bool open = mods == Qt::ControlModifier ? !enterOpens : enterOpens;
        if (open)
            openSelection();
        else
            renameSelected();
        return true;
    }
    case Qt::Key_F2:
        // F2 with a modifier is left to other handlers.
        if (mods != Qt::NoModifier)
            return false;
        renameSelected();
        return true;
    case Qt::Key_Escape:
        // Escape first closes a visible image preview. Only without one, when m_appType is 1 and a
        // handler is set, does it close the window. The key is consumed either way.
        if (m_imagePopover && m_imagePopover->popover->isVisible())
            m_imagePopover->popover->close();
        else if (m_appType == 1 && closeWindowHandler)
            closeWindowHandler();
        return true;
    case Qt::Key_Space: {
        const FileElementList selected = selectedElements();
        // Space previews only a single selected element, in the large size when Alt is held.
        if (selected.size() == 1)
            previewElement(selected.first(), mods & Qt::AltModifier);
        return true;
    }
    default:
        return false;
    }
}

// Created on first use and owned by the controller.
PromptPopover &ViewController::promptPopover()
{
    if (!m_promptPopover)
        m_promptPopover = std::make_unique<PromptPopover>();
    return *m_promptPopover;
}

// Created on first use. handleOutlineKey checks m_imagePopover directly, so it does not create
// one.
ImagePopover &ViewController::imagePopover()
{
    if (!m_imagePopover)
        m_imagePopover = std::make_unique<ImagePopover>();
    return *m_imagePopover;
}

QRect ViewController::statusButtonRect(const QModelIndex &index) const
{
    // The rectangle spans the viewport's full width at the row's height, whatever column index
    // refers to.
    const QRect row = m_outline->visualRect(index);
    return FileOutlineView::statusButtonRect(
        QRect(m_outline->viewport()->rect().left(), row.top(), m_outline->viewport()->width(), row.height()));
}

// The image arrives later. QPointer and the weak pointer drop it when the controller or the
// element is gone by then, and null images are ignored.
void ViewController::previewElement(const FileElementPtr &element, bool large)
{
    const QPointer<ViewController> self(this);
    const FileElementWeak weak = element;
    element->previewImage(large, [self, weak](const QImage &image) {
        const FileElementPtr shown = weak.lock();
        if (!self || !shown || image.isNull())
            return;
        // Only while the element is still the one selected row and on screen.
        const FileElementList selected = self->selectedElements();
        const QModelIndex index = self->m_model->indexForElement(shown.get());
        if (selected.size() != 1 || selected.first() != shown || !index.isValid())
            return;
        QRect row = self->m_outline->visualRect(index);
        if (!row.intersects(self->m_outline->viewport()->rect()))
            return;
        // Beside the row's icon and name, not over the rest of the outline.
        row.setWidth(std::min(row.width(), 240));
        self->imagePopover().show(image, self->m_outline->viewport(), row, Qt::RightEdge);
    });
}

// Rows without an element are ignored. Handlers registered with addAltClickHandler are tried in
// order until one returns true.
void ViewController::altClicked(const QModelIndex &index)
{
    const FileElementPtr element = m_model->elementAt(index);
    if (!element)
        return;
    for (const auto &handler : altClickHandlers()) {
        if (handler(*this, element))
            return;
    }
}

// Selected elements that are neither cloud nor local files are left out. The rows are captured by
// value, so the shared pointers keep them alive until the confirmation answers.
void ViewController::openSelectedRows()
{
    // A cloud row downloads (or opens on the web what cannot be downloaded); a local row opens.
    FileElementList rows;
    for (const FileElementPtr &element : selectedElements()) {
        if (dynamic_cast<CloudFileElement *>(element.get())
            || dynamic_cast<LocalFileElement *>(element.get()))
            rows.append(element);
    }
    confirmOpening(rows.size(), QStringLiteral("windows"), [rows] {
        for (const FileElementPtr &element : rows) {
            if (auto *cloud = dynamic_cast<CloudFileElement *>(element.get()))
                cloud->downloadOrOpenOnWeb();
            else
                element->open();
        }
    });
}

// As with Alt-clicks, the first registered handler that returns true takes the click.
void ViewController::statusButtonClicked(const QModelIndex &index, const QRect &buttonRect)
{
    const FileElementPtr element = m_model->elementAt(index);
    if (!element)
        return;
    for (const auto &handler : statusHandlers()) {
        if (handler(*this, element, buttonRect))
            return;
    }
}

void ViewController::uploadButtonClicked(const QModelIndex &index)
{
    if (const FileElementPtr element = m_model->elementAt(index))
        element->chooseUpload();
}

// A row that is already loading, or whose parent is gone, ignores further clicks. A load-more row
// from a search asks the account root for the next search page; any other asks its parent for the
// next listing page.
void ViewController::loadMoreClicked(const QModelIndex &index)
{
    const FileElementPtr element = m_model->elementAt(index);
    auto *more = dynamic_cast<LoadMoreElement *>(element.get());
    const FileElementPtr parent = more ? more->parent.lock() : nullptr;
    if (!more || !parent || more->isLoading)
        return;
    // Until the page arrives (and replaces this row) the row reads "Loading..." and asks no more.
    // A page that never comes frees the row again after a while.
    more->isLoading = true;
    m_model->refreshRow(more->tag);
    // After 30000 ms, a row that still exists and is still loading is reset and redrawn so it can
    // be clicked again.
    QTimer::singleShot(30000, this, [this, weak = FileElementWeak(element)] {
        const auto row = std::dynamic_pointer_cast<LoadMoreElement>(weak.lock());
        if (!row || !row->isLoading)
            return;
        row->isLoading = false;
        m_model->refreshRow(row->tag);
    });
    if (more->searchString) {
        if (const AccountPtr account = more->account.lock())
            account->rootElement->searchMore(*more->searchString, more->nextPageToken);
    } else {
        parent->loadNextPage(more->nextPageToken);
    }
}

void ViewController::headerBrandClicked(const QModelIndex &index, const QPoint &globalPos)
{
    // An empty menu is not shown.
    if (const FileElementPtr root = m_model->elementAt(index)) {
        const MenuItems items = headerMenuItems(root);
        if (!items.isEmpty())
            popUp(items, globalPos);
    }
}

// The sort menu needs an account and an enabled root. For Google Drive it is withheld while a
// search is active.
void ViewController::headerSortClicked(const QModelIndex &index, const QPoint &globalPos)
{
    const FileElementPtr root = m_model->elementAt(index);
    const AccountPtr account = root ? root->account.lock() : nullptr;
    if (!account || !index.data(OutlineModel::EnabledRootRole).toBool())
        return;
    if (account->brand == Brand::googleDrive && SearchState::shared().isActive())
        return;
    popUp(sortMenuItems(root), globalPos);
}

// The menu deletes itself when closed. If rendering produced no entries, it is deleted at once and
// nothing shows.
void ViewController::popUp(const MenuItems &items, const QPoint &globalPos)
{
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    renderMenu(menu, items);
    if (menu->isEmpty()) {
        delete menu;
        return;
    }
    menu->popup(globalPos);
}

// ---- Commands ------------------------------------------------------------------------------

void ViewController::renameSelected()
{
    // Renaming applies only when exactly one element is selected.
    const FileElementList selected = selectedElements();
    if (selected.size() == 1)
        promptRename(selected.first());
}

// Does nothing for a null or unmodifiable element or without Dialogs. Cancelling or keeping the
// same name renames nothing.
void ViewController::promptRename(const FileElementPtr &element)
{
    if (!element || !element->isModifiable() || !Dialogs::instance())
        return;
    Dialogs::instance()->twoButtonInputDialog(
        QStringLiteral("Rename"), std::nullopt, element->name, QStringLiteral("OK"), true,
        [element](const std::optional<QString> &name) {
            if (!name || *name == element->name)
                return;
            // A leading dot hides a local item from every listing, this one included.
            const bool hides = dynamic_cast<LocalFileElement *>(element.get()) && name->startsWith(u'.')
                && !element->name.startsWith(u'.');
            if (!hides || !Dialogs::instance()) {
                element->rename(*name);
                return;
            }
            const QString newName = *name;
            Dialogs::instance()->twoButtonDialog(
                QStringLiteral("Hide \u201C") + displayName(newName) + QStringLiteral("\u201D?"),
                QStringLiteral("Names that begin with a dot are hidden. After the rename the item is no "
                               "longer shown here; it stays in its folder, where a file manager shows it "
                               "with hidden files shown."),
                QStringLiteral("Rename and Hide"), QStringLiteral("Cancel"),
                [element, newName](int response) {
                    if (response == AlertResponse::first)
                        element->rename(newName);
                });
        });
}

// Folders with a row, packages excepted, toggle open or closed. Everything else goes to
// openSelected, which may receive an empty list.
void ViewController::openSelection()
{
    FileElementList files;
    for (const FileElementPtr &element : selectedElements()) {
        const QModelIndex index = m_model->indexForElement(element.get());
        if (element->isFolder && !element->isPackage() && index.isValid())
            m_outline->setExpanded(index, !m_outline->isExpanded(index));
        else
            files.append(element);
    }
    m_commands->openSelected(files);
}

// Up to kWindowsWithoutAsking, or when no Dialogs instance exists, go runs at once if count is
// positive. Above the limit the user confirms; twelve windows read "Open 12 windows?".
void ViewController::confirmOpening(qsizetype count, const QString &what, std::function<void()> go)
{
    if (count <= kWindowsWithoutAsking || !Dialogs::instance()) {
        if (count > 0 && go)
            go();
        return;
    }
    const QString number = QLocale().toString(count);
    Dialogs::instance()->twoButtonDialog(
        QStringLiteral("Open ") + number + QStringLiteral(" ") + what + QStringLiteral("?"),
        QStringLiteral("This opens ") + number + QStringLiteral(" separate ") + what
            + QStringLiteral(" at once."),
        QStringLiteral("Open"), QStringLiteral("Cancel"), [go = std::move(go)](int response) {
            if (response == AlertResponse::first && go)
                go();
        });
}

// The field is shown and allowed to take focus before focusing, and its text is selected so that
// typing replaces it.
void ViewController::focusSearchField()
{
    m_searchField->show();
    m_searchField->setCanBecomeFirstResponder(true);
    m_searchField->setFocus(Qt::ShortcutFocusReason);
    m_searchField->selectAll();
}

// Prompts with the default name "untitled folder" and creates the folder in target.
void ViewController::promptNewFolder(const FileElementPtr &target)
{
    promptNewItem(target, QStringLiteral("New Folder"), QStringLiteral("untitled folder"),
                  [target](const QString &name, FileElement::ElementCompletion done) {
                      target->createFolder(name, std::move(done));
                  });
}

// The same as promptNewFolder, but creates a file named "untitledFile.txt" by default.
void ViewController::promptNewFile(const FileElementPtr &target)
{
    promptNewItem(target, QStringLiteral("New File"), QStringLiteral("untitledFile.txt"),
                  [target](const QString &name, FileElement::ElementCompletion done) {
                      target->createFile(name, std::move(done));
                  });
}

// Does nothing without Dialogs. A cancelled prompt or a failed creation, which yields null,
// changes nothing. QPointer guards against the controller being gone when the answer comes.
void ViewController::promptNewItem(
    const FileElementPtr &target, const QString &title, const QString &defaultName,
    std::function<void(const QString &, FileElement::ElementCompletion)> create)
{
    if (!Dialogs::instance())
        return;
    QPointer<ViewController> self(this);
    Dialogs::instance()->twoButtonInputDialog(
        title, std::nullopt, defaultName, QStringLiteral("OK"), false,
        [self, target, create = std::move(create)](const std::optional<QString> &name) {
            if (!name)
                return;
            // The new item becomes the target's first row, and the target opens to show it.
            create(*name, [self, target](const FileElementPtr &created) {
                if (!created)
                    return;
                // The item is inserted at the front of target's children. A closed target is
                // opened once the reload that shows the new row has run.
                target->insertChild(created, 0);
                target->notifyChanged();
                if (self && !target->isExpanded())
                    self->refreshFiles([self, target] { self->expandElement(target); });
            });
        });
}
