#pragma once

#include "dragevents.h"

#include <QHash>
#include <QList>

#include <cstdint>

class QSocketNotifier;
struct xcb_connection_t;

// The drag observation on X11, on a connection of its own read through a socket notifier: it
// sleeps until the X server sends something. XInput2 raw button, motion and key events on the root
// window stand for the mouse and modifier events of every program (raw events reach the root
// even while another client holds a grab, as it does during a drag). An XFixes notice of each new
// owner of `XdndSelection` marks a new drag session; its data types come from the owner's
// `XdndTypeList` or, where the source keeps no list there (three types or fewer), from asking the
// owner for TARGETS, and failing that from asking for the file-list and the outline's row type
// directly. The change count grows only once the new session's types are known.
//
// Motion is selected only while the left button is held, so a mouse moved without dragging wakes
// nothing. With monitoring off the connection selects no events at all.
class X11DragMonitor : public DragEventSource
{
    Q_OBJECT
public:
    explicit X11DragMonitor(QObject *parent = nullptr);
    ~X11DragMonitor() override;

    bool isAvailable() const override { return m_reason.isEmpty(); }
    QString unavailableReason() const override { return m_reason; }
    void setMonitoring(bool mouse, bool modifiers) override;
    qint64 changeCount() const override { return m_changeCount; }
    QStringList draggedTypes() const override { return m_types; }
    quint64 currentFlags() const override;

    // Wake-ups of the socket notifier since creation; for the idle-cost benchmark.
    qint64 wakeups() const { return m_wakeups; }

private:
    void readEvents();
    void handle(void *raw);
    void selectEvents();
    void flushMotion();
    void emitMouse(DragEvent::Type type);
    bool queryPointer(QPoint *position, quint32 *state) const;
    void newOwner(std::uint32_t owner, std::uint32_t timestamp);
    void convertNext();
    void conversionDone(std::uint32_t property);
    void finishSession(const QStringList &types);
    std::uint32_t atom(const char *name) const;
    QString atomName(std::uint32_t atom);
    QList<std::uint32_t> readAtomList(std::uint32_t window, std::uint32_t property);

    xcb_connection_t *m_connection = nullptr;
    QSocketNotifier *m_notifier = nullptr;
    QString m_reason;
    std::uint32_t m_root = 0;
    std::uint32_t m_window = 0; // ours: receives the answers to conversion requests
    std::uint8_t m_xinputOpcode = 0;
    std::uint8_t m_xfixesEvent = 0;
    std::uint32_t m_xdndSelection = 0;
    std::uint32_t m_xdndTypeList = 0;
    std::uint32_t m_targets = 0;
    std::uint32_t m_property = 0;
    bool m_mouse = false;
    bool m_modifiers = false;
    bool m_leftDown = false;
    bool m_motionPending = false;
    quint64 m_lastFlags = 0;
    qint64 m_changeCount = 0;
    qint64 m_wakeups = 0;
    QStringList m_types;
    // The conversions still to try for the session being identified, and what they found.
    QList<std::uint32_t> m_probes;
    QStringList m_probeTypes;
    std::uint32_t m_probeTime = 0;
    bool m_probing = false;
    QHash<std::uint32_t, QString> m_atomNames;
};
