#pragma once

#include "popover.h"
#include "promptpopoverview.h"

// A popover with a message and one button beside a view; the button runs the caller's callback
// and closes the popover. Owned by the view that shows it and reused. Main thread only.
class PromptPopover
{
public:
    PromptPopover();

    PromptPopoverView *promptPopoverView = nullptr;
    PopoverPtr popover;

    // Shows the popover to the right of `view` (left when the screen has no room).
    void show(const QString &message, const QString &buttonText, QWidget *view,
              std::function<void()> callback);
    // Shows it beside `rect` of `view` (a button drawn inside a view) on `edge`.
    void show(const QString &message, const QString &buttonText, QWidget *view, const QRect &rect,
              Qt::Edge edge, std::function<void()> callback);
};
