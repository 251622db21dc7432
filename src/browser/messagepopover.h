#pragma once

#include "messagepopoverview.h"
#include "popover.h"

#include <optional>

// A popover showing a message beside a view (an error, a hint). Owned by the view that shows it
// and reused. Main thread only.
class MessagePopover
{
public:
    MessagePopover();

    MessagePopoverView *messagePopoverView = nullptr;
    PopoverPtr popover;

    // Shows the message beside `view` on `edge`, to the right of it when no edge is given.
    void show(const QString &message, QWidget *view, std::optional<Qt::Edge> edge = std::nullopt);
};
