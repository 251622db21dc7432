#pragma once

#include "menuitem.h"
#include "model/fileelement.h"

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
} // namespace CloudRows
