#pragma once

#include <QPersistentModelIndex>
#include <QTreeView>

class QDropEvent;
class QTimer;

#include <functional>

class OutlineModel;

// Receives what the outline turns pointer and key events into.
class FileOutlineViewEventDelegate
{
public:
    virtual ~FileOutlineViewEventDelegate() = default;
    virtual void altClicked(const QModelIndex &index) = 0;
    virtual void openSelectedRows() = 0;
    // Keys of the browser (Return, Escape, Space ...); true when handled.
    virtual bool handleOutlineKey(QKeyEvent *event) = 0;
    virtual void statusButtonClicked(const QModelIndex &index, const QRect &buttonRect) = 0;
    virtual void uploadButtonClicked(const QModelIndex &index) = 0;
    virtual void headerBrandClicked(const QModelIndex &index, const QPoint &globalPos) = 0;
    virtual void headerSortClicked(const QModelIndex &index, const QPoint &globalPos) = 0;
    virtual void loadMoreClicked(const QModelIndex &index) = 0;
};

// Receives the outline's drags: a drag started on a row, and drags of anything over it.
class FileOutlineViewDragHandler
{
public:
    virtual ~FileOutlineViewDragHandler() = default;
    // The pointer moved far enough with the left button held on `pressed`.
    virtual void startRowDrag(const QModelIndex &pressed) = 0;
    // Enter and move: accepts or ignores the event and sets its action. `row` is under the pointer
    // (invalid below the last row).
    virtual void dragMove(QDropEvent *event, const QModelIndex &row) = 0;
    virtual void dragLeft() = 0;
    virtual void drop(QDropEvent *event, const QModelIndex &row) = 0;
};

// The outline: tracks the hovered row (unless "hoverButtons" is stored false), turns Alt+click into
// a download, Ctrl+Down into "open", and clicks on a row's buttons into delegate calls.
class FileOutlineView : public QTreeView
{
    Q_OBJECT
public:
    explicit FileOutlineView(QWidget *parent = nullptr);

    FileOutlineViewEventDelegate *eventDelegate = nullptr;
    // Set: rows can be dragged and the outline takes drops.
    void setDragHandler(FileOutlineViewDragHandler *handler);
    FileOutlineViewDragHandler *dragHandler() const { return m_dragHandler; }
    // The row drawn as the drop target (invalid for none).
    void setDropHighlight(const QModelIndex &row);
    QModelIndex dropHighlight() const { return m_dropHighlight; }

    bool hoverEnabled() const { return m_hoverEnabled; }
    // The hovered row, invalid when none.
    QModelIndex hoveredIndex() const { return m_lastMouseRow; }
    void clearHover();
    // The tool tip at a point of the viewport: the status or upload button's when the point is
    // on a shown button, otherwise the row's own (its name).
    // `area` receives the part of the row the tip belongs to.
    QString toolTipAt(const QPoint &pos, QRect *area = nullptr) const;

    // The selected rows, each once, in selection order. Unlike QItemSelectionModel::selectedRows()
    // this reads the selection's ranges directly, so 100,000 selected rows take milliseconds.
    QModelIndexList selectedRowIndexes() const;
    // Calls `run` for each run of selected rows (rows top..bottom under one parent), each row
    // once, in selection order, without making an index per row.
    void
    forEachSelectedRun(const std::function<void(const QModelIndex &parent, int top, int bottom)> &run) const;

    // Button rectangles of a row, in viewport coordinates.
    static QRect statusButtonRect(const QRect &row);
    static QRect uploadButtonRect(const QRect &row);
    static QRect brandButtonRect(const QRect &row, int indentation);
    static QRect sortButtonRect(const QRect &row);

protected:
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                     const QList<int> &roles = QList<int>()) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void drawBranches(QPainter *painter, const QRect &rect, const QModelIndex &index) const override;
    void scrollContentsBy(int dx, int dy) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    bool isAltClick(const QMouseEvent *event) const;
    bool handleButtonClick(const QModelIndex &index, const QPoint &pos, const QPoint &globalPos);

    bool m_hoverEnabled = true;
    QPersistentModelIndex m_lastMouseRow;
    QPersistentModelIndex m_lastAltClickedRow;
    FileOutlineViewDragHandler *m_dragHandler = nullptr;
    QPersistentModelIndex m_dropHighlight;
    QPersistentModelIndex m_dragRow;
    QPoint m_dragStart;
    // A closed folder a drag rests on opens after a moment.
    void dragHover(const QPoint &pos);
    QPersistentModelIndex m_dragHoverRow;
    QTimer *m_expandTimer = nullptr;
};
