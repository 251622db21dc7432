#pragma once

#include "browser/menuitem.h"

#include <QMenu>

#include <functional>

class QToolButton;

// The settings menu behind the gear button of the browser and of the welcome screen: window
// placement, adding accounts, the preferences, help and quitting. Built once and kept; the
// "Always On Top" check mark and the add-account items are refreshed each time it opens. Every
// command is handed in; a command left unset leaves its item disabled. Main thread only.
class SettingsMenu : public QMenu
{
    Q_OBJECT
public:
    struct Commands
    {
        std::function<void()> togglePin;
        std::function<void()> moveToLeftEdge;
        std::function<void()> moveToRightEdge;
        std::function<MenuItems()> addAccountItems;
        std::function<void()> showPreferences;
        std::function<void()> checkForUpdates;
        std::function<void()> showHelp;
        std::function<void()> contactSupport;
        std::function<void()> showLog;
        std::function<void()> showAbout;
        std::function<void()> quit;
    };

    explicit SettingsMenu(Commands commands, QWidget *parent = nullptr);

    // Pops the menu up below `button`, right edges aligned, 2 pixels under it.
    void popUpBelow(QWidget *button);

    // The one menu the gear buttons open; null until the shell has made it.
    static SettingsMenu *shared();
    static void setShared(SettingsMenu *menu);
    // A gear button that opens the shared menu.
    static QToolButton *makeButton(QWidget *parent);
    // Puts a gear button right after `sibling` in the box layout that holds it; returns it.
    static QToolButton *addButtonBeside(QWidget *sibling);

private:
    Commands m_commands;
};
