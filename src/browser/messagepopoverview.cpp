/*
 * A selectable plain-text label inside small margins shows an optional message; viewWillAppear
 * must run after the message changes for the label to show it.
 */
#include "messagepopoverview.h"

#include "alertutil.h"
#include "model/displayname.h"

#include <QLabel>
#include <QVBoxLayout>

MessagePopoverView::MessagePopoverView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("MessagePopoverViewController"));
    messageField = new QLabel(this);
    messageField->setObjectName(QStringLiteral("messageField"));
    // Plain text, so a message containing markup characters is shown as typed.
    messageField->setTextFormat(Qt::PlainText);
    messageField->setWordWrap(true);
    // Word wrap between 220 and 320 pixels keeps long messages in a narrow column.
    messageField->setMinimumWidth(220);
    messageField->setMaximumWidth(320);
    messageField->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(messageField);
    setFocusProxy(messageField);
}

void MessagePopoverView::viewWillAppear()
{
    messageField->setText(AlertUtil::wrappable(displayText(message.value_or(QString()))));
    setAccessibleName(messageField->text());
}
