/*
 * Turns the raw mouse and modifier events of a DragEventSource into two behaviours, the drop pane
 * and drag shows app. Each behaviour keeps one flag for mouse events and one for modifier changes.
 * updateSource passes the OR of these flags to the source, so the source watches only what some
 * behaviour needs. A left-mouse-down records the source's change count, and later drags compare
 * against it to spot a new drag session before its types are read. Setting changes call the
 * reconfigure methods, which arm or disarm the pane and start or stop monitors.
 */
#include "draglistener.h"

#include "model/notificationcenter.h"
#include "settings/defaults.h"
#include "settings/settingnotes.h"
#include "settings/settingsnotifier.h"
#include "system/applog.h"

#include <QTimer>

namespace {

// The drag type the outline gives its own rows; drags carrying it are internal.
QString outlineItemType()
{
    return QStringLiteral("com.vantrelso.Perchly.outline.item");
}

bool paneLocationSet()
{
    // DropPaneLocation::none means the pane is off.
    return Defaults::dropPaneLocation().value() != DropPaneLocation::none;
}

} // namespace

DragListener::DragListener(DragEventSource *source, PaneFactory makePane, QObject *parent)
    : QObject(parent)
    , m_source(source)
    , m_makePane(std::move(makePane))
{
    if (!m_source->isAvailable()) {
        // Setup goes on anyway; the reason is also shown beside the dropPaneLocation setting.
        AppLog::log(QStringLiteral("Drop pane unavailable:\n") + m_source->unavailableReason());
        SettingNotes::set(QStringLiteral("dropPaneLocation"), m_source->unavailableReason());
    }
    connect(m_source, &DragEventSource::event, this, &DragListener::dispatch);

    // With a modifier set, the pane is armed only while the modifier is held. Otherwise it is
    // armed for every drag.
    if (paneLocationSet()) {
        if (Defaults::dropPaneModifier().value() != 0)
            startPaneModifierMonitors();
        else
            armDropPane();
    }
    auto *center = NotificationCenter::defaultCenter();
    center->observe(Notifications::dropPaneChanged(), this,
                    [this](const QVariant &) { reconfigureDropPane(); });
    if (Defaults::dragShowsAppModifier().value() != 0)
        startAppModifierMonitors();
    center->observe(Notifications::dragShowsAppChanged(), this,
                    [this](const QVariant &) { reconfigureDragShowsApp(); });
    // A change written anywhere (the preferences, another part of the program) takes effect at once.
    connect(SettingsNotifier::instance(), &SettingsNotifier::changed, this, [this](const QString &key) {
        if (key == QLatin1String("dropPaneLocation") || key == QLatin1String("dropPaneModifier"))
            reconfigureDropPane();
        else if (key == QLatin1String("dragShowsAppModifier"))
            reconfigureDragShowsApp();
    });
}

DragListener::~DragListener()
{
    // All monitoring is withdrawn, so the source stops delivering events.
    m_source->setMonitoring(false, false);
}

bool DragListener::isFileDrag(const QStringList &types)
{
    // The outline check comes first, so an outline row that also offers a URL list is not a file
    // drag.
    if (types.contains(outlineItemType()))
        return false;
    return types.contains(QLatin1String("text/uri-list")) || types.contains(QLatin1String("XdndDirectSave0"));
}

bool DragListener::flagsMatch(quint64 eventFlags, qint64 setting)
{
    // Only the low 32 bits of the device-independent flags are compared, and they must equal the
    // setting exactly. Example: with fn as the setting, fn plus shift does not match, and a
    // setting of 0 matches only when no modifier is held.
    return static_cast<qint64>(ModifierFlags::deviceIndependent(eventFlags) & 0xFFFFFFFFu) == setting;
}

void DragListener::updateSource()
{
    // Mouse events are wanted when either behaviour listens to mouse events, and modifier changes
    // when either modifier monitor runs.
    m_source->setMonitoring(m_eventMonitor || m_appEventMonitor, m_paneModKeyMonitor || m_appModKeyMonitor);
}

void DragListener::dispatch(const DragEvent &event)
{
    switch (event.type) {
    case DragEvent::flagsChanged:
        if (m_paneModKeyMonitor)
            paneModifierHandler(event);
        if (m_appModKeyMonitor)
            appModifierHandler(event);
        return;
    case DragEvent::leftMouseUp:
    case DragEvent::leftMouseDragged:
        if (m_eventMonitor)
            paneDragHandler(event);
        if (m_appEventMonitor)
            appDragHandler(event);
        return;
    case DragEvent::leftMouseDown:
        // Every drag starts with a press: the count at the press makes the first drag after
        // arming count as new even when no motion came before its drag data.
        if (m_eventMonitor)
            m_lastChangeCount = m_source->changeCount();
        if (m_appEventMonitor)
            m_appDragChangeCount = m_source->changeCount();
        return;
    }
}

void DragListener::reconfigureDropPane()
{
    // Three cases: pane off, pane on a modifier (armed only while it is held), or pane always
    // armed.
    if (!paneLocationSet()) {
        disarmDropPane();
        stopPaneModifierMonitors();
    } else if (Defaults::dropPaneModifier().value() != 0) {
        disarmDropPane();
        startPaneModifierMonitors();
    } else {
        stopPaneModifierMonitors();
        armDropPane();
    }
}

void DragListener::reconfigureDragShowsApp()
{
    if (Defaults::dragShowsAppModifier().value() != 0)
        startAppModifierMonitors();
    else
        stopAppModifierMonitors();
}

void DragListener::armDropPane()
{
    // Arming twice keeps the existing pane and its stored change count.
    if (m_eventMonitor)
        return;
    // Without a factory the listener still arms, but no pane is ever presented.
    if (m_makePane)
        m_dropPane = m_makePane();
    m_eventMonitor = true;
    updateSource();
}

void DragListener::disarmDropPane(bool dropMayFollow)
{
    m_eventMonitor = false;
    if (m_dropPane && m_dropPaneDisplayed)
        m_dropPane->hidePane();
    if (dropMayFollow && m_dropPane) {
        // The drop message of a drag reaches the pane after the button's release: the pane lives
        // on, fading out, until that has been delivered.
        std::shared_ptr<DropPaneControl> leaving(std::move(m_dropPane));
        // The lambda's copy of the shared pointer keeps the pane alive for 2000 ms, and the pane
        // is destroyed when that lambda is released.
        QTimer::singleShot(2000, this, [leaving] {});
    }
    // After the move above, this reset only affects the branch that did not hand the pane off.
    m_dropPane.reset();
    m_dropPaneDisplayed = false;
    updateSource();
}

void DragListener::startPaneModifierMonitors()
{
    m_paneModKeyMonitor = true;
    updateSource();
    // fn may already be held when the monitor starts.
    if (flagsMatch(m_source->currentFlags(), Defaults::dropPaneModifier().value()))
        armDropPane();
}

void DragListener::stopPaneModifierMonitors()
{
    disarmDropPane();
    m_paneModKeyMonitor = false;
    updateSource();
}

void DragListener::paneModifierHandler(const DragEvent &event)
{
    // Releasing the modifier disarms the pane unless it is on screen. In that case the following
    // mouse-up handles it.
    if (flagsMatch(event.flags, Defaults::dropPaneModifier().value()))
        armDropPane();
    else if (!m_dropPaneDisplayed)
        disarmDropPane();
}

bool DragListener::newFileDrag(std::optional<qint64> &last)
{
    const qint64 count = m_source->changeCount();
    // Example: with no stored count the first event only records it. With 5 stored and 6 now, the
    // types are checked once, and the next event sees 6 again and gives false.
    const bool changed = last.has_value() && *last != count;
    last = count;
    // One integer compared per event; the types are looked at once per new session.
    return changed && isFileDrag(m_source->draggedTypes());
}

void DragListener::paneDragHandler(const DragEvent &event)
{
    const qint64 modifier = Defaults::dropPaneModifier().value();
    if (event.type == DragEvent::leftMouseUp) {
        if (m_dropPane && m_dropPaneDisplayed)
            m_dropPane->hidePane();
        m_dropPaneDisplayed = false;
        // When the modifier is no longer held at release, the pane is disarmed but lives on for
        // the drop. With no modifier set, it stays armed.
        if (modifier > 0 && !flagsMatch(event.flags, modifier))
            disarmDropPane(true);
        return;
    }
    if (modifier > 0 && !flagsMatch(event.flags, modifier))
        return;
    // The count is updated even when no pane exists, so a pane appears only for a later new drag.
    if (newFileDrag(m_lastChangeCount) && m_dropPane) {
        m_dropPane->present(event);
        m_dropPaneDisplayed = true;
    }
}

void DragListener::startAppModifierMonitors()
{
    m_appModKeyMonitor = true;
    updateSource();
}

void DragListener::stopAppModifierMonitors()
{
    m_appEventMonitor = false;
    m_appModKeyMonitor = false;
    updateSource();
}

void DragListener::appModifierHandler(const DragEvent &event)
{
    // Holding the modifier turns on mouse monitoring. Releasing it turns monitoring off, unless
    // the window was opened by a drag, which then waits for the mouse-up.
    if (flagsMatch(event.flags, Defaults::dragShowsAppModifier().value())) {
        if (!m_appEventMonitor) {
            m_appEventMonitor = true;
            updateSource();
        }
    } else if (!m_appOpenedByDrag && m_appEventMonitor) {
        m_appEventMonitor = false;
        updateSource();
    }
}

void DragListener::appDragHandler(const DragEvent &event)
{
    const qint64 modifier = Defaults::dragShowsAppModifier().value();
    if (event.type == DragEvent::leftMouseUp) {
        // A release over the program's windows keeps the opened window. A release elsewhere closes
        // the panel form.
        if (m_appOpenedByDrag && !(isOverApp && isOverApp(event.position))) {
            if (closeMenuWindow)
                closeMenuWindow();
            m_appOpenedByDrag = false;
        }
        // At mouse-up, mouse monitoring stops unless the modifier is still held.
        if (!flagsMatch(event.flags, modifier)) {
            m_appEventMonitor = false;
            updateSource();
        }
        return;
    }
    if (modifier > 0 && !flagsMatch(event.flags, modifier))
        return;
    // The window is shown once per new file drag session.
    if (newFileDrag(m_appDragChangeCount)) {
        if (showApp)
            showApp();
        m_appOpenedByDrag = true;
    }
}
