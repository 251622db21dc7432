/*
 * Reads and changes the direct-save property on a drag source's window with blocking xcb round
 * trips on the application's X connection. Each call fetches the connection first and returns
 * nullopt or false without one, interns its atoms by name on every call, and frees each reply with
 * free as xcb requires.
 */
#include "xdnddirectsave.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>

namespace {

// Null when there is no application object or when the platform is not X11.
xcb_connection_t *connection()
{
    const auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// only_if_exists is 0, so the server creates the name if it does not know it yet.
xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(qstrlen(name)), name), nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t result = reply->atom;
    std::free(reply);
    return result;
}

} // namespace

namespace XdndDirectSave {

std::optional<quint32> selectionOwner()
{
    xcb_connection_t *c = connection();
    if (!c)
        return std::nullopt;
    const xcb_atom_t selection = atom(c, "XdndSelection");
    xcb_get_selection_owner_reply_t *reply =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    if (!reply)
        return std::nullopt;
    const xcb_window_t owner = reply->owner;
    std::free(reply);
    if (owner == XCB_WINDOW_NONE)
        return std::nullopt;
    return owner;
}

bool isOwnWindow(quint32 window)
{
    xcb_connection_t *c = connection();
    if (!c)
        return false;
    const xcb_setup_t *setup = xcb_get_setup(c);
    // X ids are the client's resource base combined with bits inside resource_id_mask, so clearing
    // those bits leaves the base only for windows this client allocated.
    return (window & ~setup->resource_id_mask) == setup->resource_id_base;
}

std::optional<QByteArray> readProperty(quint32 window)
{
    xcb_connection_t *c = connection();
    if (!c)
        return std::nullopt;
    // Any type: some sources write text/plain, others STRING or UTF8_STRING.
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(c, 0, window, atom(c, "XdndDirectSave0"), XCB_GET_PROPERTY_TYPE_ANY, 0, 4096);
    xcb_get_property_reply_t *reply = xcb_get_property_reply(c, cookie, nullptr);
    if (!reply)
        return std::nullopt;
    std::optional<QByteArray> value;
    // Only 8-bit data counts; a missing property comes back with type None and gives nullopt.
    if (reply->type != XCB_ATOM_NONE && reply->format == 8)
        value = QByteArray(static_cast<const char *>(xcb_get_property_value(reply)),
                           xcb_get_property_value_length(reply));
    std::free(reply);
    return value;
}

bool writeProperty(quint32 window, const QByteArray &value)
{
    xcb_connection_t *c = connection();
    if (!c)
        return false;
    const xcb_void_cookie_t cookie = xcb_change_property_checked(
        c, XCB_PROP_MODE_REPLACE, window, atom(c, "XdndDirectSave0"), atom(c, "text/plain"), 8,
        static_cast<uint32_t>(value.size()), value.constData());
    // The checked request plus xcb_request_check waits for the server, so an error, such as a
    // window that no longer exists, shows up here as false.
    xcb_generic_error_t *error = xcb_request_check(c, cookie);
    std::free(error);
    return !error;
}

bool deleteProperty(quint32 window)
{
    xcb_connection_t *c = connection();
    if (!c)
        return false;
    xcb_generic_error_t *error =
        xcb_request_check(c, xcb_delete_property_checked(c, window, atom(c, "XdndDirectSave0")));
    std::free(error);
    return !error;
}

} // namespace XdndDirectSave
