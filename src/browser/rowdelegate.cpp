/*
 * Paints each outline row from its model index. Header rows get a brand icon, a bold elided
 * account name with a state prefix, and a sort icon. File rows get the style's item background,
 * then buttons, progress bar and status text from RowStatus laid out leftward from the right edge,
 * then the row icon and the elided name with any search location. Loading and load-more rows draw
 * only a placeholder text. While status text is drawn, one one-second timer at a time repaints the
 * viewport.
 */
#include "rowdelegate.h"

#include "accounts/account.h"
#include "fileoutlineview.h"
#include "model/brand.h"
#include "model/displayname.h"
#include "model/fileelement.h"
#include "model/loadmoreelement.h"
#include "outlinemodel.h"
#include "rowstatus.h"
#include "transfers/iconservice.h"

#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QStyleOptionProgressBar>
#include <QTimer>

namespace {
// Rows carry their FileElement as a raw pointer under ElementRole. A row without one gives null,
// and both painters then draw nothing.
FileElement *elementOf(const QModelIndex &index)
{
    return static_cast<FileElement *>(index.data(OutlineModel::ElementRole).value<void *>());
}

QIcon statusIcon(const QString &name)
{
    // A "theme:" prefix picks a desktop-theme icon by the rest of the name, so "theme:folder"
    // looks up "folder"; any other name is a built-in icon.
    if (name.startsWith(QStringLiteral("theme:")))
        return QIcon::fromTheme(name.mid(6));
    return builtinIcon(name);
}
} // namespace

RowDelegate::RowDelegate(FileOutlineView *view)
    : QStyledItemDelegate(view)
    , m_view(view)
{
}

QSize RowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // Rows are the font height plus 6 but at least 22 pixels tall, so a 20-pixel font gives 26 and
    // a 12-pixel font gives 22.
    return QSize(100, std::max(22, option.fontMetrics.height() + 6));
}

QString RowDelegate::sortImageName(int sort)
{
    // A value outside the four sorts gives an empty image name.
    switch (Sort(sort)) {
    case Sort::aZ:
        return QStringLiteral("sortAzTemplate");
    case Sort::zA:
        return QStringLiteral("sortZaTemplate");
    case Sort::recent:
        return QStringLiteral("sortRecentTemplate");
    case Sort::recent10:
        return QStringLiteral("sortRecent10Template");
    }
    return {};
}

QString RowDelegate::headerTitle(const QModelIndex &index)
{
    const FileElement *root = elementOf(index);
    if (!root)
        return {};
    // An enabled root shows its plain name, and a relocating root gets "[Looking for folder…] ".
    // Any other root reads "[Inaccessible] " when its account has the macOS brand, and "[Offline]
    // " otherwise, including when the account is gone.
    if (index.data(OutlineModel::EnabledRootRole).toBool())
        return displayName(root->name);
    if (index.data(OutlineModel::RelocatingRootRole).toBool())
        return QStringLiteral("[Looking for folder\u2026] ") + displayName(root->name);
    const auto account = root->account.lock();
    const bool local = account && account->brand == Brand::macOS;
    return (local ? QStringLiteral("[Inaccessible] ") : QStringLiteral("[Offline] "))
        + displayName(root->name);
}

QString RowDelegate::placeholderText(const QModelIndex &index)
{
    if (index.data(OutlineModel::RowKindRole).toString() != QStringLiteral("LoadMoreCell"))
        return QStringLiteral("Loading\u2026");
    const auto *more = dynamic_cast<const LoadMoreElement *>(elementOf(index));
    return more && more->isLoading ? QStringLiteral("Loading...") : QStringLiteral("\u22EF Show More");
}

void RowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    if (index.data(OutlineModel::IsHeaderRole).toBool())
        paintHeader(painter, option, index);
    else
        paintFileRow(painter, option, index);
}

void RowDelegate::paintHeader(QPainter *painter, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const
{
    const FileElement *root = elementOf(index);
    if (!root)
        return;
    painter->save();
    const QPalette &pal = option.palette;
    const QRect r = option.rect;
    // full spans the viewport's whole width at this row's height, unlike option.rect, so the
    // right-side buttons are placed against the viewport's edge.
    const QRect full(m_view->viewport()->rect().left(), r.top(), m_view->viewport()->width(), r.height());

    const QRect brand = FileOutlineView::brandButtonRect(r, 0);
    // Only what the icon service already holds: the header never starts a fetch.
    QIcon icon = IconService::shared().cachedIcon(root->iconLink).value_or(QIcon());
    // Without a cached icon the header falls back to the built-in icon for the account's brand, or
    // stays a null icon when the account is gone.
    if (icon.isNull())
        if (const auto account = root->account.lock())
            icon = builtinIcon(brandIconName(account->brand));
    // Icons are painted one pixel inside their button rectangles.
    icon.paint(painter, brand.adjusted(1, 1, -1, -1));

    QFont font = option.font;
    font.setBold(true);
    painter->setFont(font);
    painter->setPen(pal.color(QPalette::Text));
    const QRect sort = FileOutlineView::sortButtonRect(full);
    // The title starts 6 pixels right of the brand button and ends a few pixels before the sort
    // button; longer names are elided at the end.
    const QRect text(brand.right() + 6, r.top(), sort.left() - brand.right() - 10, r.height());
    painter->drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                      QFontMetrics(font).elidedText(headerTitle(index), Qt::ElideRight, text.width()));

    // The sort icon shows only while the account exists, and is drawn disabled for a root that is
    // not enabled.
    if (const auto account = root->account.lock()) {
        const bool enabled = index.data(OutlineModel::EnabledRootRole).toBool();
        builtinIcon(sortImageName(int(account->sort)))
            .paint(painter, sort.adjusted(1, 1, -1, -1), Qt::AlignCenter,
                   enabled ? QIcon::Normal : QIcon::Disabled);
    }
    painter->restore();
}

void RowDelegate::paintFileRow(QPainter *painter, const QStyleOptionViewItem &option,
                               const QModelIndex &index) const
{
    FileElement *element = elementOf(index);
    if (!element)
        return;
    QStyleOptionViewItem opt = option;
    // The style draws the row's background, selection and focus with the text and icon cleared,
    // because the delegate paints both itself below.
    initStyleOption(&opt, index);
    QStyle *style = opt.widget ? opt.widget->style() : QApplication::style();
    opt.text.clear();
    opt.icon = QIcon();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);

    painter->save();
    const QRect r = option.rect;
    const QRect full(m_view->viewport()->rect().left(), r.top(), m_view->viewport()->width(), r.height());
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette::ColorGroup group =
        (option.state & QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;
    const QString kind = index.data(OutlineModel::RowKindRole).toString();
    QColor textColor = option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);

    // Placeholder rows use the link colour only for a load-more row that is not loading; other
    // placeholder rows use the placeholder colour.
    if (kind == QStringLiteral("LoadingCell") || kind == QStringLiteral("LoadMoreCell")) {
        const auto *more = dynamic_cast<const LoadMoreElement *>(element);
        const bool active = more && !more->isLoading;
        painter->setPen(active ? option.palette.color(QPalette::Link)
                               : option.palette.color(QPalette::PlaceholderText));
        painter->drawText(r.adjusted(4, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, placeholderText(index));
        painter->restore();
        return;
    }

    const bool hovered = m_view->hoverEnabled() && m_view->hoveredIndex() == index;
    const RowStatus status = RowStatus::forElement(*element, hovered);
    // right is the left limit of what has been drawn from the right edge. Each button, the bar and
    // the status text move it left, and the name gets what remains.
    int right = full.right() - 4;
    if (status.showStatusButton) {
        const QRect button = FileOutlineView::statusButtonRect(full);
        statusIcon(status.statusImage).paint(painter, button.adjusted(1, 1, -1, -1));
        right = button.left() - 4;
    }
    if (status.showUploadButton) {
        const QRect button = FileOutlineView::uploadButtonRect(full);
        builtinIcon(QStringLiteral("uploadFileTemplate")).paint(painter, button.adjusted(1, 1, -1, -1));
        right = button.left() - 4;
    }
    if (status.showStarButton) {
        const QRect button = RowStatus::starButtonRect(full);
        builtinIcon(QStringLiteral("starTemplate")).paint(painter, button.adjusted(1, 1, -1, -1));
        // The star's rectangle comes from RowStatus rather than the view. std::min keeps right
        // from moving back rightward if the star lies right of a button already drawn.
        right = std::min(right, button.left() - 4);
    }
    // The bar is 80 by 8 pixels, centred vertically and ending at right. Without a fraction its
    // 0..0 range draws as busy; a fraction of 0.25 shows 250 of 1000.
    if (status.showProgress) {
        QStyleOptionProgressBar bar;
        bar.rect = QRect(right - 80, r.top() + r.height() / 2 - 4, 80, 8);
        bar.minimum = 0;
        bar.maximum = status.fraction ? 1000 : 0;
        bar.progress = status.fraction ? int(*status.fraction * 1000) : 0;
        bar.state = QStyle::State_Enabled | QStyle::State_Horizontal;
        bar.palette = option.palette;
        style->drawControl(QStyle::CE_ProgressBar, &bar, painter, opt.widget);
        right = bar.rect.left() - 6;
    }
    if (!status.statusText.isEmpty()) {
        const QFontMetrics metrics(opt.font);
        // The status text takes its width plus 2, but never so much that fewer than 120 pixels
        // remain between the row's left and right; with no room the width is 0.
        const int width =
            std::min(metrics.horizontalAdvance(status.statusText) + 2, std::max(right - r.left() - 120, 0));
        painter->save();
        painter->setPen(option.palette.color(QPalette::PlaceholderText));
        painter->drawText(QRect(right - width, r.top(), width, r.height()), Qt::AlignVCenter | Qt::AlignRight,
                          metrics.elidedText(status.statusText, Qt::ElideRight, width));
        painter->restore();
        right -= width + 6;
        // A repaint is scheduled one second ahead so the status text is redrawn. m_tickPending
        // allows one timer for all rows at a time, and the timer's context is the delegate, so it
        // does not fire after the delegate is gone.
        if (!m_tickPending) {
            m_tickPending = true;
            const QPointer<FileOutlineView> view(m_view);
            QTimer::singleShot(1000, this, [this, view] {
                m_tickPending = false;
                // The view is held by a QPointer since it may be destroyed before the timer fires.
                if (view)
                    view->viewport()->update();
            });
        }
    }

    const int iconSize = 16;
    const QRect iconRect(r.left() + 2, r.top() + (r.height() - iconSize) / 2, iconSize, iconSize);
    // The row icon: a thumbnail of a local image (arriving later: the row is redrawn then, if it
    // still shows that element), the red tint of a folder left out of searches.
    const QPointer<FileOutlineView> view(m_view);
    // The icon callback holds only a QPointer to the view and a weak reference to the element, so
    // an icon arriving after either is gone is dropped. The tag picks which model row to refresh.
    const qint64 tag = element->tag;
    const FileElementWeak requested = element->weak_from_this();
    element
        ->rowIcon([view, tag, requested](const QIcon &) {
            if (!view || requested.expired())
                return;
            if (auto *model = qobject_cast<OutlineModel *>(view->model()))
                model->refreshRow(tag);
            // Other rows showing the same remote icon were not told; they pick it up from the
            // cache when drawn again.
            view->viewport()->update();
        })
        .paint(painter, iconRect);

    // dimName switches to the disabled text colour; nameOpacity then fades the name and the
    // location alike.
    if (status.dimName)
        textColor = option.palette.color(QPalette::Disabled, QPalette::Text);
    painter->setPen(textColor);
    painter->setOpacity(status.nameOpacity);
    QRect text(iconRect.right() + 6, r.top(), right - iconRect.right() - 6, r.height());
    // A search result names its folder after its name, dimmed, in what room is left.
    const QString where = index.data(OutlineModel::LocationRole).toString();
    const QString shownName =
        option.fontMetrics.elidedText(displayName(element->name), Qt::ElideMiddle, text.width());
    painter->drawText(text, Qt::AlignVCenter | Qt::AlignLeft, shownName);
    if (!where.isEmpty()) {
        // The location starts 8 pixels after the drawn name and is elided on the left, keeping its
        // end in view; a name that fills the rectangle leaves it little or no room.
        text.setLeft(text.left() + option.fontMetrics.horizontalAdvance(shownName) + 8);
        painter->setPen(option.palette.color(QPalette::Disabled, QPalette::Text));
        painter->drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                          option.fontMetrics.elidedText(where, Qt::ElideLeft, text.width()));
    }
    painter->restore();
}
