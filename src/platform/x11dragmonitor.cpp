/*
 * Watches drags in other programs on X11 through a server connection of its own. XInput 2 raw
 * events on the root window report the left button, motion and keys. XFixes reports each new owner
 * of the drag-and-drop selection. A new owner starts a session whose offered types come from the
 * source's type list, or else from conversions probed one at a time. Results go out as DragEvent
 * values; setMonitoring chooses which events are selected, and m_reason holds the text explaining
 * a failed constructor.
 */
#include "x11dragmonitor.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QTimer>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>

#include <cstdlib>
#include <memory>

Q_LOGGING_CATEGORY(lcDragMonitor, "perchly.platform.drag", QtWarningMsg)

namespace {

constexpr std::uint32_t leftButton = 1;
// The button-1 bit of the core state mask, as returned by a pointer query.
constexpr std::uint32_t button1Mask = 0x100;

// Xcb replies come from malloc and are released with free when the pointer goes.
template<typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;
template<typename T> Reply<T> reply(T *r)
{
    return Reply<T>(r, &std::free);
}

QString outlineItemType()
{
    return QStringLiteral("com.vantrelso.Perchly.outline.item");
}

} // namespace

quint64 ModifierFlags::fromX11State(quint32 state)
{
    quint64 flags = 0;
    if (state & XCB_MOD_MASK_SHIFT)
        flags |= shift;
    if (state & XCB_MOD_MASK_LOCK)
        flags |= capsLock;
    // Control sets the command flag, Mod1 sets option, and Mod3 or Mod5 sets control. For example,
    // state 0x05 (Shift plus Control) gives shift | command.
    if (state & XCB_MOD_MASK_CONTROL)
        flags |= command;
    if (state & XCB_MOD_MASK_1)
        flags |= option;
    if (state & XCB_MOD_MASK_4)
        flags |= fn;
    if (state & (XCB_MOD_MASK_3 | XCB_MOD_MASK_5))
        flags |= control;
    return flags;
}

X11DragMonitor::X11DragMonitor(QObject *parent)
    : DragEventSource(parent)
{
    if (qGuiApp && QGuiApplication::platformName() != QLatin1String("xcb")) {
        m_reason = QStringLiteral("The drop pane needs an X11 session; this desktop session does not run "
                                  "on X11, so drags in other programs cannot be seen.");
        return;
    }
    int screenNumber = 0;
    // A separate connection, read through its own socket notifier; the screen number comes from
    // the DISPLAY environment variable.
    m_connection = xcb_connect(nullptr, &screenNumber);
    if (!m_connection || xcb_connection_has_error(m_connection)) {
        m_reason = QStringLiteral("The drop pane needs an X11 session; the X server could not be reached.");
        return;
    }
    const xcb_query_extension_reply_t *xinput = xcb_get_extension_data(m_connection, &xcb_input_id);
    const xcb_query_extension_reply_t *xfixes = xcb_get_extension_data(m_connection, &xcb_xfixes_id);
    bool xinputOk = xinput && xinput->present;
    if (xinputOk) {
        // Asks for XInput 2.2 and accepts any server answer of 2.1 or newer, so 2.1 passes and 2.0
        // fails.
        auto version = reply(xcb_input_xi_query_version_reply(
            m_connection, xcb_input_xi_query_version(m_connection, 2, 2), nullptr));
        xinputOk = version
            && (version->major_version > 2 || (version->major_version == 2 && version->minor_version >= 1));
    }
    if (!xinputOk) {
        m_reason = QStringLiteral("The drop pane needs the X server's XInput 2.1 extension, which this X "
                                  "server does not offer.");
        return;
    }
    bool xfixesOk = xfixes && xfixes->present;
    if (xfixesOk) {
        auto version = reply(xcb_xfixes_query_version_reply(
            m_connection, xcb_xfixes_query_version(m_connection, 5, 0), nullptr));
        xfixesOk = version && version->major_version >= 1;
    }
    if (!xfixesOk) {
        m_reason = QStringLiteral("The drop pane needs the X server's XFixes extension, which this X server "
                                  "does not offer.");
        return;
    }
    // Events are recognised later by these numbers: XInput generic events by opcode, and XFixes
    // events by their offset from first_event.
    m_xinputOpcode = xinput->major_opcode;
    m_xfixesEvent = xfixes->first_event;

    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    m_root = it.data->root;
    m_window = xcb_generate_id(m_connection);
    // An input-only 1x1 window at -1,-1 that serves only as the requestor receiving selection
    // conversions.
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, m_root, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    m_xdndSelection = atom("XdndSelection");
    m_xdndTypeList = atom("XdndTypeList");
    m_targets = atom("TARGETS");
    m_property = atom("PERCHLY_DRAG_TYPES");
    xcb_flush(m_connection);

    m_notifier = new QSocketNotifier(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &X11DragMonitor::readEvents);
}

X11DragMonitor::~X11DragMonitor()
{
    delete m_notifier;
    if (m_connection)
        xcb_disconnect(m_connection);
}

std::uint32_t X11DragMonitor::atom(const char *name) const
{
    auto r = reply(xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, static_cast<std::uint16_t>(qstrlen(name)), name),
        nullptr));
    return r ? r->atom : std::uint32_t(XCB_ATOM_NONE);
}

QString X11DragMonitor::atomName(std::uint32_t a)
{
    // Names are cached per atom, including the empty name of a failed lookup, so each atom costs
    // at most one round trip.
    const auto known = m_atomNames.constFind(a);
    if (known != m_atomNames.cend())
        return *known;
    auto r = reply(xcb_get_atom_name_reply(m_connection, xcb_get_atom_name(m_connection, a), nullptr));
    const QString name = r
        ? QString::fromLatin1(xcb_get_atom_name_name(r.get()), xcb_get_atom_name_name_length(r.get()))
        : QString();
    m_atomNames.insert(a, name);
    return name;
}

QList<std::uint32_t> X11DragMonitor::readAtomList(std::uint32_t window, std::uint32_t property)
{
    QList<std::uint32_t> atoms;
    auto r = reply(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, property, XCB_ATOM_ATOM, 0, 4096), nullptr));
    if (!r || r->format != 32 || r->type != XCB_ATOM_ATOM)
        return atoms;
    const auto *values = static_cast<const std::uint32_t *>(xcb_get_property_value(r.get()));
    const int count = xcb_get_property_value_length(r.get()) / 4;
    for (int i = 0; i < count; ++i)
        atoms.append(values[i]);
    return atoms;
}

void X11DragMonitor::setMonitoring(bool mouse, bool modifiers)
{
    // Unchanged settings, or a constructor that failed, make the call do nothing.
    if (!m_connection || !m_reason.isEmpty() || (mouse == m_mouse && modifiers == m_modifiers))
        return;
    const bool mouseStarts = mouse && !m_mouse;
    m_mouse = mouse;
    m_modifiers = modifiers;
    if (mouseStarts) {
        // A drag may already be under way when monitoring starts.
        quint32 state = 0;
        // The core mask reveals a press that is already held, so motion is selected at once for a
        // drag in progress.
        m_leftDown = queryPointer(nullptr, &state) && (state & button1Mask);
    }
    if (modifiers) {
        quint32 state = 0;
        if (queryPointer(nullptr, &state))
            m_lastFlags = ModifierFlags::fromX11State(state);
    }
    selectEvents();
    // Replies waited for above may have queued events without the socket turning readable.
    QTimer::singleShot(0, this, &X11DragMonitor::readEvents);
}

void X11DragMonitor::selectEvents()
{
    std::uint32_t mask = 0;
    if (m_mouse) {
        mask |= XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE;
        // Motion is selected only while the left button is down, so moving without a press
        // produces no events.
        if (m_leftDown)
            mask |= XCB_INPUT_XI_EVENT_MASK_RAW_MOTION;
    }
    if (m_modifiers)
        mask |= XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE;
    // The XI mask header followed by one 32-bit mask word. mask_len 1 counts that word, which must
    // lie right after the header in memory.
    struct
    {
        xcb_input_event_mask_t head;
        std::uint32_t mask;
    } selection {{XCB_INPUT_DEVICE_ALL_MASTER, 1}, mask};
    xcb_input_xi_select_events(m_connection, m_root, 1, &selection.head);
    // A zero mask stops reports of new drag-selection owners while the mouse is not watched.
    xcb_xfixes_select_selection_input(m_connection, m_root, m_xdndSelection,
                                      m_mouse ? XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER : 0);
    xcb_flush(m_connection);
}

bool X11DragMonitor::queryPointer(QPoint *position, quint32 *state) const
{
    auto r = reply(xcb_query_pointer_reply(m_connection, xcb_query_pointer(m_connection, m_root), nullptr));
    if (!r)
        return false;
    if (position) {
        // Converts the server's device pixels to logical ones, so with ratio 2 the root point
        // 400,300 becomes 200,150.
        const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
        *position = QPoint(qRound(r->root_x / ratio), qRound(r->root_y / ratio));
    }
    if (state)
        *state = r->mask;
    return true;
}

quint64 X11DragMonitor::currentFlags() const
{
    quint32 state = 0;
    if (!m_connection || !queryPointer(nullptr, &state))
        return 0;
    return ModifierFlags::fromX11State(state);
}

void X11DragMonitor::readEvents()
{
    if (!m_connection)
        return;
    ++m_wakeups;
    // Drains every queued event, since one readable signal may stand for many. Motion still
    // pending after the loop goes out once.
    while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
        handle(event);
        std::free(event);
    }
    flushMotion();
    if (xcb_connection_has_error(m_connection)) {
        qCWarning(lcDragMonitor) << "X connection of the drag monitor broke";
        // After a connection error, the notifier is disabled and no longer calls readEvents.
        m_notifier->setEnabled(false);
    }
}

void X11DragMonitor::emitMouse(DragEvent::Type type)
{
    DragEvent e;
    e.type = type;
    quint32 state = 0;
    queryPointer(&e.position, &state);
    e.flags = ModifierFlags::fromX11State(state);
    qCDebug(lcDragMonitor) << "mouse" << type << e.position << Qt::hex << e.flags << "count" << m_changeCount;
    emit event(e);
}

void X11DragMonitor::flushMotion()
{
    if (!m_motionPending)
        return;
    m_motionPending = false;
    if (m_mouse && m_leftDown)
        emitMouse(DragEvent::leftMouseDragged);
}

void X11DragMonitor::handle(void *raw)
{
    auto *event = static_cast<xcb_generic_event_t *>(raw);
    // The top bit only marks events sent by another client, so it is stripped before comparing.
    const std::uint8_t type = event->response_type & 0x7f;
    if (type == XCB_GE_GENERIC) {
        auto *ge = reinterpret_cast<xcb_ge_generic_event_t *>(event);
        if (ge->extension != m_xinputOpcode)
            return;
        // Motions between two other events collapse into one drag event, delivered in order.
        if (ge->event_type == XCB_INPUT_RAW_MOTION) {
            // Only a flag is set here. The motion is emitted by the next non-motion event or at
            // the end of readEvents, so ten motions in one read become one leftMouseDragged.
            m_motionPending = true;
            return;
        }
        flushMotion();
        switch (ge->event_type) {
        case XCB_INPUT_RAW_BUTTON_PRESS:
        case XCB_INPUT_RAW_BUTTON_RELEASE: {
            auto *button = reinterpret_cast<xcb_input_raw_button_press_event_t *>(event);
            // Only the left button counts, and a press or release that matches the known state is
            // ignored.
            if (button->detail != leftButton || !m_mouse)
                return;
            const bool down = ge->event_type == XCB_INPUT_RAW_BUTTON_PRESS;
            if (down == m_leftDown)
                return;
            m_leftDown = down;
            selectEvents();
            emitMouse(down ? DragEvent::leftMouseDown : DragEvent::leftMouseUp);
            return;
        }
        case XCB_INPUT_RAW_KEY_PRESS:
        case XCB_INPUT_RAW_KEY_RELEASE: {
            if (!m_modifiers)
                return;
            // The flags come from a pointer query rather than from the key event, and only a
            // change is reported, so a plain letter key emits nothing.
            const quint64 flags = currentFlags();
            if (flags == m_lastFlags)
                return;
            m_lastFlags = flags;
            DragEvent e;
            e.type = DragEvent::flagsChanged;
            e.flags = flags;
            queryPointer(&e.position, nullptr);
            emit this->event(e);
            return;
        }
        default:
            return;
        }
    }
    flushMotion();
    if (type == m_xfixesEvent + XCB_XFIXES_SELECTION_NOTIFY) {
        auto *notify = reinterpret_cast<xcb_xfixes_selection_notify_event_t *>(event);
        // Only a real new owner of the drag selection counts, and only while the mouse is watched;
        // an owner of None is skipped.
        if (notify->selection == m_xdndSelection && notify->owner != XCB_WINDOW_NONE && m_mouse)
            newOwner(notify->owner, notify->selection_timestamp);
        return;
    }
    if (type == XCB_SELECTION_NOTIFY) {
        auto *notify = reinterpret_cast<xcb_selection_notify_event_t *>(event);
        // Only the reply for this window's current probe is taken, matched by timestamp, so a late
        // reply from an earlier drag is dropped.
        if (notify->requestor == m_window && m_probing && notify->time == m_probeTime)
            conversionDone(notify->property);
    }
}

void X11DragMonitor::newOwner(std::uint32_t owner, std::uint32_t timestamp)
{
    qCDebug(lcDragMonitor) << "new owner of the drag selection" << owner;
    QStringList types;
    for (std::uint32_t a : readAtomList(owner, m_xdndTypeList))
        types.append(atomName(a));
    // A source that publishes its type list on its window ends the session at once, with no
    // conversions.
    if (!types.isEmpty()) {
        m_probing = false;
        finishSession(types);
        return;
    }
    // No list on the source's window: ask the source itself, one conversion at a time.
    m_probing = true;
    m_probeTime = timestamp;
    m_probeTypes.clear();
    // Probes TARGETS first, then the URI list, then the outline item type, each named by its atom.
    m_probes = {m_targets, atom("text/uri-list"), atom(outlineItemType().toLatin1().constData())};
    convertNext();
}

void X11DragMonitor::convertNext()
{
    if (m_probes.isEmpty()) {
        m_probing = false;
        finishSession(m_probeTypes);
        return;
    }
    // The answer arrives later as a SelectionNotify, which conversionDone handles; the timestamp
    // ties it to this drag.
    xcb_convert_selection(m_connection, m_window, m_xdndSelection, m_probes.first(), m_property, m_probeTime);
    xcb_flush(m_connection);
}

void X11DragMonitor::conversionDone(std::uint32_t property)
{
    if (m_probes.isEmpty())
        return;
    const std::uint32_t target = m_probes.takeFirst();
    // A None property means the source refused that target, so only the next probe follows.
    if (property != XCB_ATOM_NONE) {
        if (target == m_targets) {
            for (std::uint32_t a : readAtomList(m_window, m_property))
                m_probeTypes.append(atomName(a));
            // A non-empty TARGETS answer is the full list, so the single-type probes are dropped.
            // Otherwise each accepted probe adds its own type name.
            if (!m_probeTypes.isEmpty())
                m_probes.clear();
        } else {
            m_probeTypes.append(atomName(target));
        }
        xcb_delete_property(m_connection, m_window, m_property);
    }
    convertNext();
}

void X11DragMonitor::finishSession(const QStringList &types)
{
    m_types = types;
    // The count rises by one for each finished session, even when the types match the previous
    // ones.
    ++m_changeCount;
    qCDebug(lcDragMonitor) << "drag session" << m_changeCount << types;
    // The types may become known after the last motion: the drag goes on even while the pointer
    // rests, so it is reported at once.
    if (m_mouse && m_leftDown)
        emitMouse(DragEvent::leftMouseDragged);
}
