/*
 * Builds the program's DragListener from an X11DragMonitor event source, a factory that makes a
 * DropPane over `accounts` each time one is needed, and three hooks: one shows the current AppUI,
 * one tests whether a point lies over a visible top-level window, and one closes the current AppUI
 * when its appType() is 1.
 */
#include "draglistenersetup.h"

#include "draglistener.h"
#include "droppane.h"
#include "model/appui.h"
#include "platform/x11dragmonitor.h"

#include <QApplication>
#include <QWidget>

std::unique_ptr<DragListener> makeDragListener(AccountService *accounts)
{
    auto *source = new X11DragMonitor;
    auto listener =
        std::make_unique<DragListener>(source, [accounts] { return std::make_unique<DropPane>(accounts); });
    // The monitor becomes a Qt child of the listener, so it is deleted with the listener.
    source->setParent(listener.get());
    listener->showApp = [] {
        if (AppUI *ui = AppUI::current())
            ui->show();
    };
    // A point on any visible window of the program, the browser window's frame included.
    listener->isOverApp = [](const QPoint &point) {
        const QWidgetList windows = QApplication::topLevelWidgets();
        return std::any_of(windows.cbegin(), windows.cend(), [&point](const QWidget *w) {
            return w->isVisible() && w->frameGeometry().contains(point);
        });
    };
    listener->closeMenuWindow = [] {
        AppUI *ui = AppUI::current();
        if (ui && ui->appType() == 1)
            ui->close();
    };
    return listener;
}
