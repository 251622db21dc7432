#pragma once

#include <QPersistentModelIndex>
#include <QTreeView>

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

// The outline: tracks the hovered row (unless "hoverButtons" is stored false), turns Alt+click into
// a download, Ctrl+Down into "open", and clicks on a row's buttons into delegate calls.
class FileOutlineView : public QTreeView
{
    Q_OBJECT
public:
    explicit FileOutlineView(QWidget *parent = nullptr);

    FileOutlineViewEventDelegate *eventDelegate = nullptr;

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

private:
    bool isAltClick(const QMouseEvent *event) const;
    bool handleButtonClick(const QModelIndex &index, const QPoint &pos, const QPoint &globalPos);

    bool m_hoverEnabled = true;
    QPersistentModelIndex m_lastMouseRow;
    QPersistentModelIndex m_lastAltClickedRow;
};
