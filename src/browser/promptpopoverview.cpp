/*
 * Lays out a wrapped plain-text message above a right-aligned default button, and the button takes
 * focus for the whole view. The message and button text are kept in fields and only reach the
 * controls when viewWillAppear runs. A click calls buttonCallback.
 */
#include "promptpopoverview.h"

#include "alertutil.h"
#include "model/displayname.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

PromptPopoverView::PromptPopoverView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("PromptPopoverViewController"));
    messageField = new QLabel(this);
    messageField->setObjectName(QStringLiteral("messageField"));
    // Plain text keeps a message from being read as rich-text markup.
    messageField->setTextFormat(Qt::PlainText);
    messageField->setWordWrap(true);
    // The message wraps within 220 to 320 pixels, which bounds the popover's width.
    messageField->setMinimumWidth(220);
    messageField->setMaximumWidth(320);
    promptButton = new QPushButton(this);
    promptButton->setObjectName(QStringLiteral("promptButton"));
    promptButton->setDefault(true);
    connect(promptButton, &QPushButton::clicked, this, &PromptPopoverView::onButtonClick);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(messageField);
    layout->addWidget(promptButton, 0, Qt::AlignRight);
    setFocusProxy(promptButton);
}

void PromptPopoverView::viewWillAppear()
{
    // An unset message or button text shows as empty. The message passes through displayText and
    // AlertUtil::wrappable, and the button's accessible description repeats the shown message.
    messageField->setText(AlertUtil::wrappable(displayText(message.value_or(QString()))));
    promptButton->setText(buttonText.value_or(QString()));
    promptButton->setAccessibleDescription(messageField->text());
}

void PromptPopoverView::onButtonClick()
{
    // The callback may close and free the popover, this view included.
    const std::function<void()> callback = buttonCallback;
    // An empty callback makes the click do nothing.
    if (callback)
        callback();
}
