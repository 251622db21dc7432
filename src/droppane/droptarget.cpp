/*
 * Implements one account's drop target. The constructor lays out the brand icon, and the name as
 * well when titles are on. The Qt drag handlers decide whether a drag is accepted and with which
 * action, and switch the receiving state that highlights the target. On a drop they hand the local
 * file URLs to the account's root element. The account is held weakly, so a target whose account
 * is gone refuses drags. Without titles, the name shows in a separate top-level label, placed by
 * DropPaneGeometry::labelOrigin, while a drag hovers.
 */
#include "droptarget.h"

#include "droppanegeometry.h"

#include <QDragEnterEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QScreen>

namespace {

QString outlineItemType()
{
    return QStringLiteral("com.vantrelso.Perchly.outline.item");
}

QString iconName(Brand brand)
{
    switch (brand) {
    case Brand::googleDrive:
        return QStringLiteral("driveIcon");
    case Brand::oneDrive:
        return QStringLiteral("threeHorizontalDotsTemplate");
    case Brand::dropbox:
        return QStringLiteral("dropboxIconWithBackground");
    case Brand::macOS:
        return QStringLiteral("starFolder");
    }
    // Empty for a value outside the listed brands.
    return {};
}

QIcon brandIcon(Brand brand)
{
    const QString name = iconName(brand);
    // A built-in icon of that name comes first; otherwise the SVG of the same name is loaded from
    // the images resource folder.
    const QIcon icon = builtinIcon(name);
    if (!icon.isNull())
        return icon;
    return QIcon(QStringLiteral(":/images/") + name + QStringLiteral(".svg"));
}

constexpr int iconSize = 35;

} // namespace

DropTarget::DropTarget(const AccountPtr &account, bool titles, QWidget *parent)
    : QWidget(parent)
    , m_account(account)
    , m_name(account->name)
    , m_local(account->brand == Brand::macOS)
    , m_titles(titles)
{
    setObjectName(QStringLiteral("dropTarget"));
    setAccessibleName(m_name);
    setToolTip(m_name);
    setAcceptDrops(true);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->setSpacing(4);
    m_imageView = new QLabel(this);
    m_imageView->setObjectName(QStringLiteral("imageView"));
    m_imageView->setFixedSize(iconSize, iconSize);
    m_imageView->setPixmap(brandIcon(account->brand).pixmap(iconSize, iconSize));
    m_imageView->setAcceptDrops(false);
    if (m_titles) {
        layout->addWidget(m_imageView);
        m_titleView = new QLabel(m_name, this);
        m_titleView->setObjectName(QStringLiteral("titleView"));
        QFont font = m_titleView->font();
        font.setPointSizeF(10);
        m_titleView->setFont(font);
        m_titleView->setForegroundRole(QPalette::PlaceholderText);
        layout->addWidget(m_titleView);
        layout->addStretch();
    } else {
        layout->addWidget(m_imageView, 0, Qt::AlignCenter);
        // Without titles the target is a fixed 45 wide: the 35-pixel icon plus a 5 margin on each
        // side.
        setFixedWidth(45);
    }
}

DropTarget::~DropTarget()
{
    // The popover has no parent, so it is not deleted with the target; QPointer is null if it is
    // already gone, and then the delete does nothing.
    delete m_labelPopover;
}

int DropTarget::operationsFromQt(Qt::DropActions actions)
{
    int mask = 0;
    if (actions & Qt::CopyAction)
        mask |= DragOperation::copy;
    if (actions & Qt::LinkAction)
        mask |= DragOperation::link;
    if (actions & Qt::MoveAction)
        mask |= DragOperation::move;
    return mask;
}

QList<QUrl> DropTarget::fileUrls(const QMimeData *data)
{
    QList<QUrl> urls;
    if (!data || !data->hasUrls())
        return urls;
    for (const QUrl &url : data->urls()) {
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            urls.append(url);
    }
    return urls;
}

// On enter, a drag is accepted with URLs or the outline item format; the drop itself still needs
// at least one local file URL.
bool DropTarget::accepts(const QMimeData *data) const
{
    return data && (data->hasUrls() || data->hasFormat(outlineItemType()));
}

Qt::DropAction DropTarget::offeredAction(Qt::DropActions possible) const
{
    // Move into a local folder, copy (upload) to a cloud account, as far as the source allows.
    const Qt::DropAction wanted = m_local ? Qt::MoveAction : Qt::CopyAction;
    // Example: a cloud target whose source allows only Move gets IgnoreAction; a local target
    // whose source allows only Copy gets Copy.
    if (possible & wanted)
        return wanted;
    if (possible & Qt::CopyAction)
        return Qt::CopyAction;
    return m_local && (possible & Qt::MoveAction) ? Qt::MoveAction : Qt::IgnoreAction;
}

void DropTarget::dragEnterEvent(QDragEnterEvent *event)
{
    const Qt::DropAction action = offeredAction(event->possibleActions());
    // A drag refused on enter brings this target no move, leave or drop events, so its highlight
    // never turns on.
    if (!accepts(event->mimeData()) || action == Qt::IgnoreAction || m_account.expired()) {
        event->ignore();
        return;
    }
    event->setDropAction(action);
    event->accept();
    setReceiving(true);
}

void DropTarget::dragMoveEvent(QDragMoveEvent *event)
{
    const Qt::DropAction action = offeredAction(event->possibleActions());
    if (action == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    event->setDropAction(action);
    event->accept();
}

void DropTarget::dragLeaveEvent(QDragLeaveEvent *event)
{
    setReceiving(false);
    event->accept();
}

void DropTarget::dropEvent(QDropEvent *event)
{
    // Cleared first, so the highlight and the label go away on every path, including an ignored
    // drop.
    setReceiving(false);
    // Locking once holds the account alive until receiveFiles returns.
    const AccountPtr account = m_account.lock();
    const QList<QUrl> urls = fileUrls(event->mimeData());
    if (!account || urls.isEmpty() || offeredAction(event->possibleActions()) == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    // A local folder follows the source's allowed operations (a plain drag moves, a copy-only drag
    // copies); a cloud account always uploads copies and leaves the originals where they are.
    bool move = false;
    if (m_local) {
        // Ctrl held at the drop asks for a copy and Shift for a move, where the source allows it.
        int mask = operationsFromQt(event->possibleActions());
        // Only Ctrl alone or Shift alone narrows the mask; with both held the source's full mask
        // is kept. Example: the source allows copy and move and Ctrl is held, so the mask becomes
        // copy only.
        const Qt::KeyboardModifiers held = event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier);
        if (held == Qt::ControlModifier && (mask & DragOperation::copy))
            mask = DragOperation::copy;
        else if (held == Qt::ShiftModifier && (mask & DragOperation::move))
            mask = DragOperation::move;
        // The root element turns the mask into move (true) or copy (false); when there is no value
        // it refuses the drop.
        const std::optional<bool> chosen = account->rootElement->moveOnDrop(mask);
        if (!chosen) {
            event->ignore();
            return;
        }
        move = *chosen;
    }
    account->rootElement->receiveFiles(urls, move);
    // The accepted action is what the drag source gets back as the result of the drop.
    event->setDropAction(move ? Qt::MoveAction : Qt::CopyAction);
    event->accept();
}

void DropTarget::setReceiving(bool receiving)
{
    // Setting the state it already has does nothing, so the label is not placed again and no
    // repaint is queued.
    if (receiving == m_receivingDrag)
        return;
    m_receivingDrag = receiving;
    // The disabled icon label draws its pixmap in the style's disabled look while a drag hovers.
    m_imageView->setEnabled(!receiving);
    if (m_titleView)
        m_titleView->setForegroundRole(receiving ? QPalette::WindowText : QPalette::PlaceholderText);
    else if (receiving)
        showLabel();
    else if (m_labelPopover)
        m_labelPopover->close();
    update();
}

void DropTarget::showLabel()
{
    if (!m_labelPopover) {
        // Made without a parent, so it is its own top-level window that takes no focus; the
        // destructor deletes it.
        auto *label = new QLabel(m_name);
        label->setObjectName(QStringLiteral("labelPopover"));
        label->setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                              | Qt::WindowDoesNotAcceptFocus);
        label->setAttribute(Qt::WA_ShowWithoutActivating);
        label->setMargin(5);
        label->setAutoFillBackground(true);
        m_labelPopover = label;
    }
    // Sized and placed again on every show, since the target may have moved with the pane.
    m_labelPopover->adjustSize();
    QList<QRect> screens;
    for (QScreen *screen : QGuiApplication::screens())
        screens.append(screen->geometry());
    // The target's frame in global coordinates, the same space as the screen rectangles.
    const QRect frame(mapToGlobal(QPoint(0, 0)), size());
    m_labelPopover->move(DropPaneGeometry::labelOrigin(frame, m_labelPopover->size(), screens));
    m_labelPopover->show();
}

void DropTarget::paintEvent(QPaintEvent *)
{
    if (!m_receivingDrag)
        return;
    QPainter painter(this);
    QPen pen(palette().color(QPalette::Highlight), 2);
    painter.setPen(pen);
    // Inset by 1 so that the 2-pixel pen, which is centred on the path, stays inside the widget.
    painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
}
