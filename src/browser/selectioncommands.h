#pragma once

#include "menuitem.h"
#include "model/fileelement.h"

#include <QList>
#include <QUrl>

class ViewController;
struct SelectionDetail;

// The browser's commands on a set of elements: the file button's menu, the multiple-selection
// menu, the window's buttons and the application menu all end here. Each command takes the
// elements it acts on (a menu item's represented object, or the current selection). Owned by the
// view controller; main thread only.
class SelectionCommands
{
public:
    explicit SelectionCommands(ViewController &browser);

    void newFolder(const FileElementList &elements);
    void newFolderWithSelection(const FileElementList &elements);
    void openSelected(const FileElementList &elements);
    void getInfoSelected(const FileElementList &elements);
    void showSelectedInFileManager(const FileElementList &elements);
    void duplicateSelected(const FileElementList &elements);
    void viewSelectedOnWeb(const FileElementList &elements);
    void toggleStarredSelected(const FileElementList &elements);
    void downloadSelected(const FileElementList &elements);
    void downloadAndOpenSelected(const FileElementList &elements);
    void cancelSelected(const FileElementList &elements);
    void clearSelected(const FileElementList &elements);
    // Groups the elements by account; each account confirms with the user before removing.
    void removeSelected(const FileElementList &elements, bool permanent);
    void copyShareableLink(const FileElementList &elements);

    // The window buttons: act on the current selection when their button is enabled.
    void genericDownload();
    void genericUpload();
    void genericShowInFileManager();

    // Files handed in from outside. `mode` only chooses the title word: 0 "Copy", 1 "Move",
    // 2 "Send".
    void chooseDestination(const QList<QUrl> &urls, int mode, bool move);

    MenuItems multipleSelectionMenuItems(const SelectionDetail &detail);
    // "Add" with the add-account items, then "Selection" with the selected row's own menu or the
    // multiple-selection menu.
    MenuItems fileButtonMenuItems();

private:
    // Prompts for a name, creates the folder in `target`, inserts and sorts it, runs `filled`
    // with it, then reloads and selects it.
    void promptFolder(const FileElementPtr &target, std::function<void(const FileElementPtr &)> filled);

    ViewController &m_browser;
};
