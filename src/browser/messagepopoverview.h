#pragma once

#include <QWidget>

#include <optional>

class QLabel;

// Content of a message popover. Each time it is about to be shown it writes `message` into
// `messageField`.
class MessagePopoverView : public QWidget
{
    Q_OBJECT
public:
    explicit MessagePopoverView(QWidget *parent = nullptr);

    QLabel *messageField = nullptr;
    std::optional<QString> message;

    void viewWillAppear();
};
