#include "appdelegate.h"

#include "accounts/accountservice.h"
#include "appmenu.h"
#include "appwindow.h"
#include "browser/cloudrows.h"
#include "browser/getinfowindow.h"
#include "browser/localrows.h"
#include "browser/widgetdialogs.h"
#include "mainwindow.h"
#include "model/notificationcenter.h"
#include "settings/defaults.h"
#include "system/network.h"
#include "windowcontroller.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QMenuBar>
#include <QPointer>
#include <QStandardPaths>

AppDelegate::AppDelegate(AccountService *accounts, QObject *parent)
    : QObject(parent)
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
    m_firstLaunch = !Defaults::lastVersion().value().has_value();
    const QString version = QCoreApplication::applicationVersion();
    Defaults::lastVersion().setValue(version.isEmpty() ? std::nullopt : std::optional<QString>(version));

    auto *center = NotificationCenter::defaultCenter();
    center->observe(Notifications::accountsLoaded(), this, [this](const QVariant &) {
        if (m_appUI)
            m_appUI->accountsLoaded();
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
    installInfoPresenter();
    installLocalRows();
    installCloudRows();

    // Both forms of the window are the detached window until the tray panel exists.
    m_appUI = std::make_unique<AppWindow>(m_accounts, m_firstLaunch);
    m_dialogs->setBrowserWindow(m_appUI->controller()->window());
    AppUI::setCurrent(m_appUI.get());
    m_appUI->visibilityChanged = [this](AppVisibility v) { setVisibility(v); };
    m_appUI->controller()->addLocalFolder = [this] { addLocal(); };
    installAppMenu();
    m_accounts->setShowWindowHandler([this] {
        if (m_appUI)
            m_appUI->show();
    });

    m_accounts->loadAccountsAndScheduleRetries();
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
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Add"));
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    connect(dialog, &QFileDialog::urlSelected, this, [this](const QUrl &url) {
        if (addLocalFolder && url.isLocalFile())
            addLocalFolder(url);
    });
    dialog->open();
}

void AppDelegate::installAppMenu()
{
    m_menu = std::make_unique<AppMenu>(m_accounts, m_appUI->controller()->window()->menuBar());
    m_menu->presentation = [this] { return m_appUI.get(); };
    m_menu->addLocal = [this] { addLocal(); };
    const auto attach = [this](ViewController *vc) {
        vc->addAccountMenuItems = [menu = QPointer<AppMenu>(m_menu.get())] {
            return menu ? menu->addAccountItems() : MenuItems();
        };
    };
    if (ViewController *vc = m_appUI->controller()->viewController())
        attach(vc);
    connect(m_appUI->controller(), &WindowController::browserCreated, this, attach);
}
