#pragma once

#include <QPoint>
#include <QWidget>

#include <optional>

// The grip along the top of the panel. Dragging it moves the panel with the pointer; when the
// button is released, released() tells how far the panel moved from where the drag began, so the
// panel can decide whether it was torn off. Shows the open hand, the closed hand while pressed.
class HandleView : public QWidget
{
    Q_OBJECT
public:
    explicit HandleView(QWidget *parent = nullptr);

    QSize sizeHint() const override;

signals:
    // The panel was dragged by `offset` (the pointer's travel) in the drag just ended.
    void released(QPoint offset);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    std::optional<QPoint> m_initialLocation;
    QPoint m_initialFrameLocation;
    bool m_dragged = false;
};
