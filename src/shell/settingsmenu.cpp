/*
 * Builds the gear menu from handed-in commands and keeps one process-wide pointer to it, which
 * gear buttons look up only when clicked. Each command becomes an action that is enabled only when
 * the command is set. The Add submenu and the two check marks are read again each time their menu
 * opens, so they follow changes made elsewhere. setShared must have run before a gear click does
 * anything.
 */
#include "settingsmenu.h"

#include "settings/defaults.h"

#include <QBoxLayout>
#include <QIcon>
#include <QPointer>
#include <QToolButton>

namespace {
// A QPointer, so the stored menu reads as null once that menu is destroyed, even if
// setShared(nullptr) is never called.
QPointer<SettingsMenu> &sharedMenu()
{
    static QPointer<SettingsMenu> menu;
    return menu;
}

QIcon gearIcon()
{
    return QIcon::fromTheme(QStringLiteral("emblem-system-symbolic"),
                            QIcon::fromTheme(QStringLiteral("preferences-system")));
}
} // namespace

SettingsMenu::SettingsMenu(Commands commands, QWidget *parent)
    : QMenu(parent)
    , m_commands(std::move(commands))
{
    setObjectName(QStringLiteral("SettingsMainMenu"));
    // Every command item goes through this helper: an unset command gives a disabled action with
    // no connection, so nothing can run it.
    const auto item = [](QMenu *menu, const QString &objectName, const QString &title,
                         const std::function<void()> &run) {
        QAction *action = menu->addAction(title);
        action->setObjectName(objectName);
        action->setEnabled(bool(run));
        if (run)
            connect(action, &QAction::triggered, menu, [run] { run(); });
        return action;
    };
    QAction *pin =
        item(this, QStringLiteral("alwaysOnTopItem"), QStringLiteral("Always On Top"), m_commands.togglePin);
    pin->setCheckable(true);
    pin->setData(2); // the tag the menu refreshes
    item(this, QStringLiteral("moveToLeftEdgeItem"), QStringLiteral("Move to Left Edge"),
         m_commands.moveToLeftEdge);
    item(this, QStringLiteral("moveToRightEdgeItem"), QStringLiteral("Move to Right Edge"),
         m_commands.moveToRightEdge);
    addSeparator();
    QMenu *add = addMenu(QStringLiteral("Add"));
    add->setObjectName(QStringLiteral("SettingsAddMenu"));
    // Cleared and refilled on each opening, so the items match the accounts at that moment; with
    // no addAccountItems the submenu opens empty.
    connect(add, &QMenu::aboutToShow, this, [this, add] {
        add->clear();
        if (m_commands.addAccountItems)
            renderMenu(add, m_commands.addAccountItems());
    });
    item(this, QStringLiteral("preferencesItem"), QStringLiteral("Preferences\u2026"),
         m_commands.showPreferences);
    addSeparator();
    QMenu *help = addMenu(QStringLiteral("Help"));
    help->setObjectName(QStringLiteral("SettingsHelpMenu"));
    item(help, QStringLiteral("checkForUpdatesItem"), QStringLiteral("Check for Updates\u2026"),
         m_commands.checkForUpdates);
    item(help, QStringLiteral("helpItem"), QStringLiteral("Perchly Help"), m_commands.showHelp);
    item(help, QStringLiteral("contactSupportItem"), QStringLiteral("Contact Support"),
         m_commands.contactSupport);
    item(help, QStringLiteral("viewLoggingItem"), QStringLiteral("View Logging"), m_commands.showLog);
    QAction *logAtLaunch = help->addAction(QStringLiteral("View Logging at Launch"));
    logAtLaunch->setObjectName(QStringLiteral("viewLoggingAtLaunchItem"));
    logAtLaunch->setCheckable(true);
    // Flips the stored setting rather than trusting the action's own checked state, then writes
    // the result back to the check mark so both agree.
    connect(logAtLaunch, &QAction::triggered, this, [logAtLaunch] {
        const bool on = !Defaults::showLoggerAtLaunch().enabled();
        Defaults::showLoggerAtLaunch().setEnabled(on);
        logAtLaunch->setChecked(on);
    });
    connect(help, &QMenu::aboutToShow, this,
            [logAtLaunch] { logAtLaunch->setChecked(Defaults::showLoggerAtLaunch().enabled()); });
    item(help, QStringLiteral("aboutItem"), QStringLiteral("About"), m_commands.showAbout);
    item(this, QStringLiteral("quitItem"), QStringLiteral("Quit Perchly"), m_commands.quit);

    // The pin check mark is set from the stored setting each time the menu opens; togglePin itself
    // does not update it.
    connect(this, &QMenu::aboutToShow, this, [pin] { pin->setChecked(Defaults::pinnedWindow().enabled()); });
}

void SettingsMenu::popUpBelow(QWidget *button)
{
    // Polishing first lets sizeHint include the style's fonts and margins before the first show.
    // Example: a 30 by 24 button and a 200-pixel-wide menu pop up at the button's local point
    // (-170, 26), so their right edges line up.
    ensurePolished();
    const QSize size = sizeHint();
    popup(button->mapToGlobal(QPoint(button->width() - size.width(), button->height() + 2)));
}

SettingsMenu *SettingsMenu::shared()
{
    return sharedMenu();
}

void SettingsMenu::setShared(SettingsMenu *menu)
{
    sharedMenu() = menu;
}

QToolButton *SettingsMenu::makeButton(QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("settingsButton"));
    button->setAccessibleName(QStringLiteral("Settings"));
    button->setToolTip(QStringLiteral("Settings"));
    const QIcon icon = gearIcon();
    if (icon.isNull())
        button->setText(QStringLiteral("\u2699"));
    else
        button->setIcon(icon);
    // The menu is looked up at click time, so a button made before setShared works once a shared
    // menu exists; until then a click does nothing.
    connect(button, &QToolButton::clicked, button, [button] {
        if (SettingsMenu *menu = shared())
            menu->popUpBelow(button);
    });
    return button;
}

QToolButton *SettingsMenu::addButtonBeside(QWidget *sibling)
{
    // Returns null and adds nothing when the sibling has no parent, the parent has no layout, or
    // no box layout inside it holds the sibling.
    QWidget *parent = sibling->parentWidget();
    if (!parent || !parent->layout())
        return nullptr;
    // The box layout that holds the sibling, however deep in the parent's layout.
    std::function<QBoxLayout *(QLayout *)> find = [&](QLayout *layout) -> QBoxLayout * {
        if (auto *box = qobject_cast<QBoxLayout *>(layout); box && box->indexOf(sibling) >= 0)
            return box;
        // Depth first: a box that holds the sibling itself wins, otherwise each nested layout is
        // searched in turn.
        for (int i = 0; i < layout->count(); ++i) {
            if (QLayout *inner = layout->itemAt(i)->layout()) {
                if (QBoxLayout *found = find(inner))
                    return found;
            }
        }
        return nullptr;
    };
    QBoxLayout *box = find(parent->layout());
    if (!box)
        return nullptr;
    QToolButton *button = makeButton(parent);
    // Placed just after the sibling, and the tab order follows so focus moves from the sibling to
    // the gear.
    box->insertWidget(box->indexOf(sibling) + 1, button);
    QWidget::setTabOrder(sibling, button);
    return button;
}
