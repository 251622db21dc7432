#pragma once

#include "imagepopoverview.h"
#include "popover.h"

// A popover showing an image (a preview) beside a view, its content 10 pixels larger than the
// image each way. Owned by the view that shows it and reused. Main thread only.
class ImagePopover
{
public:
    ImagePopover();

    ImagePopoverView *imagePopoverView = nullptr;
    PopoverPtr popover;

    void show(const QImage &image, QWidget *view);
    // Shows it beside `rect` of `view` (a row of the outline) on `edge`.
    void show(const QImage &image, QWidget *view, const QRect &rect, Qt::Edge edge);
};
