/*
 * Registers, with the browser's shared registries, how rows backed by local files behave: a row
 * kind for the outline model, a status button shown on hover, a reveal handler used by both that
 * button and Alt+click, and extra context-menu items. Every hook first checks that the element is
 * a LocalFileElement and otherwise returns an empty result, so rows of other kinds pass through
 * untouched. A static flag makes repeated calls register nothing a second time.
 */
#include "localrows.h"

#include "local/localaccountelement.h"
#include "local/localfileelement.h"
#include "outlinemodel.h"
#include "platform/filemanager.h"
#include "rowstatus.h"
#include "settings/defaults.h"
#include "viewcontroller.h"

#include <QDesktopServices>

namespace {
LocalFileElement *localElement(const FileElement *element)
{
    // The registries pass const pointers; const is dropped only so the cast can return the mutable
    // local type, and the result is null for every non-local element.
    return dynamic_cast<LocalFileElement *>(const_cast<FileElement *>(element));
}
} // namespace

void installLocalRows()
{
    // Without this guard a second call would register every resolver, provider and handler again,
    // so each context menu would list its local items twice.
    static bool installed = false;
    if (installed)
        return;
    installed = true;

    OutlineModel::addRowKindResolver([](const FileElement *element) {
        return localElement(element) ? QStringLiteral("LocalFileTableCellView") : QString();
    });

    // The reveal button shows exactly while the pointer is over the row.
    RowStatus::addProvider([](const FileElement &element, bool hovered) -> std::optional<RowStatus> {
        // Account rows are local elements too, but they get no status button.
        if (!localElement(&element) || dynamic_cast<const LocalAccountElement *>(&element))
            return std::nullopt;
        RowStatus status;
        status.showStatusButton = hovered;
        status.statusImage = QStringLiteral("showInFinderTemplate");
        status.statusToolTip = QStringLiteral("Show in File Manager");
        return status;
    });

    // Shared by the status button and Alt+click: returns false for a non-local element and true
    // after asking the file manager to show the file.
    const auto reveal = [](ViewController &, const FileElementPtr &element) {
        auto *local = localElement(element.get());
        if (!local)
            return false;
        revealInFileManager({local->url()});
        return true;
    };
    ViewController::addStatusButtonHandler([reveal](ViewController &vc, const FileElementPtr &element,
                                                    const QRect &) { return reveal(vc, element); });
    ViewController::addAltClickHandler(reveal);

    ViewController::addRowMenuExtender([](ViewController &vc, const FileElementPtr &element, MenuItems &info,
                                          MenuItems &folder, MenuItems &, MenuItems &) {
        auto local = std::dynamic_pointer_cast<LocalFileElement>(element);
        if (!local)
            return;
        // Open goes first, and only for files and packages, never for a plain folder.
        if (!local->isFolder || local->isPackage())
            info.prepend(
                MenuItem::make(QStringLiteral("Open"), [local](const QVariant &) { local->open(); }));
        info << MenuItem::make(QStringLiteral("Duplicate"),
                               [local](const QVariant &) { local->duplicate(); });
        info << MenuItem::make(QStringLiteral("Show in File Manager"),
                               [local](const QVariant &) { revealInFileManager({local->url()}); });
        // The search toggle is offered only for folders while the simple local search setting is
        // on; its title follows the folder's current exclusion, and the row is refreshed after
        // toggling.
        if (Defaults::simpleLocalSearch().isOn(false) && local->isFolder) {
            info << MenuItem::make(local->excludedDir ? QStringLiteral("Include in Search")
                                                      : QStringLiteral("Exclude from Search"),
                                   [local](const QVariant &) {
                                       local->toggleExclusion();
                                       local->refreshRow();
                                   });
        }
        if (local->isFolder) {
            // The menu item can outlive the view controller; the QPointer turns a click after the
            // controller is destroyed into nothing.
            QPointer<ViewController> self(&vc);
            folder << MenuItem::make(QStringLiteral("New File in ") + local->name,
                                     [self, local](const QVariant &) {
                                         if (self)
                                             self->promptNewFile(local);
                                     });
        }
    });
}
