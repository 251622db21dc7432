/*
 * Watches two sources of tray changes and folds both through one single-shot timer into changed().
 * On the session bus, these are owner changes of the StatusNotifierWatcher name and that watcher's
 * host-registration signal. On X11, they are XFixes owner events for each screen's tray selection,
 * seen by a native event filter. That filter is installed only when at least one selection atom
 * was interned.
 */
#include "trayavailability.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QGuiApplication>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <memory>

namespace {
const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");

// Xcb replies are allocated by the library with malloc and must be released with free(), which
// this deleter does.
struct FreeDeleter
{
    void operator()(void *p) const { std::free(p); }
};
template<typename T> using XcbReply = std::unique_ptr<T, FreeDeleter>;
} // namespace

TrayAvailability::TrayAvailability(QObject *parent)
    : QObject(parent)
{
    m_settle.setSingleShot(true);
    // Every event calls start(), which restarts the countdown. Events 100 ms apart keep pushing
    // changed() back until 400 ms after the last one.
    m_settle.setInterval(400);
    connect(&m_settle, &QTimer::timeout, this, &TrayAvailability::changed);
    watchStatusNotifier();
    watchXEmbedSelections();
}

TrayAvailability::~TrayAvailability()
{
    if (m_filtering && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

void TrayAvailability::watchStatusNotifier()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus, only the X11 side is watched.
    if (!bus.isConnected())
        return;
    auto *watcher =
        new QDBusServiceWatcher(kWatcherService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] { m_settle.start(); });
    // A watcher without a host shows nothing; the host registers a moment after the watcher.
    bus.connect(kWatcherService, QStringLiteral("/StatusNotifierWatcher"), kWatcherService,
                QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(hostRegistered()));
}

void TrayAvailability::hostRegistered()
{
    m_settle.start();
}

void TrayAvailability::watchXEmbedSelections()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return;
    const xcb_query_extension_reply_t *extension = xcb_get_extension_data(connection, &xcb_xfixes_id);
    // Without XFixes, or when its version query fails, nothing is watched on X11 and no filter is
    // installed.
    if (!extension || !extension->present)
        return;
    XcbReply<xcb_xfixes_query_version_reply_t> version(xcb_xfixes_query_version_reply(
        connection, xcb_xfixes_query_version(connection, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION),
        nullptr));
    if (!version)
        return;
    // XFixes numbers its events from the extension's first event code, so the filter compares
    // against this base.
    m_xfixesEventBase = extension->first_event;

    int screenNumber = 0;
    for (xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection)); it.rem;
         xcb_screen_next(&it), ++screenNumber) {
        // Screen 0 gives _NET_SYSTEM_TRAY_S0 and screen 1 gives _NET_SYSTEM_TRAY_S1; a screen
        // whose atom cannot be interned is skipped.
        const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(screenNumber);
        XcbReply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, false, name.size(), name.constData()), nullptr));
        if (!atom)
            continue;
        m_selections << atom->atom;
        xcb_xfixes_select_selection_input(connection, it.data->root, atom->atom,
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER
                                              | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY
                                              | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    }
    xcb_flush(connection);
    if (!m_selections.isEmpty()) {
        QCoreApplication::instance()->installNativeEventFilter(this);
        m_filtering = true;
    }
}

bool TrayAvailability::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t" || !message)
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The top bit marks events sent by another client; masking it treats those like server events.
    if ((event->response_type & ~0x80) != m_xfixesEventBase + XCB_XFIXES_SELECTION_NOTIFY)
        return false;
    const auto *notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t *>(event);
    if (m_selections.contains(notify->selection))
        m_settle.start();
    // Others (the clipboard) see the event too.
    return false;
}
