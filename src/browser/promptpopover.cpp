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
    promptPopoverView->message = message;
    promptPopoverView->buttonText = buttonText;
    const QPointer<Popover> shown(popover.get());
    promptPopoverView->buttonCallback = [shown, callback = std::move(callback)] {
        if (callback)
            callback();
        if (shown)
            shown->close();
    };
    if (!view)
        return;
    promptPopoverView->viewWillAppear();
    popover->showRelativeTo(view->rect(), view, Qt::RightEdge);
    promptPopoverView->promptButton->setFocus(Qt::PopupFocusReason);
}
