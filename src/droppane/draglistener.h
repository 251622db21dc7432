#pragma once

#include "platform/dragevents.h"

#include <QObject>
#include <QPoint>

#include <functional>
#include <memory>
#include <optional>

// What the drag listener asks of the drop pane.
class DropPaneControl
{
public:
    virtual ~DropPaneControl() = default;
    // Positions the pane for the event (its setting says where) and shows it.
    virtual void present(const DragEvent &event) = 0;
    // Fades the pane out and closes it.
    virtual void hidePane() = 0;
};

// Watches drags anywhere on the screen and reacts when the user starts dragging files: shows the
// drop pane while the drag lasts ("dropPaneLocation", "dropPaneModifier") and opens the window for
// a drag made with fn held ("dragShowsAppModifier"). A file drag is a new drag session whose data
// offers file URLs (or a direct-save file) and not the outline's own rows.
//
// The "monitors" are what the listener asks of its event source; with the pane off and drag shows
// app off it asks for nothing. Follows setting changes at once. Main thread only.
class DragListener : public QObject
{
    Q_OBJECT
public:
    using PaneFactory = std::function<std::unique_ptr<DropPaneControl>()>;

    // `source` must outlive the listener.
    DragListener(DragEventSource *source, PaneFactory makePane, QObject *parent = nullptr);
    ~DragListener() override;

    // Drag shows app: how the window is shown, whether a screen point lies on one of the
    // program's windows or inside the browser window's frame, and how the panel form is closed
    // (a no-op for the detached window).
    std::function<void()> showApp;
    std::function<bool(const QPoint &)> isOverApp;
    std::function<void()> closeMenuWindow;

    void reconfigureDropPane();
    void reconfigureDragShowsApp();

    // True when the types of a drag session make it a drag of files from outside the outline.
    static bool isFileDrag(const QStringList &types);
    // The modifier rule: the event's device-independent flags equal the setting exactly.
    static bool flagsMatch(quint64 eventFlags, qint64 setting);

    // State, for the preferences and tests.
    bool dropPaneArmed() const { return m_eventMonitor; }
    bool dropPaneDisplayed() const { return m_dropPaneDisplayed; }
    DropPaneControl *dropPane() const { return m_dropPane.get(); }
    bool paneModifierMonitoring() const { return m_paneModKeyMonitor; }
    bool appEventMonitoring() const { return m_appEventMonitor; }
    bool appModifierMonitoring() const { return m_appModKeyMonitor; }
    bool appOpenedByDrag() const { return m_appOpenedByDrag; }

private:
    void dispatch(const DragEvent &event);
    void armDropPane();
    // `dropMayFollow`: at a mouse-up, when the drag's drop may still be on its way to the pane.
    void disarmDropPane(bool dropMayFollow = false);
    void startPaneModifierMonitors();
    void stopPaneModifierMonitors();
    void startAppModifierMonitors();
    void stopAppModifierMonitors();
    void paneModifierHandler(const DragEvent &event);
    void paneDragHandler(const DragEvent &event);
    void appModifierHandler(const DragEvent &event);
    void appDragHandler(const DragEvent &event);
    // A new file drag since `last` was stored; stores the current count in `last`.
    bool newFileDrag(std::optional<qint64> &last);
    void updateSource();

    DragEventSource *m_source;
    PaneFactory m_makePane;
    bool m_eventMonitor = false;
    bool m_paneModKeyMonitor = false;
    bool m_appEventMonitor = false;
    bool m_appModKeyMonitor = false;
    std::optional<qint64> m_lastChangeCount;
    std::optional<qint64> m_appDragChangeCount;
    bool m_dropPaneDisplayed = false;
    bool m_appOpenedByDrag = false;
    std::unique_ptr<DropPaneControl> m_dropPane;
};
