#pragma once

#include <QByteArray>
#include <QString>

// The desktop's trash as the freedesktop.org trash standard lays it out, on byte paths so
// that names that are not UTF-8 are trashed and restored exactly.
//
// An item on the home file system goes to $XDG_DATA_HOME/Trash; an item on another file system
// goes to that file system's $topdir/.Trash/$uid or $topdir/.Trash-$uid. Each trashed item gets an
// info file with its original path and the deletion time, so file managers can restore it.
class Trash
{
public:
    // On success `trashedPath` (optional) receives where the item now lies.
    static bool moveToTrash(const QByteArray &path, QString *error, QByteArray *trashedPath = nullptr);
    static QByteArray homeTrashPath();
};
