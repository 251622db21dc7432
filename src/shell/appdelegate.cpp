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
#include "logwindow.h"
#include "mainwindow.h"
#include "model/notificationcenter.h"
#include "settings/defaults.h"
#include "shellwindows.h"
#include "system/loginitem.h"
#include "system/network.h"
#include "transfers/transfertracking.h"
#include "windowcontroller.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>

AppDelegate::AppDelegate(AccountService *accounts, QObject *parent)
    : QObject(parent)
    , terminate([] { QCoreApplication::quit(); })
    , m_accounts(accounts)
{
}

AppDelegate::~AppDelegate()
{
    AppUI::setCurrent(nullptr);
    if (Dialogs::instance() == m_dialogs.get())
        Dialogs::setInstance(nullptr);
}

void AppDelegate::applicationDidFinishLaunching(std::function<std::unique_ptr<Network>()> makeNetwork)
{
    // Version bookkeeping: no stored version means this is the first launch.
    if (loginItem)
        loginItem->retireOldLoginItem(Defaults::lastVersion().value().value_or(QString()));
    m_firstLaunch = !Defaults::lastVersion().value().has_value();
    const QString version = QCoreApplication::applicationVersion();
    Defaults::lastVersion().setValue(version.isEmpty() ? std::nullopt : std::optional<QString>(version));
    if (Defaults::showLoggerAtLaunch().enabled())
        showLogWindow();

    auto *center = NotificationCenter::defaultCenter();
    center->observe(Notifications::accountsLoaded(), this, [this](const QVariant &) {
        if (m_appUI)
            m_appUI->accountsLoaded();
        const bool anyDrive = std::any_of(m_accounts->accounts.cbegin(), m_accounts->accounts.cend(),
                                          [](const AccountPtr &a) { return a->brand == Brand::googleDrive; });
        if (anyDrive && !Defaults::sunsetGoogleDriveShown().enabled())
            QTimer::singleShot(3000, this, [this] { m_accounts->showDriveNoticeOnce(); });
        if (!m_pendingFiles.isEmpty())
            openFiles(std::exchange(m_pendingFiles, {}));
    });
    center->observe(Notifications::accountRemoved(), this, [this](const QVariant &) {
        if (m_appUI)
            m_appUI->accountRemoved();
    });
    center->observe(Notifications::accountAdded(), this, [this](const QVariant &object) {
        if (m_appUI)
            m_appUI->accountAdded(object.value<AccountPtr>().get());
    });

    m_dialogs = std::make_unique<WidgetDialogs>();
    Dialogs::setInstance(m_dialogs.get());
    installProgressWindows();
    installInfoPresenter();
    installLocalRows();
    installCloudRows();

    // Both forms of the window are the detached window until the tray panel exists.
    m_appUI = std::make_unique<AppWindow>(m_accounts, m_firstLaunch);
    m_dialogs->setBrowserWindow(m_appUI->controller()->window());
    AppUI::setCurrent(m_appUI.get());
    m_appUI->visibilityChanged = [this](AppVisibility v) { setVisibility(v); };
    m_appUI->closedByUser = [this] { windowClosedByUser(); };
    m_appUI->transferStateChanged = [this](TransferState state) { transferStateChanged(state); };
    m_appUI->controller()->addLocalFolder = [this] { addLocal(); };
    installAppMenu();
    m_accounts->setShowWindowHandler([this] {
        if (m_appUI)
            m_appUI->show();
    });

    m_accounts->loadAccountsAndScheduleRetries();
    if (loginItem) {
        loginItem->launchAtLoginAtStart();
        loginItem->followSetting();
    }
    if (makeNetwork)
        m_network = makeNetwork();

    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &AppDelegate::applicationStateChanged);
    m_appUI->show();
}

void AppDelegate::setVisibility(AppVisibility visibility)
{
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
    if (state == Qt::ApplicationActive)
        setVisibility(AppVisibility::front);
    else if (m_appUI && m_appUI->isVisible() && state == Qt::ApplicationInactive)
        setVisibility(AppVisibility::background);
}

void AppDelegate::addLocal()
{
    QWidget *parent = m_appUI ? m_appUI->controller()->window() : nullptr;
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
        if (addLocalFolder && !urls.isEmpty() && urls.first().isLocalFile())
            addLocalFolder(urls.first());
    });
    dialog->open();
}

void AppDelegate::installAppMenu()
{
    m_menu = std::make_unique<AppMenu>(m_accounts, m_appUI->controller()->window()->menuBar());
    m_menu->presentation = [this] { return m_appUI.get(); };
    m_menu->addLocal = [this] { addLocal(); };
    m_menu->quit = [this] { requestQuit(); };
    m_menu->showLog = [this] { showLogWindow(); };
    m_windows = std::make_unique<ShellWindows>();
    m_windows->install(m_menu.get(), [this] { showLogWindow(); });
    m_windows->startAutomaticUpdateChecks();
    if (m_accounts->factory(Brand::googleDrive))
        m_menu->addDriveAccount = [this] { m_accounts->startDriveSignIn(); };
    if (AccountFactory *dropbox = m_accounts->factory(Brand::dropbox))
        m_menu->addDropboxAccount = [dropbox] { dropbox->signIn(); };
    const auto attach = [this](ViewController *vc) {
        m_windows->attachSettingsButton(vc);
        vc->addAccountMenuItems = [menu = QPointer<AppMenu>(m_menu.get())] {
            return menu ? menu->addAccountItems() : MenuItems();
        };
    };
    if (ViewController *vc = m_appUI->controller()->viewController())
        attach(vc);
    connect(m_appUI->controller(), &WindowController::browserCreated, this, attach);
}

void AppDelegate::applicationShouldHandleReopen()
{
    if (m_appUI)
        m_appUI->show();
}

void AppDelegate::openFiles(const QStringList &paths)
{
    if (paths.isEmpty() || !m_appUI)
        return;
    m_appUI->show();
    if (!m_accounts->defaultsRead) {
        m_pendingFiles += paths;
        return;
    }
    ViewController *vc = m_appUI->controller()->viewController();
    if (!vc || !m_appUI->controller()->showsBrowser())
        return;
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls << QUrl::fromLocalFile(path);
    vc->commands().chooseDestination(urls, 2, false);
}

bool AppDelegate::closingKeepsRunning() const
{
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
    if (state == TransferState::inProgress || !m_closedWithTransfers)
        return;
    if (m_appUI && m_appUI->isVisible()) {
        m_closedWithTransfers = false;
        return;
    }
    // The window was closed while the last transfers ran; they are done now.
    m_closedWithTransfers = false;
    if (!(hidesToTray && hidesToTray()) && terminate)
        terminate();
}

void AppDelegate::requestQuit()
{
    const qsizetype running = TransferTracking::activeTransfers().size();
    if (running == 0) {
        if (terminate)
            terminate();
        return;
    }
    QWidget *window = m_appUI && m_appUI->isVisible() ? m_appUI->controller()->window() : nullptr;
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
        if (box->clickedButton() == quit && terminate)
            terminate();
    });
    box->open();
    cancel->setFocus();
}

void AppDelegate::showLogWindow()
{
    if (!m_logWindow)
        m_logWindow = std::make_unique<LogWindow>();
    m_logWindow->open();
}
