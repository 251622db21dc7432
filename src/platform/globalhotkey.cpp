/*
 * Grabs a key combination on the X11 root window and calls back on each press, and keeps the
 * program's own hot key grabbed while its setting is on. GlobalHotKey::grab reads the server's
 * keyboard and modifier mappings, turns the Qt modifiers into X bits and grabs the key under every
 * mix of the lock bits. nativeEventFilter then matches each press against the stored root, keycode
 * and bits. WindowHotKey creates and deletes a GlobalHotKey as the setting changes, and reports a
 * failed grab in the log and as a setting note.
 */
#include "globalhotkey.h"

#include "settings/defaults.h"
#include "settings/settingnotes.h"
#include "settings/settingsnotifier.h"
#include "system/applog.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLoggingCategory>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

Q_LOGGING_CATEGORY(lcHotKey, "perchly.platform.hotkey", QtWarningMsg)

namespace {
// Keysyms whose modifier bits are looked up at grab time: the lock keys give the optional bits,
// and Alt_L and Super_L give the bits for Alt and Meta.
constexpr quint32 kNumLock = 0xff7f;
constexpr quint32 kScrollLock = 0xff14;
constexpr quint32 kAltL = 0xffe9;
constexpr quint32 kSuperL = 0xffeb;
// X error code BadAccess, which a grab gets when another client already holds the same key and
// modifiers.
constexpr quint8 kBadAccess = 10;

struct FreeDeleter
{
    void operator()(void *p) const { std::free(p); }
};
template<typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

xcb_connection_t *x11Connection()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// The keyboard mapping: keysyms per keycode, from the server.
struct KeyMap
{
    // first is the lowest keycode in the mapping, perCode the number of keysyms stored per
    // keycode, and syms the flat table with perCode entries for each keycode from first on.
    xcb_keycode_t first = 0;
    int perCode = 0;
    QList<xcb_keysym_t> syms;

    explicit KeyMap(xcb_connection_t *c)
    {
        const xcb_setup_t *setup = xcb_get_setup(c);
        first = setup->min_keycode;
        // Asks for every keycode the server has; a failed reply leaves perCode at 0, so has() and
        // keycodeOf() then find nothing.
        const int count = setup->max_keycode - setup->min_keycode + 1;
        Reply<xcb_get_keyboard_mapping_reply_t> reply(
            xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, first, count), nullptr));
        if (!reply)
            return;
        perCode = reply->keysyms_per_keycode;
        const xcb_keysym_t *all = xcb_get_keyboard_mapping_keysyms(reply.get());
        syms = QList<xcb_keysym_t>(all, all + xcb_get_keyboard_mapping_keysyms_length(reply.get()));
    }

    bool has(xcb_keycode_t code, xcb_keysym_t sym) const
    {
        if (code < first || perCode == 0)
            return false;
        // The row of `code` in the flat table: with first 8 and perCode 4, keycode 10 is checked
        // at entries 8 to 11. The size bound guards against a short reply.
        const qsizetype base = qsizetype(code - first) * perCode;
        for (int i = 0; i < perCode && base + i < syms.size(); ++i) {
            if (syms.at(base + i) == sym)
                return true;
        }
        return false;
    }

    // The key whose unshifted symbol is `sym`, else any key that produces it.
    xcb_keycode_t keycodeOf(xcb_keysym_t sym) const
    {
        if (perCode == 0)
            return 0;
        xcb_keycode_t any = 0;
        for (qsizetype i = 0; i < syms.size(); ++i) {
            if (syms.at(i) != sym)
                continue;
            // With first 8 and perCode 4, index 9 is keycode 10 in column 1, a shifted symbol, so
            // it is only kept as a fallback while the loop looks for a column-0 match.
            const auto code = xcb_keycode_t(first + i / perCode);
            if (i % perCode == 0)
                return code;
            if (!any)
                any = code;
        }
        return any;
    }
};

// The modifier bit (Mod1 ... Mod5, Lock ...) that a key with `sym` is bound to, 0 if none.
quint16 modifierBitOf(xcb_connection_t *c, const KeyMap &keys, xcb_keysym_t sym)
{
    Reply<xcb_get_modifier_mapping_reply_t> reply(
        xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr));
    if (!reply)
        return 0;
    const xcb_keycode_t *codes = xcb_get_modifier_mapping_keycodes(reply.get());
    const int perModifier = reply->keycodes_per_modifier;
    // The mapping has eight rows (Shift, Lock, Control, Mod1 to Mod5) of keycodes_per_modifier
    // keys each. The first row holding a key that produces `sym` gives the bit, so Alt_L in row 3
    // gives 1 << 3, Mod1.
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int i = 0; i < perModifier; ++i) {
            if (keys.has(codes[modifier * perModifier + i], sym))
                return quint16(1u << modifier);
        }
    }
    return 0;
}
} // namespace

GlobalHotKey::GlobalHotKey(quint32 keysym, Qt::KeyboardModifiers modifiers, std::function<void()> pressed,
                           QObject *parent)
    : QObject(parent)
    , m_pressed(std::move(pressed))
{
    // The filter is installed only after a complete grab, so an object that failed to grab never
    // inspects key events.
    grab(keysym, modifiers);
    if (m_status == Status::grabbed)
        QCoreApplication::instance()->installNativeEventFilter(this);
}

GlobalHotKey::~GlobalHotKey()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
    ungrab();
}

void GlobalHotKey::grab(quint32 keysym, Qt::KeyboardModifiers modifiers)
{
    xcb_connection_t *c = x11Connection();
    if (!c) {
        m_status = Status::unavailable;
        m_errorText = QGuiApplication::platformName().startsWith(QLatin1String("wayland"))
            ? QStringLiteral("This Wayland session does not let a program use a key combination for the "
                             "whole desktop.")
            : QStringLiteral("There is no X11 display to register a key combination with.");
        return;
    }
    const KeyMap keys(c);
    m_keycode = keys.keycodeOf(keysym);
    if (!m_keycode) {
        m_errorText = QStringLiteral("The keyboard has no key for this combination.");
        return;
    }
    // Alt and Meta take the bit the keyboard binds Alt_L or Super_L to, falling back to Mod1 or
    // Mod4 when that key is bound to none.
    const auto bitOr = [](quint16 found, quint16 fallback) { return found ? found : fallback; };
    if (modifiers & Qt::ShiftModifier)
        m_modifiers |= XCB_MOD_MASK_SHIFT;
    if (modifiers & Qt::ControlModifier)
        m_modifiers |= XCB_MOD_MASK_CONTROL;
    if (modifiers & Qt::AltModifier)
        m_modifiers |= bitOr(modifierBitOf(c, keys, kAltL), XCB_MOD_MASK_1);
    if (modifiers & Qt::MetaModifier)
        m_modifiers |= bitOr(modifierBitOf(c, keys, kSuperL), XCB_MOD_MASK_4);

    // Lock bits that are also part of the combination are not optional.
    QList<quint16> locks;
    // The candidates are Caps Lock's fixed Lock bit and whatever bits Num Lock and Scroll Lock are
    // bound to. An unbound key yields 0 and is skipped, a bit the combination already requires
    // stays mandatory, and two locks sharing one bit count once.
    for (quint16 lock : {quint16(XCB_MOD_MASK_LOCK), modifierBitOf(c, keys, kNumLock),
                         modifierBitOf(c, keys, kScrollLock)}) {
        if (lock && !(lock & m_modifiers) && !(lock & m_lockMask)) {
            locks << lock;
            m_lockMask |= lock;
        }
    }

    m_root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    bool taken = false;
    QString refused;
    // One grab for each subset of the optional locks: with Lock (2) and Mod2 (16), four grabs use
    // the modifiers alone, plus 2, plus 16 and plus 18. Each grab is a checked request, so its
    // error arrives here before the next grab is sent.
    for (int combination = 0; combination < (1 << locks.size()); ++combination) {
        quint16 mask = m_modifiers;
        for (qsizetype i = 0; i < locks.size(); ++i) {
            if (combination & (1 << i))
                mask |= locks.at(i);
        }
        const xcb_void_cookie_t cookie =
            xcb_grab_key_checked(c, 1, m_root, mask, m_keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        Reply<xcb_generic_error_t> error(xcb_request_check(c, cookie));
        if (!error) {
            m_grabbed << mask;
            continue;
        }
        // BadAccess means another client holds the key, and any other code counts as a refusal;
        // either one stops the loop at the first failed mask.
        if (error->error_code == kBadAccess)
            taken = true;
        else
            refused = QStringLiteral("The X server refused the key grab (error %1).").arg(error->error_code);
        break;
    }
    if (taken || !refused.isEmpty()) {
        // Half a grab would work with some locks and not others: all or nothing.
        ungrab();
        m_status = taken ? Status::taken : Status::failed;
        m_errorText = taken ? QStringLiteral("Another program already uses this key combination.") : refused;
        return;
    }
    m_status = Status::grabbed;
}

void GlobalHotKey::ungrab()
{
    // A connection is looked up only when masks were grabbed. The flush sends the queued ungrab
    // requests at once, and the list is cleared even without a connection, so no mask is released
    // twice.
    xcb_connection_t *c = m_grabbed.isEmpty() ? nullptr : x11Connection();
    if (c) {
        for (quint16 mask : std::as_const(m_grabbed))
            xcb_ungrab_key(c, m_keycode, m_root, mask);
        xcb_flush(c);
    }
    m_grabbed.clear();
}

bool GlobalHotKey::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (m_status != Status::grabbed || eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The top bit of response_type marks an event sent by another client; masking it out lets such
    // a press count too.
    if ((event->response_type & 0x7f) != XCB_KEY_PRESS)
        return false;
    const auto *press = reinterpret_cast<const xcb_key_press_event_t *>(event);
    // Lock bits are removed and the state is cut to its eight modifier bits, which drops pointer
    // button bits, before the exact comparison. With Control, Mod1 and Mod4 required (76) and Num
    // Lock on Mod2, a press with state 92 matches, but one with an extra Shift does not.
    if (press->event != m_root || press->detail != m_keycode
        || (press->state & ~m_lockMask & 0xff) != m_modifiers)
        return false;
    // The call is queued on this object, so a callback still pending when the object is destroyed
    // is dropped with it.
    if (m_pressed)
        QMetaObject::invokeMethod(
            this, [this] { m_pressed(); }, Qt::QueuedConnection);
    // Not consumed: the toolkit still takes the press's time stamp, which the window manager
    // asks for before it lets the shown window come to the front.
    return false;
}

QString WindowHotKey::displayName()
{
    return QStringLiteral("Ctrl+Alt+Super+C");
}

WindowHotKey::WindowHotKey(std::function<void()> pressed, QObject *parent)
    : QObject(parent)
    , m_pressed(std::move(pressed))
{
    connect(SettingsNotifier::instance(), &SettingsNotifier::changed, this, [this](const QString &key) {
        if (key == Defaults::hotkeyEnabled().key)
            apply();
    });
    apply();
}

WindowHotKey::~WindowHotKey()
{
    delete m_hotKey;
}

void WindowHotKey::apply()
{
    const bool wanted = Defaults::hotkeyEnabled().enabled();
    // Nothing happens when the grab object already matches the setting. A GlobalHotKey that failed
    // to grab still counts as present, so a new attempt needs the setting switched off and on
    // again.
    if (wanted == (m_hotKey != nullptr))
        return;
    delete m_hotKey;
    m_hotKey = nullptr;
    if (!wanted) {
        SettingNotes::set(Defaults::hotkeyEnabled().key, QString());
        return;
    }
    m_hotKey = new GlobalHotKey(keysym, modifiers, m_pressed, this);
    if (m_hotKey->status() == GlobalHotKey::Status::grabbed) {
        SettingNotes::set(Defaults::hotkeyEnabled().key, QString());
        return;
    }
    // A taken combination and other failures get different wording; only the taken case goes on to
    // tell the user to free it elsewhere.
    const QString reason = m_hotKey->status() == GlobalHotKey::Status::taken
        ? QString(displayName() + QStringLiteral(" is already taken by another program."))
        : QString(displayName() + QStringLiteral(" is unavailable. ") + m_hotKey->errorText());
    AppLog::log(QStringLiteral("Global hot key error:\n") + reason);
    qCWarning(lcHotKey).noquote() << reason;
    SettingNotes::set(Defaults::hotkeyEnabled().key,
                      m_hotKey->status() == GlobalHotKey::Status::taken
                          ? QString(reason + QStringLiteral(" Free it there, then switch this on again."))
                          : reason);
}
