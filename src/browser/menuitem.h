#pragma once

#include <QList>
#include <QString>
#include <QVariant>

#include <functional>

class QMenu;
class QWidget;

// A menu described as data, so that what a menu offers can be checked without a screen and the
// same description renders into a context menu, a pop-up or the menu bar.
struct MenuItem
{
    QString title;
    std::function<void(const QVariant &representedObject)> action;
    QVariant representedObject;
    bool enabled = true;
    bool checkable = false;
    bool checked = false;
    QString imageName; // a built-in image
    QList<MenuItem> submenu;
    bool separator = false;

    static MenuItem makeSeparator()
    {
        MenuItem item;
        item.separator = true;
        return item;
    }
    static MenuItem make(const QString &title, std::function<void(const QVariant &)> action,
                         QVariant represented = {})
    {
        MenuItem item;
        item.title = title;
        item.action = std::move(action);
        item.representedObject = std::move(represented);
        return item;
    }
};

using MenuItems = QList<MenuItem>;

// Titles of the items, "-" for separators; submenus follow their item as "title>child|child".
QStringList menuTitles(const MenuItems &items);

// The text of a menu action for a title: shown as displayName() shows names, ampersands literal.
QString menuText(const QString &title);

// Appends the items to a QMenu (clearing it first), titles through menuText(). Actions run when
// triggered.
void renderMenu(QMenu *menu, const MenuItems &items);
