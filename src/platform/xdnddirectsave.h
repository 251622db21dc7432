#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The X11 side of the direct-save drag protocol: the "XdndDirectSave0" property on the drag source's
// window (the owner of the XdndSelection selection), which holds the file name the source proposes
// and, once the target has chosen, the destination URL. All calls are synchronous round trips on
// the application's own X connection; they return nothing / false when the program does not run on
// X11. Main thread only.
namespace XdndDirectSave {
// The owner of XdndSelection (the window of the drag in progress), or none.
std::optional<quint32> selectionOwner();
// The window was created by this program (its id lies in this connection's resource range).
bool isOwnWindow(quint32 window);
// The property's value as text/plain bytes, or none when the window has no such property.
std::optional<QByteArray> readProperty(quint32 window);
bool writeProperty(quint32 window, const QByteArray &value);
bool deleteProperty(quint32 window);
} // namespace XdndDirectSave
