#pragma once

#include "fileoutlineview.h"
#include "menuitem.h"
#include "model/delegates.h"
#include "model/fileelement.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class AccountService;
class ImagePopover;
class OutlineDragDrop;
class OutlineModel;
class PromptPopover;
class SelectionCommands;
class SearchTextField;
class Throttled;
class QPushButton;
class QToolButton;

// The browser: the outline of every account, the search field and the command buttons. It is the
// file-service, transfer and changes delegate of every account, schedules coalesced outline
// reloads, turns keys into commands and builds the context menus. Main thread only.
class ViewController : public QWidget,
                       public FileServiceDelegate,
                       public TransferDelegate,
                       public ChangesDelegate,
                       public FileOutlineViewEventDelegate
{
    Q_OBJECT
public:
    explicit ViewController(AccountService *accounts, QWidget *parent = nullptr);
    ~ViewController() override;

    AccountService *accountService() const { return m_accounts; }
    OutlineModel *model() const { return m_model; }
    FileOutlineView *outline() const { return m_outline; }
    SearchTextField *searchField() const { return m_searchField; }
    QPushButton *downloadButton() const { return m_downloadButton; }
    QPushButton *uploadButton() const { return m_uploadButton; }
    QPushButton *showInFileManagerButton() const { return m_showButton; }
    QToolButton *fileButton() const { return m_fileButton; }
    SelectionCommands &commands() const { return *m_commands; }
    // Drag and drop in the outline, Copy, Cut and Paste.
    OutlineDragDrop &dragDrop() const { return *m_dragDrop; }

    // Enabled states of the window's three command buttons, set from each selection summary.
    bool downloadEnabledForSelection() const { return m_downloadEnabled; }
    bool uploadEnabledForSelection() const { return m_uploadEnabled; }
    bool showInFinderEnabledForSelection() const { return m_showEnabled; }

    // The add-account items of the file button's menu, supplied by the application shell.
    std::function<MenuItems()> addAccountMenuItems;

    // 1 for the panel under the tray icon, 2 for the detached window.
    void setAppType(int appType) { m_appType = appType; }
    int appType() const { return m_appType; }
    // Asks the presentation to close (the panel closes on Escape).
    std::function<void()> closeWindowHandler;

    // FileServiceDelegate, TransferDelegate
    void refreshFiles(std::function<void()> completion = {}) override;
    void elementsRemoved(const FileElementList &elements) override;
    void confirmRemoval(const FileElementList &elements, const QUuid &accountId, bool permanently,
                        std::function<void()> onConfirm) override;
    void showUploadPanel(std::function<void(const QList<QUrl> &)> completion) override;
    // ChangesDelegate
    void refreshVisibleFolders(const std::shared_ptr<Account> &account) override;
    void driveChangesArrived(const QUuid &accountId, const QSet<QString> &folderIds) override;

    void expandElement(const FileElementPtr &element) override;
    void refreshRow(const FileElement &element) override;
    void selectDuplicate(const FileElementPtr &original, const FileElementPtr &duplicate) override;

    FileElementList selectedElements() const;
    // One entry per selected row in row order: its element, or null for a row without one.
    FileElementList selectedRowItems() const;
    // Computes the selection summary now, stores it as the current one, posts it and sets the
    // buttons' enabled states. Selection changes run it through a 0.1 s throttle.
    void updateSelectionDetail();
    void selectElements(const FileElementList &elements);

    // Commands.
    void renameSelected();
    // The rename prompt for one element. A new name that would hide a local item (a leading dot)
    // is confirmed first.
    void promptRename(const FileElementPtr &element);
    // Opens the selection: files with their applications, folders open or close in the outline.
    void openSelection();
    // Runs `go` at once for a few windows; asks first when it would open more than
    // kWindowsWithoutAsking of them. `what` names them ("windows", "information windows").
    void confirmOpening(qsizetype count, const QString &what, std::function<void()> go);
    static constexpr qsizetype kWindowsWithoutAsking = 10;
    // Opens the search field (shown if hidden) with keyboard focus.
    void focusSearchField();
    void promptNewFolder(const FileElementPtr &target);
    void promptNewFile(const FileElementPtr &target);
    void promptNewItem(const FileElementPtr &target, const QString &title, const QString &defaultName,
                       std::function<void(const QString &, FileElement::ElementCompletion)> create);

    // Menus as data.
    MenuItems contextMenuItems(const QModelIndex &clicked);
    MenuItems fileRowMenuItems(const FileElementPtr &element);
    MenuItems headerMenuItems(const FileElementPtr &root);
    MenuItems sortMenuItems(const FileElementPtr &root);

    // Extra context-menu sections contributed by element families (local, cloud ...): given the
    // element and the base sections, they add their own items or change the sections.
    using RowMenuExtender = std::function<void(ViewController &, const FileElementPtr &, MenuItems &info,
                                               MenuItems &folder, MenuItems &transfer, MenuItems &trash)>;
    static void addRowMenuExtender(RowMenuExtender extender);
    // What the status button of a row does for element families that show one.
    using StatusButtonHandler = std::function<bool(ViewController &, const FileElementPtr &, const QRect &)>;
    static void addStatusButtonHandler(StatusButtonHandler handler);
    using AltClickHandler = std::function<bool(ViewController &, const FileElementPtr &)>;
    static void addAltClickHandler(AltClickHandler handler);

    // FileOutlineViewEventDelegate
    void altClicked(const QModelIndex &index) override;
    void openSelectedRows() override;
    bool handleOutlineKey(QKeyEvent *event) override;
    void statusButtonClicked(const QModelIndex &index, const QRect &buttonRect) override;
    void uploadButtonClicked(const QModelIndex &index) override;
    void headerBrandClicked(const QModelIndex &index, const QPoint &globalPos) override;
    void headerSortClicked(const QModelIndex &index, const QPoint &globalPos) override;
    void loadMoreClicked(const QModelIndex &index) override;

    // The popovers shown at the outline's rows (created on first use, reused).
    PromptPopover &promptPopover();
    ImagePopover &imagePopover();
    // Shows the image preview of the element beside its row (Space).
    void previewElement(const FileElementPtr &element, bool large);
    // Where a row's status button is, in the outline's viewport.
    QRect statusButtonRect(const QModelIndex &index) const;

    // Search field handling.
    void searchTextChanged(const QString &text);
    void onSearch();

    // Counts outline reloads (a test and benchmark hook; nothing in the program reads it).
    int reloadCount() const { return m_reloadCount; }

signals:
    void selectionChanged();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void reloadTask(std::function<void()> completion);
    void reexpand();
    void expandPendingRoots();
    void onExpanded(const QModelIndex &index);
    void onCollapsed(const QModelIndex &index);
    void onSelectionChanged();
    void attachToAccount(const std::shared_ptr<Account> &account);
    void popUp(const MenuItems &items, const QPoint &globalPos);
    void chooseSort(const std::shared_ptr<Account> &account, int sort);
    QList<std::shared_ptr<Account>> expandedEnabledAccounts() const;

    AccountService *m_accounts;
    OutlineModel *m_model;
    FileOutlineView *m_outline;
    SearchTextField *m_searchField;
    QPushButton *m_downloadButton;
    QPushButton *m_uploadButton;
    QPushButton *m_showButton;
    QToolButton *m_fileButton;
    std::unique_ptr<SelectionCommands> m_commands;
    OutlineDragDrop *m_dragDrop;
    bool m_downloadEnabled = false;
    bool m_uploadEnabled = false;
    bool m_showEnabled = false;
    int m_appType = 2;
    bool m_refreshPending = false;
    double m_lastRefreshFilesFired = 0;
    const double m_refreshFilesDelay = 0.1;
    std::unique_ptr<Throttled> m_throttledDetailSelection;
    int m_reloadCount = 0;
    QList<std::weak_ptr<FileElement>> m_pendingRootExpansions;

    void selectPendingDuplicates();
    // Duplicates made since the last reload, with their originals: the reload selects them.
    QList<std::pair<FileElementWeak, FileElementWeak>> m_duplicatesToSelect;
    std::unique_ptr<PromptPopover> m_promptPopover;
    std::unique_ptr<ImagePopover> m_imagePopover;
};
