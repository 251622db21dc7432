#include "imagepopover.h"

#include <QLabel>

ImagePopover::ImagePopover()
    : imagePopoverView(new ImagePopoverView)
    , popover(new Popover(imagePopoverView))
{
}

void ImagePopover::show(const QImage &image, QWidget *view)
{
    imagePopoverView->image = image;
    imagePopoverView->viewWillAppear();
    const QSize size = image.deviceIndependentSize().toSize();
    popover->setContentSize(size + QSize(10, 10));
    if (view)
        popover->showRelativeTo(view->rect(), view, Qt::RightEdge);
}
