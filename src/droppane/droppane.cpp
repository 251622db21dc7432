/*
 * Implements the drop pane window. The constructor sets up a fixed-size vertical layout and a
 * fade-out animation, and subscribes so that account changes and the titles setting rebuild the
 * targets. present() stores the drag event, cancels any fade, sizes and places the pane, and shows
 * it. hidePane() starts the fade, and the end of the fade closes the window. place() gives the
 * screen rectangles to DropPaneGeometry, and rebuildTargets() places a visible pane again from the
 * last stored event.
 */
#include "droppane.h"

#include "accounts/accountservice.h"
#include "droppanegeometry.h"
#include "droptarget.h"
#include "model/notificationcenter.h"
#include "settings/defaults.h"
#include "settings/settingsnotifier.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScreen>
#include <QVBoxLayout>

namespace {
constexpr qreal paneOpacity = 0.98;
}

DropPane::DropPane(AccountService *accounts, QWidget *parent)
    : QWidget(parent,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint
                  | Qt::WindowDoesNotAcceptFocus)
    , m_accounts(accounts)
{
    setObjectName(QStringLiteral("dropPane"));
    setWindowTitle(QStringLiteral("Perchly Drop Pane"));
    setAccessibleName(QStringLiteral("Drop Pane"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    setWindowOpacity(paneOpacity);
    m_container = new QVBoxLayout(this);
    m_container->setContentsMargins(2, 2, 2, 2);
    m_container->setSpacing(2);
    // SetFixedSize makes the window take the layout's size hint, so adding or removing targets
    // resizes the pane.
    m_container->setSizeConstraint(QLayout::SetFixedSize);
    m_container->addStretch();

    m_fade = new QPropertyAnimation(this, "windowOpacity", this);
    m_fade->setDuration(300);
    m_fade->setEndValue(0.0);
    // Once the opacity reaches 0 the window closes and gets paneOpacity back, ready for the next
    // show.
    connect(m_fade, &QPropertyAnimation::finished, this, [this] {
        close();
        setWindowOpacity(paneOpacity);
    });

    auto *center = NotificationCenter::defaultCenter();
    for (const QString &name : {Notifications::accountsLoaded(), Notifications::accountAdded(),
                                Notifications::accountRemoved(), Notifications::dropPaneTitlesToggled()})
        center->observe(name, this, [this](const QVariant &) { rebuildTargets(); });
    connect(SettingsNotifier::instance(), &SettingsNotifier::changed, this, [this](const QString &key) {
        if (key == QLatin1String("dropPaneTitles"))
            rebuildTargets();
    });
    rebuildTargets();
}

DropPane::~DropPane() = default;

void DropPane::rebuildTargets()
{
    for (DropTarget *view : std::as_const(m_accountViews))
        delete view;
    m_accountViews.clear();
    const bool titles = Defaults::dropPaneTitles().enabled().value_or(false);
    for (const AccountPtr &account : std::as_const(m_accounts->accounts)) {
        auto *target = new DropTarget(account, titles, this);
        m_container->addWidget(target, 0, Qt::AlignRight);
        m_accountViews.append(target);
    }
    m_container->activate();
    adjustSize();
    // A running fade means the pane is on its way out, so it is not moved; m_lastEvent is the
    // event from the latest present().
    if (isVisible() && m_fade->state() != QAbstractAnimation::Running)
        place(m_lastEvent);
}

void DropPane::place(const DragEvent &event)
{
    QList<QRect> screens;
    for (QScreen *screen : QGuiApplication::screens())
        screens.append(screen->geometry());
    // When there is no origin (location none, or a pointer on no screen), the pane stays where it
    // was.
    if (const auto origin = DropPaneGeometry::paneOrigin(Defaults::dropPaneLocation().value(), size(),
                                                         event.position, screens))
        move(*origin);
}

void DropPane::present(const DragEvent &event)
{
    m_lastEvent = event;
    // stop() does not emit finished, so stopping here keeps a pending fade from closing the pane
    // that is being shown again.
    m_fade->stop();
    setWindowOpacity(paneOpacity);
    adjustSize();
    place(event);
    show();
    raise();
}

void DropPane::hidePane()
{
    // Hidden or already fading panes are left alone, so repeated calls do not restart the fade.
    if (!isVisible() || m_fade->state() == QAbstractAnimation::Running)
        return;
    m_fade->setStartValue(windowOpacity());
    m_fade->start();
}

void DropPane::paintEvent(QPaintEvent *)
{
    // Nearly opaque: without a compositor the alpha is dropped and the colour must stand alone.
    QPainter painter(this);
    QColor background = palette().color(QPalette::Window);
    background.setAlpha(235);
    painter.fillRect(rect(), background);
    painter.setPen(palette().color(QPalette::Mid));
    // The rectangle is shrunk by one pixel on the right and bottom so the 1-pixel border lies
    // inside the widget.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}
