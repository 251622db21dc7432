#include "menuitem.h"

#include "model/fileelement.h"

#include <QMenu>

QStringList menuTitles(const MenuItems &items)
{
    QStringList out;
    for (const MenuItem &item : items) {
        if (item.separator) {
            out << QStringLiteral("-");
        } else if (!item.submenu.isEmpty()) {
            out << item.title + QLatin1Char('>') + menuTitles(item.submenu).join(QLatin1Char('|'));
        } else {
            out << item.title;
        }
    }
    return out;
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
            QMenu *sub = menu->addMenu(item.title);
            renderMenu(sub, item.submenu);
            sub->setEnabled(item.enabled);
            continue;
        }
        QAction *action = menu->addAction(item.title);
        action->setEnabled(item.enabled);
        action->setData(item.representedObject);
        if (!item.imageName.isEmpty())
            action->setIcon(builtinIcon(item.imageName));
        if (item.checkable) {
            action->setCheckable(true);
            action->setChecked(item.checked);
        }
        if (item.action) {
            const auto run = item.action;
            const QVariant represented = item.representedObject;
            QObject::connect(action, &QAction::triggered, menu, [run, represented] { run(represented); });
        }
    }
}
