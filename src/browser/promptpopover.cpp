/*
 * Fills the shared PromptPopoverView with a message, button text and callback, then shows its
 * Popover beside a view with the button focused. The shorter overload anchors on the whole view's
 * rectangle on the right edge.
 */
#include "promptpopover.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>

PromptPopover::PromptPopover()
    : promptPopoverView(new PromptPopoverView)
    , popover(new Popover(promptPopoverView))
{
}

void PromptPopover::show(const QString &message, const QString &buttonText, QWidget *view,
                         std::function<void()> callback)
{
    show(message, buttonText, view, view ? view->rect() : QRect(), Qt::RightEdge, std::move(callback));
}

void PromptPopover::show(const QString &message, const QString &buttonText, QWidget *view, const QRect &rect,
                         Qt::Edge edge, std::function<void()> callback)
{
    promptPopoverView->message = message;
    promptPopoverView->buttonText = buttonText;
    // The button callback holds a QPointer, not the popover, so after the caller's callback runs
    // it closes the popover only if that still exists.
    const QPointer<Popover> shown(popover.get());
    promptPopoverView->buttonCallback = [shown, callback = std::move(callback)] {
        if (callback)
            callback();
        if (shown)
            shown->close();
    };
    // Without a view the texts and callback are still stored, but nothing is shown.
    if (!view)
        return;
    // viewWillAppear copies the texts into the controls before showRelativeTo sizes and places the
    // popover.
    promptPopoverView->viewWillAppear();
    popover->showRelativeTo(rect, view, edge);
    promptPopoverView->promptButton->setFocus(Qt::PopupFocusReason);
}
