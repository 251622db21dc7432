#pragma once

// Drives real drags on the test's X server: a drag source of ours started as another X client,
// the pointer moved by device motions (xdotool), the drop pane found by its window title.
#include "../desktop/desktoptest.h"

#include <QProcess>

#include <algorithm>
#include <functional>

using DesktopTest::clientRect;
using DesktopTest::run;

namespace DragDriver {

inline const QString paneTitle = QStringLiteral("^Perchly Drop Pane$");

inline QString xdotool(const QStringList &args)
{
    return run(QStringLiteral("xdotool"), args);
}

inline void mouseTo(int x, int y)
{
    xdotool({QStringLiteral("mousemove"), QString::number(x), QString::number(y)});
    QTest::qWait(120);
}

// Moves the pointer the way a mouse does (a warp moves no device and is no drag motion).
inline void mouseBy(int dx, int dy)
{
    xdotool({QStringLiteral("mousemove_relative"), QStringLiteral("--"), QString::number(dx),
             QString::number(dy)});
    QTest::qWait(120);
}

// Moves the pointer to (x, y) in device motions of at most 40 pixels.
inline void dragTo(int x, int y)
{
    const QString where =
        run(QStringLiteral("xdotool"), {QStringLiteral("getmouselocation"), QStringLiteral("--shell")});
    const QRegularExpression re(QStringLiteral("X=(-?\\d+)\\nY=(-?\\d+)"));
    const auto m = re.match(where);
    int cx = m.captured(1).toInt();
    int cy = m.captured(2).toInt();
    while (cx != x || cy != y) {
        const int dx = std::clamp(x - cx, -40, 40);
        const int dy = std::clamp(y - cy, -40, 40);
        mouseBy(dx, dy);
        cx += dx;
        cy += dy;
    }
}

inline bool paneVisible()
{
    return !xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                     paneTitle})
                .isEmpty();
}

inline QRect paneRect()
{
    const QString id = xdotool(
        {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), paneTitle});
    return id.isEmpty() ? QRect() : clientRect(id.split(QLatin1Char('\n')).first());
}

inline bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 5000)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QTest::qWait(100);
    }
    return true;
}

// Waits for the pane while the drag goes on. On a loaded machine the source can start its drag
// session only after the first moves, so the pointer keeps moving a pixel back and forth, as a
// hand holding a drag does.
inline bool waitForPane(int timeoutMs = 15000)
{
    QElapsedTimer clock;
    clock.start();
    int direction = 1;
    while (!paneVisible()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        mouseBy(direction, 0);
        direction = -direction;
        QTest::qWait(300);
    }
    return true;
}

// Starts the drag source with `args`, presses on its window and drags a little: a drag of what
// it offers is under way when this returns.
inline bool startDrag(QProcess &source, const QStringList &args)
{
    source.setProcessChannelMode(QProcess::ForwardedChannels);
    source.start(QStringLiteral(DRAG_SOURCE), args);
    if (!source.waitForStarted())
        return false;
    const QString window = DesktopTest::waitForWindow(QStringLiteral("^Drag Source$"));
    if (window.isEmpty())
        return false;
    QTest::qWait(500);
    const QRect r = DesktopTest::clientRect(window);
    mouseTo(r.center().x(), r.center().y());
    xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
    QTest::qWait(150);
    for (int step = 1; step <= 6; ++step)
        mouseBy(-15, 5);
    return true;
}

// Releases the button (a drop where the pointer is) and ends the drag source.
inline void endDrag(QProcess &source)
{
    xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    QTest::qWait(500);
    source.terminate();
    source.waitForFinished(3000);
}

} // namespace DragDriver
