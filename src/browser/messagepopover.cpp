/*
 * Wraps a MessagePopoverView in a Popover. show stores the message and refreshes the label, then,
 * when given a view, pops up against that view's whole rectangle.
 */
#include "messagepopover.h"

#include <QLabel>

MessagePopover::MessagePopover()
    : messagePopoverView(new MessagePopoverView)
    , popover(new Popover(messagePopoverView))
{
}

void MessagePopover::show(const QString &message, QWidget *view, std::optional<Qt::Edge> edge)
{
    messagePopoverView->message = message;
    messagePopoverView->viewWillAppear();
    if (!view)
        return;
    messagePopoverView->viewWillAppear();
    popover->showRelativeTo(view->rect(), view, edge.value_or(Qt::RightEdge));
}
