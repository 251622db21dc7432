/*
 * Works out placement from the rectangles passed in and reads nothing else: the drop pane at a
 * screen edge, a corner or the pointer, and a target's label beside the target.
 */
#include "droppanegeometry.h"

#include <QtMath>

namespace DropPaneGeometry {

std::optional<QPoint> paneOrigin(DropPaneLocation location, const QSize &pane, const QPoint &pointer,
                                 const QList<QRect> &screens)
{
    const auto screen = std::find_if(screens.cbegin(), screens.cend(),
                                     [&pointer](const QRect &frame) { return frame.contains(pointer); });
    // The screen is the first one in the list that holds the pointer.
    if (screen == screens.cend() || location == DropPaneLocation::none)
        return std::nullopt;
    const QRect &f = *screen;
    const int w = pane.width();
    const int h = pane.height();
    const int left = f.x();
    const int right = f.x() + f.width() - w;
    const int top = f.y();
    const int bottom = f.y() + f.height() - h;
    // Example: a screen at y 0 that is 1080 high and a pane 200 high give middle = 0 + round(540 -
    // 100) = 440.
    const int middle = f.y() + qRound(f.height() * 0.5 - h * 0.5);
    switch (location) {
    case DropPaneLocation::topLeft:
        return QPoint(left, top);
    case DropPaneLocation::centerLeft:
        return QPoint(left, middle);
    case DropPaneLocation::bottomLeft:
        return QPoint(left, bottom);
    case DropPaneLocation::topRight:
        return QPoint(right, top);
    case DropPaneLocation::centerRight:
        return QPoint(right, middle);
    case DropPaneLocation::bottomRight:
        return QPoint(right, bottom);
    case DropPaneLocation::cursor: {
        // The pane goes 30 below the pointer and is then kept on the screen: it is lifted to
        // `bottom` if it overflows below, then clamped at the left and right edges. Example:
        // pointer x 10 and w 100 on a screen from x 0 give x -40, which is clamped to 0.
        int x = pointer.x() - w / 2;
        int y = pointer.y() + 30;
        if (y + h > f.y() + f.height())
            y = bottom;
        if (x < f.x())
            x = left;
        if (x + w > f.x() + f.width())
            x = right;
        return QPoint(x, y);
    }
    case DropPaneLocation::none:
        break;
    }
    return std::nullopt;
}

QPoint labelOrigin(const QRect &target, const QSize &label, const QList<QRect> &screens)
{
    const int middle = target.y() + target.height() / 2;
    QPoint origin(target.x() + target.width() + 20, middle - label.height());
    const QRect placed(origin, label);
    const auto screen = std::find_if(screens.cbegin(), screens.cend(), [&target](const QRect &frame) {
        return frame.contains(target.center());
    });
    // When the target's centre is on no screen, or the label would spill off that screen, the
    // label's right edge is put against the target's left edge.
    if (screen == screens.cend() || !screen->contains(placed))
        origin.setX(target.x() - label.width());
    return origin;
}

} // namespace DropPaneGeometry
