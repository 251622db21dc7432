#pragma once

#include <QObject>
#include <QPoint>
#include <QString>
#include <QStringList>

// Modifier flags in the program's own encoding: the device-independent bits 16 to 31 that the
// drag listener's settings store (0x800000 = the fn key, realised as the Super key held alone).
namespace ModifierFlags {
constexpr quint64 capsLock = 0x10000;
constexpr quint64 shift = 0x20000;
constexpr quint64 control = 0x40000;
constexpr quint64 option = 0x80000;
constexpr quint64 command = 0x100000;
constexpr quint64 fn = 0x800000;
constexpr quint64 deviceIndependentMask = 0xFFFF0000;

inline quint64 deviceIndependent(quint64 flags)
{
    return flags & deviceIndependentMask;
}

// The flags for an X11 key-button state: Shift, Lock, Control, Mod1 (Alt) and Mod4 (Super) map
// to shift, capsLock, command, option and fn. Num Lock (Mod2) is left out: it is on all day on
// many keyboards and says nothing about the keys held. Mod3 and Mod5 (AltGr and similar) map to
// control, so that they never pass for fn alone.
quint64 fromX11State(quint32 state);
} // namespace ModifierFlags

// One input event seen anywhere on the screen.
struct DragEvent
{
    enum Type { leftMouseDown, leftMouseUp, leftMouseDragged, flagsChanged };
    Type type = leftMouseDragged;
    QPoint position; // screen coordinates of the pointer (y grows downwards)
    quint64 flags = 0; // ModifierFlags
};

// The system-wide input and drag observation the drag listener needs: mouse and modifier events
// of every program, and the drag "pasteboard" (the data offered by the drag under way) with a
// change count that grows once per new drag session. Main thread only.
class DragEventSource : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // False when the session offers no way to watch other programs (Wayland without X11, an X
    // server without XInput2); unavailableReason() then says why, in a sentence for the user.
    virtual bool isAvailable() const = 0;
    virtual QString unavailableReason() const = 0;

    // What to deliver: left-button events (and the drag session changes they need), modifier
    // changes. With both off the source asks for nothing and costs nothing.
    virtual void setMonitoring(bool mouse, bool modifiers) = 0;

    // Grows by one for each drag session that has written the drag data since the source started;
    // meaningful only while mouse events are monitored.
    virtual qint64 changeCount() const = 0;
    // The data types (MIME formats) the current drag session offers; empty when none is known.
    virtual QStringList draggedTypes() const = 0;
    // The modifier flags held now.
    virtual quint64 currentFlags() const = 0;

signals:
    void event(const DragEvent &event);
};
