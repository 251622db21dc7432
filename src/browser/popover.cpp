/*
 * A frameless popup that wraps one content widget and draws itself as a rounded box with an arrow
 * pointing at an anchor rectangle. showRelativeTo maps the anchor to screen coordinates, reserves
 * the arrow's margin through applyEdge, sizes the frame, and asks placement for a spot on the
 * preferred side or the opposite one; if the side changes, the margins and size are redone. The
 * arrow tip is kept in m_arrowTip, and outline() joins body and arrow into one path used both for
 * painting and as the window mask. PopoverDeleter hides the popover before its deferred deletion.
 */
#include "popover.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

namespace {
constexpr int contentMargin = 6;
constexpr int arrowHalfWidth = 8;
constexpr qreal cornerRadius = 6.0;

Qt::Edge opposite(Qt::Edge edge)
{
    switch (edge) {
    case Qt::LeftEdge:
        return Qt::RightEdge;
    case Qt::RightEdge:
        return Qt::LeftEdge;
    case Qt::TopEdge:
        return Qt::BottomEdge;
    case Qt::BottomEdge:
        return Qt::TopEdge;
    }
    return Qt::RightEdge;
}

// Edge names the anchor's side the popover lies on; for example, RightEdge with anchor x 100,
// width 20 (right 119) puts the frame's left at 120.
QRect besideEdge(const QRect &anchor, const QSize &size, Qt::Edge edge)
{
    // Centred on the anchor along the edge.
    const int x = anchor.x() + (anchor.width() - size.width()) / 2;
    const int y = anchor.y() + (anchor.height() - size.height()) / 2;
    switch (edge) {
    case Qt::RightEdge:
        return QRect(QPoint(anchor.right() + 1, y), size);
    case Qt::LeftEdge:
        return QRect(QPoint(anchor.left() - size.width(), y), size);
    case Qt::TopEdge:
        return QRect(QPoint(x, anchor.top() - size.height()), size);
    case Qt::BottomEdge:
        return QRect(QPoint(x, anchor.bottom() + 1), size);
    }
    return QRect(anchor.topRight(), size);
}

// Only the axis across the edge is checked; the other axis is handled later by slide.
bool fitsAcross(const QRect &frame, const QRect &available, Qt::Edge edge)
{
    if (edge == Qt::LeftEdge || edge == Qt::RightEdge)
        return frame.left() >= available.left() && frame.right() <= available.right();
    return frame.top() >= available.top() && frame.bottom() <= available.bottom();
}

// Moves start back so the end stays within max, then clamps to min. Example: start 900, length
// 200, max 999 gives 800. When length exceeds the range, min wins and the frame overruns max.
int slide(int start, int length, int min, int max)
{
    if (start + length - 1 > max)
        start = max - length + 1;
    return std::max(start, min);
}
} // namespace

Popover::Popover(QWidget *content)
    : QFrame(nullptr, Qt::Popup | Qt::FramelessWindowHint)
    , m_content(content)
{
    setObjectName(QStringLiteral("popover"));
    setAttribute(Qt::WA_TranslucentBackground, false);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(content);
    // A fixed size constraint makes the frame follow the content's size hint.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    applyEdge(Qt::RightEdge);
}

void Popover::setContentSize(const QSize &size)
{
    // An empty size lifts any fixed size, letting the content size itself.
    if (size.isEmpty()) {
        m_content->setMinimumSize(0, 0);
        m_content->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    } else {
        m_content->setFixedSize(size);
    }
}

QRect Popover::placement(const QRect &anchor, const QSize &size, Qt::Edge preferredEdge,
                         const QRect &available, Qt::Edge *usedEdge)
{
    Qt::Edge edge = preferredEdge;
    QRect frame = besideEdge(anchor, size, edge);
    // The opposite side is taken only if it fits; when neither fits, the preferred side is kept.
    if (!fitsAcross(frame, available, edge)) {
        const QRect other = besideEdge(anchor, size, opposite(edge));
        if (fitsAcross(other, available, opposite(edge))) {
            edge = opposite(edge);
            frame = other;
        }
    }
    if (edge == Qt::LeftEdge || edge == Qt::RightEdge)
        frame.moveTop(slide(frame.top(), frame.height(), available.top(), available.bottom()));
    else
        frame.moveLeft(slide(frame.left(), frame.width(), available.left(), available.right()));
    if (usedEdge)
        *usedEdge = edge;
    return frame;
}

void Popover::applyEdge(Qt::Edge edge)
{
    m_edge = edge;
    // The arrow sits on the side of the popover that faces the anchor.
    const int a = arrowLength;
    const int m = contentMargin;
    switch (edge) {
    case Qt::RightEdge:
        // The frame's margin on the anchor side leaves room for the arrow; the layout margin below
        // pads the content on all sides.
        setContentsMargins(a, 0, 0, 0);
        break;
    case Qt::LeftEdge:
        setContentsMargins(0, 0, a, 0);
        break;
    case Qt::BottomEdge:
        setContentsMargins(0, a, 0, 0);
        break;
    case Qt::TopEdge:
        setContentsMargins(0, 0, 0, a);
        break;
    }
    layout()->setContentsMargins(m, m, m, m);
}

void Popover::showRelativeTo(const QRect &rect, QWidget *view, Qt::Edge preferredEdge)
{
    if (!view)
        return;
    const QRect anchor(view->mapToGlobal(rect.topLeft()), rect.size());
    QScreen *screen = view->screen() ? view->screen() : QGuiApplication::primaryScreen();
    // Without any screen, a 1×1 area at the anchor's centre stands in as the available region.
    const QRect available = screen ? screen->availableGeometry() : QRect(anchor.center(), QSize(1, 1));

    applyEdge(preferredEdge);
    adjustSize();
    Qt::Edge edge = preferredEdge;
    QRect frame = placement(anchor, size(), preferredEdge, available, &edge);
    // The side changed, so the margins, and with them the size, must be redone before placing
    // again.
    if (edge != preferredEdge) {
        applyEdge(edge);
        adjustSize();
        frame = placement(anchor, size(), edge, available, &edge);
    }
    // The arrow points at the anchor's centre, kept clear of the rounded corners.
    const QPoint target = anchor.center() - frame.topLeft();
    // With a radius of 6 and half-width of 8, the tip stays at least 14 px from each end; a target
    // y of 5 in a 100 px frame gives 14.
    const int inset = int(cornerRadius) + arrowHalfWidth;
    switch (edge) {
    case Qt::RightEdge:
        // max keeps the clamp's upper bound no lower than its lower bound when the frame is under
        // 28 px.
        m_arrowTip = QPoint(0, std::clamp(target.y(), inset, std::max(inset, frame.height() - inset)));
        break;
    case Qt::LeftEdge:
        m_arrowTip =
            QPoint(frame.width(), std::clamp(target.y(), inset, std::max(inset, frame.height() - inset)));
        break;
    case Qt::BottomEdge:
        m_arrowTip = QPoint(std::clamp(target.x(), inset, std::max(inset, frame.width() - inset)), 0);
        break;
    case Qt::TopEdge:
        m_arrowTip =
            QPoint(std::clamp(target.x(), inset, std::max(inset, frame.width() - inset)), frame.height());
        break;
    }
    setGeometry(frame);
    // Some window systems place a popup only relative to the window it belongs to.
    if (!windowHandle())
        create();
    if (QWindow *owner = view->window()->windowHandle())
        windowHandle()->setTransientParent(owner);
    // The mask limits the window to the drawn shape, so the corners and the area beside the arrow
    // are not part of the window.
    setMask(QRegion(outline().toFillPolygon().toPolygon()));
    show();
    raise();
}

QPainterPath Popover::outline() const
{
    // The half-pixel inset puts the 1 px pen on pixel centres, keeping the border sharp.
    const QRectF body = QRectF(rect()).marginsRemoved(contentsMargins()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(body, cornerRadius, cornerRadius);
    QPolygonF arrow;
    const QPointF tip = m_arrowTip;
    const qreal w = arrowHalfWidth;
    switch (m_edge) {
    case Qt::RightEdge:
        // The arrow's base starts 1 px inside the body so the union has no seam.
        arrow << tip << QPointF(body.left() + 1, tip.y() - w) << QPointF(body.left() + 1, tip.y() + w);
        break;
    case Qt::LeftEdge:
        arrow << tip << QPointF(body.right() - 1, tip.y() - w) << QPointF(body.right() - 1, tip.y() + w);
        break;
    case Qt::BottomEdge:
        arrow << tip << QPointF(tip.x() - w, body.top() + 1) << QPointF(tip.x() + w, body.top() + 1);
        break;
    case Qt::TopEdge:
        arrow << tip << QPointF(tip.x() - w, body.bottom() - 1) << QPointF(tip.x() + w, body.bottom() - 1);
        break;
    }
    QPainterPath arrowPath;
    arrowPath.addPolygon(arrow);
    arrowPath.closeSubpath();
    return path.united(arrowPath);
}

void Popover::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().color(QPalette::Mid), 1.0));
    painter.setBrush(palette().brush(QPalette::Window));
    painter.drawPath(outline());
}

void Popover::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    if (isVisible())
        setMask(QRegion(outline().toFillPolygon().toPolygon()));
}

void Popover::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QFrame::keyPressEvent(event);
}

void PopoverDeleter::operator()(Popover *popover) const
{
    popover->hide();
    // deleteLater defers deletion until control returns to the event loop, so the popover may be
    // released from its own event handlers.
    popover->deleteLater();
}
