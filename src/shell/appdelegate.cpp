/*
 * Starts the application and then passes events between the account service, the current
 * presentation and the menus. applicationDidFinishLaunching registers notification observers and
 * installs the dialog and row backends. It then builds either the tray panel or the detached
 * window through makePresentation, wires the menu bar and starts loading accounts. switchAppType
 * resets both m_panel and m_appUI before it builds a form, so presentation() and
 * windowController() read whichever one exists; the same WindowController is handed from one form
 * to the other. Files and service requests that arrive before the account defaults are read are
 * queued, and the accountsLoaded observer replays them. The quit and close paths consult the
 * transfer tracker, so running transfers are either confirmed away or left to finish.
 */
#include "appdelegate.h"

#include "accounts/accountservice.h"
#include "appmenu.h"
#include "appwindow.h"
#include "browser/cloudrows.h"
#include "browser/getinfowindow.h"
#include "browser/localrows.h"
#include "browser/progresswindow.h"
#include "browser/selectioncommands.h"
#include "browser/widgetdialogs.h"
#include "droppane/draglistener.h"
#include "droppane/draglistenersetup.h"
#include "logwindow.h"
#include "mainwindow.h"
#include "menubarwindow.h"
#include "model/notificationcenter.h"
#include "platform/trayavailability.h"
#include "settings/defaults.h"
#include "settings/settingsnotifier.h"
#include "shellwindows.h"
#include "statusitem.h"
#include "system/loginitem.h"
#include "system/network.h"
#include "transfers/transfertracking.h"
#include "traynotice.h"
#include "windowcontroller.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTimer>

// terminate defaults to quitting the Qt event loop. Tests can assign their own so that
// windowClosedByUser, transferStateChanged and requestQuit can be watched without ending the
// process.
AppDelegate::AppDelegate(AccountService *accounts, QObject *parent)
    : QObject(parent)
    , terminate([] { QCoreApplication::quit(); })
    , m_accounts(accounts)
{
}

AppDelegate::~AppDelegate()
{
    // The presentations are destroyed with this object, so the global current pointer is cleared
    // first. The dialogs instance is reset only if it is still the one installed here, which
    // leaves any later replacement alone.
    AppUI::setCurrent(nullptr);
    if (Dialogs::instance() == m_dialogs.get())
        Dialogs::setInstance(nullptr);
}

void AppDelegate::applicationDidFinishLaunching(std::function<std::unique_ptr<Network>()> makeNetwork)
{
    // Version bookkeeping: no stored version means this is the first launch.
    if (loginItem)
        loginItem->retireOldLoginItem(Defaults::lastVersion().value().value_or(QString()));
    // This read comes before the write below, so the first launch is judged from the previous
    // run's stored version. The login item above also sees that old value, or an empty string when
    // nothing is stored.
    m_firstLaunch = !Defaults::lastVersion().value().has_value();
    const QString version = QCoreApplication::applicationVersion();
    // An empty application version stores no value, so the next start also counts as a first
    // launch.
    Defaults::lastVersion().setValue(version.isEmpty() ? std::nullopt : std::optional<QString>(version));
    if (Defaults::showLoggerAtLaunch().enabled())
        showLogWindow();
    m_dragListener = makeDragListener(m_accounts);

    auto *center = NotificationCenter::defaultCenter();
    // Replays work that was queued while the defaults were unread: openFiles and receiveService
    // append to m_pendingFiles and m_pendingServices in that case. std::exchange empties each
    // queue before the replay, so a call that queues again lands in a fresh list rather than the
    // one being iterated.
    center->observe(Notifications::accountsLoaded(), this, [this](const QVariant &) {
        if (AppUI *ui = presentation())
            ui->accountsLoaded();
        const bool anyDrive = std::any_of(m_accounts->accounts.cbegin(), m_accounts->accounts.cend(),
                                          [](const AccountPtr &a) { return a->brand == Brand::googleDrive; });
        // The one-time notice is scheduled three seconds after the load, and only while at least
        // one account has the googleDrive brand and the notice is not yet recorded as shown.
        if (anyDrive && !Defaults::sunsetGoogleDriveShown().enabled())
            QTimer::singleShot(3000, this, [this] { m_accounts->showDriveNoticeOnce(); });
        if (!m_pendingFiles.isEmpty())
            openFiles(std::exchange(m_pendingFiles, {}));
        for (const auto &[files, move] : std::exchange(m_pendingServices, {}))
            receiveService(files, move);
    });
    center->observe(Notifications::accountRemoved(), this, [this](const QVariant &) {
        if (AppUI *ui = presentation())
            ui->accountRemoved();
    });
    center->observe(Notifications::accountAdded(), this, [this](const QVariant &object) {
        if (AppUI *ui = presentation())
            ui->accountAdded(object.value<AccountPtr>().get());
    });

    // The dialog backend becomes the global instance before any presentation exists. Its browser
    // window can only be set after makePresentation, once a window controller is available.
    m_dialogs = std::make_unique<WidgetDialogs>();
    Dialogs::setInstance(m_dialogs.get());
    installProgressWindows();
    installInfoPresenter();
    installLocalRows();
    installCloudRows();

    // The panel hangs from a tray icon; where the desktop has no tray the window stands in (the
    // program never starts invisible) and says why, and the stored form waits for a later start.
    m_trayAvailability = std::make_unique<TrayAvailability>();
    connect(m_trayAvailability.get(), &TrayAvailability::changed, this,
            &AppDelegate::trayAvailabilityChanged);
    // appType 1 asks for the tray panel, and any other stored value gives the detached window. A
    // wanted panel falls back to the window when no tray exists. For example, appType 1 without a
    // tray gives panel false, mode 2 and the notice below, while the stored value stays 1.
    const bool panelWanted = Defaults::appType().value() == 1;
    const bool panel = panelWanted && trayAvailable();
    makePresentation(panel ? 1 : 2, nullptr);
    // The browser window and, in installAppMenu, the menu bar come from the controller of the form
    // just made, so these steps must follow makePresentation.
    m_dialogs->setBrowserWindow(windowController()->window());
    windowController()->addLocalFolder = [this] { addLocal(); };
    installAppMenu();
    m_accounts->setShowWindowHandler([this] {
        if (AppUI *ui = presentation())
            ui->show();
    });
    connect(SettingsNotifier::instance(), &SettingsNotifier::changed, this, [this](const QString &key) {
        if (key == Defaults::appType().key)
            appTypeSettingChanged();
    });
    if (panelWanted && !panel)
        tellNoTray(false);

    // Accounts load only after the presentation and the menu exist, so the accountsLoaded observer
    // registered above has a presentation and a menu to update.
    m_accounts->loadAccountsAndScheduleRetries();
    if (loginItem) {
        loginItem->launchAtLoginAtStart();
        loginItem->followSetting();
    }
    // An empty factory leaves the program without a network monitor.
    if (makeNetwork)
        m_network = makeNetwork();

    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &AppDelegate::applicationStateChanged);
    // The panel waits for a click on its icon.
    if (m_appUI)
        m_appUI->show();
}

AppUI *AppDelegate::presentation() const
{
    // switchAppType resets both owners before building the other form, so only one of these
    // pointers is set at a time.
    if (m_panel)
        return m_panel.get();
    return m_appUI.get();
}

WindowController *AppDelegate::windowController() const
{
    if (m_panel)
        return m_panel->controller();
    return m_appUI ? m_appUI->controller() : nullptr;
}

bool AppDelegate::trayAvailable()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void AppDelegate::makePresentation(int mode, WindowController *controller)
{
    // Mode 1 builds the tray panel and any other value builds the detached window. controller is
    // null at start-up; during a switch it is the controller taken from the form being replaced.
    // Whichever form is built becomes AppUI::current.
    if (mode == 1) {
        m_panel = std::make_unique<AppMenuWindow>(m_accounts, controller);
        m_panel->visibilityChanged = [this](AppVisibility v) { setVisibility(v); };
        m_panel->transferStateChanged = [this](TransferState state) { transferStateChanged(state); };
        // These come from the panel's own widgets and menus, which the switch takes down: it runs
        // once they have returned.
        m_panel->switchRequested = [this] { QTimer::singleShot(0, this, [this] { switchAppType(2); }); };
        m_panel->detachRequested = [this](QPoint origin) {
            QTimer::singleShot(0, this, [this, origin] { switchAppType(2, true, origin); });
        };
        m_panel->quitRequested = [this] { QTimer::singleShot(0, this, [this] { requestQuit(); }); };
        // The panel asks for its Add Account entries when needed and gets an empty list until
        // installAppMenu has created m_menu.
        m_panel->addAccountItems = [this] { return m_menu ? m_menu->addAccountItems() : MenuItems(); };
        // The status icon starts with the busy image when any transfer is already active, so
        // switching to the panel mid-transfer shows the activity at once.
        m_panel->statusItem()->setImage(TransferTracking::activeTransfers().isEmpty()
                                            ? QStringLiteral("statusTemplate")
                                            : QStringLiteral("statusInProgressTemplate"));
        AppUI::setCurrent(m_panel.get());
        return;
    }
    // Only the window form reports closedByUser; that report decides whether closing ends the
    // program.
    m_appUI = std::make_unique<AppWindow>(m_accounts, m_firstLaunch, controller);
    m_appUI->visibilityChanged = [this](AppVisibility v) { setVisibility(v); };
    m_appUI->closedByUser = [this] { windowClosedByUser(); };
    m_appUI->transferStateChanged = [this](TransferState state) { transferStateChanged(state); };
    AppUI::setCurrent(m_appUI.get());
}

void AppDelegate::switchAppType(int mode, bool remember, std::optional<QPoint> origin)
{
    // Any mode other than 1 is treated as 2.
    mode = mode == 1 ? 1 : 2;
    if (mode == 1 && !trayAvailable()) {
        // An explicit panel request without a tray shows the notice even if it was shown before.
        // It neither switches nor stores the setting.
        tellNoTray(true);
        return;
    }
    const int current = m_panel ? 1 : 2;
    // With no window controller nothing is rebuilt, but the setting below can still be stored.
    if (mode != current && windowController()) {
        presentation()->close();
        WindowController *controller = m_panel ? m_panel->takeController() : m_appUI->takeController();
        AppUI::setCurrent(nullptr);
        m_panel.reset();
        m_appUI.reset();
        makePresentation(mode, controller);
        // Entering the panel drops any notice, because a tray exists now. A torn-off window is
        // placed where the grip was released.
        if (mode == 1)
            controller->setNotice(nullptr);
        else if (origin)
            controller->window()->move(*origin);
        // The panel shows itself under its icon at once, so the user sees where the window went.
        presentation()->show();
    }
    // The setting is written only when it differs from the stored value.
    if (remember && Defaults::appType().value() != mode)
        Defaults::appType().setValue(mode);
}

void AppDelegate::appTypeSettingChanged()
{
    // Reached for every appType change that SettingsNotifier reports, including the ones
    // switchAppType stores itself; those return here because the current form already matches.
    const int wanted = Defaults::appType().value() == 1 ? 1 : 2;
    if (wanted == (m_panel ? 1 : 2))
        return;
    // The setting was changed elsewhere (the preferences): follow it once that code has returned.
    QTimer::singleShot(0, this, [this, wanted] { switchAppType(wanted, false); });
}

void AppDelegate::trayAvailabilityChanged()
{
    if (!trayAvailable()) {
        // The panel's icon is gone with the tray: the window takes over until the tray is back,
        // and the stored form is kept for then.
        if (m_panel) {
            switchAppType(2, false);
            tellNoTray(false);
        }
        return;
    }
    // When the tray comes back, a current panel has its status icon reinstalled.
    if (m_panel)
        m_panel->statusItem()->reinstall();
    // The window stays where it is; the notice no longer holds.
    if (WindowController *controller = windowController())
        controller->setNotice(nullptr);
}

void AppDelegate::tellNoTray(bool always)
{
    WindowController *controller = windowController();
    // noTrayNoticeShown is set whenever the notice is shown, so later calls with always false
    // return here. An explicit switch request passes always true and shows the notice again.
    if (!controller || (!always && Defaults::noTrayNoticeShown().enabled()))
        return;
    Defaults::noTrayNoticeShown().setEnabled(true);
    // An existing TrayNotice is kept rather than replaced by a new one.
    if (!qobject_cast<TrayNotice *>(controller->notice()))
        controller->setNotice(new TrayNotice());
}

void AppDelegate::setVisibility(AppVisibility visibility)
{
    // A repeated state is ignored. Otherwise each account gets the new and the previous
    // visibility, read from a snapshot of the list taken before the loop.
    if (visibility == m_appVisibility)
        return;
    const AppVisibility previous = m_appVisibility;
    m_appVisibility = visibility;
    const QList<AccountPtr> accounts = m_accounts->accounts;
    for (const AccountPtr &account : accounts)
        account->visibilityChanged(visibility, previous);
}

void AppDelegate::applicationStateChanged(Qt::ApplicationState state)
{
    // Becoming active always means front. Becoming inactive means background only while the
    // presentation is visible, so a hidden window keeps its visibility, for example closed. Other
    // states change nothing.
    if (state == Qt::ApplicationActive)
        setVisibility(AppVisibility::front);
    else if (presentation() && presentation()->isVisible() && state == Qt::ApplicationInactive)
        setVisibility(AppVisibility::background);
}

void AppDelegate::addLocal()
{
    // The chooser is window-modal over the browser window when one exists, and application-modal
    // otherwise. open() does not block, and the dialog deletes itself when it closes.
    QWidget *parent = windowController() ? windowController()->window() : nullptr;
    auto *dialog = new QFileDialog(parent, QStringLiteral("Add Folder"),
                                   QStandardPaths::writableLocation(QStandardPaths::HomeLocation));
    dialog->setObjectName(QStringLiteral("addFolderPanel"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Add"));
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    // The chooser hands back the folder when it is accepted, however it was chosen (typed path
    // and Return, or a selection and "Add").
    connect(dialog, &QFileDialog::accepted, this, [this, dialog] {
        const QList<QUrl> urls = dialog->selectedUrls();
        // Only the first selected URL counts, and only when it is a local file and addLocalFolder
        // is set. A cancelled dialog never reaches this slot.
        if (addLocalFolder && !urls.isEmpty() && urls.first().isLocalFile())
            addLocalFolder(urls.first());
    });
    dialog->open();
}

void AppDelegate::installAppMenu()
{
    // The menu bar belongs to the current controller's window. The menu's presentation hook
    // returns only the detached window, so its window commands do nothing while the panel is
    // current.
    m_menu = std::make_unique<AppMenu>(m_accounts, windowController()->window()->menuBar());
    m_menu->presentation = [this] { return m_appUI.get(); };
    m_menu->addLocal = [this] { addLocal(); };
    m_menu->quit = [this] { requestQuit(); };
    m_menu->showLog = [this] { showLogWindow(); };
    m_windows = std::make_unique<ShellWindows>();
    m_windows->install(m_menu.get(), [this] { showLogWindow(); });
    m_windows->startAutomaticUpdateChecks();
    // The panel would hide the preferences: it closes when they become the active window.
    m_windows->closePanel = [this] {
        if (m_panel && m_panel->isVisible())
            m_panel->close();
    };
    // Flips to the other form and stores the choice, since remember defaults to true.
    m_menu->switchView = [this] { switchAppType(m_panel ? 2 : 1); };
    m_menu->browser = [this] { return windowController() ? windowController()->viewController() : nullptr; };
    // Account-adding hooks are set only for brands whose factory exists. AppMenu disables Add
    // Account entries whose hook is empty.
    if (m_accounts->factory(Brand::googleDrive))
        m_menu->addDriveAccount = [this] { m_accounts->startDriveSignIn(); };
    if (AccountFactory *dropbox = m_accounts->factory(Brand::dropbox))
        m_menu->addDropboxAccount = [dropbox] { dropbox->signIn(); };
    // Each browser view gets the settings button and an Add Account item source. The QPointer
    // makes that source return an empty list once the menu is gone. attach runs now for an
    // existing browser and again on every browserCreated.
    const auto attach = [this](ViewController *vc) {
        m_windows->attachSettingsButton(vc);
        vc->addAccountMenuItems = [menu = QPointer<AppMenu>(m_menu.get())] {
            return menu ? menu->addAccountItems() : MenuItems();
        };
    };
    if (ViewController *vc = windowController()->viewController())
        attach(vc);
    connect(windowController(), &WindowController::browserCreated, this, attach);
}

void AppDelegate::applicationShouldHandleReopen()
{
    if (AppUI *ui = presentation())
        ui->show();
}

void AppDelegate::openFiles(const QStringList &paths)
{
    // An empty list or a missing presentation is ignored. The window is shown before the defaults
    // check, so files that are queued still bring it forward.
    if (paths.isEmpty() || !presentation())
        return;
    presentation()->show();
    if (!m_accounts->defaultsRead) {
        m_pendingFiles += paths;
        return;
    }
    ViewController *vc = windowController()->viewController();
    // Files reach the destination chooser only when a browser view exists and is the one on
    // screen.
    if (!vc || !windowController()->showsBrowser())
        return;
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls << QUrl::fromLocalFile(path);
    vc->commands().chooseDestination(urls, 2, false);
}

void AppDelegate::receiveService(const QList<QUrl> &files, bool move)
{
    // Follows openFiles, with one extra condition: at least one account must exist once the
    // defaults are read. move picks the second argument, 1 or 0, and is passed on as the third.
    if (!presentation())
        return;
    presentation()->show();
    if (!m_accounts->defaultsRead) {
        m_pendingServices.append({files, move});
        return;
    }
    ViewController *vc = windowController()->viewController();
    if (m_accounts->accounts.isEmpty() || !vc || !windowController()->showsBrowser())
        return;
    vc->commands().chooseDestination(files, move ? 1 : 0, move);
}

bool AppDelegate::closingKeepsRunning() const
{
    // True while the tray handler says so, or while any transfer is active.
    return (hidesToTray && hidesToTray()) || !TransferTracking::activeTransfers().isEmpty();
}

void AppDelegate::windowClosedByUser()
{
    if (closingKeepsRunning()) {
        // The window is hidden; the transfers go on and the window comes back with the next start.
        m_closedWithTransfers = !(hidesToTray && hidesToTray());
        return;
    }
    if (terminate)
        terminate();
}

void AppDelegate::transferStateChanged(TransferState state)
{
    // Acts only on a state other than inProgress that follows a close made while transfers ran.
    if (state == TransferState::inProgress || !m_closedWithTransfers)
        return;
    // The user reopened the window in the meantime, so the pending exit is dropped.
    if (presentation() && presentation()->isVisible()) {
        m_closedWithTransfers = false;
        return;
    }
    // The window was closed while the last transfers ran; they are done now.
    m_closedWithTransfers = false;
    // The program ends here only if the tray has not since taken over keeping it alive.
    if (!(hidesToTray && hidesToTray()) && terminate)
        terminate();
}

void AppDelegate::requestQuit()
{
    const qsizetype running = TransferTracking::activeTransfers().size();
    // With no active transfer, Quit ends the program at once.
    if (running == 0) {
        if (terminate)
            terminate();
        return;
    }
    // The box is window-modal over the visible browser window, or application-modal when nothing
    // is shown. For example, 3 active transfers give "3 transfers are still running or waiting.",
    // with the count formatted by the locale.
    QWidget *window = presentation() && presentation()->isVisible() ? windowController()->window() : nullptr;
    auto *box = new QMessageBox(
        QMessageBox::Warning, QStringLiteral("Quit Perchly?"),
        running == 1
            ? QStringLiteral("A transfer is still running or waiting.")
            : QStringLiteral("%1 transfers are still running or waiting.").arg(QLocale().toString(running)),
        QMessageBox::NoButton, window);
    box->setObjectName(QStringLiteral("quitConfirmation"));
    box->setInformativeText(
        QStringLiteral("Quitting stops them, and files that are not complete are not kept. Closing the "
                       "window instead lets them finish."));
    QPushButton *quit = box->addButton(QStringLiteral("Quit"), QMessageBox::DestructiveRole);
    QPushButton *cancel = box->addButton(QMessageBox::Cancel);
    // Return never stops the transfers, wherever the focus is.
    quit->setAutoDefault(false);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    connect(box, &QMessageBox::finished, this, [this, box, quit] {
        // Only the Quit button ends the program. Cancel, Escape or closing the box leaves
        // everything running.
        if (box->clickedButton() == quit && terminate)
            terminate();
    });
    box->open();
    // Focus moves to Cancel after open, so a key press on the focused button also chooses Cancel.
    cancel->setFocus();
}

void AppDelegate::showLogWindow()
{
    // The log window is created once and reused by every later opening.
    if (!m_logWindow)
        m_logWindow = std::make_unique<LogWindow>();
    m_logWindow->open();
}
