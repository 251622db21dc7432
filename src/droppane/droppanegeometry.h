#pragma once

#include "settings/droppanelocation.h"

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

// Where the drop pane and its name labels go on the screen. Screen coordinates as Qt has them:
// y grows downwards and a position is a window's top-left corner.
namespace DropPaneGeometry {

// The pane's position for `location` on the screen whose frame holds `pointer`: a corner or the
// middle of the left or right edge, or centred under the pointer 30 points below it and kept on
// that screen. Nothing (the pane stays where it is) for `none` or a pointer on no screen.
std::optional<QPoint> paneOrigin(DropPaneLocation location, const QSize &pane, const QPoint &pointer,
                                 const QList<QRect> &screens);

// A target's name label: 20 points right of the target with its bottom at the target's middle;
// on the target's left side instead when it would not fit on the target's screen.
QPoint labelOrigin(const QRect &target, const QSize &label, const QList<QRect> &screens);

} // namespace DropPaneGeometry
