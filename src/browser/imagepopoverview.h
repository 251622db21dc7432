#pragma once

#include <QImage>
#include <QWidget>

#include <optional>

class QLabel;

// Content of an image popover (a preview). Each time it is about to be shown it puts `image` into
// `imageView`.
class ImagePopoverView : public QWidget
{
    Q_OBJECT
public:
    explicit ImagePopoverView(QWidget *parent = nullptr);

    QLabel *imageView = nullptr;
    std::optional<QImage> image;

    void viewWillAppear();
};
