/*
 * Provides the popover's content, a centred label that displays the stored preview image.
 */
#include "imagepopoverview.h"

#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

ImagePopoverView::ImagePopoverView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("ImagePopoverViewController"));
    setAccessibleName(QStringLiteral("Preview"));
    imageView = new QLabel(this);
    imageView->setObjectName(QStringLiteral("imageView"));
    imageView->setAlignment(Qt::AlignCenter);
    imageView->setAccessibleName(QStringLiteral("Preview"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(imageView);
}

void ImagePopoverView::viewWillAppear()
{
    // Clears the label when no usable image is stored, so a reused popover never shows an earlier
    // preview.
    if (image && !image->isNull())
        imageView->setPixmap(QPixmap::fromImage(*image));
    else
        imageView->clear();
}
