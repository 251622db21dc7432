#pragma once

#include <QAbstractNativeEventFilter>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

// One key combination grabbed for the whole X11 session: a passive grab on the root window for
// the combination with every mix of the lock modifiers (Caps Lock, Num Lock, Scroll Lock), so it
// works whatever locks are on. Presses reach `pressed` through the application's native event
// filter, on the next turn of the event loop. Destroying the object releases the grab. A
// combination that another client grabbed first is not taken over: `status()` says so. Main
// thread only.
class GlobalHotKey : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT
public:
    enum class Status {
        grabbed,
        taken, // another client holds the combination
        unavailable, // no X11 connection (a Wayland session, or no display)
        failed, // the key is not on the keyboard, or the server refused the grab otherwise
    };

    // `keysym` is an X keysym (0x63 is "c"); `modifiers` names Ctrl, Alt, Meta (Super) and Shift,
    // resolved to the X modifier bits of the current keyboard mapping.
    GlobalHotKey(quint32 keysym, Qt::KeyboardModifiers modifiers, std::function<void()> pressed,
                 QObject *parent = nullptr);
    ~GlobalHotKey() override;

    Status status() const { return m_status; }
    // Why the grab did not happen, in words for the user; empty once grabbed.
    QString errorText() const { return m_errorText; }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    void grab(quint32 keysym, Qt::KeyboardModifiers modifiers);
    void ungrab();

    std::function<void()> m_pressed;
    Status m_status = Status::failed;
    QString m_errorText;
    quint32 m_root = 0;
    quint8 m_keycode = 0;
    quint16 m_modifiers = 0;
    // The lock bits a press may carry besides `m_modifiers`.
    quint16 m_lockMask = 0;
    QList<quint16> m_grabbed;
};

// The program's hot key, Ctrl+Alt+Super+C, which opens and closes the browser window. It is
// grabbed while the setting "hotkeyEnabled" is on and released as soon as it is switched off; a
// combination another program holds, or a session without X11, is said once in the application log
// and as a note under the setting in the preferences. Main thread only.
class WindowHotKey : public QObject
{
    Q_OBJECT
public:
    static constexpr quint32 keysym = 0x63; // "c"
    static constexpr Qt::KeyboardModifiers modifiers =
        Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    static QString displayName();

    explicit WindowHotKey(std::function<void()> pressed, QObject *parent = nullptr);
    ~WindowHotKey() override;

    // The current grab, or null while the setting is off.
    GlobalHotKey *hotKey() const { return m_hotKey; }

private:
    void apply();

    std::function<void()> m_pressed;
    GlobalHotKey *m_hotKey = nullptr;
};
