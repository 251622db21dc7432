#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

#include <memory>

class QMenu;
class QSystemTrayIcon;

// The program's tray icon. A plain left click is reported as clicked(); a right click and a
// Ctrl+click open the icon's menu, which its owner fills in menuAboutToShow(). The icon follows the
// tray: reinstall() builds it again after a tray came or went, so it lands in whichever tray
// (StatusNotifierItem host or XEmbed) is there now. Main thread only.
class StatusItem : public QObject
{
    Q_OBJECT
public:
    explicit StatusItem(QObject *parent = nullptr);
    ~StatusItem() override;

    // One of the built-in images ("statusTemplate", "statusInProgressTemplate").
    void setImage(const QString &name);
    QString imageName() const { return m_imageName; }

    // The icon on the screen; empty when the tray does not tell (most StatusNotifierItem hosts).
    QRect geometry() const;
    bool isVisible() const;

    QMenu *menu() const { return m_menu.get(); }
    bool menuOpen() const;
    // Opens the menu under the icon, or at the pointer when the icon's place is unknown.
    void openMenu();
    void closeMenu();

    void reinstall();

signals:
    void clicked();
    void menuAboutToShow(QMenu *menu);

private:
    void install();

    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_icon;
    QString m_imageName = QStringLiteral("statusTemplate");
};
