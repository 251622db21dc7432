#pragma once

#include <QFrame>

#include <memory>

// A transient bubble beside a view: a frameless popup window with an arrow pointing at the view,
// closed by a click outside it or by Escape. It holds one content view, sized by that view.
class Popover : public QFrame
{
    Q_OBJECT
public:
    explicit Popover(QWidget *content);

    QWidget *contentView() const { return m_content; }
    // Fixes the content's size; an empty size lets the content size itself.
    void setContentSize(const QSize &size);

    // Shows the popover beside `rect` (in `view`'s coordinates) on `preferredEdge`, or on the
    // opposite edge when the screen has no room there.
    void showRelativeTo(const QRect &rect, QWidget *view, Qt::Edge preferredEdge);
    // The edge of the anchor the popover was last shown on.
    Qt::Edge shownEdge() const { return m_edge; }

    // Where a popover of `size` goes beside `anchor` (global coordinates) within `available`: on
    // `preferredEdge` when it fits there, else the opposite edge when that fits, else the preferred
    // one; then slid along that edge to stay inside `available`. `usedEdge` receives the edge.
    static QRect placement(const QRect &anchor, const QSize &size, Qt::Edge preferredEdge,
                           const QRect &available, Qt::Edge *usedEdge = nullptr);

    static constexpr int arrowLength = 8;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QPainterPath outline() const;
    void applyEdge(Qt::Edge edge);

    QWidget *m_content;
    Qt::Edge m_edge = Qt::RightEdge;
    QPoint m_arrowTip;
};

// Frees a popover once the current event is handled: its own button may be what asked for it to go.
struct PopoverDeleter
{
    void operator()(Popover *popover) const;
};
using PopoverPtr = std::unique_ptr<Popover, PopoverDeleter>;
