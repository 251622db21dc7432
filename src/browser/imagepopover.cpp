/*
 * Shows an image in a reusable popover: the image is handed to the view, and the popover is sized
 * to the image plus a 10-pixel margin each way, then anchored to a view.
 */
#include "imagepopover.h"

#include <QLabel>

ImagePopover::ImagePopover()
    : imagePopoverView(new ImagePopoverView)
    , popover(new Popover(imagePopoverView))
{
}

void ImagePopover::show(const QImage &image, QWidget *view)
{
    // Without a rectangle, the popover anchors to the whole view on its right edge.
    show(image, view, view ? view->rect() : QRect(), Qt::RightEdge);
}

void ImagePopover::show(const QImage &image, QWidget *view, const QRect &rect, Qt::Edge edge)
{
    imagePopoverView->image = image;
    imagePopoverView->viewWillAppear();
    const QSize size = image.deviceIndependentSize().toSize();
    popover->setContentSize(size + QSize(10, 10));
    // With a null view, the content is still updated but nothing is shown.
    if (view)
        popover->showRelativeTo(rect, view, edge);
}
