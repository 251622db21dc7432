/*
 * Shows the file outline as a tree whose rows carry small buttons at fixed spots, and turns
 * pointer, key, tool-tip and drag events on it into calls on an event delegate and a drag handler
 * set from outside. The hovered row lives in m_lastMouseRow: mouse moves set it, and leaving,
 * scrolling or turning the hover setting off clear it. RowStatus reads it to decide which buttons
 * a row shows, and clicks and tool tips measure those buttons with the same static rectangle
 * helpers. A left press on a file row is remembered so a later move can start a row drag, while
 * incoming drags drive folder expansion, auto-scrolling and the drop highlight.
 */
#include "fileoutlineview.h"

#include "model/fileelement.h"
#include "outlinemodel.h"
#include "rowstatus.h"
#include "settings/defaults.h"
#include "settings/settingsnotifier.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QToolTip>

#include <algorithm>

namespace {
// Side of every row button in pixels; the rectangle helpers also leave 4 pixels between buttons
// and from the row's right edge.
constexpr int kButton = 18;
}

FileOutlineView::FileOutlineView(QWidget *parent)
    : QTreeView(parent)
{
    setObjectName(QStringLiteral("fileOutlineView"));
    setAccessibleName(QStringLiteral("Files"));
    setHeaderHidden(true);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setExpandsOnDoubleClick(false);
    setContextMenuPolicy(Qt::CustomContextMenu);
    setIndentation(14);
    setAnimated(false);
    setAllColumnsShowFocus(true);
    // Off only when the setting is stored false; then rows never show their hover buttons.
    m_hoverEnabled = Defaults::hoverButtons().isOn(true);
    // Tracking sends move events with no button held, which the hover row needs; with hover
    // buttons off it stays off.
    setMouseTracking(m_hoverEnabled);
    // A change in the preferences shows at once.
    connect(SettingsNotifier::instance(), &SettingsNotifier::changed, this, [this](const QString &key) {
        // Only the hoverButtons key matters here. Turning it off also drops the current hover row
        // so that no row keeps drawing its buttons, and the full repaint shows the change on every
        // visible row.
        if (key != QLatin1String("hoverButtons"))
            return;
        m_hoverEnabled = Defaults::hoverButtons().isOn(true);
        setMouseTracking(m_hoverEnabled);
        if (!m_hoverEnabled)
            clearHover();
        viewport()->update();
    });
}

// Right-aligned and vertically centred in the row. For a row QRect(0, 40, 300, 24), right() is
// 299, so x = 299 - 18 - 4 = 277 and y = 40 + (24 - 18) / 2 = 43, giving an 18 by 18 square.
QRect FileOutlineView::statusButtonRect(const QRect &row)
{
    return QRect(row.right() - kButton - 4, row.top() + (row.height() - kButton) / 2, kButton, kButton);
}

QRect FileOutlineView::uploadButtonRect(const QRect &row)
{
    // One button and one gap left of the status button; in the 300-pixel example above it starts
    // at x = 255.
    return statusButtonRect(row).translated(-kButton - 4, 0);
}

QRect FileOutlineView::brandButtonRect(const QRect &row, int)
{
    // Placed 2 pixels in from the left of the rectangle it is given; handleButtonClick passes the
    // row's own visual rectangle, so the button moves with the row's indentation.
    return QRect(row.left() + 2, row.top() + (row.height() - kButton) / 2, kButton, kButton);
}

QRect FileOutlineView::sortButtonRect(const QRect &row)
{
    // Same spot as the status button; only header rows test it, and header rows never test the
    // status button.
    return statusButtonRect(row);
}

// Each range is cut into the parts that no earlier range under the same parent covers. With ranges
// 0–9 and then 5–14, the second one sees earlier = {(0, 9)}: row starts at 5, the earlier range
// does not start past it, row becomes 10, and only 10–14 is reported.
void FileOutlineView::forEachSelectedRun(
    const std::function<void(const QModelIndex &parent, int top, int bottom)> &run) const
{
    // Without a model or selection model, run is never called.
    if (!selectionModel() || !model())
        return;
    const QItemSelection selection = selectionModel()->selection();
    for (qsizetype i = 0; i < selection.size(); ++i) {
        const QItemSelectionRange &range = selection.at(i);
        const QModelIndex parent = range.parent();
        // Ranges under one parent overlap only when the selection was built in several steps;
        // rows an earlier range holds are left out.
        std::vector<std::pair<int, int>> earlier;
        for (qsizetype k = 0; k < i; ++k) {
            const QItemSelectionRange &other = selection.at(k);
            if (other.parent() == parent && other.bottom() >= range.top() && other.top() <= range.bottom())
                earlier.emplace_back(other.top(), other.bottom());
        }
        // Sorted by top row, the earlier ranges can be walked in one pass. For range 5–14 with an
        // earlier range 7–8, the pass reports 5–6, moves row to 9, and the tail reports 9–14.
        std::sort(earlier.begin(), earlier.end());
        int row = range.top();
        for (const auto &[top, bottom] : earlier) {
            if (top > row)
                run(parent, row, top - 1);
            // The max keeps row from moving back when one earlier range lies wholly inside another
            // that was already passed.
            row = std::max(row, bottom + 1);
        }
        if (row <= range.bottom())
            run(parent, row, range.bottom());
    }
}

QModelIndexList FileOutlineView::selectedRowIndexes() const
{
    QModelIndexList rows;
    // One column-0 index per row, so a row appears once even when the selection spans several
    // columns; rows whose index is invalid or not selectable are left out.
    forEachSelectedRun([&](const QModelIndex &parent, int top, int bottom) {
        for (int row = top; row <= bottom; ++row) {
            const QModelIndex index = model()->index(row, 0, parent);
            if (index.isValid() && (model()->flags(index) & Qt::ItemIsSelectable))
                rows.append(index);
        }
    });
    return rows;
}

void FileOutlineView::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                                  const QList<int> &roles)
{
    // QTreeView re-reads the height and children of every row in the range; the outline's rows
    // keep both when their data changes, so for a large range a repaint is all that is needed.
    if (topLeft.parent() == bottomRight.parent() && bottomRight.row() - topLeft.row() > 256) {
        QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
        return;
    }
    QTreeView::dataChanged(topLeft, bottomRight, roles);
}

void FileOutlineView::clearHover()
{
    // The old row is read before the member is cleared, so that only its area is repainted.
    const QModelIndex old = m_lastMouseRow;
    m_lastMouseRow = QPersistentModelIndex();
    if (old.isValid())
        viewport()->update(visualRect(old));
}

void FileOutlineView::setDragHandler(FileOutlineViewDragHandler *handler)
{
    m_dragHandler = handler;
    // Drag events reach a scroll area through its viewport, so both widgets must accept them; a
    // null handler switches drops off, and row drags also need a handler (see mouseMoveEvent).
    setAcceptDrops(handler != nullptr);
    viewport()->setAcceptDrops(handler != nullptr);
}

void FileOutlineView::setDropHighlight(const QModelIndex &row)
{
    // Drag moves set the same row again and again; skipping unchanged calls avoids a repaint on
    // each move.
    if (QModelIndex(m_dropHighlight) == row)
        return;
    m_dropHighlight = row;
    // The whole viewport is repainted because both the old row and the new row need to change.
    viewport()->update();
}

void FileOutlineView::dragHover(const QPoint &pos)
{
    const QModelIndex row = indexAt(pos);
    if (row != QModelIndex(m_dragHoverRow)) {
        m_dragHoverRow = row;
        // The timer is made on first use and reused. When it fires it reads the current
        // m_dragHoverRow, and a persistent index turns invalid if that row was removed meanwhile.
        if (!m_expandTimer) {
            m_expandTimer = new QTimer(this);
            m_expandTimer->setSingleShot(true);
            connect(m_expandTimer, &QTimer::timeout, this, [this] {
                if (m_dragHoverRow.isValid())
                    expand(m_dragHoverRow);
            });
        }
        // The timer is restarted only when the row under the pointer changes, so moves within one
        // row do not push the expansion back.
        m_expandTimer->stop();
        // autoExpandDelay() is -1 unless set, in which case a closed folder opens after 700 ms.
        if (row.isValid() && !isExpanded(row) && row.data(OutlineModel::ShowsDisclosureRole).toBool())
            m_expandTimer->start(autoExpandDelay() >= 0 ? autoExpandDelay() : 700);
    }
    // Near the top or bottom edge the outline scrolls (it stops by itself once it cannot).
    const int margin = autoScrollMargin();
    if (pos.y() < margin || pos.y() > viewport()->height() - margin)
        startAutoScroll();
}

void FileOutlineView::dragEnterEvent(QDragEnterEvent *event)
{
    if (!m_dragHandler) {
        event->ignore();
        return;
    }
    // The hover row is updated before the handler decides, so expansion and scrolling follow the
    // pointer even over rows that take no drop.
    dragHover(event->position().toPoint());
    m_dragHandler->dragMove(event, indexAt(event->position().toPoint()));
    // Taken even where it cannot be dropped (its own row, say): only a widget that took the
    // enter is told of the moves that may reach a row that can take it.
    if (!event->isAccepted()) {
        event->setDropAction(Qt::IgnoreAction);
        event->accept();
    }
}

void FileOutlineView::dragMoveEvent(QDragMoveEvent *event)
{
    if (!m_dragHandler) {
        event->ignore();
        return;
    }
    dragHover(event->position().toPoint());
    m_dragHandler->dragMove(event, indexAt(event->position().toPoint()));
}

void FileOutlineView::dragLeaveEvent(QDragLeaveEvent *)
{
    // Everything the drag started is reset, so the next drag begins with no pending expansion or
    // scrolling.
    m_dragHoverRow = QPersistentModelIndex();
    if (m_expandTimer)
        m_expandTimer->stop();
    stopAutoScroll();
    if (m_dragHandler)
        m_dragHandler->dragLeft();
}

void FileOutlineView::dropEvent(QDropEvent *event)
{
    // Cleared before the handler check, so a folder rested on does not open after the drop even
    // when there is no handler.
    m_dragHoverRow = QPersistentModelIndex();
    if (m_expandTimer)
        m_expandTimer->stop();
    stopAutoScroll();
    if (!m_dragHandler) {
        event->ignore();
        return;
    }
    m_dragHandler->drop(event, indexAt(event->position().toPoint()));
}

void FileOutlineView::paintEvent(QPaintEvent *event)
{
    // The highlight is drawn after the rows so that it lies on top of them.
    QTreeView::paintEvent(event);
    const QModelIndex target = m_dropHighlight;
    if (!target.isValid())
        return;
    const QRect row = visualRect(target);
    // visualRect gives an empty rectangle for a row that is not laid out, such as one inside a
    // closed folder.
    if (row.isNull())
        return;
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(palette().color(QPalette::Highlight), 2);
    painter.setPen(pen);
    // The frame spans the whole viewport width inset by 1 pixel, so the 2-pixel pen stays inside
    // both the viewport and the row.
    painter.drawRoundedRect(
        QRectF(viewport()->rect().left() + 1, row.top() + 1, viewport()->width() - 2, row.height() - 2), 4,
        4);
}

void FileOutlineView::mouseMoveEvent(QMouseEvent *event)
{
    // Distance is |dx| + |dy| from the press point. With a start distance of 10, a press at (100,
    // 50) and a move to (104, 57) give 4 + 7 = 11, which starts the drag.
    if (m_dragHandler && m_dragRow.isValid() && (event->buttons() & Qt::LeftButton)
        && (event->position().toPoint() - m_dragStart).manhattanLength()
            >= QApplication::startDragDistance()) {
        // Cleared before the handler runs, so the same press cannot start a second drag.
        const QModelIndex pressed = m_dragRow;
        m_dragRow = QPersistentModelIndex();
        m_dragHandler->startRowDrag(pressed);
        // The drag took the button's release.
        setState(NoState);
        return;
    }
    if (m_hoverEnabled) {
        const QModelIndex row = indexAt(event->position().toPoint());
        // Only the rows whose hover state changed are repainted.
        if (row != QModelIndex(m_lastMouseRow)) {
            const QModelIndex old = m_lastMouseRow;
            m_lastMouseRow = row;
            if (old.isValid())
                viewport()->update(visualRect(old));
            if (row.isValid())
                viewport()->update(visualRect(row));
        }
    }
    // The tree view still gets every move that did not start a row drag, for its own drag
    // selection.
    QTreeView::mouseMoveEvent(event);
}

void FileOutlineView::leaveEvent(QEvent *event)
{
    clearHover();
    QTreeView::leaveEvent(event);
}

void FileOutlineView::scrollContentsBy(int dx, int dy)
{
    // Scrolling moves other rows under a still pointer; the hover is dropped rather than
    // recomputed, and the next mouse move sets it again.
    clearHover();
    QTreeView::scrollContentsBy(dx, dy);
}

bool FileOutlineView::isAltClick(const QMouseEvent *event) const
{
    // Alt must be the only modifier: Alt+Shift+click is an ordinary click.
    return event->button() == Qt::LeftButton && event->modifiers() == Qt::AltModifier;
}

bool FileOutlineView::handleButtonClick(const QModelIndex &index, const QPoint &pos, const QPoint &globalPos)
{
    // Returns true when the click hit a row button and was passed on, in which case the press goes
    // no further.
    if (!eventDelegate || !index.isValid())
        return false;
    const QRect row = visualRect(index);
    // visualRect gives only the indented cell, while the status, upload and sort buttons are
    // measured from the viewport's right edge, so a full-width row rectangle is built.
    const QRect full(viewport()->rect().left(), row.top(), viewport()->width(), row.height());
    const QString kind = index.data(OutlineModel::RowKindRole).toString();
    if (kind == QStringLiteral("HeaderCell")) {
        if (sortButtonRect(full).contains(pos)) {
            eventDelegate->headerSortClicked(index, globalPos);
            return true;
        }
        if (brandButtonRect(row, indentation()).contains(pos)) {
            eventDelegate->headerBrandClicked(index, globalPos);
            return true;
        }
        return false;
    }
    // On a load-more row, a left click anywhere on the row counts.
    if (kind == QStringLiteral("LoadMoreCell")) {
        eventDelegate->loadMoreClicked(index);
        return true;
    }
    // The model hands out the element as a raw pointer; null means a row that is not a file, which
    // has no buttons.
    auto *element = static_cast<FileElement *>(index.data(OutlineModel::ElementRole).value<void *>());
    if (!element)
        return false;
    // The status is computed with the same hover flag the row is drawn with, so only buttons the
    // row is showing at that moment take clicks.
    const RowStatus status = RowStatus::forElement(*element, QModelIndex(m_lastMouseRow) == index);
    if (status.showStatusButton && statusButtonRect(full).contains(pos)) {
        eventDelegate->statusButtonClicked(index, statusButtonRect(full));
        return true;
    }
    if (status.showUploadButton && uploadButtonRect(full).contains(pos)) {
        eventDelegate->uploadButtonClicked(index);
        return true;
    }
    if (status.showStarButton && RowStatus::starButtonRect(full).contains(pos)) {
        RowStatus::starButtonClicked(*element, viewport(), RowStatus::starButtonRect(full));
        return true;
    }
    return false;
}

void FileOutlineView::mousePressEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    if (isAltClick(event)) {
        // An Alt+click acts on the row without selecting it.
        m_lastAltClickedRow = index;
        return;
    }
    // A click on a button returns before QTreeView sees it, so the selection and current row stay
    // as they were.
    if (event->button() == Qt::LeftButton
        && handleButtonClick(index, event->position().toPoint(), event->globalPosition().toPoint()))
        return;
    // Reset on each press; only a left press on a non-header row that has an element arms a row
    // drag.
    m_dragRow = QPersistentModelIndex();
    if (event->button() == Qt::LeftButton && index.isValid()
        && !index.data(OutlineModel::IsHeaderRole).toBool()
        && index.data(OutlineModel::ElementRole).value<void *>()) {
        m_dragRow = index;
        m_dragStart = event->position().toPoint();
    }
    QTreeView::mousePressEvent(event);
}

void FileOutlineView::mouseReleaseEvent(QMouseEvent *event)
{
    if (isAltClick(event)) {
        const QModelIndex index = indexAt(event->position().toPoint());
        // The delegate is called only when both press and release were Alt-clicks on the same row.
        if (index.isValid() && index == QModelIndex(m_lastAltClickedRow) && eventDelegate)
            eventDelegate->altClicked(index);
        m_lastAltClickedRow = QPersistentModelIndex();
        return;
    }
    // Any other release forgets both rows, so a stale Alt press or drag row cannot act later.
    m_lastAltClickedRow = QPersistentModelIndex();
    m_dragRow = QPersistentModelIndex();
    QTreeView::mouseReleaseEvent(event);
}

void FileOutlineView::keyPressEvent(QKeyEvent *event)
{
    // Ctrl+Down is consumed even with no delegate; with any other modifier added it falls through.
    if (event->key() == Qt::Key_Down && event->modifiers() == Qt::ControlModifier) {
        if (eventDelegate)
            eventDelegate->openSelectedRows();
        return;
    }
    // The delegate sees keys first; whatever it leaves goes to the tree view's navigation.
    if (eventDelegate && eventDelegate->handleOutlineKey(event))
        return;
    QTreeView::keyPressEvent(event);
}

void FileOutlineView::drawBranches(QPainter *painter, const QRect &rect, const QModelIndex &index) const
{
    // Rows that do not show a disclosure draw nothing at all in the branch area.
    if (!index.data(OutlineModel::ShowsDisclosureRole).toBool())
        return;
    QTreeView::drawBranches(painter, rect, index);
}

QString FileOutlineView::toolTipAt(const QPoint &pos, QRect *area) const
{
    const QModelIndex index = indexAt(pos);
    if (!index.isValid())
        return {};
    const QRect row = visualRect(index);
    const QRect full(viewport()->rect().left(), row.top(), viewport()->width(), row.height());
    const QString kind = index.data(OutlineModel::RowKindRole).toString();
    // Only file rows have status and upload buttons; header, load-more and loading rows get the
    // row's own tip over the whole row.
    if (kind != QStringLiteral("HeaderCell") && kind != QStringLiteral("LoadMoreCell")
        && kind != QStringLiteral("LoadingCell")) {
        if (const auto *element =
                static_cast<FileElement *>(index.data(OutlineModel::ElementRole).value<void *>())) {
            const RowStatus status = RowStatus::forElement(*element, QModelIndex(m_lastMouseRow) == index);
            if (status.showStatusButton && statusButtonRect(full).contains(pos)) {
                if (area)
                    *area = statusButtonRect(full);
                return status.statusToolTip;
            }
            if (status.showUploadButton && uploadButtonRect(full).contains(pos)) {
                if (area)
                    *area = uploadButtonRect(full);
                return QStringLiteral("Upload");
            }
            // The name's tip stays only while the pointer is left of the buttons.
            if (area)
                *area = QRect(full.left(), full.top(), uploadButtonRect(full).left() - full.left(),
                              full.height());
        }
    }
    // When no narrower part was set, the tip belongs to the full row.
    if (area && area->isNull())
        *area = full;
    return index.data(Qt::ToolTipRole).toString();
}

bool FileOutlineView::viewportEvent(QEvent *event)
{
    // Tool-tip events are always consumed. An empty tip hides any shown one, and passing area
    // makes Qt hide the tip once the pointer leaves that part of the row.
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        QRect area;
        const QString tip = toolTipAt(help->pos(), &area);
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, viewport(), area);
        return true;
    }
    return QTreeView::viewportEvent(event);
}

void FileOutlineView::contextMenuEvent(QContextMenuEvent *event)
{
    // From the keyboard (the Menu key, Shift+F10) the menu opens at the current row.
    if (event->reason() == QContextMenuEvent::Keyboard && currentIndex().isValid()) {
        const QRect row = visualRect(currentIndex());
        emit customContextMenuRequested(QPoint(row.left() + 24, row.center().y()));
        return;
    }
    QTreeView::contextMenuEvent(event);
}
