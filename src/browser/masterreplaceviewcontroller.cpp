/*
 * Keeps one shared window that stacks name-conflict prompts, each a ReplaceViewController, in a
 * vertical layout with horizontal lines between them. askToReplace creates the window on demand
 * through the file-static pointer, adds a controller and lets it show its first conflict.
 * removeConflict takes a controller out, tidies the separators and closes the window once none
 * remain. closeEvent stops every controller still pending when the user closes the window, and
 * m_closing tells that path apart from the close after the last answer.
 */
#include "masterreplaceviewcontroller.h"

#include <QCloseEvent>
#include <QFrame>
#include <QKeySequence>
#include <QPointer>
#include <QShortcut>
#include <QVBoxLayout>

namespace {
// A QPointer, because the window deletes itself on close; current() and askToReplace then see null
// and a new window is made.
QPointer<MasterReplaceViewController> s_window;

bool isSeparator(const QWidget *widget)
{
    const auto *frame = qobject_cast<const QFrame *>(widget);
    return frame && frame->frameShape() == QFrame::HLine;
}
} // namespace

MasterReplaceViewController::MasterReplaceViewController(QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("masterReplaceWindow"));
    setWindowTitle(QStringLiteral("Item Already Exists"));
    setAttribute(Qt::WA_DeleteOnClose);
    stackView = new QVBoxLayout(this);
    stackView->setAlignment(Qt::AlignTop);
    // With a fixed-size constraint the window resizes to its content each time a conflict is added
    // or removed.
    stackView->setSizeConstraint(QLayout::SetFixedSize);
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
}

void MasterReplaceViewController::askToReplace(const QList<QUrl> &fileUrls,
                                               ReplaceViewController::Callback callback, bool moving)
{
    if (!s_window)
        s_window = new MasterReplaceViewController;
    // The guarded copy is checked again after showNextConflict: when that leaves nothing to ask,
    // the last removeConflict closes the window, which deletes itself.
    const QPointer<MasterReplaceViewController> window = s_window;
    auto *controller = new ReplaceViewController;
    controller->master = window;
    controller->fileUrls = fileUrls;
    controller->callback = std::move(callback);
    controller->moving = moving;
    window->addConflict(controller);
    controller->showNextConflict();
    // A call without URLs leaves nothing to ask.
    if (!window || window->replaceViewControllers.isEmpty())
        return;
    window->show();
    window->raise();
    window->activateWindow();
    // Only the first conflict takes focus, so a later one does not pull focus from a conflict
    // being answered.
    if (window->replaceViewControllers.size() == 1)
        controller->setFocus(Qt::OtherFocusReason);
}

MasterReplaceViewController *MasterReplaceViewController::current()
{
    return s_window;
}

void MasterReplaceViewController::addConflict(ReplaceViewController *controller)
{
    // A separator goes before every conflict but the first, so lines start out only between
    // neighbours.
    if (!replaceViewControllers.isEmpty()) {
        auto *separator = new QFrame(this);
        separator->setObjectName(QStringLiteral("replaceSeparator"));
        separator->setFrameShape(QFrame::HLine);
        separator->setFrameShadow(QFrame::Sunken);
        stackView->addWidget(separator);
    }
    controller->setParent(this);
    stackView->addWidget(controller);
    controller->show();
    replaceViewControllers.append(controller);
}

void MasterReplaceViewController::removeConflict(ReplaceViewController *controller)
{
    // A controller that is unknown or already removed is ignored, so a second removal does
    // nothing.
    if (!replaceViewControllers.removeOne(controller))
        return;
    stackView->removeWidget(controller);
    controller->hide();
    // deleteLater keeps the controller alive until control returns to the event loop.
    controller->deleteLater();
    removeStraySeparators();
    if (replaceViewControllers.isEmpty()) {
        if (s_window == this)
            s_window = nullptr;
        // Set before close() so closeEvent does not stop anything: every conflict has already been
        // answered.
        m_closing = true;
        close();
    } else {
        adjustSize();
    }
}

// Keeps exactly one line between neighbouring conflicts: none at either end, never two in a row.
void MasterReplaceViewController::removeStraySeparators()
{
    QList<QWidget *> views;
    for (int i = 0; i < stackView->count(); ++i) {
        if (QWidget *w = stackView->itemAt(i)->widget())
            views.append(w);
    }
    QWidget *previous = nullptr;
    for (qsizetype i = 0; i < views.size(); ++i) {
        QWidget *view = views[i];
        // Example: line, A, line, line, B, line becomes A, line, B. The first line has no
        // predecessor, the fourth follows a line and the last is at the end, so each of them is
        // removed.
        const bool stray = isSeparator(view) && (!previous || isSeparator(previous) || i == views.size() - 1);
        if (stray) {
            stackView->removeWidget(view);
            view->deleteLater();
            continue;
        }
        previous = view;
    }
    // A separator that became last after the loop dropped a trailing conflict-less run.
    if (stackView->count() > 0) {
        QWidget *last = stackView->itemAt(stackView->count() - 1)->widget();
        if (isSeparator(last)) {
            stackView->removeWidget(last);
            last->deleteLater();
        }
    }
}

void MasterReplaceViewController::closeEvent(QCloseEvent *event)
{
    if (!m_closing) {
        // The user closed the window: every pending conflict stops, so no caller waits forever.
        m_closing = true;
        // Iterates over a copy of guarded pointers, because stop() can remove controllers from the
        // live list and delete them during the loop.
        const QList<QPointer<ReplaceViewController>> pending(replaceViewControllers.cbegin(),
                                                             replaceViewControllers.cend());
        for (const QPointer<ReplaceViewController> &controller : pending) {
            if (controller && replaceViewControllers.contains(controller.data()))
                controller->stop();
        }
        if (s_window == this)
            s_window = nullptr;
    }
    QWidget::closeEvent(event);
}
