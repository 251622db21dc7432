/*
 * Wraps a QSystemTrayIcon and a menu that outlives it. The menu is made once in the constructor;
 * the icon is built by install and built again on each reinstall, each time attached to that same
 * menu. The image name is kept apart from the icon so a rebuilt icon shows the current image.
 */
#include "statusitem.h"

#include "model/fileelement.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>

#include <algorithm>

StatusItem::StatusItem(QObject *parent)
    : QObject(parent)
    , m_menu(std::make_unique<QMenu>())
{
    m_menu->setObjectName(QStringLiteral("statusItemMenu"));
    connect(m_menu.get(), &QMenu::aboutToShow, this, [this] { emit menuAboutToShow(m_menu.get()); });
    install();
}

StatusItem::~StatusItem() = default;

void StatusItem::install()
{
    m_icon = std::make_unique<QSystemTrayIcon>(builtinIcon(m_imageName));
    m_icon->setToolTip(QStringLiteral("Perchly"));
    m_icon->setContextMenu(m_menu.get());
    connect(m_icon.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // Other activation reasons are ignored by this handler.
                if (reason != QSystemTrayIcon::Trigger)
                    return;
                // Ctrl+click is a right click. The modifiers are those of the click being handled.
                if (QGuiApplication::keyboardModifiers() & Qt::ControlModifier)
                    openMenu();
                else
                    emit clicked();
            });
    m_icon->show();
}

void StatusItem::reinstall()
{
    // The menu is closed before the icon it is attached to is destroyed.
    closeMenu();
    m_icon.reset();
    install();
}

void StatusItem::setImage(const QString &name)
{
    // The name is stored even while there is no icon, so install picks it up.
    if (name == m_imageName)
        return;
    m_imageName = name;
    if (m_icon)
        m_icon->setIcon(builtinIcon(name));
}

QRect StatusItem::geometry() const
{
    return m_icon ? m_icon->geometry() : QRect();
}

bool StatusItem::isVisible() const
{
    return m_icon && m_icon->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

bool StatusItem::menuOpen() const
{
    return m_menu->isVisible();
}

void StatusItem::openMenu()
{
    if (m_menu->isVisible())
        return;
    const QRect icon = geometry();
    // One pixel below the icon's bottom-left corner; when the tray reports no geometry the rect is
    // invalid and the pointer position is used.
    m_menu->popup(icon.isValid() ? icon.bottomLeft() + QPoint(0, 1) : QCursor::pos());
    // Just after a switch to the panel the tray embeds the icon a moment later: the menu follows
    // the icon to its place instead of staying where the unplaced icon was.
    QTimer::singleShot(400, m_menu.get(), [this, icon] {
        const QRect placed = geometry();
        if (m_menu->isVisible() && placed.isValid() && placed != icon) {
            QPoint at = placed.bottomLeft() + QPoint(0, 1);
            if (const QScreen *screen = QGuiApplication::screenAt(placed.center())) {
                const QRect area = screen->availableGeometry();
                // Keeps the menu inside the screen's available width. Example: an area from 0 to
                // 1919 and a 250-pixel menu limit x to 1670; the max keeps the bound at the left
                // edge when the menu is wider than the area.
                at.setX(std::clamp(at.x(), area.left(),
                                   std::max(area.left(), area.right() + 1 - m_menu->width())));
            }
            m_menu->move(at);
        }
    });
}

void StatusItem::closeMenu()
{
    if (m_menu->isVisible())
        m_menu->hide();
}
