/*
 * Draws a small centred pill on the panel's grip and turns a left-button drag on it into a move of
 * the whole window. The press records both the pointer's and the window's starting positions, each
 * move puts the window at its start plus the pointer's travel, and the release reports that travel
 * only if some movement happened.
 */
#include "handleview.h"

#include <QMouseEvent>
#include <QPainter>

HandleView::HandleView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("handleView"));
    setCursor(Qt::OpenHandCursor);
    setAccessibleName(QStringLiteral("Drag to detach the window"));
    setToolTip(QStringLiteral("Drag to detach the window"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize HandleView::sizeHint() const
{
    return QSize(120, 14);
}

void HandleView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor bar = palette().color(QPalette::WindowText);
    bar.setAlphaF(0.35);
    painter.setPen(Qt::NoPen);
    painter.setBrush(bar);
    const QRectF pill(width() / 2.0 - 18, height() / 2.0 - 2, 36, 4);
    painter.drawRoundedRect(pill, 2, 2);
}

void HandleView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // A set m_initialLocation marks a drag in progress; moves and releases without it are ignored.
    m_initialLocation = event->globalPosition().toPoint();
    m_initialFrameLocation = window()->pos();
    m_dragged = false;
    setCursor(Qt::ClosedHandCursor);
}

void HandleView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_initialLocation || !(event->buttons() & Qt::LeftButton))
        return;
    m_dragged = true;
    // Example: window at (400,300), press at (450,310), pointer at (520,290) → window moves to
    // (470,280).
    window()->move(m_initialFrameLocation + event->globalPosition().toPoint() - *m_initialLocation);
}

void HandleView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_initialLocation)
        return;
    setCursor(Qt::OpenHandCursor);
    const QPoint travel = event->globalPosition().toPoint() - *m_initialLocation;
    m_initialLocation.reset();
    // A press and release without any move in between is a click and emits nothing.
    if (!m_dragged)
        return;
    m_dragged = false;
    // The window followed the pointer; its travel is what the user did, whatever the window manager
    // reports for the window's place.
    emit released(travel);
}
