/*
 * Builds the application, File, Edit, Window and Help menus on a given menu bar and passes their
 * actions on through std::function hooks that the shell assigns after construction. Browser
 * commands go through add(). It records each action under its object name in m_items and, when the
 * action fires, runs it against viewController(). enabledItems maps a SelectionDetail and an
 * account count to outlet states, and updateEnabling applies that map whenever selection or
 * account notifications arrive. The other hooks are read when a menu opens or an action fires. An
 * empty hook disables the Help entries and Preferences, hides the switch item, and makes Quit fall
 * back to QApplication::quit.
 */
#include "appmenu.h"

#include "accounts/accountservice.h"
#include "appwindow.h"
#include "browser/outlinedragdrop.h"
#include "browser/selectioncommands.h"
#include "browser/selectiondetail.h"
#include "browser/viewcontroller.h"
#include "mainwindow.h"
#include "model/notificationcenter.h"
#include "settings/defaults.h"
#include "windowcontroller.h"

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

AppMenu::AppMenu(AccountService *accounts, QMenuBar *bar, QObject *parent)
    : QObject(parent)
    , m_accounts(accounts)
{
    // The Preferences, Quit and About items carry Qt menu roles, which let Qt place them where the
    // platform expects.
    QMenu *app = bar->addMenu(QStringLiteral("&Perchly"));
    app->setObjectName(QStringLiteral("perchlyMenu"));
    m_addMenu = app->addMenu(QStringLiteral("&Add Account"));
    m_addMenu->setObjectName(QStringLiteral("AddMenu"));
    // The submenu is rebuilt on each opening, so its entries reflect which add hooks are set at
    // that moment.
    connect(m_addMenu, &QMenu::aboutToShow, this, [this] { renderMenu(m_addMenu, addAccountItems()); });
    QAction *prefs = app->addAction(QStringLiteral("&Preferences\u2026"));
    prefs->setObjectName(QStringLiteral("preferencesItem"));
    prefs->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    prefs->setMenuRole(QAction::PreferencesRole);
    connect(prefs, &QAction::triggered, this, [this] {
        if (showPreferences)
            showPreferences();
    });
    // Preferences is enabled only while a showPreferences hook is assigned, checked again on each
    // opening of the menu.
    connect(app, &QMenu::aboutToShow, this, [this, prefs] { prefs->setEnabled(bool(showPreferences)); });
    app->addSeparator();
    QAction *quit = app->addAction(QStringLiteral("&Quit Perchly"));
    quit->setShortcut(QKeySequence::Quit);
    quit->setMenuRole(QAction::QuitRole);
    connect(quit, &QAction::triggered, this, [this] {
        if (this->quit)
            this->quit();
        else
            QApplication::quit();
    });

    // selected turns a SelectionCommands member that takes a selection into a command. The command
    // calls that member on the view's commands with the selection current when the item fires.
    const auto selected = [](void (SelectionCommands::*run)(const FileElementList &)) {
        return [run](ViewController &vc) { (vc.commands().*run)(vc.selectedElements()); };
    };
    QMenu *file = bar->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("fileMenu"));
    add(file, QStringLiteral("newFolderItem"), QStringLiteral("New &Folder"),
        QKeySequence(QStringLiteral("Ctrl+Shift+N")), selected(&SelectionCommands::newFolder));
    add(file, QStringLiteral("newFolderWithSelectionItem"), QStringLiteral("New Folder &With Selection"),
        QKeySequence(QStringLiteral("Ctrl+Alt+N")), selected(&SelectionCommands::newFolderWithSelection));
    add(file, QStringLiteral("openMenuItem"), QStringLiteral("&Open"), QKeySequence::Open,
        selected(&SelectionCommands::openSelected));
    file->addSeparator();
    add(file, QStringLiteral("getInfoMenuItem"), QStringLiteral("Get &Info"),
        QKeySequence(QStringLiteral("Ctrl+I")), selected(&SelectionCommands::getInfoSelected));
    add(file, QStringLiteral("renameMenuItem"), QStringLiteral("&Rename\u2026"), QKeySequence(Qt::Key_F2),
        [](ViewController &vc) { vc.renameSelected(); });
    add(file, QStringLiteral("duplicateMenuItem"), QStringLiteral("&Duplicate"),
        QKeySequence(QStringLiteral("Ctrl+D")), selected(&SelectionCommands::duplicateSelected));
    add(file, QStringLiteral("showInFinderMenuItem"), QStringLiteral("Show in File &Manager"),
        QKeySequence(QStringLiteral("Ctrl+Alt+R")), selected(&SelectionCommands::showSelectedInFileManager));
    file->addSeparator();
    add(file, QStringLiteral("downloadMenuItem"), QStringLiteral("Do&wnload"),
        QKeySequence(QStringLiteral("Ctrl+Shift+D")), selected(&SelectionCommands::downloadSelected));
    add(file, QStringLiteral("uploadHereMenuItem"), QStringLiteral("&Upload Here\u2026"),
        QKeySequence(QStringLiteral("Ctrl+U")), [](ViewController &vc) {
            // The menu's own enabling decided; upload into the selected folder.
            const FileElementList elements = vc.selectedElements();
            // A single selected element takes the upload itself; any other count, including none,
            // goes to the generic upload.
            if (elements.size() == 1)
                elements.first()->chooseUpload();
            else
                vc.commands().genericUpload();
        });
    add(file, QStringLiteral("viewOnWebMenuItem"), QStringLiteral("View on &Web"), QKeySequence(),
        selected(&SelectionCommands::viewSelectedOnWeb));
    add(file, QStringLiteral("copyShareableLinkMenuItem"), QStringLiteral("Copy &Shareable Link"),
        QKeySequence(QStringLiteral("Ctrl+Shift+C")), selected(&SelectionCommands::copyShareableLink));
    file->addSeparator();
    // removeSelected gets false for Move to Trash and true for Delete Immediately; the two items
    // otherwise share the same path.
    add(file, QStringLiteral("trashMenuItem"), QStringLiteral("Move to &Trash"), QKeySequence(Qt::Key_Delete),
        [](ViewController &vc) { vc.commands().removeSelected(vc.selectedElements(), false); });
    add(file, QStringLiteral("deleteImmediatelyMenuItem"), QStringLiteral("Delete I&mmediately\u2026"),
        QKeySequence(Qt::SHIFT | Qt::Key_Delete),
        [](ViewController &vc) { vc.commands().removeSelected(vc.selectedElements(), true); });

    QMenu *edit = bar->addMenu(QStringLiteral("&Edit"));
    edit->setObjectName(QStringLiteral("editMenu"));
    add(edit, QStringLiteral("cutMenuItem"), QStringLiteral("Cu&t"), QKeySequence::Cut,
        [](ViewController &vc) { vc.dragDrop().copySelection(true); });
    add(edit, QStringLiteral("copyMenuItem"), QStringLiteral("&Copy"), QKeySequence::Copy,
        [](ViewController &vc) { vc.dragDrop().copySelection(false); });
    add(edit, QStringLiteral("pasteMenuItem"), QStringLiteral("&Paste"), QKeySequence::Paste,
        [](ViewController &vc) { vc.dragDrop().pasteOnSelection(); });
    edit->addSeparator();
    add(edit, QStringLiteral("findMenuItem"), QStringLiteral("&Find"), QKeySequence::Find,
        [](ViewController &vc) { vc.focusSearchField(); });

    m_windowMenu = bar->addMenu(QStringLiteral("&Window"));
    m_windowMenu->setObjectName(QStringLiteral("WindowMenu"));
    QAction *closeWindow = m_windowMenu->addAction(QStringLiteral("&Close Window"));
    closeWindow->setObjectName(QStringLiteral("closeWindowItem"));
    closeWindow->setShortcut(QKeySequence::Close);
    connect(closeWindow, &QAction::triggered, this, [this] {
        // The same as the window's close button: the shell decides whether the program goes on.
        if (AppWindow *window = presentation ? presentation() : nullptr)
            window->controller()->window()->close();
    });
    m_windowMenu->addSeparator();
    QAction *pin = m_windowMenu->addAction(QStringLiteral("Always on &Top"));
    pin->setObjectName(QStringLiteral("pinMenuItem"));
    pin->setCheckable(true);
    // The check mirrors the stored setting now and again on each opening of the Window menu.
    pin->setChecked(Defaults::pinnedWindow().enabled());
    // The pin, switch and edge actions are kept in m_items for later lookup, but enabledItems has
    // no entries for them, so updateEnabling never changes them.
    m_items.insert(QStringLiteral("pinMenuItem"), pin);
    connect(pin, &QAction::triggered, this, [this] { togglePin(); });
    QAction *switchItem = m_windowMenu->addAction(QStringLiteral("&Switch to Panel"));
    switchItem->setObjectName(QStringLiteral("switchViewItem"));
    m_items.insert(QStringLiteral("switchViewItem"), switchItem);
    connect(switchItem, &QAction::triggered, this, [this] {
        if (switchView)
            switchView();
    });
    m_windowMenu->addSeparator();
    QAction *left = m_windowMenu->addAction(QStringLiteral("Move to &Left Edge"));
    left->setObjectName(QStringLiteral("moveToLeftEdgeItem"));
    connect(left, &QAction::triggered, this, [this] { moveToEdge(true); });
    QAction *right = m_windowMenu->addAction(QStringLiteral("Move to &Right Edge"));
    right->setObjectName(QStringLiteral("moveToRightEdgeItem"));
    connect(right, &QAction::triggered, this, [this] { moveToEdge(false); });
    QAction *back = m_windowMenu->addAction(QStringLiteral("Return from &Edge"));
    back->setObjectName(QStringLiteral("returnFromEdgeItem"));
    m_items.insert(QStringLiteral("returnFromEdgeItem"), back);
    connect(back, &QAction::triggered, this, [this] {
        if (AppWindow *window = presentation ? presentation() : nullptr)
            window->returnFromEdge();
    });
    // Runs on each opening of the Window menu. The pin check follows the setting, the switch item
    // appears only with a switchView hook, and Return from Edge is enabled only for a window that
    // is docked at an edge.
    const auto refreshWindowMenu = [this, pin, switchItem, back] {
        pin->setChecked(Defaults::pinnedWindow().enabled());
        switchItem->setVisible(bool(switchView));
        AppWindow *window = presentation ? presentation() : nullptr;
        back->setEnabled(window && window->isAtEdge());
    };
    connect(m_windowMenu, &QMenu::aboutToShow, this, refreshWindowMenu);
    // These stay hidden and disabled until the first opening refreshes them.
    switchItem->setVisible(false);
    back->setEnabled(false);

    m_helpMenu = bar->addMenu(QStringLiteral("&Help"));
    m_helpMenu->setObjectName(QStringLiteral("SettingsHelpMenu"));
    // Binds an action to a hook member by pointer-to-member, so the hook is read both when the
    // item fires and when the Help menu opens; an empty hook disables the item. Each call connects
    // its own aboutToShow handler with the action as context, so the handler goes away with the
    // action.
    const auto helpItem = [this](const QString &name, const QString &title,
                                 std::function<void()> AppMenu::*run) {
        QAction *action = m_helpMenu->addAction(title);
        action->setObjectName(name);
        connect(action, &QAction::triggered, this, [this, run] {
            if (this->*run)
                (this->*run)();
        });
        connect(m_helpMenu, &QMenu::aboutToShow, action,
                [this, action, run] { action->setEnabled(bool(this->*run)); });
        return action;
    };
    helpItem(QStringLiteral("checkForUpdatesItem"), QStringLiteral("Check for &Updates\u2026"),
             &AppMenu::checkForUpdates);
    helpItem(QStringLiteral("helpItem"), QStringLiteral("Perchly &Help"), &AppMenu::showHelp)
        ->setShortcut(QKeySequence::HelpContents);
    helpItem(QStringLiteral("contactSupportItem"), QStringLiteral("&Contact Support"),
             &AppMenu::contactSupport);
    m_helpMenu->addSeparator();
    QAction *viewLog = m_helpMenu->addAction(QStringLiteral("View &Logging"));
    viewLog->setObjectName(QStringLiteral("viewLoggingItem"));
    connect(viewLog, &QAction::triggered, this, [this] {
        if (showLog)
            showLog();
    });
    QAction *logAtLaunch = m_helpMenu->addAction(QStringLiteral("View Logging at &Launch"));
    logAtLaunch->setObjectName(QStringLiteral("viewLoggingAtLaunchItem"));
    logAtLaunch->setCheckable(true);
    connect(logAtLaunch, &QAction::triggered, this, [logAtLaunch] {
        // Flips the stored setting rather than reading the action's own checked state, then sets
        // the check to match. The aboutToShow handler below keeps the same rule when the setting
        // changes elsewhere.
        const bool on = !Defaults::showLoggerAtLaunch().enabled();
        Defaults::showLoggerAtLaunch().setEnabled(on);
        logAtLaunch->setChecked(on);
    });
    connect(m_helpMenu, &QMenu::aboutToShow, this,
            [logAtLaunch] { logAtLaunch->setChecked(Defaults::showLoggerAtLaunch().enabled()); });
    m_helpMenu->addSeparator();
    helpItem(QStringLiteral("aboutItem"), QStringLiteral("&About Perchly"), &AppMenu::showAbout)
        ->setMenuRole(QAction::AboutRole);

    auto *center = NotificationCenter::defaultCenter();
    center->observe(Notifications::selectionUpdated(), this, [this](const QVariant &object) {
        // A notification may carry a SelectionDetail. When the payload cannot be converted, the
        // current selection is read instead.
        updateEnabling(object.canConvert<SelectionDetail>() ? object.value<SelectionDetail>()
                                                            : SelectionDetail::current());
    });
    // Account changes alter the count that gates every File and Edit entry, so each one recomputes
    // enabling from the current selection.
    for (const QString &name :
         {Notifications::accountsLoaded(), Notifications::accountAdded(), Notifications::accountRemoved()})
        center->observe(name, this, [this](const QVariant &) { updateEnabling(SelectionDetail::current()); });
    // Sets the initial enabling before any notification has arrived.
    updateEnabling(SelectionDetail::current());
}

QAction *AppMenu::add(QMenu *menu, const QString &outlet, const QString &title, const QKeySequence &shortcut,
                      std::function<void(ViewController &)> run)
{
    QAction *action = menu->addAction(title);
    action->setObjectName(outlet);
    action->setShortcut(shortcut);
    // An outlet used twice replaces the earlier entry in m_items.
    m_items.insert(outlet, action);
    connect(action, &QAction::triggered, this, [this, run = std::move(run)] {
        // When no view controller is available, the trigger is ignored.
        if (ViewController *vc = viewController())
            run(*vc);
    });
    return action;
}

ViewController *AppMenu::viewController() const
{
    // The browser hook wins whenever it is set, even if it returns null; only without it is the
    // detached window's controller asked.
    if (browser)
        return browser();
    AppWindow *window = presentation ? presentation() : nullptr;
    return window ? window->controller()->viewController() : nullptr;
}

MenuItems AppMenu::addAccountItems()
{
    // Each entry captures a QPointer, so an entry chosen after this menu is gone does nothing.
    // enabled is fixed from the hook's presence when the list is built, while the hook itself is
    // read again when the entry is chosen.
    QPointer<AppMenu> self(this);
    const auto item = [self](const QString &title, const QString &image,
                             std::function<void()> AppMenu::*handler) {
        MenuItem entry = MenuItem::make(title, [self, handler](const QVariant &) {
            if (self && (self->*handler))
                (self->*handler)();
        });
        entry.imageName = image;
        entry.enabled = bool(self->*handler);
        return entry;
    };
    return {item(QStringLiteral("Local Folder"), QStringLiteral("starFolder"), &AppMenu::addLocal),
            item(QStringLiteral("Google Drive"), QStringLiteral("driveIcon"), &AppMenu::addDriveAccount),
            item(QStringLiteral("Dropbox"), QStringLiteral("dropboxIconWithBackground"),
                 &AppMenu::addDropboxAccount)};
}

QHash<QString, bool> AppMenu::enabledItems(const SelectionDetail &d, qsizetype accountCount)
{
    QHash<QString, bool> on;
    // Find needs only one account. Every other listed outlet also needs a non-empty selection,
    // then its own condition.
    on.insert(QStringLiteral("findMenuItem"), accountCount >= 1);
    // For example, one account with two Dropbox files selected gives follows true,
    // deleteImmediately false because atLeastOneDropbox is set, and paste false because two
    // elements are selected. With no account every listed outlet is false.
    const bool follows = accountCount >= 1 && !d.selectedElements.isEmpty();
    const auto set = [&](const QString &outlet, bool value) { on.insert(outlet, follows && value); };
    set(QStringLiteral("openMenuItem"), d.atLeastOneLocalNotFolder);
    set(QStringLiteral("trashMenuItem"), d.trashable);
    set(QStringLiteral("deleteImmediatelyMenuItem"), !d.allActiveTransfers && !d.atLeastOneDropbox);
    set(QStringLiteral("getInfoMenuItem"), !d.allActiveTransfers);
    set(QStringLiteral("renameMenuItem"), d.renameable);
    set(QStringLiteral("duplicateMenuItem"), d.allDuplicatable);
    set(QStringLiteral("showInFinderMenuItem"), d.allLocal);
    set(QStringLiteral("downloadMenuItem"), d.allDownloadable);
    set(QStringLiteral("uploadHereMenuItem"), d.uploadable);
    set(QStringLiteral("viewOnWebMenuItem"), d.allWebViewable);
    set(QStringLiteral("copyShareableLinkMenuItem"), d.shareable);
    set(QStringLiteral("newFolderItem"), d.allSameAccount);
    set(QStringLiteral("copyMenuItem"), true);
    set(QStringLiteral("cutMenuItem"), !d.containsImmutable && !d.allActiveTransfers);
    set(QStringLiteral("pasteMenuItem"), d.selectedElements.size() == 1);
    set(QStringLiteral("newFolderWithSelectionItem"), d.allSameAccount && !d.containsImmutable);
    return on;
}

void AppMenu::updateEnabling(const SelectionDetail &detail)
{
    // Only outlets that are in the map and also registered in m_items are changed.
    const QHash<QString, bool> on = enabledItems(detail, m_accounts->accounts.size());
    for (auto it = on.cbegin(); it != on.cend(); ++it) {
        if (QAction *action = m_items.value(it.key()))
            action->setEnabled(it.value());
    }
}

void AppMenu::togglePin()
{
    AppWindow *window = presentation ? presentation() : nullptr;
    // The new state is the inverse of the stored setting. Without a detached window only the
    // setting is written. With one, pin() or unpin() is called, and this method writes no setting.
    const bool pinned = !Defaults::pinnedWindow().enabled();
    m_items.value(QStringLiteral("pinMenuItem"))->setChecked(pinned);
    if (!window)
        Defaults::pinnedWindow().setEnabled(pinned);
    else if (pinned)
        window->pin();
    else
        window->unpin();
}

void AppMenu::moveToEdge(bool left)
{
    // Only the detached window docks at an edge: the panel form switches to it first.
    AppWindow *window = presentation ? presentation() : nullptr;
    // Without a detached window, the switch hook runs at once and presentation is asked again. If
    // that still yields no window, nothing moves.
    if (!window && switchView) {
        switchView();
        window = presentation ? presentation() : nullptr;
    }
    if (window) {
        window->moveToEdge(left ? AppWindow::Edge::left : AppWindow::Edge::right);
        // Return from Edge is updated now rather than at the next opening of the menu.
        m_items.value(QStringLiteral("returnFromEdgeItem"))->setEnabled(window->isAtEdge());
    }
}
