/*
 * Turns MenuItem lists into flat title strings, so menus can be checked without a screen, and into
 * real QMenu actions. Both walk the list recursively through submenus. renderMenu routes every
 * title through menuText, so file names in titles are shown literally.
 */
#include "menuitem.h"

#include "model/displayname.h"
#include "model/fileelement.h"

#include <QMenu>

QStringList menuTitles(const MenuItems &items)
{
    QStringList out;
    for (const MenuItem &item : items) {
        if (item.separator) {
            out << QStringLiteral("-");
        } else if (!item.submenu.isEmpty()) {
            // Example: an item titled Open With with children A and B yields "Open With>A|B";
            // deeper levels nest in the same way.
            out << item.title + QLatin1Char('>') + menuTitles(item.submenu).join(QLatin1Char('|'));
        } else {
            out << item.title;
        }
    }
    return out;
}

QString menuText(const QString &title)
{
    // A title holds file names: an ampersand is shown, not taken as a mnemonic, and a tab would
    // split off a fake shortcut column.
    return displayName(title).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

void renderMenu(QMenu *menu, const MenuItems &items)
{
    menu->clear();
    for (const MenuItem &item : items) {
        if (item.separator) {
            menu->addSeparator();
            continue;
        }
        if (!item.submenu.isEmpty()) {
            QMenu *sub = menu->addMenu(menuText(item.title));
            // The submenu item's own action is never connected; only its children run.
            renderMenu(sub, item.submenu);
            sub->setEnabled(item.enabled);
            continue;
        }
        QAction *action = menu->addAction(menuText(item.title));
        action->setEnabled(item.enabled);
        action->setData(item.representedObject);
        if (!item.imageName.isEmpty())
            action->setIcon(builtinIcon(item.imageName));
        if (item.checkable) {
            action->setCheckable(true);
            action->setChecked(item.checked);
        }
        if (item.action) {
            // The function and value are copied into the lambda, so triggering works after the
            // item list is gone; the connection ends when the menu is destroyed.
            const auto run = item.action;
            const QVariant represented = item.representedObject;
            QObject::connect(action, &QAction::triggered, menu, [run, represented] { run(represented); });
        }
    }
}
