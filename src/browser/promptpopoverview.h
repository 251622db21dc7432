#pragma once

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

// Content of a prompt popover: a message and one button. Each time it is about to be shown it
// writes `message` and `buttonText` into its controls; the button calls `buttonCallback`.
class PromptPopoverView : public QWidget
{
    Q_OBJECT
public:
    explicit PromptPopoverView(QWidget *parent = nullptr);

    QLabel *messageField = nullptr;
    QPushButton *promptButton = nullptr;
    std::function<void()> buttonCallback;
    std::optional<QString> message;
    std::optional<QString> buttonText;

    void viewWillAppear();
    void onButtonClick();
};
