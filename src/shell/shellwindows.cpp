/*
 * Owns the secondary windows and the update checker, and gives the application menu and the gear
 * menu the same commands. install fills the AppMenu callbacks, builds the SettingsMenu and makes
 * it the shared one; the destructor clears that shared pointer only while it still points at this
 * object's menu. The preferences, help and about windows are made on first request and kept.
 * Update results arrive through UpdateChecker::finished and are shown in a non-modal box that
 * replaces the previous one.
 */
#include "shellwindows.h"

#include "aboutwindow.h"
#include "appmenu.h"
#include "browser/viewcontroller.h"
#include "helpwindow.h"
#include "perchlyversion.h"
#include "preferenceswindow.h"
#include "settings/defaults.h"
#include "settingsmenu.h"
#include "system/updatechecker.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMenu>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QToolButton>

ShellWindows::ShellWindows(QObject *parent)
    : QObject(parent)
    , m_network(std::make_unique<QNetworkAccessManager>())
    , m_checker(std::make_unique<UpdateChecker>(m_network.get(), QStringLiteral(PERCHLY_VERSION_STRING)))
{
    connect(m_checker.get(), &UpdateChecker::finished, this, &ShellWindows::showUpdateResult);
}

ShellWindows::~ShellWindows()
{
    // Compared first so that a shared menu set by other code is left in place.
    if (SettingsMenu::shared() == m_settingsMenu.get())
        SettingsMenu::setShared(nullptr);
}

void ShellWindows::install(AppMenu *menu, std::function<void()> showLog)
{
    m_menu = menu;
    menu->showPreferences = [this] { showPreferences(); };
    menu->showHelp = [this] { showHelp(); };
    menu->showAbout = [this] { showAbout(); };
    menu->checkForUpdates = [this] { checkForUpdates(); };
    menu->contactSupport = [] { contactSupport(); };

    // The gear menu runs the application menu's own commands, so both always agree.
    const auto trigger = [menu](const QString &name) {
        return [menu, name] {
            QAction *action = menu->item(name);
            if (!action && menu->windowMenu())
                action = menu->windowMenu()->findChild<QAction *>(name);
            if (action && action->isEnabled())
                action->trigger();
        };
    };
    SettingsMenu::Commands commands;
    commands.togglePin = trigger(QStringLiteral("pinMenuItem"));
    commands.moveToLeftEdge = trigger(QStringLiteral("moveToLeftEdgeItem"));
    commands.moveToRightEdge = trigger(QStringLiteral("moveToRightEdgeItem"));
    // Called each time the gear menu's Add submenu opens.
    commands.addAccountItems = [menu] { return menu->addAccountItems(); };
    commands.showPreferences = [this] { showPreferences(); };
    commands.checkForUpdates = [this] { checkForUpdates(); };
    commands.showHelp = [this] { showHelp(); };
    commands.contactSupport = [] { contactSupport(); };
    commands.showLog = std::move(showLog);
    commands.showAbout = [this] { showAbout(); };
    // Falls back to quitting the application when the menu has no quit handler of its own.
    commands.quit = [menu] {
        if (menu->quit)
            menu->quit();
        else
            QApplication::quit();
    };
    m_settingsMenu = std::make_unique<SettingsMenu>(std::move(commands));
    SettingsMenu::setShared(m_settingsMenu.get());
}

void ShellWindows::attachSettingsButton(ViewController *viewController)
{
    if (viewController && !viewController->findChild<QToolButton *>(QStringLiteral("settingsButton")))
        SettingsMenu::addButtonBeside(viewController->fileButton());
}

void ShellWindows::startAutomaticUpdateChecks()
{
    m_checker->startAutomaticChecks();
}

void ShellWindows::showPreferences()
{
    if (!m_preferences) {
        m_preferences = std::make_unique<PreferencesWindow>();
        // Does nothing when the stored setting already matches; otherwise triggers the application
        // menu's pin item so its own handling runs, and writes the setting directly only when that
        // item cannot be found.
        m_preferences->setPinned = [this](bool pinned) {
            if (pinned == Defaults::pinnedWindow().enabled())
                return;
            if (QAction *pin = m_menu ? m_menu->item(QStringLiteral("pinMenuItem")) : nullptr)
                pin->trigger();
            else
                Defaults::pinnedWindow().setEnabled(pinned);
        };
        // closePanel is read at call time, so it may be set after the window is built.
        m_preferences->activated = [this] {
            if (closePanel)
                closePanel();
        };
    }
    m_preferences->open();
}

void ShellWindows::showHelp()
{
    if (!m_help)
        m_help = std::make_unique<HelpWindow>();
    m_help->open();
}

void ShellWindows::showAbout()
{
    if (!m_about)
        m_about = std::make_unique<AboutWindow>();
    m_about->open();
}

void ShellWindows::checkForUpdates()
{
    m_checker->checkNow();
}

QMessageBox *ShellWindows::updateAnswer() const
{
    // A box that was closed but not yet replaced counts as no answer.
    return m_updateAnswer && m_updateAnswer->isVisible() ? m_updateAnswer.get() : nullptr;
}

void ShellWindows::showUpdateResult(const UpdateCheckResult &result, bool userInitiated)
{
    using Outcome = UpdateCheckResult::Outcome;
    // The automatic check speaks only when there is something new.
    if (!userInitiated && result.outcome != Outcome::newer)
        return;
    // Assigning a new box destroys the previous one, so this object holds at most one answer at a
    // time.
    m_updateAnswer = std::make_unique<QMessageBox>();
    QMessageBox *box = m_updateAnswer.get();
    box->setObjectName(QStringLiteral("updateCheckAnswer"));
    const QString current = m_checker->currentVersion();
    switch (result.outcome) {
    case Outcome::newer: {
        box->setWindowTitle(QStringLiteral("Update Available"));
        box->setIcon(QMessageBox::Information);
        box->setText(QStringLiteral("Perchly %1 is available.").arg(result.latestVersion));
        box->setInformativeText(
            QStringLiteral("You have version %1. The new version's page tells how to install it:\n%2")
                .arg(current, result.page.toString()));
        QPushButton *open = box->addButton(QStringLiteral("Open Download Page"), QMessageBox::AcceptRole);
        open->setObjectName(QStringLiteral("openDownloadPageButton"));
        box->addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
        box->setDefaultButton(open);
        // Copied so the click handler does not depend on result, which is only borrowed for this
        // call.
        const QUrl page = result.page;
        connect(open, &QPushButton::clicked, box, [page] { QDesktopServices::openUrl(page); });
        break;
    }
    case Outcome::current:
        box->setWindowTitle(QStringLiteral("Perchly Is Up to Date"));
        box->setIcon(QMessageBox::Information);
        box->setText(QStringLiteral("Perchly is up to date."));
        box->setInformativeText(QStringLiteral("Version %1 is the newest version available.").arg(current));
        box->addButton(QMessageBox::Ok);
        break;
    case Outcome::failed:
        box->setWindowTitle(QStringLiteral("Update Check Failed"));
        box->setIcon(QMessageBox::Warning);
        box->setText(QStringLiteral("Unable to check for updates."));
        box->setInformativeText(result.error + QStringLiteral("\n\nRelease feed: ")
                                + UpdateChecker::feedUrl().toString());
        box->addButton(QMessageBox::Ok);
        break;
    }
    // Non-modal and shown rather than run in its own loop, so the call returns at once and the
    // other windows stay usable.
    box->setWindowModality(Qt::NonModal);
    box->show();
    box->raise();
    box->activateWindow();
}
