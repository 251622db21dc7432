#pragma once

#include "menuitem.h"
#include "model/fileelement.h"
#include "transfers/linktype.h"
#include "transfers/typetables.h"

#include <QRect>
#include <QUrl>

#include <optional>

class CloudFileElement;
class ViewController;

// Teaches the browser about cloud rows: their row kinds, the progress bar and status button driven
// by the transfer state, the status button's actions, Alt+click downloading, and their transfer
// menu items. Call once at start.
void installCloudRows();

namespace CloudRows {
// Whether a finished download lies in the user's Downloads folder (only those are offered "Open").
bool isInDownloads(const std::optional<QUrl> &destination);
// The pop-up menu of a completed download's status button.
MenuItems transferMenuItems(const std::shared_ptr<CloudFileElement> &element);
// Clears a finished transfer: an upload row leaves the tree, a folder clears its record, a file
// resets its record.
void clear(const std::shared_ptr<CloudFileElement> &element);
// What the status button does for the element's transfer state. `button` is where the status
// button is in the outline's viewport: the menu of a finished download and the error popover
// appear under it.
void statusButtonClicked(ViewController &vc, const std::shared_ptr<CloudFileElement> &element,
                         const QRect &button);

// Drive rows. The menu sections of a Drive element: export choices, View on Web and the star
// before the common items, "Get Link" after them, new Google items in folders; a special folder
// offers nothing and an item in the Drive trash cannot be trashed again.
void addDriveMenuItems(ViewController &vc, const std::shared_ptr<CloudFileElement> &element, MenuItems &info,
                       MenuItems &folder, MenuItems &trash);
// Dropbox rows: "View on Web" first (until the user declined its notice) and "Copy Shareable
// Link" after the common items.
void addDropboxMenuItems(ViewController &vc, const std::shared_ptr<CloudFileElement> &element,
                         MenuItems &info);
// Opens the element on the web once the user has accepted, once, that a temporary link is made.
void viewDropboxOnWeb(const std::shared_ptr<CloudFileElement> &element);
// Downloads the element exported as the format of the menu title ("Export as pdf" ...); an
// unknown title does nothing. The download is not recorded as a completed download.
void exportAs(const std::shared_ptr<CloudFileElement> &element, const QString &menuTitle);
// Asks the service for a link of `type`; when it answers, the row's name flashes, and the link
// goes to the clipboard (as text and URL) or the reason there is none to a popover at the name.
void copyShareLink(ViewController &vc, const std::shared_ptr<CloudFileElement> &element, LinkType type);
// Prompts for the name of a new Google item of `type` in the folder; the created item is opened,
// becomes the folder's first row and the folder opens to show it.
void promptNewDriveItem(ViewController &vc, const std::shared_ptr<CloudFileElement> &folder, MimeType type);
// The star button's menu, under the button with its right edge lined up with the button's.
void starButtonClicked(const std::shared_ptr<CloudFileElement> &element, QWidget *viewport,
                       const QRect &button);

// The name's opacity of the row showing `element`: 1 except while it flashes.
double nameOpacity(const FileElement &element);
// Flashes the name: its opacity goes from 0.3 to 1 over 0.55 s, easing in and out.
void flashName(ViewController &vc, const FileElement &element);
static constexpr int flashDurationMs = 550;
} // namespace CloudRows
